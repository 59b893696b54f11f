/*
 * Registers a window class on construction and unregisters it on destruction. registered_ records
 * which owner has to do so: one that meets ERROR_CLASS_ALREADY_EXISTS leaves it false, and any
 * other failure to register throws.
 */
#include "app/win32/WindowClass.h"

#include "common/Win32Error.h"

namespace dravolin::app {

WindowClass::WindowClass(const wchar_t* name, WNDPROC windowProc, const wchar_t* cursor,
                         HBRUSH background)
    : name_(name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, cursor);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  registered_ = RegisterClassExW(&wc) != 0;
  if (!registered_ && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw LastWin32Error("RegisterClassExW");
}

WindowClass::~WindowClass() {
  if (registered_) UnregisterClassW(name_, GetModuleHandleW(nullptr));
}

}  // namespace dravolin::app
