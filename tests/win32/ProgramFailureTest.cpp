// The program itself, meeting a file error as the operator would: the error box names the file
// and the system's real cause, never the text of "no error". A probe loaded into the program
// (ProgressProbe.cpp) answers its boxes and adds a line for each one, holding its "TITLE: TEXT",
// to "boxes.txt".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramProbe.h"
#include "TestFolder.h"
#include "app/WindowLayout.h"
#include "common/Utf.h"
#include "common/Win32Error.h"

namespace dravolin::app {
namespace {

constexpr DWORD kBoundMs = 60000;  // a failure bound, never what is observed

// The first line of "boxes.txt" once the probe has written it, within kBoundMs while `process`
// runs; empty otherwise.
std::string FirstBox(HANDLE process) {
  for (DWORD waited = 0; waited < kBoundMs; waited += 50) {
    std::ifstream in("boxes.txt");
    std::string line;
    if (std::getline(in, line) && in.good()) return line;  // a whole line
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) break;
  }
  return {};
}

// The run's first file operation that fails, on its own thread: a folder standing where the
// scrambled data link goes refuses the conversion.
TEST(ProgramFailure, AFileErrorNamesTheFileAndItsRealCause) {
  testing::TestFolder folder;
  testing::WriteFile(
      "Bravik.udl", testing::WindowsDataLink(u"Provider=MSDASQL.1;Extended "
                                             u"Properties=\"DRIVER=SQLite3;Database=produto.db\""));
  std::filesystem::create_directory("Bravik.xdl");
  std::wstring command = L"\"" + Utf16(DRAVOLIN_PROGRAM) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &program))
      << GetLastError();
  std::string box;
  const bool waited = WaitForInputIdle(program.hProcess, kBoundMs) == 0;
  const HWND main = testing::MainWindowOf(program.dwProcessId);
  const bool probed =
      waited && main && testing::LoadInto(program.hProcess, Utf16(DRAVOLIN_PROGRESS_PROBE));
  if (probed) {
    for (const char* button : {kAcceptButton, kExecuteButton})
      PostMessageW(GetDlgItem(main, LayoutComponent(button).id), BM_CLICK, 0, 0);
    box = FirstBox(program.hProcess);
  }
  TerminateProcess(program.hProcess, 0);
  WaitForSingleObject(program.hProcess, kBoundMs);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  ASSERT_TRUE(probed) << "the probe could not take hold of the program's window";

  EXPECT_NE(box.find(".\\Bravik.xdl: "), std::string::npos) << box;
  EXPECT_EQ(box.find(Win32ErrorText(ERROR_SUCCESS)), std::string::npos) << box;
  EXPECT_TRUE(std::filesystem::exists("Bravik.udl")) << "the clear data link stays";
}

}  // namespace
}  // namespace dravolin::app
