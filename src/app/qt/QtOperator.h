#pragma once
#include <QPointer>
#include <memory>

#include "app/ErrorReport.h"
#include "cleaning/Operator.h"

class QWidget;
class QDialog;
class QLabel;
class QProgressBar;

namespace dravolin::app {

// The run's operator on Qt: modal message boxes with Portuguese buttons, a modal progress
// window while statements run, and the end of the program by closing the main window.
class QtOperator final : public cleaning::Operator, public cleaning::RunProgress {
 public:
  explicit QtOperator(QWidget* mainWindow);
  ~QtOperator() override;

  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog) override;
  void Terminate() override;
  void StepStarting(std::size_t number, std::size_t total) override;

 private:
  QPointer<QWidget> main_;
  std::unique_ptr<QDialog> progress_;
  QLabel* progressText_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

// Shows a modal message box; used for the run's dialogs and the error report.
cleaning::DialogResult ShowMessageBox(QWidget* parent, const cleaning::Dialog& dialog);

}  // namespace dravolin::app
