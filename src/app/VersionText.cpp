/*
 * Turns the packed version numbers into dotted text: ms 0x00020005 with ls 0x00070001 gives 2.5.7.
 */
#include "app/VersionText.h"

namespace dravolin::app {

std::string FormatVersionText(const std::optional<FileVersion>& version) {
  const FileVersion v = version.value_or(FileVersion{0, 0});
  return std::to_string(v.ms >> 16) + "." + std::to_string(v.ms & 0xFFFF) + "." +
         std::to_string(v.ls >> 16);
}

std::string VersionText() {
  return FormatVersionText(ExecutableFileVersion());
}

}  // namespace dravolin::app
