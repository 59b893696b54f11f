/*
 * Wraps the ODBC calls so that the callers deal in UTF-8 text and owned handles. Text is converted
 * to the platform's character form on the way in and back on the way out. A failure comes back as
 * a thrown DatabaseError, or as a return code, a false, an empty or a fallback value. Diagnostics
 * stay on a handle just until its next call, so they are read straight after the call that failed.
 */
#include "db/Odbc.h"

#include <algorithm>
#include <utility>

#include "common/AsciiCase.h"
#include "common/Utf.h"

namespace dravolin::db::odbc {

namespace {

// The text calls in the form that reads our UTF-8 as written: the wide calls (UTF-16) on
// Windows, where the narrow ones would read the ANSI code page, and the narrow ones elsewhere.
// ODBC_TEXT_CALL(SQLExecDirect) is SQLExecDirectW or SQLExecDirect; Char is its character and
// kCharType the C type that reads a column in it.
#ifdef _WIN32
#define ODBC_TEXT_CALL(name) name##W
using Char = SQLWCHAR;
constexpr SQLSMALLINT kCharType = SQL_C_WCHAR;
#else
#define ODBC_TEXT_CALL(name) name
using Char = SQLCHAR;
constexpr SQLSMALLINT kCharType = SQL_C_CHAR;
#endif

// The text in a buffer the driver has filled, up to its terminator (or the buffer's end).
template <class Unit>
std::string FromDriver(const Unit* text, std::size_t capacity) {
  const std::size_t length = std::find(text, text + capacity, Unit{0}) - text;
  if constexpr (sizeof(Unit) == 1)
    return std::string(reinterpret_cast<const char*>(text), length);
  else
    return Utf8(text, length);
}

// The text with a terminator, in the units of a text call. Wiped when freed: the text can be a
// connection string.
template <class Unit>
SecretVector<Unit> ToDriver(std::string_view utf8) {
  SecretVector<Unit> text;
  if constexpr (sizeof(Unit) == 1) {
    // Reserving the terminator's place too keeps push_back from moving the text to a new buffer.
    text.reserve(utf8.size() + 1);
    text.assign(utf8.begin(), utf8.end());
  } else {
    text = Utf16<SecretVector<Unit>>(utf8);
  }
  // The terminator counts in size(), so the callers that pass a length subtract one: "SELECT 1"
  // gives 9 units and a length of 8.
  text.push_back(0);
  return text;
}

}  // namespace

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &h_);
  if (!SQL_SUCCEEDED(rc)) {
    h_ = SQL_NULL_HANDLE;
    // No diagnostic record is read here. IsTransient does not count HY001 among the states worth
    // another try.
    throw DatabaseError("Não foi possível reservar recursos ODBC", "HY001");
  }
}

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    // The handle held so far is freed before the new one is taken, and the self-assignment test
    // keeps that from freeing the handle being kept. Emptying the source leaves one owner, so the
    // handle is freed once.
    Reset();
    type_ = o.type_;
    h_ = o.h_;
    o.h_ = SQL_NULL_HANDLE;
  }
  return *this;
}

// A connection must be ended with Disconnect before this, since ODBC refuses to free the handle of
// an open one.
void Handle::Reset() noexcept {
  if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
  h_ = SQL_NULL_HANDLE;
}

DatabaseError Diagnose(const Handle& h, std::string_view fallback) {
  std::string message;
  std::string state;
  long native = 0;
  // Records count from 1, and the first number without a record ends the loop. Two records "A" and
  // "B" give "A", a line break and "B", with the state and native code of the first.
  for (SQLSMALLINT record = 1;; ++record) {
    Char sqlState[6] = {};
    SQLINTEGER nativeCode = 0;
    Char text[SQL_MAX_MESSAGE_LENGTH * 2] = {};
    constexpr SQLSMALLINT kTextLength = std::size(text);
    SQLSMALLINT length = 0;
    const SQLRETURN rc = ODBC_TEXT_CALL(SQLGetDiagRec)(h.type(), h.get(), record, sqlState,
                                                       &nativeCode, text, kTextLength, &length);
    // A message too long for the buffer comes cut, with SQL_SUCCESS_WITH_INFO, so its beginning is
    // kept and the loop goes on.
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1) {
      state = FromDriver(sqlState, std::size(sqlState));
      native = nativeCode;
    }
    if (!message.empty()) message += '\n';
    message += FromDriver(text, std::size(text));
  }
  if (message.empty()) message = fallback;
  return DatabaseError(std::move(message), std::move(state), native);
}

void Check(SQLRETURN rc, const Handle& h, std::string_view what) {
  if (!SQL_SUCCEEDED(rc)) throw Diagnose(h, what);
}

std::vector<std::string> InstalledDrivers(const Handle& env) {
  std::vector<std::string> names;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    Char name[256] = {};
    Char attributes[1024] = {};
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    const SQLRETURN rc =
        ODBC_TEXT_CALL(SQLDrivers)(env.get(), direction, name, std::size(name), &nameLength,
                                   attributes, std::size(attributes), &attributesLength);
    // The end of the list and a failure both stop here, and the names gathered so far are
    // returned.
    if (!SQL_SUCCEEDED(rc)) break;
    names.push_back(FromDriver(name, std::size(name)));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}

namespace {

// The driver manager and the driver copy the connection string into buffers on the stack
// while connecting, and those bytes stay in the stack's unused part after they return.
// Called right after, this overwrites that part, as deep as such buffers reach.
[[gnu::noinline]] void WipeStackBelowCaller() noexcept {
  // Kept out of line, this array gets a frame of its own in the stack that the returned call has
  // just left. Inlined, it would belong to the caller's frame, above the bytes to be overwritten.
  unsigned char area[64 * 1024];
  SecureWipe(area, sizeof area);
}

// No completed string is asked for: some drivers put the password in it.
template <class Unit, class Call>
SQLRETURN ConnectWith(Call call, const Handle& dbc, const SecretText& connectionString) {
  SecretVector<Unit> text =
      ToDriver<Unit>(std::string_view(connectionString.c_str(), connectionString.size()));
  // SQL_NTS has the length found from the terminator ToDriver added. SQL_DRIVER_NOPROMPT forbids a
  // dialog, so a string lacking something needed fails instead of waiting for a user.
  return call(dbc.get(), nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

SQLRETURN Connect(const Handle& dbc, const SecretText& connectionString, bool wide) {
  // On Windows both branches come to SQLDriverConnectW, so the flag matters only elsewhere.
  if (wide) return ConnectWith<SQLWCHAR>(SQLDriverConnectW, dbc, connectionString);
  return ConnectWith<Char>(ODBC_TEXT_CALL(SQLDriverConnect), dbc, connectionString);
}

}  // namespace

SQLRETURN DriverConnect(const Handle& dbc, const SecretText& connectionString, bool wide) {
  const SQLRETURN rc = Connect(dbc, connectionString, wide);
  // The wipe makes no ODBC call, so the diagnostics of a failed connection are still there for the
  // caller to read.
  WipeStackBelowCaller();
  return rc;
}

SQLRETURN ExecDirect(const Handle& stmt, std::string_view sql) {
  SecretVector<Char> text = ToDriver<Char>(sql);
  return ODBC_TEXT_CALL(SQLExecDirect)(stmt.get(), text.data(),
                                       static_cast<SQLINTEGER>(text.size() - 1));
}

std::string ColumnName(const Handle& stmt, SQLUSMALLINT column) {
  Char name[512] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  const SQLRETURN rc = ODBC_TEXT_CALL(SQLDescribeCol)(
      stmt.get(), column, name, std::size(name), &nameLength, &type, &size, &digits, &nullable);
  Check(rc, stmt, "Não foi possível ler as colunas da tabela");
  return FromDriver(name, std::size(name));
}

std::string InfoText(const Handle& dbc, SQLUSMALLINT item, std::string_view fallback) {
  Char text[1024] = {};   // room for a database file's path
  SQLSMALLINT bytes = 0;  // the length is in bytes for both forms
  // SQLGetInfo takes the buffer's size in bytes, unlike SQLDescribeCol, which takes characters:
  // with two-byte units this passes 2048, not 1024.
  const SQLRETURN rc = ODBC_TEXT_CALL(SQLGetInfo)(dbc.get(), item, text, sizeof text, &bytes);
  if (!SQL_SUCCEEDED(rc)) return std::string(fallback);
  return FromDriver(text, std::size(text));
}

bool IsSqliteDriver(const Handle& dbc) {
  return ContainsNoCase(InfoText(dbc, SQL_DRIVER_NAME, ""), "sqlite3odbc");
}

bool IsFreeTdsDriver(const Handle& dbc) {
  return ContainsNoCase(InfoText(dbc, SQL_DRIVER_NAME, ""), "tdsodbc");
}

SQLSMALLINT ResultColumns(const Handle& stmt, std::string_view what) {
  // Zero is a valid answer: a statement such as an UPDATE gives no result set.
  SQLSMALLINT columns = 0;
  Check(SQLNumResultCols(stmt.get(), &columns), stmt, what);
  return columns;
}

void ReadResults(const Handle& stmt, const std::function<void(SQLSMALLINT columns)>& row,
                 const std::function<void()>& failed) {
  // Each round handles one result. An UPDATE followed by a SELECT of two rows takes two rounds:
  // the first has no columns and fetches nothing, the second calls row twice, and then
  // SQLMoreResults gives SQL_NO_DATA.
  for (;;) {
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(SQLNumResultCols(stmt.get(), &columns)) && columns > 0) {
      for (;;) {
        const SQLRETURN rc = SQLFetch(stmt.get());
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
          // This must come before SQLMoreResults, which would replace the diagnostics of the
          // failed fetch.
          failed();
          break;
        }
        row(columns);
      }
    }
    const SQLRETURN rc = SQLMoreResults(stmt.get());
    if (rc == SQL_NO_DATA) return;
    if (!SQL_SUCCEEDED(rc)) {
      failed();
      return;
    }
  }
}

bool ColumnText(const Handle& stmt, SQLUSMALLINT column, std::string& text) {
  Char buffer[1024] = {};  // room for a database file's path
  SQLLEN length = 0;
  // The size is in bytes. A longer value is cut to what fits before the terminator and still
  // counts as success.
  const SQLRETURN rc = SQLGetData(stmt.get(), column, kCharType, buffer, sizeof buffer, &length);
  text = length == SQL_NULL_DATA ? std::string() : FromDriver(buffer, std::size(buffer));
  return SQL_SUCCEEDED(rc);
}

std::vector<std::string> FirstRow(const Handle& dbc, std::string_view sql, unsigned timeoutSeconds,
                                  DatabaseError* failure) {
  const Handle stmt(SQL_HANDLE_STMT, dbc.get());
  // The timeout is a request: a driver that refuses it still runs the query.
  SetAttribute(stmt, SQL_ATTR_QUERY_TIMEOUT, timeoutSeconds);
  std::vector<std::string> row;
  if (!SQL_SUCCEEDED(ExecDirect(stmt, sql))) {
    if (failure) *failure = Diagnose(stmt, "A instrução falhou");
    return row;
  }
  bool taken = false, failed = false;
  ReadResults(
      stmt,
      [&](SQLSMALLINT columns) {
        // exchange returns the old value: false for the first row, which is copied, and true for
        // later ones, which are just fetched to reach the end.
        if (std::exchange(taken, true)) return;
        row.resize(static_cast<std::size_t>(columns));
        // ODBC counts columns from 1 and the vector from 0, so column 1 goes to row[0]. The |=
        // does not short-circuit, so the remaining columns are read even after one fails.
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
          failed |= !ColumnText(stmt, c, row[c - 1]);
      },
      [&] { failed = true; });
  // A failure in a later row or result also discards a first row that was read well.
  if (failed) row.clear();
  return row;
}

IntegerQuery::IntegerQuery(const Handle& dbc, std::string_view sql, unsigned timeoutSeconds)
    : stmt_(SQL_HANDLE_STMT, dbc.get()) {
  SetAttribute(stmt_, SQL_ATTR_QUERY_TIMEOUT, timeoutSeconds);
  SecretVector<Char> text = ToDriver<Char>(sql);
  // stmt_ is already built at this point, so its handle is freed if Check throws.
  Check(ODBC_TEXT_CALL(SQLPrepare)(stmt_.get(), text.data(),
                                   static_cast<SQLINTEGER>(text.size() - 1)),
        stmt_, "A instrução não pôde ser preparada");
}

std::optional<long long> IntegerQuery::Read(DatabaseError* failure) {
  SQLRETURN rc = SQLExecute(stmt_.get());
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics are taken before SQLFreeStmt, which would clear them.
    if (failure) *failure = Diagnose(stmt_, "A instrução falhou");
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    return std::nullopt;
  }
  std::optional<long long> value;
  SQLBIGINT number = 0;
  SQLLEN length = 0;
  // SQL_NO_DATA is not a success, so a query without rows stops at the fetch and value stays
  // empty.
  if (SQL_SUCCEEDED(SQLFetch(stmt_.get())) &&
      SQL_SUCCEEDED(SQLGetData(stmt_.get(), 1, SQL_C_SBIGINT, &number, sizeof number, &length)) &&
      length != SQL_NULL_DATA)
    value = number;
  // SQL_CLOSE ends the cursor but keeps the prepared statement. With the cursor still open, the
  // next SQLExecute would be refused.
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  return value;
}

bool KnownDead(const Handle& dbc) noexcept {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

void Disconnect(const Handle& dbc) noexcept {
  // SQLDisconnect also frees the statements still allocated on the connection, so their Handle
  // objects must be gone first, or they would free them again.
  SQLDisconnect(dbc.get());
}

bool SetAttribute(const Handle& h, SQLINTEGER attribute, SQLULEN value) noexcept {
  // An integer attribute travels as the pointer's own value, not as the address of a variable: a
  // timeout of 5 is passed as the pointer value 5.
  const auto pointer = reinterpret_cast<SQLPOINTER>(value);
  const SQLRETURN rc = h.type() == SQL_HANDLE_STMT ? SQLSetStmtAttr(h.get(), attribute, pointer, 0)
                       : h.type() == SQL_HANDLE_DBC
                           ? SQLSetConnectAttr(h.get(), attribute, pointer, 0)
                           : SQLSetEnvAttr(h.get(), attribute, pointer, 0);
  return SQL_SUCCEEDED(rc);
}

std::optional<SQLULEN> StatementAttribute(const Handle& stmt, SQLINTEGER attribute) noexcept {
  // Zeroed first, so that a driver writing fewer bytes than an SQLULEN leaves no stray ones
  // behind.
  SQLULEN value = 0;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(stmt.get(), attribute, &value, 0, nullptr)))
    return std::nullopt;
  return value;
}

}  // namespace dravolin::db::odbc
