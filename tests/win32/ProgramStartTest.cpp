// The program itself, started as a user starts it: by the time its window waits for the
// operator (before any run can read a data link), a crash is set to end the process without
// the system's fault dialog or error report, which would write its memory to disk. A probe
// loaded into the process (CrashSettingsProbe.cpp) reads its error mode and hands a crash to
// its unhandled-exception filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CrashSettingsProbe.h"
#include "ProgramProbe.h"
#include "TestFolder.h"
#include "common/Utf.h"

namespace dravolin::app {
namespace {

TEST(ProgramStart, CrashesEndTheProcessWithoutReportOnceTheWindowWaits) {
  testing::TestFolder folder;  // an empty product folder: the window opens and waits
  std::wstring command = L"\"" + Utf16(DRAVOLIN_PROGRAM) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  // Not this process's error mode (GoogleTest sets one): the program's own.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &program))
      << GetLastError();
  EXPECT_EQ(WaitForInputIdle(program.hProcess, 60000), 0u) << "the window never waited";
  EXPECT_NE(testing::MainWindowOf(program.dwProcessId), nullptr) << "no window of the program";
  const bool probed = testing::LoadInto(program.hProcess, Utf16(DRAVOLIN_PROBE));
  TerminateProcess(program.hProcess, 0);  // when the crash did not end it (first code stays)
  WaitForSingleObject(program.hProcess, 60000);
  DWORD exitCode = 0;
  GetExitCodeProcess(program.hProcess, &exitCode);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  ASSERT_TRUE(probed) << "the probe could not be loaded into the program";

  std::ifstream in("crash-settings.txt");
  ASSERT_TRUE(in) << "the probe wrote nothing";
  std::string word;
  unsigned mode = 0;
  in >> word >> std::hex >> mode;
  EXPECT_TRUE(mode & SEM_NOGPFAULTERRORBOX) << std::hex << mode;
  EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS) << std::hex << mode;
  EXPECT_EQ(exitCode, testing::kProbeCrashCode)
      << "the crash did not end the process through the program's own filter";
}

}  // namespace
}  // namespace dravolin::app
