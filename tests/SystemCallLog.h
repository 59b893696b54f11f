#pragma once
// Records the file system calls made through open, write, fsync, close, rename and unlink
// while a SystemCallLog is alive, and fails the stat calls it is told to. The test executable
// is linked with --wrap for each of them, so the calls of our own code (not those inside the
// C++ library) pass through here on their way to the system.
#include <string>
#include <vector>

namespace dravolin::testing {

class SystemCallLog {
 public:
  SystemCallLog();
  ~SystemCallLog();
  SystemCallLog(const SystemCallLog&) = delete;
  SystemCallLog& operator=(const SystemCallLog&) = delete;

  // One line per call, in order: "open <path> <read|write|read-write>[ create][ exclusive]
  // [ truncate][ append]", "write <path> <bytes>", "fsync <path>", "close <path>",
  // "rename <from> <to>", "unlink <path>"; a call that failed ends in " failed". A file
  // descriptor is named by the path it was opened with.
  std::vector<std::string> Lines() const;

  // From now on, stat on `path` fails with `error` (an errno value) without reaching the
  // system.
  void FailStat(const std::string& path, int error);
};

}  // namespace dravolin::testing
