#include "ProgressWindowRun.h"

#ifdef DRAVOLIN_WITH_WINDOW
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "YesOperator.h"
#include "app/qt/QtOperator.h"
#include "app/qt/_main.h"
#include "cleaning/StandardPurgePlan.h"

bool ProgressWindowAvailable() {
  return true;
}

namespace {

struct DisplayChosen {
  explicit DisplayChosen(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    dravolin::app::PrepareToolkit();
  }
};

// The program's toolkit and window on `display`, as the program starts them, and the window on
// screen with what follows its start done, as when the operator clicks in it.
struct OnDisplay : DisplayChosen {
  explicit OnDisplay(const std::string& display) : DisplayChosen(display), application(argc, argv) {
    main.show();
    dravolin::app::WaitForExposure(main);
    QApplication::processEvents();
  }
  int argc = 1;
  char name[10] = "run_bench";
  char* argv[2] = {name, nullptr};
  QApplication application;
  dravolin::app::Tmain main;
};

}  // namespace

double ProgressStepMicroseconds(const std::string& display, int steps, int rounds) {
  OnDisplay on(display);
  dravolin::app::QtOperator progress(&on.main);
  progress.OpeningDatabase();  // the window shown and on screen: what follows are steps
  std::vector<double> perStep;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= steps; ++i)
      progress.StepStarting(static_cast<std::size_t>(i), static_cast<std::size_t>(steps));
    perStep.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        steps);
  }
  std::sort(perStep.begin(), perStep.end());
  return perStep[perStep.size() / 2];
}

double RunWithProgressWindow(const std::string& display) {
  OnDisplay on(display);
  dravolin::app::Tmain& main = on.main;
  // The click: the questions answered Yes, the progress window the program's own.
  YesOperator op;
  dravolin::app::QtOperator progress(&main);
  progress.Prepare();  // as the program does once its window is up
  const auto start = std::chrono::steady_clock::now();
  dravolin::cleaning::CleaningRun(main.cn, main.cmd, main.numdoc, op, &progress)
      .Execute(dravolin::cleaning::StandardPurgePlan());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!op.completed) std::exit(1);
  return seconds;
}
#else
bool ProgressWindowAvailable() {
  return false;
}

double RunWithProgressWindow(const std::string&) {
  return 0;
}

double ProgressStepMicroseconds(const std::string&, int, int) {
  return 0;
}
#endif
