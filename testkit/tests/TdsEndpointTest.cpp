// The scripted SQL Server endpoint is as strict as a server: through the real FreeTDS driver,
// what a server refuses comes back with the server's error, what it runs leaves the server's
// rows, and encryption is negotiated and carried as a server does it.
#include <gtest/gtest.h>

#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "tds/FreeTdsTest.h"
#include "tds/TdsDataLink.h"

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::SqlOleDbLink;
namespace tds = testing::tds;

// A small shop: a customer must exist for its sales, names are required and short, sales are
// numbered by the server.
constexpr const char* kShop = R"script(login sa segredo Loja
catalog Loja
table Clientes (id int NOT NULL PRIMARY KEY, nome nvarchar(10) NOT NULL, saldo money NOT NULL DEFAULT 0)
table vendas (id int IDENTITY(1,1) PRIMARY KEY, cliente int NOT NULL REFERENCES Clientes (id), total money NULL)
sql "INSERT INTO Clientes (id, nome) VALUES (1, N'Ana'), (2, N'Rui')"
sql "INSERT INTO vendas (cliente, total) VALUES (1, 10), (1, 12.5), (2, 3)"
catalog Outra
)script";

std::string Link(const tds::Endpoint& endpoint, const std::string& more = "") {
  return "User ID=sa;Password=segredo;" + DataSourceOf(endpoint) + "Connect Timeout=5;" + more;
}

struct Refusal {
  const char* name;
  const char* statement;
  int number;        // the server's error
  const char* text;  // a part of its message
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class TdsRefusal : public testing::FreeTdsTestWithParam<Refusal> {};

TEST_P(TdsRefusal, ComesBackAsTheServersErrorAndChangesNothing) {
  const Refusal& c = GetParam();
  tds::Endpoint endpoint(tds::Script::Parse(kShop));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(Link(endpoint)));
  Command cmd(cn);
  cmd.SetCommandText(c.statement);
  try {
    cmd.Execute();
    FAIL() << "a server refuses " << c.statement;
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.nativeCode(), c.number) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
  EXPECT_TRUE(endpoint.Snapshot().changedCatalogs.empty());
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM Clientes")[0][0], "2");
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
}

INSTANTIATE_TEST_SUITE_P(
    Statements, TdsRefusal,
    ::testing::Values(
        Refusal{"delete_without_table", "DELETE FROM", 102, "Incorrect syntax near 'FROM'."},
        Refusal{"garbage_after_where", "DELETE FROM vendas WHERE ))) garbage", 102,
                "Incorrect syntax near ')'."},
        Refusal{"unknown_column", "UPDATE Clientes SET nosuchcolumn = 0", 207,
                "Invalid column name 'nosuchcolumn'."},
        Refusal{"unknown_table", "DELETE FROM nosuchtable", 208,
                "Invalid object name 'nosuchtable'."},
        Refusal{"unknown_bracketed_table", "DELETE FROM [dbo].[vendas antigas]", 208,
                "Invalid object name 'vendas antigas'."},
        Refusal{"null_into_not_null", "INSERT INTO Clientes (id) VALUES (3)", 515,
                "Cannot insert the value NULL into column 'nome'"},
        Refusal{"parent_still_referenced", "DELETE FROM Clientes", 547,
                "conflicted with the REFERENCE constraint"},
        Refusal{"sale_of_no_customer", "INSERT INTO vendas (cliente) VALUES (9)", 547,
                "conflicted with the FOREIGN KEY constraint"},
        Refusal{"duplicate_key", "INSERT INTO Clientes (id, nome) VALUES (1, 'Eva')", 2627,
                "Violation of PRIMARY KEY constraint"},
        Refusal{"explicit_identity", "INSERT INTO vendas (id, cliente) VALUES (7, 1)", 544,
                "Cannot insert explicit value for identity column"},
        Refusal{"text_too_long", "UPDATE Clientes SET nome = 'Maria Joaquina'", 8152,
                "String or binary data would be truncated."},
        Refusal{"text_into_number", "UPDATE Clientes SET saldo = 'muito'", 245, "Conversion"},
        Refusal{"catalogue_views", "SELECT name FROM sys.tables", 50000,
                "tds_endpoint: the catalogue views (sys.tables)"},
        Refusal{"sqlite_dialect", "DELETE FROM vendas LIMIT 1", 102,
                "Incorrect syntax near 'LIMIT'."},
        Refusal{"unknown_catalogue", "USE Arquivo", 911, "Database 'Arquivo' does not exist."},
        Refusal{"unknown_set_option", "SET SHOWPLAN_EVERYTHING ON", 195,
                "is not a recognized SET option."}),
    [](const auto& p) { return p.param.name; });

using TdsBatch = testing::FreeTdsTest;

// A batch of several statements runs each in turn, as a server does: what comes before a
// failure is done, what comes after a statement-ending error still runs.
TEST_F(TdsBatch, RunsEachStatementInTurn) {
  tds::Endpoint endpoint(tds::Script::Parse(kShop));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(Link(endpoint)));
  Command cmd(cn);
  cmd.SetCommandText(
      "DELETE FROM vendas WHERE cliente = 2\n"
      "INSERT INTO Clientes (id) VALUES (5);\n"
      "UPDATE [Clientes] SET saldo = 1 WHERE nome = N'ANA'");  // names compare without case
  EXPECT_THROW(cmd.Execute(), DatabaseError);
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "2");
  EXPECT_EQ(endpoint.Query("Loja", "SELECT saldo FROM Clientes ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1.0"}, {"0.0"}}));
  EXPECT_EQ(endpoint.Snapshot().changedCatalogs, std::set<std::string>{"Loja"});
  EXPECT_TRUE(endpoint.Query("Outra", "SELECT count(*) FROM sqlite_schema")[0][0] == "0");
}

// A syntax error anywhere in a batch keeps all of it from running, as the server compiles the
// batch before it runs any statement; so does T-SQL the endpoint does not run (its own error).
TEST_F(TdsBatch, WithASyntaxErrorOrUnsupportedStatementRunsNothing) {
  const struct {
    const char* batch;
    int number;
  } cases[] = {{"DELETE FROM vendas; DELETE FROM Clientes WHERE ))) garbage", 102},
               {"DELETE FROM vendas; CREATE TABLE t (a int)", 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    tds::Endpoint endpoint(tds::Script::Parse(kShop));
    Connection cn;
    cn.SetConnectionString(SqlOleDbLink(Link(endpoint)));
    Command cmd(cn);
    cmd.SetCommandText(c.batch);
    try {
      cmd.Execute();
      ADD_FAILURE() << "the batch ran";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.nativeCode(), c.number) << e.what();
    }
    EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
    EXPECT_TRUE(endpoint.Snapshot().changedCatalogs.empty());
  }
}

// A scripted failure matches the statement as the server parses it: letter case and the white
// space around it do not let it slip past.
TEST_F(TdsBatch, ScriptedFailureMatchesTheParsedStatement) {
  tds::Endpoint endpoint(tds::Script::Parse(std::string(kShop) +
                                            "fail \"delete from vendas\" 1205 13 \"Deadlock.\"\n"));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(Link(endpoint)));
  Command cmd(cn);
  cmd.SetCommandText("  DELETE FROM vendas;\r\n");
  try {
    cmd.Execute();
    FAIL() << "the rule did not match";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.nativeCode(), 1205) << e.what();
  }
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
}

// Logins as a server checks them: the catalogue must exist, the password must match, the user
// name matches without regard to case.
struct LoginCase {
  const char* name;
  const char* properties;
  int number;           // 0: accepted
  const char* catalog;  // where an accepted login lands
  friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class TdsLoginCheck : public testing::FreeTdsTestWithParam<LoginCase> {};

TEST_P(TdsLoginCheck, AcceptsOrRefusesAsAServer) {
  const LoginCase& c = GetParam();
  tds::Endpoint endpoint(tds::Script::Parse(kShop));
  Connection cn;
  cn.SetConnectionString(
      SqlOleDbLink(std::string(c.properties) + DataSourceOf(endpoint) + "Connect Timeout=5"));
  Command cmd(cn);
  cmd.SetCommandText("SELECT 1");
  if (c.number == 0) {
    EXPECT_NO_THROW(cmd.Execute());
    const tds::Record r = endpoint.Snapshot();
    ASSERT_FALSE(r.batches.empty());
    EXPECT_EQ(r.batches.back().catalog, c.catalog);
    return;
  }
  try {
    cmd.Execute();
    FAIL() << "a server refuses this login";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.number == 4060 ? "Cannot open database"
                                                          : "Login failed for user"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(endpoint.Snapshot().batches.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Logins, TdsLoginCheck,
    ::testing::Values(LoginCase{"known_catalogue",
                                "User ID=sa;Password=segredo;Initial Catalog=outra;", 0, "Outra"},
                      LoginCase{"default_catalogue", "User ID=sa;Password=segredo;", 0, "Loja"},
                      LoginCase{"user_in_other_case",
                                "User ID=SA;Password=segredo;Initial Catalog=Loja;", 0, "Loja"},
                      LoginCase{"unknown_catalogue",
                                "User ID=sa;Password=segredo;Initial Catalog=Arquivo;", 4060, ""},
                      LoginCase{"wrong_password",
                                "User ID=sa;Password=Segredo;Initial Catalog=Loja;", 18456, ""},
                      LoginCase{"unknown_user",
                                "User ID=caixa;Password=segredo;Initial Catalog=Loja;", 18456, ""}),
    [](const auto& p) { return p.param.name; });

// Encryption as a server negotiates it in PRELOGIN, through FreeTDS's own TLS: the login alone,
// or the whole session (a statement then runs inside TLS too), or a refusal before any login.
struct Negotiation {
  const char* name;
  const char* server;    // the script's encryption line
  const char* link;      // what the data link adds
  const char* prelogin;  // the record's line: what the client asked, what the server answered
  bool loggedIn;         // and then encrypted
  friend void PrintTo(const Negotiation& c, std::ostream* os) { *os << c.name; }
};

class TdsEncryption : public testing::FreeTdsTestWithParam<Negotiation> {};

TEST_P(TdsEncryption, IsNegotiatedAndCarriedAsByAServer) {
  const Negotiation& c = GetParam();
  tds::Endpoint endpoint(tds::Script::Parse(std::string(kShop) + "encryption " + c.server + "\n"));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(Link(endpoint, c.link)));
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM vendas WHERE cliente = 2");
  if (c.loggedIn) {
    cmd.Execute();
  } else {
    EXPECT_THROW(cmd.Execute(), DatabaseError);
  }
  EXPECT_TRUE(endpoint.WaitForLine(c.prelogin))
      << ::testing::PrintToString(endpoint.Snapshot().lines);
  const tds::Record r = endpoint.Snapshot();
  if (!c.loggedIn) {
    EXPECT_TRUE(r.logins.empty()) << "the password went out in the clear";
    EXPECT_TRUE(r.batches.empty());
    return;
  }
  ASSERT_EQ(r.logins.size(), 1u);
  const bool encrypted = std::string(c.prelogin).find(" tls=") != std::string::npos;
  EXPECT_EQ(r.logins[0].encrypted, encrypted);
  EXPECT_EQ(r.logins[0].password, "segredo");
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "2");
}

// FreeTDS checks no certificate: it carries a link asking for encryption only where the link
// trusts the server's certificate.
constexpr const char* kDemand = "Use Encryption for Data=True;Trust Server Certificate=True;";

INSTANTIATE_TEST_SUITE_P(
    Settings, TdsEncryption,
    ::testing::Values(Negotiation{"off_login_alone", "off", "",
                                  "prelogin 1 encryption=off answer=off tls=login", true},
                      Negotiation{"off_client_demands_session", "off", kDemand,
                                  "prelogin 1 encryption=on answer=on tls=session", true},
                      Negotiation{"on_session", "on", "",
                                  "prelogin 1 encryption=off answer=required tls=session", true},
                      Negotiation{"on_client_demands_session", "on", kDemand,
                                  "prelogin 1 encryption=on answer=on tls=session", true},
                      Negotiation{"not_supported_in_the_clear", "not-supported", "",
                                  "prelogin 1 encryption=off answer=not-supported", true},
                      Negotiation{"not_supported_client_demands", "not-supported", kDemand,
                                  "prelogin 1 encryption=on answer=not-supported", false}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace dravolin::db
