// Whole cleaning runs against the scripted TDS endpoint through the real FreeTDS driver: what
// reaches a SQL Server, statement by statement and login by login, and how its errors end a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ScriptedOperator.h"
#include "TestFolder.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"
#include "datalink/DataLinkFiles.h"
#include "db/DatabaseError.h"
#include "tds/FreeTdsTest.h"
#include "tds/TdsDataLink.h"

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::BeforeStep;
using testing::ScriptedOperator;
namespace tds = testing::tds;
constexpr DialogResult kYes = DialogResult::Yes;
constexpr DialogResult kNo = DialogResult::No;

// numdoc as a server has it: an identity column, some counters (one in other letter case)
// and a column the plan does not know, which has a default.
constexpr const char* kNumdoc =
    "table numdoc (id int IDENTITY(1,1) PRIMARY KEY, VD int NOT NULL, TK int NOT NULL, "
    "FA int NOT NULL, nc int NOT NULL, serie nvarchar(4) NOT NULL DEFAULT 'A')\n";
constexpr const char* kNumberingQuery = "SELECT * FROM \"numdoc\" WHERE 1=0";
constexpr const char* kNumberingInsert = "INSERT INTO \"numdoc\" (";  // how it starts
// Small tables for runs of a few statements, and a numdoc whose one counter the plans set.
constexpr const char* kSmallTables =
    "table AD (id int) rows 2\ntable AL (id int) rows 2\ntable AF (id int) rows 2\n"
    "table numdoc (id int IDENTITY(1,1) PRIMARY KEY, VD int NOT NULL)\n";

// An edition's product tables in T-SQL, with their types, constraints and rows.
std::string Schema(Edition e) {
  std::string name(datalink::EditionName(e));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::ifstream in(std::string(DRAVOLIN_EDITION_SCRIPTS) + "/" + name + ".script");
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error(std::string("no T-SQL schema for ") + name);
  return text.str();
}

// The catalogue the logins land in, with the creation date a server reports for it.
constexpr const char* kLoja = "catalog Loja created \"2024-05-06 07:08:09.100\"\n";

// A product folder whose clear data link reaches the endpoint, and the window's components.
// The login lands in Loja, which the data link names too unless told to name none.
class EndpointFolder {
 public:
  EndpointFolder(Edition edition, const std::string& script,
                 const std::string& password = "segredo", bool linkNamesCatalog = true,
                 const std::string& linkProperties = "")
      : script_(std::string("login sa segredo Loja\n") + kLoja + script),
        endpoint_(std::make_unique<tds::Endpoint>(tds::Script::Parse(script_))) {
    testing::WriteFile(
        datalink::DataLinkPath(edition, datalink::DataLinkKind::Clear),
        testing::SqlOleDbLink("Persist Security Info=True;User ID=sa;Password=" + password + ";" +
                              (linkNamesCatalog ? "Initial Catalog=Loja;" : "") + linkProperties +
                              testing::DataSourceOf(*endpoint_) + "Connect Timeout=5"));
  }

  void Run(ScriptedOperator& op, const PurgePlan& plan = StandardPurgePlan(),
           RunProgress* progress = nullptr) {
    CleaningRun(cn, cmd, numdoc, op, progress).Execute(plan);
  }
  tds::Record Record() const { return endpoint_->Snapshot(); }
  // The rows the run left, as the engine behind the endpoint holds them.
  std::vector<std::vector<std::string>> Query(const std::string& sqliteQuery) {
    return endpoint_->Query("Loja", sqliteQuery);
  }
  // Stops the server and starts it again on the same port, with `script` in place of its own
  // when given: every connection to the old one is gone. Returns the old one's record.
  tds::Record Restart(const std::string& script = {}) {
    const tds::Record before = Record();
    const std::uint16_t port = endpoint_->port();
    endpoint_.reset();
    endpoint_ = std::make_unique<tds::Endpoint>(
        tds::Script::Parse(script.empty() ? script_ : script), port);
    return before;
  }
  // The batches the run sent for its plan: all but the question each login asks the server
  // about itself.
  static std::vector<tds::Batch> PlanBatches(const tds::Record& r) {
    std::vector<tds::Batch> batches;
    for (const tds::Batch& b : r.batches)
      if (b.utf8 != db::Connection::kServerIdentityQuery) batches.push_back(b);
    return batches;
  }
  static std::vector<std::string> Texts(const tds::Record& r) {
    std::vector<std::string> texts;
    for (const tds::Batch& b : PlanBatches(r)) texts.push_back(b.utf8);
    return texts;
  }

  db::Connection cn;
  db::Command cmd{cn};
  db::Table numdoc{cn};

 private:
  testing::TestFolder folder_;
  std::string script_;
  std::unique_ptr<tds::Endpoint> endpoint_;
};

// The statements the plan holds for an edition, question steps answered from `answers`.
void PlanStatements(const std::vector<PurgeStep>& steps, Edition e,
                    std::deque<DialogResult>& answers, std::vector<std::string>& out) {
  for (const PurgeStep& step : steps) {
    if (!step.editions.Contains(e)) continue;
    std::visit(StepVisitor{[&](const StatementStep& s) { out.push_back(s.text); },
                           [&](const QuestionStep& q) {
                             const bool yes = answers.front() == kYes;
                             answers.pop_front();
                             PlanStatements(yes ? q.yesSteps : q.noSteps, e, answers, out);
                           },
                           [](const NumberingStep&) {}},  // its wire text is checked apart
               step.kind);
  }
}

struct WholeRun {
  const char* name;
  Edition edition;
  std::deque<DialogResult> answers;  // the cloud confirmation first, for Molvera
  std::size_t statements;
  const char* first;
  const char* last;
  friend void PrintTo(const WholeRun& c, std::ostream* os) { *os << c.name; }
};

class TdsWholeRun : public testing::FreeTdsTestWithParam<WholeRun> {};

TEST_P(TdsWholeRun, SendsThePlanByteForByteWithNothingElseOnTheWire) {
  const WholeRun& c = GetParam();
  // The same tables in another catalogue of the server, which the run must never change.
  EndpointFolder folder(c.edition, Schema(c.edition) + "catalog Arquivo\n" + Schema(c.edition));
  std::map<std::string, std::string> rowsBefore;  // table -> its row count
  for (const auto& row : folder.Query("SELECT name FROM sqlite_schema WHERE type = 'table'"))
    rowsBefore[row[0]] = folder.Query("SELECT count(*) FROM \"" + row[0] + "\"")[0][0];
  ScriptedOperator op(c.answers);
  folder.Run(op);
  EXPECT_EQ(op.dialogs.back(), CompletionDialog());
  EXPECT_EQ(op.terminations, 1);

  std::deque<DialogResult> cardAnswers = c.answers;
  if (c.edition == Edition::Molvera) cardAnswers.pop_front();
  std::vector<std::string> expected;
  PlanStatements(StandardPurgePlan(), c.edition, cardAnswers, expected);
  ASSERT_EQ(expected.size(), c.statements);
  EXPECT_EQ(expected.front(), c.first);
  EXPECT_EQ(expected.back(), c.last);
  const std::vector<std::string> plan = expected;
  expected.push_back(kNumberingQuery);

  const tds::Record r = folder.Record();
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  std::vector<std::string> texts = EndpointFolder::Texts(r);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind(kNumberingInsert, 0), 0u) << texts.back();
  texts.pop_back();
  ASSERT_EQ(texts, expected);
  const std::vector<tds::Batch> planBatches = EndpointFolder::PlanBatches(r);
  for (std::size_t i = 0; i < expected.size(); ++i)  // UTF-16 on the wire, unit for unit
    EXPECT_EQ(planBatches[i].text, tds::Utf8ToUtf16(expected[i])) << expected[i];
  // Each login asks the server once which one it is, in one batch; and gets its answer.
  EXPECT_EQ(r.batches.size() - planBatches.size(), r.logins.size());
  for (const tds::Batch& b : r.batches) EXPECT_EQ(b.catalog, "Loja") << b.utf8;
  EXPECT_EQ(r.changedCatalogs, std::set<std::string>{"Loja"});
  // Every result is read to its end: the driver never has anything to cancel. One round trip
  // a statement, three a login (pre-login, login, the server's name and the database's
  // creation date), nothing else.
  for (const std::string& line : r.lines) EXPECT_EQ(line.rfind("attention", 0), std::string::npos);
  EXPECT_EQ(r.roundTrips, static_cast<int>(r.batches.size() + 2 * r.logins.size()));

  // What the server holds now: the tables the plan empties are empty, those it never names
  // keep their rows, and numdoc has its one new row of zeroed counters and defaults.
  const auto lower = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  std::set<std::string> named;
  for (const std::string& statement : plan) {
    const std::string s = lower(statement) + " ";
    for (const auto& [table, before] : rowsBefore) {
      const std::string t = lower(table);
      if (t == "numdoc" || std::any_of(plan.begin(), plan.end(), [&](const std::string& other) {
            return lower(other).rfind("insert into " + t + " ", 0) == 0;
          })) {
        named.insert(table);  // emptied, then given its new rows
        continue;
      }
      if (s == "delete from " + t + " " || s == "delete from [" + t + "] ") {
        EXPECT_EQ(folder.Query("SELECT count(*) FROM \"" + table + "\"")[0][0], "0") << statement;
        named.insert(table);
      } else if (s.find(" " + t + " ") != std::string::npos ||
                 s.find(" [" + t + "] ") != std::string::npos) {
        named.insert(table);
      }
    }
  }
  for (const auto& [table, before] : rowsBefore) {
    if (named.count(table)) continue;
    EXPECT_EQ(folder.Query("SELECT count(*) FROM \"" + table + "\"")[0][0], before) << table;
  }
  EXPECT_EQ(folder.Query("SELECT count(*), min(serie) FROM numdoc"),
            (std::vector<std::vector<std::string>>{{"1", "A"}}));
  EXPECT_EQ(folder.Query("SELECT VD FROM numdoc"), std::vector<std::vector<std::string>>{{"0"}});

  // The connection's lifetime: the explicit open's login carries the statements, kept from
  // one to the next without any check on the wire, until a question is put to the operator:
  // no connection waits on a box, so the next statement logs in anew.
  const std::size_t questions = op.dialogs.size() - (c.edition == Edition::Molvera ? 2 : 1);
  EXPECT_EQ(questions, c.edition == Edition::Molvera ? 3u : 0u);
  EXPECT_GE(r.logins.size(), 1u);
  EXPECT_LE(r.logins.size(), 1 + questions);
  EXPECT_EQ(r.connections, static_cast<int>(r.logins.size()));
  for (std::size_t i = 1; i < r.batches.size(); ++i)
    EXPECT_GE(r.batches[i].connection, r.batches[i - 1].connection) << r.batches[i].utf8;
}

INSTANTIATE_TEST_SUITE_P(
    Editions, TdsWholeRun,
    ::testing::Values(
        WholeRun{"Bravik", Edition::Bravik, {}, 131, "DELETE FROM sessoes", "DELETE FROM tblFEAP"},
        WholeRun{"Tindrel",
                 Edition::Tindrel,
                 {},
                 43,
                 "DELETE FROM vendas",
                 "INSERT INTO fullsync (sync) VALUES (1)"},
        WholeRun{"Quesny", Edition::Quesny, {}, 8, "DELETE FROM vendas", "DELETE FROM caixadia"},
        WholeRun{"Molvera_keep_cards_zero_balance_detach",
                 Edition::Molvera,
                 {kYes, kNo, kYes, kYes},
                 46,
                 "DELETE FROM vendas",
                 "INSERT INTO fullsync (sync) VALUES (1)"}),
    [](const auto& p) { return p.param.name; });

using TdsRun = testing::FreeTdsTest;

TEST_F(TdsRun, InvalidObjectOnAnIgnoreStatementIsPassedOver) {
  EndpointFolder folder(Edition::Tindrel,
                        Schema(Edition::Tindrel) +
                            "fail \"delete from mesasmov\" 208 16 \"Invalid object name "
                            "'mesasmov'.\"\n");
  ScriptedOperator op;
  folder.Run(op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CompletionDialog().text});
  const std::vector<std::string> texts = EndpointFolder::Texts(folder.Record());
  ASSERT_EQ(texts.size(), 43u + 2);
  EXPECT_EQ(texts[14], "delete from mesasmov");
  EXPECT_EQ(texts[15], "delete from mesasbloqueadas");
  EXPECT_EQ(texts.back().rfind(kNumberingInsert, 0), 0u) << texts.back();
}

TEST_F(TdsRun, ServerErrorOnAnAbortStatementEndsTheRunWithTheServersText) {
  // No any-table: a table the script does not name does not exist (message 208).
  std::string script = kNumdoc;
  for (const char* t : {"sessoes", "AD", "ADExt", "AL", "AV", "avalarmes", "AVExt", "CC"})
    script += std::string("table ") + t + " (id int IDENTITY(1,1) PRIMARY KEY) rows 4\n";
  EndpointFolder folder(Edition::Bravik, script);
  ScriptedOperator op;
  try {
    folder.Run(op);
    FAIL() << "CCExt does not exist";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid object name 'CCExt'."), std::string::npos)
        << e.what();
    EXPECT_EQ(e.nativeCode(), 208);
    EXPECT_EQ(e.sqlState(), "42S02");
  }
  EXPECT_TRUE(op.dialogs.empty());
  EXPECT_EQ(op.terminations, 0);
  const std::vector<std::string> texts = EndpointFolder::Texts(folder.Record());
  ASSERT_EQ(texts.size(), 10u) << "nothing may follow the failed statement";
  EXPECT_EQ(texts.back(), "DELETE FROM CCExt");
}

TEST_F(TdsRun, WrongPasswordShowsTheOpenFailureDialogAndSendsNoStatement) {
  EndpointFolder folder(Edition::Bravik, Schema(Edition::Bravik), "errada");
  ScriptedOperator op;
  folder.Run(op);
  EXPECT_EQ(op.dialogs, std::vector<Dialog>{OpenFailureDialog()});
  EXPECT_EQ(op.terminations, 0);
  const tds::Record r = folder.Record();
  ASSERT_EQ(r.logins.size(), 1u);
  EXPECT_EQ(r.logins[0].password, "errada");
  EXPECT_TRUE(r.batches.empty());
}

// A lost connection is not a statement's failure: under Ignore too it ends the run, with the
// driver's message, and no later statement is sent. FreeTDS reports the loss itself as 01000
// (native 20017, "Unexpected EOF from the server") and marks the connection dead
// (SQL_ATTR_CONNECTION_DEAD); only the next use of it says 08S01.
// A lost connection is not a statement's failure: under Ignore too it ends the run, with the
// driver's message, and no later statement is sent. FreeTDS reports the loss itself as 01000
// (native 20017, "Unexpected EOF from the server") and marks the connection dead
// (SQL_ATTR_CONNECTION_DEAD). On the connection kept from the statement before, a repeatable
// statement gets one more try on a fresh login; lost there too, the run ends.
struct Loss {
  const char* name;
  PurgePlan plan;
  std::vector<std::string> sent;  // every statement that reaches the server, in order
};
void PrintTo(const Loss& l, std::ostream* os) {
  *os << l.name;
}

class TdsConnectionLost : public testing::FreeTdsTestWithParam<Loss> {};

TEST_P(TdsConnectionLost, EndsTheRunWithTheDriversMessageAfterAtMostOneMoreTry) {
  const Loss& c = GetParam();
  EndpointFolder folder(Edition::Bravik, std::string(kSmallTables) +
                                             "drop \"DELETE FROM AL\"\n"
                                             "drop \"INSERT INTO AL VALUES (1)\"\n"
                                             "drop \"INSERT INTO \"\"numdoc\"\" (\"\"VD\"\") "
                                             "VALUES (0)\"\n");
  ScriptedOperator op;
  try {
    folder.Run(op, c.plan);
    ADD_FAILURE() << "the run went on after the connection was lost";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Unexpected EOF from the server"), std::string::npos)
        << e.sqlState() << " " << e.what();
    EXPECT_TRUE(e.IsTransient()) << e.sqlState();
  }
  EXPECT_TRUE(op.dialogs.empty());
  EXPECT_EQ(EndpointFolder::Texts(folder.Record()), c.sent);
}

const EditionSet kBravik = {Edition::Bravik};

INSTANTIATE_TEST_SUITE_P(
    Statements, TdsConnectionLost,
    ::testing::Values(Loss{"on_the_opened_connection",
                           {Statement(kBravik, ErrorPolicy::Ignore, "DELETE FROM AL"),
                            Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD")},
                           {"DELETE FROM AL"}},
                      Loss{"on_a_kept_connection_and_again_on_a_fresh_one",
                           {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                            Statement(kBravik, ErrorPolicy::Ignore, "DELETE FROM AL"),
                            Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AF")},
                           {"DELETE FROM AD", "DELETE FROM AL", "DELETE FROM AL"}},
                      Loss{"insert_of_the_plan",
                           {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                            Statement(kBravik, ErrorPolicy::Abort, "INSERT INTO AL VALUES (1)")},
                           {"DELETE FROM AD", "INSERT INTO AL VALUES (1)"}},
                      Loss{"insert_of_the_numbering_row",
                           {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                            Numbering(kBravik, "numdoc", "VD", {})},
                           {"DELETE FROM AD", kNumberingQuery,
                            "INSERT INTO \"numdoc\" (\"VD\") VALUES (0)"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The server restarts between two statements: the kept connection is dead without anyone
// knowing it, the next statement finds out, and runs again on a fresh login to the same
// database. A restarted server that puts the login in another database ends the run.
TEST_F(TdsRun, AStatementAfterTheServerRestartedRunsOnAFreshConnection) {
  EndpointFolder folder(Edition::Bravik, kSmallTables);
  const PurgePlan plan = {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                          Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AL"),
                          Numbering(kBravik, "numdoc", "VD", {})};
  tds::Record before;
  BeforeStep restart(2, [&] { before = folder.Restart(); });
  ScriptedOperator op;
  folder.Run(op, plan, &restart);
  EXPECT_EQ(op.dialogs, std::vector<Dialog>{CompletionDialog()});
  EXPECT_EQ(EndpointFolder::Texts(before), std::vector<std::string>{"DELETE FROM AD"});
  const tds::Record after = folder.Record();
  EXPECT_EQ(EndpointFolder::Texts(after),
            (std::vector<std::string>{"DELETE FROM AL", kNumberingQuery,
                                      "INSERT INTO \"numdoc\" (\"VD\") VALUES (0)"}));
  EXPECT_EQ(after.logins.size(), 1u);
}

// With no catalogue in the data link, the login lands where the server puts it.
TEST_F(TdsRun, AServerThatComesBackOnAnotherDatabaseEndsTheRun) {
  EndpointFolder folder(Edition::Bravik, kSmallTables, "segredo", /*linkNamesCatalog=*/false);
  const PurgePlan plan = {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                          Statement(kBravik, ErrorPolicy::Ignore, "DELETE FROM AL"),
                          Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AF")};
  BeforeStep restart(2, [&] {
    folder.Restart(std::string("login sa segredo Outra\ncatalog Outra\n") + kSmallTables);
  });
  ScriptedOperator op;
  try {
    folder.Run(op, plan, &restart);
    ADD_FAILURE() << "the run went on in another database";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty()) << "no completion";
  const tds::Record after = folder.Record();
  EXPECT_EQ(after.logins.size(), 1u);
  EXPECT_TRUE(EndpointFolder::Texts(after).empty());
}

// What comes back on the same address after a restart, with a catalogue of the same name: the
// same database only if it was created when the run's was, on the same server, or on the
// failover partner the data link names, which takes the database over with its name and date.
struct Comeback {
  const char* name;
  const char* server;  // the restarted server's script, before its tables
  const char* linkProperties;
  bool same;
};
void PrintTo(const Comeback& c, std::ostream* os) {
  *os << c.name;
}

class TdsServerBack : public testing::FreeTdsTestWithParam<Comeback> {};

TEST_P(TdsServerBack, GoesOnOnlyOnTheSameDatabase) {
  const Comeback& c = GetParam();
  EndpointFolder folder(Edition::Bravik, kSmallTables, "segredo", true, c.linkProperties);
  const PurgePlan plan = {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                          Statement(kBravik, ErrorPolicy::Ignore, "DELETE FROM AL"),
                          Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AF")};
  BeforeStep restart(
      2, [&] { folder.Restart(std::string("login sa segredo Loja\n") + c.server + kSmallTables); });
  ScriptedOperator op;
  try {
    folder.Run(op, plan, &restart);
    EXPECT_TRUE(c.same) << "the run went on in another database";
  } catch (const db::DatabaseError& e) {
    EXPECT_FALSE(c.same) << e.what();
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  EXPECT_EQ(op.dialogs.size(), c.same ? 1u : 0u) << "the completion only on the same database";
  const std::vector<std::string> sent =
      c.same ? std::vector<std::string>{"DELETE FROM AL", "DELETE FROM AF"}
             : std::vector<std::string>{};
  EXPECT_EQ(EndpointFolder::Texts(folder.Record()), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, TdsServerBack,
    ::testing::Values(
        Comeback{"same_server_and_database", kLoja, "", true},
        Comeback{"same_catalogue_created_later",
                 "catalog Loja created \"2025-01-02 03:04:05.600\"\n", "", false},
        Comeback{"another_server_with_the_same_database",
                 "server-name OUTRO\ncatalog Loja created \"2024-05-06 07:08:09.100\"\n", "",
                 false},
        Comeback{"failover_partner_with_the_same_database",
                 "server-name PARCEIRO\ncatalog Loja created \"2024-05-06 07:08:09.100\"\n",
                 "Failover Partner=PARCEIRO;", true},
        Comeback{"failover_partner_with_another_database",
                 "server-name PARCEIRO\ncatalog Loja created \"2025-01-02 03:04:05.600\"\n",
                 "Failover Partner=PARCEIRO;", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that stops answering in the middle of a statement: the statement's own time-out
// ends the run with the driver's message, and nothing more is sent or logged in. Should the
// bound be missed, the endpoint gives up on the link a few seconds later and the test fails then
// (a lost connection, not a time-out), long before the suite's time-out.
TEST_F(TdsRun, AStatementTheServerNeverAnswersEndsTheRunAtItsTimeOut) {
  EndpointFolder folder(Edition::Bravik, std::string("idle-timeout 6\n") + kSmallTables +
                                             "stall \"DELETE FROM AL\"\n");
  folder.cn.SetCommandTimeoutSeconds(1);  // a short bound, so that the test waits little
  const PurgePlan plan = {Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AD"),
                          Statement(kBravik, ErrorPolicy::Ignore, "DELETE FROM AL"),
                          Statement(kBravik, ErrorPolicy::Abort, "DELETE FROM AF")};
  ScriptedOperator op;
  try {
    folder.Run(op, plan);
    ADD_FAILURE() << "the run went on past a statement that never ended";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "HYT00") << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty());
  const tds::Record r = folder.Record();
  EXPECT_EQ(EndpointFolder::Texts(r),
            (std::vector<std::string>{"DELETE FROM AD", "DELETE FROM AL"}));
  EXPECT_EQ(r.logins.size(), 1u);
}

}  // namespace
}  // namespace dravolin::cleaning
