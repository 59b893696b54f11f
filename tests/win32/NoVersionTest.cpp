// An executable built without the version resource.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "app/win32/_main.h"
#include "common/Utf.h"

TEST(WithoutVersionInformation, CaptionEndsInZeros) {
  dravolin::app::Tmain window;
  wchar_t caption[64] = {};
  GetWindowTextW(window.Handle(), caption, 64);
  EXPECT_EQ(dravolin::Utf8(caption), "Orvalde Dravolin V0.0.0");
}
