#include "datalink/FileSystem.h"

#include <filesystem>

#include "datalink/FileError.h"

#ifdef _WIN32
#include <algorithm>

#include "common/Utf.h"
#include "common/Windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace dravolin::datalink {

namespace {

// A data link is a few hundred bytes; anything past this is not one, and reading it whole
// would only exhaust memory.
constexpr std::size_t kMaxDataLinkSize = 1 << 20;

std::filesystem::path ToPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

FileError NotARegularFile(const std::string& path) {
  return FileError(std::make_error_code(std::errc::invalid_argument),
                   path + " (não é um ficheiro normal)");
}

FileError TooLarge(const std::string& path) {
  return FileError(std::make_error_code(std::errc::file_too_large),
                   path + " (demasiado grande para uma ligação de dados)");
}

// The whole of a file, read by `readSome(into, room)`, which puts at most `room` bytes at
// `into` and says how many (0 at the end). It reads straight into the content, so that the
// bytes are only ever in blocks that are wiped as they are freed, growth and failures included.
template <class ReadSome>
Bytes ReadWhole(const std::string& path, ReadSome readSome) {
  constexpr std::size_t kChunk = 4096;
  Bytes bytes;
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kChunk);
    const std::size_t got = readSome(bytes.data() + had, kChunk);
    bytes.resize(had + got);
    if (got == 0) return bytes;
    if (bytes.size() > kMaxDataLinkSize) throw TooLarge(path);
  }
}

class RealFileSystem final : public FileSystem {
 public:
  bool IsPresent(const std::string& path) override {
    std::error_code ec;
    const auto st = std::filesystem::status(ToPath(path), ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
  }

  std::vector<std::string> ListFolder() override {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(".", ec);
    if (ec) throw FileError(ec, ".");
    for (const auto& entry : it) {
      try {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
      } catch (const std::exception&) {
        // a name the platform cannot express in UTF-8 is none of ours
      }
    }
    return names;
  }

#ifdef _WIN32
  Content Read(const std::string& path) override {
    const auto wpath = ToPath(path).wstring();
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw FileError::FromLastError(path);
    Content content;
    try {
      if (GetFileType(h) != FILE_TYPE_DISK) throw NotARegularFile(path);
      content.bytes = ReadWhole(path, [&](std::byte* into, std::size_t room) {
        DWORD got = 0;
        if (!ReadFile(h, into, static_cast<DWORD>(room), &got, nullptr))
          throw FileError::FromLastError(path);
        return static_cast<std::size_t>(got);
      });
    } catch (...) {
      CloseHandle(h);
      throw;
    }
    if (!CloseHandle(h)) throw FileError::FromLastError(path);
    return content;
  }

  Handle CreateExclusive(const std::string& path, const Permissions&) override {
    const auto wpath = ToPath(path).wstring();
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw FileError::FromLastError(path);
    return reinterpret_cast<Handle>(h);
  }

  void Write(Handle file, std::span<const std::byte> bytes, const std::string& path) override {
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
      if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes.data(), chunk, &done, nullptr))
        throw FileError::FromLastError(path);
      bytes = bytes.subspan(done);
    }
  }

  void Sync(Handle file, const std::string& path) override {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file))) throw FileError::FromLastError(path);
  }

  void Close(Handle file, const std::string& path) override {
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) throw FileError::FromLastError(path);
  }

  void Rename(const std::string& from, const std::string& to) override {
    const auto wfrom = ToPath(from).wstring();
    const auto wto = ToPath(to).wstring();
    if (!EvenIfReadOnly(wto, [&] {
          return MoveFileExW(wfrom.c_str(), wto.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }))
      throw FileError::FromLastError(to);
  }

  void SyncFolder() override {}  // MOVEFILE_WRITE_THROUGH has made the rename durable

  void Remove(const std::string& path) override {
    const auto wpath = ToPath(path).wstring();
    // A file held open by a process that did not share deletion gives ERROR_SHARING_VIOLATION.
    if (!EvenIfReadOnly(wpath, [&] { return DeleteFileW(wpath.c_str()) != 0; }))
      throw FileError::FromLastError(path);
  }

 private:
  // Windows refuses to delete or replace a read-only file where POSIX looks only at the
  // folder. When `operation` is refused for that reason alone, clear the attribute of `file`
  // and try once more; if that fails too, put the attribute back. The last error stays the
  // operation's.
  template <class Operation>
  static bool EvenIfReadOnly(const std::wstring& file, Operation operation) {
    if (operation()) return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      SetLastError(error);
      return false;
    }
    if (operation()) return true;
    const DWORD again = GetLastError();
    SetFileAttributesW(file.c_str(), attributes);
    SetLastError(again);
    return false;
  }
#else
  Content Read(const std::string& path) override {
    // Non-blocking, so that a FIFO or device placed under a data link's name cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw FileError::FromLastError(path);
    Content content;
    try {
      struct stat st {};
      if (::fstat(fd, &st) != 0) throw FileError::FromLastError(path);
      if (!S_ISREG(st.st_mode)) throw NotARegularFile(path);
      content.permissions = {st.st_mode & 0777u, static_cast<long>(st.st_uid),
                             static_cast<long>(st.st_gid)};
      content.bytes = ReadWhole(path, [&](std::byte* into, std::size_t room) {
        for (;;) {
          const ssize_t got = ::read(fd, into, room);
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
#endif
};

#ifdef _WIN32
// Windows error codes, worded by the system in UTF-8 (the narrow FormatMessage would give the
// ANSI code page). They compare with std::errc as the system category's do.
class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length != 0 && text) AppendUtf8FromUtf16(utf8, text, length);
    LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
      utf8.pop_back();
    return utf8.empty() ? "erro " + std::to_string(code) + " do Windows" : utf8;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

const std::error_category& Win32ErrorCategory() {
  static const Win32Category category;
  return category;
}
#endif

}  // namespace

FileError FileError::FromLastError(const std::string& path) {
#ifdef _WIN32
  return FileError(std::error_code(static_cast<int>(GetLastError()), Win32ErrorCategory()), path);
#else
  return FileError(std::error_code(errno, std::system_category()), path);
#endif
}

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<RealFileSystem>();
}

}  // namespace dravolin::datalink
