#include "db/OdbcTarget.h"

#include <algorithm>
#include <charconv>

#include "db/AsciiCase.h"
#include "db/DataLinkDocument.h"
#include "db/DatabaseError.h"

namespace dravolin::db {

namespace {

// How a driver reads a value in its connection string.
enum class Dialect {
  Odbc,     // the ODBC rule, braces with "}" doubled: Microsoft's SQL Server drivers
  FreeTds,  // braces, but "}}" is not undone: a braced value cannot hold "}"
  Literal,  // no braces (the SQLite3 driver, and any driver not known to read them): a value
            // ends at the first ";"
};

[[noreturn]] void Unusable(const char* why) {
  throw DatabaseError(std::string("Ligação de dados inutilizável: ") + why);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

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

// Whether a value must go in braces: it holds one of `special`, or starts or ends with a space.
bool NeedsBraces(std::string_view v, std::string_view special) {
  return v.find_first_of(special) != std::string_view::npos ||
         (!v.empty() && (v.front() == ' ' || v.back() == ' '));
}

// Appends "key=value;" so that no value can end its pair early or add a keyword. A value that
// would need braces the driver does not read makes the data link unusable.
void AppendPair(SecretString& out, std::string_view key, std::string_view value, Dialect dialect) {
  out += key;
  out += '=';
  // FreeTDS, like a literal driver, reads "=" and "}" inside an unbraced value literally.
  if (dialect == Dialect::Literal) {
    if (value.find_first_of(";{}") != std::string_view::npos)
      Unusable("um valor tem caracteres que o controlador ODBC não aceita");
    out += value;
  } else if (!NeedsBraces(value, dialect == Dialect::FreeTds ? ";{" : ";{}=")) {
    out += value;
  } else {
    if (dialect == Dialect::FreeTds && value.find('}') != std::string_view::npos)
      Unusable("um valor tem caracteres que o controlador FreeTDS não aceita");
    out += '{';
    for (char c : value) {
      out += c;
      if (c == '}') out += '}';
    }
    out += '}';
  }
  out += ';';
}

// The dialect of a driver by its name: only the drivers known to read braces get them.
Dialect DialectOf(std::string_view driver) {
  if (EqualsNoCase(driver, "FreeTDS")) return Dialect::FreeTds;
  for (std::string_view microsoft : kSqlServerDriverPreference)
    if (EqualsNoCase(driver, microsoft)) return Dialect::Odbc;
  return Dialect::Literal;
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

void TranslatePassThrough(const InitProperties& p, OdbcTarget& target) {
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
  // The SQLite3 driver ignores the query time-out; its busy time-out (milliseconds) bounds a
  // wait for another program's lock instead.
  if (driver && ContainsNoCase(*driver, "sqlite3") && !HasOdbcKeyword(odbc, {"TIMEOUT"}))
    AppendPair(out, "Timeout", std::to_string(kDefaultCommandTimeoutSeconds * 1000), dialect);
}

// ---- SQL Server ---------------------------------------------------------------------------

struct FreeTdsServer {
  SecretString host;
  std::optional<unsigned> port;
};

// "tcp:host\instance,port" as FreeTDS wants it: a host (or host\instance) and a port.
FreeTdsServer ForFreeTds(std::string_view ds) {
  if (StartsWithNoCase(ds, "tcp:")) ds.remove_prefix(4);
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

void TranslateSqlServer(const InitProperties& p, const std::string& driver, OdbcTarget& target) {
  const Dialect dialect = DialectOf(driver);
  SecretString& out = target.connectionString.str();
  const auto copy = [&](std::string_view key, std::string_view property) {
    if (const SecretString* v = p.Find(property)) AppendPair(out, key, *v, dialect);
  };

  const SecretString* dataSource = p.Find("data source");
  if (!dataSource || dataSource->empty()) Unusable("não indica o servidor");

  AppendPair(out, "DRIVER", driver, Dialect::Odbc);
  if (dialect == Dialect::FreeTds) {
    const FreeTdsServer server = ForFreeTds(*dataSource);
    AppendPair(out, "Server", server.host, dialect);
    if (server.port) AppendPair(out, "Port", std::to_string(*server.port), dialect);
  } else {
    AppendPair(out, "Server", *dataSource, dialect);
  }
  copy("Database", "initial catalog");
  if (ParseBool(p.Find("integrated security")).value_or(false)) {
    AppendPair(out, "Trusted_Connection", "yes", dialect);
  } else {
    copy("UID", "user id");
    copy("PWD", "password");
  }
  copy("APP", "application name");
  copy("WSID", "workstation id");

  const bool encrypt = ParseBool(p.Find("use encryption for data")).value_or(false);
  if (dialect == Dialect::Odbc) {
    // Driver 18 encrypts unless told not to; the OLE DB providers did not.
    AppendPair(out, "Encrypt", encrypt ? "yes" : "no", dialect);
    if (auto trust = ParseBool(p.Find("trust server certificate")))
      AppendPair(out, "TrustServerCertificate", *trust ? "yes" : "no", dialect);
  } else if (encrypt) {
    AppendPair(out, "Encryption", "require", dialect);
  }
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
}

std::string_view ProviderName(std::string_view provider) {
  return provider.substr(0, provider.find('.'));  // "SQLOLEDB.1" -> "SQLOLEDB"
}

}  // namespace

OdbcTarget TranslateDataLink(std::span<const std::byte> document,
                             const std::vector<std::string>& installedDrivers) {
  const std::optional<SecretText> text = DecodeDataLinkDocument(document);
  if (!text) Unusable("o ficheiro não é texto");
  const std::optional<SecretText> init = FindInitString(text->str());
  if (!init) Unusable("o ficheiro não tem cadeia de inicialização");
  const std::optional<InitProperties> props = InitProperties::Parse(init->str());
  if (!props) Unusable("a cadeia de inicialização está mal formada");

  OdbcTarget target;
  if (const SecretString* timeout = props->Find("connect timeout")) {
    if (auto seconds = ParseUnsigned(*timeout)) target.loginTimeoutSeconds = *seconds;
  }

  const SecretString* providerValue = props->Find("provider");
  const std::string_view provider = ProviderName(providerValue ? std::string_view(*providerValue)
                                                               : std::string_view("SQLOLEDB.1"));
  if (EqualsNoCase(provider, "MSDASQL")) {
    TranslatePassThrough(*props, target);
    return target;
  }
  static constexpr std::string_view kSqlServerProviders[] = {
      "SQLOLEDB", "SQLNCLI", "SQLNCLI10", "SQLNCLI11", "MSOLEDBSQL", "MSOLEDBSQL19"};
  if (std::none_of(std::begin(kSqlServerProviders), std::end(kSqlServerProviders),
                   [&](std::string_view p) { return EqualsNoCase(p, provider); }))
    Unusable("fornecedor OLE DB não suportado");

  for (std::string_view preferred : kSqlServerDriverPreference) {
    auto installed = std::find_if(installedDrivers.begin(), installedDrivers.end(),
                                  [&](const std::string& d) { return EqualsNoCase(d, preferred); });
    if (installed != installedDrivers.end()) {
      TranslateSqlServer(*props, *installed, target);
      target.wideConnect = true;
      return target;
    }
  }
  Unusable("não está instalado nenhum controlador ODBC para SQL Server");
}

}  // namespace dravolin::db
