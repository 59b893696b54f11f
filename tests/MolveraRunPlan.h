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

// Follows the progress label at each held call of a run: the opening until the first
// statement, then the number of the plan's statement that is next.
class LabelFollower {
 public:
  // Empty when `label` is what the next held call should show, else what is wrong.
  std::string Next(const std::string& label) {
    std::string wrong;
    if (named_ == 0 && label.rfind("A executar", 0) != 0) {
      if (label != "A abrir a base de dados…") wrong = "\"" + label + "\" is not the opening";
    } else if (label != last_ || named_ == 0) {
      ++named_;
      if (label.rfind("A executar a instrução " + std::to_string(named_) + " de ", 0) != 0)
        wrong = "\"" + label + "\" does not name statement " + std::to_string(named_);
    }
    last_ = label;
    return wrong;
  }
  // How many of the plan's statements were named so far.
  std::size_t named() const { return named_; }

 private:
  std::size_t named_ = 0;
  std::string last_;
};

}  // namespace dravolin::testing
