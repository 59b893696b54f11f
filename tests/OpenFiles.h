#pragma once
// How many of this process's file descriptors are open on files in a folder, renamed and
// deleted ones included: a way to see the connections a database driver holds on a file.
#include <filesystem>
#include <optional>
#include <string>

namespace dravolin::testing {

// nullopt where the system does not list a process's descriptors.
inline std::optional<int> OpenFilesUnder([[maybe_unused]] const std::filesystem::path& folder) {
#ifdef _WIN32
  return std::nullopt;  // (under Wine, the host's descriptors do not show)
#else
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
#endif
}

// Skips a test that counts open files where the system does not list them.
#define SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder)           \
  if (!::dravolin::testing::OpenFilesUnder(folder))         \
  GTEST_SKIP() << "this system does not list a process's open files"

// An open database file stays in place on Windows; Wine lets it be renamed, but gives no file
// identity to tell the new file from the old.
#ifdef _WIN32
#define SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE() \
  GTEST_SKIP() << "an open database file cannot be renamed or replaced on Windows"
#else
#define SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE() (void)0
#endif

}  // namespace dravolin::testing
