#include "app/win32/Win32Operator.h"

#include <commctrl.h>

#include <system_error>
#include <vector>

#include "app/WindowLayout.h"
#include "app/win32/Dpi.h"
#include "app/win32/WindowFit.h"
#include "common/Utf.h"
#include "common/Win32Error.h"

namespace dravolin::app {

using cleaning::Dialog;
using cleaning::DialogButtons;
using cleaning::DialogIcon;
using cleaning::DialogResult;

namespace {

// A Yes/No message box has no Cancel button, so MessageBoxW ignores Escape and greys its close
// box. While such a box is shown, a hook on the thread subclasses it as it is created, before any
// message reaches it and whether or not it is ever activated. The subclass gives Escape and the
// close request the meaning of No, the safe answer of every question the run asks, and makes the
// close box live again once MessageBoxW has set the box up.
constexpr wchar_t kOldProc[] = L"DravolinMessageBoxProc";
thread_local HHOOK yesNoHook = nullptr;

LRESULT CALLBACK YesNoBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(box, kOldProc));
  const bool cancel = (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) ||
                      (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) ||
                      message == WM_CLOSE;
  if (cancel) {
    EndDialog(box, IDNO);
    return 0;
  }
  if (message == WM_INITDIALOG) {
    const LRESULT result = CallWindowProcW(old, box, message, wParam, lParam);
    EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    return result;
  }
  if (message == WM_NCDESTROY) {
    RemovePropW(box, kOldProc);
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  }
  return CallWindowProcW(old, box, message, wParam, lParam);
}

LRESULT CALLBACK YesNoHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    auto* box = reinterpret_cast<HWND>(wParam);
    wchar_t cls[16] = {};
    GetClassNameW(box, cls, 16);
    if (std::wstring_view(cls) == L"#32770" && !GetPropW(box, kOldProc)) {
      SetPropW(box, kOldProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(box, GWLP_WNDPROC)));
      SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&YesNoBoxProc));
    }
  }
  return CallNextHookEx(yesNoHook, code, wParam, lParam);
}

struct YesNoHook {
  YesNoHook() {
    yesNoHook = SetWindowsHookExW(WH_CBT, &YesNoHookProc, nullptr, GetCurrentThreadId());
  }
  ~YesNoHook() {
    if (yesNoHook) UnhookWindowsHookEx(yesNoHook);
    yesNoHook = nullptr;
  }
  YesNoHook(const YesNoHook&) = delete;
  YesNoHook& operator=(const YesNoHook&) = delete;
};

// The family of a window's font; none when it has none.
std::wstring FontFamilyOf(HWND window) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  if (!handle || !GetObjectW(handle, sizeof font, &font)) return {};
  return font.lfFaceName;
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      return 0;  // the run cannot be stopped midway
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

UINT MessageBoxStyle(const Dialog& dialog) {
  UINT style = MB_APPLMODAL;
  style |= dialog.buttons == DialogButtons::YesNo ? MB_YESNO : MB_OK;
  switch (dialog.icon) {
    case DialogIcon::Error:
      style |= MB_ICONERROR;
      break;
    case DialogIcon::Information:
      style |= MB_ICONINFORMATION;
      break;
    case DialogIcon::Question:
      style |= MB_ICONQUESTION;
      break;
    case DialogIcon::None:
      break;
  }
  if (dialog.buttons == DialogButtons::YesNo && dialog.defaultButton == DialogResult::No)
    style |= MB_DEFBUTTON2;
  return style;
}

DialogResult ShowMessageBox(HWND owner, const Dialog& dialog) {
  const std::wstring text = Utf16(dialog.text);
  const std::wstring title = Utf16(dialog.title);
  const UINT style = MessageBoxStyle(dialog);
  if (dialog.buttons == DialogButtons::Ok) {
    MessageBoxW(owner, text.c_str(), title.c_str(), style);
    return DialogResult::Ok;
  }
  const YesNoHook hook;
  return MessageBoxW(owner, text.c_str(), title.c_str(), style) == IDYES ? DialogResult::Yes
                                                                         : DialogResult::No;
}

Win32Operator::Win32Operator(HWND mainWindow) : main_(mainWindow) {}

Win32Operator::~Win32Operator() {
  if (progress_ && IsWindow(progress_)) {
    EnableWindow(main_, TRUE);
    DestroyWindow(progress_);
  }
}

DialogResult Win32Operator::MessageBox(const Dialog& dialog) {
  return ShowMessageBox(main_, dialog);
}

void Win32Operator::HideProgress() {
  if (!progress_ || !IsWindowVisible(progress_)) return;
  EnableWindow(main_, TRUE);  // before hiding, so that the activation returns to main
  ShowWindow(progress_, SW_HIDE);
}

void Win32Operator::CreateProgressWindow() {
  if (!progressClass_)
    progressClass_.emplace(kProgressClass, &ProgressProc, IDC_WAIT,
                           GetSysColorBrush(COLOR_BTNFACE));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const WindowLayout& layout = ProgressWindowLayout();
  const UINT dpi = WindowDpi(main_);
  constexpr DWORD style = WS_POPUP | WS_CAPTION;  // no close box
  constexpr DWORD exStyle = WS_EX_DLGMODALFRAME;
  fonts_.emplace(layout, dpi, FontFamilyOf(main_));  // the main window's family
  const FittedWindow fitted = FitToFonts(layout, dpi, *fonts_);
  const RECT frame =
      WindowFrame({0, 0, fitted.clientWidth, fitted.clientHeight}, style, exStyle, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT owner{};
  GetWindowRect(main_, &owner);
  progress_ = CreateWindowExW(exStyle, progressClass_->Name(), Utf16(layout.captionPrefix).c_str(),
                              style, owner.left + (owner.right - owner.left - width) / 2,
                              owner.top + (owner.bottom - owner.top - height) / 2, width, height,
                              main_, nullptr, instance, nullptr);
  if (!progress_) throw LastWin32Error("CreateWindowExW");
  std::vector<HWND> controls;
  for (const ComponentLayout& c : layout.components) {
    const bool label = c.kind == ComponentKind::Label;
    controls.push_back(CreateWindowExW(
        0, label ? L"STATIC" : PROGRESS_CLASSW, L"",
        WS_CHILD | WS_VISIBLE | (label ? SS_LEFTNOWORDWRAP | SS_NOPREFIX : 0), 0, 0, 0, 0,
        progress_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr));
    if (!controls.back()) throw LastWin32Error("CreateWindowExW");
  }
  PlaceControls(controls, layout, fitted, *fonts_);
  progressText_ = controls[0];
  progressBar_ = controls[1];
}

void Win32Operator::ShowProgress(const ProgressView& view) {
  if (!progress_) CreateProgressWindow();
  SetWindowTextW(progressText_, Utf16(view.text).c_str());
  // A range of 0 draws an empty bar: nothing counted yet.
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(view.maximum));
  SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(view.value), 0);
  if (!IsWindowVisible(progress_)) {
    // At the start, or back after a message box; the main window takes no input meanwhile.
    EnableWindow(main_, FALSE);
    ShowWindow(progress_, SW_SHOW);
  }
}

}  // namespace dravolin::app
