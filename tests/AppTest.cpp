// The operator window under Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "DialogAnswerer.h"
#include "ProductDatabase.h"
#include "WindowScenarios.h"
#include "app/VersionText.h"
#include "app/WindowModel.h"
#include "app/qt/QtOperator.h"
#include "app/qt/_main.h"
#include "cleaning/CleaningRun.h"

namespace dravolin::app {
namespace {

using testing::ExpectedBox;
using testing::FolderEntries;
using testing::ProductDatabase;
using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

// Fixture for tests that drive a real window. Each test gets a new one, already shown and active,
// because focus and key events depend on an active window.
class Window : public ::testing::Test {
 protected:
  Window() {
    window.show();
    QApplication::setActiveWindow(&window);
    // EXPECT and not ASSERT: a fatal assertion returns from the function it is in, which a
    // constructor does not allow. A test therefore still runs after this wait has failed.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Sends Tab to whichever widget has the focus now and returns the one that has it afterwards, so
  // successive calls walk the tab order. Something in the window must already have the focus.
  QWidget* AfterTab() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget();
  }
  // Members are destroyed in reverse order: the window goes first, while the answerer and the
  // folder still exist.
  TestFolder folder;
  testing::DialogAnswerer boxes;  // no box may come up that a test does not expect
  Tmain window;
};

struct Expected {
  const char* name;
  const char* text;
  QRect geometry;
  // When true, only the top left corner of the geometry is compared, plus that the right edge fits
  // in the window. Label1 must thus sit at (25, 8), while its listed 181 by 16 is not checked, as
  // text size varies with the fonts at hand.
  bool sizedToText;
};

TEST_F(Window, HasTheDesignedComponentsTextsAndGeometry) {
  EXPECT_EQ(window.objectName(), "main");
  EXPECT_EQ(window.size(), QSize(595, 227));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_FALSE(window.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
  const Expected expected[] = {
      {"Label1", "LIMPEZA DE BASE DE DADOS", {25, 8, 181, 16}, true},
      {"Label2",
       "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
       "experimental.",
       {25, 36, 544, 13},
       true},
      {"Label3",
       "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno conhecimento de "
       "que "
       "a sua utilização indevida poderá causar a perda irreversível dos dados do programa.",
       {28, 58, 560, 29},
       false},
      {"Label4",
       "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da utilização "
       "deste "
       "programa. Tenha em atenção que as seguranças são importantes e imprescindiveis para o "
       "funcionamento de qualquer aplicação informática.",
       {27, 101, 526, 57},
       false},
      {"btcondicoes", "Li e aceito as condições", {101, 183, 253, 25}, false},
      {"btcancel", "Sair", {461, 183, 75, 25}, false},
      {"btexec", "Executar", {359, 183, 97, 25}, false},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    QWidget* w = window.findChild<QWidget*>(e.name);
    ASSERT_NE(w, nullptr);
    // A name in the table must belong to a QLabel or a QPushButton; for another kind of widget the
    // second cast would give null and the call on it would crash.
    const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                  : qobject_cast<QPushButton*>(w)->text();
    EXPECT_EQ(text, QString::fromUtf8(e.text));
    if (e.sizedToText) {
      EXPECT_EQ(w->pos(), e.geometry.topLeft());
      EXPECT_LE(w->geometry().right(), window.width()) << "must fit in the window";
    } else {
      EXPECT_EQ(w->geometry(), e.geometry);
    }
  }
  EXPECT_TRUE(window.Label3->wordWrap());
  EXPECT_TRUE(window.Label4->wordWrap());
  EXPECT_TRUE(window.Label1->font().bold());
  EXPECT_EQ(window.Label1->font().pixelSize(), 13);
  EXPECT_EQ(window.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
  EXPECT_EQ(window.Label2->font().pixelSize(), 11);
  EXPECT_EQ(window.Label2->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(window.Label3->font().pixelSize(), 11);
  EXPECT_EQ(window.windowTitle(), "Orvalde Dravolin V4.0.3");
}

// Tab passes over disabled and hidden widgets. Before acceptance the cycle is btcondicoes,
// btcancel; afterwards btcondicoes is hidden and btexec enabled, so it becomes btcancel, btexec.
TEST_F(Window, ExecutarIsReachableOnlyAfterTheConditionsAreAccepted) {
  EXPECT_FALSE(window.btexec->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), window.btcondicoes);
  EXPECT_EQ(AfterTab(), window.btcancel);
  EXPECT_EQ(AfterTab(), window.btcondicoes) << "Executar must be skipped";

  QTest::mouseClick(window.btcondicoes, Qt::LeftButton);
  EXPECT_TRUE(window.btcondicoes->isHidden());
  EXPECT_TRUE(window.btexec->isEnabled());
  // The focus is set explicitly so that the second walk starts from a known control, wherever the
  // click and the hiding of btcondicoes left it.
  window.btcancel->setFocus();
  EXPECT_EQ(AfterTab(), window.btexec);
  EXPECT_EQ(AfterTab(), window.btcancel);
}

TEST_F(Window, AcceptingTheConditionsByKeyboardLeavesTheFocusOnSair) {
  // One Space accepts the conditions; a second one must not start the irreversible run.
  ASSERT_EQ(QApplication::focusWidget(), window.btcondicoes);
  // Hiding the focused button makes Qt hand the focus on. It must land on btcancel, because btexec
  // is enabled by the same step and would react to the next Space.
  QTest::keyClick(window.btcondicoes, Qt::Key_Space);
  ASSERT_TRUE(window.btcondicoes->isHidden());
  EXPECT_EQ(QApplication::focusWidget(), window.btcancel) << "the next control in tab order";
  EXPECT_FALSE(window.btexec->hasFocus());
}

// ---- The scenarios every front end shares (WindowScenarios.h) ---------------------------

// The Qt window, shown and active; its boxes answered through one DialogAnswerer for all the
// windows a test makes, so that no box ever goes unanswered.
class QtFrontEnd {
 public:
  // The first instance creates the shared answerer and owns it; one made while that lives borrows
  // it. Starting seen_ at the current count keeps boxes answered for an earlier window out of this
  // one's reports.
  QtFrontEnd() {
    if (!answerer_) answerer_ = own_ = new testing::DialogAnswerer;
    seen_ = answerer_->seen.size();
    answerer_->progressShown = answerer_->progressVisibleDuringABox = false;
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Only the owner deletes the answerer, and it clears the static pointer so that the next test
  // makes a new one. The owner has to outlive the borrowers, which reach the answerer through that
  // pointer.
  ~QtFrontEnd() {
    if (!own_) return;
    delete own_;
    answerer_ = nullptr;
  }
  QtFrontEnd(const QtFrontEnd&) = delete;
  QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  void Accept() { QTest::mouseClick(window.btcondicoes, Qt::LeftButton); }
  // The answers are queued before the click, so they are in place by the time the run brings up
  // its boxes. Title and text are left null here; what the boxes said is reported by Seen().
  // Returns without waiting for the end, for callers that act during a run.
  void StartExecutar(const std::vector<testing::Answer>& answers) {
    for (testing::Answer a : answers) answerer_->Expect({{QString(), QString(), Press(a)}});
    QTest::mouseClick(window.btexec, Qt::LeftButton);
  }
  testing::RunSeen Executar(const std::vector<testing::Answer>& answers) {
    StartExecutar(answers);
    return WaitForTheEnd();
  }
  // Leaves the window in one of three ways, then collects what was shown. EnterOnSair sends Return
  // to the focused widget without moving the focus, so the caller must already have it on Sair.
  testing::RunSeen Leave(testing::LeaveBy by) {
    switch (by) {
      case testing::LeaveBy::Sair:
        QTest::mouseClick(window.btcancel, Qt::LeftButton);
        break;
      case testing::LeaveBy::EnterOnSair:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
      case testing::LeaveBy::CloseBox:
        RequestClose();
        break;
    }
    return WaitForTheEnd();
  }
  // The window's loop runs, taking events as they come, until `condition` holds or the bound
  // passes.
  bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(kBoundMs);
    QTimer bound;  // wakes the loop when the bound passes and nothing else comes
    bound.setSingleShot(true);
    bound.start(kBoundMs);
    // The condition is tested before the deadline, so one that already holds returns true without
    // processing an event, and one that comes true with the last event still counts.
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      // Sleeps until an event arrives. Without the timer above, a window gone silent would block
      // here and the deadline would not be looked at again.
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }
  testing::RunSeen WaitForTheEnd() {
    // A run that does not end is recorded as a failure, but Seen() is still returned, so the
    // caller can also report which boxes came up.
    EXPECT_TRUE(WaitFor([this] { return !window.Running(); })) << "the run never ended";
    return Seen();
  }
  std::string ProgressText() const {
    // Visibility is checked as well as the title, since a progress window can remain a child of
    // the main window after it is hidden. With none visible the result is an empty string.
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->windowTitle() == testing::kProgressWindowTitle && d->isVisible())
        return d->findChild<QLabel*>("progressText")->text().toStdString();
    return {};
  }
  // Takes the button's object name, such as "btexec", which must exist. click() does nothing on a
  // disabled button.
  void Press(const char* button) { window.findChild<QPushButton*>(button)->click(); }
  void RequestClose() { window.windowHandle()->close(); }  // what the window manager does
  void TakeQueued() { QCoreApplication::processEvents(); }
  bool WindowUp() const { return window.isVisible(); }
  bool ExecutarEnabled() const { return window.btexec->isEnabled(); }
  bool CarriesOn() const { return window.isVisible() && window.isEnabled(); }
  // The Qt progress window's texts and modality are the ProgressWindow tests' own.
  void ExpectProgressAsDesigned() const {}

  Tmain window;

 private:
  // Turns a scenario's answer into what the answerer is to press: a key, the close button or a
  // button's exact label, accent included. No breaks out of the switch to the final return.
  static QString Press(testing::Answer a) {
    switch (a) {
      case testing::Answer::Default:
        return testing::kEnter;
      case testing::Answer::Escape:
        return testing::kEscape;
      case testing::Answer::CloseBox:
        return testing::kCloseButton;
      case testing::Answer::Ok:
        return "OK";
      case testing::Answer::Yes:
        return "Sim";
      case testing::Answer::No:
        break;
    }
    return "Não";
  }

  // What the window showed since the last time it was asked.
  testing::RunSeen Seen() {
    testing::DialogAnswerer& boxes = *answerer_;
    testing::RunSeen run;
    // Only boxes added since the previous call are reported: if the first run showed two, seen_
    // becomes 2 and the next report starts at index 2.
    for (std::size_t i = seen_; i < boxes.seen.size(); ++i) {
      const testing::SeenBox& b = boxes.seen[i];
      testing::Box box{b.title.toStdString(),
                       b.text.toStdString(),
                       cleaning::DialogIcon::None,
                       {},
                       b.defaultButton.toStdString()};
      for (const QString& button : b.buttons) box.buttons.insert(button.toStdString());
      // NoIcon keeps the None set above. An icon with no counterpart in DialogIcon, such as a
      // warning, goes to `unexpected`, and the box is still listed.
      if (b.icon == QMessageBox::Critical)
        box.icon = cleaning::DialogIcon::Error;
      else if (b.icon == QMessageBox::Information)
        box.icon = cleaning::DialogIcon::Information;
      else if (b.icon == QMessageBox::Question)
        box.icon = cleaning::DialogIcon::Question;
      else if (b.icon != QMessageBox::NoIcon)
        run.unexpected.push_back("a warning icon on " + box.text);
      run.boxes.push_back(box);
    }
    seen_ = boxes.seen.size();
    run.progressShown = boxes.progressShown;
    run.progressVisibleDuringABox = boxes.progressVisibleDuringABox;
    // Cleared once copied, so that the next report does not inherit progress seen in this one.
    boxes.progressShown = boxes.progressVisibleDuringABox = false;
    // Ended means that the window is gone, which differs from a run being over: after a run the
    // window may stay up.
    run.ended = !window.isVisible();
    return run;
  }

  static constexpr int kBoundMs = 60000;  // a failure bound, never what is observed
  std::size_t seen_ = 0;
  // Shared by the instances alive at one time; null when there is no owner.
  static inline testing::DialogAnswerer* answerer_ = nullptr;
  testing::DialogAnswerer* own_ = nullptr;
};

}  // namespace
}  // namespace dravolin::app

namespace dravolin::testing {
// Runs the shared scenarios against QtFrontEnd. The macro has to stand in the namespace where the
// suite is declared, which is why dravolin::app is closed and reopened around it.
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, WindowScenario, app::QtFrontEnd);
}  // namespace dravolin::testing

namespace dravolin::app {
namespace {

// Finds the progress window by its title, hidden or not, among the descendants of `main`; null
// when there is none.
QDialog* ProgressWindow(QWidget* main) {
  for (QDialog* d : main->findChildren<QDialog*>())
    if (d->windowTitle() == "Limpeza em curso") return d;
  return nullptr;
}

TEST(ProgressWindow, HasOneOwnerWhicheverGoesFirst) {
  {  // the operator goes first: its progress window goes with it
    QWidget main;
    {
      QtOperator op(&main);
      op.ShowProgress(ProgressOf(1, 2));
      ASSERT_NE(ProgressWindow(&main), nullptr);
    }
    EXPECT_EQ(ProgressWindow(&main), nullptr);
  }
  {  // the main window goes first: the operator must not delete the progress window again
    // On the heap so that it can be deleted while the operator still lives. The operator's
    // destructor then runs at the end of the block, where a second delete of the dialog would do
    // its damage.
    auto* main = new QWidget;
    QtOperator op(main);
    op.ShowProgress(ProgressOf(1, 2));
    // A QPointer turns null when its object is destroyed, so the check after the delete does not
    // touch a dangling pointer.
    QPointer<QDialog> progress = ProgressWindow(main);
    ASSERT_TRUE(progress);
    delete main;
    EXPECT_TRUE(progress.isNull());
  }
}

TEST(ProgressWindow, SaysTheDatabaseIsOpeningThenCountsTheStatementsInThePlatformsControls) {
  QWidget main;
  main.show();
  QtOperator op(&main);
  op.ShowProgress(ProgressOf(0, 0));
  QDialog* progress = ProgressWindow(&main);
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(progress->isModal());
  EXPECT_EQ(progress->size(), QSize(320, 64));
  const auto* line = progress->findChild<QLabel*>("progressText");
  const auto* bar = progress->findChild<QProgressBar*>("progressBar");
  ASSERT_TRUE(line && bar);
  EXPECT_EQ(line->text(), "A abrir a base de dados…");
  EXPECT_EQ(bar->value(), 0);
  // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator, so the totals of
  // ProgressOf(0, 0) must not reach the bar as they are.
  EXPECT_LT(bar->minimum(), bar->maximum()) << "nothing counted yet: an empty bar, not a busy one";
  op.ShowProgress(ProgressOf(2, 5));
  EXPECT_EQ(ProgressWindow(&main), progress) << "one window for the whole run";
  EXPECT_EQ(line->text(), "A executar a instrução 2 de 5…");
  // The bar counts finished statements: while the second of five is running, one is done, so the
  // value is 1 of 5.
  EXPECT_EQ(bar->value(), 1);
  EXPECT_EQ(bar->maximum(), 5);
  op.HideProgress();
  EXPECT_FALSE(progress->isVisible());
}

// ---- Yes/No boxes: only "Sim" is Yes -------------------------------------------------------

struct YesNoCase {
  std::string name;
  cleaning::Dialog dialog;
  QString press;
  cleaning::DialogResult answer;
};

// Window is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class YesNoBox : public Window, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNoBox, EscapeTheCloseButtonAndEnterAnswerNo) {
  const cleaning::Dialog& dialog = GetParam().dialog;
  QtOperator op(&window);
  // Queued first, because MessageBox() returns only once the box has been answered. Here the title
  // and text are given too, unlike in StartExecutar.
  boxes.Expect({{QString::fromStdString(dialog.title), QString::fromStdString(dialog.text),
                 GetParam().press}});
  EXPECT_EQ(op.MessageBox(dialog), GetParam().answer);
}

// Crosses two dialogs with five ways out, ten cases in all, named like "question_escape".
// GoogleTest accepts only letters, digits and underscores in these names, hence "nao" without its
// accent.
std::vector<YesNoCase> YesNoCases() {
  using cleaning::DialogResult;
  const std::pair<const char*, QString> ways[] = {{"escape", testing::kEscape},
                                                  {"close_button", testing::kCloseButton},
                                                  {"enter", testing::kEnter},
                                                  {"nao", "Não"},
                                                  {"sim", "Sim"}};
  std::vector<YesNoCase> cases;
  for (const auto& [box, dialog] :
       {std::pair{"cloud_confirmation", cleaning::CloudConfirmationDialog()},
        std::pair{"question", cleaning::QuestionDialog("Deseja eliminar os cartões?")}}) {
    for (const auto& [way, press] : ways)
      cases.push_back({std::string(box) + "_" + way, dialog, press,
                       press == "Sim" ? DialogResult::Yes : DialogResult::No});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, YesNoBox, ::testing::ValuesIn(YesNoCases()),
                         [](const auto& p) { return p.param.name; });

TEST(VersionText, IsMajorMinorReleaseOrZeros) {
  EXPECT_EQ(FormatVersionText(std::nullopt), "0.0.0");
  EXPECT_EQ(FormatVersionText(FileVersion{0x00040000, 0x00030000}), "4.0.3");
  // Each number holds two 16-bit parts, high one first: 0x000A0014 is 10 and 20, 0x001E0063 is 30
  // and 99. The last part is dropped, so the text is 10.20.30.
  EXPECT_EQ(FormatVersionText(FileVersion{0x000A0014, 0x001E0063}), "10.20.30");
  EXPECT_EQ(VersionText(), "4.0.3");
}

}  // namespace
}  // namespace dravolin::app
