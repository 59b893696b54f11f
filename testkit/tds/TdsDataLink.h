#pragma once
// SQL Server data links that reach the scripted TDS endpoint through the FreeTDS driver.
#include <string>

#include "WindowsDataLink.h"
#include "db/Odbc.h"
#include "tds/TdsEndpoint.h"

namespace dravolin::testing {

// Whether the driver manager knows the FreeTDS driver (asked through ODBC, as the tool does).
inline bool HasFreeTds() {
  db::odbc::Handle env(SQL_HANDLE_ENV, SQLHANDLE{});
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  for (const std::string& driver : db::odbc::InstalledDrivers(env))
    if (driver == "FreeTDS") return true;
  return false;
}

// A clear data link as Windows writes it, with an SQLOLEDB.1 init string; `properties` (UTF-8)
// follow the provider.
inline SecretBytes SqlOleDbLink(const std::string& properties) {
  return WindowsDataLink(tds::Utf8ToUtf16("Provider=SQLOLEDB.1;" + properties));
}

// The Data Source property that reaches an endpoint, with its ";".
inline std::string DataSourceOf(const tds::Endpoint& endpoint) {
  return "Data Source=127.0.0.1," + std::to_string(endpoint.port()) + ";";
}

}  // namespace dravolin::testing
