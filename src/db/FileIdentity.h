#pragma once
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

}  // namespace dravolin::db
