#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Connection.h"
#include "db/Odbc.h"

namespace dravolin::db {

// One ODBC statement on a live connection, with the connection's command time-out. Its
// failures are DatabaseErrors with the driver's SQLSTATE; a lock the SQLite3 driver waited for
// in vain (HY000 with SQLITE_BUSY or SQLITE_LOCKED) is reported as the time-out it is, HYT00,
// and a failure on a connection the driver knows to be lost as 08S01.
class Statement {
 public:
  explicit Statement(const Connection& cn);
  // Runs sql; SQL_NO_DATA (a DELETE that found no rows) is success.
  void ExecDirect(std::string_view sql);
  // Reads every remaining result to its end, rows included, so that a failure in a later one
  // is reported and the driver has nothing left to cancel when the statement is freed.
  void DiscardResults();
  // The names of the current result's columns, in order.
  std::vector<std::string> ColumnNames() const;
  // The query time-out the driver holds for the statement; nothing when it has none.
  std::optional<unsigned> QueryTimeoutSeconds() const;

 private:
  [[noreturn]] void Fail() const;

  const odbc::Handle& dbc_;
  odbc::Handle stmt_;
};

}  // namespace dravolin::db
