/*
 * Runs the main window: it builds the controls from the shared description, passes clicks, timer
 * ticks and close requests to the model, and carries out what the model asks through the
 * WindowView overrides. Messages enter at WindowProc, which finds the Tmain stored in the window's
 * user data and hands them to OnMessage. The run's thread reaches the window through Wake, whose
 * posted message makes the model serve on the window's thread. ApplyLayout sets fonts and
 * positions, at construction and again when the DPI changes. hwnd_ turns null when the window is
 * destroyed, which can happen before the object goes.
 */
#include "app/win32/_main.h"

#include <algorithm>
#include <system_error>

#include "app/VersionText.h"
#include "app/WindowLayout.h"
#include "app/win32/Dpi.h"
#include "app/win32/WindowFit.h"
#include "common/Utf.h"
#include "common/Win32Error.h"

namespace dravolin::app {

namespace {

constexpr wchar_t kClassName[] = L"Tmain";
// A dialog border with a close box and neither minimise nor maximise box; not resizable.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// Posted by the run's thread when it asks a box or ends.
constexpr UINT kServeMessage = WM_APP + 1;
// The timer of the run's frames.
constexpr UINT_PTR kFrameTimer = 1;

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

COLORREF ToColorRef(Rgb c) {
  return RGB(c.red, c.green, c.blue);
}

// Draws `button` as the default one, as dialogs do for the focused button.
void MarkDefault(HWND window, HWND button) {
  // A child that reports itself as default loses that style first, so two buttons are not drawn as
  // default together.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LRESULT code = SendMessageW(child, WM_GETDLGCODE, 0, 0);
    if (child != button && (code & DLGC_DEFPUSHBUTTON))
      SendMessageW(child, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

}  // namespace

Tmain::Tmain(std::wstring fontFamily)
    : class_(kClassName, &Tmain::WindowProc, IDC_ARROW),
      fontFamily_(std::move(fontFamily)),
      background_(CreateSolidBrush(ToColorRef(*MainWindowLayout().background))),
      model_(static_cast<WindowView&>(*this),
             WindowModel::CleaningRun(static_cast<DatabaseComponents&>(*this))) {
  const WindowLayout& layout = MainWindowLayout();
  // `this` travels in the creation parameters, and WindowProc sets hwnd_ from it before this call
  // returns, so messages sent during creation already find the object.
  hwnd_ =
      CreateWindowExW(kExStyle, class_.Name(), L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      layout.clientWidth, layout.clientHeight, nullptr, nullptr, Instance(), this);
  if (!hwnd_) throw LastWin32Error("CreateWindowExW");
  wakeTarget_ = hwnd_;
  operator_.emplace(hwnd_);

  // Pairs sort by tab order first. Orders 2, 0, 1 become 0, 1, 2, and each control from the second
  // on is then placed directly behind its predecessor.
  std::vector<std::pair<int, HWND>> tabStops;
  for (const ComponentLayout& c : layout.components) {
    DWORD style = WS_CHILD | WS_VISIBLE | (c.enabled ? 0 : WS_DISABLED);
    const wchar_t* kind = L"STATIC";
    if (c.kind == ComponentKind::Label) {
      style |= SS_NOPREFIX | (c.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP);
    } else {
      kind = L"BUTTON";
      style |= BS_PUSHBUTTON;
    }
    if (c.tabOrder >= 0) style |= WS_TABSTOP;
    HWND control =
        CreateWindowExW(0, kind, Utf16(c.caption).c_str(), style, 0, 0, 0, 0, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), Instance(), nullptr);
    if (!control) throw LastWin32Error("CreateWindowExW");
    controls_.push_back(control);
    if (c.tabOrder >= 0) tabStops.emplace_back(c.tabOrder, control);
  }
  // The dialog keys follow the controls' z-order: put the tab stops in tab order.
  std::sort(tabStops.begin(), tabStops.end());
  for (std::size_t i = 1; i < tabStops.size(); ++i)
    SetWindowPos(tabStops[i].second, tabStops[i - 1].second, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  Label1 = Control("Label1");
  Label2 = Control("Label2");
  Label3 = Control("Label3");
  Label4 = Control("Label4");
  btcondicoes = Control(kAcceptButton);
  btcancel = Control(kLeaveButton);
  btexec = Control(kExecuteButton);

  // The window was created with the client size as its outer size and the controls with no size at
  // all; this gives both their real measures.
  const SIZE frame = ApplyLayout(WindowDpi(hwnd_));
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!tabStops.empty()) {
    focus_ = tabStops.front().second;  // taken when the window is first activated
    MarkDefault(hwnd_, focus_);
  }
  FormCreate();
}

Tmain::~Tmain() {
  // DestroyWindow sends its messages before it returns, so WindowProc still runs with the members
  // in place. After an earlier close hwnd_ is already null.
  if (hwnd_) DestroyWindow(hwnd_);
}

HWND Tmain::Control(std::string_view name) const {
  const int id = LayoutComponent(name).id;
  return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr;
}

void Tmain::Show() {
  RECT frame;
  GetWindowRect(hwnd_, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Half of the spare space goes before the window: a work area from 0 to 1920 and a width of 800
  // give a left edge of 560.
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

bool Tmain::PreTranslateMessage(MSG& msg) {
  return hwnd_ && IsDialogMessageW(hwnd_, &msg);
}

void Tmain::FormCreate() {
  SetWindowTextW(hwnd_, Utf16(WindowCaption(VersionText())).c_str());
}

void Tmain::btcondicoesClick() {
  model_.AcceptPressed();
}

void Tmain::btexecClick() {
  model_.ExecutarPressed();
}

void Tmain::btcancelClick() {
  // Takes the same path as the close box, so the model can refuse this too.
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Tmain::OnCommand(HWND control) {
  // WM_COMMAND can also come from the keyboard handling or name an id without a control, so a
  // missing, disabled or hidden control is ignored here.
  if (!control || !IsWindowEnabled(control) || !IsWindowVisible(control)) return;
  if (control == btcondicoes) btcondicoesClick();
  if (control == btcancel) btcancelClick();
  if (control == btexec) btexecClick();
}

void Tmain::SetShown(std::string_view component, bool shown) {
  ShowWindow(Control(component), shown ? SW_SHOW : SW_HIDE);
}

void Tmain::SetEnabled(std::string_view component, bool enabled) {
  EnableWindow(Control(component), enabled);
}

void Tmain::SetFocus(std::string_view component) {
  // Remembered as well as focused, so that a later activation returns to this control.
  focus_ = Control(component);
  MarkDefault(hwnd_, focus_);
  ::SetFocus(focus_);
}

void Tmain::ShowProgress(const ProgressView& view) {
  operator_->ShowProgress(view);
}

void Tmain::HideProgress() {
  operator_->HideProgress();
}

cleaning::DialogResult Tmain::ShowBox(const cleaning::Dialog& dialog) {
  return operator_->MessageBox(dialog);
}

void Tmain::Close() {
  // Posted, not sent: the caller finishes its work before the message loop handles the close.
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Tmain::Wake() {
  // Runs on another thread, so it reads the atomic copy and not hwnd_. Posting does not wait for
  // the window's thread. The null check matters because a post to a null window goes to the
  // calling thread's own queue.
  if (const HWND target = wakeTarget_.load()) PostMessageW(target, kServeMessage, 0, 0);
}

void Tmain::StartFrames() {
  SetTimer(hwnd_, kFrameTimer, static_cast<UINT>(WindowModel::kFrame.count()), nullptr);
}

void Tmain::StopFrames() {
  // With a null window KillTimer would address a timer of the thread, not this one.
  if (hwnd_) KillTimer(hwnd_, kFrameTimer);
}

SIZE Tmain::ApplyLayout(UINT dpi) {
  const WindowLayout& layout = MainWindowLayout();
  // The controls let go of the old fonts before they are deleted.
  LayoutFonts fonts(layout, dpi, fontFamily_);
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.Window()), FALSE);
  const FittedWindow fitted = FitToFonts(layout, dpi, fonts);
  PlaceControls(controls_, layout, fitted, fonts);
  // Moving keeps the font handles as they are, so those just given to the controls stay valid.
  fonts_ = std::move(fonts);
  dpi_ = dpi;
  InvalidateRect(hwnd_, nullptr, TRUE);
  // The frame is computed around a client area at 0,0, so its left and top can be negative; only
  // the differences are the size.
  const RECT frame =
      WindowFrame({0, 0, fitted.clientWidth, fitted.clientHeight}, kStyle, kExStyle, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT CALLBACK Tmain::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Tmain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Tmain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the object; they get the default handling.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // The last message of the window: cutting the links here keeps ~Tmain from destroying it twice
  // and makes Control return null.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->wakeTarget_ = nullptr;
    self->hwnd_ = nullptr;
    self->controls_.clear();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

LRESULT Tmain::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        OnCommand(lParam ? reinterpret_cast<HWND>(lParam) : GetDlgItem(hwnd_, LOWORD(wParam)));
        return 0;
      }
      break;
    case DM_GETDEFID: {
      // Enter presses the focused button, as in a dialog.
      HWND focus = GetFocus();
      if (focus && GetParent(focus) == hwnd_ &&
          (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
      return 0;
    }
    // Losing activation saves the focused control; regaining it restores that control, or the
    // first tab stop if it has been hidden or disabled meanwhile. The default handling would put
    // the focus on the window itself.
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && GetParent(focus) == hwnd_) focus_ = focus;
      } else if (focus_ && IsWindowVisible(focus_) && IsWindowEnabled(focus_)) {
        ::SetFocus(focus_);
      } else {
        HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
        if (first) ::SetFocus(first);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      auto* dc = reinterpret_cast<HDC>(wParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
      for (const ComponentLayout& c : MainWindowLayout().components)
        if (c.id == id && c.colour) text = ToColorRef(*c.colour);
      SetTextColor(dc, text);
      SetBkColor(dc, ToColorRef(*MainWindowLayout().background));
      // The brush stays owned by background_; the control only paints with it.
      return reinterpret_cast<LRESULT>(background_.get());
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, background_.get());
      return 1;
    }
    case WM_DPICHANGED: {
      // Where the system suggests, at the size the texts need in the new fonts: text does not
      // scale as the window does, so the suggested size (the old one, scaled) could clip it.
      const SIZE frame = ApplyLayout(HIWORD(wParam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, frame.cx, frame.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETFONT:  // the window's font, which its other windows (the progress) take too
      return fonts_ ? reinterpret_cast<LRESULT>(fonts_->Window()) : 0;
    // When the model agrees, the default handling destroys the window, which leads to WM_DESTROY
    // and the quit message.
    case WM_CLOSE:
      if (!model_.CloseRequested()) return 0;  // a run ends by itself; it cannot be stopped midway
      break;
    case kServeMessage:
      model_.Serve();
      return 0;
    case WM_TIMER:
      if (wParam == kFrameTimer) {
        model_.Frame();
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

int RunMessageLoop(Tmain& main) {
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    // GetMessageW returns -1 on failure, which a plain test for non-zero would take for a message.
    if (got == -1) return 1;
    // A message the dialog handling has used must not be dispatched a second time.
    if (!main.PreTranslateMessage(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace dravolin::app
