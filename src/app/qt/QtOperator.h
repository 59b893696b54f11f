#pragma once
#include <QPointer>
#include <QString>

#include "app/ErrorReport.h"
#include "app/RepaintThrottle.h"
#include "cleaning/Operator.h"
#include "cleaning/RunProgress.h"

class QWidget;
class QDialog;

namespace dravolin::app {

class StepBar;
class StepText;

// The run's operator on Qt: modal message boxes with Portuguese buttons, a modal progress
// window while the database opens and statements run, and the end of the program by closing
// the main window.
class QtOperator final : public cleaning::Operator, public cleaning::RunProgress {
 public:
  explicit QtOperator(QWidget* mainWindow);
  ~QtOperator() override;

  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog) override;
  void Terminate() override;
  void OpeningDatabase() override;
  void StepStarting(std::size_t number, std::size_t total) override;

  // Builds the progress window, hidden, with everything its first step would otherwise wait
  // for; a run builds it on its first step when this has not been called.
  void Prepare();

 private:
  // Shows the progress window with `text`; a bar of `maximum` 0 is a busy indicator.
  void ShowProgress(const QString& text, int value, int maximum);

  QPointer<QWidget> main_;
  // Owned by the main window, its Qt parent; closed for good when the run's operator goes.
  QPointer<QDialog> progress_;
  StepText* progressText_ = nullptr;
  StepBar* progressBar_ = nullptr;
  RepaintThrottle repaint_;
};

// Lets the event loop run until the shown `widget`'s window is on screen (or hidden again).
void WaitForExposure(QWidget& widget);

// Shows a modal message box; used for the run's dialogs and the error report.
cleaning::DialogResult ShowMessageBox(QWidget* parent, const cleaning::Dialog& dialog);

}  // namespace dravolin::app
