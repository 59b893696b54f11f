#include "common/CoreDumps.h"

#ifdef _WIN32
#include "common/Windows.h"
#else
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace dravolin {

#ifdef _WIN32
namespace {

// Ends the process at once instead of handing the crash to Windows Error Reporting, which
// would write a dump of the memory.
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

bool DisableCoreDumps() noexcept {
#ifdef _WIN32
  // No fault dialog and no report for a crash; nothing is written to the registry.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithoutReport);
  return true;
#else
  bool ok = true;
  const rlimit none{0, 0};
  ok = ::setrlimit(RLIMIT_CORE, &none) == 0 && ok;
#ifdef __linux__
  ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
  return ok;
#endif
}

}  // namespace dravolin
