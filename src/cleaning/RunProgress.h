#pragma once
// What a run reports of its progress while the operator waits.
#include <cstddef>

namespace dravolin::cleaning {

// What the run is doing while the operator waits, for a progress window. Both calls come on
// the run's own thread and must return at once: the window is another thread's, which shows
// the latest step when it next looks. A message box (Operator::MessageBox) may follow either of
// them, and should be shown in the progress window's place.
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
