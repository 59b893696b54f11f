#include "db/Statement.h"

namespace dravolin::db {

Statement::Statement(const Connection& cn) : stmt_(SQL_HANDLE_STMT, cn.dbc().get()) {
  // Not every driver has a query time-out; one that refuses it simply runs without.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cn.CommandTimeoutSeconds())), 0);
}

void Statement::ExecDirect(std::string_view sql) {
  const SQLRETURN rc = odbc::ExecDirect(stmt_, sql);
  if (rc != SQL_NO_DATA) odbc::Check(rc, stmt_, "A instrução falhou");
}

void Statement::DiscardResults() {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(stmt_.get());
    if (rc == SQL_NO_DATA) return;
    odbc::Check(rc, stmt_, "A instrução falhou");
  }
}

}  // namespace dravolin::db
