/*
 * Unsets each name in kDriverVariables for this process; an absent name is no error.
 */
#include <cstdlib>

#include "common/DriverEnvironment.h"

namespace dravolin {

void RemoveDriverVariables() noexcept {
  for (const DriverVariable& variable : kDriverVariables) ::unsetenv(variable.name);
}

}  // namespace dravolin
