#pragma once
// Answers the message boxes that a window of this thread opens, from a second thread, as an
// operator would: each box is found by its owner, read (title, text, buttons, default, icon),
// and answered with the next press of a script. A box beyond the script, or one still open at
// the deadline, is closed with its safe answer and recorded as unexpected, so a test never
// hangs on a dialog. It also watches the run's progress window.
#include "common/Windows.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Utf16.h"
#include "app/win32/Win32Operator.h"

namespace dravolin::testing {

enum class Press { Default, Escape, CloseBox, Ok, Yes, No };
enum class BoxIcon { None, Error, Information, Question, Other };

struct SeenBox {
  std::string title;
  std::string text;
  std::set<int> buttons;  // IDOK, IDYES, IDNO, IDCANCEL
  int defaultButton = 0;
  BoxIcon icon = BoxIcon::None;
  bool closeBoxEnabled = false;
};

class BoxAnswerer {
 public:
  BoxAnswerer(HWND owner, std::vector<Press> script,
              std::chrono::milliseconds deadline = std::chrono::seconds(30))
      : owner_(owner),
        uiThread_(GetWindowThreadProcessId(owner, nullptr)),
        script_(std::move(script)),
        deadline_(std::chrono::steady_clock::now() + deadline),
        thread_([this] { Run(); }) {}
  ~BoxAnswerer() { Stop(); }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  // Stops watching; the results below are complete afterwards.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<SeenBox> seen;
  std::vector<std::string> unexpected;  // "title: text" of each box the script did not expect
  bool progressShown = false;
  std::vector<std::string> progressTexts;  // each text the progress window was seen with
  bool progressVisibleDuringABox = false;
  bool mainEnabledDuringProgress = false;

 private:
  static std::string Text(HWND hwnd) {
    wchar_t buffer[2048] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 2000,
                        &ignored);
    return app::Utf8(buffer);
  }
  static std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
  }

  static BoxIcon IconOf(HICON icon) {
    if (!icon) return BoxIcon::None;
    if (icon == LoadIconW(nullptr, IDI_ERROR)) return BoxIcon::Error;
    if (icon == LoadIconW(nullptr, IDI_INFORMATION)) return BoxIcon::Information;
    if (icon == LoadIconW(nullptr, IDI_QUESTION)) return BoxIcon::Question;
    return BoxIcon::Other;
  }

  SeenBox Read(HWND box) {
    SeenBox s;
    s.title = Text(box);
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!IsWindowVisible(c)) continue;
      const std::wstring cls = ClassOf(c);
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        s.buttons.insert(GetDlgCtrlID(c));
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) s.defaultButton = GetDlgCtrlID(c);
      } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
          DWORD_PTR icon = 0;
          SendMessageTimeoutW(c, STM_GETICON, 0, 0, SMTO_BLOCK, 2000, &icon);
          s.icon = IconOf(reinterpret_cast<HICON>(icon));
        } else if (s.text.empty()) {
          s.text = Text(c);
        }
      }
    }
    // The button drawn as the default one, which Enter presses.
    DWORD_PTR id = 0;
    if (!s.defaultButton && SendMessageTimeoutW(box, DM_GETDEFID, 0, 0, SMTO_BLOCK, 2000, &id) &&
        HIWORD(id) == DC_HASDEFID)
      s.defaultButton = LOWORD(id);
    const UINT state = GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND);
    s.closeBoxEnabled = state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
    return s;
  }

  // A key, to the box's focused control (its default button when the focus is elsewhere).
  void Key(HWND box, UINT key) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(uiThread_, &info);
    HWND target = info.hwndFocus;
    if (!target || GetParent(target) != box) {
      target = box;
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) target = c;
    }
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  }

  void Answer(HWND box, Press press) {
    switch (press) {
      case Press::Default:
        Key(box, VK_RETURN);
        return;
      case Press::Escape:
        Key(box, VK_ESCAPE);
        return;
      case Press::CloseBox:
        PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
      case Press::Ok:
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        return;
      case Press::Yes:
        PostMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
        return;
      case Press::No:
        PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        return;
    }
  }

  // The safe answer of an unexpected box.
  void Dismiss(HWND box, const SeenBox& s) {
    if (s.buttons.count(IDNO))
      Answer(box, Press::No);
    else if (s.buttons.count(IDOK))
      Answer(box, Press::Ok);
    else
      PostMessageW(box, WM_CLOSE, 0, 0);
  }

  struct Found {
    std::vector<HWND> boxes;
    HWND progress = nullptr;
    const BoxAnswerer* self;
  };

  static BOOL CALLBACK Collect(HWND hwnd, LPARAM lParam) {
    auto* found = reinterpret_cast<Found*>(lParam);
    if (GetWindowThreadProcessId(hwnd, nullptr) != found->self->uiThread_) return TRUE;
    if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != found->self->owner_) return TRUE;
    const std::wstring cls = ClassOf(hwnd);
    if (cls == L"#32770") found->boxes.push_back(hwnd);
    if (cls == app::kProgressClass) found->progress = hwnd;
    return TRUE;
  }

  void Run() {
    std::set<HWND> answered;
    bool enabledBefore = false;
    while (!stop_) {
      Found found{{}, nullptr, this};
      EnumWindows(&Collect, reinterpret_cast<LPARAM>(&found));
      if (found.progress) {
        progressShown = true;
        const std::string text = Text(GetWindow(found.progress, GW_CHILD));
        if (progressTexts.empty() || progressTexts.back() != text) progressTexts.push_back(text);
        // Main is enabled again an instant before the progress window hides: only a state
        // that lasts from one look to the next counts.
        if (IsWindowEnabled(owner_) && enabledBefore) mainEnabledDuringProgress = true;
        enabledBefore = IsWindowEnabled(owner_);
        if (!found.boxes.empty()) progressVisibleDuringABox = true;
      } else {
        enabledBefore = false;
      }
      const bool late = std::chrono::steady_clock::now() > deadline_;
      for (HWND box : found.boxes) {
        if (answered.count(box) && !late) continue;
        // a box is read once it has its buttons
        if (!GetWindow(box, GW_CHILD)) continue;
        const SeenBox s = Read(box);
        answered.insert(box);
        if (late || next_ >= script_.size()) {
          unexpected.push_back((late ? "still open at the deadline: " : "") + s.title + ": " +
                               s.text);
          Dismiss(box, s);
          continue;
        }
        seen.push_back(s);
        Answer(box, script_[next_++]);
      }
      Sleep(10);
    }
  }

  HWND owner_;
  DWORD uiThread_;
  std::vector<Press> script_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace dravolin::testing
