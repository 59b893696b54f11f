#pragma once
// The model in which purge plans are written: an ordered list of steps, each applying to a
// set of editions. A plan is data; CleaningRun carries out any plan it is given.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "datalink/Edition.h"

namespace dravolin::cleaning {

using datalink::Edition;

class EditionSet {
 public:
  constexpr EditionSet() = default;
  constexpr EditionSet(std::initializer_list<Edition> editions) {
    for (Edition e : editions) bits_ |= Bit(e);
  }
  // Every edition of the edition table.
  static constexpr EditionSet All() {
    EditionSet all;
    for (const datalink::EditionRow& row : datalink::kEditions) all.bits_ |= Bit(row.edition);
    return all;
  }
  constexpr bool Contains(Edition e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool operator==(const EditionSet&) const = default;

 private:
  // An edition without its row in the edition table is refused: in a constant plan group, at
  // compile time.
  static constexpr unsigned Bit(Edition e) {
    if (e == Edition::None) return 0u;
    if (!datalink::HasRow(e)) throw std::invalid_argument("an edition without its row");
    return 1u << static_cast<unsigned>(e);
  }
  unsigned bits_ = 0;
};

enum class ErrorPolicy {
  Abort,   // a failure ends the run and is reported
  Ignore,  // a failure is passed over in silence
};

struct PurgeStep;

struct StatementStep {
  std::string text;  // sent to the database exactly as written
  ErrorPolicy policy = ErrorPolicy::Abort;
};

struct QuestionStep {
  std::string text;                 // the question put to the operator
  std::vector<PurgeStep> yesSteps;  // carried out on Yes
  std::vector<PurgeStep> noSteps;   // carried out on any other answer
};

// Inserts one row in `table` with `requiredColumn` and those of `optionalColumns` the table
// has set to 0. Always Abort.
struct NumberingStep {
  std::string table;
  std::string requiredColumn;
  std::vector<std::string> optionalColumns;
};

struct PurgeStep {
  EditionSet editions;
  std::variant<StatementStep, QuestionStep, NumberingStep> kind;
};

using PurgePlan = std::vector<PurgeStep>;

// One handler per kind of step, for std::visit over PurgeStep::kind: each handler takes its
// kind by name, so a kind that no handler takes does not compile.
template <class... Handlers>
struct StepVisitor : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
StepVisitor(Handlers...) -> StepVisitor<Handlers...>;

inline PurgeStep Statement(EditionSet editions, ErrorPolicy policy, std::string text) {
  return {editions, StatementStep{std::move(text), policy}};
}

inline PurgeStep Question(EditionSet editions, std::string text, std::vector<PurgeStep> yesSteps,
                          std::vector<PurgeStep> noSteps) {
  return {editions, QuestionStep{std::move(text), std::move(yesSteps), std::move(noSteps)}};
}

inline PurgeStep Numbering(EditionSet editions, std::string table, std::string requiredColumn,
                           std::vector<std::string> optionalColumns) {
  return {editions,
          NumberingStep{std::move(table), std::move(requiredColumn), std::move(optionalColumns)}};
}

}  // namespace dravolin::cleaning
