// An executable built without version information.
#include <gtest/gtest.h>

#include "app/qt/_main.h"

TEST(WithoutVersionInformation, CaptionEndsInZeros) {
  dravolin::app::Tmain window;
  EXPECT_EQ(window.windowTitle(), "Orvalde Dravolin V0.0.0");
}
