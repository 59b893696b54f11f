// Driver fallback on the wire: the real FreeTDS driver against the scripted endpoint, with the
// test's own driver list (ODBCSYSINI) registering the FreeTDS library a second time, under the
// name of Microsoft's ODBC Driver 17, so that the choice between two drivers can be watched
// through one real driver. Where the platform lets a program define an ODBC function of its
// own (not on Windows), this executable defines SQLDriverConnectW and SQLGetDiagRec: they pass
// everything on to the driver manager, note which driver each connection is for, and can make
// the connections for the second name fail as Driver 17 fails a TLS handshake, or send them to
// a freetds.conf section whose CA file does not hold the endpoint's certificate, so that their
// TLS handshake really fails on the wire.
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestFolder.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "tds/TdsDataLink.h"

#ifdef __SANITIZE_ADDRESS__
// After FreeTDS fails a TLS handshake, glibc holds a dlerror buffer in thread-local storage,
// and LeakSanitizer (GCC 12's) crashes walking it at exit, after every test has passed. Address
// errors are still caught; only the leak check at exit is off for this program.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

#ifndef _WIN32
namespace {

int tlsFailures = 0;                     // how many of the next Driver 17 connections fail
SQLHDBC failedDbc = SQL_NULL_HDBC;       // the connection whose diagnostics are ours
std::vector<std::string> drivenThrough;  // the DRIVER= of every connection attempted
bool toSection = false;   // Driver 17 connections go to the freetds.conf section "endpoint"
bool asDriver17 = false;  // and their failure is reported as Driver 17's untrusted root

}  // namespace

extern "C" SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in,
                                               SQLSMALLINT inLength, SQLWCHAR* out,
                                               SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                                               SQLUSMALLINT completion) {
  using Real = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                             SQLSMALLINT*, SQLUSMALLINT);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLDriverConnectW"));
  std::string text;  // ASCII up to the first ";": the tests' strings start with DRIVER=name
  for (const SQLWCHAR* c = in; *c && *c != ';'; ++c) text += static_cast<char>(*c);
  const std::string driver = text.rfind("DRIVER=", 0) == 0 ? text.substr(7) : std::string();
  drivenThrough.push_back(driver);
  failedDbc = SQL_NULL_HDBC;
  if (driver == "ODBC Driver 17 for SQL Server" && tlsFailures > 0) {
    --tlsFailures;
    failedDbc = dbc;
    return SQL_ERROR;
  }
  if (driver == "ODBC Driver 17 for SQL Server" && toSection) {
    // Server=...; becomes Servername=endpoint;: FreeTDS then reads freetds.conf's section.
    std::u16string s;
    for (SQLSMALLINT i = 0; inLength == SQL_NTS ? in[i] != 0 : i < inLength; ++i)
      s += static_cast<char16_t>(in[i]);
    const std::size_t at = s.find(u";Server=");
    if (at != std::u16string::npos)
      s.replace(at + 1, s.find(u';', at + 1) - at - 1, u"Servername=endpoint");
    std::vector<SQLWCHAR> steered(s.begin(), s.end());
    steered.push_back(0);
    const SQLRETURN rc =
        real(dbc, window, steered.data(), SQL_NTS, out, outCapacity, outLength, completion);
    if (rc == SQL_ERROR && asDriver17) failedDbc = dbc;  // reported as Driver 17 reports it
    return rc;
  }
  return real(dbc, window, in, inLength, out, outCapacity, outLength, completion);
}

extern "C" SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                                           SQLSMALLINT capacity, SQLSMALLINT* length) {
  using Real = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                             SQLSMALLINT, SQLSMALLINT*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLGetDiagRec"));
  if (handle == failedDbc && failedDbc != SQL_NULL_HDBC) {
    if (record != 1) return SQL_NO_DATA;
    static const char kText[] =
        "[Microsoft][ODBC Driver 17 for SQL Server]SSL Provider: The certificate chain was "
        "issued by an authority that is not trusted.";
    std::memcpy(state, "08001", 6);
    *native = -2146893019;  // SEC_E_UNTRUSTED_ROOT
    std::snprintf(reinterpret_cast<char*>(text), static_cast<std::size_t>(capacity), "%s", kText);
    *length = static_cast<SQLSMALLINT>(sizeof kText - 1);
    return SQL_SUCCESS;
  }
  return real(type, handle, record, state, native, text, capacity, length);
}
#endif

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::HasFreeTds;
using testing::SqlOleDbLink;
namespace tds = testing::tds;

constexpr const char* kSecondName = "ODBC Driver 17 for SQL Server";

bool HasSecondName() {
  odbc::Handle env(SQL_HANDLE_ENV, SQLHANDLE{});
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const std::vector<std::string> drivers = odbc::InstalledDrivers(env);
  return std::find(drivers.begin(), drivers.end(), kSecondName) != drivers.end();
}

class TdsDriverFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasFreeTds() || !HasSecondName())
      GTEST_SKIP() << "the test's driver list (FreeTDS under a second name) is not in use";
#ifndef _WIN32
    drivenThrough.clear();
    tlsFailures = 0;
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    tlsFailures = 0;
    toSection = asDriver17 = false;
#endif
  }

  // Gives `cn` a SQLOLEDB link to the endpoint, with that password.
  void Link(const std::string& password) {
    cn.SetConnectionString(SqlOleDbLink("User ID=sa;Password=" + password + ";" +
                                        DataSourceOf(endpoint) + "Connect Timeout=5"));
  }
  // Opens `cn`, which the server must refuse.
  void ExpectRefusedLogin() {
    try {
      cn.Open();
      ADD_FAILURE() << "the password is wrong";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.nativeCode(), 18456) << e.what();
    }
  }

  tds::Endpoint endpoint{tds::Script::Parse("user sa\npassword segredo\n")};
  Connection cn;
};

// A refused login is the server's answer, whichever driver asks: no second driver is tried.
TEST_F(TdsDriverFallback, RefusedLoginIsNotTriedThroughAnotherDriver) {
  Link("errada");
  ExpectRefusedLogin();
  const tds::Record r = endpoint.Snapshot();
  EXPECT_EQ(r.connections, 1);
  EXPECT_EQ(r.logins.size(), 1u);
}

// FreeTDS reads freetds.conf (FREETDSCONF, set in the test's environment) only for a
// connection that names one of its sections (Servername=). Writes the section "endpoint": the
// endpoint's address, and `caFile` for the certificate checks of its TLS handshakes (or none),
// then the `settings` lines. False when the test's environment has no freetds.conf of its own.
bool WriteFreeTdsSection(const tds::Endpoint& endpoint, const std::filesystem::path& caFile,
                         const char* settings = "\ttds version = 7.4\n") {
  const char* conf = std::getenv("FREETDSCONF");
  if (!conf) return false;
  std::ofstream out(conf, std::ios::binary);
  out << "[endpoint]\n\thost = 127.0.0.1\n\tport = " << endpoint.port() << "\n" << settings;
  if (!caFile.empty()) out << "\tca file = " << caFile.generic_string() << "\n";
  return true;
}

// The protocol version and the encryption are the translation's: a freetds.conf section that
// would lower them (TDS 7.0: no PRELOGIN, the login in clear; encryption off) does not, for a
// pass-through link that names the section.
TEST(TdsFreeTdsConf, SectionCannotLowerTheProtocolOrTheEncryption) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\nencryption off\n"));
  if (!WriteFreeTdsSection(endpoint, {}, "\ttds version = 7.0\n\tencryption = off\n"))
    GTEST_SKIP() << "FREETDSCONF is not set";
  Connection cn;
  cn.SetConnectionString(testing::WindowsDataLink(
      tds::Utf8ToUtf16("Provider=MSDASQL.1;User ID=sa;Password=segredo;Extended "
                       "Properties=\"DRIVER=FreeTDS;Servername=endpoint;\"")));
  cn.Open();
  cn.Close();
  EXPECT_TRUE(endpoint.WaitForLine("prelogin 1 encryption=off answer=off tls=login"))
      << ::testing::PrintToString(endpoint.Snapshot().lines);
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u);
  EXPECT_EQ(r.logins[0].tdsVersion, "7.4");
  EXPECT_TRUE(r.logins[0].encrypted);
}

// The files FreeTDS reads whatever the connection names (freetds.conf's [global] section, a
// section named after the server, the interfaces file) lose to the connection string: a file
// that would send the login to another address and port, at TDS 7.0 without encryption, leaves
// it at the link's server, at 7.4 and encrypted as the link asks. The program takes FREETDSCONF,
// FREETDS and SYBASE away; the user's ~/.freetds.conf and the system's files stay, and hold the
// same settings as this one.
TEST(TdsFreeTdsConf, FilesCannotSendTheLoginElsewhereNorWeakenIt) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  const char* conf = std::getenv("FREETDSCONF");
  if (!conf) GTEST_SKIP() << "FREETDSCONF is not set";
  tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\nencryption off\n"));
  tds::Endpoint other(tds::Script::Parse("encryption not-supported\n"));
  tds::Endpoint elsewhere(tds::Script::Parse("listen 127.0.0.2\nencryption not-supported\n"),
                          endpoint.port());
  const std::string section = "\thost = 127.0.0.2\n\tport = " + std::to_string(other.port()) +
                              "\n\ttds version = 7.0\n\tencryption = off\n";
  std::ofstream(conf, std::ios::binary) << "[global]\n" << section << "[127.0.0.1]\n" << section;
#ifndef _WIN32  // (under Wine the host's FreeTDS reads the Unix environment, not this one)
  const std::filesystem::path sybase = std::filesystem::path(conf).parent_path() / "sybase";
  std::filesystem::create_directories(sybase);
  std::ofstream(sybase / "interfaces", std::ios::binary)
      << "127.0.0.1\n\tquery tcp ether 127.0.0.2 " << other.port() << "\n";
  ::setenv("SYBASE", sybase.c_str(), 1);  // where FreeTDS looks for the interfaces file
#endif
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(
      "Use Encryption for Data=True;Trust Server Certificate=True;User ID=sa;Password=segredo;" +
      DataSourceOf(endpoint) + "Connect Timeout=5"));
  cn.Open();
  cn.Close();
#ifndef _WIN32
  ::unsetenv("SYBASE");
#endif
  EXPECT_EQ(other.Snapshot().connections + elsewhere.Snapshot().connections, 0);
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u);
  EXPECT_EQ(r.logins[0].tdsVersion, "7.4");
  EXPECT_TRUE(r.logins[0].encrypted);
}

// A CA file beside freetds.conf holding `pem`.
std::filesystem::path CaFile(const char* name, const std::string& pem) {
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("FREETDSCONF")).parent_path() / name;
  std::ofstream(file, std::ios::binary) << pem;
  return file;
}

// Certificates that do not sign the endpoint's: the system's trusted roots.
constexpr const char* kOtherRoots = "/etc/ssl/certs/ca-certificates.crt";

// FreeTDS's certificate checks, end to end through a pass-through link naming the section: a
// CA file holding the endpoint's certificate lets the encrypted login through; other roots
// stop the handshake before any login.
TEST(TdsCertificateCheck, PassesOnlyWithTheEndpointsCertificate) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  if (!std::filesystem::exists(kOtherRoots)) GTEST_SKIP() << "no system CA file";
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the endpoint's certificate" : "other roots");
    tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\nencryption on\n"));
    const std::filesystem::path ca =
        own ? CaFile("endpoint.pem", endpoint.CertificatePem()) : kOtherRoots;
    if (!WriteFreeTdsSection(endpoint, ca)) GTEST_SKIP() << "FREETDSCONF is not set";
    Connection cn;
    cn.SetConnectionString(testing::WindowsDataLink(
        tds::Utf8ToUtf16("Provider=MSDASQL.1;User ID=sa;Password=segredo;Extended "
                         "Properties=\"DRIVER=FreeTDS;Servername=endpoint;\"")));
    if (own) {
      cn.Open();
      cn.Close();
    } else {
      try {
        cn.Open();
        ADD_FAILURE() << "logged in past a certificate no CA in the file signs";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos);
      }
    }
    const tds::Record r = endpoint.Snapshot();
    EXPECT_EQ(r.prelogins, 1);
    if (own) {
      ASSERT_EQ(r.logins.size(), 1u);
      EXPECT_TRUE(r.logins[0].encrypted);
    } else {
      EXPECT_TRUE(r.logins.empty());
    }
  }
}

#ifndef _WIN32
// Driver 17 (the second name) fails its TLS handshake on the wire, its certificate check
// refusing the endpoint's certificate. FreeTDS itself reports that failure as 08001 "Unable to
// connect to data source" (native 0), then 01000 "Adaptive Server connection failed" (native
// 20002): nothing names TLS, and FreeTDS, last in every order, is never followed by another
// driver, so that report is not taken for a TLS failure. Reported as Driver 17 reports an
// untrusted root, the next driver, FreeTDS, logs in: two connections, the second logged in.
TEST_F(TdsDriverFallback, RealTlsFailureIsTriedThroughTheNextDriver) {
  if (!std::filesystem::exists(kOtherRoots)) GTEST_SKIP() << "no system CA file";
  for (const bool reportedAsDriver17 : {false, true}) {
    SCOPED_TRACE(reportedAsDriver17 ? "reported as Driver 17" : "reported as FreeTDS");
    drivenThrough.clear();
    tds::Endpoint server(tds::Script::Parse("user sa\npassword segredo\nencryption on\n"));
    if (!WriteFreeTdsSection(server, kOtherRoots)) GTEST_SKIP() << "FREETDSCONF is not set";
    Connection link;
    link.SetConnectionString(
        SqlOleDbLink("User ID=sa;Password=segredo;" + DataSourceOf(server) + "Connect Timeout=5"));
    toSection = true;
    asDriver17 = reportedAsDriver17;
    if (reportedAsDriver17) {
      link.Open();
      link.Close();
    } else {
      try {
        link.Open();
        ADD_FAILURE() << "FreeTDS's own report was taken for a TLS failure";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sqlState(), "08001");
        EXPECT_EQ(e.nativeCode(), 0);
        EXPECT_NE(std::string(e.what()).find("Adaptive Server connection failed"),
                  std::string::npos)
            << e.what();
      }
    }
    const tds::Record r = server.Snapshot();
    EXPECT_EQ(r.prelogins, reportedAsDriver17 ? 2 : 1);
    if (!reportedAsDriver17) {
      EXPECT_EQ(drivenThrough, (std::vector<std::string>{kSecondName}));
      EXPECT_TRUE(r.logins.empty());
      continue;
    }
    EXPECT_EQ(drivenThrough, (std::vector<std::string>{kSecondName, "FreeTDS"}));
    EXPECT_EQ(r.connections, 2);
    ASSERT_EQ(r.logins.size(), 1u);
    EXPECT_EQ(r.logins[0].connection, 2);
    EXPECT_TRUE(r.logins[0].encrypted);
  }
}

// Driver 17 (the second name) fails its TLS handshake: FreeTDS, next in the order, logs in, and
// later connections start with it.
TEST_F(TdsDriverFallback, TlsFailureIsTriedThroughTheNextDriver) {
  Link("segredo");
  tlsFailures = 1;
  cn.Open();
  EXPECT_EQ(drivenThrough, (std::vector<std::string>{kSecondName, "FreeTDS"}));
  cn.Close();
  tlsFailures = 1;
  cn.Open();  // straight through the driver that worked
  cn.Close();
  EXPECT_EQ(drivenThrough, (std::vector<std::string>{kSecondName, "FreeTDS", "FreeTDS"}));
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 2u);
  EXPECT_EQ(r.logins[1].password, "segredo");
}

// With the first driver failing its handshake, the refusal of the second is the one reported,
// and no third attempt follows.
TEST_F(TdsDriverFallback, RefusalAfterFallbackIsTheOneReported) {
  Link("errada");
  tlsFailures = 1;
  ExpectRefusedLogin();
  EXPECT_EQ(drivenThrough, (std::vector<std::string>{kSecondName, "FreeTDS"}));
}
#else
TEST_F(TdsDriverFallback, RealTlsFailureIsTriedThroughTheNextDriver) {
  GTEST_SKIP() << "one driver name's connections are sent to the failing certificate check by "
                  "an ODBC function the test defines itself, which a Windows program cannot do";
}
#endif

}  // namespace
}  // namespace dravolin::db
