#include "app/win32/Dpi.h"

#include "common/Utf.h"

namespace dravolin::app {

namespace {

// A function of a DLL that may be older than it, or null.
template <typename Function>
void LookUp(HMODULE module, const char* name, Function& function) {
  function = nullptr;
  if (!module) return;
  // The one way from GetProcAddress's generic pointer to the function's own type.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A DLL of the system folder, loaded for the life of the process; null where the Windows has
// none. Its full path: never one of the current folder's.
HMODULE SystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return LoadLibraryW((std::wstring(folder, length) + L"\\" + name).c_str());
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return 96;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

const DpiFunctions& RunningDpiFunctions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    LookUp(user32, "GetDpiForWindow", f.getDpiForWindow);
    LookUp(user32, "AdjustWindowRectExForDpi", f.adjustWindowRectExForDpi);
    LookUp(SystemLibrary(L"shcore.dll"), "GetDpiForMonitor", f.getDpiForMonitor);
    return f;
  }();
  return functions;
}

UINT WindowDpi(HWND window, const DpiFunctions& functions) {
  if (functions.getDpiForWindow) {
    const UINT dpi = functions.getDpiForWindow(window);
    if (dpi) return dpi;
  }
  if (functions.getDpiForMonitor) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(functions.getDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), 0,
                                             &x, &y)) &&
        x)
      return x;
  }
  return SystemDpi();
}

RECT WindowFrame(RECT client, DWORD style, DWORD exStyle, UINT dpi, const DpiFunctions& functions) {
  RECT frame = client;
  if (functions.adjustWindowRectExForDpi &&
      functions.adjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi))
    return frame;
  frame = client;
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return frame;
}

UniqueFont CreateLayoutFont(const FontStyle& font, UINT dpi, const std::wstring& family) {
  const std::wstring face = family.empty() ? Utf16(MainWindowLayout().fontFamily) : family;
  return UniqueFont(CreateFontW(-ScaleToDpi(font.pixelHeight, static_cast<int>(dpi)), 0, 0, 0,
                                font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str()));
}

}  // namespace dravolin::app
