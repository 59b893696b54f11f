// A crash after DisableCoreDumps leaves no core file, even when the limit allowed one before.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "TestFolder.h"
#include "process/CoreDumps.h"

namespace dravolin {
namespace {

using testing::FolderEntries;
using testing::TestFolder;

std::string CorePattern() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return pattern;
}

struct Crash {
  int status = 0;
  bool dumpable = true;    // as the child saw itself just before crashing
  bool limitZero = false;  // RLIMIT_CORE was 0 then
};

// A child that allows core files as a user's shell may, optionally disables them as the
// program does at start, and crashes with SIGABRT in the current folder.
Crash CrashAChild(bool disable) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    rlimit unlimited{};
    ::getrlimit(RLIMIT_CORE, &unlimited);
    unlimited.rlim_cur = unlimited.rlim_max;
    ::setrlimit(RLIMIT_CORE, &unlimited);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (disable) DisableCoreDumps();
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    const char seen[2] = {static_cast<char>(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1),
                          static_cast<char>(now.rlim_cur == 0)};
    (void)!::write(pipeFds[1], seen, sizeof seen);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Crash crash;
  char seen[2] = {1, 0};
  (void)!::read(pipeFds[0], seen, sizeof seen);
  ::close(pipeFds[0]);
  ::waitpid(child, &crash.status, 0);
  crash.dumpable = seen[0] != 0;
  crash.limitZero = seen[1] != 0;
  return crash;
}

bool HasCoreFile() {
  for (const std::string& name : FolderEntries())
    if (name.rfind("core", 0) == 0) return true;
  return false;
}

TEST(CoreDumps, CrashAfterDisablingLeavesNoCore) {
  TestFolder folder;
  const Crash crash = CrashAChild(true);
  ASSERT_TRUE(WIFSIGNALED(crash.status));
  EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
  EXPECT_FALSE(crash.dumpable);
  EXPECT_TRUE(crash.limitZero);
  EXPECT_FALSE(WCOREDUMP(crash.status));
  EXPECT_FALSE(HasCoreFile());
}

TEST(CoreDumps, TheSameCrashWithoutDisablingDoesLeaveOne) {
  // Proves the test above could see a core: only where the kernel writes it to the folder.
  const std::string pattern = CorePattern();
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core_pattern \"" << pattern
                 << "\" does not write to the current folder; the other test then rests on "
                    "PR_GET_DUMPABLE and RLIMIT_CORE";
  TestFolder folder;
  const Crash crash = CrashAChild(false);
  ASSERT_TRUE(WIFSIGNALED(crash.status));
  EXPECT_TRUE(crash.dumpable);
  if (!WCOREDUMP(crash.status)) GTEST_SKIP() << "this machine writes no core files at all";
  EXPECT_TRUE(HasCoreFile());
}

}  // namespace
}  // namespace dravolin
