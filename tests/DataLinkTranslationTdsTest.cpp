// What a data link's translation gives on the wire: the real FreeTDS driver against the
// scripted endpoint.
#include <gtest/gtest.h>

#include "TdsDataLink.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::HasFreeTds;
using testing::WindowsDataLink;
namespace tds = testing::tds;

SecretBytes Link(const std::string& initString) {
  return WindowsDataLink(tds::Utf8ToUtf16(initString));
}

// A server with the login sa and the catalogue the pass-through link asks for.
tds::Script Accepting() {
  return tds::Script::Parse("login sa segredo\ncatalog \"Loja Central\"\n");
}

// The provider asks for the link's Initial Catalog after connecting; through the ODBC string
// it must reach the login, or the server's default database is cleaned instead.
TEST(TdsPassThrough, InitialCatalogArrivesInTheLogin) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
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

// A link that asks for encryption, against a server that offers none, sends no login at all:
// the password never crosses the wire in clear. The newer provider asks for it by default.
TEST(TdsEncryption, AskedOfAServerThatCannotSendsNoLogin) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  for (const char* asks :
       {"Provider=SQLOLEDB.1;Use Encryption for Data=True;", "Provider=MSOLEDBSQL19;",
        "Provider=MSOLEDBSQL;Use Encryption for "
        "Data=Mandatory;"}) {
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

// Each provider spelling of "encrypt" and of "no encryption", against each server setting that
// lets a login through: what the client asked in PRELOGIN, what the server answered, and
// whether the login itself came inside TLS. A server that requires encryption gets it even from
// a link that asks for none; a server that offers it only for the login (off) still gets the
// login, and with it the password, inside TLS.
struct Negotiated {
  const char* link;      // the provider and its encryption properties
  const char* server;    // the script's encryption line
  const char* prelogin;  // the record's line for it
};

TEST(TdsEncryption, LinkAndServerSettingsGiveTheServersEncryption) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  constexpr const char* kAsked = "prelogin 1 encryption=on answer=on tls=session";
  constexpr const char* kRequired = "prelogin 1 encryption=off answer=required tls=session";
  constexpr const char* kLoginAlone = "prelogin 1 encryption=off answer=off tls=login";
  const Negotiated cases[] = {
      {"Provider=SQLOLEDB.1;Use Encryption for Data=True;", "on", kAsked},
      {"Provider=MSOLEDBSQL;Use Encryption for Data=Mandatory;", "on", kAsked},
      {"Provider=MSOLEDBSQL19;", "on", kAsked},
      {"Provider=SQLOLEDB.1;", "required", kRequired},
      {"Provider=SQLOLEDB.1;Use Encryption for Data=False;", "required", kRequired},
      {"Provider=MSOLEDBSQL;", "required", kRequired},
      {"Provider=MSOLEDBSQL19;Use Encryption for Data=Optional;", "required", kRequired},
      {"Provider=SQLOLEDB.1;", "off", kLoginAlone},
      {"Provider=MSOLEDBSQL19;Use Encryption for Data=Optional;", "off", kLoginAlone},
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
    EXPECT_TRUE(r.logins[0].encrypted);
    EXPECT_EQ(r.logins[0].password, "segredo");
  }
}

}  // namespace
}  // namespace dravolin::db
