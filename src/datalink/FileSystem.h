#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/Wipe.h"

namespace dravolin::datalink {

// The few file operations the data link code needs, on paths relative to the current folder.
// Every failure is a FileError. Tests put a double in front of the real one to fail or stop
// the work at any call.
class FileSystem {
 public:
  using Handle = std::intptr_t;

  // Who may use a file: its permission bits and owner (0 and -1 where the platform has none).
  struct Permissions {
    unsigned mode = 0;
    long owner = -1;
    long group = -1;
  };

  struct Content {
    SecretBytes bytes;
    Permissions permissions;
  };

  // Whether Read may reach content that has another name too.
  enum class Names {
    Any,   // a symbolic link is followed; a file with other names is read as any other
    Sole,  // the path must be a regular file of the folder and its content's one name: a
           // symbolic link (on Windows a symbolic link or junction) and a file with other
           // names (hard links) are refused, so that deleting the path deletes the content
  };

  // A data link is a few hundred bytes; Read refuses anything past this, which is not one and
  // would only exhaust memory.
  static constexpr std::size_t kMaxFileSize = 1 << 20;

  virtual ~FileSystem() = default;

  // True when path names something that is not a folder; a symbolic link counts when its
  // target exists. Unreadable and locked files count. Only the name's absence (a dangling
  // link included) is false: any other failure of the look-up is a FileError naming the path.
  virtual bool IsPresent(const std::string& path) = 0;
  // The whole content of a regular file, read through one open and closed again.
  virtual Content Read(const std::string& path, Names names) = 0;
  // Creates a new file for writing with the given permission bits and, where the process may
  // set them, owner and group; fails if anything of that name exists, links included.
  virtual Handle CreateExclusive(const std::string& path, const Permissions& permissions) = 0;
  virtual void Write(Handle file, std::span<const std::byte> bytes, const std::string& path) = 0;
  virtual void Sync(Handle file, const std::string& path) = 0;
  virtual void Close(Handle file, const std::string& path) = 0;
  // Replaces `to` (a link named `to` is replaced itself, never followed).
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (a rename) durable.
  virtual void SyncFolder() = 0;
  // Deletes a file (on Windows a read-only one too). A deletion the system reports done while
  // the file stays in the folder (on Windows, one held open by another program) is a FileError.
  virtual void Remove(const std::string& path) = 0;
  // Names of the entries of the current folder.
  virtual std::vector<std::string> ListFolder() = 0;
};

// The operating system's file operations on the process's current folder.
std::unique_ptr<FileSystem> MakeRealFileSystem();

}  // namespace dravolin::datalink
