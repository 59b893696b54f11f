// The database layer against the scripted TDS endpoint through the real FreeTDS driver: the
// behaviours of every driver (DbBehaviours.h), what a data link's login looks like on the wire,
// and how login and connection failures come back.
#include <gtest/gtest.h>

#include <optional>

#include "DbBehaviours.h"
#include "TestFolder.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Statement.h"
#include "tds/FreeTdsTest.h"
#include "tds/TdsDataLink.h"

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::HasFreeTds;
using testing::SqlOleDbLink;
namespace tds = testing::tds;

tds::Script Accepting(const std::string& more = {}) {
  return tds::Script::Parse("login sa segredo\ncatalog Loja\ncatalog \"Loja Central\"\n" + more);
}

// The endpoint's catalogue Loja through the FreeTDS driver, with the schema of the SQLite
// fixture in T-SQL.
struct FreeTdsDriver {
  static constexpr const char* kMissingTable = "Invalid object name 'naoexiste'.";
  static constexpr const char* kMissingTableState = "42S02";
  static constexpr long kRowsAfterRefusedPost = 0;

  bool Available() const { return HasFreeTds(); }
  SecretBytes DataLink() const {
    return SqlOleDbLink("User ID=sa;Password=segredo;Initial Catalog=Loja;" +
                        DataSourceOf(endpoint));
  }
  std::string Query(const std::string& sql) {
    std::string text;
    for (const auto& row : endpoint.Query("Loja", sql)) {
      if (!text.empty()) text += "\n";
      for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
    }
    return text;
  }

  tds::Endpoint endpoint{tds::Script::Parse(
      "login sa segredo Loja\ncatalog Loja\n"
      "table vendas (id int IDENTITY(1,1) PRIMARY KEY, total float NULL)\n"
      "sql \"INSERT INTO vendas (total) VALUES (1.5), (2.5)\"\n"
      "table [FA Anuladas] (id int NULL)\n"
      "sql \"INSERT INTO [FA Anuladas] VALUES (1)\"\n"
      "table cartoes (id int NOT NULL, saldo float NOT NULL, estado int NOT NULL, mingrupo int "
      "NOT NULL, maxgrupo int NOT NULL, minimo int NOT NULL, maximo int NOT NULL)\n"
      "sql \"INSERT INTO cartoes VALUES (1, 9.5, 3, 0, 0, 10, 20), (2, 1.0, 1, 5, 5, 30, 40)\"\n"
      "table fullsync (sync int NOT NULL)\n"
      "table numdoc (vd int NULL, FA int NULL, Serie nvarchar(4) NOT NULL DEFAULT 'A', "
      "Ano int NOT NULL DEFAULT 2026)\n"
      "fail \"INSERT INTO \"\"numdoc\"\" (\"\"vd\"\") VALUES (9)\" 547 16 \"recusado\"\n")};
};

INSTANTIATE_TYPED_TEST_SUITE_P(FreeTds, DbBehaviour, FreeTdsDriver);

using TdsLogin = testing::FreeTdsTest;

TEST_F(TdsLogin, DataLinkPropertiesArriveAsTheLoginsFields) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(
      "Persist Security Info=True;User ID=sa;Password=segredo;Initial Catalog=Loja Central;" +
      DataSourceOf(endpoint) +
      "Application Name=Limpeza de base;Connect Timeout=7;Workstation ID=CAIXA-01;"
      "Current Language=British;Packet Size=8192"));
  cn.Open();
  cn.Close();
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u);
  const tds::Login& login = r.logins[0];
  EXPECT_EQ(login.user, "sa");
  EXPECT_EQ(login.password, "segredo");
  EXPECT_EQ(login.database, "Loja Central");
  EXPECT_EQ(login.app, "Limpeza de base");
  EXPECT_EQ(login.host, "CAIXA-01");
  EXPECT_EQ(login.language, "British");
  EXPECT_EQ(login.packetSize, 8192u);
  EXPECT_EQ(login.tdsVersion, "7.4");
  EXPECT_FALSE(login.integratedSecurity);
  EXPECT_EQ(r.prelogins, 1);
  EXPECT_TRUE(r.batches.empty()) << "FreeTDS sent " << r.batches[0].utf8;
}

// Connect Timeout bounds the login: a server that never answers LOGIN7 gives the driver's
// login time-out, long before the endpoint would give up on the client (20 s).
TEST_F(TdsLogin, ConnectTimeoutEndsALoginTheServerNeverAnswers) {
  tds::Endpoint endpoint(Accepting("stall-login\nidle-timeout 20\n"));
  Connection cn;
  cn.SetConnectionString(
      SqlOleDbLink("User ID=sa;Password=segredo;" + DataSourceOf(endpoint) + "Connect Timeout=1"));
  try {
    cn.Open();
    FAIL() << "the login was never answered";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Timeout expired"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(endpoint.WaitForLine("stalled 1 until the client gave up"));
  EXPECT_EQ(endpoint.Snapshot().logins.size(), 1u);
}

using TdsStatement = testing::FreeTdsTest;

// FreeTDS waits for a cancel's acknowledgement as long as it waited for the statement: it is
// given half of the thirty seconds a statement may keep the run waiting.
TEST_F(TdsStatement, CarriesHalfTheThirtySecondCommandTimeOut) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink("User ID=sa;Password=segredo;" + DataSourceOf(endpoint)));
  Connection::Use use(cn);
  Statement statement(cn);
  EXPECT_EQ(statement.QueryTimeoutSeconds(), std::optional<unsigned>(15));
}

TEST_F(TdsLogin, WrongPasswordFailsWithTheServersLoginError) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(
      SqlOleDbLink("User ID=sa;Password=errada;Initial Catalog=Loja;" + DataSourceOf(endpoint)));
  try {
    cn.Open();
    FAIL() << "the password is wrong";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.nativeCode(), 18456) << e.what();
    EXPECT_NE(std::string(e.what()).find("Login failed for user 'sa'."), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("errada"), std::string::npos);
  }
  EXPECT_FALSE(cn.Connected());
}

// Without a Kerberos ticket FreeTDS cannot make a token (1.3.17 gives up after PRELOGIN, with
// 08001); whatever it does, no user name or password of the data link may go out.
TEST_F(TdsLogin, IntegratedSecuritySendsNoUserNameOrPassword) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink("Integrated Security=SSPI;User ID=sa;Password=segredo;" +
                                      DataSourceOf(endpoint) +
                                      "Initial Catalog=Loja;Connect Timeout=5"));
  EXPECT_THROW(cn.Open(), DatabaseError);
  const tds::Record r = endpoint.Snapshot();
  for (const tds::Login& login : r.logins) {
    EXPECT_TRUE(login.integratedSecurity);
    EXPECT_EQ(login.user, "");
    EXPECT_EQ(login.password, "");
  }
  EXPECT_TRUE(r.batches.empty());
}

// A hostile password reaches the server as written, or the data link is refused before any
// login; it never ends its pair early and never becomes another keyword (here Database).
struct Hostile {
  const char* name;
  const char* initValue;  // as written in the OLE DB init string
  const char* password;   // what it means
  friend void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }
};

class TdsHostilePassword : public testing::FreeTdsTestWithParam<Hostile> {};

TEST_P(TdsHostilePassword, ArrivesIntactInLogin7OrIsRefused) {
  const Hostile& c = GetParam();
  tds::Endpoint endpoint(
      tds::Script::Parse("login sa \"" + std::string(c.password) + "\"\ncatalog Loja\n"));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(std::string("User ID=sa;Password=") + c.initValue +
                                      ";Initial Catalog=Loja;" + DataSourceOf(endpoint)));
  bool opened = false;
  try {
    cn.Open();
    opened = true;
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
  }
  const tds::Record r = endpoint.Snapshot();
  if (opened) {
    ASSERT_EQ(r.logins.size(), 1u);
    EXPECT_EQ(r.logins[0].password, c.password);
    EXPECT_EQ(r.logins[0].database, "Loja");
    EXPECT_EQ(r.logins[0].user, "sa");
  } else {
    EXPECT_TRUE(r.logins.empty()) << "refused, yet a login went out with password "
                                  << r.logins[0].password;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, TdsHostilePassword,
                         ::testing::Values(Hostile{"semicolon_keyword", "\"x;Database=outra\"",
                                                   "x;Database=outra"},
                                           Hostile{"braces", "\"{ab}\"", "{ab}"},
                                           Hostile{"open_brace_semicolon", "\"a{b;c\"", "a{b;c"},
                                           Hostile{"close_brace_keyword", "\"p}};Database=outra\"",
                                                   "p}};Database=outra"},
                                           Hostile{"closing_brace", "\"fim}\"", "fim}"},
                                           Hostile{"non_ascii", "\"çãõ€ÿ Ω\"", "çãõ€ÿ Ω"},
                                           Hostile{"all", "\"Pa;s{s}ção\"", "Pa;s{s}ção"},
                                           Hostile{"spaces", "\" dentro \"", " dentro "}),
                         [](const auto& p) { return p.param.name; });

using TdsEndpoint = testing::FreeTdsTest;

// What the endpoint does not understand comes back as a plain server error, never a hang.
TEST_F(TdsEndpoint, AnswersWhatItDoesNotUnderstandWithAClearError) {
  tds::Endpoint endpoint(Accepting());
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink("User ID=sa;Password=segredo;" + DataSourceOf(endpoint)));
  Command cmd(cn);
  cmd.SetCommandText("SELECT name FROM sys.tables");
  try {
    cmd.Execute();
    FAIL() << "the endpoint knows no catalogue views";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("tds_endpoint: the catalogue views (sys.tables)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(endpoint.Snapshot().problems.size(), 1u);
  cmd.SetCommandText("SELECT 1");  // a liveness check is answered with its row
  EXPECT_NO_THROW(cmd.Execute());
}

}  // namespace
}  // namespace dravolin::db
