#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dravolin::app {

// The file version as the platform keeps it: major.minor in `ms`, release.build in `ls`.
struct FileVersion {
  std::uint32_t ms;
  std::uint32_t ls;
};

// The running executable's own file version, or nothing when it carries none: from its version
// resource on Windows (VersionTextWin32.cpp), from the constant the build embeds elsewhere
// (VersionTextPosix.cpp, EmbeddedVersion.cpp.in).
std::optional<FileVersion> ExecutableFileVersion();

// "major.minor.release" (the build number is not shown); "0.0.0" without version information.
std::string FormatVersionText(const std::optional<FileVersion>& version);

// FormatVersionText(ExecutableFileVersion()).
std::string VersionText();

}  // namespace dravolin::app
