#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace dravolin::db {

// What tells one file from another on its volume, whatever name it has now.
struct FileId {
  unsigned long long volume = 0, index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the regular file at `path` (UTF-8, as a driver names it), if there is one.
std::optional<FileId> FileIdentity(const std::string& path);

// The first bytes of a file as they are now: for a SQLite database its header, whose change
// counter every write by any program moves on. Empty when the file cannot be read.
struct FileStart {
  static constexpr std::size_t kSize = 100;
  std::array<unsigned char, kSize> bytes{};
  std::size_t size = 0;
  bool operator==(const FileStart&) const = default;
};
FileStart ReadFileStart(const std::string& path) noexcept;

}  // namespace dravolin::db
