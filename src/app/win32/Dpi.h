#pragma once
// Pixels at 96 DPI to a monitor's DPI, and the window's fonts at that DPI. The exe runs on
// Windows 7 SP1 and later: the per-monitor DPI functions of newer versions are looked up at run
// time, and where a version lacks them the system DPI serves, as Windows 7 itself draws at it.
#include <string>

#include "app/WindowLayout.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

// The newer DPI functions of the running Windows; each null where it has none.
struct DpiFunctions {
  // user32, Windows 10 1607
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  // shcore, Windows 8.1 (its first argument MDT_EFFECTIVE_DPI, 0)
  HRESULT(WINAPI* getDpiForMonitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
};

// Looked up once, from the system's own user32 and shcore.
const DpiFunctions& RunningDpiFunctions();

// The DPI of the monitor the window is on: the window's own (10 1607), its monitor's (8.1),
// else the system's; 96 when none says.
UINT WindowDpi(HWND window, const DpiFunctions& functions = RunningDpiFunctions());

// The frame of a window whose client area is `client` at `dpi`. Without the DPI-aware call the
// frame is the system DPI's, which is what a Windows without that call draws.
RECT WindowFrame(RECT client, DWORD style, DWORD exStyle, UINT dpi,
                 const DpiFunctions& functions = RunningDpiFunctions());

// A font of `family` (the layout's when empty).
UniqueFont CreateLayoutFont(const FontStyle& font, UINT dpi, const std::wstring& family = {});

}  // namespace dravolin::app
