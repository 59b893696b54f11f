// The connection, command and table components on a real SQLite database through the
// SQLite3 ODBC driver: the behaviours of every driver (DbBehaviours.h), and what only a file
// shows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DbBehaviours.h"
#include "ProductDatabase.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"
#include "db/Table.h"

namespace dravolin::db {
namespace {

using testing::ProductDatabase;
using testing::TestFolder;

const char* kSchema = R"sql(
  CREATE TABLE vendas (id INTEGER PRIMARY KEY, total REAL);
  INSERT INTO vendas (total) VALUES (1.5), (2.5);
  CREATE TABLE [FA Anuladas] (id INTEGER);
  INSERT INTO [FA Anuladas] VALUES (1);
  CREATE TABLE cartoes (id INTEGER, saldo REAL, estado INTEGER, mingrupo INTEGER,
                        maxgrupo INTEGER, minimo INTEGER, maximo INTEGER);
  INSERT INTO cartoes VALUES (1, 9.5, 3, 0, 0, 10, 20), (2, 1.0, 1, 5, 5, 30, 40);
  CREATE TABLE fullsync (sync INTEGER);
  CREATE TABLE numdoc (vd INTEGER, FA INTEGER, Serie TEXT DEFAULT 'A', Ano INTEGER DEFAULT 2026);
  -- fails the INSERT of VD=9 after the row went in (FAIL keeps the statement's changes)
  CREATE TRIGGER recusa AFTER INSERT ON numdoc WHEN NEW.vd = 9
    BEGIN SELECT RAISE(FAIL, 'recusado'); END;
)sql";

// The database file through the SQLite3 ODBC driver.
struct SqliteDriver {
  static constexpr const char* kMissingTable = "no such table: naoexiste";
  static constexpr const char* kMissingTableState = "HY000";
  static constexpr long kRowsAfterRefusedPost = 1;

  bool Available() const { return true; }
  SecretBytes DataLink() const { return db.DataLink(); }
  std::string Query(const std::string& sql) { return db.Query(sql); }

  TestFolder folder;
  ProductDatabase db{"loja.db", kSchema};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, DbBehaviour, SqliteDriver);

// What only a database file shows: it can be swapped, removed or locked by another program.
class Sqlite : public DbBehaviour<SqliteDriver> {
 protected:
  void SetUp() override { cn.SetConnectionString(driver.DataLink()); }

  TestFolder& folder = driver.folder;
  ProductDatabase& db = driver.db;
};

TEST_F(Sqlite, OpeningAMissingDatabaseFails) {
  std::filesystem::remove(db.path());
  EXPECT_THROW(cn.Open(), DatabaseError);
  EXPECT_FALSE(cn.Connected());
  EXPECT_FALSE(std::filesystem::exists(db.path())) << "nothing may be created";
}

TEST_F(Sqlite, ConnectionIsHeldUntilTheFirstStatementThenReopenedForEachUse) {
  cn.Open();
  EXPECT_TRUE(cn.Connected());
  Run("DELETE FROM vendas");
  EXPECT_FALSE(cn.Connected()) << "the first statement releases the explicit open";

  // Swap another database file in under the same name: a kept connection would not see it.
  {
    ProductDatabase other("other.db",
                          "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (7);");
  }
  std::filesystem::rename("other.db", db.path());
  ProductDatabase swapped(db.path());
  ASSERT_EQ(swapped.Count("vendas"), 1);
  Run("DELETE FROM vendas");
  EXPECT_EQ(swapped.Count("vendas"), 0);
  EXPECT_FALSE(cn.Connected());

  // A statement that cannot reconnect fails like any other.
  std::filesystem::remove(db.path());
  EXPECT_THROW(Run("DELETE FROM vendas"), DatabaseError);
}

// Another program holds the database locked. The driver waits for a lock once while
// connecting and twice for a statement (preparing it, then running it); every one of those
// waits together must end within the command time-out, then the driver's message is shown.
// Measured from above only, with a wide margin; a bound missed shows up as twice the bound.
TEST_F(Sqlite, ALockedDatabaseKeepsNoWaitPastTheCommandTimeOut) {
  constexpr int kBound = 4;
  constexpr double kMargin = 3.0;
  cn.SetCommandTimeoutSeconds(kBound);
  testing::ExclusiveLock lock(db);
  // A driver given no wait of its own waits 100 s: the test lets the lock go well before that.
  constexpr std::chrono::seconds kCut{20};
  testing::LockBound bound(lock, kCut);
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto start = std::chrono::steady_clock::now();
  cn.Open();
  EXPECT_LE(since(start), kBound + kMargin) << "connecting waited past the bound";
  start = std::chrono::steady_clock::now();
  try {
    Run("DELETE FROM vendas");
    ADD_FAILURE() << "the database is locked";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "HYT00") << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  EXPECT_LE(since(start), kBound + kMargin) << "the statement waited past the bound";
  EXPECT_FALSE(bound.Fired()) << "a wait lasted until the test let the lock go after "
                              << kCut.count() << " s: the driver was given no wait of its own";
}

#ifndef _WIN32  // the trace read here is unixODBC's
// The statements a command ran, each with the query time-out it was given before it ran
// (or -1), from the driver manager's trace of every call.
std::vector<long> QueryTimeOutsOfExecutedStatements(const std::string& trace) {
  std::ifstream in(trace);
  std::map<std::string, long> timeouts;  // statement handle -> seconds
  std::vector<long> executed;
  std::string line, function, handle, attribute;
  while (std::getline(in, line)) {
    if (line.rfind("[ODBC]", 0) == 0) {
      function = line;
      continue;
    }
    std::istringstream words(line);
    std::string key, equals, value;
    words >> key >> equals >> value;
    if (equals != "=") continue;
    if (key == "Statement") {
      handle = value;
      if (function.find("SQLExecDirect") != std::string::npos)
        executed.push_back(timeouts.count(handle) ? timeouts[handle] : -1);
    } else if (key == "Attribute") {
      attribute = value;
    } else if (key == "Value" && attribute == "SQL_ATTR_QUERY_TIMEOUT" &&
               function.find("SQLSetStmtAttr") != std::string::npos) {
      timeouts[handle] = std::stol(value, nullptr, 16);
    }
  }
  return executed;
}

TEST_F(Sqlite, StatementsRunWithTheThirtySecondCommandTimeOut) {
  // The SQLite3 driver accepts a query time-out but neither keeps nor honours it, so the
  // driver manager's trace shows what each statement was given.
  const std::string trace = (folder.path() / "odbc.trace").string();
  cn.Open();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACEFILE,
                                              const_cast<char*>(trace.c_str()), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACE,
                                              reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON), 0)));
  Run("DELETE FROM vendas");
  Run("DELETE FROM fullsync");
  cn.Open();
  SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF),
                    0);
  cn.Close();
  EXPECT_EQ(QueryTimeOutsOfExecutedStatements(trace), (std::vector<long>{30, 30}));
}
#endif

// Text beyond ASCII crosses the driver manager intact, both ways: the connection string (a
// database in an accented folder, which the driver must open as named, NoCreat=1, next to an
// accented user and password, which this driver ignores), statements, column names and the
// driver's own messages.
TEST(SqliteText, AccentedNamesReachTheDriverAndComeBackIntact) {
  TestFolder folder;
  // Under Wine the host's SQLite3 driver, which has no wide calls, gets the connection string
  // through a conversion that is not UTF-8: there, a path beyond ASCII cannot reach it as named.
  const bool accentedPath = !testing::UnderWine();
  const std::filesystem::path dir(accentedPath ? u8"Lojas São João" : u8"Lojas");
  const std::filesystem::path file(accentedPath ? u8"numeração.db" : u8"loja.db");
  std::filesystem::create_directory(dir);
  ProductDatabase db(dir / file, R"sql(
    CREATE TABLE "numeração" ("Série" TEXT DEFAULT 'Ç', VD INTEGER);
    CREATE TABLE "lançamentos" (id INTEGER); INSERT INTO "lançamentos" VALUES (1);
  )sql");
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files.insert(testing::Utf8(e.path().filename()));
  ASSERT_EQ(files, std::set<std::string>{testing::Utf8(file)}) << "the driver got another name";

  Connection cn;
  cn.SetConnectionString(
      testing::WindowsDataLink(db.InitString() + u";User ID=José;Password=pãoçÉ"));
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM \"lançamentos\"");
  cmd.Execute();
  EXPECT_EQ(db.Count("\"lançamentos\""), 0);

  cmd.SetCommandText("DELETE FROM \"inexistência\"");
  try {
    cmd.Execute();
    FAIL() << "no such table";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: inexistência"), std::string::npos)
        << e.what();
  }

  Table numdoc(cn);
  numdoc.SetTableName("numeração");
  numdoc.Open();
  Table::Field* serie = numdoc.FindField("SéRIE");
  ASSERT_NE(serie, nullptr);
  EXPECT_EQ(serie->FieldName(), "Série");
  numdoc.Append();
  numdoc.FindField("vd")->SetAsInteger(0);
  numdoc.Post();
  numdoc.Close();
  EXPECT_EQ(db.Query("SELECT \"Série\", VD FROM \"numeração\""), "Ç|0");
}

}  // namespace
}  // namespace dravolin::db
