#include "ProgressWindowRun.h"

#ifdef DRAVOLIN_WITH_WINDOW
#include <QApplication>
#include <chrono>
#include <cstdlib>

#include "YesOperator.h"
#include "app/qt/QtOperator.h"
#include "app/qt/_main.h"
#include "cleaning/StandardPurgePlan.h"

bool ProgressWindowAvailable() {
  return true;
}

double RunWithProgressWindow(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char name[] = "run_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  dravolin::app::Tmain main;
  main.show();
  QApplication::processEvents();
  // The click: the questions answered Yes, the progress window the program's own.
  YesOperator op;
  dravolin::app::QtOperator progress(&main);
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
#endif
