#include "db/Odbc.h"

namespace dravolin::db::odbc {

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &h_);
  if (!SQL_SUCCEEDED(rc)) {
    h_ = SQL_NULL_HANDLE;
    throw DatabaseError("Não foi possível reservar recursos ODBC", "HY001");
  }
}

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    Reset();
    type_ = o.type_;
    h_ = o.h_;
    o.h_ = SQL_NULL_HANDLE;
  }
  return *this;
}

void Handle::Reset() noexcept {
  if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
  h_ = SQL_NULL_HANDLE;
}

DatabaseError Diagnose(const Handle& h, std::string_view fallback) {
  std::string message;
  std::string state;
  long native = 0;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR sqlState[6] = {};
    SQLINTEGER nativeCode = 0;
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH * 2] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(h.type(), h.get(), record, sqlState, &nativeCode, text, sizeof text, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1) {
      state = reinterpret_cast<const char*>(sqlState);
      native = nativeCode;
    }
    if (!message.empty()) message += '\n';
    message += reinterpret_cast<const char*>(text);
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
    SQLCHAR name[256] = {};
    SQLCHAR attributes[1024] = {};
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    const SQLRETURN rc = SQLDrivers(env.get(), direction, name, sizeof name, &nameLength,
                                    attributes, sizeof attributes, &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    names.emplace_back(reinterpret_cast<const char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}

}  // namespace dravolin::db::odbc
