/*
 * Applies each dump restriction in turn and reports whether all succeeded.
 */
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "process/CoreDumps.h"

namespace dravolin {

bool DisableCoreDumps() noexcept {
  bool ok = true;
  const rlimit none{0, 0};
  ok = ::setrlimit(RLIMIT_CORE, &none) == 0 && ok;
#ifdef __linux__
  // The call precedes `&& ok`, so it runs even if setrlimit failed.
  ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
  return ok;
}

}  // namespace dravolin
