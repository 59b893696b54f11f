// What the endpoint's engine answers for the system functions and views real clients ask
// about at connect time, and for a name that is no statement.
#include <gtest/gtest.h>

#include "tds/TdsEndpoint.h"
#include "tds/TdsEngine.h"

namespace dravolin::testing::tds {
namespace {

// The first value of a statement's only row, as text.
std::string ValueOf(const Outcome& o) {
  if (o.error) return "error " + std::to_string(o.error->number) + " " + o.error->text;
  if (!o.unsupported.empty()) return "unsupported " + o.unsupported;
  if (!o.columns || o.data.size() != 1) return "no single row";
  const Value& v = o.data[0][0];
  if (v.null) return "NULL";
  if (v.isText) return v.text;
  return std::to_string(v.integer);
}

TEST(TdsEngineSystem, AnswersWhatClientsAskAtConnectTime) {
  Engine engine;
  engine.SetServerName("CAIXA-01");
  engine.AddCatalog("Loja", "2021-06-01 08:30:00.000");
  engine.DeclareTable("Loja", "vendas (id int IDENTITY(1,1) PRIMARY KEY, total int NULL)");
  Context connection;
  connection.spid = 53;
  connection.rowCount = 7;
  const struct {
    const char* statement;
    const char* value;
  } cases[] = {
      {"SELECT @@SERVERNAME", "CAIXA-01"},
      {"SELECT SERVERPROPERTY('ServerName')", "CAIXA-01"},
      {"SELECT SERVERPROPERTY('ProductVersion')", "16.0.1000.6"},
      {"SELECT SERVERPROPERTY('NoSuchProperty')", "NULL"},
      {"SELECT @@MAX_PRECISION", "38"},
      {"SELECT @@SPID", "53"},
      {"SELECT @@TRANCOUNT", "0"},
      {"SELECT @@ROWCOUNT", "7"},
      {"SELECT DB_NAME()", "Loja"},
      {"SELECT SCOPE_IDENTITY()", "NULL"},
      {"select name from sys.databases where database_id = 5", "Loja"},
      {"SELECT create_date FROM sys.databases d WHERE d.name = N'loja'", "2021-06-01 08:30:00.000"},
      {"SELECT database_id FROM sys.databases AS d WHERE name = 'master'", "1"},
      {"SELECT count(*) FROM sys.databases", "2"},
      {"SELEC 1", "error 2812 Could not find stored procedure 'SELEC'."},
      {"SELECT @@NOSUCHTHING",
       "unsupported variables and system functions (@@NOSUCHTHING): "
       "SELECT @@NOSUCHTHING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(ValueOf(engine.Run("Loja", c.statement, connection)), c.value);
  }
  EXPECT_NE(ValueOf(engine.Run("Loja", "SELECT @@VERSION")).find("16.0"), std::string::npos);
  // An INSERT into a table with an identity gives its value, which SCOPE_IDENTITY() reads.
  const Outcome insert = engine.Run("Loja", "INSERT INTO vendas (total) VALUES (3)");
  ASSERT_TRUE(insert.identity);
  connection.identity = insert.identity;
  EXPECT_EQ(ValueOf(engine.Run("Loja", "SELECT SCOPE_IDENTITY()", connection)), "1");
}

TEST(TdsScriptServer, ReadsTheServersNameAndEachCataloguesCreationDate) {
  const Script s = Script::Parse(
      "server-name OUTRO\ncatalog Loja created \"2024-05-01 10:00:00\"\ncatalog Arquivo\n");
  EXPECT_EQ(s.serverName, "OUTRO");
  ASSERT_EQ(s.catalogs.size(), 2u);
  EXPECT_EQ(s.catalogs[0].created, "2024-05-01 10:00:00.000");
  EXPECT_EQ(s.catalogs[1].created, "");
  EXPECT_THROW(Script::Parse("catalog Loja created \"amanhã\"\n"), std::runtime_error);
  EXPECT_THROW(Script::Parse("encryption required\n"), std::runtime_error);
}

}  // namespace
}  // namespace dravolin::testing::tds
