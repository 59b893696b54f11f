#pragma once
// Paths between Windows and the host when the tests run under Wine. The host's ODBC drivers
// (SQLite3) take the database's host path; files the build names by host path are reached
// through Wine's drive mapping. On Windows itself both are the path as it is.
#include <windows.h>

#include <filesystem>
#include <string>

namespace dravolin::testing {

// The host path of a Windows path (under Wine), else the path unchanged.
inline std::string HostPath(const std::filesystem::path& windowsPath) {
  using ToHost = char*(CDECL*)(LPCWSTR);
  const auto toHost = reinterpret_cast<ToHost>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const std::filesystem::path absolute = std::filesystem::absolute(windowsPath);
  if (!toHost) return absolute.string();
  char* host = toHost(absolute.c_str());
  if (!host) return absolute.string();
  std::string out = host;
  HeapFree(GetProcessHeap(), 0, host);
  return out;
}

// The Windows path of a host path (under Wine), else the path unchanged.
inline std::filesystem::path WindowsPath(const std::string& hostPath) {
  using ToWindows = WCHAR*(CDECL*)(LPCSTR);
  const auto toWindows = reinterpret_cast<ToWindows>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toWindows) return hostPath;
  WCHAR* windows = toWindows(hostPath.c_str());
  if (!windows) return hostPath;
  std::filesystem::path out = windows;
  HeapFree(GetProcessHeap(), 0, windows);
  return out;
}

}  // namespace dravolin::testing
