// Cost of one plan statement through our database layer (one kept connection, as the run has
// it) against SQLite's own C API running the same statements on one connection.
//   statement_bench [STATEMENTS]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/Command.h"
#include "db/Connection.h"

namespace {

using Clock = std::chrono::steady_clock;

// A failing statement ends the whole benchmark with exit code 1, so no average is printed from
// statements that SQLite refused.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// The document is a section line followed by one line of pairs. The driver's own pairs sit inside
// quotes, so their semicolons belong to the Extended Properties value and do not end it.
dravolin::SecretBytes DataLink(const std::filesystem::path& file) {
  const std::string s =
      "Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=" + file.string() +
      ";NoCreat=1;\"\r\n";
  dravolin::SecretBytes bytes;
  for (char c : "[oledb]\r\n" + s) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

double OursMicros(const std::filesystem::path& file, const std::string& sql, int n) {
  dravolin::db::Connection cn;
  cn.SetConnectionString(DataLink(file));
  dravolin::db::Command cmd(cn);
  cmd.SetCommandText(sql);
  cn.Open();
  cn.Keep();
  cmd.Execute();  // the first use, which the explicit open holds
  // The clock starts after the open and the first use, so the average covers only the n repeated
  // executions on the kept connection.
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) cmd.Execute();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

double SqliteMicros(const std::filesystem::path& file, const std::string& sql, int n) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA synchronous=NORMAL");  // as the ODBC driver has it
  // An untimed first run, matching the first Execute in OursMicros, so both sides are timed from
  // the second run on.
  Exec(db, sql.c_str());
  const auto start = Clock::now();
  // sqlite3_exec prepares, steps and finalises the statement on each call, so this figure includes
  // parsing the SQL every time.
  for (int i = 0; i < n; ++i) Exec(db, sql);
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
  sqlite3_close(db);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const auto dir = std::filesystem::temp_directory_path() / "dravolin-bench";
  std::filesystem::create_directories(dir);

  struct Case {
    const char* name;
    const char* schema;
    const char* sql;
  };
  // Both statements leave the table in the same state however often they run: the DELETE meets an
  // empty table, and the UPDATE rewrites all 20000 rows each time, even when they already hold 0.
  const Case cases[] = {
      {"empty table, DELETE", "CREATE TABLE vendas (id INTEGER PRIMARY KEY, total REAL);",
       "DELETE FROM vendas"},
      {"20000 rows, UPDATE",
       "CREATE TABLE Existencias (artigo INTEGER PRIMARY KEY, existencia REAL);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO Existencias SELECT i, i * 1.5 FROM n;",
       "UPDATE Existencias SET existencia=0"},
  };
  std::printf("%-22s %12s %12s %8s   (%d statements each, microseconds per statement)\n", "case",
              "our layer", "sqlite3 C", "ratio", n);
  for (const Case& c : cases) {
    const auto file = dir / "bench.db";
    // A file left by the previous case or by an interrupted run goes first; otherwise CREATE TABLE
    // could fail on a table that already exists.
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, c.schema);
    sqlite3_close(db);
    // The two sides take turns on the same file, and SqliteMicros closes its connection before
    // OursMicros opens one, so neither waits on the other's lock.
    const double raw = SqliteMicros(file, c.sql, n);
    const double ours = OursMicros(file, c.sql, n);
    // A ratio above 1 means our layer is slower: 12.0 against 10.0 microseconds prints 1.20.
    std::printf("%-22s %12.1f %12.1f %8.2f\n", c.name, ours, raw, ours / raw);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
