#pragma once
#include <string_view>

#include "db/Connection.h"
#include "db/Odbc.h"

namespace dravolin::db {

// One ODBC statement on a live connection, with the connection's command time-out.
class Statement {
 public:
  explicit Statement(const Connection& cn);
  // Runs sql; SQL_NO_DATA (a DELETE that found no rows) is success.
  void ExecDirect(std::string_view sql);
  // Reads and drops every remaining result, so that a failure in a later one is reported.
  void DiscardResults();
  const odbc::Handle& handle() const { return stmt_; }

 private:
  odbc::Handle stmt_;
};

}  // namespace dravolin::db
