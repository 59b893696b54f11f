// What the endpoint's engine answers for the system functions and views real clients ask
// about at connect time, for a name that is no statement, for transactions on one connection
// and between two, for conversions and for sp_executesql's arguments, as a server answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tds/TdsEndpoint.h"
#include "tds/TdsEngine.h"

namespace dravolin::testing::tds {
namespace {

// The first value of a statement's only row, as text.
std::string ValueOf(const Outcome& o) {
  if (o.error) return "error " + std::to_string(o.error->number) + " " + o.error->text;
  if (!o.unsupported.empty()) return "unsupported " + o.unsupported;
  if (!o.columns) return "done";
  if (o.data.size() != 1) return "no single row";
  const Value& v = o.data[0][0];
  if (v.null) return "NULL";
  if (v.isText) return v.text;
  if (v.isReal) return TextOf(v);
  return std::to_string(v.integer);
}

// An error's number alone, or the value.
std::string Brief(const Outcome& o) {
  return o.error ? "error " + std::to_string(o.error->number) : ValueOf(o);
}

// The transactions an outcome began and ended, as ENVCHANGE tells them: "+" and "-" ("!" for a
// rollback).
std::string TransitionsOf(const Outcome& o) {
  std::string out;
  for (const Transition& t : o.transitions)
    out += t.kind == Transition::Kind::Began       ? "+"
           : t.kind == Transition::Kind::Committed ? "-"
                                                   : "!";
  return out;
}

// A shop of three sales in Loja, and a second catalogue with a row of its own.
void Shop(Engine& engine) {
  engine.AddCatalog("Loja");
  engine.DeclareTable("Loja", "vendas (id int IDENTITY(1,1) PRIMARY KEY, total int NULL)");
  engine.Setup("Loja", "INSERT INTO vendas (total) VALUES (1), (2), (3)");
  engine.AddCatalog("Arquivo");
  engine.DeclareTable("Arquivo", "antigas (id int PRIMARY KEY)");
  engine.Setup("Arquivo", "INSERT INTO antigas VALUES (1)");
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
       "unsupported the system function @@NOSUCHTHING: SELECT @@NOSUCHTHING"},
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

namespace dravolin::testing::tds {
namespace {

// One connection's statements in turn: each one's value or error, and the transactions it
// began (+), committed (-) or rolled back (!), as a server counts and ends them.
TEST(TdsEngineTransactions, NestSaveAndEndAsAServerCounts) {
  Engine engine;
  Shop(engine);
  Context c;
  c.spid = 51;
  const struct {
    const char* statement;
    const char* value;
    const char* transitions;
  } steps[] = {
      {"COMMIT", "error 3902", ""},
      {"ROLLBACK TRANSACTION", "error 3903", ""},
      {"SAVE TRANSACTION s", "error 628", ""},
      {"BEGIN TRAN venda", "done", "+"},
      {"BEGIN TRANSACTION", "done", ""},
      {"SELECT @@TRANCOUNT", "2", ""},
      {"DELETE FROM vendas WHERE id = 1", "done", ""},
      {"SAVE TRAN s", "done", ""},
      {"DELETE FROM vendas WHERE id = 2", "done", ""},
      {"DELETE FROM Arquivo.dbo.antigas",
       "unsupported names in another catalogue (Arquivo): "
       "DELETE FROM Arquivo.dbo.antigas",
       ""},
      {"ROLLBACK TRAN s", "done", ""},  // to the savepoint: the count stays
      {"SELECT count(*) FROM vendas", "2", ""},
      {"SELECT @@TRANCOUNT", "2", ""},
      {"ROLLBACK TRAN nosuch", "error 6401", ""},
      {"ROLLBACK TRAN S", "error 6401", ""},  // names as written
      {"COMMIT TRAN", "done", ""},            // the inner one: nothing is committed yet
      {"SELECT @@TRANCOUNT", "1", ""},
      {"ROLLBACK TRAN venda", "done", "!"},  // the outermost's name: all of it
      {"SELECT @@TRANCOUNT", "0", ""},
      {"SELECT count(*) FROM vendas", "3", ""},
      // Under IMPLICIT_TRANSACTIONS a statement on a table begins one; BEGIN TRAN then makes
      // two; a SELECT of no table begins none.
      {"SET IMPLICIT_TRANSACTIONS ON", "done", ""},
      {"SELECT 1", "1", ""},
      {"SELECT @@TRANCOUNT", "0", ""},
      {"BEGIN TRAN", "done", "+"},
      {"SELECT @@TRANCOUNT", "2", ""},
      {"ROLLBACK", "done", "!"},
      {"DELETE FROM vendas WHERE id = 3", "done", "+"},
      {"SELECT @@TRANCOUNT", "1", ""},
      {"COMMIT", "done", "-"},
      {"SET IMPLICIT_TRANSACTIONS OFF", "done", ""},
      // XACT_ABORT: a run-time error rolls the transaction back.
      {"SET XACT_ABORT ON", "done", ""},
      {"BEGIN TRAN", "done", "+"},
      {"DELETE FROM vendas WHERE id = 1", "done", ""},
      {"INSERT INTO vendas (id, total) VALUES (9, 9)", "error 544", "!"},
      {"SELECT @@TRANCOUNT", "0", ""},
      {"SELECT count(*) FROM vendas", "2", ""},
      {"SET XACT_ABORT OFF", "done", ""},
      {"BEGIN TRAN", "done", "+"},
      {"INSERT INTO vendas (id, total) VALUES (9, 9)", "error 544", ""},  // the statement alone
      {"SELECT @@TRANCOUNT", "1", ""},
      {"COMMIT", "done", "-"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.statement);
    const Outcome o = engine.Run("Loja", step.statement, c);
    const std::string value = step.value;
    EXPECT_EQ(value.rfind("error", 0) == 0 ? Brief(o) : ValueOf(o), value);
    EXPECT_EQ(TransitionsOf(o), step.transitions);
  }
  EXPECT_EQ(engine.TransactionCount(c.spid), 0);
}

// The transaction manager's commit and rollback with nothing open are taken as done; a
// connection that ends rolls its transaction back.
TEST(TdsEngineTransactions, TheManagersRequestsAndTheConnectionsEnd) {
  Engine engine;
  Shop(engine);
  Context c;
  c.spid = 51;
  EXPECT_FALSE(engine.Commit(c, true).error);
  EXPECT_FALSE(engine.Rollback(c, {}, true).error);
  EXPECT_EQ(TransitionsOf(engine.Begin(c)), "+");
  const std::uint64_t descriptor = engine.TransactionDescriptor(c.spid);
  EXPECT_NE(descriptor, 0u);
  EXPECT_EQ(ValueOf(engine.Run("Loja", "DELETE FROM vendas", c)), "done");
  EXPECT_TRUE(engine.EndConnection(c.spid));
  EXPECT_EQ(engine.TransactionDescriptor(c.spid), 0u);
  EXPECT_EQ(engine.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
  EXPECT_FALSE(engine.EndConnection(c.spid));
  const Outcome again = engine.Begin(c);
  ASSERT_EQ(again.transitions.size(), 1u);
  EXPECT_NE(again.transitions[0].descriptor, descriptor) << "each transaction its own";
}

// Two connections: what one's transaction changed, the other waits for (events, not time: the
// waiting one's `interrupted` is asked while it waits).
class TdsEngineLocks : public ::testing::Test {
 protected:
  TdsEngineLocks() {
    Shop(engine);
    a.spid = 51;
    b.spid = 52;
  }
  // Runs `statement` for `who` on a thread of its own; `waiting` is ready once it waits.
  std::future<Outcome> InTheBackground(Context& who, const std::string& catalog,
                                       const std::string& statement,
                                       std::shared_future<void>& waiting) {
    auto signal = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    waiting = signal->get_future().share();
    who.interrupted = [signal, once] {
      std::call_once(*once, [&] { signal->set_value(); });
      return false;
    };
    return std::async(std::launch::async, [this, &who, catalog, statement] {
      return engine.Run(catalog, statement, who);
    });
  }
  static bool Ready(const std::shared_future<void>& f) {
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  Engine engine;
  Context a, b;
};

TEST_F(TdsEngineLocks, AReaderWaitsForTheTransactionThatChangedTheCatalogue) {
  engine.Run("Loja", "BEGIN TRAN", a);
  engine.Run("Loja", "DELETE FROM vendas WHERE id = 1", a);
  EXPECT_EQ(ValueOf(engine.Run("Arquivo", "SELECT count(*) FROM antigas", b)), "1")
      << "another catalogue is free";
  std::shared_future<void> waiting;
  std::future<Outcome> read = InTheBackground(b, "Loja", "SELECT count(*) FROM vendas", waiting);
  ASSERT_TRUE(Ready(waiting)) << "the reader did not wait";
  EXPECT_EQ(ValueOf(engine.Run("Loja", "SELECT count(*) FROM vendas", a)), "2") << "its own";
  engine.Run("Loja", "COMMIT", a);
  EXPECT_EQ(ValueOf(read.get()), "2");
}

TEST_F(TdsEngineLocks, ADeadlocksVictimIsRolledBackAndTheOtherGoesOn) {
  engine.Run("Loja", "BEGIN TRAN", a);
  engine.Run("Loja", "DELETE FROM vendas WHERE id = 1", a);
  engine.Run("Arquivo", "BEGIN TRAN", b);
  engine.Run("Arquivo", "DELETE FROM antigas", b);
  std::shared_future<void> waiting;
  std::future<Outcome> first =
      InTheBackground(a, "Arquivo", "SELECT count(*) FROM antigas", waiting);
  ASSERT_TRUE(Ready(waiting));
  const Outcome victim = engine.Run("Loja", "DELETE FROM vendas", b);  // closes the circle
  EXPECT_EQ(Brief(victim), "error 1205");
  EXPECT_EQ(victim.error->severity, 13);
  EXPECT_TRUE(victim.endsBatch);
  EXPECT_EQ(TransitionsOf(victim), "!");
  EXPECT_EQ(engine.TransactionCount(b.spid), 0);
  EXPECT_EQ(ValueOf(first.get()), "1") << "the victim's change is undone";
  engine.Run("Loja", "COMMIT", a);
  EXPECT_EQ(engine.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "2");
}

TEST_F(TdsEngineLocks, LockTimeoutUncommittedReadsAndAnAttentionEndTheWait) {
  engine.Run("Loja", "BEGIN TRAN", a);
  engine.Run("Loja", "DELETE FROM vendas WHERE id = 1", a);
  engine.Run("Loja", "SET LOCK_TIMEOUT 0", b);
  const Outcome timedOut = engine.Run("Loja", "SELECT count(*) FROM vendas", b);
  EXPECT_EQ(Brief(timedOut), "error 1222");
  EXPECT_FALSE(timedOut.endsBatch);
  engine.Run("Loja", "SET LOCK_TIMEOUT -1", b);
  engine.Run("Loja", "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", b);
  EXPECT_EQ(ValueOf(engine.Run("Loja", "SELECT count(*) FROM vendas", b)), "2")
      << "a dirty read, at once";
  engine.Run("Loja", "SET TRANSACTION ISOLATION LEVEL READ COMMITTED", b);
  b.interrupted = [] { return true; };  // the client's attention
  EXPECT_TRUE(engine.Run("Loja", "DELETE FROM vendas", b).interrupted);
  engine.Run("Loja", "ROLLBACK", a);
  EXPECT_EQ(engine.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
}

// CAST and CONVERT as a server converts, and the types of what a SELECT's list writes.
TEST(TdsEngineConversions, CastConvertAndLiteralsAsAServerTypesThem) {
  Engine engine;
  Shop(engine);
  engine.DeclareTable("Loja",
                      "datas (d datetime NULL, dd date NULL, p decimal(5,2) NULL, c char(3) NULL)");
  const struct {
    const char* statement;
    const char* value;
  } cases[] = {
      {"SELECT CAST('12' AS int)", "12"},
      {"SELECT CAST(' 12 ' AS int)", "12"},
      {"SELECT CAST('abc' AS int)", "error 245"},
      {"SELECT CAST('1.5' AS int)", "error 245"},
      {"SELECT CAST(1.9 AS int)", "1"},
      {"SELECT CAST(300 AS tinyint)", "error 220"},
      {"SELECT CAST(3000000000 AS int)", "error 8115"},
      {"SELECT CAST(12.345 AS decimal(5,2))", "12.35"},
      {"SELECT CAST(1234.5 AS decimal(5,2))", "error 8115"},
      {"SELECT CAST('abcdef' AS varchar(3))", "abc"},
      {"SELECT CAST('2024-02-30' AS date)", "error 241"},
      {"SELECT CAST('2024-05-01 10:00:00.5' AS datetime)", "2024-05-01 10:00:00.500"},
      {"SELECT CAST('2024-05-01 10:00:00.1234' AS datetime)", "error 241"},
      {"SELECT CAST('1700-01-01' AS datetime)", "error 242"},
      {"SELECT CAST('2024-05-01 10:00:00.12345678' AS datetime2)", "error 241"},
      {"SELECT CAST('2024-05-01 23:59:59.99999999' AS datetime2(2))", "error 241"},
      {"SELECT CAST('2024-05-01 23:59:59.9999999' AS datetime2(2))", "2024-05-02 00:00:00.00"},
      {"SELECT CONVERT(int, '7')", "7"},
      {"SELECT CONVERT(varchar(10), 5, 120)",
       "unsupported CONVERT with a style: SELECT "
       "CONVERT(varchar(10), 5, 120)"},
      {"SELECT CAST(1 AS nosuchtype)", "error 243"},
      {"SELECT CAST(1 AS varchar(9000))", "error 131"},
      // what a server would not store in a column
      {"INSERT INTO datas (d) VALUES ('amanhã')", "error 241"},
      {"INSERT INTO datas (dd) VALUES ('2024-13-01')", "error 241"},
      {"INSERT INTO datas (p) VALUES (12345.6)", "error 8115"},
      {"INSERT INTO datas (c) VALUES ('abcd')", "error 8152"},
      // under a date order that reads 'YYYY-MM-DD' year-day-month, a datetime so written is
      // refused (the engine reads dates as mdy does)
      {"SET DATEFORMAT dmy", "done"},
      {"SELECT CAST('2024-05-01' AS datetime)",
       "unsupported a datetime written YYYY-MM-DD under a date order that reads it "
       "year-day-month: SELECT CAST('2024-05-01' AS datetime)"},
      {"SELECT CAST('2024-05-01T10:00:00' AS datetime)", "2024-05-01 10:00:00.000"},
      {"SELECT CAST('2024-05-01' AS date)", "2024-05-01"},
      {"SET DATEFORMAT mdy", "done"},
      {"SET DATEFORMAT xyz", "error 2741"},
      {"SET LANGUAGE Klingon", "error 2740"},
      {"SET LANGUAGE Portuguese", "done"},
      {"SELECT @@LANGUAGE", "Português"},
      {"SELECT CAST('2024-05-01' AS datetime)",
       "unsupported a datetime written YYYY-MM-DD under a date order that reads it "
       "year-day-month: SELECT CAST('2024-05-01' AS datetime)"},
  };
  Context c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.statement);
    const Outcome o = engine.Run("Loja", k.statement, c);
    const std::string value = k.value;
    EXPECT_EQ(value.rfind("error", 0) == 0 ? Brief(o) : ValueOf(o), value);
  }
  // The types a client is told: a CAST's, a literal's (varchar, nvarchar, (max) past 8,000
  // bytes), a NULL's (int), an integer's past int's range (bigint).
  const Outcome typed = engine.Run("Loja",
                                   "SELECT CAST(NULL AS varchar(5)) AS v, 'abc', N'ação', NULL, "
                                   "10000000000, '" +
                                       std::string(8001, 'x') + "'");
  ASSERT_TRUE(typed.columns);
  std::vector<std::string> names;
  for (const ColumnInfo& column : *typed.columns) names.push_back(TypeName(column));
  EXPECT_EQ(names, (std::vector<std::string>{"varchar(5)", "varchar(3)", "nvarchar(4)", "int",
                                             "bigint", "varchar(max)"}));
  EXPECT_EQ((*typed.columns)[0].name, "v");
}

// sp_executesql's arguments read as a server reads them.
TEST(TdsEngineExecuteSql, ArgumentsAreDeclaredGivenAndConvertedAsAServerReadsThem) {
  const auto text = [](const char* value, bool unicode = true) {
    Parameter p;
    p.type = *TypeOf(unicode ? "nvarchar" : "varchar", 4000);
    p.value = Value::Text(value);
    return p;
  };
  const auto integer = [](const char* name, std::int64_t v) {
    Parameter p;
    p.name = name;
    p.type = *TypeOf("int");
    p.value = Value::Integer(v);
    return p;
  };
  Parameter named = text("abcdef");
  named.name = "@b";
  const struct {
    const char* name;
    std::vector<Parameter> arguments;
    const char* result;  // "error N", or the parameters: name=value, ...
  } cases[] = {
      {"no statement", {}, "error 201"},
      {"a varchar statement", {text("SELECT 1", false)}, "error 214"},
      {"no parameters", {text("SELECT 1")}, ""},
      {"by place", {text("SELECT @a"), text("@a int"), integer("", 5)}, "@a=5"},
      {"by name, converted and cut",
       {text("SELECT @a, @b"), text("@a int, @b nvarchar(3)"), named, integer("@a", 2)},
       "@a=2, @b=abc"},
      {"not given", {text("SELECT @a"), text("@a int")}, "error 8178"},
      {"not declared", {text("SELECT 1"), text("@a int"), integer("@z", 1)}, "error 8145"},
      {"too many",
       {text("SELECT 1"), text("@a int"), integer("", 1), integer("", 2)},
       "error 8144"},
      {"by place after a name",
       {text("SELECT 1"), text("@a int, @c int"), integer("@a", 1), integer("", 2)},
       "error 119"},
      {"given twice",
       {text("SELECT 1"), text("@a int"), integer("", 1), integer("@a", 2)},
       "error 8143"},
      {"declared twice", {text("SELECT 1"), text("@a int, @a int")}, "error 134"},
      {"not a number", {text("SELECT @a"), text("@a int"), text("x")}, "error 8114"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = Engine::ExecuteSqlArguments(c.arguments);
    std::string got;
    if (const auto* e = std::get_if<ServerError>(&read)) {
      got = "error " + std::to_string(e->number);
    } else {
      for (const Parameter& p : std::get<ParameterisedStatement>(read).parameters)
        got += (got.empty() ? "" : ", ") + p.name + "=" + TextOf(p.value);
    }
    EXPECT_EQ(got, c.result);
  }
  // The statement runs with them; a parameter it does not declare is a variable never declared.
  Engine engine;
  Shop(engine);
  const std::vector<Parameter> parameters = {integer("@id", 2)};
  Context c;
  c.parameters = &parameters;
  EXPECT_EQ(ValueOf(engine.Run("Loja", "SELECT total FROM vendas WHERE id = @id", c)), "2");
  EXPECT_EQ(Brief(engine.Run("Loja", "SELECT total FROM vendas WHERE id = @other", c)),
            "error 137");
}

}  // namespace
}  // namespace dravolin::testing::tds
