#pragma once
// From the content of a data link (held in memory) to what the ODBC driver manager needs to
// connect: for each driver that can serve the link, in the order to try them, the connection
// string and the attributes set before connecting.
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Wipe.h"

namespace dravolin {

// A data link that cannot be opened, in the operator's words; the message never contains
// anything from the document.
class UnusableDataLink : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr unsigned kDefaultLoginTimeoutSeconds = 15;
inline constexpr unsigned kDefaultCommandTimeoutSeconds = 30;

// How to connect through one driver: its connection string and the attributes set first.
struct OdbcConnectSettings {
  std::string driver;           // the driver this string is for; empty behind a data source name
  SecretText connectionString;  // always ends with ';'
  unsigned loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
  std::optional<unsigned> packetSize;  // as a connection attribute
  // The string goes to the driver through the wide call on every platform: the SQL Server
  // drivers take it as UTF-16 there, where FreeTDS would read a narrow one in Latin-1 (its
  // ClientCharset applies only after the string has been read). On Windows every call is wide.
  bool wideConnect = false;
  // The link names a failover partner: another server may take the database over.
  bool failoverPartner = false;
  // The database system the driver must say it reached (SQL_DBMS_NAME), as the link's provider
  // or driver names it; empty where the link does not say (behind a data source name). A
  // driver list that gives a driver's name to another driver is found out here.
  std::string dbms;
};

// What Microsoft's drivers and FreeTDS report as SQL_DBMS_NAME for SQL Server (the program name
// of its login acknowledgement), and what the SQLite3 driver reports.
inline constexpr const char* kSqlServerDbms = "Microsoft SQL Server";
inline constexpr const char* kSqliteDbms = "SQLite";

// Translates a data link document. `installedDrivers` are the driver names the driver manager
// lists. A SQL Server provider gives settings for each installed driver that can carry the link
// as its provider would connect (its encryption, and a certificate check never weaker than the
// provider's), first the drivers of the provider's own generation, then the rest in the drivers'
// order of preference, those that carry a Failover Partner first where the link names one; an
// OLE DB over ODBC link gives exactly one. Throws UnusableDataLink when the document cannot be
// opened: not a data link, an unsupported provider, a value that would
// weaken the encryption (a protocol version that cannot encrypt), no installed driver that can
// carry it (a value it cannot read, an encryption or certificate check it cannot give), or a
// value holding ";", "{" or "}" for a driver not known to read braced values (the SQLite3
// driver, a data source name). The message never contains anything from the document.
// `commandTimeoutSeconds` bounds a statement where the driver takes its bound from the string
// (the SQLite3 driver's wait for a lock).
std::vector<OdbcConnectSettings> TranslateDataLink(
    std::span<const std::byte> document, const std::vector<std::string>& installedDrivers,
    unsigned commandTimeoutSeconds = kDefaultCommandTimeoutSeconds);

}  // namespace dravolin
