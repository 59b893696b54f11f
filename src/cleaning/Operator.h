#pragma once
// How a run talks to the operator: modal message boxes and the request to end the program.
#include <string>

namespace dravolin::cleaning {

enum class DialogButtons { Ok, YesNo };
enum class DialogIcon { None, Error, Information, Question };
enum class DialogResult { Ok, Yes, No };

struct Dialog {
  std::string text;
  std::string title;
  DialogButtons buttons = DialogButtons::Ok;
  DialogIcon icon = DialogIcon::None;
  DialogResult defaultButton = DialogResult::Ok;
  bool operator==(const Dialog&) const = default;
};

class Operator {
 public:
  virtual ~Operator() = default;
  // Shows a modal message box and returns the button pressed.
  virtual DialogResult MessageBox(const Dialog& dialog) = 0;
  // Asks the application to end: the window closes and the program ends.
  virtual void Terminate() = 0;
};

}  // namespace dravolin::cleaning
