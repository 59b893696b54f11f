#pragma once
// Pixels at 96 DPI to a monitor's DPI, and the window's fonts at that DPI.
#include "app/WindowLayout.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

int ScaleToDpi(int pixels, UINT dpi);

// The DPI of the monitor the window is on, or 96 when the system does not say.
UINT WindowDpi(HWND window);

// A font of the window's family.
UniqueFont CreateLayoutFont(const FontStyle& font, UINT dpi);

}  // namespace dravolin::app
