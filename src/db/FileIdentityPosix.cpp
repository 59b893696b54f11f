#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/FileIdentity.h"

namespace dravolin::db {

std::optional<FileId> FileIdentity(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
}

FileStart ReadFileStart(const std::string& path) noexcept {
  FileStart start;
  if (path.empty()) return start;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return start;
  while (start.size < FileStart::kSize) {
    const ssize_t n = ::pread(fd, start.bytes.data() + start.size, FileStart::kSize - start.size,
                              static_cast<off_t>(start.size));
    if (n <= 0) break;
    start.size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return start;
}

}  // namespace dravolin::db
