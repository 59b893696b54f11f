#pragma once
// A real SQLite database file for a test, reached by the tool through the SQLite3 ODBC driver
// exactly as a user's data link would reach it; the test itself looks inside with SQLite's C API.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "TestFolder.h"

namespace dravolin::testing {

class ProductDatabase {
 public:
  // Creates (or opens) the database file at `path` and runs `schemaSql` in it.
  explicit ProductDatabase(std::filesystem::path path, const std::string& schemaSql = {})
      : path_(std::filesystem::absolute(path)) {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    if (!schemaSql.empty()) Exec(schemaSql);
  }
  ~ProductDatabase() { sqlite3_close(db_); }
  ProductDatabase(const ProductDatabase&) = delete;
  ProductDatabase& operator=(const ProductDatabase&) = delete;

  static std::string FixtureSql(const std::string& name) {
    std::ifstream in(std::string(DRAVOLIN_FIXTURES) + "/" + name);
    if (!in) throw std::runtime_error("no fixture " + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::filesystem::path& path() const { return path_; }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + message);
    }
  }

  // The rows of a query, one line per row, values separated by "|" (NULL as "NULL").
  std::string Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!out.empty()) out += "\n";
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) out += "|";
        const auto* text = sqlite3_column_text(stmt, c);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }

  long Count(const std::string& table) { return std::stol(Query("SELECT COUNT(*) FROM " + table)); }

  bool HasTable(const std::string& table) {
    return Query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='" + table +
                 "'") == "1";
  }

  // The init string of a data link that reaches this database through the SQLite3 driver.
  std::u16string InitString() const {
    const std::string p = path_.string();
    return u"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=SQLite3;"
           u"Database=" +
           std::u16string(p.begin(), p.end()) + u";NoCreat=1;\"";
  }

  // That data link, as Windows writes it.
  datalink::Bytes DataLink() const { return WindowsDataLink(InitString()); }

 private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

}  // namespace dravolin::testing
