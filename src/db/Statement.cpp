#include "db/Statement.h"

#include <string>

#include "db/AsciiCase.h"

namespace dravolin::db {

namespace {

// Whether the connection's driver is the SQLite3 one ("libsqlite3odbc.so", "sqlite3odbc.dll").
bool IsSqliteDriver(SQLHDBC dbc) {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) return false;
  const std::string_view file(reinterpret_cast<const char*>(name));
  for (std::size_t i = 0; i + 11 <= file.size(); ++i)
    if (EqualsNoCase(file.substr(i, 11), "sqlite3odbc")) return true;
  return false;
}

// Whether the driver knows the connection to be lost. Some drivers report a connection dropped
// in the middle of a statement only as a warning-class failure of that statement (FreeTDS:
// 01000 "Unexpected EOF from the server"); the loss itself shows only here.
bool ConnectionDead(SQLHDBC dbc) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

}  // namespace

Statement::Statement(const Connection& cn) : dbc_(cn.dbc().get()), stmt_(SQL_HANDLE_STMT, dbc_) {
  // Not every driver has a query time-out; one that refuses it simply runs without.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cn.CommandTimeoutSeconds())), 0);
}

void Statement::ExecDirect(std::string_view sql) {
  const SQLRETURN rc = odbc::ExecDirect(stmt_, sql);
  if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) Fail();
}

void Statement::Fail() const {
  DatabaseError error = odbc::Diagnose(stmt_, "A instrução falhou");
  constexpr long kSqliteBusy = 5, kSqliteLocked = 6;
  if (error.sqlState() == "HY000" &&
      (error.nativeCode() == kSqliteBusy || error.nativeCode() == kSqliteLocked) &&
      IsSqliteDriver(dbc_))
    throw DatabaseError(error.what(), "HYT00", error.nativeCode());
  if (!error.IsTransient() && ConnectionDead(dbc_))
    throw DatabaseError(error.what(), "08S01", error.nativeCode());
  throw error;
}

void Statement::DiscardResults() {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(stmt_.get());
    if (rc == SQL_NO_DATA) return;
    if (!SQL_SUCCEEDED(rc)) Fail();
  }
}

}  // namespace dravolin::db
