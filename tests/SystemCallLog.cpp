/*
 * Wraps the system calls a test wants to observe. Apart from stat, each wrapper makes the real
 * call first and then, while a log is alive, appends a line that says what was asked and whether
 * it worked. The stat wrapper works the other way round: it looks in the table of planned failures
 * first and may never reach the system. All of them share one process-wide recording, which the
 * log's constructor empties and switches on and its destructor empties again, so planned failures
 * have to be added after construction.
 */
#include "SystemCallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <stdexcept>

namespace dravolin::testing {
namespace {

struct Recording {
  bool on = false;
  std::vector<std::string> lines;
  std::map<int, std::string> names;        // descriptor -> the path it was opened with
  std::map<std::string, int> failingStat;  // path -> the errno its stat fails with
};

// Built on first use, so a wrapped call made during static initialization already finds it.
Recording& State() {
  static Recording state;
  return state;
}

// A descriptor opened before the log began has no entry and is shown by number, such as "fd 7".
std::string NameOf(int fd) {
  const auto it = State().names.find(fd);
  return it != State().names.end() ? it->second : "fd " + std::to_string(fd);
}

// Recording must not disturb the errno the caller is about to read.
void Record(std::string line, bool ok) {
  const int saved = errno;
  State().lines.push_back(ok ? std::move(line) : std::move(line) + " failed");
  errno = saved;
}

std::string OpenFlags(int flags) {
  std::string text;
  // The access mode is a value within a mask, not a set of separate bits, so it is compared whole;
  // the flags below are tested one by one.
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      text = "write";
      break;
    case O_RDWR:
      text = "read-write";
      break;
    default:
      text = "read";
  }
  if (flags & O_CREAT) text += " create";
  if (flags & O_EXCL) text += " exclusive";
  if (flags & O_TRUNC) text += " truncate";
  if (flags & O_APPEND) text += " append";
  return text;
}

}  // namespace

SystemCallLog::SystemCallLog() {
  // Thrown before the reset, so the log already alive keeps its lines and goes on recording.
  if (State().on) throw std::logic_error("one SystemCallLog at a time");
  State() = Recording{};
  State().on = true;
}

SystemCallLog::~SystemCallLog() {
  State() = Recording{};
}

std::vector<std::string> SystemCallLog::Lines() const {
  return State().lines;
}

void SystemCallLog::FailStat(const std::string& path, int error) {
  State().failingStat[path] = error;
}

}  // namespace dravolin::testing

using dravolin::testing::NameOf;
using dravolin::testing::OpenFlags;
using dravolin::testing::Record;
using dravolin::testing::State;

extern "C" {

int __real_open(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_stat(const char* path, struct stat* st);

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const int fd = __real_open(path, flags, mode);
  if (State().on) {
    if (fd >= 0) State().names[fd] = path;
    Record("open " + std::string(path) + " " + OpenFlags(flags), fd >= 0);
  }
  return fd;
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  const ssize_t done = __real_write(fd, data, size);
  // The count is what the system took, so a short write shows its real size and a failed one reads
  // "-1 failed".
  if (State().on) Record("write " + NameOf(fd) + " " + std::to_string(done), done >= 0);
  return done;
}

int __wrap_fsync(int fd) {
  const int rc = __real_fsync(fd);
  if (State().on) Record("fsync " + NameOf(fd), rc == 0);
  return rc;
}

int __wrap_close(int fd) {
  const int rc = __real_close(fd);
  if (State().on) {
    // The line needs the name, so it is built before the entry is erased. Erasing keeps a later
    // descriptor with the same number, obtained other than by open, from being shown under the old
    // path.
    Record("close " + NameOf(fd), rc == 0);
    const int saved = errno;
    State().names.erase(fd);
    errno = saved;
  }
  return rc;
}

int __wrap_rename(const char* from, const char* to) {
  const int rc = __real_rename(from, to);
  if (State().on) Record("rename " + std::string(from) + " " + to, rc == 0);
  return rc;
}

int __wrap_unlink(const char* path) {
  const int rc = __real_unlink(path);
  if (State().on) Record("unlink " + std::string(path), rc == 0);
  return rc;
}

int __wrap_stat(const char* path, struct stat* st) {
  if (State().on) {
    // Paths match as exact strings: a failure planned for "a" does not affect "./a". A planned
    // failure adds no line to the log.
    const auto failing = State().failingStat.find(path);
    if (failing != State().failingStat.end()) {
      errno = failing->second;
      return -1;
    }
  }
  return __real_stat(path, st);
}

}  // extern "C"
