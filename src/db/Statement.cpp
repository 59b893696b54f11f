#include "db/Statement.h"

namespace dravolin::db {

Statement::Statement(const Connection& cn) : dbc_(cn.dbc()), stmt_(SQL_HANDLE_STMT, dbc_.get()) {
  // Not every driver has a query time-out; one that refuses it simply runs without.
  odbc::SetAttribute(stmt_, SQL_ATTR_QUERY_TIMEOUT, cn.DriverQueryTimeoutSeconds());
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
      odbc::IsSqliteDriver(dbc_))
    throw DatabaseError(error.what(), "HYT00", error.nativeCode());
  // Some drivers report a connection dropped in the middle of a statement only as a
  // warning-class failure of that statement (FreeTDS: 01000 "Unexpected EOF from the
  // server"); the loss itself shows only in the connection's state.
  if (!error.IsTransient() && odbc::KnownDead(dbc_))
    throw DatabaseError(error.what(), "08S01", error.nativeCode());
  throw error;
}

void Statement::DiscardResults() {
  odbc::ReadResults(
      stmt_, [](SQLSMALLINT) {}, [this] { Fail(); });
}

std::vector<std::string> Statement::ColumnNames() const {
  constexpr const char* kFailure = "Não foi possível ler as colunas da tabela";
  const SQLSMALLINT columns = odbc::ResultColumns(stmt_, kFailure);
  std::vector<std::string> names;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
    names.push_back(odbc::ColumnName(stmt_, c));
  return names;
}

std::optional<unsigned> Statement::QueryTimeoutSeconds() const {
  const std::optional<SQLULEN> seconds = odbc::StatementAttribute(stmt_, SQL_ATTR_QUERY_TIMEOUT);
  if (!seconds) return std::nullopt;
  return static_cast<unsigned>(*seconds);
}

}  // namespace dravolin::db
