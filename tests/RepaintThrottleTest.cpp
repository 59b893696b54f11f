// The progress: the event loop gets a turn at the first step, then at most one per interval;
// every step is painted before it runs; a progress window hidden by a message box comes back at
// the next step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/qt/QtOperator.h"
#include "app/RepaintThrottle.h"
#include "app/WindowLayout.h"

namespace dravolin::app {
namespace {

TEST(RepaintThrottle, PaintsTheFirstStepThenAtMostOncePerInterval) {
  using std::chrono::milliseconds;
  RepaintThrottle throttle;
  const RepaintThrottle::Clock::time_point t0{};
  struct Call {
    int atMs;
    bool due;
  };
  const Call calls[] = {{0, true},   {1, false},  {49, false}, {50, true},
                        {99, false}, {100, true}, {400, true}, {420, false}};
  for (const Call& c : calls)
    EXPECT_EQ(throttle.Due(t0 + milliseconds(c.atMs)), c.due) << "at " << c.atMs << " ms";
}

QWidget* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Limpeza em curso") return w;
  return nullptr;
}

TEST(ProgressWindow, HiddenByAMessageBoxComesBackAtTheNextStepWithItsNumber) {
  QWidget main;
  main.show();
  QtOperator op(&main);
  op.StepStarting(1, 3);
  QWidget* progress = ProgressWindow();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  progress->hide();  // as a message box does
  op.StepStarting(2, 3);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->findChild<QWidget*>("progressText")->accessibleName(),
            "A executar a instrução 2 de 3…");
}

// What the progress window's line and bar painted: the line's text (as assistive technology
// reads it) at each of its paints, and how many times the bar was painted.
class Paints final : public QObject {
 public:
  Paints(QWidget* line, QWidget* bar) : line_(line), bar_(bar) {
    line_->installEventFilter(this);
    bar_->installEventFilter(this);
  }
  QStringList texts;
  int barPaints = 0;

 protected:
  bool eventFilter(QObject* widget, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    if (widget == line_) texts << line_->accessibleName();
    if (widget == bar_) ++barPaints;
    return false;
  }

 private:
  QWidget* line_;
  QWidget* bar_;
};

TEST(ProgressWindow, ShowsEveryStepBeforeItRuns) {
  // Steps in quick succession, as short statements come: the one about to run may be long.
  // Each moves the bar by several pixels; the first one also ends the busy bar of the opening.
  QWidget main;
  main.show();
  QtOperator op(&main);
  op.OpeningDatabase();
  QWidget* progress = ProgressWindow();
  ASSERT_NE(progress, nullptr);
  QWidget* line = progress->findChild<QWidget*>("progressText");
  QWidget* bar = progress->findChild<QWidget*>("progressBar");
  ASSERT_TRUE(line && bar);
  Paints painted(line, bar);
  for (std::size_t number = 1; number <= 5; ++number) {
    SCOPED_TRACE(number);
    const int barPaintsBefore = painted.barPaints;
    op.StepStarting(number, 44);
    ASSERT_FALSE(painted.texts.isEmpty()) << "the line was not painted";
    EXPECT_EQ(painted.texts.back(), QString::fromStdString(ProgressText(number, 44)));
    EXPECT_GT(painted.barPaints, barPaintsBefore) << "the bar was not painted";
  }
}

}  // namespace
}  // namespace dravolin::app
