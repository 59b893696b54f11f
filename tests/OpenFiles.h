#pragma once
// How many of this process's file descriptors are open on files in a folder, renamed and
// deleted ones included: a way to see the connections a database driver holds on a file.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace dravolin::testing {

// nullopt where the system does not list a process's descriptors.
inline std::optional<int> OpenFilesUnder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  int n = 0;
  for (const auto& fd : fds) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

}  // namespace dravolin::testing
