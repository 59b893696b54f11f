// The progress repaints: the first step paints, then at most one per interval.
#include <gtest/gtest.h>

#include "app/RepaintThrottle.h"

namespace dravolin::app {
namespace {

TEST(RepaintThrottle, PaintsTheFirstStepThenAtMostOncePerInterval) {
  using std::chrono::milliseconds;
  RepaintThrottle throttle;
  const RepaintThrottle::Clock::time_point t0{};
  struct Call {
    int atMs;
    bool due;
  };
  const Call calls[] = {{0, true},   {1, false},  {49, false}, {50, true},
                        {99, false}, {100, true}, {400, true}, {420, false}};
  for (const Call& c : calls)
    EXPECT_EQ(throttle.Due(t0 + milliseconds(c.atMs)), c.due) << "at " << c.atMs << " ms";
}

}  // namespace
}  // namespace dravolin::app
