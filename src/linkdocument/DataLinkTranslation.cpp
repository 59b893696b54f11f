#include "linkdocument/DataLinkTranslation.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/AsciiCase.h"
#include "linkdocument/DataLinkDocument.h"

namespace dravolin {

namespace {

// How a driver reads a value in its connection string.
enum class Dialect {
  // Microsoft's ODBC Driver 17 and 18: a value in braces may hold any character, "}" doubled
  // inside (DSN and connection string keywords and attributes; SQLDriverConnect).
  Odbc,
  // SQL Server Native Client 11 and the "SQL Server" driver: braces, but the first "}" ends a
  // braced value, so a braced value cannot hold "}"; an unbraced one runs to the next ";"
  // (Native Client: using connection string keywords).
  FirstBraceEnds,
  // FreeTDS 1.3 (measured through the wide call): a braced value ends only at "};", and "}}"
  // is not undone; an unbraced one runs to the next ";".
  FreeTds,
  // No braces (the SQLite3 driver, and any driver not known to read them): a value ends at
  // the first ";".
  Literal,
};

[[noreturn]] void Unusable(const char* why) {
  throw UnusableDataLink(std::string("Ligação de dados inutilizável: ") + why);
}

// A driver cannot carry the link; another one may.
struct Uncarriable {
  const char* why;
};

// A boolean of a provider string (Extended Properties, and its keywords written in the init
// string): yes/no, true/false, 1/0.
std::optional<bool> ParseBool(std::string_view v) {
  for (const char* yes : {"true", "yes", "1"})
    if (EqualsNoCase(v, yes)) return true;
  for (const char* no : {"false", "no", "0"})
    if (EqualsNoCase(v, no)) return false;
  return std::nullopt;
}

std::optional<bool> ParseBool(const SecretString* v) {
  return v ? ParseBool(std::string_view(*v)) : std::nullopt;
}

// A data link property that the providers document as true or false in an init string (Use
// Encryption for Data, Trust Server Certificate): nothing else is read as either.
std::optional<bool> ParseInitBool(std::string_view v) {
  if (EqualsNoCase(v, "true")) return true;
  if (EqualsNoCase(v, "false")) return false;
  return std::nullopt;
}

// Integrated Security takes SSPI, its own value; Trusted_Connection, a provider-string keyword,
// a boolean.
bool IntegratedSecurity(const SecretString* integratedSecurity, const SecretString* trusted) {
  const bool sspi = integratedSecurity && (EqualsNoCase(*integratedSecurity, "sspi") ||
                                           ParseBool(integratedSecurity).value_or(false));
  return sspi || ParseBool(trusted).value_or(false);
}

std::optional<unsigned> ParseUnsigned(std::string_view v) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// A property under the first of its names that the link uses: the data link's own name, then
// the provider-string keywords the providers read as the same property.
const SecretString* FindAny(const InitProperties& p,
                            std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (const SecretString* v = p.Find(name)) return v;
  return nullptr;
}

bool HasEdgeSpace(std::string_view v) {
  return !v.empty() && (v.front() == ' ' || v.back() == ' ');
}

bool Contains(std::string_view v, std::string_view any) {
  return v.find_first_of(any) != std::string_view::npos;
}

// Appends "key=value;" so that the driver reads the value as written and no value can end its
// pair early or add a keyword: unbraced where the driver reads it so, braced where it must be;
// a value the driver cannot read either way throws Uncarriable.
void AppendPair(SecretString& out, std::string_view key, std::string_view value, Dialect dialect) {
  bool braced = false;
  switch (dialect) {
    case Dialect::Odbc:
      braced = Contains(value, ";{}=") || HasEdgeSpace(value);
      break;
    case Dialect::FirstBraceEnds:
      // "ab}c" and "a=b" read unbraced as written; "{" only opens braces at a value's start.
      braced = Contains(value, ";") || value.starts_with('{') || HasEdgeSpace(value);
      if (braced && Contains(value, "}"))
        throw Uncarriable{"um valor tem caracteres que o controlador ODBC não aceita"};
      break;
    case Dialect::FreeTds:
      braced = Contains(value, ";{") || HasEdgeSpace(value);
      if (braced && value.find("};") != std::string_view::npos)
        throw Uncarriable{"um valor tem caracteres que o controlador FreeTDS não aceita"};
      break;
    case Dialect::Literal:
      if (Contains(value, ";{}"))
        throw Uncarriable{"um valor tem caracteres que o controlador ODBC não aceita"};
      break;
  }
  out += key;
  out += '=';
  if (!braced) {
    out += value;
  } else {
    out += '{';
    for (char c : value) {
      out += c;
      if (c == '}' && dialect == Dialect::Odbc) out += '}';
    }
    out += '}';
  }
  out += ';';
}

Dialect DialectOf(std::string_view driver);

// The protocol versions that can encrypt, as FreeTDS names them: PRELOGIN, and with it
// encryption, came with TDS 7.1; 8.0 encrypts before anything else (strict).
bool CanEncrypt(std::string_view tdsVersion, bool strict) {
  for (std::string_view v : {"7.1", "7.2", "7.3", "7.4"})
    if (tdsVersion == v) return true;
  return strict && tdsVersion == "8.0";
}

// ---- OLE DB over ODBC: the ODBC string of Extended Properties, passed through ------------

// The value of the first pair whose keyword is one of `keywords` in an ODBC connection string,
// without its braces; nothing when there is none. Braced values are skipped as ODBC reads them.
std::optional<std::string_view> FindOdbcValue(std::string_view s,
                                              std::initializer_list<std::string_view> keywords) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t eq = s.find_first_of("=;", i);
    if (eq == std::string_view::npos) break;
    std::string_view key = s.substr(i, eq - i);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (s[eq] == ';') {
      i = eq + 1;
      continue;
    }
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    const bool braced = i < s.size() && s[i] == '{';
    if (braced) {
      for (++i; i < s.size(); ++i) {
        if (s[i] == '}') {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            ++i;
            continue;
          }
          break;
        }
      }
    }
    const std::size_t semi = s.find(';', i);
    for (std::string_view k : keywords) {
      if (!EqualsNoCase(key, k)) continue;
      std::string_view value = braced ? s.substr(start + 1, std::min(i, s.size()) - start - 1)
                                      : s.substr(start, std::min(semi, s.size()) - start);
      while (!braced && !value.empty() && value.back() == ' ') value.remove_suffix(1);
      return value;
    }
    i = semi == std::string_view::npos ? s.size() : semi + 1;
  }
  return std::nullopt;
}

bool HasOdbcKeyword(std::string_view s, std::initializer_list<std::string_view> keywords) {
  return FindOdbcValue(s, keywords).has_value();
}

void TranslatePassThrough(const InitProperties& p, unsigned commandTimeoutSeconds,
                          OdbcConnectSettings& target) {
  const SecretString* ext = p.Find("extended properties");
  const std::string_view odbc = ext ? std::string_view(*ext) : std::string_view{};
  SecretString& out = target.connectionString.str();

  const SecretString* dataSource = p.Find("data source");
  const bool namesTarget = HasOdbcKeyword(odbc, {"DSN", "DRIVER", "FILEDSN"});
  // Our values are read by the driver the string names; behind a data source name it could
  // be any driver.
  const std::optional<std::string_view> driver = FindOdbcValue(odbc, {"DRIVER"});
  const bool namedDriver = driver && !HasOdbcKeyword(odbc, {"DSN", "FILEDSN"});
  const Dialect dialect = namedDriver ? DialectOf(*driver) : Dialect::Literal;
  if (namedDriver) target.driver = std::string(*driver);
  // A driver named by the string is of a known kind where it is a SQL Server driver (one of
  // kDrivers) or the SQLite3 driver.
  if (dialect != Dialect::Literal) target.dbms = kSqlServerDbms;
  if (namedDriver && ContainsNoCase(*driver, "sqlite3")) target.dbms = kSqliteDbms;
  // The SQL Server drivers, named here too, read the string as UTF-16 only through the wide call.
  target.wideConnect = dialect != Dialect::Literal;
  if (!namesTarget) {
    if (!dataSource || dataSource->empty()) Unusable("não indica a origem de dados ODBC");
    AppendPair(out, "DSN", *dataSource, dialect);
  }
  out += odbc;
  if (!out.empty() && out.back() != ';') out += ';';
  if (dialect == Dialect::FreeTds) {
    // FreeTDS takes its protocol version and encryption from freetds.conf where the string is
    // silent, and below TDS 7.1, or with Encryption=off, the password goes out unencrypted.
    if (const auto v = FindOdbcValue(odbc, {"TDS_VERSION"}); !v)
      AppendPair(out, "TDS_Version", "7.4", dialect);
    else if (!CanEncrypt(*v, false))
      Unusable("o valor de TDS_Version não permite cifrar a ligação");
    if (const auto v = FindOdbcValue(odbc, {"ENCRYPTION"}); !v)
      AppendPair(out, "Encryption", "request", dialect);
    else if (!EqualsNoCase(*v, "request") && !EqualsNoCase(*v, "require"))
      Unusable("o valor de Encryption não cifra a ligação");
  }
  const SecretString* user = p.Find("user id");
  const SecretString* password = p.Find("password");
  if (user && !HasOdbcKeyword(odbc, {"UID"})) AppendPair(out, "UID", *user, dialect);
  if (password && !HasOdbcKeyword(odbc, {"PWD"})) AppendPair(out, "PWD", *password, dialect);
  // The provider asks for the link's Initial Catalog after connecting; "Database" is the
  // keyword the SQL Server drivers and the SQLite3 driver read for it.
  const SecretString* catalog = p.Find("initial catalog");
  if (catalog && !catalog->empty() && !HasOdbcKeyword(odbc, {"DATABASE"}))
    AppendPair(out, "Database", *catalog, dialect);
  // The SQLite3 driver ignores the query time-out; its busy time-out (milliseconds) bounds a
  // wait for another program's lock instead. It waits that long once at connect, but twice for
  // a statement (preparing it, then running it): half the command time-out each.
  if (driver && ContainsNoCase(*driver, "sqlite3") && !HasOdbcKeyword(odbc, {"TIMEOUT"}))
    AppendPair(out, "Timeout", std::to_string(commandTimeoutSeconds * 1000 / 2), dialect);
}

// ---- SQL Server: one table of drivers, one of providers -------------------------------------

// The keywords that decide how a connection is secured. Each is written by the translation
// alone, from the link's encryption properties; a link value that would weaken them is refused.
enum class Level { Optional, Mandatory, Strict };  // Use Encryption for Data

// The optional keywords a driver reads (bits); a link that needs one the driver lacks either
// skips that driver or goes without it, as each keyword's rule says.
enum Keyword : unsigned {
  kHostnameInCertificate = 1u << 0,  // the name the server's certificate must carry
  kServerCertificate = 1u << 1,      // the certificate the server must show
  kFailoverPartner = 1u << 2,
  kMultiSubnetFailover = 1u << 3,
  kApplicationIntent = 1u << 4,  // ReadOnly: the login goes to a readable secondary
};

struct DriverRow;
struct Security;

// How a family of drivers writes what it names its own way: where the server is, and the
// session (packet size, an attached file, encryption).
struct Family {
  void (*appendServer)(SecretString& out, const InitProperties& p, Dialect dialect);
  void (*appendSession)(SecretString& out, const InitProperties& p, const DriverRow& d,
                        const Security& s, OdbcConnectSettings& target);
};

// Server=[tcp:]host[\instance][,port], Address=, Network=; Encrypt=, TrustServerCertificate=.
void AppendMicrosoftServer(SecretString& out, const InitProperties& p, Dialect dialect);
void AppendMicrosoftSession(SecretString& out, const InitProperties& p, const DriverRow& d,
                            const Security& s, OdbcConnectSettings& target);
constexpr Family kMicrosoft{AppendMicrosoftServer, AppendMicrosoftSession};
// Server=host[\instance] and Port=N; PacketSize=, Encryption=, TDS_Version=, ClientCharset=.
void AppendFreeTdsServer(SecretString& out, const InitProperties& p, Dialect dialect);
void AppendFreeTdsSession(SecretString& out, const InitProperties& p, const DriverRow& d,
                          const Security& s, OdbcConnectSettings& target);
constexpr Family kFreeTds{AppendFreeTdsServer, AppendFreeTdsSession};

// The SQL Server drivers as the tables refer to them: kDrivers holds one row for each, in
// this order (checked below).
enum class DriverId { Odbc18, Odbc17, NativeClient11, SqlServer, FreeTds };
constexpr std::size_t kDriverCount = static_cast<std::size_t>(DriverId::FreeTds) + 1;

// Failover_Partner is read by Microsoft's ODBC Driver 17 and 18 on Windows only.
#ifdef _WIN32
constexpr unsigned kMicrosoftFailover = kFailoverPartner;
#else
constexpr unsigned kMicrosoftFailover = 0;
#endif

// A SQL Server ODBC driver. The table is in the order of preference.
struct DriverRow {
  DriverId id;
  std::string_view name;
  Dialect dialect;
  const Family* family;
  unsigned keywords;      // the optional keywords it reads
  bool canTrust;          // can be told not to check the certificate
  bool canCheck;          // checks the certificate when told to encrypt
  bool checksWhenForced;  // also checks it when only the server forced encryption, unless trusting
  bool strict;            // encrypts in strict mode (TDS 8)
  std::string_view documentation;  // what the row follows
};

constexpr DriverRow kDrivers[] = {
    {.id = DriverId::Odbc18,
     .name = "ODBC Driver 18 for SQL Server",
     .dialect = Dialect::Odbc,
     .family = &kMicrosoft,
     .keywords = kHostnameInCertificate | kServerCertificate | kMicrosoftFailover |
                 kMultiSubnetFailover | kApplicationIntent,
     .canTrust = true,
     .canCheck = true,
     .checksWhenForced = true,
     .strict = true,
     .documentation =
         "Microsoft ODBC Driver for SQL Server, DSN and Connection String Keywords and "
         "Attributes: Encrypt (yes|no|strict, default yes), TrustServerCertificate, "
         "HostnameInCertificate (18.0+), ServerCertificate (18.1+); with Encrypt=no it validates "
         "the certificate of a server that forces encryption unless TrustServerCertificate=yes"},
    {.id = DriverId::Odbc17,
     .name = "ODBC Driver 17 for SQL Server",
     .dialect = Dialect::Odbc,
     .family = &kMicrosoft,
     .keywords = kMicrosoftFailover | kMultiSubnetFailover | kApplicationIntent,
     .canTrust = true,
     .canCheck = true,
     .checksWhenForced = false,
     .strict = false,
     .documentation =
         "Microsoft ODBC Driver for SQL Server, DSN and Connection String Keywords and "
         "Attributes: Encrypt (yes|no, default no), TrustServerCertificate, ApplicationIntent; "
         "no validation of a certificate that only the server's Force Encryption brought "
         "about"},
    {.id = DriverId::NativeClient11,
     .name = "SQL Server Native Client 11.0",
     .dialect = Dialect::FirstBraceEnds,
     .family = &kMicrosoft,
     .keywords = kFailoverPartner | kMultiSubnetFailover | kApplicationIntent,
     .canTrust = true,
     .canCheck = true,
     .checksWhenForced = false,
     .strict = false,
     .documentation = "Using Connection String Keywords with SQL Server Native Client: Encrypt, "
                      "TrustServerCertificate, Failover_Partner, MultiSubnetFailover, "
                      "ApplicationIntent"},
    {.id = DriverId::SqlServer,
     .name = "SQL Server",
     .dialect = Dialect::FirstBraceEnds,
     .family = &kMicrosoft,
     .keywords = 0,
     .canTrust = false,
     .canCheck = true,
     .checksWhenForced = false,
     .strict = false,
     .documentation = "the SQL Server ODBC driver's SQLDriverConnect keywords: Address, Network, "
                      "Encrypt, Trusted_Connection; no keyword to trust a certificate, none for "
                      "failover or an application intent"},
    {.id = DriverId::FreeTds,
     .name = "FreeTDS",
     .dialect = Dialect::FreeTds,
     .family = &kFreeTds,
     .keywords = kApplicationIntent,
     .canTrust = true,
     .canCheck = false,
     .checksWhenForced = false,
     .strict = false,
     .documentation = "FreeTDS user guide, ODBC connection attributes: Encryption "
                      "(off|request|require), TDS_Version, Port, ApplicationIntent (1.1 on); no "
                      "keyword names a CA file, so it checks no certificate (only a freetds.conf "
                      "'ca file' would make it)"},
};

// Each row in its enumerator's place, and no driver named twice.
constexpr bool DriversInPlace() {
  if (std::size(kDrivers) != kDriverCount) return false;
  for (std::size_t i = 0; i < std::size(kDrivers); ++i) {
    if (kDrivers[i].id != static_cast<DriverId>(i)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (EqualsNoCase(kDrivers[i].name, kDrivers[j].name)) return false;
  }
  return true;
}
static_assert(DriversInPlace(), "kDrivers: one row per DriverId, in its order, names unique");

constexpr const DriverRow& Driver(DriverId id) {
  return kDrivers[static_cast<std::size_t>(id)];
}

const DriverRow* DriverNamed(std::string_view name) {
  for (const DriverRow& d : kDrivers)
    if (EqualsNoCase(d.name, name)) return &d;
  return nullptr;
}

// The dialect of a driver by its name: only the drivers known to read braces get them.
Dialect DialectOf(std::string_view driver) {
  const DriverRow* d = DriverNamed(driver);
  return d ? d->dialect : Dialect::Literal;
}

// The link keywords a provider reads beyond those every provider reads (Use Encryption for Data
// as true/false, Trust Server Certificate).
enum ProviderKeyword : unsigned {
  kEncryptionLevels = 1u << 0,        // Use Encryption for Data also Optional, Mandatory, Strict
  kCertificateNames = 1u << 1,        // Host Name In Certificate, Server Certificate
  kReadsApplicationIntent = 1u << 2,  // Application Intent (ReadOnly, ReadWrite)
};

struct ProviderRow;

// What the translation reads of a link, and what it is given beside it.
struct Request {
  const InitProperties& p;
  const std::vector<std::string>& installedDrivers;
  unsigned loginTimeoutSeconds;
  unsigned commandTimeoutSeconds;
};

// The settings for each driver that can carry a link of the provider, in the order to try them.
using Translation = std::vector<OdbcConnectSettings> (*)(const ProviderRow&, const Request&);
// A SQL Server provider: a target per installed driver that carries the link as it would.
std::vector<OdbcConnectSettings> SqlServerTargets(const ProviderRow& provider, const Request& r);
// OLE DB over ODBC: its ODBC string passed through, as one target.
std::vector<OdbcConnectSettings> PassThroughTargets(const ProviderRow& provider, const Request& r);

// An OLE DB provider, named in the link without its version suffix ("SQLOLEDB.1").
struct ProviderRow {
  std::string_view name;
  bool prefix;  // `name` is a prefix of the provider's names
  Translation translate;
  std::array<std::optional<DriverId>, 2> drivers;  // its own generation, best first
  Level encryptionDefault;  // Use Encryption for Data when the link is silent
  bool checksWhenForced;    // checks the certificate whenever encryption
                            // happens, the server's Force Encryption included
  unsigned keywords;        // ProviderKeyword bits
  std::string_view documentation;
};

// Looked up in order: SQLNCLI11's row comes before the older Native Clients'. The SQL Server
// fields of the pass-through's row are unused.
constexpr ProviderRow kProviders[] = {
    {.name = "MSDASQL",
     .prefix = false,
     .translate = PassThroughTargets,
     .drivers = {},
     .encryptionDefault = Level::Optional,
     .checksWhenForced = false,
     .keywords = 0,
     .documentation = "Microsoft OLE DB Provider for ODBC Drivers: the ODBC connection string in "
                      "Extended Properties, to the driver or data source it names"},
    {.name = "SQLOLEDB",
     .prefix = false,
     .translate = SqlServerTargets,
     .drivers = {DriverId::SqlServer},
     .encryptionDefault = Level::Optional,
     .checksWhenForced = false,
     .keywords = 0,
     .documentation = "Microsoft OLE DB Provider for SQL Server: Use Encryption for Data "
                      "(boolean, default false); as old as the SQL Server ODBC driver"},
    {.name = "SQLNCLI11",
     .prefix = false,
     .translate = SqlServerTargets,
     .drivers = {DriverId::NativeClient11},
     .encryptionDefault = Level::Optional,
     .checksWhenForced = false,
     .keywords = kReadsApplicationIntent,
     .documentation = "SQL Server Native Client 11.0: Use Encryption for Data, Trust Server "
                      "Certificate (booleans, default false), Application Intent (SQL Server "
                      "Native Client Support for High Availability, Disaster Recovery)"},
    {.name = "SQLNCLI",
     .prefix = true,
     .translate = SqlServerTargets,
     .drivers = {DriverId::NativeClient11},
     .encryptionDefault = Level::Optional,
     .checksWhenForced = false,
     .keywords = 0,
     .documentation = "SQL Server Native Client (SQLNCLI, SQLNCLI10): Use Encryption for Data, "
                      "Trust Server Certificate (booleans, default false)"},
    {.name = "MSOLEDBSQL",
     .prefix = false,
     .translate = SqlServerTargets,
     .drivers = {DriverId::Odbc18, DriverId::Odbc17},
     .encryptionDefault = Level::Optional,
     .checksWhenForced = false,
     .keywords = kReadsApplicationIntent,
     .documentation = "Microsoft OLE DB Driver 18 for SQL Server: Use Encryption for Data "
                      "(boolean, default false); a certificate is validated only when the client "
                      "asks for encryption; Application Intent"},
    {.name = "MSOLEDBSQL19",
     .prefix = false,
     .translate = SqlServerTargets,
     .drivers = {DriverId::Odbc18, DriverId::Odbc17},
     .encryptionDefault = Level::Mandatory,
     .checksWhenForced = true,
     .keywords = kEncryptionLevels | kCertificateNames | kReadsApplicationIntent,
     .documentation = "Microsoft OLE DB Driver 19, major version differences: Use Encryption for "
                      "Data Optional, Mandatory (default) or Strict; the certificate is always "
                      "validated when encryption happens unless Trust Server Certificate; Host "
                      "Name In Certificate, Server Certificate"},
};

const ProviderRow* ProviderNamed(std::string_view provider) {
  for (const ProviderRow& row : kProviders)
    if (row.prefix ? StartsWithNoCase(provider, row.name) : EqualsNoCase(provider, row.name))
      return &row;
  return nullptr;
}

// What the link's provider does about encryption and the certificate.
struct Security {
  Level level = Level::Optional;
  bool trust = false;  // Trust Server Certificate: the certificate is not checked
  // The provider checks the certificate when encryption happens only because the server forces
  // it (the link did not ask for encryption).
  bool checksWhenForced = false;
  std::optional<std::string_view> hostnameInCertificate;
  std::optional<std::string_view> serverCertificate;

  // Whether the provider checks the certificate whenever the connection is encrypted.
  bool ChecksWhenAsked() const { return level == Level::Strict || !trust; }
};

// Use Encryption for Data and Trust Server Certificate as the provider reads them: under their
// property names, the provider-string keywords the providers read alike, and in the provider
// string itself (Extended Properties); where two of them disagree, the stronger counts. A value
// the provider does not read makes the link unusable rather than unencrypted.
// A value of the link, and whether it was written under the data link property's own name
// (else as a provider-string keyword: in the init string or in Extended Properties).
struct Setting {
  std::string_view value;
  bool property;
};

// The values of a setting in the link: under the property's name, else its provider-string
// keyword in the init string; then the keyword in the provider string (Extended Properties).
std::vector<Setting> SettingsOf(const InitProperties& p, std::string_view property,
                                std::string_view keyword) {
  std::vector<Setting> found;
  if (const SecretString* v = p.Find(property))
    found.push_back({*v, true});
  else if (const SecretString* k = p.Find(keyword))
    found.push_back({*k, false});
  const SecretString* extended = p.Find("extended properties");
  if (const auto v = FindOdbcValue(extended ? std::string_view(*extended) : "", {keyword}))
    found.push_back({*v, false});
  return found;
}

// Use Encryption for Data and Trust Server Certificate as the provider reads them: under their
// property names (true or false, as the providers document them in an init string), the
// provider-string keywords the providers read alike, and in the provider string itself
// (Extended Properties); where two of them disagree, the stronger counts. A value the provider
// does not read makes the link unusable rather than unencrypted or unchecked.
Security SecurityOf(const ProviderRow& provider, const InitProperties& p) {
  const auto levelOf = [&](const Setting& v) {
    const bool levels = provider.keywords & kEncryptionLevels;
    if (levels && EqualsNoCase(v.value, "strict")) return Level::Strict;
    if (levels && EqualsNoCase(v.value, "mandatory")) return Level::Mandatory;
    if (levels && EqualsNoCase(v.value, "optional")) return Level::Optional;
    if (const auto on = v.property ? ParseInitBool(v.value) : ParseBool(v.value))
      return *on ? Level::Mandatory : Level::Optional;
    Unusable("o valor de Use Encryption for Data não é conhecido");
  };
  const auto trustOf = [](const Setting& v) {
    const auto trust = v.property ? ParseInitBool(v.value) : ParseBool(v.value);
    if (!trust) Unusable("o valor de Trust Server Certificate não é conhecido");
    return *trust;
  };
  Security s;
  const std::vector<Setting> encrypt = SettingsOf(p, "use encryption for data", "encrypt");
  s.level = encrypt.empty() ? provider.encryptionDefault : levelOf(encrypt.front());
  for (const Setting& v : encrypt) s.level = std::max(s.level, levelOf(v));
  // Trusted only where every place that names it says so; strict always checks.
  const std::vector<Setting> trust =
      SettingsOf(p, "trust server certificate", "trustservercertificate");
  s.trust = !trust.empty() && s.level != Level::Strict;
  for (const Setting& v : trust) s.trust = trustOf(v) && s.trust;
  s.checksWhenForced = provider.checksWhenForced && !s.trust;
  if (provider.keywords & kCertificateNames) {
    const auto named = [&](std::string_view property, std::string_view keyword) {
      const std::vector<Setting> v = SettingsOf(p, property, keyword);
      return v.empty() ? std::nullopt : std::optional<std::string_view>(v.front().value);
    };
    s.hostnameInCertificate = named("host name in certificate", "hostnameincertificate");
    s.serverCertificate = named("server certificate", "servercertificate");
  }
  // A protocol version is chosen by the translation; one named in the link may only be one
  // that encrypts.
  if (const SecretString* v = p.Find("tds_version"); v && !CanEncrypt(*v, s.level == Level::Strict))
    Unusable("o valor de TDS_Version não permite cifrar a ligação");
  return s;
}

// Application Intent as the provider reads it: ReadOnly sends the login to a readable secondary
// where the server routes it, ReadWrite (the default) to the primary. Nothing when the link
// does not name it or its provider does not read it; a value the provider does not read makes
// the link unusable.
std::optional<bool> ReadOnlyIntentOf(const ProviderRow& provider, const InitProperties& p) {
  if (!(provider.keywords & kReadsApplicationIntent)) return std::nullopt;
  const std::vector<Setting> intent = SettingsOf(p, "application intent", "applicationintent");
  if (intent.empty()) return std::nullopt;
  if (EqualsNoCase(intent.front().value, "readonly")) return true;
  if (EqualsNoCase(intent.front().value, "readwrite")) return false;
  Unusable("o valor de Application Intent não é conhecido");
}

// Why `d` cannot secure the connection as the link's provider would, or nothing when it can.
const char* WhyNotSecured(const DriverRow& d, const Security& s) {
  if (s.level == Level::Strict && !d.strict)
    return "a cifra estrita pedida só o ODBC Driver 18 for SQL Server a dá";
  if (s.level != Level::Optional && s.ChecksWhenAsked() && !d.canCheck)
    return "o fornecedor verifica o certificado do servidor e o controlador não; instale o ODBC "
           "Driver 18 for SQL Server";
  if (s.level == Level::Optional && s.checksWhenForced && !d.checksWhenForced)
    return "o fornecedor verifica o certificado de um servidor que impõe a cifra e o controlador "
           "não; instale o ODBC Driver 18 for SQL Server";
  // A driver that cannot trust checks what it encrypts: where the link asks for encryption and
  // trusts the certificate, its login would fail on a certificate the provider accepts.
  if (s.level == Level::Mandatory && s.trust && !d.canTrust)
    return "o controlador não aceita confiar no certificado do servidor; instale o ODBC Driver 18 "
           "for SQL Server";
  // Naming the certificate matters only where it is checked.
  const bool checked = s.ChecksWhenAsked();
  if (checked && s.hostnameInCertificate && !(d.keywords & kHostnameInCertificate))
    return "o controlador não lê Host Name In Certificate; instale o ODBC Driver 18 for SQL Server";
  if (checked && s.serverCertificate && !(d.keywords & kServerCertificate))
    return "o controlador não lê Server Certificate; instale o ODBC Driver 18 for SQL Server";
  return nullptr;
}

// FreeTDS's protocol keywords: require, or request (the login encrypted, the session too where
// the server forces it), never freetds.conf's setting, which may be off; and a protocol version
// that encrypts. It checks no certificate (WhyNotSecured).
void AppendFreeTdsEncryption(SecretString& out, const DriverRow& d, const Security& s,
                             const SecretString* linkTdsVersion) {
  AppendPair(out, "Encryption", s.level == Level::Optional ? "request" : "require", d.dialect);
  // The link's own version is one that encrypts (SecurityOf).
  AppendPair(out, "TDS_Version", linkTdsVersion ? std::string_view(*linkTdsVersion) : "7.4",
             d.dialect);
}

// The keywords that make a Microsoft driver encrypt and check certificates as the provider
// would; `d` can (WhyNotSecured).
void AppendMicrosoftEncryption(SecretString& out, const DriverRow& d, const Security& s) {
  const char* encrypt = s.level == Level::Strict      ? "strict"
                        : s.level == Level::Mandatory ? "yes"
                                                      : "no";
  AppendPair(out, "Encrypt", encrypt, d.dialect);
  if (d.canTrust && s.level == Level::Mandatory) {
    AppendPair(out, "TrustServerCertificate", s.trust ? "yes" : "no", d.dialect);
  } else if (d.checksWhenForced && s.level == Level::Optional) {
    // It checks the certificate of a server that forces encryption even with Encrypt=no; it is
    // told not to where the provider would not.
    AppendPair(out, "TrustServerCertificate", s.checksWhenForced ? "no" : "yes", d.dialect);
  }
  if (s.ChecksWhenAsked()) {
    if (s.hostnameInCertificate && (d.keywords & kHostnameInCertificate))
      AppendPair(out, "HostnameInCertificate", *s.hostnameInCertificate, d.dialect);
    if (s.serverCertificate && (d.keywords & kServerCertificate))
      AppendPair(out, "ServerCertificate", *s.serverCertificate, d.dialect);
  }
}

// Whether a Data Source names its protocol ("tcp:", "np:", "lpc:", "admin:").
bool HasProtocolPrefix(std::string_view ds) {
  for (std::string_view prefix : {"tcp:", "np:", "lpc:", "admin:"})
    if (StartsWithNoCase(ds, prefix)) return true;
  return false;
}

// The port of the default instance, where the providers connect when the data source names
// neither a port nor an instance.
constexpr unsigned kDefaultInstancePort = 1433;

struct FreeTdsServer {
  SecretString host;
  std::optional<unsigned> port;  // nothing: the instance is looked up
};

// "[tcp:]host[\instance][,port]" as FreeTDS wants it, read as the providers read it: a port
// wins over an instance; an instance alone is looked up (SQL Browser); neither is the default
// instance's port. "(local)" and "." are this computer. FreeTDS speaks TCP only.
FreeTdsServer ForFreeTds(std::string_view ds) {
  if (StartsWithNoCase(ds, "tcp:")) ds.remove_prefix(4);
  if (HasProtocolPrefix(ds)) throw Uncarriable{"o FreeTDS liga só por TCP"};
  FreeTdsServer server;
  const std::size_t comma = ds.find(',');
  if (comma != std::string_view::npos) {
    std::string_view portText = ds.substr(comma + 1);
    while (!portText.empty() && portText.front() == ' ') portText.remove_prefix(1);
    server.port = ParseUnsigned(portText);
    if (!server.port || *server.port == 0 || *server.port > 65535) Unusable("porta inválida");
    ds = ds.substr(0, comma);
  }
  std::string_view host = ds;
  std::string_view instance;
  if (const std::size_t slash = ds.find('\\'); slash != std::string_view::npos) {
    host = ds.substr(0, slash);
    instance = ds.substr(slash + 1);
  }
  if (host.empty()) Unusable("não indica o servidor");
  server.host = (host == "." || EqualsNoCase(host, "(local)")) ? SecretString("localhost")
                                                               : SecretString(host);
  if (server.port) return server;  // a port makes the instance name irrelevant
  if (instance.empty()) {
    server.port = kDefaultInstancePort;
  } else {
    server.host += '\\';
    server.host += instance;
  }
  return server;
}

const SecretString* NonEmpty(const SecretString* v) {
  return v && !v->empty() ? v : nullptr;
}

// "key=value;" with the value of a link's property, where the link has it.
void CopyPair(SecretString& out, const InitProperties& p, std::string_view key,
              std::string_view property, Dialect dialect) {
  if (const SecretString* v = p.Find(property)) AppendPair(out, key, *v, dialect);
}

std::optional<unsigned> PacketSizeOf(const InitProperties& p) {
  const SecretString* v = p.Find("packet size");
  return v ? ParseUnsigned(*v) : std::nullopt;
}

void AppendFreeTdsServer(SecretString& out, const InitProperties& p, Dialect dialect) {
  // FreeTDS has no separate address: it connects to Network Address where the link names
  // one, else to Data Source, else to the local default instance, as the providers do.
  const SecretString* address = NonEmpty(FindAny(p, {"network address", "address", "addr"}));
  const SecretString* dataSource = NonEmpty(p.Find("data source"));
  const FreeTdsServer server = ForFreeTds(address      ? std::string_view(*address)
                                          : dataSource ? std::string_view(*dataSource)
                                                       : std::string_view("(local)"));
  AppendPair(out, "Server", server.host, dialect);
  if (server.port) AppendPair(out, "Port", std::to_string(*server.port), dialect);
}

void AppendMicrosoftServer(SecretString& out, const InitProperties& p, Dialect dialect) {
  // No Data Source: the providers connect to the local default instance, "(local)".
  const SecretString* dataSource = NonEmpty(p.Find("data source"));
  const std::string_view server = dataSource ? std::string_view(*dataSource) : "(local)";
  AppendPair(out, "Server", server, dialect);
  if (const SecretString* address = NonEmpty(FindAny(p, {"network address", "address", "addr"})))
    AppendPair(out, "Address", *address, dialect);
  // Network= names the network library, as the link's Network Library does; a protocol
  // prefix on the server wins over it, so it is sent only without one.
  if (const SecretString* library = NonEmpty(FindAny(p, {"network library", "network", "net"}));
      library && !HasProtocolPrefix(server))
    AppendPair(out, "Network", *library, dialect);
}

void AppendFreeTdsSession(SecretString& out, const InitProperties& p, const DriverRow& d,
                          const Security& s, OdbcConnectSettings&) {
  if (const std::optional<unsigned> size = PacketSizeOf(p))
    AppendPair(out, "PacketSize", std::to_string(*size), d.dialect);
  CopyPair(out, p, "AttachDbFilename", "initial file name", d.dialect);
  AppendFreeTdsEncryption(out, d, s, p.Find("tds_version"));
  AppendPair(out, "ClientCharset", "UTF-8", d.dialect);
}

void AppendMicrosoftSession(SecretString& out, const InitProperties& p, const DriverRow& d,
                            const Security& s, OdbcConnectSettings& target) {
  AppendMicrosoftEncryption(out, d, s);
  CopyPair(out, p, "AttachDBFileName", "initial file name", d.dialect);
  target.packetSize = PacketSizeOf(p);
}

// Failover partner, multi-subnet failover and application intent, where the driver reads them.
void AppendAvailability(SecretString& out, const InitProperties& p,
                        std::optional<bool> readOnlyIntent, const DriverRow& d,
                        OdbcConnectSettings& target) {
  if (const SecretString* partner = NonEmpty(FindAny(p, {"failover partner", "failoverpartner"}))) {
    target.failoverPartner = true;
    if (d.keywords & kFailoverPartner) AppendPair(out, "Failover_Partner", *partner, d.dialect);
  }
  if (d.keywords & kMultiSubnetFailover) {
    if (auto multi = ParseBool(FindAny(p, {"multisubnetfailover", "multi subnet failover"})))
      AppendPair(out, "MultiSubnetFailover", *multi ? "yes" : "no", d.dialect);
  }
  if (readOnlyIntent && (d.keywords & kApplicationIntent))
    AppendPair(out, "ApplicationIntent", *readOnlyIntent ? "ReadOnly" : "ReadWrite", d.dialect);
}

// The catalogue, who logs in, and what the login says of the client.
void AppendLogin(SecretString& out, const InitProperties& p, Dialect dialect) {
  CopyPair(out, p, "Database", "initial catalog", dialect);
  // Integrated Security=SSPI, and Trusted_Connection=yes which the providers read alike.
  if (IntegratedSecurity(p.Find("integrated security"), p.Find("trusted_connection"))) {
    AppendPair(out, "Trusted_Connection", "yes", dialect);
  } else {
    CopyPair(out, p, "UID", "user id", dialect);
    CopyPair(out, p, "PWD", "password", dialect);
  }
  CopyPair(out, p, "APP", "application name", dialect);
  CopyPair(out, p, "WSID", "workstation id", dialect);
  CopyPair(out, p, "Language", "current language", dialect);
}

// The link through one SQL Server driver; throws Uncarriable when that driver cannot carry it.
void TranslateSqlServer(const InitProperties& p, const Security& security,
                        std::optional<bool> readOnlyIntent, const DriverRow& d,
                        const std::string& installedName, OdbcConnectSettings& target) {
  // A driver that cannot say ReadOnly would land the login on the primary, where the purge
  // deletes: it cannot carry such a link. ReadWrite is every driver's way without a keyword.
  if (readOnlyIntent.value_or(false) && !(d.keywords & kApplicationIntent))
    throw Uncarriable{
        "o controlador não lê Application Intent; instale o ODBC Driver 18 for SQL "
        "Server"};
  if (const char* why = WhyNotSecured(d, security)) throw Uncarriable{why};
  SecretString& out = target.connectionString.str();
  AppendPair(out, "DRIVER", installedName, Dialect::Odbc);
  d.family->appendServer(out, p, d.dialect);
  AppendAvailability(out, p, readOnlyIntent, d, target);
  AppendLogin(out, p, d.dialect);
  d.family->appendSession(out, p, d, security, target);
  target.driver = installedName;
  target.dbms = kSqlServerDbms;
  target.wideConnect = true;
}

std::string_view ProviderName(std::string_view provider) {
  return provider.substr(0, provider.find('.'));  // "SQLOLEDB.1" -> "SQLOLEDB"
}

// The drivers to try for a provider: its own generation, then the rest in preference order;
// where the link names a failover partner, those that carry it first.
std::vector<const DriverRow*> DriverOrder(const ProviderRow& provider, const InitProperties& p) {
  std::vector<const DriverRow*> order;
  for (const std::optional<DriverId> id : provider.drivers)
    if (id) order.push_back(&Driver(*id));
  for (const DriverRow& d : kDrivers)
    if (std::find(order.begin(), order.end(), &d) == order.end()) order.push_back(&d);
  if (FindAny(p, {"failover partner", "failoverpartner"}))
    std::stable_partition(order.begin(), order.end(),
                          [](const DriverRow* d) { return (d->keywords & kFailoverPartner) != 0; });
  return order;
}

std::vector<OdbcConnectSettings> PassThroughTargets(const ProviderRow&, const Request& r) {
  std::vector<OdbcConnectSettings> targets;
  OdbcConnectSettings& target = targets.emplace_back();
  target.loginTimeoutSeconds = r.loginTimeoutSeconds;
  try {
    TranslatePassThrough(r.p, r.commandTimeoutSeconds, target);
  } catch (const Uncarriable& u) {
    Unusable(u.why);
  }
  return targets;
}

std::vector<OdbcConnectSettings> SqlServerTargets(const ProviderRow& provider, const Request& r) {
  const Security security = SecurityOf(provider, r.p);
  const std::optional<bool> readOnlyIntent = ReadOnlyIntentOf(provider, r.p);
  std::vector<OdbcConnectSettings> targets;
  const char* refused = nullptr;  // why the first installed driver could not carry the link
  bool anyInstalled = false;
  for (const DriverRow* d : DriverOrder(provider, r.p)) {
    auto installed =
        std::find_if(r.installedDrivers.begin(), r.installedDrivers.end(),
                     [&](const std::string& name) { return EqualsNoCase(name, d->name); });
    if (installed == r.installedDrivers.end()) continue;
    anyInstalled = true;
    OdbcConnectSettings target;
    target.loginTimeoutSeconds = r.loginTimeoutSeconds;
    try {
      TranslateSqlServer(r.p, security, readOnlyIntent, *d, *installed, target);
    } catch (const Uncarriable& u) {
      if (!refused) refused = u.why;
      continue;
    }
    targets.push_back(std::move(target));
  }
  if (!anyInstalled) Unusable("não está instalado nenhum controlador ODBC para SQL Server");
  if (targets.empty()) Unusable(refused);
  return targets;
}

}  // namespace

std::vector<OdbcConnectSettings> TranslateDataLink(std::span<const std::byte> document,
                                                   const std::vector<std::string>& installedDrivers,
                                                   unsigned commandTimeoutSeconds) {
  const std::variant<InitProperties, DataLinkProblem> read = ReadDataLinkDocument(document);
  if (const DataLinkProblem* problem = std::get_if<DataLinkProblem>(&read))
    Unusable(DataLinkProblemText(*problem));
  const InitProperties* props = &std::get<InitProperties>(read);

  unsigned loginTimeout = kDefaultLoginTimeoutSeconds;
  if (const SecretString* timeout = props->Find("connect timeout")) {
    if (auto seconds = ParseUnsigned(*timeout)) loginTimeout = *seconds;
  }

  const SecretString* providerValue = props->Find("provider");
  const std::string_view provider = ProviderName(providerValue ? std::string_view(*providerValue)
                                                               : std::string_view("SQLOLEDB.1"));
  const ProviderRow* row = ProviderNamed(provider);
  if (!row) Unusable("fornecedor OLE DB não suportado");
  return row->translate(*row, {*props, installedDrivers, loginTimeout, commandTimeoutSeconds});
}

}  // namespace dravolin
