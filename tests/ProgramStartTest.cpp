// The program itself, started as a user starts it: a crash while it holds a password must not
// write its memory to disk, whatever core limit the launching shell allowed. The run is played
// by a driver loaded into the program (ProgramDriver.cpp) up to the first card question of a
// Molvera run, when the data link (with its password) has been read and the database is open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "ProductDatabase.h"
#include "TestFolder.h"

namespace dravolin {
namespace {

namespace fs = std::filesystem;
using testing::ProductDatabase;
using testing::TestFolder;

// The folder the kernel writes a core file into for a process crashing in `cwd`, as
// core_pattern says; nothing when the core goes to a program (a pipe) or the folder depends
// on the crashing process.
std::optional<fs::path> CoreFolder(const fs::path& cwd) {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  if (pattern.empty()) pattern = "core";
  if (pattern[0] == '|') return std::nullopt;
  const fs::path folder = fs::path(pattern).parent_path();
  if (folder.string().find('%') != std::string::npos) return std::nullopt;
  return folder.is_absolute() ? folder : cwd / folder;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

// One line from `fd`; what was there when it ended without one.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// Starts the program in the current folder with the core limit raised as far as it goes and
// the driver loaded; the driver's first line comes back in `said`.
pid_t StartProgram(std::string& said) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // Qt's runtime folder in the test's own (the current one), not /tmp/runtime-USER.
  const std::string runtime = std::filesystem::current_path() / "runtime";
  ::mkdir(runtime.c_str(), 0700);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("LD_PRELOAD", DRAVOLIN_PROGRAM_DRIVER, 1);
    ::setenv("DRAVOLIN_DRIVER_FD", std::to_string(fds[1]).c_str(), 1);
    ::execl(DRAVOLIN_PROGRAM, DRAVOLIN_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  said = ReadLine(fds[0]);
  ::close(fds[0]);
  return child;
}

TEST(ProgramStart, ACrashWhileARunHoldsThePasswordLeavesNoCoreFile) {
  rlimit limit{};
  ::getrlimit(RLIMIT_CORE, &limit);
  if (limit.rlim_max == 0) GTEST_SKIP() << "core files are forbidden here: nothing to prove";
  TestFolder folder;
  ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
  std::u16string initString = u"Provider=MSDASQL.1;Password=nao-no-disco;User ID=tecnico;" +
                              db.InitString().substr(std::u16string(u"Provider=MSDASQL.1;").size());
  testing::WriteFile("Molvera.udl", testing::WindowsDataLink(initString));

  std::string said;
  const pid_t program = StartProgram(said);
  const std::optional<fs::path> coreFolder = CoreFolder(folder.path());
  const std::set<std::string> before = coreFolder ? Entries(*coreFolder) : std::set<std::string>{};
  const bool ready = said == "ready";
  ::kill(program, ready ? SIGSEGV : SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  ASSERT_TRUE(ready) << "the program did not reach the card question: \"" << said << "\"";

  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(WCOREDUMP(status)) << "the kernel dumped the program's memory";
  if (coreFolder) {
    std::set<std::string> added;
    for (const std::string& name : Entries(*coreFolder))
      if (!before.count(name)) added.insert(name);
    for (const std::string& name : added)
      ADD_FAILURE() << "new file after the crash: " << (*coreFolder / name);
  }
}

}  // namespace
}  // namespace dravolin
