#pragma once
// An X server of the caller's own (Xvfb), on a display number it chooses itself, for the
// benchmarks and the tests: it goes with the object, and with the process that made it however
// that ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

class OwnXServer {
 public:
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  // `noListen`: the transports it does not listen on. By default it takes local connections
  // only, on its abstract socket and its file in /tmp/.X11-unix; {"tcp", "unix"} leaves it the
  // abstract socket alone.
  explicit OwnXServer(const std::vector<std::string>& noListen = {"tcp"}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // -noreset: a server that resets when its last client goes can leave a client that
    // connects meanwhile waiting for ever.
    std::vector<std::string> args = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-noreset",
                                     "-screen", "0",          "1280x800x24"};
    for (const std::string& transport : noListen) args.insert(args.end(), {"-nolisten", transport});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // goes with its maker, however that ends
      if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);  // its chatter
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The whole line: Xvfb writes the number and its newline apart, and dies when it cannot
    // write the newline because the pipe was closed after the number.
    std::string number;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) break;
      char c = 0;
      const ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number += c;
    }
    close(fds[0]);
  }
  ~OwnXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string display_;
};
