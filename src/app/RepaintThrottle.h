#pragma once
// How often a front end hands the thread to its event loop during a run (input, the other
// windows' repaints): at the first step, then at most once per interval, so that a run of many
// short statements does not spend its time there. The progress window's own text and bar are
// painted at every step all the same: nothing repaints while a statement runs. Both front ends
// use it; it knows no window toolkit.
#include <chrono>
#include <optional>

namespace dravolin::app {

class RepaintThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // True when a turn of the event loop is due now; then the next one is due an interval later.
  bool Due(Clock::time_point now = Clock::now()) {
    if (last_ && now - *last_ < kInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace dravolin::app
