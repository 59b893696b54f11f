// The endpoint program's query folder, as the tests of the Windows build use it: the asker
// renames NAME.sql into the folder and waits for NAME.out. The request stays until the asker
// removes it: under Wine the asker's rename (MoveFileExW) reports a failure,
// ERROR_NOT_ENOUGH_MEMORY, when the renamed file is already gone as Wine's server looks it up
// under its new name (set_fd_name in server/fd.c resolves the new name after the rename), and
// a host that removed each request as soon as it had answered it made that happen under load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dravolin::testing::tds {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Waits for a file named `name` to be created in or moved into the folder `watch` reports on,
// for at most 20 s (a failure bound).
bool WaitForFile(int watch, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{watch, POLLIN, 0};
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len && name == e->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

TEST(TdsEndpointProgram, AnswersAQueryAndLeavesTheRequestToItsAsker) {
  std::string made = (fs::temp_directory_path() / "dravolin-queries-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path folder = made;
  const fs::path queries = folder / "queries", alive = folder / "alive";
  WriteText(folder / "script.txt", "catalog Loja\ntable t (id int) rows 2\n");
  WriteText(alive, "\n");
  fs::create_directory(queries);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, queries.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

  const pid_t endpoint = ::fork();
  if (endpoint == 0) {
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execl(DRAVOLIN_TDS_ENDPOINT, DRAVOLIN_TDS_ENDPOINT, "--port", "0", "--script", "script.txt",
            "--record", "record.txt", "--until-gone", "alive", "--queries", "queries", "--lifetime",
            "120", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  WriteText(queries / "1.query.part", "Loja\nSELECT count(*) FROM t");
  fs::rename(queries / "1.query.part", queries / "1.query.sql");
  const bool answered = WaitForFile(watch, "1.query.out");
  fs::remove(alive);
  int status = 0;
  ::waitpid(endpoint, &status, 0);
  ::close(watch);

  std::stringstream answer;
  answer << std::ifstream(queries / "1.query.out").rdbuf();
  const bool requestLeft = fs::exists(queries / "1.query.sql");
  fs::remove_all(folder);
  ASSERT_TRUE(answered) << "no answer within 20 s";
  EXPECT_EQ(answer.str(), "\"2\"\n");
  EXPECT_TRUE(requestLeft) << "the endpoint removed the request";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace dravolin::testing::tds
