/*
 * Reads the fixed file version from the running executable's resource, giving nothing when a step
 * fails.
 */
#include <vector>

#include "app/VersionText.h"
#include "common/Windows.h"

namespace dravolin::app {

// From the executable's version resource.
std::optional<FileVersion> ExecutableFileVersion() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    // A path that was cut short returns the full buffer size, so only a smaller count proves it
    // whole; otherwise the buffer doubles and the call is repeated.
    if (n < path.size()) break;
    path.resize(path.size() * 2);
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.data(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  // info points into block, so the numbers are copied out before it is freed.
  return FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

}  // namespace dravolin::app
