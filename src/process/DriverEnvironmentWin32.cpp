#include <cstddef>
#include <iterator>

#include "common/Windows.h"
#include "process/DriverEnvironment.h"

namespace dravolin {

namespace {

// A driver reads its variables through the getenv of the C run-time it was built with, whose
// table is a copy of the process's environment made when that run-time started; one that starts
// later copies the environment as it is then. Both C run-times a driver may use, the old one and
// the universal one, are told wherever they are loaded already.
constexpr const wchar_t* kRuntimes[] = {L"msvcrt.dll", L"ucrtbase.dll"};

using PutEnvironment = int(__cdecl*)(const wchar_t*);

}  // namespace

void RemoveDriverVariables() noexcept {
  PutEnvironment put[std::size(kRuntimes)] = {};
  for (std::size_t i = 0; i < std::size(kRuntimes); ++i)
    if (const HMODULE runtime = GetModuleHandleW(kRuntimes[i]))
      put[i] = reinterpret_cast<PutEnvironment>(
          reinterpret_cast<void*>(GetProcAddress(runtime, "_wputenv")));
  for (const DriverVariable& variable : kDriverVariables) {
    wchar_t removal[32] = {};  // "NAME=": _wputenv takes the variable away
    std::size_t n = 0;
    for (const char* c = variable.name; *c && n + 2 < std::size(removal); ++c)
      removal[n++] = static_cast<wchar_t>(*c);
    SetEnvironmentVariableW(removal, nullptr);
    removal[n] = L'=';
    for (const PutEnvironment p : put)
      if (p) p(removal);
  }
}

}  // namespace dravolin
