#pragma once
// Pixels at 96 DPI to a monitor's DPI, and the window's fonts at that DPI.
#include <windows.h>

#include "app/WindowLayout.h"

namespace dravolin::app {

int ScaleToDpi(int pixels, UINT dpi);

// A font of the window's family; the caller deletes it.
HFONT CreateLayoutFont(const FontStyle& font, UINT dpi);

}  // namespace dravolin::app
