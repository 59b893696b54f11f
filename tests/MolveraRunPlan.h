#pragma once
// The statements of a Molvera run in the order they run, its questions answered as the desktop
// tests answer them: "Não" to deleting the cards, "Sim" to the rest. A numbering row counts as
// one entry (its queries carry its number).
#include <string>
#include <variant>
#include <vector>

#include "cleaning/StandardPurgePlan.h"

namespace dravolin::testing {

inline void CollectMolveraRun(const std::vector<cleaning::PurgeStep>& steps,
                              std::vector<std::string>& out) {
  for (const cleaning::PurgeStep& step : steps) {
    if (!step.editions.Contains(datalink::Edition::Molvera)) continue;
    if (const auto* s = std::get_if<cleaning::StatementStep>(&step.kind))
      out.push_back(s->text);
    else if (const auto* q = std::get_if<cleaning::QuestionStep>(&step.kind))
      CollectMolveraRun(q->text == "Deseja eliminar os cartões?" ? q->noSteps : q->yesSteps, out);
    else
      out.push_back({});
  }
}

inline std::vector<std::string> MolveraRun() {
  std::vector<std::string> plan;
  CollectMolveraRun(cleaning::StandardPurgePlan(), plan);
  return plan;
}

// The step a held call of the run belongs to, from what the call is: the opening until the
// plan's first statement, then each statement of the plan in turn (its place in the plan,
// counted from 1); a call that is not the plan's next statement (a connection made again after
// a question, the numbering row's queries) belongs to the step after the last statement.
class StepOfCall {
 public:
  explicit StepOfCall(std::vector<std::string> plan) : plan_(std::move(plan)) {}
  // The step of the next call: `statement` is its SQL, empty for a connect. 0 is the opening.
  std::size_t Next(const std::string& statement) {
    for (std::size_t i = done_; i < plan_.size() && !statement.empty(); ++i)
      if (plan_[i] == statement) {
        done_ = i + 1;
        return done_;
      }
    return done_ == 0 ? 0 : done_ + 1;
  }

 private:
  std::vector<std::string> plan_;
  std::size_t done_ = 0;  // the plan's entries up to the last statement met
};

// How the progress window's label starts while the call of `step` is held.
inline std::string ExpectedLabel(std::size_t step) {
  return step == 0 ? "A abrir a base de dados…"
                   : "A executar a instrução " + std::to_string(step) + " de ";
}

}  // namespace dravolin::testing
