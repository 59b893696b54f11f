// The standard purge plan, carried out by whole runs on each edition's product database.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ProductFolder.h"
#include "cleaning/StandardPurgePlan.h"
#include "db/DatabaseError.h"

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::ProductDatabase;
using testing::ProductFolder;
using testing::ScriptedOperator;
constexpr DialogResult kYes = DialogResult::Yes;
constexpr DialogResult kNo = DialogResult::No;

// Tallies start at zero because Walk adds to what it is given.
struct Shape {
  std::size_t statements = 0, questions = 0, numbering = 0;
};

// Counts the steps that apply to `e` into `all`, and the statements and numbering steps not under
// a question into `outside` as well. Edition::None turns the edition filter off. A question that
// does not apply is skipped together with both its branches.
void Walk(const std::vector<PurgeStep>& steps, Edition e, bool insideQuestions, Shape& all,
          Shape& outside) {
  // The pointer to member picks the counter, so the same one goes up in both shapes.
  const auto count = [&](std::size_t Shape::*counter) {
    ++(all.*counter);
    if (!insideQuestions) ++(outside.*counter);
  };
  for (const PurgeStep& step : steps) {
    if (e != Edition::None && !step.editions.Contains(e)) continue;
    std::visit(StepVisitor{[&](const StatementStep&) { count(&Shape::statements); },
                           [&](const QuestionStep& q) {
                             // Questions are added to `all` alone; `outside.questions` stays 0
                             // even for a question at the top level.
                             ++all.questions;
                             // Both branches are walked although a run takes one of them, so `all`
                             // describes the plan, not a run. The flag stays true for deeper
                             // questions too.
                             Walk(q.yesSteps, e, true, all, outside);
                             Walk(q.noSteps, e, true, all, outside);
                           },
                           [&](const NumberingStep&) { count(&Shape::numbering); }},
               step.kind);
  }
}

// Names come in the order of kEditions, not in the order a step lists its editions, so equal sets
// give equal text in the golden comparison.
std::string EditionsText(EditionSet editions) {
  std::string text;
  for (const datalink::EditionRow& row : datalink::kEditions) {
    if (!editions.Contains(row.edition)) continue;
    if (!text.empty()) text += ",";
    text += row.name;
  }
  return text;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// The plan as the lines of standard-plan.golden: "where | editions | kind | text".
void Flatten(const std::vector<PurgeStep>& steps, const std::string& where, int& questions,
             std::vector<std::string>& lines) {
  for (const PurgeStep& step : steps) {
    const std::string head = where + " | " + EditionsText(step.editions) + " | ";
    std::visit(
        StepVisitor{[&](const StatementStep& s) {
                      lines.push_back(head + (s.policy == ErrorPolicy::Abort ? "Abort" : "Ignore") +
                                      " | " + s.text);
                    },
                    [&](const QuestionStep& q) {
                      // One counter goes by reference through the recursion and rises before the
                      // branches are walked, so questions are numbered in plan order, depth first.
                      // A question in the no branch of Q1 becomes Q2, and the steps of its yes
                      // branch stand under "Q1/no/Q2/yes".
                      const std::string name = "Q" + std::to_string(++questions);
                      lines.push_back(head + "Question " + name + " | " + q.text);
                      const std::string inner = (where == "-" ? "" : where + "/") + name;
                      Flatten(q.yesSteps, inner + "/yes", questions, lines);
                      Flatten(q.noSteps, inner + "/no", questions, lines);
                    },
                    [&](const NumberingStep& n) {
                      lines.push_back(head + "Numbering | table=" + n.table + " required=" +
                                      n.requiredColumn + " optional=" + Joined(n.optionalColumns));
                    }},
        step.kind);
  }
}

// Compares line by line in plan order and stops at the first difference, since one inserted step
// would shift all that follow.
TEST(StandardPlan, IsStepForStepTheReviewedGoldenTable) {
  std::vector<std::string> actual;
  int questions = 0;
  Flatten(StandardPurgePlan(), "-", questions, actual);

  const std::string path = std::string(DRAVOLIN_FIXTURES) + "/standard-plan.golden";
  std::ifstream golden(path);
  ASSERT_TRUE(golden) << "cannot read " << path;
  std::size_t lineNumber = 0, step = 0;
  for (std::string expected; std::getline(golden, expected);) {
    // Counted before comments and blank lines are skipped, so a failure names the real line of the
    // golden file, while `step` counts plan lines alone.
    ++lineNumber;
    if (expected.empty() || expected[0] == '#') continue;
    // Keeps the index below in range when the golden file is longer than the plan.
    ASSERT_LT(step, actual.size())
        << "the plan ends before " << path << ":" << lineNumber << "\n  expected: " << expected;
    if (actual[step] != expected)
      FAIL() << "first difference at " << path << ":" << lineNumber << " (step " << step + 1
             << ")\n  expected: " << expected << "\n  actual:   " << actual[step];
    ++step;
  }
  // The loop leaves `step` at the number of lines matched. The message is built only on a
  // mismatch, when actual[step] is the first unmatched line; with equal counts that index would be
  // past the end.
  ASSERT_EQ(step, actual.size()) << "the plan has more steps than " << path
                                 << "; the first one not there:\n  " << actual[step];
}

TEST(StandardPlan, HasItsStatementsQuestionsAndNumberingPerEdition) {
  Shape all, outside;
  Walk(StandardPurgePlan(), Edition::None, false, all, outside);
  EXPECT_EQ(all.statements, 177u);
  EXPECT_EQ(all.questions, 3u);
  EXPECT_EQ(all.numbering, 1u);
  // Statements outside the questions; every edition of the table has its figure here.
  const std::map<Edition, std::size_t> statements = {
      {Edition::Molvera, 43}, {Edition::Tindrel, 43}, {Edition::Quesny, 8}, {Edition::Bravik, 131}};
  for (const datalink::EditionRow& row : datalink::kEditions) {
    Shape a, o;
    Walk(StandardPurgePlan(), row.edition, false, a, o);
    // Checked before at() so that an edition added to the table without a figure fails by name
    // instead of with an exception.
    ASSERT_TRUE(statements.count(row.edition)) << "no figure for " << row.name;
    EXPECT_EQ(o.statements, statements.at(row.edition)) << row.name;
    EXPECT_EQ(o.numbering, 1u) << row.name;
  }
  const PurgePlan plan = StandardPurgePlan();
  // The numbering must be the last step of the plan; std::get throws if another kind stands there.
  const auto& numbering = std::get<NumberingStep>(plan.back().kind);
  EXPECT_EQ(numbering.table, "numdoc");
  EXPECT_EQ(numbering.requiredColumn, "VD");
  EXPECT_EQ(numbering.optionalColumns,
            (std::vector<std::string>{"TK", "FA", "RC", "GR", "NC", "QB", "RQ", "CI", "FT", "FS",
                                      "FC", "FCS", "AC", "SI", "NCC"}));
}

// Every table of the database with its row count.
std::map<std::string, long> RowCounts(ProductDatabase& db) {
  std::map<std::string, long> counts;
  std::stringstream names(
      db.Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
  // Query gives one row per line, hence one name per getline. The names are quoted because some
  // hold spaces, such as "FA Anuladas".
  for (std::string name; std::getline(names, name);) counts[name] = db.Count("\"" + name + "\"");
  return counts;
}

// After a completed run: numdoc holds one row, its counters 0 and its other columns at their
// defaults; every table but those kept is empty, and the kept ones still have their rows.
// Tables in `checked` are looked at by the test itself.
void ExpectCleaned(ProductDatabase& db, const std::map<std::string, long>& before,
                   const std::set<std::string>& kept, const std::set<std::string>& checked = {}) {
  // Compares row counts, not contents: a test that cares about the values in a kept table has to
  // check them itself.
  const auto after = RowCounts(db);
  for (const auto& [table, rows] : after) {
    if (table == "numdoc" || checked.count(table)) continue;
    if (kept.count(table))
      EXPECT_EQ(rows, before.at(table)) << table << " must be untouched";
    else
      EXPECT_EQ(rows, 0) << table << " must be emptied";
  }
  EXPECT_EQ(db.Count("numdoc"), 1);
  // The last seven characters, "|A|2026", are the two columns at their defaults; what comes before
  // may hold only zeros and the separators between them.
  const std::string row = db.Query("SELECT * FROM numdoc");
  EXPECT_EQ(row.substr(row.size() - 7), "|A|2026");
  for (char c : row.substr(0, row.size() - 7)) EXPECT_TRUE(c == '0' || c == '|') << row;
}

struct MolveraCase {
  const char* name;
  // Answers to the card questions alone; the test puts the cloud confirmation's Yes in front.
  std::deque<DialogResult> cardAnswers;
  std::vector<std::string> questions;
  const char* trace;  // what the card statements did, in order (triggers, one line per card)
  const char* cards;  // id, saldo, cliente, estado, mingrupo, maxgrupo afterwards
};

class Molvera : public ::testing::TestWithParam<MolveraCase> {};

TEST_P(Molvera, CardAnswersChooseTheCardStatements) {
  ProductFolder folder(Edition::Molvera, ProductDatabase::FixtureSql("molvera.sql"));
  ProductDatabase& db = folder.db();
  // The triggers fire once per row, so a statement that touches both cards leaves two lines. That
  // shows which statements ran and in what order, which the final card values alone could not.
  db.Exec(R"sql(
    CREATE TABLE trace (what TEXT);
    CREATE TRIGGER t1 AFTER DELETE ON cartoes BEGIN INSERT INTO trace VALUES ('delete'); END;
    CREATE TRIGGER t2 AFTER UPDATE OF saldo ON cartoes BEGIN INSERT INTO trace VALUES ('saldo'); END;
    CREATE TRIGGER t3 AFTER UPDATE OF cliente ON cartoes BEGIN INSERT INTO trace VALUES ('cliente'); END;
    CREATE TRIGGER t4 AFTER UPDATE OF estado ON cartoes BEGIN INSERT INTO trace VALUES ('estado'); END;
  )sql");
  const auto before = RowCounts(db);
  std::deque<DialogResult> answers = {kYes};  // the cloud confirmation
  answers.insert(answers.end(), GetParam().cardAnswers.begin(), GetParam().cardAnswers.end());
  ScriptedOperator op(answers);
  folder.Run(StandardPurgePlan(), op);

  std::vector<std::string> dialogs = {CloudConfirmationDialog().text};
  dialogs.insert(dialogs.end(), GetParam().questions.begin(), GetParam().questions.end());
  dialogs.push_back(CompletionDialog().text);
  // The exact list also catches a question that was never asked, whose scripted answer would
  // otherwise be left over unnoticed.
  EXPECT_EQ(op.Texts(), dialogs);
  EXPECT_EQ(db.Query("SELECT what FROM trace ORDER BY rowid"), GetParam().trace);
  EXPECT_EQ(db.Query("SELECT id, saldo, cliente, estado, mingrupo, maxgrupo FROM cartoes"),
            GetParam().cards);
  // The customers stay, but their two amounts are zeroed, which the row count in ExpectCleaned
  // would not show.
  EXPECT_EQ(db.Query("SELECT id, valormov, valordivida FROM Clientes"),
            "1|0.0|0.0\n2|0.0|0.0\n3|0.0|0.0");
  EXPECT_EQ(db.Query("SELECT sync FROM fullsync"), "1");
  // `trace` is left to the test because the triggers filled it during the run, and `fullsync`
  // because it ends with a row rather than empty.
  ExpectCleaned(db, before, {"Clientes", "artigos", "utilizadores"},
                {"cartoes", "fullsync", "trace"});
}

INSTANTIATE_TEST_SUITE_P(
    CardAnswers, Molvera,
    ::testing::Values(
        MolveraCase{"delete_cards", {kYes}, {"Deseja eliminar os cartões?"}, "delete\ndelete", ""},
        MolveraCase{"keep_all",
                    {kNo, kNo, kNo},
                    {"Deseja eliminar os cartões?", "Deseja inicializar o saldo dos cartões?",
                     "Deseja cancelar a atribuição dos cartões a clientes?"},
                    "estado\nestado",
                    "1|15.5|1|0|100|199\n2|3.0|2|0|200|299"},
        MolveraCase{"zero_balance_and_detach",
                    {kNo, kYes, kYes},
                    {"Deseja eliminar os cartões?", "Deseja inicializar o saldo dos cartões?",
                     "Deseja cancelar a atribuição dos cartões a clientes?"},
                    "saldo\nsaldo\ncliente\ncliente\nestado\nestado",
                    "1|0.0|0|0|100|199\n2|0.0|0|0|200|299"}),
    [](const auto& p) { return p.param.name; });

TEST(Tindrel, RunsTheSharedListsWithoutQuestionsPassingOverMissingTables) {
  ProductFolder folder(Edition::Tindrel, ProductDatabase::FixtureSql("tindrel.sql"));
  ProductDatabase& db = folder.db();
  // The fixture must lack these tables, or the run would prove nothing about passing over missing
  // ones.
  ASSERT_FALSE(db.HasTable("bioinfo"));
  ASSERT_FALSE(db.HasTable("tkconvert"));
  const auto before = RowCounts(db);
  const std::string cards = db.Query("SELECT * FROM cartoes");
  // Without scripted answers, any question fails the test.
  ScriptedOperator op;
  folder.Run(StandardPurgePlan(), op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CompletionDialog().text});
  EXPECT_EQ(db.Query("SELECT * FROM cartoes"), cards);
  EXPECT_EQ(db.Query("SELECT sync FROM fullsync"), "1");
  ExpectCleaned(db, before, {"Clientes", "cartoes", "artigos"}, {"fullsync"});
}

TEST(Quesny, EmptiesDailyCashAndSendsNothingOfTheOtherGroups) {
  ProductFolder folder(Edition::Quesny, ProductDatabase::FixtureSql("quesny.sql"));
  ProductDatabase& db = folder.db();
  const auto before = RowCounts(db);
  ScriptedOperator op;
  folder.Run(StandardPurgePlan(), op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CompletionDialog().text});
  EXPECT_EQ(db.Count("caixadia"), 0);
  EXPECT_EQ(db.Query("SELECT id, valormov, valordivida FROM Clientes"),
            "1|0.0|0.0\n2|0.0|0.0\n3|0.0|0.0");
  // Here `fullsync` counts as kept, unlike for Molvera and Tindrel, where it must end with sync at
  // 1.
  ExpectCleaned(db, before,
                {"anulacoes", "cf", "cartoesmov", "FA", "artigos", "cartoes", "fullsync"},
                {"Clientes"});
}

TEST(Bravik, EmptiesItsDocumentTablesAndZeroesStockLeavingSalesAlone) {
  ProductFolder folder(Edition::Bravik, ProductDatabase::FixtureSql("bravik.sql"));
  ProductDatabase& db = folder.db();
  const auto before = RowCounts(db);
  const std::string customers = db.Query("SELECT * FROM Clientes");
  ScriptedOperator op;
  folder.Run(StandardPurgePlan(), op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CompletionDialog().text});
  EXPECT_EQ(db.Query("SELECT * FROM Clientes"), customers);
  // The stock rows remain with their quantity at zero, so this table is checked here and not
  // expected to be empty.
  EXPECT_EQ(db.Query("SELECT artigo, existencia FROM Existencias ORDER BY artigo"),
            "LEITE|0.0\nPAO|0.0");
  ExpectCleaned(db, before, {"vendas", "Clientes", "artigos"}, {"Existencias"});
}

// A missing table ends this edition's run with an exception, where Tindrel's run carries on. What
// was emptied before the failure stays emptied.
TEST(Bravik, MissingTableStopsTheRunThere) {
  ProductFolder folder(Edition::Bravik, ProductDatabase::FixtureSql("bravik.sql"));
  ProductDatabase& db = folder.db();
  db.Exec("DROP TABLE GT");
  ScriptedOperator op;
  try {
    folder.Run(StandardPurgePlan(), op);
    FAIL() << "GT is missing";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: GT"), std::string::npos) << e.what();
  }
  // Not even the completion dialog may appear after a failed run.
  EXPECT_TRUE(op.dialogs.empty());
  // numdoc has 0 rows here, not the 1 of a completed run: it was emptied early, and the numbering
  // step that fills it again comes last.
  for (const char* emptied : {"AD", "\"FA Anuladas\"", "GRExt", "\"GRExt Anuladas\"", "numdoc"})
    EXPECT_EQ(db.Count(emptied), 0) << emptied;
  for (const char* untouched : {"GTExt", "NC", "tblFEAP", "Existencias"})
    EXPECT_EQ(db.Count(untouched), 2) << untouched;
  // Zeroing the stock keeps its rows, so the count of 2 above cannot show that the update did not
  // run; the sum can.
  EXPECT_EQ(db.Query("SELECT SUM(existencia) FROM Existencias"), "52.5");
}

}  // namespace
}  // namespace dravolin::cleaning
