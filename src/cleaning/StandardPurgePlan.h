#pragma once
#include "cleaning/PurgePlan.h"

namespace dravolin::cleaning {

// The one purge plan the tool carries: eight groups of steps, in order.
PurgePlan StandardPurgePlan();

}  // namespace dravolin::cleaning
