#pragma once
// What the operator window does whatever the front end: one list of scenarios, run over a
// driver per front end (the Qt window offscreen, the Win32 window under Wine). A front end
// driver makes its window shown and active in a fresh test folder, and gives:
//   void Accept()                        presses "Li e aceito as condições"
//   void StartExecutar(answers)          presses Executar and returns at once; the boxes that
//                                        come are answered in order
//   RunSeen WaitForTheEnd()              runs the window's loop until the run started has ended
//                                        (or the window has gone); what it showed
//   RunSeen Executar(answers)            the two above
//   bool WaitFor(condition)              runs the window's loop until `condition()` holds; false
//                                        when the failure bound passes first
//   std::string ProgressText()           the progress window's line, "" when it is not up
//   void Press(const char* button)       presses a button of the window (by its name) and
//                                        returns at once
//   void RequestClose()                  what the window manager does for the close box
//   void TakeQueued()                    has the window's loop take what is queued for it
//   RunSeen Leave(LeaveBy how)           leaves by Sair or the close box (no box expected)
//   bool ExecutarEnabled()
//   bool WindowUp()                      the main window is there and shown
//   bool CarriesOn()                     the window is up, takes input, the program goes on
//   void ExpectProgressAsDesigned()      what the front end's tests know of the last run's
//                                        progress window
// Each front end's test file instantiates the list for its driver.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ProductDatabase.h"
#include "app/ErrorReport.h"
#include "app/WindowLayout.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/Operator.h"

namespace dravolin::testing {

// How the operator answers a box: Default is Enter on its default button.
enum class Answer { Default, Escape, CloseBox, Ok, Yes, No };

enum class LeaveBy { Sair, EnterOnSair, CloseBox };

// A message box as it came up; buttons by their text ("OK", "Sim", "Não").
struct Box {
  std::string title, text;
  cleaning::DialogIcon icon = cleaning::DialogIcon::None;
  std::set<std::string> buttons;
  std::string defaultButton;
};

// What a press of Executar (or a way out) showed and did.
struct RunSeen {
  std::vector<Box> boxes;
  std::vector<std::string> unexpected;  // boxes beyond the answers, closed with their safe answer
  bool progressShown = false;
  bool progressVisibleDuringABox = false;
  bool ended = false;  // the program ends: the window is gone
};

template <class FrontEnd>
class WindowScenario : public ::testing::Test {
 protected:
  TestFolder folder;
  FrontEnd ui;
};

TYPED_TEST_SUITE_P(WindowScenario);

// A failure the operator can reach: its own message in the application's error box, once the
// progress window is out of the way; the window carries on and the next press gets it again.
TYPED_TEST_P(WindowScenario, FailureIsReportedWithItsOwnMessageAndTheWindowCarriesOn) {
  const struct {
    const char* what;
    std::string dataLink;  // "": none in the folder
    std::string title;
    std::vector<std::string> parts;  // of the box's text
    bool progress;                   // the progress window came up first
    std::set<std::string> left;      // the folder afterwards
  } failures[] = {
      {"no data link",
       "",
       app::kApplicationTitle,
       {"Nenhum ficheiro de ligação de dados", "Molvera.xdl"},
       false,
       {}},
      {"a statement fails",
       "sessoes",
       app::kApplicationTitle,
       {"vendas"},
       true,
       {"Tindrel.xdl", "produto.db"}},
      {"the database does not open",
       "ausente",
       "Aviso",
       {"Não é possivel abrir a base de dados!"},
       true,
       {"Tindrel.xdl"}},
  };
  this->ui.Accept();
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
    if (f.dataLink == "sessoes") {  // no "vendas": the first statement fails
      ProductDatabase db("produto.db", "CREATE TABLE sessoes (id INTEGER);");
      WriteFile("Tindrel.udl", db.DataLink());
    } else if (f.dataLink == "ausente") {
      WriteFile("Tindrel.udl", ProductDatabase("ausente.db").DataLink());  // never made
    }
    for (int press = 1; press <= 2; ++press) {
      SCOPED_TRACE(press);
      const RunSeen run = this->ui.Executar({Answer::Default});
      ASSERT_TRUE(run.unexpected.empty()) << run.unexpected.front();
      ASSERT_EQ(run.boxes.size(), 1u);
      const Box& box = run.boxes[0];
      EXPECT_EQ(box.title, f.title);
      EXPECT_EQ(box.icon, cleaning::DialogIcon::Error);
      EXPECT_EQ(box.buttons, std::set<std::string>{"OK"});
      for (const std::string& part : f.parts)
        EXPECT_NE(box.text.find(part), std::string::npos) << box.text;
      if (press == 1) {
        EXPECT_EQ(run.progressShown, f.progress);
      }
      EXPECT_FALSE(run.progressVisibleDuringABox);
      EXPECT_FALSE(run.ended);
      EXPECT_TRUE(this->ui.CarriesOn());
      EXPECT_TRUE(this->ui.ExecutarEnabled());
      EXPECT_EQ(FolderEntries(), f.left) << "stays secured";
    }
  }
}

// Escape or the close box on the cloud confirmation: the program ends and nothing was touched.
TYPED_TEST_P(WindowScenario, RefusedCloudConfirmationEndsTheProgramTouchingNothing) {
  for (const Answer refusal : {Answer::Escape, Answer::CloseBox}) {
    SCOPED_TRACE(refusal == Answer::Escape ? "escape" : "close box");
    TypeParam w;  // a window of its own for each way
    SecretBytes clear;
    {
      ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
      clear = db.DataLink();
      WriteFile("Molvera.udl", clear);
    }
    w.Accept();
    const RunSeen run = w.Executar({refusal});
    ASSERT_TRUE(run.unexpected.empty()) << run.unexpected.front();
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, cleaning::CloudConfirmationDialog().text);
    EXPECT_FALSE(run.progressShown);
    EXPECT_TRUE(run.ended) << "a refusal ends the program";
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.udl", "produto.db"}));
    EXPECT_EQ(ReadFile("Molvera.udl"), clear);
    EXPECT_EQ(ProductDatabase("produto.db").Count("vendas"), 2);
    std::filesystem::remove("Molvera.udl");
    std::filesystem::remove("produto.db");
  }
}

// Sair (pressed, or Enter on it, before or after accepting) and the close box end the program
// without a box and without touching the data link.
TYPED_TEST_P(WindowScenario, SairAndTheCloseBoxEndTheProgramWithoutTouchingAnything) {
  const std::string dataLink = "[oledb]\r\nProvider=SQLOLEDB.1;Data Source=nowhere\r\n";
  WriteFile("Tindrel.udl", ToBytes(dataLink));
  const struct {
    const char* how;
    bool accept;
    LeaveBy by;
  } ways[] = {
      {"Sair pressed", true, LeaveBy::Sair},
      {"Enter on Sair", true, LeaveBy::EnterOnSair},
      {"Sair before accepting", false, LeaveBy::Sair},
      {"the close box", false, LeaveBy::CloseBox},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    TypeParam w;
    if (way.accept) w.Accept();
    const RunSeen run = w.Leave(way.by);
    EXPECT_TRUE(run.unexpected.empty()) << run.unexpected.front();
    EXPECT_TRUE(run.ended) << "the program ends";
    EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.udl"});
  }
}

// A whole Molvera run through the real boxes: each box as designed, the progress window away
// while one is up, and a completed run ends the program.
TYPED_TEST_P(WindowScenario, CompletedMolveraRunThroughTheRealMessageBoxesEndsTheProgram) {
  {
    ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
    WriteFile("Molvera.udl", db.DataLink());
  }
  this->ui.Accept();
  const RunSeen run = this->ui.Executar(
      {Answer::Yes, Answer::Default, Answer::Escape, Answer::No, Answer::Default});
  ASSERT_TRUE(run.unexpected.empty()) << run.unexpected.front();
  ASSERT_EQ(run.boxes.size(), 5u);
  const std::set<std::string> yesNo = {"Não", "Sim"};
  const Box& cloud = run.boxes[0];
  EXPECT_EQ(cloud.title, "Confirmação");
  EXPECT_EQ(cloud.text, cleaning::CloudConfirmationDialog().text);
  EXPECT_EQ(cloud.icon, cleaning::DialogIcon::None);
  EXPECT_EQ(cloud.buttons, yesNo);
  EXPECT_EQ(cloud.defaultButton, "Não");
  EXPECT_EQ(run.boxes[1].text, "Deseja eliminar os cartões?");
  EXPECT_EQ(run.boxes[2].text, "Deseja inicializar o saldo dos cartões?");
  EXPECT_EQ(run.boxes[3].text, "Deseja cancelar a atribuição dos cartões a clientes?");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.boxes[i].title, "Confirmação");
    EXPECT_EQ(run.boxes[i].icon, cleaning::DialogIcon::Question);
    EXPECT_EQ(run.boxes[i].buttons, yesNo);
    EXPECT_EQ(run.boxes[i].defaultButton, "Não");
  }
  const Box& done = run.boxes[4];
  EXPECT_EQ(done.title, "AVISO");
  EXPECT_EQ(done.text, "LIMPEZA DE BASE DE DADOS EFECTUADA");
  EXPECT_EQ(done.icon, cleaning::DialogIcon::Information);
  EXPECT_EQ(done.buttons, std::set<std::string>{"OK"});
  EXPECT_TRUE(run.progressShown);
  EXPECT_FALSE(run.progressVisibleDuringABox) << "the progress window hides before a box";
  this->ui.ExpectProgressAsDesigned();

  EXPECT_TRUE(run.ended) << "a completed run ends the program";
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.xdl", "produto.db"}));
  ProductDatabase db("produto.db");
  EXPECT_EQ(db.Count("vendas"), 0);
  EXPECT_EQ(db.Count("numdoc"), 1);
  EXPECT_EQ(db.Query("SELECT estado FROM cartoes"), "0\n0");
}

// Executar does nothing until the conditions are accepted, then starts a run.
TYPED_TEST_P(WindowScenario, ExecutarDoesNothingUntilTheConditionsAreAccepted) {
  WriteFile("Tindrel.udl", ToBytes("not a data link"));  // a run would convert it
  EXPECT_FALSE(this->ui.ExecutarEnabled());
  this->ui.Press(app::kExecuteButton);
  const RunSeen nothing = this->ui.WaitForTheEnd();
  EXPECT_TRUE(nothing.boxes.empty() && nothing.unexpected.empty());
  EXPECT_FALSE(nothing.progressShown);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.udl"});
  this->ui.Accept();
  EXPECT_TRUE(this->ui.ExecutarEnabled());
  const RunSeen run = this->ui.Executar({Answer::Default});
  ASSERT_TRUE(run.unexpected.empty()) << run.unexpected.front();
  ASSERT_EQ(run.boxes.size(), 1u) << "the run, which reports the broken data link";
  EXPECT_TRUE(this->ui.CarriesOn());
}

// While a statement waits on another program's lock, the window's thread goes on: the progress
// window is up and names the step, and the window takes its requests. A close request and
// "Sair" do nothing during a run, and Executar starts no second run; once the lock goes, the
// one run completes and ends the program.
TYPED_TEST_P(WindowScenario, TheWindowGoesOnWhileAStatementWaitsOnAnotherProgramsLock) {
  ProductDatabase db("produto.db", ProductDatabase::FixtureSql("tindrel.sql"));
  WriteFile("Tindrel.udl", db.DataLink());
  this->ui.Accept();
  {
    const ExclusiveLock lock(db, false);  // another program in the middle of a write
    this->ui.StartExecutar({Answer::Default});
    ASSERT_TRUE(this->ui.WaitFor([&] {
      return this->ui.ProgressText().rfind("A executar a instrução 1 de ", 0) == 0;
    })) << "the progress window never named the first statement; it shows \""
        << this->ui.ProgressText() << "\"";
    this->ui.RequestClose();
    this->ui.Press(app::kLeaveButton);
    this->ui.Press(app::kExecuteButton);
    this->ui.TakeQueued();
    EXPECT_TRUE(this->ui.WindowUp()) << "the window closed during the run";
    EXPECT_EQ(this->ui.ProgressText().rfind("A executar a instrução 1 de ", 0), 0u)
        << "the statement has not ended: the lock still holds";
  }
  const RunSeen run = this->ui.WaitForTheEnd();
  ASSERT_TRUE(run.unexpected.empty()) << run.unexpected.front();
  ASSERT_EQ(run.boxes.size(), 1u) << "one run: its completion alone";
  EXPECT_EQ(run.boxes[0].text, cleaning::CompletionDialog().text);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(ProductDatabase("produto.db").Count("vendas"), 0);
}

REGISTER_TYPED_TEST_SUITE_P(WindowScenario, FailureIsReportedWithItsOwnMessageAndTheWindowCarriesOn,
                            RefusedCloudConfirmationEndsTheProgramTouchingNothing,
                            SairAndTheCloseBoxEndTheProgramWithoutTouchingAnything,
                            CompletedMolveraRunThroughTheRealMessageBoxesEndsTheProgram,
                            ExecutarDoesNothingUntilTheConditionsAreAccepted,
                            TheWindowGoesOnWhileAStatementWaitsOnAnotherProgramsLock);

}  // namespace dravolin::testing
