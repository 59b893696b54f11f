#include "common/Windows.h"
#include "process/CoreDumps.h"

namespace dravolin {

namespace {

// Ends the process at once instead of handing the crash to Windows Error Reporting, which
// would write a dump of the memory.
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool DisableCoreDumps() noexcept {
  // No fault dialog and no report for a crash; nothing is written to the registry.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithoutReport);
  return true;
}

}  // namespace dravolin
