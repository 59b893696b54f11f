#pragma once
// Answers the message boxes that a window of this thread opens, as an operator would, from
// inside the thread itself: hooks on the thread see each box as it is first activated, and once
// its own loop has taken over (it is then set up: text, buttons, default, focus) read it (title,
// text, buttons, default, icon) and post the next press of the script to it, followed by a
// check that the box's loop takes after the press.
// A box beyond the script is closed with its safe answer and recorded as unexpected; so is a
// box still up when the check comes, which is then ended. A test never hangs on a dialog. The
// hooks also see the run's progress window as it is shown, hidden and given its texts.
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/win32/Win32Operator.h"
#include "common/Utf.h"
#include "common/Windows.h"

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
  // Watches the boxes owned by `owner`, a window of the calling thread, until Stop.
  BoxAnswerer(HWND owner, std::vector<Press> script) : owner_(owner), script_(std::move(script)) {
    if (current_) throw std::logic_error("one BoxAnswerer at a time on a thread");
    const DWORD thread = GetCurrentThreadId();
    hooks_[0] = SetWindowsHookExW(WH_CALLWNDPROCRET, &SentHook, nullptr, thread);
    hooks_[1] = SetWindowsHookExW(WH_CBT, &CbtHook, nullptr, thread);
    hooks_[2] = SetWindowsHookExW(WH_GETMESSAGE, &PostedHook, nullptr, thread);
    current_ = this;
    for (HHOOK h : hooks_)
      if (!h) {
        Stop();
        throw std::runtime_error("SetWindowsHookExW failed");
      }
  }
  ~BoxAnswerer() { Stop(); }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  // Stops watching; the results below are complete afterwards.
  void Stop() {
    for (HHOOK& h : hooks_) {
      if (h) UnhookWindowsHookEx(h);
      h = nullptr;
    }
    if (current_ == this) current_ = nullptr;
  }

  std::vector<SeenBox> seen;
  std::vector<std::string> unexpected;  // "title: text" of each box the script did not expect
  // Called with each box once it is set up and before it is answered (a test's look at it).
  std::function<void(HWND box)> inspect;
  bool progressShown = false;
  std::vector<std::string> progressTexts;  // each text the progress window was given
  bool progressVisibleDuringABox = false;
  bool mainEnabledDuringProgress = false;

 private:
  static std::string Text(HWND hwnd) {
    wchar_t buffer[2048] = {};
    GetWindowTextW(hwnd, buffer, 2048);
    return dravolin::Utf8(buffer);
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

  static SeenBox Read(HWND box) {
    SeenBox s;
    s.title = Text(box);
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // its own visibility: the box itself may be in the middle of being shown
      if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) continue;
      const std::wstring cls = ClassOf(c);
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        s.buttons.insert(GetDlgCtrlID(c));
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) s.defaultButton = GetDlgCtrlID(c);
      } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
          s.icon = IconOf(reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0)));
        } else if (s.text.empty()) {
          s.text = Text(c);
        }
      }
    }
    // The button drawn as the default one, which Enter presses.
    const LRESULT id = SendMessageW(box, DM_GETDEFID, 0, 0);
    if (!s.defaultButton && HIWORD(id) == DC_HASDEFID) s.defaultButton = LOWORD(id);
    const UINT state = GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND);
    s.closeBoxEnabled = state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
    return s;
  }

  // A key, to the box's focused control (its default button when the focus is elsewhere).
  static void Key(HWND box, UINT key) {
    HWND target = GetFocus();
    if (!target || GetParent(target) != box) {
      target = box;
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) target = c;
    }
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  }

  static void Answer(HWND box, Press press) {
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

  // The safe answer of a box.
  static int SafeAnswer(const SeenBox& s) { return s.buttons.count(IDNO) ? IDNO : IDOK; }

  static LRESULT CALLBACK SentHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && current_)
      current_->Saw(*reinterpret_cast<const CWPRETSTRUCT*>(lParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && current_) current_->Activated(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static LRESULT CALLBACK PostedHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && current_) {
      if (msg->message == ReadyMessage()) {
        current_->Ready(msg->hwnd);
        msg->message = WM_NULL;
      } else if (msg->message == CheckMessage()) {
        current_->Check(msg->hwnd);
        msg->message = WM_NULL;
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  // Posted to a box as it is activated: its loop takes it once the box is set up.
  static UINT ReadyMessage() {
    static const UINT message = RegisterWindowMessageW(L"DravolinBoxAnswerer.Ready");
    return message;
  }
  // Posted to a box after its answer: the box takes it only if the answer left it up.
  static UINT CheckMessage() {
    static const UINT message = RegisterWindowMessageW(L"DravolinBoxAnswerer.Check");
    return message;
  }

  bool IsProgress(HWND hwnd) const {
    return hwnd && GetWindow(hwnd, GW_OWNER) == owner_ && ClassOf(hwnd) == app::kProgressClass;
  }

  void Saw(const CWPRETSTRUCT& m) {
    if (m.message == WM_WINDOWPOSCHANGED && IsProgress(m.hwnd)) {
      const UINT flags = reinterpret_cast<const WINDOWPOS*>(m.lParam)->flags;
      if (flags & SWP_SHOWWINDOW) {
        progressShown = progressVisible_ = true;
        if (IsWindowEnabled(owner_)) mainEnabledDuringProgress = true;
      }
      if (flags & SWP_HIDEWINDOW) progressVisible_ = false;
    } else if (m.message == WM_SETTEXT && IsProgress(GetParent(m.hwnd))) {
      const std::string text = dravolin::Utf8(reinterpret_cast<const wchar_t*>(m.lParam));
      if (progressTexts.empty() || progressTexts.back() != text) progressTexts.push_back(text);
      if (progressVisible_ && IsWindowEnabled(owner_)) mainEnabledDuringProgress = true;
    }
  }

  // A window of this thread is being activated: a box of ours, the first time, is to be read
  // and answered once its loop runs.
  void Activated(HWND box) {
    if (GetWindow(box, GW_OWNER) != owner_ || ClassOf(box) != L"#32770" || answered_.count(box))
      return;
    answered_.insert(box);
    PostMessageW(box, ReadyMessage(), 0, 0);
  }

  void Ready(HWND box) {
    if (!answered_.count(box) || !IsWindow(box)) return;
    const SeenBox s = Read(box);
    if (inspect) inspect(box);
    if (progressVisible_) progressVisibleDuringABox = true;
    if (next_ >= script_.size()) {
      unexpected.push_back(s.title + ": " + s.text);
      Answer(box, SafeAnswer(s) == IDNO ? Press::No : Press::Ok);
    } else {
      seen.push_back(s);
      Answer(box, script_[next_++]);
    }
    PostMessageW(box, CheckMessage(), 0, 0);
  }

  void Check(HWND box) {
    if (!answered_.count(box) || !IsWindow(box) || !IsWindowVisible(box)) return;
    const SeenBox s = Read(box);
    unexpected.push_back("still up after its answer: " + s.title + ": " + s.text);
    EndDialog(box, SafeAnswer(s));
  }

  HWND owner_;
  std::vector<Press> script_;
  std::size_t next_ = 0;
  std::set<HWND> answered_;
  bool progressVisible_ = false;
  HHOOK hooks_[3] = {};
  inline static thread_local BoxAnswerer* current_ = nullptr;
};

}  // namespace dravolin::testing
