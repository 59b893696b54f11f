// Loaded into the running program by a test (a remote thread calling LoadLibraryW). From inside
// the process it writes the error mode to "crash-settings.txt" in the program's current folder
// ("error-mode HEX"), then hands a crash of code kProbeCrashCode to the process's
// unhandled-exception filter, as the system does for a crash nothing handles. The program's
// filter ends the process there with that code; if the filter returns, the probe declines to
// stay loaded and the program goes on.
#include "CrashSettingsProbe.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char line[32];
  const int n = wsprintfA(line, "error-mode %x\r\n", GetErrorMode());
  const HANDLE file = CreateFileW(L"crash-settings.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
  }
  const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);  // as it was
  if (filter) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = dravolin::testing::kProbeCrashCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    CONTEXT context{};
    EXCEPTION_POINTERS crash{&record, &context};
    filter(&crash);
  }
  return FALSE;
}
