// Driver fallback on the wire: the real FreeTDS driver against the scripted endpoint, with the
// test's own driver list (ODBCSYSINI) registering the FreeTDS library a second time, under the
// name of Microsoft's ODBC Driver 17, so that the choice between two drivers can be watched
// through one real driver. Where the platform lets a program define an ODBC function of its
// own (not on Windows), this executable defines SQLDriverConnectW and SQLGetDiagRec: they pass
// everything on to the driver manager, note which driver each connection is for, and can make
// the connections for the second name fail as Driver 17 fails a TLS handshake.
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "TdsDataLink.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

#ifndef _WIN32
namespace {

int tlsFailures = 0;                     // how many of the next Driver 17 connections fail
SQLHDBC failedDbc = SQL_NULL_HDBC;       // the connection whose diagnostics are ours
std::vector<std::string> drivenThrough;  // the DRIVER= of every connection attempted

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

#ifndef _WIN32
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
#endif

}  // namespace
}  // namespace dravolin::db
