#pragma once
#include <string_view>
#include <vector>

#include "cleaning/Operator.h"
#include "cleaning/PurgePlan.h"
#include "cleaning/RunProgress.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/Table.h"

namespace dravolin::datalink {
class DataLinkFiles;
}

namespace dravolin::cleaning {

// The run's own dialogs.
Dialog CloudConfirmationDialog();
Dialog OpenFailureDialog();
Dialog CompletionDialog();
Dialog QuestionDialog(std::string_view question);

// One run of the cleaning: detect the edition in the current folder, have the operator confirm
// the cloud installation's state (for an edition whose row asks it), secure and read the data
// link, open the database, carry out the plan, report the end.
// Failures other than opening the database and Ignore statements leave Execute as exceptions
// (file errors, database errors) for the caller to report.
class CleaningRun {
 public:
  CleaningRun(db::Connection& cn, db::Command& cmd, db::Table& numdoc, Operator& op,
              RunProgress* progress = nullptr)
      : cn_(cn), cmd_(cmd), numdoc_(numdoc), operator_(op), progress_(progress) {}

  void Execute(const PurgePlan& plan);

 private:
  // Secures and reads the data link, opens the database and carries out the plan; false when
  // the database does not open.
  bool Clean(const PurgePlan& plan, const datalink::DataLinkFiles& files,
             const datalink::EditionProbe& probe);
  void RunSteps(const std::vector<PurgeStep>& steps);
  void RunStatement(const StatementStep& step);
  void RunQuestion(const QuestionStep& step);
  void RunNumbering(const NumberingStep& step);
  void Starting();

  db::Connection& cn_;
  db::Command& cmd_;
  db::Table& numdoc_;
  Operator& operator_;
  RunProgress* progress_;
  Edition edition_ = Edition::None;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
};

}  // namespace dravolin::cleaning
