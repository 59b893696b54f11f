#include "common/Windows.h"
// after windows.h
#include <commctrl.h>

#include <exception>

#include "app/ErrorReport.h"
#include "app/win32/Win32Operator.h"
#include "app/win32/_main.h"
#include "process/CoreDumps.h"
#include "process/DriverEnvironment.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can hold a password: a crash must not write the process's memory to disk.
  dravolin::DisableCoreDumps();
  // Before any thread starts or any driver loads: the data link alone decides where the login
  // goes.
  dravolin::RemoveDriverVariables();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  int code = 1;
  dravolin::app::ReportFailures(
      [&] {
        dravolin::app::Tmain main;
        main.Show();
        code = dravolin::app::RunMessageLoop(main);
      },
      [](const dravolin::cleaning::Dialog& box) { dravolin::app::ShowMessageBox(nullptr, box); });
  return code;
}
