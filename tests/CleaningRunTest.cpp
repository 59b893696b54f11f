// The cleaning run on real product folders (data link + SQLite database), with small plans.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ProductFolder.h"
#include "cleaning/CleaningRun.h"
#include "datalink/DataLinkScrambler.h"
#include "datalink/FileError.h"
#include "db/DatabaseError.h"

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::BeforeStep;
using testing::FolderEntries;
using testing::ProductFolder;
using testing::ReadFile;
using testing::ScriptedOperator;
using testing::ToBytes;
using testing::WriteFile;
constexpr DialogResult kYes = DialogResult::Yes;
constexpr DialogResult kNo = DialogResult::No;

// The counts tell a run from no run: a starts with 2 rows, b and c with 1. The numdoc row 9, 9, Z
// cannot be mistaken for the one the numbering step writes, and the default of serie shows up when
// an insert leaves that column out.
const char* kSchema = R"sql(
  CREATE TABLE a (id INTEGER); INSERT INTO a VALUES (1), (2);
  CREATE TABLE b (id INTEGER); INSERT INTO b VALUES (1);
  CREATE TABLE c (id INTEGER); INSERT INTO c VALUES (1);
  CREATE TABLE log (v TEXT);
  CREATE TABLE numdoc (vd INTEGER, FA INTEGER, serie TEXT DEFAULT 'A');
  INSERT INTO numdoc VALUES (9, 9, 'Z');
)sql";

const EditionSet kAll = EditionSet::All();

// Leaves a row in log when the step runs, so the rows show which branch of a question was taken
// and in what order. The value is pasted between single quotes, so it must not hold one itself.
PurgeStep Log(std::string v) {
  return Statement(kAll, ErrorPolicy::Abort, "INSERT INTO log VALUES ('" + v + "')");
}

// a and b emptied (a missing table ignored between them), a nested question, the numbering row.
PurgePlan TestPlan() {
  // The numbering step names VD although the table says vd, and lists TK, which the table does not
  // have. Runs of this plan complete all the same, so the plan also covers letter case and an
  // absent listed column. The delete on c applies to Bravik alone.
  return {
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
      Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM naoexiste"),
      Statement({Edition::Bravik}, ErrorPolicy::Abort, "DELETE FROM c"),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM numdoc"),
      Question(kAll, "Pergunta 1?",
               {Log("sim1"), Question(kAll, "Pergunta 2?", {Log("sim2")}, {Log("nao2")})},
               {Log("nao1")}),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b"),
      Numbering(kAll, "numdoc", "VD", {"TK", "FA"}),
  };
}

class RunByEdition : public ::testing::TestWithParam<datalink::EditionRow> {};

// Follows one complete run in each edition: the dialogs in order, the files left behind, the rows
// left in the database and the closed connection.
TEST_P(RunByEdition, CompletesAndEndsTheProgram) {
  const Edition edition = GetParam().edition;
  ProductFolder folder(edition, kSchema);
  // Read before the run, because the run deletes the clear file and these bytes are needed for the
  // comparison afterwards.
  const SecretBytes clear = ReadFile(folder.ClearPath());
  // Molvera is asked the cloud confirmation before the plan's own question, so it needs a Yes in
  // front. The No goes to "Pergunta 1?" in each edition. Nothing is scripted for the completion
  // dialog.
  ScriptedOperator op(edition == Edition::Molvera ? std::deque{kYes, kNo} : std::deque{kNo});
  folder.Run(TestPlan(), op);

  std::vector<std::string> expected = {"Pergunta 1?", CompletionDialog().text};
  if (edition == Edition::Molvera)
    expected.insert(expected.begin(), CloudConfirmationDialog().text);
  EXPECT_EQ(op.Texts(), expected);
  EXPECT_EQ(op.dialogs.back(), CompletionDialog());
  EXPECT_EQ(op.terminations, 1);

  // The whole folder is compared, so a clear data link left beside the scrambled one would fail
  // here. substr(2) drops the leading "./" of the path to match the bare entry names.
  EXPECT_EQ(FolderEntries(),
            (std::set<std::string>{"produto.db", folder.ScrambledPath().substr(2)}));
  EXPECT_EQ(datalink::DataLinkScrambler::Unscramble(ReadFile(folder.ScrambledPath())), clear);
  // Counts cannot be negative, so a sum of 0 means both tables are empty. That b is empty also
  // shows the run went on after the ignored failure on naoexiste and after the question.
  EXPECT_EQ(folder.db().Count("a") + folder.db().Count("b"), 0);
  EXPECT_EQ(folder.db().Count("c"), edition == Edition::Bravik ? 0 : 1);
  // With No, the first question runs its second list alone: neither sim1 nor a row of the nested
  // question appears.
  EXPECT_EQ(folder.db().Query("SELECT v FROM log"), "nao1");
  // The old 9|9|Z row is gone. The new row has 0 in vd and FA, and serie was left to its default
  // A.
  EXPECT_EQ(folder.db().Query("SELECT * FROM numdoc"), "0|0|A");
  EXPECT_FALSE(folder.cn.Connected());
}

// The edition name becomes the test name suffix, so it has to be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Editions, RunByEdition, ::testing::ValuesIn(datalink::kEditions),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CloudConfirmation, IsExactlyTheTwoLinesWithNoIconAndNoAsDefault) {
  const Dialog d = CloudConfirmationDialog();
  EXPECT_EQ(
      d.text,
      "SE O MOLVERA FOR UMA VERSÃO \"CLOUD\" COM DATACENTER DEVERÁ TER O DATACENTER LIMPO E O "
      "SINCRONIZADOR PARADO ANTES DE CONTINUAR\nTEM A CERTEZA?");
  EXPECT_EQ(d.title, "Confirmação");
  EXPECT_EQ(d.buttons, DialogButtons::YesNo);
  EXPECT_EQ(d.icon, DialogIcon::None);
  // No is the default button, so confirming the dialog without choosing refuses the cleaning.
  EXPECT_EQ(d.defaultButton, DialogResult::No);
  // A plan question has the same title, buttons and default as the cloud confirmation, but carries
  // the question icon.
  EXPECT_EQ(QuestionDialog("Q?"), (Dialog{"Q?", "Confirmação", DialogButtons::YesNo,
                                          DialogIcon::Question, DialogResult::No}));
  EXPECT_EQ(OpenFailureDialog(), (Dialog{"Não é possivel abrir a base de dados!", "Aviso",
                                         DialogButtons::Ok, DialogIcon::Error, DialogResult::Ok}));
  EXPECT_EQ(CompletionDialog(),
            (Dialog{"LIMPEZA DE BASE DE DADOS EFECTUADA", "AVISO", DialogButtons::Ok,
                    DialogIcon::Information, DialogResult::Ok}));
}

// The confirmation comes before the data link is converted and before the database is opened, so a
// No leaves both files as they were. The program is still ended once, as after a completed run.
TEST(CloudConfirmation, RefusalEndsTheProgramTouchingNothing) {
  ProductFolder folder(Edition::Molvera, kSchema);
  const SecretBytes clear = ReadFile(folder.ClearPath());
  ScriptedOperator op({kNo});
  folder.Run(TestPlan(), op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CloudConfirmationDialog().text});
  EXPECT_EQ(op.terminations, 1);
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Molvera.udl"}));
  EXPECT_EQ(ReadFile("Molvera.udl"), clear);
  EXPECT_EQ(folder.db().Count("a"), 2);
  EXPECT_FALSE(folder.cn.Connected());
}

// The asked list holds the plan's questions alone; the test adds the completion text. The log
// field is the expected query result, with a newline between rows.
struct QuestionCase {
  const char* name;
  std::deque<DialogResult> answers;
  std::vector<std::string> asked;
  const char* log;
};

class Questions : public ::testing::TestWithParam<QuestionCase> {};

// Quesny gets no cloud confirmation, so the first scripted answer goes straight to "Pergunta 1?".
TEST_P(Questions, RunTheChosenListInOrder) {
  ProductFolder folder(Edition::Quesny, kSchema);
  ScriptedOperator op(GetParam().answers);
  folder.Run(TestPlan(), op);
  std::vector<std::string> asked = GetParam().asked;
  asked.push_back(CompletionDialog().text);
  EXPECT_EQ(op.Texts(), asked);
  // rowid follows the order of insertion, so this checks the order of the steps as well as which
  // ones ran.
  EXPECT_EQ(folder.db().Query("SELECT v FROM log ORDER BY rowid"), GetParam().log);
}

// Yes then No runs sim1, asks the nested question and runs nao2, giving "sim1\nnao2". An Ok result
// takes the same list as No, so the first list needs a real Yes.
INSTANTIATE_TEST_SUITE_P(
    Answers, Questions,
    ::testing::Values(
        QuestionCase{"yes_yes", {kYes, kYes}, {"Pergunta 1?", "Pergunta 2?"}, "sim1\nsim2"},
        QuestionCase{"yes_no", {kYes, kNo}, {"Pergunta 1?", "Pergunta 2?"}, "sim1\nnao2"},
        QuestionCase{"no", {kNo}, {"Pergunta 1?"}, "nao1"},
        QuestionCase{"ok_counts_as_no", {DialogResult::Ok}, {"Pergunta 1?"}, "nao1"}),
    [](const auto& p) { return p.param.name; });

// The first run converts the clear data link before it fails, so the second one has the scrambled
// file alone to start from. Both must fail in the same way.
TEST(Abort, FailedStatementStopsTheRunAndTheNextRunStartsOverFromTheScrambledDataLink) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  const PurgePlan plan = {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                          Statement(kAll, ErrorPolicy::Abort, "DELETE FROM naoexiste"),
                          Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b")};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScriptedOperator op;
    try {
      folder.Run(plan, op);
      FAIL() << "the missing table must stop the run";
    } catch (const db::DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("no such table: naoexiste"), std::string::npos);
    }
    // The failure reaches the caller as an exception; the run itself neither shows a dialog nor
    // ends the program.
    EXPECT_TRUE(op.dialogs.empty()) << "the run shows nothing itself";
    EXPECT_EQ(op.terminations, 0);
    // Work done before the failing statement stays done: a is empty although the run was aborted,
    // while b, which comes after the failure, keeps its row.
    EXPECT_EQ(folder.db().Count("a"), 0);
    EXPECT_EQ(folder.db().Count("b"), 1);
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Tindrel.xdl"}));
    EXPECT_FALSE(folder.cn.Connected());
    // Without this row, a count of 0 after the second run would prove nothing, since the first run
    // had already emptied a.
    folder.db().Exec("INSERT INTO a VALUES (3)");  // the second run must empty it again
  }
}

// VD is required, unlike the columns in the list: a missing TK in the shared plan does not stop a
// run, but a missing VD does.
TEST(Numbering, MissingRequiredColumnFailsWithoutARowAndALaterRunStartsAfresh) {
  ProductFolder folder(Edition::Bravik,
                       "CREATE TABLE numdoc (FA INTEGER, serie TEXT DEFAULT 'A');");
  const PurgePlan plan = {Numbering(kAll, "numdoc", "VD", {"FA"})};
  ScriptedOperator op;
  try {
    folder.Run(plan, op);
    FAIL() << "numdoc has no VD";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "A tabela \"numdoc\" não tem a coluna \"VD\"");
  }
  EXPECT_EQ(folder.db().Count("numdoc"), 0);
  // The failure must leave neither the numdoc object active nor the connection open, or the next
  // run on the same folder would not start from a clean state.
  EXPECT_FALSE(folder.numdoc.Active());
  EXPECT_FALSE(folder.cn.Connected());

  // Spelled Vd while the plan says VD, so the second run also shows that the column is matched
  // without regard to case.
  folder.db().Exec("ALTER TABLE numdoc ADD COLUMN Vd INTEGER");
  ScriptedOperator again;
  folder.Run(plan, again);
  EXPECT_EQ(folder.db().Query("SELECT FA, serie, Vd FROM numdoc"), "0|A|0");
}

// Here the table itself is missing, so the error comes from the database rather than from the
// check for the required column.
TEST(Numbering, MissingNumberingTableFailsWithTheDatabasesMessage) {
  ProductFolder folder(Edition::Quesny, "CREATE TABLE a (id INTEGER);");
  ScriptedOperator op;
  EXPECT_THROW(folder.Run({Numbering(kAll, "numdoc", "VD", {})}, op), db::DatabaseError);
  EXPECT_TRUE(op.dialogs.empty());
}

// Steps for other editions are skipped without a question or an error, yet the run is still a full
// one: it opens the database and shows the completion.
TEST(Plan, StepsThatAllExcludeTheEditionStillOpenTheDatabaseAndComplete) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  const PurgePlan plan = {Statement({Edition::Bravik}, ErrorPolicy::Abort, "DELETE FROM a"),
                          Question({Edition::Molvera}, "Pergunta?", {}, {}),
                          Numbering({Edition::Quesny}, "numdoc", "VD", {})};
  ScriptedOperator op;
  folder.Run(plan, op);
  EXPECT_EQ(op.Texts(), std::vector<std::string>{CompletionDialog().text});
  EXPECT_EQ(folder.db().Count("a"), 2);

  // The same plan now ends in the open failure, which proves that the database is opened even when
  // no step applies. That ending does not terminate the program, unlike completion.
  std::filesystem::remove(folder.db().path());  // now the database cannot be opened
  ScriptedOperator op2;
  folder.Run(plan, op2);
  EXPECT_EQ(op2.dialogs, std::vector<Dialog>{OpenFailureDialog()});
  EXPECT_EQ(op2.terminations, 0);
}

// Neither the clear nor the scrambled file exists. The run reports this as an error and must not
// leave an empty scrambled file behind.
TEST(DataLink, NoneAtAllIsFileNotFoundAndCreatesNothing) {
  ProductFolder folder(Edition::Quesny, kSchema);
  std::filesystem::remove(folder.ClearPath());
  ScriptedOperator op;
  try {
    folder.Run(TestPlan(), op);
    FAIL() << "no data link";
  } catch (const datalink::FileError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_TRUE(op.dialogs.empty());
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"produto.db"});
}

class UnusableDataLink : public ::testing::TestWithParam<SecretBytes> {};

// Conversion does not depend on the link being usable: the clear file is replaced by the scrambled
// one first, and the open fails afterwards.
TEST_P(UnusableDataLink, ShowsTheOpenFailureAfterSecuringIt) {
  ProductFolder folder(Edition::Bravik, kSchema);
  WriteFile(folder.ClearPath(), GetParam());
  ScriptedOperator op;
  folder.Run(TestPlan(), op);
  EXPECT_EQ(op.dialogs, std::vector<Dialog>{OpenFailureDialog()});
  EXPECT_EQ(op.terminations, 0);
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Bravik.xdl"}));
  // Scrambling keeps the length, so the empty data link becomes an empty scrambled file.
  EXPECT_EQ(ReadFile("Bravik.xdl").size(), GetParam().size());
  EXPECT_EQ(folder.db().Count("a"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, UnusableDataLink,
    ::testing::Values(SecretBytes{},
                      ToBytes("[oledb]\r\nProvider=Desconhecido;Data Source=x\r\n")));

// A data link saved by an editor in UTF-16 without its byte-order mark is read as that editor
// wrote it: converted, then opened.
TEST(DataLink, Utf16WithoutItsByteOrderMarkIsConvertedAndOpened) {
  ProductFolder folder(Edition::Bravik, kSchema);
  const SecretBytes clear = testing::Utf16DataLinkWithoutMark(folder.db().InitString());
  WriteFile(folder.ClearPath(), clear);
  ScriptedOperator op({kYes, kYes});
  folder.Run(TestPlan(), op);
  EXPECT_EQ(op.dialogs.back(), CompletionDialog());
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Bravik.xdl"}));
  // The scrambled copy holds the file's original bytes, still without the mark; the conversion of
  // the encoding does not alter what is stored.
  EXPECT_EQ(datalink::DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl")), clear);
  EXPECT_EQ(folder.db().Count("a"), 0);
}

// One the program cannot read as a data link stays where it is, unconverted, and the run stops
// with a message naming it before anything else happens.
TEST(DataLink, UnreadableClearFileStaysAndEndsTheRunNamingIt) {
  ProductFolder folder(Edition::Bravik, kSchema);
  // The explicit length of 8 is needed because the literal contains a zero byte; without it the
  // string would end after 6 bytes.
  const SecretBytes junk = ToBytes(std::string("\x01\x02junk\x00\xff", 8));
  WriteFile(folder.ClearPath(), junk);
  ScriptedOperator op;
  try {
    folder.Run(TestPlan(), op);
    ADD_FAILURE() << "a clear data link that cannot be read must not be converted";
  } catch (const datalink::FileError& e) {
    EXPECT_EQ(e.path(), folder.ClearPath());
    EXPECT_NE(std::string(e.what()).find("não é uma ligação de dados que este programa consiga "
                                         "ler"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty());
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Bravik.udl"}));
  EXPECT_EQ(ReadFile(folder.ClearPath()), junk);
  EXPECT_EQ(folder.db().Count("a"), 2);
}

// Opening is recorded as {0, 0}, which cannot be confused with a step because step numbers start
// at 1.
class RecordingProgress final : public RunProgress {
 public:
  void OpeningDatabase() override { seen.emplace_back(0, 0); }
  void StepStarting(std::size_t number, std::size_t total) override {
    seen.emplace_back(number, total);
  }
  std::vector<std::pair<std::size_t, std::size_t>> seen;
};

TEST(Progress, CountsEveryStatementAndNarrowsTheTotalOnceAQuestionIsAnswered) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  ScriptedOperator op({kNo});
  RecordingProgress progress;
  folder.Run(TestPlan(), op, &progress);
  // the open ({0, 0}), a, naoexiste, numdoc, then the question (at most 2 more), b, the
  // numbering row
  using P = std::pair<std::size_t, std::size_t>;
  // Five steps always run for Tindrel: a, naoexiste, numdoc, b and the numbering row. The longer
  // answer adds 2, so the total starts at 7. No adds just nao1, so from step 4 the total is 6. The
  // question has no entry of its own, and the ignored failing statement counts like the rest.
  EXPECT_EQ(progress.seen,
            (std::vector<P>{{0, 0}, {1, 7}, {2, 7}, {3, 7}, {4, 6}, {5, 6}, {6, 6}}));

  std::filesystem::remove(folder.db().path());  // the open fails: it was announced all the same
  RecordingProgress failing;
  ScriptedOperator again;
  folder.Run(TestPlan(), again, &failing);
  EXPECT_EQ(failing.seen, (std::vector<P>{{0, 0}}));
  EXPECT_EQ(again.dialogs, std::vector<Dialog>{OpenFailureDialog()});
}

TEST(DataLink, PasswordCannotPointTheRunAtAnotherDatabase) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  // It has the same schema as the product database, so a run that reached it would succeed and
  // empty a; the count of 2 below shows that it did not.
  testing::ProductDatabase other("outra.db", kSchema);
  // The SQLite3 driver knows no braces: the password would end its pair and name a database.
  const std::string p = other.path().string();
  // The quotes make everything from x to NoCreat=1 one password value. Passed on unchecked, its
  // semicolons would split it into separate pairs, with Database naming the other file. The
  // expected result is an open failure with both databases untouched.
  WriteFile(folder.ClearPath(),
            testing::WindowsDataLink(u"Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3\";"
                                     u"Password=\"x;Database=" +
                                     std::u16string(p.begin(), p.end()) + u";NoCreat=1\""));
  ScriptedOperator op;
  folder.Run(TestPlan(), op);
  EXPECT_EQ(op.dialogs, std::vector<Dialog>{OpenFailureDialog()});
  EXPECT_EQ(other.Count("a"), 2);
  EXPECT_EQ(other.Count("numdoc"), 1);
  EXPECT_EQ(folder.db().Count("a"), 2);
}

// Ignore covers a statement the database rejects, such as the delete on a missing table in the
// shared plan. It does not cover losing the database, which would otherwise let the run report
// completion without having cleaned b and c.
TEST(Ignore, LostDatabaseEndsTheRunInsteadOfBeingPassedOver) {
  ProductFolder folder(Edition::Quesny, kSchema);
  const PurgePlan plan = {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                          Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM b"),
                          Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM c")};
  // The database goes away between two statements: the reconnect for "DELETE FROM b" fails.
  BeforeStep removeDatabase(2, [&] { std::filesystem::remove(folder.db().path()); });
  ScriptedOperator op;
  try {
    folder.Run(plan, op, &removeDatabase);
    FAIL() << "a statement that cannot reach the database must not be passed over";
  } catch (const db::DatabaseError& e) {
    // 08 is the SQLSTATE class for connection errors; the class is compared because the exact code
    // within it does not matter here.
    EXPECT_EQ(e.sqlState().substr(0, 2), "08") << e.sqlState() << " " << e.what();
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty()) << "no completion";
  EXPECT_EQ(op.terminations, 0);
  // SQLite can create an empty database when the file is missing, and the deletes would then run
  // against the wrong one.
  EXPECT_FALSE(std::filesystem::exists(folder.db().path())) << "nothing may be created";
}

TEST(Ignore, LockTimeOutEndsTheRunInsteadOfBeingPassedOver) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  std::u16string init = folder.db().InitString();
  // The 10 is the length of "NoCreat=1;", so the replacement keeps that setting and adds the
  // timeout after it. If the text were not found, replace would throw.
  init.replace(init.find(u"NoCreat=1;"), 10, u"NoCreat=1;Timeout=50;");  // wait 50 ms for a lock
  WriteFile(folder.ClearPath(), testing::WindowsDataLink(init));
  const PurgePlan plan = {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                          Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM b")};
  // Another program holds the database locked from the second statement on.
  std::optional<testing::ExclusiveLock> held;
  BeforeStep lock(2, [&] { held.emplace(folder.db()); });
  ScriptedOperator op;
  try {
    folder.Run(plan, op, &lock);
    FAIL() << "a statement that timed out must not be passed over";
  } catch (const db::DatabaseError& e) {
    // HYT00 is the ODBC state for an expired timeout. Like a lost connection, it ends the run in
    // spite of the Ignore policy.
    EXPECT_EQ(e.sqlState(), "HYT00") << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  // The lock has to go before the counts below, which read the same database.
  held.reset();
  EXPECT_TRUE(op.dialogs.empty()) << "no completion";
  EXPECT_EQ(folder.db().Count("a"), 0);
  EXPECT_EQ(folder.db().Count("b"), 1);
}

// An immutable file can be read but not deleted, even by root. So the scrambled copy gets written,
// the deletion fails, and the run must stop there with an error naming the clear file.
TEST(DataLink, UndeletableClearFileEndsTheRunBeforeTheDatabase) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "chattr +i needs root";
  ProductFolder folder(Edition::Bravik, kSchema);
  const SecretBytes clear = ReadFile(folder.ClearPath());
  if (std::system("chattr +i Bravik.udl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this file system has no immutable attribute";
  ScriptedOperator op;
  try {
    folder.Run(TestPlan(), op);
    // ADD_FAILURE goes on where FAIL would return, so the immutable attribute is still removed
    // below.
    ADD_FAILURE() << "a clear data link that stays must not go unreported";
  } catch (const datalink::FileError& e) {
    EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    EXPECT_EQ(e.path(), folder.ClearPath());
    EXPECT_NE(std::string(e.what()).find("./Bravik.udl"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("ligação de dados em claro"), std::string::npos)
        << e.what();
  }
  // Must come before the test ends, or the file could not be deleted with the rest of the folder.
  std::system("chattr -i Bravik.udl");
  EXPECT_TRUE(op.dialogs.empty());
  // Both files are present because the scrambled copy is written before the clear one is deleted;
  // a failed deletion loses nothing.
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"produto.db", "Bravik.udl", "Bravik.xdl"}));
  EXPECT_EQ(datalink::DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl")), clear);
  EXPECT_EQ(folder.db().Count("a"), 2);
  EXPECT_FALSE(folder.cn.Connected());
}

// A clear data link that is a link, or a file with another name: converting it and deleting the
// name would leave the password in clear elsewhere and report success.
class ClearDataLinkWithAnotherName : public ::testing::TestWithParam<testing::LinkKind> {};

// The real file is moved into a subfolder and the expected name becomes a link to it. Symbolic and
// hard links must both be refused, with the same message, before any conversion.
TEST_P(ClearDataLinkWithAnotherName, EndsTheRunBeforeTheDatabaseTouchingNothing) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  const SecretBytes clear = ReadFile(folder.ClearPath());
  std::filesystem::create_directory("outros");
  std::filesystem::rename(folder.ClearPath(), "outros/ligacao.udl");
  MAKE_LINK_OR_SKIP(GetParam(), "outros/ligacao.udl", folder.ClearPath());
  // Taken after the link is made, so it includes the link and the subfolder; an added scrambled
  // file or a removed link would both show as a difference.
  const std::set<std::string> before = FolderEntries();
  ScriptedOperator op;
  try {
    folder.Run(TestPlan(), op);
    ADD_FAILURE() << "the run must not use a clear data link whose content lives on elsewhere";
  } catch (const datalink::FileError& e) {
    EXPECT_EQ(e.path(), folder.ClearPath());
    EXPECT_NE(std::string(e.what()).find("tem de ser um ficheiro normal"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty());
  EXPECT_EQ(FolderEntries(), before);
  EXPECT_EQ(ReadFile("outros/ligacao.udl"), clear);
  EXPECT_EQ(folder.db().Count("a"), 2);
  EXPECT_FALSE(folder.cn.Connected());
}

INSTANTIATE_TEST_SUITE_P(Links, ClearDataLinkWithAnotherName,
                         ::testing::Values(testing::LinkKind::Symbolic, testing::LinkKind::Hard),
                         [](const auto& p) {
                           return p.param == testing::LinkKind::Symbolic ? "symbolic" : "hard";
                         });

}  // namespace
}  // namespace dravolin::cleaning
