#pragma once
// A real SQLite database file for a test, reached through the SQLite3 ODBC driver: by the tool
// exactly as a user's data link would reach it, and by the test itself to build it and look
// inside. Every call of the test's own connects and disconnects again, so that the file is
// never held open between calls (Windows refuses to remove or rename an open file).
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "common/Utf.h"
#include "db/Odbc.h"

namespace dravolin::testing {

#ifdef _WIN32
using UnixFileName = char*(__cdecl*)(const wchar_t*);
// Wine's own function for the Unix path of a Windows one; none on Windows itself.
inline UnixFileName WineUnixFileName() {
  static const auto function = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return function;
}
#endif

inline bool UnderWine() {
#ifdef _WIN32
  return WineUnixFileName() != nullptr;
#else
  return false;
#endif
}

// The path the SQLite3 driver must be given for `path`. Under Wine the driver is the host's
// and opens Unix paths; Wine says which, at run time, so that the same test binary runs on
// Windows too.
inline std::string DriverPath(const std::filesystem::path& path) {
#ifdef _WIN32
  if (const UnixFileName unixFileName = WineUnixFileName()) {
    if (char* name = unixFileName(path.wstring().c_str())) {
      std::string unix(name);
      HeapFree(GetProcessHeap(), 0, name);
      return unix;
    }
  }
#endif
  return Utf8(path);
}

// The rows of a statement's result, one line per row, values separated by "|" (NULL as "NULL").
inline std::string ResultText(const db::odbc::Handle& stmt) {
  SQLSMALLINT columns = 0;
  db::odbc::Check(SQLNumResultCols(stmt.get(), &columns), stmt, "SQLNumResultCols");
  std::string out;
  for (bool first = true;; first = false) {
    const SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) break;
    db::odbc::Check(rc, stmt, "SQLFetch");
    if (!first) out += "\n";
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      if (c > 1) out += "|";
#ifdef _WIN32
      SQLWCHAR text[4096] = {};
      SQLLEN length = 0;
      db::odbc::Check(SQLGetData(stmt.get(), c, SQL_C_WCHAR, text, sizeof text, &length), stmt,
                      "SQLGetData");
      if (length == SQL_NULL_DATA)
        out += "NULL";
      else
        AppendUtf8FromUtf16(out, text, static_cast<std::size_t>(length) / sizeof(SQLWCHAR));
#else
      char text[4096] = {};
      SQLLEN length = 0;
      db::odbc::Check(SQLGetData(stmt.get(), c, SQL_C_CHAR, text, sizeof text, &length), stmt,
                      "SQLGetData");
      out += length == SQL_NULL_DATA ? std::string("NULL") : std::string(text);
#endif
    }
  }
  return out;
}

// The statements of an SQL script, comments dropped: the SQLite3 driver runs several in one
// call only when the first is DDL. A trigger's body runs to its END.
inline std::vector<std::string> SqlStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string current, word, lastWord;
  std::vector<std::string> firstWords;
  const auto endWord = [&] {
    if (word.empty()) return;
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (firstWords.size() < 3) firstWords.push_back(word);
    lastWord = word;
    word.clear();
  };
  const auto inTrigger = [&] {
    return firstWords.size() >= 2 && firstWords[0] == "CREATE" &&
           (firstWords[1] == "TRIGGER" || (firstWords.size() == 3 && firstWords[2] == "TRIGGER"));
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      endWord();
      while (i < script.size() && script[i] != '\n') ++i;
      current += ' ';
    } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      endWord();
      i = script.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
      current += ' ';
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      endWord();
      const char close = c == '[' ? ']' : c;
      const std::size_t end = script.find(close, i + 1);
      current += script.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
      if (end == std::string::npos) break;
      i = end;
      lastWord = "?";
      if (firstWords.size() < 3) firstWords.push_back("?");
    } else if (c == ';') {
      endWord();
      current += c;
      if (inTrigger() && lastWord != "END") continue;
      if (current.find_first_not_of(" \t\r\n;") != std::string::npos) statements.push_back(current);
      current.clear(), firstWords.clear(), lastWord.clear();
    } else {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
        word += c;
      else
        endWord();
      current += c;
    }
  }
  if (current.find_first_not_of(" \t\r\n;") != std::string::npos) statements.push_back(current);
  return statements;
}

class ProductDatabase {
 public:
  // Creates (or opens) the database file at `path` and runs `schemaSql` in it.
  explicit ProductDatabase(std::filesystem::path path, const std::string& schemaSql = {})
      : path_(std::filesystem::absolute(path)) {
    if (!schemaSql.empty()) Exec(schemaSql);
  }

  // An edition's tables and rows ("molvera.sql"), made at configure time from its T-SQL script.
  static std::string FixtureSql(const std::string& name) {
    std::ifstream in(std::string(DRAVOLIN_SQL_FIXTURES) + "/" + name);
    if (!in) throw std::runtime_error("no fixture " + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::filesystem::path& path() const { return path_; }

  // Runs the statements of an SQL script.
  void Exec(const std::string& script) { Run(SqlStatements(script), false); }

  // The rows of a query, one line per row, values separated by "|" (NULL as "NULL").
  std::string Query(const std::string& sql) { return Run({sql}, true); }

  long Count(const std::string& table) { return std::stol(Query("SELECT COUNT(*) FROM " + table)); }

  bool HasTable(const std::string& table) {
    return Query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='" + table +
                 "'") == "1";
  }

  // The init string of a data link that reaches this database through the SQLite3 driver.
  std::u16string InitString() const {
    std::u16string s =
        u"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=SQLite3;"
        u"Database=";
    AppendUtf16FromUtf8(s, DriverPath(path_));
    return s + u";NoCreat=1;\"";
  }

  // That data link, as Windows writes it.
  SecretBytes DataLink() const { return WindowsDataLink(InitString()); }

 private:
  // Runs the statements in turn on one connection; the rows are those of the last one.
  std::string Run(const std::vector<std::string>& statements, bool rows) {
    using db::odbc::Check;
    using db::odbc::Handle;
    Handle env, dbc;
    Connect(env, dbc);
    std::string out;
    try {
      for (const std::string& sql : statements) {
        Handle stmt(SQL_HANDLE_STMT, dbc.get());
        const SQLRETURN rc = db::odbc::ExecDirect(stmt, sql);
        if (rc != SQL_NO_DATA) Check(rc, stmt, sql);
        if (rows) out = ResultText(stmt);
      }
    } catch (...) {
      SQLDisconnect(dbc.get());
      throw;
    }
    SQLDisconnect(dbc.get());
    return out;
  }

  void Connect(db::odbc::Handle& env, db::odbc::Handle& dbc) const {
    using db::odbc::Check;
    using db::odbc::Handle;
    env = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    Check(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                        reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          env, "SQL_ATTR_ODBC_VERSION");
    dbc = Handle(SQL_HANDLE_DBC, env.get());
    const SecretText connection(SecretString("DRIVER=SQLite3;Database=") +
                                DriverPath(path_).c_str() + ";");
    Check(db::odbc::DriverConnect(dbc, connection), dbc, "cannot open " + Utf8(path_));
  }

  friend class ExclusiveLock;
  std::filesystem::path path_;
};

// Holds a database locked for writing, as another program in the middle of a write would,
// until it goes: by default readers wait too (a write being committed); `readersWait` false
// lets them read (a write still under way), so that only another writer waits.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const ProductDatabase& db, bool readersWait = true) {
    db.Connect(env_, dbc_);
    db::odbc::Handle stmt(SQL_HANDLE_STMT, dbc_.get());
    const char* begin = readersWait ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
    const SQLRETURN rc = db::odbc::ExecDirect(stmt, begin);
    if (!SQL_SUCCEEDED(rc)) {
      SQLDisconnect(dbc_.get());
      db::odbc::Check(rc, stmt, begin);
    }
  }
  ~ExclusiveLock() { Release(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  // Lets the database go now (from any thread); once only.
  void Release() {
    if (released_.exchange(true)) return;
    {
      db::odbc::Handle stmt(SQL_HANDLE_STMT, dbc_.get());
      db::odbc::ExecDirect(stmt, "COMMIT");
    }
    SQLDisconnect(dbc_.get());
  }

 private:
  db::odbc::Handle env_, dbc_;
  std::atomic<bool> released_{false};
};

// Lets `lock` go after `bound` unless the test is done with it first: a wait for the lock that
// has no end of its own then fails the test, instead of hanging it until the suite's time-out.
class LockBound {
 public:
  LockBound(ExclusiveLock& lock, std::chrono::seconds bound)
      : thread_([this, &lock, bound] {
          std::unique_lock guard(mutex_);
          if (!done_.wait_for(guard, bound, [this] { return finished_; })) {
            fired_ = true;
            lock.Release();
          }
        }) {}
  ~LockBound() { Finish(); }
  LockBound(const LockBound&) = delete;
  LockBound& operator=(const LockBound&) = delete;

  // Whether the bound was reached and the lock let go by it.
  bool Fired() {
    Finish();
    return fired_;
  }

 private:
  void Finish() {
    {
      const std::lock_guard guard(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace dravolin::testing
