// The program itself on the display, on Wine's virtual desktop (the prefix's own, which frames
// and activates the windows as Windows does) and, with DRAVOLIN_WINDOW_MANAGER set, on a
// prefix without one, each window an X window of its own that a window manager (openbox)
// manages, as on a desktop (run-with-window-manager). Each time the run is about to connect or
// send a statement it is held there by the probe loaded into it (ProgressProbe.cpp), and while
// it is held:
// - the progress window's inside as the screen shows it must come to be the window as the
//   program's own state draws it (asked of its window's thread), and its label must name the
//   step of that call;
// - a window of the test's own covers the progress window and goes again, and the screen must
//   come to show the step again;
// - at the first statement, the window's thread is not taken for hung (IsHungAppWindow) after
//   six seconds, more than the five after which a window that takes no message is.
// A window whose painting never reached the display shows what lay there before (the main
// window, the question just answered, the covering window) and fails the comparison.
//
// The screen is read through the desktop's own device context, which Wine's X11 driver reads
// from the X server (the window's pixels as they are on the display, not what the program drew
// into its own buffer). It is read again each time the program's window thread has taken a
// message (a frame of the run, a paint), until they agree; a window that still differs when the
// thread takes none within the bound has failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MolveraRunPlan.h"
#include "ProgramProbe.h"
#include "ProgressProbe.h"
#include "ScreenPictures.h"
#include "WindowTestSupport.h"
#include "app/WindowLayout.h"
#include "app/win32/WindowClass.h"
#include "common/Utf.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {
namespace {

using testing::ProductDatabase;

constexpr DWORD kBoundMs = 60000;  // a failure bound, never what is observed

// The screen's pixels in a rectangle, as 0xXXRRGGBB words row after row.
std::vector<uint32_t> ScreenPixels(int left, int top, int width, int height) {
  const testing::PixelBuffer buffer(width, height);
  const HDC screen = GetDC(nullptr);
  BitBlt(buffer.dc(), 0, 0, width, height, screen, left, top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return buffer.Pixels();
}

struct EventTraits {
  using Handle = HANDLE;
  static Handle None() { return nullptr; }
  static void Free(Handle h) { CloseHandle(h); }
};
using UniqueEvent = UniqueWinHandle<EventTraits>;

// A running copy of the program, ended with the test.
struct Program {
  PROCESS_INFORMATION info{};
  ~Program() {
    if (!info.hProcess) return;
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, kBoundMs);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

// What the program says of its progress window, asked of its window's thread.
struct Picture {
  bool shown = false;
  int left = 0, top = 0, width = 0, height = 0;
  HWND main = nullptr, progress = nullptr;
  std::string label;
  std::vector<uint32_t> pixels;
};

std::string FirstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A window of the test's own, in a colour no window of the program has, over a rectangle of the
// screen, on top of every other.
class Cover {
 public:
  explicit Cover(const RECT& r) {
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, class_.Name(),
                              L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~Cover() {
    if (window_) DestroyWindow(window_);
  }
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  HWND get() const { return window_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) {
      RECT r;
      GetClientRect(hwnd, &r);
      const HBRUSH magenta = CreateSolidBrush(RGB(0xFF, 0, 0xFF));
      FillRect(reinterpret_cast<HDC>(wParam), &r, magenta);
      DeleteObject(magenta);
      return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  WindowClass class_{L"DravolinTestCover", &Proc, IDC_ARROW};
  HWND window_ = nullptr;
};

// Waits for `event` while this thread's windows take their messages (another thread sending one
// of them a message waits for it); false when the bound passes first.
bool WaitPumping(HANDLE event, DWORD ms) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    testing::PumpMessages();
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE,
                                                 static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
  }
}

class ProgressOnScreen : public ::testing::Test {
 protected:
  // Asks the window's thread for the progress window as it is now.
  std::optional<Picture> Ask() {
    SetEvent(ask_.get());
    if (!WaitPumping(answered_.get(), kBoundMs)) return std::nullopt;
    std::istringstream words(FirstLine("picture.txt"));
    Picture p;
    int shown = 0;
    std::uintptr_t main = 0, progress = 0;
    words >> shown >> p.left >> p.top >> p.width >> p.height >> main >> progress;
    p.shown = shown == 1;
    p.main = reinterpret_cast<HWND>(main);
    p.progress = reinterpret_cast<HWND>(progress);
    std::getline(words >> std::ws, p.label);
    p.pixels = testing::ReadPixels("progress.rgb32");
    return p;
  }

  // Waits for the screen to show the program's picture of its progress window with `expected`
  // naming the step: asked again each time the window's thread has taken a message of its own
  // (during a run at least one a frame); false with the reason when it does not before that
  // fails to come within the bound.
  bool Shows(const std::string& expected, std::string& why, std::string& label) {
    for (;;) {
      const std::optional<Picture> p = Ask();
      if (!p) {
        why = "the program did not answer";
        return false;
      }
      label = p->label;
      if (!p->shown) {
        why = "the progress window is not shown";
      } else if (p->label.rfind(expected, 0) != 0) {
        why = "the progress window says \"" + p->label + "\"";
      } else if (p->pixels.size() != static_cast<std::size_t>(p->width) * p->height) {
        why = "the program's picture is not the size of its window";
      } else {
        const std::vector<uint32_t> shown = ScreenPixels(p->left, p->top, p->width, p->height);
        const long differ =
            testing::DifferingPixels(shown, p->pixels, p->width, DRAVOLIN_TEST_OUTPUT, Leg());
        if (differ == 0) return true;
        why = std::to_string(differ) +
              " pixels of the window on the screen differ from what it should show (pictures "
              "in " DRAVOLIN_TEST_OUTPUT ")";
      }
      if (!WaitPumping(turned_.get(), kBoundMs)) return false;
    }
  }

  static std::string Leg() {
    return std::getenv("DRAVOLIN_WINDOW_MANAGER") ? "wine-window-manager" : "wine-virtual-desktop";
  }

  const UniqueEvent held_{CreateEventW(nullptr, FALSE, FALSE, testing::kProbeHeld)};
  const UniqueEvent ask_{CreateEventW(nullptr, FALSE, FALSE, testing::kProbeAsk)};
  const UniqueEvent answered_{CreateEventW(nullptr, FALSE, FALSE, testing::kProbeAnswered)};
  const UniqueEvent go_{CreateEventW(nullptr, FALSE, FALSE, testing::kProbeGo)};
  const UniqueEvent turned_{CreateEventW(nullptr, FALSE, FALSE, testing::kProbeTurned)};
};

// Whether this prefix gives the programs a virtual desktop.
bool OnVirtualDesktop() {
  wchar_t name[64] = {};
  DWORD size = sizeof name;
  return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer", L"Desktop", RRF_RT_REG_SZ,
                      nullptr, name, &size) == ERROR_SUCCESS &&
         name[0] != L'\0';
}

TEST_F(ProgressOnScreen, ShowsEachStepWhileItsCallIsHeldAfterEveryQuestionAsAtAnyOtherStep) {
  ASSERT_TRUE(held_ && ask_ && answered_ && go_ && turned_);
  ASSERT_EQ(OnVirtualDesktop(), std::getenv("DRAVOLIN_WINDOW_MANAGER") == nullptr)
      << "a window manager's run needs a prefix without a virtual desktop, the other one with";
  testing::TestFolder folder;
  {
    ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
    testing::WriteFile("Molvera.udl", db.DataLink());
  }

  Program program;
  std::wstring command = L"\"" + Utf16(DRAVOLIN_PROGRAM) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &program.info))
      << GetLastError();
  ASSERT_EQ(WaitForInputIdle(program.info.hProcess, kBoundMs), 0u) << "the window never waited";
  const HWND main = testing::MainWindowOf(program.info.dwProcessId);
  ASSERT_NE(main, nullptr) << "no window of the program";
  ASSERT_TRUE(testing::LoadInto(program.info.hProcess, Utf16(DRAVOLIN_PROGRESS_PROBE)));
  ASSERT_EQ(FirstLine("probe.txt"), "ready") << "the probe did not take hold of the program";
  for (const char* button : {kAcceptButton, kExecuteButton})
    PostMessageW(GetDlgItem(main, LayoutComponent(button).id), BM_CLICK, 0, 0);

  testing::StepOfCall steps(testing::MolveraRun());
  std::set<std::size_t> named;
  std::vector<std::string> labels;  // at each held call
  bool hungChecked = false;
  for (;;) {
    const HANDLE waits[] = {held_.get(), program.info.hProcess};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kBoundMs);
    if (woke == WAIT_OBJECT_0 + 1) break;
    ASSERT_EQ(woke, WAIT_OBJECT_0) << "the program neither called nor ended";
    const std::string checkpoint = FirstLine("checkpoint.txt");
    const std::string call = checkpoint.substr(checkpoint.find(' ') + 1);
    const std::size_t step = steps.Next(call.rfind("SQL ", 0) == 0 ? call.substr(4) : "");
    const std::string expected = testing::ExpectedLabel(step);
    SCOPED_TRACE("at \"" + expected + "\" (" + call.substr(0, 60) + ")");

    std::string why, label;
    EXPECT_TRUE(Shows(expected, why, label)) << why;
    labels.push_back(label);
    if (!::testing::Test::HasFailure()) {
      named.insert(step);
      const std::optional<Picture> p = Ask();
      ASSERT_TRUE(p);
      if (!hungChecked && step == 1) {
        hungChecked = true;
        // Past the five seconds after which a thread taking no message is hung.
        const UniqueEvent never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        WaitPumping(never.get(), 6000);
        EXPECT_FALSE(IsHungAppWindow(p->main)) << "the main window is taken for hung";
        EXPECT_FALSE(IsHungAppWindow(p->progress)) << "the progress window is taken for hung";
      }
      {
        const Cover cover(RECT{p->left, p->top, p->left + p->width, p->top + p->height});
        ASSERT_NE(cover.get(), nullptr);
        ShowWindow(cover.get(), SW_SHOWNOACTIVATE);
        // Until the screen shows it: this thread's own window is drawn as its messages come.
        const auto covered = [&] {
          testing::PumpMessages();
          return ScreenPixels(p->left, p->top, p->width, p->height) != p->pixels;
        };
        const ULONGLONG deadline = GetTickCount64() + kBoundMs;
        while (!covered() && GetTickCount64() < deadline)
          MsgWaitForMultipleObjects(0, nullptr, FALSE, kBoundMs, QS_ALLINPUT);
        ASSERT_TRUE(covered()) << "the covering window is not over the progress window";
      }
      testing::PumpMessages();
      EXPECT_TRUE(Shows(expected, why, label)) << "once uncovered: " << why;
    }
    SetEvent(go_.get());
    if (::testing::Test::HasFailure()) return;
  }
  std::ifstream in("boxes.txt");
  std::vector<std::string> boxes;
  for (std::string line; std::getline(in, line);) {
    // "CALLS SHOWN LABEL|TITLE: TEXT": the progress window gave way, its last step named.
    std::istringstream words(line);
    std::size_t calls = 0;
    int shown = 0;
    words >> calls >> shown;
    std::string rest;
    std::getline(words >> std::ws, rest);
    const std::string box = rest.substr(rest.find('|') + 1);
    boxes.push_back(box);
    SCOPED_TRACE(box);
    EXPECT_EQ(shown, 0) << "the progress window is up over the box";
    EXPECT_EQ(rest.substr(0, rest.find('|')), calls == 0 ? "" : labels.at(calls - 1))
        << "the progress window did not name the last step before the box";
  }
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "AVISO: LIMPEZA DE BASE DE DADOS EFECTUADA")
      << "the run did not complete";
  EXPECT_EQ(boxes.size(), 5u) << "the cloud confirmation, three card questions, the completion: "
                              << ::testing::PrintToString(boxes);
  EXPECT_TRUE(hungChecked);
  std::set<std::size_t> all;
  for (std::size_t i = 0; i <= testing::MolveraRun().size(); ++i) all.insert(i);
  EXPECT_EQ(named, all) << "the opening and every step of the plan named on the screen";
}

}  // namespace
}  // namespace dravolin::app
