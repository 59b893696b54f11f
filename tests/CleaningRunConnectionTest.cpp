// The run's connection between statements, on real product folders: one connection is kept
// from statement to statement, a statement after the database file changed reaches what its
// path names now (or fails under its own policy), and none is left open however the run ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "OpenFiles.h"
#include "ProductFolder.h"
#include "db/DatabaseError.h"

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::BeforeStep;
using testing::OpenFilesUnder;
using testing::ProductDatabase;
using testing::ProductFolder;
using testing::ScriptedOperator;

const char* kSchema = R"sql(
  CREATE TABLE a (id INTEGER); INSERT INTO a VALUES (1), (2);
  CREATE TABLE b (id INTEGER); INSERT INTO b VALUES (1);
  CREATE TABLE c (id INTEGER); INSERT INTO c VALUES (1);
  CREATE TABLE numdoc (vd INTEGER);
)sql";

const EditionSet kAll = {Edition::Molvera, Edition::Tindrel, Edition::Quesny, Edition::Bravik};

int OpenFiles(const ProductFolder& folder) {
  const auto n = OpenFilesUnder(std::filesystem::path(folder.ClearPath()).parent_path());
  if (!n) ADD_FAILURE() << "this system does not list open files";
  return n.value_or(-1);
}

struct Ending {
  const char* name;
  PurgePlan plan;
  bool fails;
};
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class RunEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(RunEnding, KeepsOneConnectionBetweenStatementsAndNoneAfterTheRun) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);  // the test's own look into the database
  BeforeStep progress;
  int between = -1;
  progress.actions[2] = [&] { between = OpenFiles(folder); };
  ScriptedOperator op;
  if (GetParam().fails)
    EXPECT_THROW(folder.Run(GetParam().plan, op, &progress), db::DatabaseError);
  else
    EXPECT_NO_THROW(folder.Run(GetParam().plan, op, &progress));
  EXPECT_EQ(between, before + 1) << "the first statement's connection, kept for the second";
  EXPECT_EQ(OpenFiles(folder), before);
  EXPECT_FALSE(folder.cn.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEnding,
    ::testing::Values(Ending{"completed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM naoexiste"),
                              Numbering(kAll, "numdoc", "VD", {})},
                             false},
                      Ending{"statement_failed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Statement(kAll, ErrorPolicy::Abort, "DELETE FROM naoexiste")},
                             true},
                      Ending{"numbering_failed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Numbering(kAll, "numdoc", "NAOHA", {})},
                             true}),
    [](const auto& p) { return std::string(p.param.name); });

// Answers Yes and notes how many files are open whenever a box is up.
class CountingOperator final : public Operator {
 public:
  explicit CountingOperator(const ProductFolder& folder) : folder_(folder) {}
  DialogResult MessageBox(const Dialog& dialog) override {
    openDuringBoxes.push_back(OpenFiles(folder_));
    return dialog.buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
  }
  void Terminate() override {}
  std::vector<int> openDuringBoxes;

 private:
  const ProductFolder& folder_;
};

TEST(RunConnection, NoneWaitsOnTheOperatorAtAQuestionOrTheCompletion) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);
  CountingOperator op(folder);
  const PurgePlan plan = {
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
      Question(kAll, "Pergunta?", {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b")}, {}),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  CleaningRun(folder.cn, folder.cmd, folder.numdoc, op).Execute(plan);
  EXPECT_EQ(op.openDuringBoxes, (std::vector<int>{before, before}));
  EXPECT_EQ(folder.db().Count("a") + folder.db().Count("b") + folder.db().Count("c"), 0);
}

TEST(RunConnection, NoneWaitsOnTheOperatorAtAQuestionBeforeAnyStatement) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);
  CountingOperator op(folder);
  const PurgePlan plan = {
      Question(kAll, "Pergunta?", {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b")}, {}),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  CleaningRun(folder.cn, folder.cmd, folder.numdoc, op).Execute(plan);
  EXPECT_EQ(op.openDuringBoxes, (std::vector<int>{before, before}))
      << "the explicit open's connection is given up before the question too";
  EXPECT_EQ(folder.db().Count("b") + folder.db().Count("c"), 0);
}

class FileMovedAway : public ::testing::TestWithParam<ErrorPolicy> {};

// Statement 2 finds the database file moved away and another one about to take its place: the
// kept connection is not used, and the failed reconnect ends the run whatever the statement's
// policy, because a lost connection says nothing about the statement itself.
TEST_P(FileMovedAway, EndsTheRunAtTheNextStatementWhateverItsPolicy) {
  SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE();
  const ErrorPolicy policy = GetParam();
  ProductFolder folder(Edition::Bravik, kSchema);
  folder.db().Exec("VACUUM INTO 'outra.db'");
  BeforeStep progress;
  progress.actions[2] = [] { std::filesystem::rename("produto.db", "antiga.db"); };
  progress.actions[3] = [] { std::filesystem::rename("outra.db", "produto.db"); };
  const PurgePlan plan = {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                          Statement(kAll, policy, "DELETE FROM b"),
                          Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  ScriptedOperator op;
  try {
    folder.Run(plan, op, &progress);
    ADD_FAILURE() << "the run went on without its database";
  } catch (const db::DatabaseError& e) {
    EXPECT_TRUE(e.IsTransient()) << e.sqlState() << " " << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty());
  ProductDatabase moved("antiga.db");  // the first statement only
  EXPECT_EQ(moved.Count("a") * 100 + moved.Count("b") * 10 + moved.Count("c"), 11);
  ProductDatabase other("outra.db");  // never reached
  EXPECT_EQ(other.Count("a") * 100 + other.Count("b") * 10 + other.Count("c"), 211);
}

INSTANTIATE_TEST_SUITE_P(Policies, FileMovedAway,
                         ::testing::Values(ErrorPolicy::Abort, ErrorPolicy::Ignore),
                         [](const auto& p) {
                           return p.param == ErrorPolicy::Abort ? "Abort" : "Ignore";
                         });

}  // namespace
}  // namespace dravolin::cleaning
