#include "db/Statement.h"

#include <string>

namespace dravolin::db {

Statement::Statement(const Connection& cn) : stmt_(SQL_HANDLE_STMT, cn.dbc().get()) {
  // Not every driver has a query time-out; one that refuses it simply runs without.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cn.CommandTimeoutSeconds())), 0);
}

void Statement::ExecDirect(std::string_view sql) {
  std::string text(sql);
  const SQLRETURN rc = SQLExecDirect(stmt_.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()));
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
