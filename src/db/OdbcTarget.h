#pragma once
// From the content of a data link (held in memory) to what the ODBC driver manager needs to
// connect: the connection string and the attributes set before connecting.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Wipe.h"

namespace dravolin::db {

inline constexpr unsigned kDefaultLoginTimeoutSeconds = 15;
inline constexpr unsigned kDefaultCommandTimeoutSeconds = 30;

struct OdbcTarget {
  SecretText connectionString;  // always ends with ';'
  unsigned loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
  std::optional<unsigned> packetSize;  // as a connection attribute
  // The string goes to the driver through the wide call on every platform: the SQL Server
  // drivers take it as UTF-16 there, where FreeTDS would read a narrow one in Latin-1 (its
  // ClientCharset applies only after the string has been read). On Windows every call is wide.
  bool wideConnect = false;
};

// The SQL Server drivers we can use, best first.
inline constexpr std::array<std::string_view, 5> kSqlServerDriverPreference = {
    "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
    "SQL Server Native Client 11.0", "SQL Server", "FreeTDS"};

// Translates a data link document. `installedDrivers` are the driver names the driver manager
// lists. Throws DatabaseError (empty SQLSTATE) when the document cannot be opened: not a data
// link, an unsupported provider, no SQL Server driver, no server, or a user, password, server
// or database holding ";", "{" or "}" for a driver not known to read braced values (the
// SQLite3 driver, a data source name). The message never contains anything from the document.
OdbcTarget TranslateDataLink(std::span<const std::byte> document,
                             const std::vector<std::string>& installedDrivers);

}  // namespace dravolin::db
