#pragma once
// Wine answers every function it has, whatever Windows version its prefix reports; Windows 7
// has no function newer than itself. With a prefix reporting an older Windows, this makes the
// test program's look-ups as strict as that Windows: GetProcAddress, as the program's code calls
// it (through the program's import table), finds no function whose documented first version
// (WindowsApiMinimum.h) is newer than the one reported, so that the code takes its fallback.
#include <cstring>

#include "WindowsApiMinimum.h"
#include "common/Windows.h"

namespace dravolin::testing {

// The version the system reports, as RtlGetVersion gives it (GetVersionEx would give the
// manifest's view).
inline WindowsVersion ReportedWindowsVersion() {
  struct VersionInfo {
    ULONG size, major, minor, build, platform;
    WCHAR servicePack[128];
  } info{sizeof(VersionInfo), 0, 0, 0, 0, {}};
  using RtlGetVersionFunction = LONG(WINAPI*)(VersionInfo*);
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return kWindows10v1607;
  return {info.major, info.minor, info.build};
}

// kernel32's own GetProcAddress, as the import table held it before ActAsTheReportedWindows,
// and the version the system reports, both taken before StrictGetProcAddress takes its place.
inline FARPROC(WINAPI* systemGetProcAddress)(HMODULE, LPCSTR) = nullptr;
inline WindowsVersion reportedVersion{};

inline FARPROC WINAPI StrictGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) {  // by name, not by ordinal
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* file = path;
    for (DWORD i = 0; i < length; ++i)
      if (path[i] == L'\\' || path[i] == L'/') file = path + i + 1;
    char dll[MAX_PATH] = {};
    for (std::size_t i = 0; file[i] && i + 1 < MAX_PATH; ++i)
      dll[i] =
          static_cast<char>(file[i] >= L'A' && file[i] <= L'Z' ? file[i] - L'A' + L'a' : file[i]);
    const ApiMinimum* row = FindApiMinimum(dll, name);
    if (row && reportedVersion < row->minimum) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  return systemGetProcAddress(module, name);
}

// Puts StrictGetProcAddress in the place of kernel32's GetProcAddress in this program's import
// table when the system reports a Windows older than the newest function of the table; true
// when it did.
inline bool ActAsTheReportedWindows() {
  reportedVersion = ReportedWindowsVersion();
  if (!(reportedVersion < kWindows10v1607)) return false;
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool patched = false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       dir.VirtualAddress && d->Name; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetProcAddress") != 0) continue;
      systemGetProcAddress =
          reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(slots->u1.Function);
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&StrictGetProcAddress);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      patched = true;
    }
  }
  return patched;
}

}  // namespace dravolin::testing
