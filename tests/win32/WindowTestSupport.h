#pragma once
// What the Win32 window tests need around the window: a fresh current folder, a SQLite
// product database reached through the host's SQLite3 ODBC driver, a clear data link in
// Windows' own form, and a helper that pumps the thread's messages.
#include <windows.h>
// after windows.h
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "WineHost.h"

namespace dravolin::testing {

// A new temporary folder made the current folder for one test.
class TestFolder {
 public:
  TestFolder() : previous_(std::filesystem::current_path()) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("dravolin-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(stamp));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The names in the folder.
  static std::set<std::string> Entries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// A SQLite database file, built and inspected through ODBC as the tool reaches it.
class SqliteDatabase {
 public:
  explicit SqliteDatabase(const std::filesystem::path& file) : hostPath_(HostPath(file)) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::wstring connect = L"DRIVER=SQLite3;Database=" + Wide(hostPath_) + L";";
    Check(SQLDriverConnectW(dbc_, nullptr, connect.data(), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "connect");
  }
  ~SqliteDatabase() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs a script of statements, each ending with ";" at the end of a line.
  void Exec(const std::string& script) {
    std::size_t begin = 0;
    while (begin < script.size()) {
      std::size_t end = script.find(";\n", begin);
      if (end == std::string::npos) end = script.size();
      std::string sql = script.substr(begin, end - begin);
      begin = end + 2;
      if (sql.find_first_not_of(" \r\n\t") == std::string::npos) continue;
      Statement s(dbc_);
      std::wstring wide = Wide(sql);
      Check(SQLExecDirectW(s.h, wide.data(), SQL_NTS), SQL_HANDLE_STMT, s.h, sql);
    }
  }

  // The rows of a query, one line per row, values separated by "|".
  std::string Query(const std::string& sql) {
    Statement s(dbc_);
    std::wstring wide = Wide(sql);
    Check(SQLExecDirectW(s.h, wide.data(), SQL_NTS), SQL_HANDLE_STMT, s.h, sql);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s.h, &columns);
    std::string out;
    while (SQL_SUCCEEDED(SQLFetch(s.h))) {
      if (!out.empty()) out += "\n";
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        char value[256] = {};
        SQLLEN length = 0;
        SQLGetData(s.h, c, SQL_C_CHAR, value, sizeof value, &length);
        if (c > 1) out += "|";
        out += length == SQL_NULL_DATA ? "NULL" : value;
      }
    }
    return out;
  }

  long Count(const std::string& table) { return std::stol(Query("SELECT COUNT(*) FROM " + table)); }

  // A clear data link that reaches this database.
  std::string DataLink() const { return DataLinkTo(hostPath_); }

  // A clear data link to the SQLite file at a host path (which need not exist), as Windows
  // writes it: UTF-16LE with its byte-order mark and CRLF line ends.
  static std::string DataLinkTo(const std::string& hostPath) {
    const std::wstring text =
        L"\uFEFF[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
        L"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=SQLite3;"
        L"Database=" +
        Wide(hostPath) + L";NoCreat=1;\"\r\n";
    std::string bytes(text.size() * sizeof(wchar_t), '\0');
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
  }

  static std::string Fixture(const std::string& name) {
    std::ifstream in(WindowsPath(std::string(DRAVOLIN_FIXTURES) + "/" + name));
    if (!in) throw std::runtime_error("no fixture " + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  struct Statement {
    explicit Statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h); }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    SQLHSTMT h = SQL_NULL_HSTMT;
  };

  static std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

  static void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecA(type, handle, 1, state, &native, text, sizeof text, &length);
    throw std::runtime_error(what + ": " + reinterpret_cast<char*>(state) + " " +
                             reinterpret_cast<char*>(text));
  }

  std::string hostPath_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Dispatches what is queued for this thread; true when a quit message was among it.
inline bool PumpMessages() {
  bool quit = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

}  // namespace dravolin::testing
