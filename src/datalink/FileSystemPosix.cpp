// The data link files on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "datalink/FileError.h"
#include "datalink/FileSystem.h"
#include "datalink/ReadWhole.h"

namespace dravolin::datalink {

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  bool IsPresent(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // No such name, or a link to none: absent. Anything else would hide a data link that may
    // be there.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw FileError::FromLastError(path);
  }

  std::vector<std::string> ListFolder() override {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(".", ec);
    if (ec) throw FileError(ec, ".");
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    return names;
  }

  Content Read(const std::string& path, Names names) override {
    // Non-blocking, so that a FIFO or device placed under a data link's name cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                            (names == Names::Sole ? O_NOFOLLOW : 0));
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      if (names == Names::Sole && error == ELOOP && ::lstat(path.c_str(), &st) == 0 &&
          S_ISLNK(st.st_mode))
        throw FileError(Refusal::SymbolicLink, path);
      errno = error;
      throw FileError::FromLastError(path);
    }
    Content content;
    try {
      struct stat st {};
      if (::fstat(fd, &st) != 0) throw FileError::FromLastError(path);
      if (!S_ISREG(st.st_mode)) throw FileError(Refusal::NotRegular, path);
      if (names == Names::Sole && st.st_nlink > 1) throw FileError(Refusal::OtherNames, path);
      content.permissions = {st.st_mode & 0777u, static_cast<long>(st.st_uid),
                             static_cast<long>(st.st_gid)};
      content.bytes = ReadWhole(path, [&](std::span<unsigned char> buffer) -> std::size_t {
        for (;;) {
          const ssize_t got = ::read(fd, buffer.data(), buffer.size());
          if (got >= 0) return static_cast<std::size_t>(got);
          if (errno != EINTR) throw FileError::FromLastError(path);
        }
      });
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw FileError::FromLastError(path);
    return content;
  }

  Handle CreateExclusive(const std::string& path, const Permissions& permissions) override {
    const auto mode = static_cast<mode_t>(permissions.mode & 0777);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw FileError::FromLastError(path);
    // The owner and group where we may give them (root may; an ordinary user only a group of
    // its own), then the bits: the umask may only have narrowed them; set exactly these.
    const auto owner = static_cast<uid_t>(permissions.owner);
    const auto group = static_cast<gid_t>(permissions.group);
    const bool ownerFailed =
        ::fchown(fd, owner, group) != 0 &&
        (errno != EPERM || (::fchown(fd, static_cast<uid_t>(-1), group) != 0 && errno != EPERM));
    if (ownerFailed || ::fchmod(fd, mode) != 0) {
      const FileError error = FileError::FromLastError(path);
      ::close(fd);
      ::unlink(path.c_str());
      throw error;
    }
    return fd;
  }

  void Write(Handle file, std::span<const std::byte> bytes, const std::string& path) override {
    while (!bytes.empty()) {
      const ssize_t done = ::write(static_cast<int>(file), bytes.data(), bytes.size());
      if (done < 0) {
        if (errno == EINTR) continue;
        throw FileError::FromLastError(path);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
  }

  void Sync(Handle file, const std::string& path) override {
    if (::fsync(static_cast<int>(file)) != 0) throw FileError::FromLastError(path);
  }

  void Close(Handle file, const std::string& path) override {
    if (::close(static_cast<int>(file)) != 0) throw FileError::FromLastError(path);
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw FileError::FromLastError(to);
  }

  void SyncFolder() override {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileError::FromLastError(".");
    // EINVAL: the file system cannot sync folders; the rename is as durable as it gets there.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      const FileError error = FileError::FromLastError(".");
      ::close(fd);
      throw error;
    }
    ::close(fd);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) throw FileError::FromLastError(path);
  }
};

}  // namespace

FileError FileError::FromLastError(const std::string& path) {
  const int error = errno;  // before anything else can change it
  return FileError(std::error_code(error, std::system_category()), path);
}

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace dravolin::datalink
