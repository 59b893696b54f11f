#pragma once
#include <cstdio>
#include <cstdlib>

#include "cleaning/CleaningRun.h"

// The operator of a timed run: answers Yes to every question and notes the completion.
class YesOperator final : public dravolin::cleaning::Operator {
 public:
  dravolin::cleaning::DialogResult MessageBox(const dravolin::cleaning::Dialog& dialog) override {
    using namespace dravolin::cleaning;
    if (dialog == OpenFailureDialog()) {
      std::fprintf(stderr, "run_bench: the database did not open\n");
      std::exit(1);
    }
    if (dialog == CompletionDialog()) completed = true;
    return dialog.buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
  }
  void Terminate() override {}
  bool completed = false;
};
