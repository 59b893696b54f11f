#pragma once
// How a run talks to the operator: modal message boxes and the request to end the program.
#include <cstddef>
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

// What the run is doing while the operator waits, for a progress window. Both calls come on
// the run's own thread, which the front end may let repaint but must not leave; a message box
// (Operator::MessageBox) may follow either of them, and should be shown in its place.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  // The database is being opened (the explicit open, before any statement). It may take as
  // long as the login time-out, or a lock held by another program: show "A abrir a base de
  // dados…".
  virtual void OpeningDatabase() = 0;
  // The statement (or the numbering row) `number` of `total` is next. The total counts a
  // question's larger branch until the question is answered.
  virtual void StepStarting(std::size_t number, std::size_t total) = 0;
};

}  // namespace dravolin::cleaning
