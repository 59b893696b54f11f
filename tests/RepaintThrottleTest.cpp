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

// The text the progress line had (as assistive technology reads it) each time it was painted.
class PaintedTexts final : public QObject {
 public:
  QStringList texts;

 protected:
  bool eventFilter(QObject* line, QEvent* event) override {
    if (event->type() == QEvent::Paint) texts << static_cast<QWidget*>(line)->accessibleName();
    return false;
  }
};

TEST(ProgressWindow, NamesEveryStepOnScreenBeforeItRuns) {
  // Steps in quick succession, as short statements come: the one about to run may be long.
  QWidget main;
  main.show();
  QtOperator op(&main);
  op.StepStarting(1, 44);
  QWidget* progress = ProgressWindow();
  ASSERT_NE(progress, nullptr);
  PaintedTexts painted;
  progress->findChild<QWidget*>("progressText")->installEventFilter(&painted);
  for (std::size_t number = 2; number <= 5; ++number) {
    SCOPED_TRACE(number);
    op.StepStarting(number, 44);
    ASSERT_FALSE(painted.texts.isEmpty()) << "nothing painted";
    EXPECT_EQ(painted.texts.back(), QString::fromStdString(ProgressText(number, 44)));
  }
}

}  // namespace
}  // namespace dravolin::app
