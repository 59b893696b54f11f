#pragma once
// The texts of every box and of the progress window, for the tests that measure each text of
// each window and box against its control with a front end's own font metrics, at a machine's
// font and DPI (TextFitTest.cpp on Qt, win32/TextFitTest.cpp on Windows).
#include <functional>
#include <string>
#include <vector>

#include "app/ErrorReport.h"
#include "app/WindowLayout.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"

namespace dravolin::testing {

// Every box the program shows: the run's own, each question of the plan, and the error report
// with a driver's message of the usual length.
inline std::vector<cleaning::Dialog> EveryBox() {
  std::vector<cleaning::Dialog> boxes{cleaning::CloudConfirmationDialog(),
                                      cleaning::OpenFailureDialog(), cleaning::CompletionDialog()};
  std::function<void(const cleaning::PurgePlan&)> questions = [&](const cleaning::PurgePlan& plan) {
    for (const cleaning::PurgeStep& step : plan) {
      if (const auto* q = std::get_if<cleaning::QuestionStep>(&step.kind)) {
        boxes.push_back(cleaning::QuestionDialog(q->text));
        questions(q->yesSteps);
        questions(q->noSteps);
      }
    }
  };
  questions(cleaning::StandardPurgePlan());
  boxes.push_back(app::ErrorReportDialog(
      "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist "
      "(SQLSTATE 08001)"));
  return boxes;
}

// Every line the progress window shows: the opening, a step's with the largest numbers a plan
// has, and the line it is sized for.
inline std::vector<std::string> EveryProgressText() {
  return {app::kOpeningText, app::ProgressText(99, 99), app::ProgressText(888, 888),
          app::ProgressWindowLayout().components[0].caption};
}

}  // namespace dravolin::testing
