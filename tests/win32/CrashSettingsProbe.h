#pragma once
// The probe loaded into the program (CrashSettingsProbe.cpp) and the test that loads it.
#include "common/Windows.h"

namespace dravolin::testing {

// The code of the crash the probe hands to the program's unhandled-exception filter.
inline constexpr DWORD kProbeCrashCode = 0xE0C0DE01;

}  // namespace dravolin::testing
