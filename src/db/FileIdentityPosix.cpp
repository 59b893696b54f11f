/*
 * Tells files apart by device and inode and reads a file's first bytes, either through a
 * descriptor opened for that one read or through the one a HeldFile keeps. Both ways of reading
 * share one loop.
 */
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

namespace {

FileStart ReadStartOf(int fd) noexcept {
  FileStart start;
  // pread may give less than asked, so the loop continues from the count so far: 60 bytes, then 40
  // at offset 60. The descriptor's own position never moves, so a held file can be reread.
  while (fd >= 0 && start.size < FileStart::kSize) {
    const ssize_t n = ::pread(fd, start.bytes.data() + start.size, FileStart::kSize - start.size,
                              static_cast<off_t>(start.size));
    if (n <= 0) break;
    start.size += static_cast<std::size_t>(n);
  }
  return start;
}

}  // namespace

FileStart ReadFileStart(const std::string& path) noexcept {
  if (path.empty()) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const FileStart start = ReadStartOf(fd);
  ::close(fd);
  return start;
}

HeldFile::HeldFile(const std::string& path) noexcept {
  if (!path.empty()) native_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void HeldFile::Close() noexcept {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  // Resetting to -1 makes a repeated Close do nothing, rather than close a number the system may
  // have reused.
  native_ = -1;
}

bool HeldFile::held() const noexcept {
  return native_ >= 0;
}

std::optional<FileId> HeldFile::Identity() const noexcept {
  struct stat st {};
  if (native_ < 0 || fstat(static_cast<int>(native_), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
}

FileStart HeldFile::ReadStart() const noexcept {
  return ReadStartOf(static_cast<int>(native_));
}

}  // namespace dravolin::db
