// The close request to a Yes/No box (WM_SYSCOMMAND SC_CLOSE, what a click on its close box
// sends, or WM_CLOSE) answers No, every time. The request comes from the box's own thread on the
// first turn of the box's message loop, the earliest moment it can arrive and the same one in
// every try, so that no timing decides the outcome.
#include <gtest/gtest.h>

#include <string>

#include "app/win32/WindowClass.h"
#include "app/win32/Win32Operator.h"
#include "cleaning/CleaningRun.h"

namespace dravolin::app {
namespace {

// The owner of the boxes. Ask() queues a message to the owner and shows the box; the box's loop
// hands that message over on its first turn, and the owner then posts the box the close request
// (`message`, `wParam`) followed by a check. The check comes back while the box is still up only when the request
// was dispatched and did not end it: the owner lets the box's loop turn a few more times (a
// close may be carried out by a message the box posts itself), then counts the box as ignoring
// the request and ends it, so that a failure never leaves a box open.
class CloseRequester {
 public:
  CloseRequester() {
    hwnd_ = CreateWindowExW(0, class_.Name(), L"Dono das perguntas", WS_OVERLAPPEDWINDOW, 0, 0,
                            320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    ShowWindow(hwnd_, SW_SHOW);
  }
  ~CloseRequester() { DestroyWindow(hwnd_); }
  CloseRequester(const CloseRequester&) = delete;
  CloseRequester& operator=(const CloseRequester&) = delete;

  cleaning::DialogResult Ask(const cleaning::Dialog& dialog, UINT message, WPARAM wParam) {
    message_ = message;
    wParam_ = wParam;
    PostMessageW(hwnd_, kRequest, 0, 0);
    showing_ = true;
    const cleaning::DialogResult answer = ShowMessageBox(hwnd_, dialog);
    showing_ = false;
    MSG msg;  // checks of a box that is gone
    while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return answer;
  }

  int ignored = 0;  // boxes that stayed up after the request

 private:
  static constexpr UINT kRequest = WM_APP;
  static constexpr UINT kCheck = WM_APP + 1;
  static constexpr int kTurns = 3;  // of the box's loop, for a close it carries out by a post

  static BOOL CALLBACK FindBox(HWND hwnd, LPARAM lParam) {
    auto* self = reinterpret_cast<CloseRequester*>(lParam);
    wchar_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    if (std::wstring_view(cls) != L"#32770" || GetWindow(hwnd, GW_OWNER) != self->hwnd_)
      return TRUE;
    self->box_ = hwnd;
    return FALSE;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<CloseRequester*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == kRequest) {
      self->box_ = nullptr;
      EnumThreadWindows(GetCurrentThreadId(), &FindBox, reinterpret_cast<LPARAM>(self));
      if (self->box_) {
        PostMessageW(self->box_, self->message_, self->wParam_, 0);
        PostMessageW(hwnd, kCheck, 1, 0);
      }
      return 0;
    }
    if (self && message == kCheck) {
      if (!self->showing_ || !IsWindow(self->box_)) return 0;  // it ended
      if (static_cast<int>(wParam) < kTurns) {
        PostMessageW(hwnd, kCheck, wParam + 1, 0);
      } else {
        ++self->ignored;
        EndDialog(self->box_, IDCANCEL);
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  UINT message_ = WM_NULL;
  WPARAM wParam_ = 0;
  WindowClass class_{L"DravolinCloseRequester", &Proc, IDC_ARROW};
  HWND hwnd_ = nullptr;
  HWND box_ = nullptr;  // the box of the current question
  bool showing_ = false;
};

TEST(YesNoBox, CloseRequestAnswersNoEveryTime) {
  const struct {
    const char* name;
    UINT message;
    WPARAM wParam;
  } requests[] = {
      {"the close box", WM_SYSCOMMAND, SC_CLOSE},
      {"WM_CLOSE", WM_CLOSE, 0},
  };
  const struct {
    const char* name;
    cleaning::Dialog dialog;
  } boxes[] = {
      {"the cloud confirmation", cleaning::CloudConfirmationDialog()},
      {"a question", cleaning::QuestionDialog("Deseja eliminar os cartões?")},
  };
  constexpr int kTries = 50;  // of each box, the two requests in turn
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.name);
    CloseRequester owner;
    int no[2] = {0, 0};
    for (int i = 0; i < kTries; ++i) {
      const auto& request = requests[i % 2];
      if (owner.Ask(box.dialog, request.message, request.wParam) == cleaning::DialogResult::No)
        ++no[i % 2];
    }
    EXPECT_EQ(owner.ignored, 0) << "tries that left the box up";
    for (int r = 0; r < 2; ++r) EXPECT_EQ(no[r], kTries / 2) << requests[r].name;
  }
}

}  // namespace
}  // namespace dravolin::app
