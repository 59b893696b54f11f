#include "app/VersionText.h"

#ifdef _WIN32
#include "common/Windows.h"

#include <vector>
#else
// Weak: resolved only when the executable was built with its version information.
extern "C" const dravolin::app::FileVersion dravolin_embedded_file_version __attribute__((weak));
#endif

namespace dravolin::app {

std::optional<FileVersion> ExecutableFileVersion() {
#ifdef _WIN32
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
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
  return FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
#else
  if (&dravolin_embedded_file_version == nullptr) return std::nullopt;
  return dravolin_embedded_file_version;
#endif
}

std::string FormatVersionText(const std::optional<FileVersion>& version) {
  const FileVersion v = version.value_or(FileVersion{0, 0});
  return std::to_string(v.ms >> 16) + "." + std::to_string(v.ms & 0xFFFF) + "." +
         std::to_string(v.ls >> 16);
}

std::string VersionText() {
  return FormatVersionText(ExecutableFileVersion());
}

}  // namespace dravolin::app
