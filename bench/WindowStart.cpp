/*
 * Times a program's start from outside: it is forked five times against an X server, its window is
 * noticed through a separate connection that listens on the root window, and its peak memory comes
 * from wait4. The checks on the server come first, and each prints its reason and returns. The
 * runs are strictly one after another, each child being terminated and reaped before the next
 * fork. Built without DRAVOLIN_WITH_WINDOW, it only prints that nothing was measured.
 */
#include "WindowStart.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef DRAVOLIN_WITH_WINDOW
#include <xcb/xcb.h>

#include "app/qt/Display.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef DRAVOLIN_WITH_WINDOW
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `timeoutMs` for a top-level window to be mapped.
bool WaitForMap(xcb_connection_t* x, int timeoutMs) {
  // The deadline is fixed once, so unrelated events that wake the loop do not extend the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The queue is emptied before sleeping: events that xcb has already read from the socket would
    // not wake poll.
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      // The top bit only marks an event sent by another client, so it is masked off before the
      // comparison.
      const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(e);
      if (mapped) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
    // The result is not needed: after data, a timeout or a signal the loop looks at the queue and
    // the time left again.
    poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace
#endif

void PrintWindowStart(const OwnXServer& server, const std::filesystem::path& work) {
#ifndef DRAVOLIN_WITH_WINDOW
  (void)server;
  (void)work;
  std::printf("window start: not measured (built without the program)\n");
#else
  if (server.display().empty()) {
    std::printf("window start: not measured (Xvfb did not start)\n");
    return;
  }
  // The program's own check: the figure is not measured exactly when the program would refuse.
  if (!dravolin::app::DisplayCheck(server.display()).answered()) {
    std::printf("window start: not measured (%s does not answer)\n", server.display().c_str());
    return;
  }
  xcb_connection_t* x = xcb_connect(server.display().c_str(), nullptr);  // to see the map
  // xcb_connect reports failure through this call and not by a null pointer, and a failed
  // connection must still be disconnected.
  if (xcb_connection_has_error(x)) {
    std::printf("window start: not measured (the connection to %s failed)\n",
                server.display().c_str());
    xcb_disconnect(x);
    return;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Top-level windows are children of the root, so their MapNotify events arrive here. The request
  // must be flushed before the first fork, or the map could be missed.
  xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  const std::filesystem::path folder = work / "window";  // no data link: the window stays idle
  std::filesystem::create_directories(folder);
  std::vector<double> ms;
  long peakKiB = 0;
  for (int i = 0; i < 5; ++i) {
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      setenv("DISPLAY", server.display().c_str(), 1);
      // An inherited platform choice, such as offscreen, could keep the window from reaching this
      // X server.
      unsetenv("QT_QPA_PLATFORM");
      execl(DRAVOLIN_EXE, DRAVOLIN_EXE, static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent. The parent then waits out the full 10 s and reports no window.
      _exit(127);
    }
    const bool mapped = WaitForMap(x, 10000);
    // Taken before the sleep below, so the 200 ms for painting are not part of the figure.
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    usleep(200000);  // let it finish painting before its memory is read
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    // Reaps the child and gives the usage of this one process, where getrusage would merge all
    // children.
    wait4(pid, &status, 0, &usage);
    if (!mapped) {
      std::printf("window start: the window was not mapped within 10 s\n");
      xcb_disconnect(x);
      return;
    }
    ms.push_back(elapsed);
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  xcb_disconnect(x);
  // Reaching this point means that all five runs succeeded, so index 2 is the middle one: 95, 98,
  // 101, 110, 120 gives 101.
  std::sort(ms.begin(), ms.end());
  std::printf(
      "window start: %.0f ms to the window mapped (median of 5, limit 150 ms); idle peak "
      "RSS %.1f MB (limit 60 MB, the run with its window: (w) above)\n",
      ms[2], static_cast<double>(peakKiB) / 1024.0);
#endif
}
