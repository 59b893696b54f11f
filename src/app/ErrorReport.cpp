/*
 * Runs an action inside a catch-all and turns what escapes it into an error box, handed to a
 * callback or to the operator's own MessageBox.
 */
#include "app/ErrorReport.h"

#include <exception>

namespace dravolin::app {

cleaning::Dialog ErrorReportDialog(std::string message) {
  return {std::move(message), kApplicationTitle, cleaning::DialogButtons::Ok,
          cleaning::DialogIcon::Error, cleaning::DialogResult::Ok};
}

void ReportFailures(const std::function<void()>& action,
                    const std::function<void(const cleaning::Dialog&)>& show) {
  std::string message;
  try {
    action();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Erro desconhecido";
  }
  // The text was copied out because the exception ends with its handler, before the box is shown.
  show(ErrorReportDialog(std::move(message)));
}

void ReportFailures(cleaning::Operator& op, const std::function<void()>& action) {
  ReportFailures(action, [&op](const cleaning::Dialog& box) { op.MessageBox(box); });
}

}  // namespace dravolin::app
