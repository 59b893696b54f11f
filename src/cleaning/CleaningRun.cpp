#include "cleaning/CleaningRun.h"

#include <algorithm>

#include "datalink/DataLinkFiles.h"
#include "db/DatabaseError.h"

namespace dravolin::cleaning {

Dialog CloudConfirmationDialog() {
  return {
      "SE O MOLVERA FOR UMA VERSÃO \"CLOUD\" COM DATACENTER DEVERÁ TER O DATACENTER LIMPO E "
      "O SINCRONIZADOR PARADO ANTES DE CONTINUAR\nTEM A CERTEZA?",
      "Confirmação", DialogButtons::YesNo, DialogIcon::None, DialogResult::No};
}

Dialog OpenFailureDialog() {
  return {"Não é possivel abrir a base de dados!", "Aviso", DialogButtons::Ok, DialogIcon::Error,
          DialogResult::Ok};
}

Dialog CompletionDialog() {
  return {"LIMPEZA DE BASE DE DADOS EFECTUADA", "AVISO", DialogButtons::Ok, DialogIcon::Information,
          DialogResult::Ok};
}

Dialog QuestionDialog(std::string_view question) {
  return {std::string(question), "Confirmação", DialogButtons::YesNo, DialogIcon::Question,
          DialogResult::No};
}

namespace {

// The most statements (numbering row included) the steps can run for an edition.
std::size_t MostSteps(const std::vector<PurgeStep>& steps, Edition edition) {
  std::size_t n = 0;
  for (const PurgeStep& step : steps) {
    if (!step.editions.Contains(edition)) continue;
    n += std::visit(StepVisitor{[](const StatementStep&) -> std::size_t { return 1; },
                                [edition](const QuestionStep& q) {
                                  return std::max(MostSteps(q.yesSteps, edition),
                                                  MostSteps(q.noSteps, edition));
                                },
                                [](const NumberingStep&) -> std::size_t { return 1; }},
                    step.kind);
  }
  return n;
}

// However the database part of a run ends, no connection is left after it, and the
// description and everything made from it are wiped before the operator is told: the next run
// reads the data link again.
struct ForgetWhenDone {
  db::Connection& cn;
  ~ForgetWhenDone() { cn.Forget(); }
};

}  // namespace

void CleaningRun::Execute(const PurgePlan& plan) {
  const datalink::DataLinkFiles files;
  const datalink::EditionProbe probe = files.DetectEdition();
  const datalink::EditionRow* edition = datalink::FindEdition(probe.edition);
  if (edition && edition->asksCloudConfirmation &&
      operator_.MessageBox(CloudConfirmationDialog()) != DialogResult::Yes) {
    operator_.Terminate();
    return;
  }
  if (!Clean(plan, files, probe)) {
    operator_.MessageBox(OpenFailureDialog());  // the failure's own text is not shown
    return;
  }
  operator_.MessageBox(CompletionDialog());
  operator_.Terminate();
}

bool CleaningRun::Clean(const PurgePlan& plan, const datalink::DataLinkFiles& files,
                        const datalink::EditionProbe& probe) {
  ForgetWhenDone forgetWhenDone{cn_};

  if (probe.clearFound) files.SecureClearDataLink(probe.edition);
  cn_.SetConnectionString(files.ReadDataLink(probe.edition));

  if (progress_) progress_->OpeningDatabase();
  try {
    cn_.Open();
  } catch (const std::exception&) {
    return false;
  }

  edition_ = probe.edition;
  done_ = 0;
  total_ = MostSteps(plan, edition_);
  // One connection from statement to statement, on the one database the run started on.
  cn_.Keep();
  RunSteps(plan);
  return true;
}

void CleaningRun::Starting() {
  if (progress_) progress_->StepStarting(++done_, total_);
}

void CleaningRun::RunSteps(const std::vector<PurgeStep>& steps) {
  for (const PurgeStep& step : steps) {
    if (!step.editions.Contains(edition_)) continue;
    std::visit(StepVisitor{[this](const StatementStep& s) { RunStatement(s); },
                           [this](const QuestionStep& s) { RunQuestion(s); },
                           [this](const NumberingStep& s) { RunNumbering(s); }},
               step.kind);
  }
}

void CleaningRun::RunStatement(const StatementStep& step) {
  Starting();
  cmd_.SetCommandText(step.text);
  if (step.policy == ErrorPolicy::Abort) {
    cmd_.Execute();
    return;
  }
  try {
    cmd_.Execute();
  } catch (const db::DatabaseError& e) {
    // ErrorPolicy::Ignore passes over what the database answered about the statement itself
    // (a missing table or column, a refused statement), in silence. A statement that never
    // reached the database, or did not finish there, leaves its table as it was: that ends
    // the run like Abort.
    if (e.IsTransient()) throw;
  }
}

void CleaningRun::RunQuestion(const QuestionStep& step) {
  cn_.Release();  // no connection waits on the operator
  const bool yes = operator_.MessageBox(QuestionDialog(step.text)) == DialogResult::Yes;
  const std::size_t most =
      std::max(MostSteps(step.yesSteps, edition_), MostSteps(step.noSteps, edition_));
  const std::vector<PurgeStep>& chosen = yes ? step.yesSteps : step.noSteps;
  total_ -= most - MostSteps(chosen, edition_);
  RunSteps(chosen);
}

void CleaningRun::RunNumbering(const NumberingStep& step) {
  Starting();
  struct CloseTable {
    db::Table& table;
    // On failure too: the unfinished row is dropped, never inserted by a later run, and the
    // next run starts afresh.
    ~CloseTable() { table.Close(); }
  } closeTable{numdoc_};

  numdoc_.SetTableName(step.table);
  numdoc_.Open();
  numdoc_.Append();
  db::Table::Field* required = numdoc_.FindField(step.requiredColumn);
  if (!required)
    throw db::DatabaseError("A tabela \"" + step.table + "\" não tem a coluna \"" +
                            step.requiredColumn + "\"");
  required->SetAsInteger(0);
  for (const std::string& name : step.optionalColumns) {
    if (db::Table::Field* field = numdoc_.FindField(name)) field->SetAsInteger(0);
  }
  numdoc_.Post();
}

}  // namespace dravolin::cleaning
