/*
 * Unsets each listed variable in turn; an absent one is no error.
 */
#include <cstdlib>

#include "process/DriverEnvironment.h"

namespace dravolin {

void RemoveDriverVariables() noexcept {
  for (const DriverVariable& variable : kDriverVariables) ::unsetenv(variable.name);
}

}  // namespace dravolin
