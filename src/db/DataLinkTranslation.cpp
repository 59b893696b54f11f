#include "db/DataLinkTranslation.h"

#include <algorithm>
#include <charconv>

#include "common/AsciiCase.h"
#include "common/DataLinkDocument.h"
#include "db/DatabaseError.h"

namespace dravolin::db {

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
  throw DatabaseError(std::string("Ligação de dados inutilizável: ") + why);
}

// A driver cannot carry the link; another one may.
struct Uncarriable {
  const char* why;
};

std::optional<bool> ParseBool(const SecretString* v) {
  if (!v) return std::nullopt;
  for (const char* yes : {"true", "yes", "1", "sspi"})
    if (EqualsNoCase(*v, yes)) return true;
  for (const char* no : {"false", "no", "0"})
    if (EqualsNoCase(*v, no)) return false;
  return std::nullopt;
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
  const Dialect dialect =
      driver && !HasOdbcKeyword(odbc, {"DSN", "FILEDSN"}) ? DialectOf(*driver) : Dialect::Literal;
  if (driver && dialect != Dialect::Literal) target.driver = std::string(*driver);
  // The SQL Server drivers, named here too, read the string as UTF-16 only through the wide call.
  target.wideConnect = dialect != Dialect::Literal;
  if (!namesTarget) {
    if (!dataSource || dataSource->empty()) Unusable("não indica a origem de dados ODBC");
    AppendPair(out, "DSN", *dataSource, dialect);
  }
  out += odbc;
  if (!out.empty() && out.back() != ';') out += ';';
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

// ---- SQL Server ---------------------------------------------------------------------------

// What each SQL Server driver reads, from its public connection-string documentation: Driver 17
// and 18, "DSN and Connection String Keywords and Attributes" (Microsoft ODBC Driver for SQL
// Server); Native Client 11, "Using Connection String Keywords with SQL Server Native Client";
// the "SQL Server" driver, its SQLDriverConnect keywords (Address, Network, Encrypt,
// Trusted_Connection; no certificate or failover keywords); FreeTDS, the user guide's "ODBC
// connection attributes".
struct SqlServerDriver {
  std::string_view name;
  Dialect dialect;
  bool trustKeyword;      // reads TrustServerCertificate
  bool strict;            // reads Encrypt=strict (TDS 8)
  bool checksWhenForced;  // checks the certificate of a server that forces encryption even
                          // with Encrypt=no, unless TrustServerCertificate=yes
  bool failoverPartner;   // reads Failover_Partner
  bool multiSubnet;       // reads MultiSubnetFailover
};

// Failover_Partner is read by Microsoft's ODBC Driver 17 and 18 on Windows only.
#ifdef _WIN32
constexpr bool kMicrosoftFailover = true;
#else
constexpr bool kMicrosoftFailover = false;
#endif

constexpr SqlServerDriver kSqlServerDrivers[] = {
    {"ODBC Driver 18 for SQL Server", Dialect::Odbc, true, true, true, kMicrosoftFailover, true},
    {"ODBC Driver 17 for SQL Server", Dialect::Odbc, true, false, false, kMicrosoftFailover, true},
    {"SQL Server Native Client 11.0", Dialect::FirstBraceEnds, true, false, false, true, true},
    {"SQL Server", Dialect::FirstBraceEnds, false, false, false, false, false},
    {"FreeTDS", Dialect::FreeTds, false, false, false, false, false},
};

const SqlServerDriver* SqlServerDriverNamed(std::string_view name) {
  for (const SqlServerDriver& d : kSqlServerDrivers)
    if (EqualsNoCase(d.name, name)) return &d;
  return nullptr;
}

// The dialect of a driver by its name: only the drivers known to read braces get them.
Dialect DialectOf(std::string_view driver) {
  const SqlServerDriver* d = SqlServerDriverNamed(driver);
  return d ? d->dialect : Dialect::Literal;
}

// What the link's provider does about encryption.
struct Security {
  enum class Level { Optional, Mandatory, Strict } level = Level::Optional;
  bool trust = false;  // Trust Server Certificate: the certificate is not checked
  // The provider checks the certificate of a server that forces encryption although the link
  // did not ask for it: the newer provider (MSOLEDBSQL19) does, the older ones do not.
  bool checksWhenForced = false;
};

// `Use Encryption for Data` takes true/false in the older providers and also yes/no,
// Optional, Mandatory and Strict in MSOLEDBSQL19, whose default is Mandatory (MSOLEDBSQL major
// version differences). Every provider reads `Trust Server Certificate` as a boolean, default
// false. A value no provider reads makes the link unusable rather than unencrypted.
Security SecurityOf(std::string_view provider, const InitProperties& p) {
  const bool newer = EqualsNoCase(provider, "MSOLEDBSQL19");
  Security s;
  s.level = newer ? Security::Level::Mandatory : Security::Level::Optional;
  if (const SecretString* v = FindAny(p, {"use encryption for data", "encrypt"})) {
    if (EqualsNoCase(*v, "strict")) {
      s.level = Security::Level::Strict;
    } else if (EqualsNoCase(*v, "mandatory")) {
      s.level = Security::Level::Mandatory;
    } else if (EqualsNoCase(*v, "optional")) {
      s.level = Security::Level::Optional;
    } else if (auto on = ParseBool(v)) {
      s.level = *on ? Security::Level::Mandatory : Security::Level::Optional;
    } else {
      Unusable("o valor de Use Encryption for Data não é conhecido");
    }
  }
  if (const SecretString* v = FindAny(p, {"trust server certificate", "trustservercertificate"})) {
    const auto trust = ParseBool(v);
    if (!trust) Unusable("o valor de Trust Server Certificate não é conhecido");
    s.trust = *trust;
  }
  s.checksWhenForced = newer && !s.trust;
  return s;
}

// The encryption keywords that make `d` encrypt and check certificates when the provider would.
void AppendEncryption(SecretString& out, const SqlServerDriver& d, const Security& s) {
  using Level = Security::Level;
  if (s.level == Level::Strict && !d.strict)
    throw Uncarriable{"o controlador não cifra em modo estrito"};
  if (d.dialect == Dialect::FreeTds) {
    // FreeTDS: Encryption=off|request|require; left out, it encrypts when the server demands
    // it (userguide, ODBC connection attributes). It checks no certificate without a CA file.
    if (s.level == Level::Mandatory) AppendPair(out, "Encryption", "require", d.dialect);
    return;
  }
  // Microsoft: Encrypt=yes|no (Driver 18 also strict), TrustServerCertificate=yes|no (DSN and
  // connection string keywords). Driver 18 encrypts unless told Encrypt=no.
  const char* encrypt = s.level == Level::Strict      ? "strict"
                        : s.level == Level::Mandatory ? "yes"
                                                      : "no";
  AppendPair(out, "Encrypt", encrypt, d.dialect);
  if (!d.trustKeyword || s.level == Level::Strict) return;  // strict always checks
  if (s.level == Level::Mandatory) {
    AppendPair(out, "TrustServerCertificate", s.trust ? "yes" : "no", d.dialect);
  } else if (d.checksWhenForced) {
    // Driver 18 checks the certificate of a server that forces encryption even with
    // Encrypt=no; the older providers did not, so it is told not to where they would not.
    AppendPair(out, "TrustServerCertificate", s.checksWhenForced ? "no" : "yes", d.dialect);
  }
}

// Whether a Data Source names its protocol ("tcp:", "np:", "lpc:", "admin:").
bool HasProtocolPrefix(std::string_view ds) {
  for (std::string_view prefix : {"tcp:", "np:", "lpc:", "admin:"})
    if (StartsWithNoCase(ds, prefix)) return true;
  return false;
}

struct FreeTdsServer {
  SecretString host;
  std::optional<unsigned> port;
};

// "tcp:host\instance,port" as FreeTDS wants it: a host (or host\instance) and a port. FreeTDS
// speaks TCP only.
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
  if (!instance.empty() && !server.port) {  // a port makes the instance name irrelevant
    server.host += '\\';
    server.host += instance;
  }
  return server;
}

// The link through one SQL Server driver; throws Uncarriable when that driver cannot carry it.
void TranslateSqlServer(const InitProperties& p, const Security& security, const SqlServerDriver& d,
                        const std::string& installedName, OdbcConnectSettings& target) {
  const Dialect dialect = d.dialect;
  SecretString& out = target.connectionString.str();
  const auto copy = [&](std::string_view key, std::string_view property) {
    if (const SecretString* v = p.Find(property)) AppendPair(out, key, *v, dialect);
  };
  const SecretString* dataSource = p.Find("data source");
  const SecretString* address = FindAny(p, {"network address", "address", "addr"});
  if (address && address->empty()) address = nullptr;
  if (dataSource && dataSource->empty()) dataSource = nullptr;

  AppendPair(out, "DRIVER", installedName, Dialect::Odbc);
  if (dialect == Dialect::FreeTds) {
    // FreeTDS has no separate address: it connects to Network Address where the link names
    // one, else to Data Source, else to the local server, as the providers do.
    const FreeTdsServer server = ForFreeTds(address      ? std::string_view(*address)
                                            : dataSource ? std::string_view(*dataSource)
                                                         : std::string_view("localhost"));
    AppendPair(out, "Server", server.host, dialect);
    if (server.port) AppendPair(out, "Port", std::to_string(*server.port), dialect);
  } else {
    // No Data Source: the providers connect to the local default instance, "(local)".
    const std::string_view server = dataSource ? std::string_view(*dataSource) : "(local)";
    AppendPair(out, "Server", server, dialect);
    if (address) AppendPair(out, "Address", *address, dialect);
    // Network= names the network library, as the link's Network Library does; a protocol
    // prefix on the server wins over it, so it is sent only without one.
    if (const SecretString* library = FindAny(p, {"network library", "network", "net"});
        library && !library->empty() && !HasProtocolPrefix(server))
      AppendPair(out, "Network", *library, dialect);
  }
  if (const SecretString* partner = FindAny(p, {"failover partner", "failoverpartner"});
      partner && !partner->empty()) {
    target.failoverPartner = true;
    if (d.failoverPartner) AppendPair(out, "Failover_Partner", *partner, dialect);
  }
  if (d.multiSubnet) {
    if (auto multi = ParseBool(FindAny(p, {"multisubnetfailover", "multi subnet failover"})))
      AppendPair(out, "MultiSubnetFailover", *multi ? "yes" : "no", dialect);
  }
  copy("Database", "initial catalog");
  // Integrated Security=SSPI, and Trusted_Connection=yes which the providers read alike.
  if (ParseBool(p.Find("integrated security")).value_or(false) ||
      ParseBool(p.Find("trusted_connection")).value_or(false)) {
    AppendPair(out, "Trusted_Connection", "yes", dialect);
  } else {
    copy("UID", "user id");
    copy("PWD", "password");
  }
  copy("APP", "application name");
  copy("WSID", "workstation id");
  AppendEncryption(out, d, security);
  copy("Language", "current language");

  std::optional<unsigned> packetSize;
  if (const SecretString* v = p.Find("packet size")) packetSize = ParseUnsigned(*v);
  if (dialect == Dialect::FreeTds) {
    if (packetSize) AppendPair(out, "PacketSize", std::to_string(*packetSize), dialect);
    copy("AttachDbFilename", "initial file name");
    const SecretString* tds = p.Find("tds_version");
    AppendPair(out, "TDS_Version", tds ? std::string_view(*tds) : "7.4", dialect);
    AppendPair(out, "ClientCharset", "UTF-8", dialect);
  } else {
    copy("AttachDBFileName", "initial file name");
    target.packetSize = packetSize;
  }
  target.driver = installedName;
  target.wideConnect = true;
}

std::string_view ProviderName(std::string_view provider) {
  return provider.substr(0, provider.find('.'));  // "SQLOLEDB.1" -> "SQLOLEDB"
}

// The drivers of a provider's own generation, best first.
std::vector<std::string_view> GenerationOf(std::string_view provider) {
  if (EqualsNoCase(provider, "SQLOLEDB")) return {"SQL Server"};
  if (StartsWithNoCase(provider, "SQLNCLI")) return {"SQL Server Native Client 11.0"};
  return {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"};  // MSOLEDBSQL*
}

}  // namespace

std::vector<OdbcConnectSettings> TranslateDataLink(std::span<const std::byte> document,
                                                   const std::vector<std::string>& installedDrivers,
                                                   unsigned commandTimeoutSeconds) {
  const std::optional<SecretText> text = DecodeDataLinkDocument(document);
  if (!text) Unusable("o ficheiro não é texto");
  const std::optional<SecretText> init = FindInitString(text->str());
  if (!init) Unusable("o ficheiro não tem cadeia de inicialização");
  const std::optional<InitProperties> props = InitProperties::Parse(init->str());
  if (!props) Unusable("a cadeia de inicialização está mal formada");

  unsigned loginTimeout = kDefaultLoginTimeoutSeconds;
  if (const SecretString* timeout = props->Find("connect timeout")) {
    if (auto seconds = ParseUnsigned(*timeout)) loginTimeout = *seconds;
  }

  const SecretString* providerValue = props->Find("provider");
  const std::string_view provider = ProviderName(providerValue ? std::string_view(*providerValue)
                                                               : std::string_view("SQLOLEDB.1"));
  std::vector<OdbcConnectSettings> targets;
  if (EqualsNoCase(provider, "MSDASQL")) {
    OdbcConnectSettings& target = targets.emplace_back();
    target.loginTimeoutSeconds = loginTimeout;
    try {
      TranslatePassThrough(*props, commandTimeoutSeconds, target);
    } catch (const Uncarriable& u) {
      Unusable(u.why);
    }
    return targets;
  }
  static constexpr std::string_view kSqlServerProviders[] = {
      "SQLOLEDB", "SQLNCLI", "SQLNCLI10", "SQLNCLI11", "MSOLEDBSQL", "MSOLEDBSQL19"};
  if (std::none_of(std::begin(kSqlServerProviders), std::end(kSqlServerProviders),
                   [&](std::string_view p) { return EqualsNoCase(p, provider); }))
    Unusable("fornecedor OLE DB não suportado");
  const Security security = SecurityOf(provider, *props);

  std::vector<std::string_view> order = GenerationOf(provider);
  for (std::string_view d : kSqlServerDriverPreference)
    if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);

  const char* refused = nullptr;  // why the first installed driver could not carry the link
  bool anyInstalled = false;
  for (std::string_view name : order) {
    auto installed = std::find_if(installedDrivers.begin(), installedDrivers.end(),
                                  [&](const std::string& d) { return EqualsNoCase(d, name); });
    if (installed == installedDrivers.end()) continue;
    anyInstalled = true;
    OdbcConnectSettings target;
    target.loginTimeoutSeconds = loginTimeout;
    try {
      TranslateSqlServer(*props, security, *SqlServerDriverNamed(name), *installed, target);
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

bool AnotherDriverMayConnect(const DatabaseError& failure) {
  if (failure.sqlState() != "08001") return false;
  // The Schannel errors the Microsoft drivers report as the native code of a failed TLS
  // handshake: an untrusted root, a wrong principal, no common algorithm (a server older than
  // the driver's TLS), an unsupported function, no credentials, an illegal message, an
  // unknown or expired certificate, an invalid token.
  static constexpr long kTlsErrors[] = {
      -2146893019,  // SEC_E_UNTRUSTED_ROOT
      -2146893022,  // SEC_E_WRONG_PRINCIPAL
      -2146893007,  // SEC_E_ALGORITHM_MISMATCH
      -2146893054,  // SEC_E_UNSUPPORTED_FUNCTION
      -2146893042,  // SEC_E_NO_CREDENTIALS
      -2146893018,  // SEC_E_ILLEGAL_MESSAGE
      -2146893017,  // SEC_E_CERT_UNKNOWN
      -2146893016,  // SEC_E_CERT_EXPIRED
      -2146893048,  // SEC_E_INVALID_TOKEN
  };
  if (std::find(std::begin(kTlsErrors), std::end(kTlsErrors), failure.nativeCode()) !=
      std::end(kTlsErrors))
    return true;
  // Elsewhere the drivers name the layer that failed: "SSL Provider" (Microsoft's drivers),
  // "SSL Security error" (the "SQL Server" driver), a TLS or SSL failure (FreeTDS).
  const std::string_view text = failure.what();
  for (std::string_view marker : {"SSL Provider", "SSL Security error", "TLS", "SSL routines"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace dravolin::db
