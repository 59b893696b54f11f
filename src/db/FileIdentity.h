#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// A file held open for reading, so that its start can be read again and again without opening
// it each time: always the file it was opened on, whatever comes to stand at its path later. It
// is opened for reading only and never locked, so that no program using the database is
// disturbed; its owner closes it only when no SQLite connection of the process is open on the
// file, since on POSIX closing any descriptor of a file ends every lock the process holds on
// it. Where holding it would keep a deleted file in place (Windows), nothing is held: held() is
// false, and the owner reads the file at its path instead.
class HeldFile {
 public:
  HeldFile() = default;
  // Nothing is held when the file at `path` cannot be opened.
  explicit HeldFile(const std::string& path) noexcept;
  ~HeldFile() { Close(); }
  HeldFile(HeldFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const noexcept;
  // The identity of the file held; nothing when none is.
  std::optional<FileId> Identity() const noexcept;
  // Its first bytes as they are now; empty when none is held or it cannot be read.
  FileStart ReadStart() const noexcept;

 private:
  void Close() noexcept;
  // The platform's own: a descriptor, or a handle; -1 (INVALID_HANDLE_VALUE) for none.
  std::intptr_t native_ = -1;
};

}  // namespace dravolin::db
