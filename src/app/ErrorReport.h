#pragma once
// The standard error report, the same in every front end: a failure that nothing else handles
// is caught where the operator's click started it, shown with its own message, and the window
// carries on.
#include <functional>
#include <string>

#include "cleaning/Operator.h"

namespace dravolin::app {

// The title of the error report's box.
inline constexpr const char* kApplicationTitle = "Dravolin";

// The error box for a failure's message: OK, the error icon, the application's title.
cleaning::Dialog ErrorReportDialog(std::string message);

// Runs `action`; a failure that leaves it is handed to `show` as the error box. No exception
// gets past this point.
void ReportFailures(const std::function<void()>& action,
                    const std::function<void(const cleaning::Dialog&)>& show);

// The same for an action the operator `op` takes part in, as every front end's Executar does:
// the operator is made before the action and outlives it, and the error box is its own
// MessageBox, which puts the progress window away first.
void ReportFailures(cleaning::Operator& op, const std::function<void()>& action);

}  // namespace dravolin::app
