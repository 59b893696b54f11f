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

// The running executable's own file version, or nothing when it carries none.
std::optional<FileVersion> ExecutableFileVersion();

// "major.minor.release" (the build number is not shown); "0.0.0" without version information.
std::string FormatVersionText(const std::optional<FileVersion>& version);

// FormatVersionText(ExecutableFileVersion()).
std::string VersionText();

}  // namespace dravolin::app

#ifndef _WIN32
// Outside Windows the build embeds the version in the executable under this name (see
// EmbeddedVersion.cpp.in); an executable built without version information lacks it.
extern "C" const dravolin::app::FileVersion dravolin_embedded_file_version;
#endif
