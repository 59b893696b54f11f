#pragma once
#include <QDialog>
#include <QPointer>

#include "app/WindowModel.h"
#include "cleaning/Operator.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace dravolin::app {

// The run's dialogs on Qt, on the window's thread: the progress window (a label and the
// platform's progress bar, modal over the main window, with nothing to close it by) and the
// modal message boxes with Portuguese buttons.
class QtOperator final {
 public:
  explicit QtOperator(QWidget* mainWindow);
  ~QtOperator();
  QtOperator(const QtOperator&) = delete;
  QtOperator& operator=(const QtOperator&) = delete;

  // Shows the progress window with `view`, or brings it to `view` when it is up.
  void ShowProgress(const ProgressView& view);
  void HideProgress();
  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog);

  // Builds the progress window, hidden, so that the first step does not wait for it; the first
  // ShowProgress builds it when this has not been called.
  void Prepare();
  QDialog* ProgressWindow() const { return progress_; }

 private:
  QPointer<QWidget> main_;
  // Owned by the main window, its Qt parent; closed for good when the operator goes.
  QPointer<QDialog> progress_;
  QLabel* line_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

// Shows a modal message box; used for the run's dialogs and the error report.
cleaning::DialogResult ShowMessageBox(QWidget* parent, const cleaning::Dialog& dialog);

}  // namespace dravolin::app
