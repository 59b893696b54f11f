#pragma once
// An X server for the measurements only (Xvfb), on a display number it chooses itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class OwnXServer {
 public:
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  OwnXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // goes with the benchmark, however that ends
      if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);  // its chatter
      const std::string fd = std::to_string(fds[1]);
      // -noreset: a server that resets when its last client goes can leave a client that
      // connects meanwhile waiting for ever.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
             "0", "1280x800x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (pid_ > 0 && poll(&p, 1, 10000) == 1) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
      if (n > 0) display_ = ":" + std::to_string(std::atoi(buffer));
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
