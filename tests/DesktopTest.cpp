// The real program on a real X server (an Xvfb of the test's own), with and without a window
// manager. Whenever the run is about to connect or send a statement, it is held there by the
// driver loaded into it (DesktopDriver.cpp), as a lock of another program would hold it, and
// while it is held:
// - the progress window's pixels on the screen, read from the root window, must come to be the
//   window as the program's own state draws it (asked of its window's thread), and its label
//   must name the step of that call;
// - the window's thread answers a window manager's _NET_WM_PING, for the main window and the
//   progress window;
// - a window of the test's own covers the progress window and goes again, and the screen must
//   come to show the step again.
// The screen is read when the picture is asked, then again at each change the DAMAGE extension
// reports on the progress window, until they agree; a window that still differs when no change
// comes within the bound has failed. Every wait is for an event, with a bound for failures only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MolveraRunPlan.h"
#include "ProductDatabase.h"
#include "ScreenPictures.h"
#include "TestFolder.h"

namespace dravolin {
namespace {

using namespace std::chrono_literals;
using testing::ProductDatabase;
using testing::TestFolder;

// How long anything may take before the test gives up: a failure bound, never what is
// observed.
constexpr auto kBound = 20s;

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return left <= 0s ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// One line from `fd`, or nothing when it ends or the bound passes first.
std::optional<std::string> ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// A child process, ended and waited for with the test.
class Child {
 public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Runs `exec` (which must exec or _exit) in a child that goes when the test process goes.
  explicit Child(const std::function<void()>& exec) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      exec();
      ::_exit(127);
    }
  }
  ~Child() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void Quiet() {
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
}

// An Xvfb of the test's own, on the display number it picks itself.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = std::make_unique<Child>([&] {
      ::close(fds[0]);
      Quiet();
      const std::string fd = std::to_string(fds[1]);
      // -noreset: a server that resets when its last client goes can leave a client that
      // connects meanwhile waiting for ever.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
               "0", "1024x768x24", static_cast<char*>(nullptr));
    });
    ::close(fds[1]);
    if (const auto number = ReadLine(fds[0], std::chrono::steady_clock::now() + kBound))
      display_ = ":" + *number;
    ::close(fds[0]);
  }
  const std::string& display() const { return display_; }  // empty when it did not start

 private:
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

// The test's own connection to the X server: the screen's pixels, the window manager's
// arrival and the changes to a window.
class Screen {
 public:
  explicit Screen(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const auto* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (!damage || !damage->present) return;
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                        nullptr));
    ok_ = true;
  }
  ~Screen() { xcb_disconnect(connection_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return ok_; }

  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }

  // Starts reporting changes of the root window's properties (a window manager's arrival)
  // and of its children, and the messages sent to it (a client's answer to a ping).
  void WatchRoot() {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }

  // Sends `window` a _NET_WM_PING as a window manager does; true when its client answers (the
  // message comes back on the root window) before the bound.
  bool Ping(xcb_window_t window, std::chrono::steady_clock::time_point deadline) {
    const xcb_atom_t protocols = Atom("WM_PROTOCOLS"), ping = Atom("_NET_WM_PING");
    const uint32_t stamp = ++pings_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    return WaitFor(
        [&](const xcb_generic_event_t& e) {
          if ((e.response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
          const auto& answer = reinterpret_cast<const xcb_client_message_event_t&>(e);
          return answer.window == root_ && answer.type == protocols &&
                 answer.data.data32[0] == ping && answer.data.data32[1] == stamp &&
                 answer.data.data32[2] == window;
        },
        deadline);
  }

  // A window of the test's own, in a colour no window of the program has, over the inside of
  // `window`, put on the screen and taken away again with the object; no window manager moves
  // it.
  class Cover {
   public:
    Cover(Screen& screen, xcb_window_t window) : screen_(screen) {
      xcb_connection_t* c = screen_.connection_;
      auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
      auto* origin = xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window, screen_.root_, 0, 0), nullptr);
      if (geometry && origin) {
        id_ = xcb_generate_id(c);
        const uint32_t values[] = {0xFF00FF, 1,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen_.root_, origin->dst_x, origin->dst_y,
                          geometry->width, geometry->height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
      }
      free(geometry);
      free(origin);
    }
    ~Cover() {
      if (!id_) return;
      xcb_destroy_window(screen_.connection_, id_);
      xcb_flush(screen_.connection_);
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    // Maps it and waits until the server has drawn it; false when it did not within the bound.
    bool Show(std::chrono::steady_clock::time_point deadline) { return Event(true, deadline); }
    // Unmaps it and waits until it is off the screen.
    bool Hide(std::chrono::steady_clock::time_point deadline) { return Event(false, deadline); }

   private:
    bool Event(bool show, std::chrono::steady_clock::time_point deadline) {
      if (!id_) return false;
      xcb_connection_t* c = screen_.connection_;
      show ? xcb_map_window(c, id_) : xcb_unmap_window(c, id_);
      xcb_flush(c);
      const uint8_t type = show ? XCB_EXPOSE : XCB_UNMAP_NOTIFY;
      return screen_.WaitFor(
          [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) != type) return false;
            return show ? reinterpret_cast<const xcb_expose_event_t&>(e).window == id_
                        : reinterpret_cast<const xcb_unmap_notify_event_t&>(e).window == id_;
          },
          deadline);
    }

    Screen& screen_;
    xcb_window_t id_ = 0;
  };

  // Waits for an event `accept` takes; false when the bound passes first.
  bool WaitFor(const std::function<bool(const xcb_generic_event_t&)>& accept,
               std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool taken = accept(*event);
        free(event);
        if (taken) return true;
      }
      if (xcb_connection_has_error(connection_)) return false;
      pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (::poll(&p, 1, MillisLeft(deadline)) == 0) return false;
    }
  }

  bool HasWindowManager() {
    const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool has = reply && xcb_get_property_value_length(reply) == 4;
    free(reply);
    return has;
  }

  uint8_t DamageEvent() const { return damageEvent_; }

  // Reports every change of `window`'s contents from now on, until the object goes.
  class Damage {
   public:
    Damage(Screen& screen, xcb_window_t window) : screen_(screen) {
      id_ = xcb_generate_id(screen_.connection_);
      xcb_damage_create(screen_.connection_, id_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      xcb_flush(screen_.connection_);
    }
    ~Damage() {
      xcb_damage_destroy(screen_.connection_, id_);
      xcb_flush(screen_.connection_);
    }
    Damage(const Damage&) = delete;
    Damage& operator=(const Damage&) = delete;
    // Takes the changes so far as seen: the next one is reported again.
    void Repair() {
      xcb_damage_subtract(screen_.connection_, id_, XCB_NONE, XCB_NONE);
      xcb_flush(screen_.connection_);
    }

   private:
    Screen& screen_;
    xcb_damage_damage_t id_;
  };

  // The pixels of `window`'s inside as the screen shows them (read from the root window), as
  // 0xXXRRGGBB words row after row; empty when the window is not there.
  std::vector<uint32_t> Pixels(xcb_window_t window, int& width, int& height) {
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    std::vector<uint32_t> pixels;
    if (geometry && origin) {
      width = geometry->width;
      height = geometry->height;
      auto* image = xcb_get_image_reply(
          connection_,
          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, origin->dst_x, origin->dst_y,
                        geometry->width, geometry->height, ~0u),
          nullptr);
      if (image && xcb_get_image_data_length(image) == width * height * 4) {
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        pixels.assign(data, data + width * height);
      }
      free(image);
    }
    free(geometry);
    free(origin);
    return pixels;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  uint8_t damageEvent_ = 0;
  bool ok_ = false;
  uint32_t pings_ = 0;
};

// How far the screen is from the program's own picture of its window: the count of pixels that
// differ (colour only), or a reason when they cannot even be compared.
struct Difference {
  long pixels = 0;
  std::string reason;
  bool none() const { return pixels == 0 && reason.empty(); }
};

Difference Compare(Screen& screen, xcb_window_t window, const std::vector<uint32_t>& expected,
                   int expectedWidth, const std::string& failureName) {
  int width = 0, height = 0;
  const std::vector<uint32_t> shown = screen.Pixels(window, width, height);
  Difference d;
  if (shown.empty()) {
    d.reason = "the window is not on the screen";
  } else if (width != expectedWidth || shown.size() != expected.size()) {
    d.reason = "the window is " + std::to_string(width) + "x" + std::to_string(height) +
               " on the screen, " + std::to_string(expectedWidth) + " wide in the program";
    testing::WritePicture(
        std::filesystem::path(DRAVOLIN_TEST_OUTPUT) / (failureName + "-screen.ppm"), shown, width);
  } else {  // the last two pictures kept for a look when they differ
    d.pixels = testing::DifferingPixels(shown, expected, width, DRAVOLIN_TEST_OUTPUT, failureName);
  }
  return d;
}

// What the program says of its progress window, asked of its window's thread.
struct Picture {
  bool shown = false;
  xcb_window_t progress = 0, main = 0;
  int width = 0, height = 0;
  std::string label;
  std::vector<uint32_t> pixels;  // as the program's state draws it
};

// The program held in a call, and the test's side of the driver's lines.
class Held {
 public:
  Held(int said, int go) : said_(said), go_(go) {}
  std::optional<std::string> Line() {
    return ReadLine(said_, std::chrono::steady_clock::now() + kBound);
  }
  // Asks the window's thread for the progress window as it is now.
  std::optional<Picture> Ask(const std::filesystem::path& folder) {
    Send("picture");
    const auto line = Line();
    if (!line || line->rfind("check ", 0) != 0) return std::nullopt;
    std::istringstream words(line->substr(6));
    Picture p;
    int shown = 0;
    words >> shown >> p.progress >> p.main >> p.width >> p.height;
    p.shown = shown == 1;
    std::getline(words >> std::ws, p.label);
    p.pixels = testing::ReadPixels(folder / "progress.rgb32");
    return p;
  }
  void Go() { Send("go"); }

 private:
  void Send(const std::string& what) {
    const std::string line = what + "\n";
    (void)!::write(go_, line.data(), line.size());
  }
  int said_, go_;
};

struct Desktop {
  const char* name;
  bool windowManager;
};

void PrintTo(const Desktop& d, std::ostream* out) {
  *out << d.name;
}

class ProgressOnScreen : public ::testing::TestWithParam<Desktop> {};

TEST_P(ProgressOnScreen, ShowsEachStepWhileItsCallIsHeldAfterEveryQuestionAsAtAnyOtherStep) {
  const XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Screen screen(server.display());
  ASSERT_TRUE(screen.ok()) << "no X connection with the DAMAGE extension";
  screen.WatchRoot();
  TestFolder folder;
  std::unique_ptr<Child> windowManager;
  if (GetParam().windowManager) {
    const std::string display = server.display();
    const std::string cache = folder.path() / "cache";  // openbox's log, not in the home's
    windowManager = std::make_unique<Child>([&] {
      Quiet();
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    });
    const xcb_atom_t check = screen.Atom("_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(screen.WaitFor(
        [&](const xcb_generic_event_t& e) {
          return (e.response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                 reinterpret_cast<const xcb_property_notify_event_t&>(e).atom == check;
        },
        std::chrono::steady_clock::now() + kBound))
        << "openbox did not start";
    ASSERT_TRUE(screen.HasWindowManager());
  }

  ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
  testing::WriteFile("Molvera.udl", db.DataLink());
  const std::vector<std::string> plan = testing::MolveraRun();

  int toTest[2], fromTest[2];
  ASSERT_EQ(::pipe(toTest), 0);
  ASSERT_EQ(::pipe(fromTest), 0);
  const std::string display = server.display();
  const std::filesystem::path runtime = folder.path() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  Child program([&] {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::close(toTest[0]);
    ::close(fromTest[1]);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LD_PRELOAD", DRAVOLIN_DESKTOP_DRIVER, 1);
    ::setenv("DRAVOLIN_DRIVER_FD", std::to_string(toTest[1]).c_str(), 1);
    ::setenv("DRAVOLIN_GO_FD", std::to_string(fromTest[0]).c_str(), 1);
    ::execl(DRAVOLIN_PROGRAM, DRAVOLIN_PROGRAM, static_cast<char*>(nullptr));
  });
  ::close(toTest[1]);
  ::close(fromTest[0]);
  Held held(toTest[0], fromTest[1]);

  testing::StepOfCall steps(plan);
  std::set<std::size_t> named;
  std::string lastLabel;  // the progress window's label at the last held call
  int afterQuestion = 0, questions = 0;
  bool questionJustAnswered = false, completed = false;
  std::unique_ptr<Screen::Damage> damage;
  xcb_window_t progressWindow = 0;
  while (const auto line = held.Line()) {
    if (line->rfind("box ", 0) == 0) {
      // "box SHOWN LABEL|TITLE: TEXT": the progress window gave way, its last step named.
      const std::size_t bar = line->find('|');
      ASSERT_NE(bar, std::string::npos) << *line;
      const std::string box = line->substr(bar + 1);
      EXPECT_EQ(line->substr(4, 2), "0 ") << "the progress window is up over " << box;
      EXPECT_EQ(line->substr(6, bar - 6), lastLabel)
          << "the progress window did not name the last step before " << box;
      completed = box == "AVISO: LIMPEZA DE BASE DE DADOS EFECTUADA";
      if (completed) break;
      ++questions;
      questionJustAnswered = true;
      continue;
    }
    ASSERT_EQ(line->rfind("held ", 0), 0u) << *line;
    const std::string call = line->substr(5);
    const std::size_t step = steps.Next(call.rfind("SQL ", 0) == 0 ? call.substr(4) : "");
    const std::string expected = testing::ExpectedLabel(step);
    SCOPED_TRACE("at \"" + expected + "\" (" + call.substr(0, 60) + ")" +
                 (questionJustAnswered ? ", after a question" : ""));

    // The screen must come to show the program's picture of the window with this step named.
    const auto shows = [&](std::string& why) {
      for (;;) {
        if (damage) damage->Repair();
        const std::optional<Picture> p = held.Ask(folder.path());
        if (!p) {
          why = "the program did not answer";
          return false;
        }
        if (!damage && p->progress) {
          progressWindow = p->progress;
          damage = std::make_unique<Screen::Damage>(screen, progressWindow);
          continue;  // asked again, with the changes from now on reported
        }
        lastLabel = p->label;
        Difference d;
        if (!p->shown) {
          d.reason = "the progress window is not shown";
        } else if (p->label.rfind(expected, 0) != 0) {
          d.reason = "the progress window says \"" + p->label + "\"";
        } else if (p->pixels.size() != static_cast<std::size_t>(p->width * p->height)) {
          d.reason = "the program's picture is not the size of its window";
        } else {
          d = Compare(screen, progressWindow, p->pixels, p->width, GetParam().name);
          if (d.none()) return true;
        }
        why = d.reason.empty() ? std::to_string(d.pixels) +
                                     " pixels of the window differ from what it should show "
                                     "(pictures in " DRAVOLIN_TEST_OUTPUT ")"
                               : d.reason;
        if (!screen.WaitFor(
                [&](const xcb_generic_event_t& e) {
                  return (e.response_type & 0x7F) == screen.DamageEvent();
                },
                std::chrono::steady_clock::now() + kBound))
          return false;
      }
    };
    std::string why;
    EXPECT_TRUE(shows(why)) << why;
    if (!::testing::Test::HasFailure()) {
      named.insert(step);
      const std::optional<Picture> p = held.Ask(folder.path());
      ASSERT_TRUE(p);
      const auto bound = [] { return std::chrono::steady_clock::now() + kBound; };
      EXPECT_TRUE(screen.Ping(p->main, bound())) << "the main window did not answer a ping";
      EXPECT_TRUE(screen.Ping(p->progress, bound())) << "the progress window did not answer a ping";
      {
        Screen::Cover cover(screen, progressWindow);
        ASSERT_TRUE(cover.Show(bound())) << "the covering window did not come up";
        int width = 0, height = 0;
        EXPECT_NE(screen.Pixels(progressWindow, width, height), p->pixels)
            << "the covering window is not over the progress window";
        ASSERT_TRUE(cover.Hide(bound()));
      }
      EXPECT_TRUE(shows(why)) << "once uncovered: " << why;
    }
    if (questionJustAnswered) ++afterQuestion;
    questionJustAnswered = false;
    held.Go();
    if (::testing::Test::HasFailure()) break;
  }
  if (::testing::Test::HasFailure()) return;
  EXPECT_TRUE(completed) << "the run did not reach its completion";
  EXPECT_EQ(questions, 4) << "the cloud confirmation and three card questions";
  EXPECT_EQ(afterQuestion, 3) << "a held call after each question but the first card question, "
                                 "which the next question follows";
  std::set<std::size_t> all;
  for (std::size_t i = 0; i <= plan.size(); ++i) all.insert(i);
  EXPECT_EQ(named, all) << "the opening and every step of the plan named on the screen";
}

INSTANTIATE_TEST_SUITE_P(Xvfb, ProgressOnScreen,
                         ::testing::Values(Desktop{"WithOpenbox", true},
                                           Desktop{"WithoutWindowManager", false}),
                         [](const ::testing::TestParamInfo<Desktop>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
}  // namespace dravolin
