#include "app/VersionText.h"

// The build embeds the version in the executable under this name (EmbeddedVersion.cpp.in);
// weak, so that an executable built without version information lacks it.
extern "C" const dravolin::app::FileVersion dravolin_embedded_file_version __attribute__((weak));

namespace dravolin::app {

std::optional<FileVersion> ExecutableFileVersion() {
  if (&dravolin_embedded_file_version == nullptr) return std::nullopt;
  return dravolin_embedded_file_version;
}

}  // namespace dravolin::app
