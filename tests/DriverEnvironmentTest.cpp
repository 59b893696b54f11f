// The drivers' own variables are taken out of the process's environment, everywhere a driver
// loaded afterwards would read them: on Windows, the process's environment block and the tables
// of both C run-times a driver may be built with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "process/DriverEnvironment.h"
#include "common/Windows.h"

namespace dravolin {
namespace {

#ifdef _WIN32
using PutEnvironment = int(__cdecl*)(const wchar_t*);
using GetEnvironment = wchar_t*(__cdecl*)(const wchar_t*);

// A C run-time a driver may read its variables through; empty where this system has none.
struct Runtime {
  explicit Runtime(const wchar_t* dll) : module(LoadLibraryW(dll)) {
    if (!module) return;
    put = reinterpret_cast<PutEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "_wputenv")));
    get = reinterpret_cast<GetEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "_wgetenv")));
  }
  HMODULE module;
  PutEnvironment put = nullptr;
  GetEnvironment get = nullptr;
};

std::wstring Wide(const char* ascii) {
  return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}
#endif

TEST(DriverEnvironment, EveryVariableIsGoneWhereADriverWouldReadIt) {
#ifdef _WIN32
  Runtime runtimes[] = {Runtime(L"msvcrt.dll"), Runtime(L"ucrtbase.dll")};
  for (const DriverVariable& v : kDriverVariables) {
    const std::wstring set = Wide(v.name) + L"=1433";
    for (const Runtime& r : runtimes)
      if (r.put) r.put(set.c_str());
    SetEnvironmentVariableW(Wide(v.name).c_str(), L"1433");
  }
  RemoveDriverVariables();
  for (const DriverVariable& v : kDriverVariables) {
    SCOPED_TRACE(v.name);
    const std::wstring name = Wide(v.name);
    wchar_t value[8];
    EXPECT_EQ(GetEnvironmentVariableW(name.c_str(), value, 8), 0u) << "in the process's block";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    for (const Runtime& r : runtimes) {
      if (r.get) {
        EXPECT_EQ(r.get(name.c_str()), nullptr) << "in a C run-time's table";
      }
    }
  }
#else
  for (const DriverVariable& v : kDriverVariables) ::setenv(v.name, "1433", 1);
  ::setenv("TDSDUMP", "", 1);  // a trace file of FreeTDS's: harmless, and kept
  RemoveDriverVariables();
  for (const DriverVariable& v : kDriverVariables)
    EXPECT_EQ(std::getenv(v.name), nullptr) << v.name;
  EXPECT_NE(std::getenv("TDSDUMP"), nullptr);
  ::unsetenv("TDSDUMP");
#endif
}

}  // namespace
}  // namespace dravolin
