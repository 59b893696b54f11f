#pragma once
// Small RAII wrappers over ODBC handles and the reading of a failure's diagnostics.
// Only db/ includes it: on Windows it brings <windows.h>, which must not reach the rest.
// clang-format off
#include "common/Windows.h"  // first: the ODBC headers need its types
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Wipe.h"
#include "db/DatabaseError.h"

namespace dravolin::db::odbc {

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE parent);  // allocates; throws DatabaseError
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
  Handle& operator=(Handle&& o) noexcept;
  ~Handle() { Reset(); }

  void Reset() noexcept;
  SQLHANDLE get() const noexcept { return h_; }
  SQLSMALLINT type() const noexcept { return type_; }
  explicit operator bool() const noexcept { return h_ != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// The failure's diagnostic records, read once: SQLSTATE and native code of the first, the
// messages of all. `fallback` is the message when the driver gives none.
DatabaseError Diagnose(const Handle& h, std::string_view fallback);

// Throws Diagnose(h, what) unless rc is a success (SQL_SUCCESS_WITH_INFO included).
void Check(SQLRETURN rc, const Handle& h, std::string_view what);

// The names of the drivers the driver manager knows.
std::vector<std::string> InstalledDrivers(const Handle& env);

// The calls that carry text. Our text is UTF-8. On Windows the narrow calls would read it in
// the ANSI code page, so there these use the wide calls and convert to and from UTF-16 here.
// `wide` asks for the wide call elsewhere too, for a driver that reads UTF-16 there.
SQLRETURN DriverConnect(const Handle& dbc, const SecretText& connectionString, bool wide = false);
SQLRETURN ExecDirect(const Handle& stmt, std::string_view sql);
// The name of a result column, or throws DatabaseError.
std::string ColumnName(const Handle& stmt, SQLUSMALLINT column);
// A text item of SQLGetInfo; `fallback` when the driver does not answer.
std::string InfoText(const Handle& dbc, SQLUSMALLINT item, std::string_view fallback);

// Whether the connection's driver is the SQLite3 one ("libsqlite3odbc.so", "sqlite3odbc.dll").
bool IsSqliteDriver(const Handle& dbc);
// Whether it is FreeTDS ("libtdsodbc.so", "tdsodbc.dll").
bool IsFreeTdsDriver(const Handle& dbc);
// The number of columns of the statement's current result; throws Diagnose(stmt, what) when
// the driver cannot say.
SQLSMALLINT ResultColumns(const Handle& stmt, std::string_view what);
// Reads every result of an executed statement to its end, rows included, so that the driver
// has nothing left to cancel. `row(columns)` is called on each row fetched (ColumnText reads
// it). A fetch that fails calls `failed()` while its diagnostics are on the handle, and the
// walk goes on with the next result; a failure to reach the next result calls it too and ends
// the walk. `failed` may throw.
void ReadResults(const Handle& stmt, const std::function<void(SQLSMALLINT columns)>& row,
                 const std::function<void()>& failed);
// A column of the row just fetched, as text (a null as empty); false when the driver fails.
bool ColumnText(const Handle& stmt, SQLUSMALLINT column, std::string& text);
// The first row that `sql` gives on the connection, every column as text (a null as empty),
// within `timeoutSeconds`; every result is read to its end (ReadResults). Empty when it fails
// or gives no row; when `sql` itself fails, `failure` (if given) gets the driver's diagnostics.
std::vector<std::string> FirstRow(const Handle& dbc, std::string_view sql, unsigned timeoutSeconds,
                                  DatabaseError* failure = nullptr);

// A query that gives one integer, prepared once on a connection and run again on each Read: no
// handle to allocate, no text to send or parse, and no result to go through but its one value.
// Its handle must go before the connection ends.
class IntegerQuery {
 public:
  // Throws DatabaseError when the driver cannot prepare it.
  IntegerQuery(const Handle& dbc, std::string_view sql, unsigned timeoutSeconds);
  // The value of the first row's first column; none when the query fails (`failure`, if given,
  // then gets the driver's diagnostics) or gives no row or a null. Its cursor is closed again
  // before it returns, so that nothing of it stays open in the driver between two reads.
  std::optional<long long> Read(DatabaseError* failure = nullptr);

 private:
  Handle stmt_;
};

// Whether the driver knows the connection to be lost, asked without an exchange with the
// server. A driver that cannot say is taken at its word that nothing is known: false.
bool KnownDead(const Handle& dbc) noexcept;
// Ends the connection; its handle stays allocated.
void Disconnect(const Handle& dbc) noexcept;
// Sets an integer attribute of a connection or statement handle; false when refused.
bool SetAttribute(const Handle& h, SQLINTEGER attribute, SQLULEN value) noexcept;
// An integer attribute of a statement handle as the driver holds it; nothing when refused.
std::optional<SQLULEN> StatementAttribute(const Handle& stmt, SQLINTEGER attribute) noexcept;

}  // namespace dravolin::db::odbc
