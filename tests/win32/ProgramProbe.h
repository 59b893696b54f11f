#pragma once
// What the tests that load a probe into the running program share: its main window, and the
// probe's loading.
#include <string>
#include <string_view>

#include "common/Windows.h"

namespace dravolin::testing {

struct WindowSearch {
  DWORD process;
  std::wstring_view cls;
  HWND window = nullptr;
};

// EnumWindows' callback for WindowOf (a Windows callback: stdcall on 32-bit Windows).
inline BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
  auto* s = reinterpret_cast<WindowSearch*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (owner == s->process && name == s->cls) s->window = hwnd;
  return !s->window;
}

// A top-level window of class `cls` of the program running as `process`, or null.
inline HWND WindowOf(DWORD process, std::wstring_view cls) {
  WindowSearch search{process, cls};
  EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.window;
}

// The program's main window.
inline HWND MainWindowOf(DWORD process) {
  return WindowOf(process, L"Tmain");
}

// Runs LoadLibraryW(path) on a thread of `process` and waits for it: false when the thread could
// not run or did not end within a minute.
inline bool LoadInto(HANDLE process, const std::wstring& path) {
  const SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote || !WriteProcessMemory(process, remote, path.c_str(), bytes, nullptr)) return false;
  // kernel32 lies at the same address in every process of a session.
  const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  const HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr);
  if (!thread) return false;
  const bool done = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return done;
}

}  // namespace dravolin::testing
