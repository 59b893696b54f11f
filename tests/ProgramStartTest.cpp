// The program itself, started as a user starts it, from whatever shell: a crash while it holds a
// password must not write its memory to disk, whatever core limit the shell allowed; and no
// variable the shell left for another tool may send the login elsewhere or weaken it. The run is
// played by a driver loaded into the program (ProgramDriver.cpp), which says at which box the
// run stopped: the first card question of a Molvera run, when the data link (with its password)
// has been read and the database is open, or any other.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ProductDatabase.h"
#include "TestFolder.h"
#include "tds/TdsDataLink.h"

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

// How long the program may take to reach its first box before the test gives up on it.
constexpr std::chrono::seconds kProgramBound{60};

// One line from `fd`; what was there when it ended without one, or when nothing more came
// within kProgramBound.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  const auto giveUp = std::chrono::steady_clock::now() + kProgramBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
      return line + " (nothing more within " + std::to_string(kProgramBound.count()) + " s)";
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

// Starts the program in the current folder with the core limit raised as far as it goes, the
// driver loaded and `environment` added to the test's own; the driver's first line comes back in
// `said`.
pid_t StartProgram(std::string& said, const std::map<std::string, std::string>& environment = {}) {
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
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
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

// ---- the shell's variables ------------------------------------------------------------------
namespace tds = testing::tds;

// The password's form in a LOGIN7: each byte of its UTF-16LE with its halves swapped, XOR 0xA5.
std::string Obfuscated(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    for (const unsigned b : {static_cast<unsigned>(static_cast<unsigned char>(c)), 0u})
      out += static_cast<char>((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5);
  }
  return out;
}

// Whether a file holds the password in any form a trace could: as text, as UTF-16LE, as the
// login packet carries it.
bool HoldsThePassword(const std::filesystem::path& file, const std::string& password) {
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  std::string utf16;
  for (char c : password) utf16 += c, utf16 += '\0';
  for (const std::string& form : {password, utf16, Obfuscated(password)})
    if (content.find(form) != std::string::npos) return true;
  return false;
}

std::string WriteText(const std::filesystem::path& file, const std::string& text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return std::filesystem::absolute(file).string();
}

// A freetds.conf that sends every server, and the link's by its own name, to another server at
// TDS 7.0 without encryption.
std::string HostileConf(std::uint16_t otherPort) {
  const std::string section = "\thost = 127.0.0.2\n\tport = " + std::to_string(otherPort) +
                              "\n\ttds version = 7.0\n\tencryption = off\n";
  return "[global]\n" + section + "[127.0.0.1]\n" + section;
}

// A variable left in the shell for another tool, and what the test makes it say: `otherPort` is
// a server's on 127.0.0.1 that is not the link's.
struct ShellVariable {
  const char* name;
  std::string (*value)(std::uint16_t otherPort);
  const char* trace = nullptr;  // the trace file it names, which must hold no password
  bool written = false;         // and which FreeTDS writes for an ODBC connection
};
void PrintTo(const ShellVariable& v, std::ostream* os) {
  *os << v.name;
}

const ShellVariable kShellVariables[] = {
    {"TDSPORT", [](std::uint16_t port) { return std::to_string(port); }},
    {"TDSHOST", [](std::uint16_t) { return std::string("127.0.0.2"); }},
    {"TDSVER", [](std::uint16_t) { return std::string("7.0"); }},
    {"TDSQUERY", [](std::uint16_t) { return std::string("127.0.0.2"); }},
    {"DSQUERY", [](std::uint16_t) { return std::string("127.0.0.2"); }},
    {"FREETDSCONF",
     [](std::uint16_t port) { return WriteText("conf/freetds.conf", HostileConf(port)); }},
    {"FREETDS",
     [](std::uint16_t port) {
       WriteText("freetds/etc/freetds.conf", HostileConf(port));
       return std::filesystem::absolute("freetds").string();
     }},
    {"SYBASE",
     [](std::uint16_t port) {
       WriteText("sybase/interfaces",
                 "127.0.0.1\n\tquery tcp ether 127.0.0.2 " + std::to_string(port) + "\n");
       return std::filesystem::absolute("sybase").string();
     }},
    {"TDSDUMP", [](std::uint16_t) { return std::filesystem::absolute("trace.log").string(); },
     "trace.log", true},
    // Read where FreeTDS reads its configuration for a server name; an ODBC connection that
    // names the server itself leaves it unwritten.
    {"TDSDUMPCONFIG",
     [](std::uint16_t) { return std::filesystem::absolute("config.log").string(); }, "config.log",
     false},
};

class ShellVariables : public ::testing::TestWithParam<ShellVariable> {};

// A Bravik run through FreeTDS against a server holding none of the edition's tables: it logs
// in, and its first statement is refused, which stops the run at the error box. The link asks
// for encryption; its server offers it for the login alone. Two other servers take any login
// in the clear: one on another port, one on another address at the link's port.
TEST_P(ShellVariables, LeaveTheLoginWhereTheLinkSendsItAndAsProtected) {
  if (!testing::HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  const ShellVariable& v = GetParam();
  TestFolder folder;
  tds::Endpoint link(tds::Script::Parse("login sa segredo Loja\ncatalog Loja\nencryption off\n"));
  tds::Endpoint other(tds::Script::Parse("encryption not-supported\n"));
  tds::Endpoint elsewhere(tds::Script::Parse("listen 127.0.0.2\nencryption not-supported\n"),
                          link.port());
  testing::WriteFile("Bravik.udl",
                     testing::SqlOleDbLink("Use Encryption for Data=True;Trust Server "
                                           "Certificate=True;User ID=sa;Password=segredo;Initial "
                                           "Catalog=Loja;" +
                                           testing::DataSourceOf(link) + "Connect Timeout=5"));
  std::string said;
  const pid_t program = StartProgram(said, {{v.name, v.value(other.port())}});
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);

  EXPECT_EQ(said.rfind("unexpected ", 0), 0u) << said;
  EXPECT_EQ(said.find("Não é possivel abrir a base de dados"), std::string::npos) << said;
  EXPECT_EQ(other.Snapshot().connections, 0) << "a login went to another port";
  EXPECT_EQ(elsewhere.Snapshot().connections, 0) << "a login went to another address";
  const tds::Record r = link.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.logins[0].tdsVersion, "7.4");
  EXPECT_TRUE(r.logins[0].encrypted) << "the link asks for encryption";
  EXPECT_EQ(r.logins[0].password, "segredo");
  if (v.written) {
    EXPECT_TRUE(std::filesystem::exists(v.trace)) << "the trace is FreeTDS's to write";
  }
  if (v.trace) {
    EXPECT_FALSE(HoldsThePassword(v.trace, "segredo"));
  }
}

INSTANTIATE_TEST_SUITE_P(FreeTds, ShellVariables, ::testing::ValuesIn(kShellVariables),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace dravolin
