// The program asks the display itself whether it answers: a server that answers opens the
// window, however the client reaches it; one that does not gets the program's one line and
// status 2, never the toolkit's abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "TestFolder.h"
#include "XServer.h"

namespace dravolin {
namespace {

using namespace std::chrono_literals;
using testing::TestFolder;

// How long anything may take before the test gives up: a failure bound, never what is
// observed.
constexpr auto kBound = 20s;

constexpr const char* kNoDisplay =
    "dravolin: não há ecrã disponível (DISPLAY não definido ou servidor X inacessível); o "
    "programa precisa de um ambiente gráfico.\n";

struct Environment {
  const char* name;
  std::optional<std::string> display;   // unset when empty
  std::optional<std::string> platform;  // QT_QPA_PLATFORM
};

void PrintTo(const Environment& e, std::ostream* out) {
  *out << e.name;
}

// The program, started in the current folder (which holds no data link: its window stays idle)
// in `e`'s environment, its standard error on a pipe.
class Program {
 public:
  explicit Program(const Environment& e) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], 2);
      ::unsetenv("WAYLAND_DISPLAY");
      if (e.display)
        ::setenv("DISPLAY", e.display->c_str(), 1);
      else
        ::unsetenv("DISPLAY");
      if (e.platform)
        ::setenv("QT_QPA_PLATFORM", e.platform->c_str(), 1);
      else
        ::unsetenv("QT_QPA_PLATFORM");
      ::execl(DRAVOLIN_PROGRAM, DRAVOLIN_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    errors_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(errors_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int errors() const { return errors_; }
  // Reads what the program writes on its standard error while it is ready; false at its end.
  bool ReadErrors(std::string& into) {
    char buffer[512];
    const ssize_t n = ::read(errors_, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
  }
  // Its exit status once its standard error has ended; nothing when the bound passes first.
  std::optional<int> Ended(std::string& errors, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      pollfd p{errors_, POLLIN, 0};
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
      if (!ReadErrors(errors)) break;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Stop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
};

class NoDisplay : public ::testing::TestWithParam<Environment> {};

TEST_P(NoDisplay, SaysSoInOneLineAndEndsWithStatus2) {
  TestFolder folder;
  Program program(GetParam());
  std::string errors;
  const std::optional<int> status =
      program.Ended(errors, std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(status) << "the program is still running: " << errors;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2)
      << (WIFSIGNALED(*status) ? "killed by signal " + std::to_string(WTERMSIG(*status))
                               : "status " + std::to_string(WEXITSTATUS(*status)));
  EXPECT_EQ(errors, kNoDisplay);
}

// Display numbers no server takes: X11's display number stays below 65536 - 6000, its port.
INSTANTIATE_TEST_SUITE_P(
    Program, NoDisplay,
    ::testing::Values(Environment{"DisplayUnset", std::nullopt, std::nullopt},
                      Environment{"DisplayEmpty", "", std::nullopt},
                      Environment{"NoLocalServer", ":59534", std::nullopt},
                      Environment{"NoServerAtTheAddress", "127.0.0.1:59534", std::nullopt},
                      Environment{"NotADisplayName", "ecra", std::nullopt},
                      Environment{"XcbChosenAndDisplayUnset", std::nullopt, "xcb"}),
    [](const ::testing::TestParamInfo<Environment>& c) { return std::string(c.param.name); });

// A local server reached through its abstract socket alone, as a client in another mount
// namespace, or one whose file in /tmp/.X11-unix another server of the same number has
// replaced and removed, reaches it: the window opens there.
TEST(ProgramDisplay, OpensItsWindowOnAServerWithoutItsFileInTmpX11Unix) {
  const OwnXServer server({"tcp", "unix"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  xcb_connection_t* x = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0) << "no connection to " << server.display();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  TestFolder folder;
  Program program({"", server.display(), std::nullopt});
  std::string errors;
  bool mapped = false, ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!mapped && !ended) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      mapped = mapped || (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(e);
    }
    if (mapped || xcb_connection_has_error(x)) break;
    pollfd p[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {program.errors(), POLLIN, 0}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || ::poll(p, 2, static_cast<int>(left.count())) == 0) break;
    if (p[1].revents) ended = !program.ReadErrors(errors);
  }
  xcb_disconnect(x);
  EXPECT_TRUE(mapped) << (ended ? "the program ended: " + errors
                                : "no window was mapped within the bound: " + errors);
  if (!ended) program.Stop();
}

}  // namespace
}  // namespace dravolin
