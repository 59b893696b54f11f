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
#include "TestFolder.h"
#include "common/Utf.h"

namespace dravolin::app {
namespace {

struct Found {
  DWORD process;
  HWND window = nullptr;
};

BOOL CALLBACK FindMain(HWND hwnd, LPARAM lParam) {
  auto* found = reinterpret_cast<Found*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (process == found->process && std::wstring_view(cls) == L"Tmain") found->window = hwnd;
  return TRUE;
}

// Runs LoadLibraryW(path) on a thread of `process` and waits for it.
bool LoadInto(HANDLE process, const std::wstring& path) {
  const SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote || !WriteProcessMemory(process, remote, path.c_str(), bytes, nullptr)) return false;
  // kernel32 lies at the same address in every process of a session.
  const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  const HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr);
  if (!thread) return false;
  const bool done = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return done;
}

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
  Found found{program.dwProcessId};
  EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&found));
  EXPECT_NE(found.window, nullptr) << "no window of the program";
  const bool probed = LoadInto(program.hProcess, Utf16(DRAVOLIN_PROBE));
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
