/*
 * Lets a test stand in for the person at the dialogs and act at chosen steps. Dialogs are recorded
 * in the order they are shown. One with just an Ok button uses up no answer; the others take the
 * scripted answers from front to back, so a script lists the answers to questions alone. The step
 * hook looks up the number of the starting step and runs the action stored under it, if there is
 * one.
 */
#pragma once
// An operator for tests: records every dialog and answers from a list.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "cleaning/Operator.h"
#include "cleaning/RunProgress.h"

namespace dravolin::testing {

class ScriptedOperator final : public cleaning::Operator {
 public:
  explicit ScriptedOperator(std::deque<cleaning::DialogResult> answers = {})
      : answers_(std::move(answers)) {}

  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog) override {
    dialogs.push_back(dialog);
    if (dialog.buttons == cleaning::DialogButtons::Ok) return cleaning::DialogResult::Ok;
    // A question beyond the script fails the test but still gets No, so the run can go on.
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question: " << dialog.text;
      return cleaning::DialogResult::No;
    }
    const cleaning::DialogResult answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Terminate() override { ++terminations; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& d : dialogs) texts.push_back(d.text);
    return texts;
  }

  std::vector<cleaning::Dialog> dialogs;
  int terminations = 0;

 private:
  std::deque<cleaning::DialogResult> answers_;
};

// Does something just before the statement or numbering row of a given number starts.
class BeforeStep final : public cleaning::RunProgress {
 public:
  BeforeStep() = default;
  BeforeStep(std::size_t number, std::function<void()> action) {
    actions[number] = std::move(action);
  }
  void OpeningDatabase() override {}
  void StepStarting(std::size_t number, std::size_t) override {
    if (auto it = actions.find(number); it != actions.end()) it->second();
  }

  std::map<std::size_t, std::function<void()>> actions;
};

}  // namespace dravolin::testing
