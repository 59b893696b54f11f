// What a data link's translation gives on the wire: the real FreeTDS driver against the
// scripted endpoint.
#include <gtest/gtest.h>

#include "TestFolder.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "tds/FreeTdsTest.h"
#include "tds/TdsDataLink.h"

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::WindowsDataLink;
namespace tds = testing::tds;

SecretBytes Link(const std::string& initString) {
  return WindowsDataLink(tds::Utf8ToUtf16(initString));
}

// A server with the login sa and the catalogue the pass-through link asks for.
tds::Script Accepting() {
  return tds::Script::Parse("login sa segredo\ncatalog \"Loja Central\"\n");
}

using TdsPassThrough = testing::FreeTdsTest;

// The provider asks for the link's Initial Catalog after connecting; through the ODBC string
// it must reach the login, or the server's default database is cleaned instead.
TEST_F(TdsPassThrough, InitialCatalogArrivesInTheLogin) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(
      Link("Provider=MSDASQL.1;User ID=sa;Password=segredo;Initial Catalog=Loja Central;Extended "
           "Properties=\"DRIVER=FreeTDS;Server=127.0.0.1;Port=" +
           std::to_string(endpoint.port()) + ";TDS_Version=7.4;\""));
  cn.Open();
  cn.Close();
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u);
  EXPECT_EQ(r.logins[0].database, "Loja Central");
  EXPECT_EQ(r.logins[0].password, "segredo");
}

using TdsEncryption = testing::FreeTdsTest;

// A link that asks for encryption, against a server that offers none, sends no login at all:
// the password never crosses the wire in clear. (FreeTDS checks no certificate, so it carries
// such a link only where the link trusts the server's certificate.)
TEST_F(TdsEncryption, AskedOfAServerThatCannotSendsNoLogin) {
  for (const char* asks :
       {"Provider=SQLOLEDB.1;Use Encryption for Data=True;Trust Server Certificate=True;",
        "Provider=MSOLEDBSQL19;Trust Server Certificate=True;",
        "Provider=MSOLEDBSQL;Use Encryption for Data=True;TrustServerCertificate=yes;"}) {
    SCOPED_TRACE(asks);
    tds::Endpoint endpoint(Accepting());
    Connection cn;
    cn.SetConnectionString(Link(std::string(asks) + "User ID=sa;Password=segredo;" +
                                DataSourceOf(endpoint) + "Connect Timeout=5"));
    try {
      cn.Open();
      ADD_FAILURE() << "logged in without encryption";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos);
    }
    const tds::Record r = endpoint.Snapshot();
    EXPECT_GE(r.prelogins, 1);
    EXPECT_TRUE(r.logins.empty());
  }
}

// Each link FreeTDS can carry, against each server setting that lets a login through: what the
// client asked in PRELOGIN, what the server answered, and whether the login itself came inside
// TLS, always at TDS 7.4. A server that forces encryption gets it even from a link that asks
// for none; a server that offers it only for the login (off) still gets the login, and with it
// the password, inside TLS; only a server that cannot encrypt gets a login in clear, and only
// from a link that does not ask for encryption, as from its provider.
struct Negotiated {
  const char* link;      // the provider and its encryption properties
  const char* server;    // the script's encryption line
  const char* prelogin;  // the record's line for it
  bool encrypted;        // the login came inside TLS
};

TEST_F(TdsEncryption, LinkAndServerSettingsGiveTheServersEncryption) {
  constexpr const char* kAsked = "prelogin 1 encryption=on answer=on tls=session";
  // Force Encryption answers a client that offers the login alone with "required".
  constexpr const char* kForced = "prelogin 1 encryption=off answer=required tls=session";
  constexpr const char* kLoginAlone = "prelogin 1 encryption=off answer=off tls=login";
  constexpr const char* kCannot = "prelogin 1 encryption=off answer=not-supported";
  constexpr const char* kAsksTrusting =
      "Provider=SQLOLEDB.1;Use Encryption for Data=True;Trust Server Certificate=True;";
  constexpr const char* kNewerTrusting = "Provider=MSOLEDBSQL19;Trust Server Certificate=True;";
  constexpr const char* kOptionalTrusting =
      "Provider=MSOLEDBSQL19;Use Encryption for Data=Optional;Trust Server Certificate=True;";
  const Negotiated cases[] = {
      {kAsksTrusting, "on", kAsked, true},
      {kNewerTrusting, "on", kAsked, true},
      {kAsksTrusting, "off", "prelogin 1 encryption=on answer=on tls=session", true},
      {"Provider=SQLOLEDB.1;", "on", kForced, true},
      {"Provider=SQLOLEDB.1;Use Encryption for Data=False;", "on", kForced, true},
      {"Provider=MSOLEDBSQL;", "on", kForced, true},
      {kOptionalTrusting, "on", kForced, true},
      {"Provider=SQLOLEDB.1;", "off", kLoginAlone, true},
      {kOptionalTrusting, "off", kLoginAlone, true},
      {"Provider=SQLOLEDB.1;", "not-supported", kCannot, false},
  };
  for (const Negotiated& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " against encryption " + c.server);
    tds::Endpoint endpoint(
        tds::Script::Parse(std::string("login sa segredo\nencryption ") + c.server + "\n"));
    Connection cn;
    cn.SetConnectionString(Link(std::string(c.link) + "User ID=sa;Password=segredo;" +
                                DataSourceOf(endpoint) + "Connect Timeout=5"));
    cn.Open();
    cn.Close();
    EXPECT_TRUE(endpoint.WaitForLine(c.prelogin))
        << ::testing::PrintToString(endpoint.Snapshot().lines);
    const tds::Record r = endpoint.Snapshot();
    ASSERT_EQ(r.logins.size(), 1u);
    EXPECT_EQ(r.logins[0].encrypted, c.encrypted);
    EXPECT_EQ(r.logins[0].tdsVersion, "7.4");
    EXPECT_EQ(r.logins[0].password, "segredo");
  }
}

using TdsApplicationIntent = testing::FreeTdsTest;

// A link whose provider reads Application Intent=ReadOnly asks for a readable secondary in its
// login (LOGIN7's read-only intent), where a server with read-only routing sends it; the other
// links ask for none.
TEST_F(TdsApplicationIntent, ReadOnlyReachesTheLogin) {
  const std::pair<const char*, bool> cases[] = {
      {"Provider=MSOLEDBSQL;Application Intent=ReadOnly;", true},
      {"Provider=SQLNCLI11;Application Intent=ReadWrite;", false},
      {"Provider=MSOLEDBSQL;", false},
  };
  for (const auto& [intent, readOnly] : cases) {
    SCOPED_TRACE(intent);
    tds::Endpoint endpoint(Accepting());
    Connection cn;
    cn.SetConnectionString(Link(std::string(intent) + "User ID=sa;Password=segredo;" +
                                DataSourceOf(endpoint) + "Connect Timeout=5"));
    cn.Open();
    cn.Close();
    const tds::Record r = endpoint.Snapshot();
    ASSERT_EQ(r.logins.size(), 1u);
    EXPECT_EQ(r.logins[0].readOnlyIntent, readOnly);
  }
}

// A link FreeTDS cannot carry as its provider would connect is refused before any connection,
// against a server that forces encryption as against any: a protocol version that cannot
// encrypt (7.0 sends no PRELOGIN and its login in clear; 4.2 the password as text), and a
// provider that checks the server's certificate, which FreeTDS does not.
TEST_F(TdsEncryption, LinkThatWouldGoOutWeakerMakesNoConnection) {
  const std::string weaker[] = {
      "Provider=SQLOLEDB.1;TDS_Version=7.0;",
      "Provider=SQLOLEDB.1;Use Encryption for Data=True;Trust Server Certificate=True;"
      "TDS_Version=4.2;",
      "Provider=MSOLEDBSQL19;",
      "Provider=MSOLEDBSQL19;Use Encryption for Data=Optional;",
      "Provider=SQLOLEDB.1;Use Encryption for Data=True;",
  };
  for (const std::string& link : weaker) {
    SCOPED_TRACE(link);
    tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\nencryption on\n"));
    Connection cn;
    cn.SetConnectionString(
        Link(link + "User ID=sa;Password=segredo;" + DataSourceOf(endpoint) + "Connect Timeout=5"));
    EXPECT_THROW(cn.Open(), DatabaseError);
    EXPECT_EQ(endpoint.Snapshot().connections, 0);
  }
  // Through OLE DB over ODBC, in the ODBC string FreeTDS reads.
  tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\nencryption on\n"));
  for (const char* value : {"TDS_Version=7.0", "Encryption=off"}) {
    SCOPED_TRACE(value);
    Connection cn;
    cn.SetConnectionString(
        Link("Provider=MSDASQL.1;User ID=sa;Password=segredo;Extended Properties=\"DRIVER=FreeTDS;"
             "Server=127.0.0.1;Port=" +
             std::to_string(endpoint.port()) + ";" + value + ";\""));
    EXPECT_THROW(cn.Open(), DatabaseError);
    EXPECT_EQ(endpoint.Snapshot().connections, 0);
  }
}

}  // namespace
}  // namespace dravolin::db
