// GoogleTest main for the Win32 window tests: the common controls registered as the program
// registers them; on a prefix reporting an older Windows, the look-ups as strict as that
// Windows (OlderWindows.h).
#include "common/Windows.h"
// after windows.h
#include <commctrl.h>
#include <gtest/gtest.h>

#include <iostream>

#include "OlderWindows.h"

int main(int argc, char** argv) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  if (dravolin::testing::ActAsTheReportedWindows())
    std::cout << "Windows older than 10 1607 reported: functions newer than it are not found\n";
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
