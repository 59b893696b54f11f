// The Win32 operator window, driven from inside the process as a Win32 program would drive
// it: controls found by their IDs and pressed with BM_CLICK or the dialog keys, message boxes
// found by their owner and answered with a button.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "BoxAnswerer.h"
#include "WindowScenarios.h"
#include "WindowTestSupport.h"
#include "app/ErrorReport.h"
#include "app/VersionText.h"
#include "app/WindowLayout.h"
#include "app/win32/Dpi.h"
#include "app/win32/Win32Operator.h"
#include "app/win32/_main.h"
#include "cleaning/CleaningRun.h"
#include "common/Utf.h"

namespace dravolin::app {
namespace {

using testing::BoxAnswerer;
using testing::BoxIcon;
using testing::FolderEntries;
using testing::Press;
using testing::ProductDatabase;
using testing::PumpMessages;
using testing::SeenBox;
using testing::TestFolder;
using testing::ToBytes;
using testing::WriteFile;

std::string TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// A control's rectangle in its window's client area.
RECT ClientRect(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

// Presses a key the way the message loop hands it over: through the window's dialog keys.
void Key(Tmain& window, UINT key) {
  for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
    // the key-up flags in the high bits: a negative LPARAM where it is 32 bits wide
    const auto flags = static_cast<LPARAM>(message == WM_KEYUP ? 0xC0000001u : 1u);
    MSG msg{GetFocus(), message, key, flags, 0, {}};
    if (!window.PreTranslateMessage(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void Click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
}

class Window : public ::testing::Test {
 protected:
  Window() {
    PumpMessages();  // what an earlier window left, its quit message included
    window = std::make_unique<Tmain>();
    window->Show();
    SetForegroundWindow(window->Handle());  // the keyboard's, as a program started by hand
    PumpMessages();
  }
  ~Window() override {
    window.reset();
    PumpMessages();
  }
  HWND Main() const { return window->Handle(); }

  TestFolder folder;
  std::unique_ptr<Tmain> window;
};

struct ExpectedComponent {
  int id;
  const wchar_t* kind;
  const char* text;
  RECT rect;  // at 96 DPI; for a label sized to its text, only its top-left corner
  bool sizedToText;
  int fontHeight;
  bool bold;
  COLORREF colour;  // CLR_INVALID: the window-text colour
};

const ExpectedComponent kDesign[] = {
    {101,
     L"Static",
     "LIMPEZA DE BASE DE DADOS",
     {25, 8, 206, 24},
     true,
     -13,
     true,
     RGB(0, 0, 0x80)},
    {102,
     L"Static",
     "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
     "experimental.",
     {25, 36, 569, 49},
     true,
     -11,
     true,
     RGB(0xFF, 0, 0)},
    {103,
     L"Static",
     "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno conhecimento de "
     "que a sua utilização indevida poderá causar a perda irreversível dos dados do programa.",
     {28, 58, 588, 87},
     false,
     -11,
     false,
     CLR_INVALID},
    {104,
     L"Static",
     "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da utilização "
     "deste programa. Tenha em atenção que as seguranças são importantes e imprescindiveis para "
     "o funcionamento de qualquer aplicação informática.",
     {27, 101, 553, 158},
     false,
     -11,
     false,
     CLR_INVALID},
    {105,
     L"Button",
     "Li e aceito as condições",
     {101, 183, 354, 208},
     false,
     -11,
     false,
     CLR_INVALID},
    {106, L"Button", "Sair", {461, 183, 536, 208}, false, -11, false, CLR_INVALID},
    {107, L"Button", "Executar", {359, 183, 456, 208}, false, -11, false, CLR_INVALID},
};

TEST_F(Window, HasTheDesignedComponentsTextsFontsColoursAndGeometryAt96Dpi) {
  ASSERT_EQ(window->Dpi(), 96u) << "these tests run at 96 DPI";
  EXPECT_EQ(ClassOf(Main()), L"Tmain");
  EXPECT_EQ(TextOf(Main()), "Orvalde Dravolin V4.0.3");
  RECT client;
  GetClientRect(Main(), &client);
  EXPECT_EQ(client.right, 595);
  EXPECT_EQ(client.bottom, 227);

  const LONG style = GetWindowLongW(Main(), GWL_STYLE);
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU)) << "caption, close box";
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) << "fixed, no min/max";
  EXPECT_TRUE(GetWindowLongW(Main(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME) << "dialog border";

  RECT frame;
  GetWindowRect(Main(), &frame);
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(Main(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_NEAR(frame.left + frame.right, monitor.rcWork.left + monitor.rcWork.right, 1) << "centred";
  EXPECT_NEAR(frame.top + frame.bottom, monitor.rcWork.top + monitor.rcWork.bottom, 1) << "centred";

  HDC dc = CreateCompatibleDC(nullptr);
  for (const ExpectedComponent& e : kDesign) {
    SCOPED_TRACE(e.text);
    HWND c = GetDlgItem(Main(), e.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(_wcsicmp(ClassOf(c).c_str(), e.kind), 0);
    EXPECT_EQ(TextOf(c), e.text);
    EXPECT_TRUE(IsWindowVisible(c));
    const RECT r = ClientRect(c);
    EXPECT_EQ(r.left, e.rect.left);
    EXPECT_EQ(r.top, e.rect.top);
    if (e.sizedToText) {
      EXPECT_LE(r.right, 595) << "must fit in the window";
      EXPECT_GE(r.bottom - r.top, -e.fontHeight);
    } else {
      EXPECT_EQ(r.right, e.rect.right);
      EXPECT_EQ(r.bottom, e.rect.bottom);
    }

    const LOGFONTW font = FontOf(c);
    EXPECT_STREQ(font.lfFaceName, L"Tahoma");
    EXPECT_EQ(font.lfHeight, e.fontHeight);
    EXPECT_EQ(font.lfWeight >= FW_BOLD, e.bold);

    if (e.kind == std::wstring(L"Static")) {
      const LRESULT brush = SendMessageW(Main(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                         reinterpret_cast<LPARAM>(c));
      EXPECT_EQ(GetTextColor(dc),
                e.colour == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : e.colour);
      LOGBRUSH background{};
      GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof background, &background);
      EXPECT_EQ(background.lbColor, RGB(0xFF, 0xFF, 0xFF)) << "white background";

      // The text, wrapped as the label wraps it, fits in the label.
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)));
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      wchar_t face[LF_FACESIZE] = {};
      GetTextFaceW(dc, LF_FACESIZE, face);
      EXPECT_STREQ(face, L"Tahoma") << "the font drawn";
      EXPECT_EQ(metrics.tmWeight >= FW_BOLD, e.bold) << "the weight drawn";
      const std::wstring text = Utf16(e.text);
      RECT need{0, 0, r.right - r.left, 0};
      DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
      EXPECT_LE(need.bottom, r.bottom - r.top) << "the text is cut off";
      EXPECT_EQ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_LEFT, !e.sizedToText)
          << "fixed-size labels wrap, the others keep to one line";
    }
  }
  DeleteDC(dc);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Main(), 105)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Main(), 106)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Main(), 107)));
}

TEST_F(Window, ScalesWithTheMonitorsDpi) {
  RECT suggested;
  GetWindowRect(Main(), &suggested);
  suggested.right = suggested.left + 900;
  suggested.bottom = suggested.top + 380;
  SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT frame;
  GetWindowRect(Main(), &frame);
  EXPECT_EQ(frame.left, suggested.left) << "where the system suggests";
  EXPECT_EQ(frame.top, suggested.top) << "where the system suggests";
  // At the size the texts need in the new fonts: the design scaled, lower where a text that
  // does not scale as its rectangle (a font's lines at 17 px, not 11 px at 150 %) needs more
  // (the TextFit tests measure the texts); every control inside.
  RECT client;
  GetClientRect(Main(), &client);
  for (HWND c = GetWindow(Main(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const RECT r = ClientRect(c);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << "control " << GetDlgCtrlID(c) << " outside the window";
  }
  const RECT exec = ClientRect(window->btexec);
  EXPECT_EQ(exec.left, 539);  // 359 at 150 %, rounded
  EXPECT_GE(exec.top, 275);
  EXPECT_EQ(exec.bottom - exec.top, 38);
  EXPECT_EQ(exec.right - exec.left, 146);
  EXPECT_EQ(FontOf(window->btexec).lfHeight, -17);  // 11 px at 150 %, rounded
  EXPECT_EQ(FontOf(window->Label1).lfHeight, -20);  // 13 px at 150 %, rounded

  SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&frame));
  const RECT back = ClientRect(window->btexec);
  EXPECT_EQ(back.left, 359);
  EXPECT_EQ(back.right, 456);
  EXPECT_EQ(FontOf(window->btexec).lfHeight, -11);
}

HRESULT WINAPI MonitorAt144Dpi(HMONITOR, int, UINT* x, UINT* y) {
  *x = *y = 144;
  return S_OK;
}

// Windows 7 and 8 have none of the per-monitor DPI calls, 8.1 only GetDpiForMonitor: the
// window's DPI is then its monitor's or the system's, its frame the system DPI's.
TEST_F(Window, WithoutTheNewerDpiCallsTakesTheMonitorsOrTheSystemsDpi) {
  HDC screen = GetDC(nullptr);
  const UINT system = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  const DpiFunctions windows7{};
  EXPECT_EQ(WindowDpi(Main(), windows7), system);
  DpiFunctions windows81{};
  windows81.getDpiForMonitor = &MonitorAt144Dpi;
  EXPECT_EQ(WindowDpi(Main(), windows81), 144u);
  EXPECT_EQ(WindowDpi(Main()), system) << "the running system's calls agree";

  const DWORD style = static_cast<DWORD>(GetWindowLongW(Main(), GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(Main(), GWL_EXSTYLE));
  RECT expected{0, 0, 595, 227};
  AdjustWindowRectEx(&expected, style, FALSE, exStyle);
  const RECT frame = WindowFrame({0, 0, 595, 227}, style, exStyle, 144, windows7);
  EXPECT_TRUE(EqualRect(&frame, &expected)) << "the system DPI's frame";
}

TEST_F(Window, ExecutarIsReachableOnlyAfterTheConditionsAreAccepted) {
  WriteFile("Tindrel.udl", ToBytes("not a data link"));  // a run would convert it
  EXPECT_EQ(GetFocus(), window->btcondicoes);
  Key(*window, VK_TAB);
  EXPECT_EQ(GetFocus(), window->btcancel);
  Key(*window, VK_TAB);
  EXPECT_EQ(GetFocus(), window->btcondicoes) << "Executar must be skipped";
  {
    BoxAnswerer answerer(Main(), {});
    Click(window->btexec);  // disabled: nothing happens
    PumpMessages();
    answerer.Stop();
    EXPECT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  }
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.udl"});

  Key(*window, VK_SPACE);  // presses the focused "Li e aceito as condições"
  EXPECT_FALSE(IsWindowVisible(window->btcondicoes));
  EXPECT_TRUE(IsWindowEnabled(window->btexec));
  EXPECT_EQ(GetFocus(), window->btcancel) << "the focus goes to the next in tab order";
  Key(*window, VK_TAB);
  EXPECT_EQ(GetFocus(), window->btexec);
  Key(*window, VK_TAB);
  EXPECT_EQ(GetFocus(), window->btcancel);
  Key(*window, VK_TAB);
  EXPECT_EQ(GetFocus(), window->btexec) << "the hidden button stays out of the tab order";
}

TEST(MessageBoxStyle, IsTheDialogTablesButtonsIconAndDefault) {
  EXPECT_EQ(MessageBoxStyle(cleaning::CloudConfirmationDialog()) & ~MB_APPLMODAL,
            static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
  EXPECT_EQ(MessageBoxStyle(cleaning::OpenFailureDialog()) & ~MB_APPLMODAL,
            static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(MessageBoxStyle(cleaning::CompletionDialog()) & ~MB_APPLMODAL,
            static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(MessageBoxStyle(cleaning::QuestionDialog("?")) & ~MB_APPLMODAL,
            static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_EQ(MessageBoxStyle(ErrorReportDialog("x")) & ~MB_APPLMODAL,
            static_cast<UINT>(MB_OK | MB_ICONERROR));
}

TEST_F(Window, YesNoBoxesAnswerNoToEnterEscapeAndTheCloseBox) {
  const struct {
    const char* how;
    Press press;
    cleaning::DialogResult answer;
  } presses[] = {
      {"Enter (the default)", Press::Default, cleaning::DialogResult::No},
      {"Escape", Press::Escape, cleaning::DialogResult::No},
      {"the close box", Press::CloseBox, cleaning::DialogResult::No},
      {"No", Press::No, cleaning::DialogResult::No},
      {"Yes", Press::Yes, cleaning::DialogResult::Yes},
  };
  for (const auto& p : presses) {
    SCOPED_TRACE(p.how);
    BoxAnswerer answerer(Main(), {p.press});
    EXPECT_EQ(ShowMessageBox(Main(), cleaning::QuestionDialog("Deseja eliminar os cartões?")),
              p.answer);
    answerer.Stop();
    ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Deseja eliminar os cartões?");
    EXPECT_EQ(answerer.seen[0].buttons, (std::set<int>{IDYES, IDNO}));
    EXPECT_EQ(answerer.seen[0].defaultButton, IDNO);
    EXPECT_TRUE(answerer.seen[0].closeBoxEnabled);
  }
}

// ---- The scenarios every front end shares (WindowScenarios.h) ---------------------------

// The Win32 window, shown and in the foreground; each action's boxes answered by a BoxAnswerer.
class Win32FrontEnd {
 public:
  Win32FrontEnd() {
    PumpMessages();  // what an earlier window left, its quit message included
    window_ = std::make_unique<Tmain>();
    window_->Show();
    SetForegroundWindow(window_->Handle());
    PumpMessages();
    main_ = window_->Handle();
  }
  ~Win32FrontEnd() {
    answerer_.reset();
    window_.reset();
    PumpMessages();
  }
  Win32FrontEnd(const Win32FrontEnd&) = delete;
  Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

  void Accept() { Click(window_->btcondicoes); }
  void StartExecutar(const std::vector<testing::Answer>& answers) {
    std::vector<testing::Press> script;
    for (testing::Answer a : answers) script.push_back(ToPress(a));
    answerer_.reset();
    answerer_.emplace(main_, script);
    Click(window_->btexec);
  }
  testing::RunSeen Executar(const std::vector<testing::Answer>& answers) {
    StartExecutar(answers);
    return WaitForTheEnd();
  }
  testing::RunSeen Leave(testing::LeaveBy by) {
    Answering();
    switch (by) {
      case testing::LeaveBy::Sair:
        Click(window_->btcancel);
        break;
      case testing::LeaveBy::EnterOnSair:
        Key(*window_, VK_RETURN);
        break;
      case testing::LeaveBy::CloseBox:
        RequestClose();
        break;
    }
    return WaitForTheEnd();
  }
  // The thread's messages are taken as they come until `condition` holds or the bound passes.
  bool WaitFor(const std::function<bool()>& condition) {
    const ULONGLONG deadline = GetTickCount64() + kBoundMs;
    for (;;) {
      quit_ |= PumpMessages();
      if (condition()) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
  }
  testing::RunSeen WaitForTheEnd() {
    Answering();
    EXPECT_TRUE(WaitFor([this] { return !window_->Running(); })) << "the run never ended";
    quit_ |= PumpMessages();  // the close a completed run posted
    return Seen();
  }
  std::string ProgressText() const {
    const HWND progress = window_->ProgressWindow();
    if (!progress || !IsWindowVisible(progress)) return {};
    return TextOf(GetWindow(progress, GW_CHILD));
  }
  void Press(const char* button) {
    Answering();
    Click(GetDlgItem(main_, LayoutComponent(button).id));
  }
  // What the window manager does for the close box.
  void RequestClose() { SendMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0); }
  void TakeQueued() { quit_ |= PumpMessages(); }
  bool WindowUp() const { return IsWindow(main_) && IsWindowVisible(main_); }
  bool ExecutarEnabled() const { return IsWindowEnabled(window_->btexec); }
  bool CarriesOn() {
    quit_ |= PumpMessages();
    return !quit_ && IsWindowVisible(window_->Handle()) && IsWindowEnabled(window_->Handle());
  }
  // The progress window of the last run: each text a step's, and main took no input meanwhile.
  void ExpectProgressAsDesigned() const {
    EXPECT_FALSE(progressTexts_.empty());
    for (const std::string& text : progressTexts_) {
      if (text == kOpeningText) continue;
      unsigned number = 0, total = 0;
      char rest[8] = {};
      EXPECT_EQ(
          std::sscanf(text.c_str(), "A executar a instrução %u de %u%7s", &number, &total, rest), 3)
          << text;
      EXPECT_STREQ(rest, "…");
      EXPECT_TRUE(number >= 1 && number <= total) << text;
    }
    EXPECT_FALSE(mainEnabledDuringProgress_) << "main takes no input while statements run";
  }

 private:
  static testing::Press ToPress(testing::Answer a) {
    switch (a) {
      case testing::Answer::Default:
        return testing::Press::Default;
      case testing::Answer::Escape:
        return testing::Press::Escape;
      case testing::Answer::CloseBox:
        return testing::Press::CloseBox;
      case testing::Answer::Ok:
        return testing::Press::Ok;
      case testing::Answer::Yes:
        return testing::Press::Yes;
      case testing::Answer::No:
        break;
    }
    return testing::Press::No;
  }
  static std::string ButtonName(int id) {
    switch (id) {
      case IDOK:
        return "OK";
      case IDYES:
        return "Sim";
      case IDNO:
        return "Não";
      default:
        return "button " + std::to_string(id);
    }
  }

  // What the window showed since the last time it was asked.
  testing::RunSeen Seen() {
    BoxAnswerer& answerer = *answerer_;
    answerer.Stop();
    testing::RunSeen run;
    run.unexpected = answerer.unexpected;
    for (const SeenBox& b : answerer.seen) {
      testing::Box box{
          b.title, b.text, cleaning::DialogIcon::None, {}, ButtonName(b.defaultButton)};
      for (int id : b.buttons) box.buttons.insert(ButtonName(id));
      switch (b.icon) {
        case BoxIcon::Error:
          box.icon = cleaning::DialogIcon::Error;
          break;
        case BoxIcon::Information:
          box.icon = cleaning::DialogIcon::Information;
          break;
        case BoxIcon::Question:
          box.icon = cleaning::DialogIcon::Question;
          break;
        case BoxIcon::Other:
          run.unexpected.push_back("another icon on " + b.text);
          break;
        case BoxIcon::None:
          break;
      }
      run.boxes.push_back(box);
    }
    run.progressShown = answerer.progressShown;
    run.progressVisibleDuringABox = answerer.progressVisibleDuringABox;
    progressTexts_ = answerer.progressTexts;
    mainEnabledDuringProgress_ = answerer.mainEnabledDuringProgress;
    run.ended = quit_ && !IsWindow(main_);
    answerer_.reset();
    return run;
  }
  // From now until the run's end is seen, the window's boxes are answered (by the script of
  // StartExecutar, or as unexpected).
  void Answering() {
    if (!answerer_) answerer_.emplace(main_, std::vector<testing::Press>{});
  }

  static constexpr DWORD kBoundMs = 60000;  // a failure bound, never what is observed
  HWND main_ = nullptr;
  std::optional<BoxAnswerer> answerer_;  // from an action to the end of what it started
  std::unique_ptr<Tmain> window_;
  bool quit_ = false;
  std::vector<std::string> progressTexts_;
  bool mainEnabledDuringProgress_ = false;
};

}  // namespace
}  // namespace dravolin::app

namespace dravolin::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, WindowScenario, app::Win32FrontEnd);
}  // namespace dravolin::testing

namespace dravolin::app {
namespace {

TEST(Utf16, ReadsUtf8AndTurnsStrayBytesIntoReplacementCharacters) {
  EXPECT_EQ(Utf16("ligação … \xF0\x9F\x98\x80"), L"ligação … \U0001F600");
  EXPECT_EQ(Utf8(Utf16("A executar a instrução 1 de 2…")), "A executar a instrução 1 de 2…");
  // Every text the window shows is UTF-8 (the system's own messages come through the wide
  // calls): a stray byte is a fault, shown as U+FFFD, and the rest of the text survives.
  EXPECT_EQ(Utf16("ligação: n\xE3o"), L"ligação: n\uFFFDo");
  EXPECT_EQ(Utf16("fim \xC3"), L"fim \uFFFD");
}

TEST(VersionText, ComesFromTheExecutablesVersionResource) {
  EXPECT_EQ(VersionText(), "4.0.3");
  EXPECT_EQ(FormatVersionText(FileVersion{0x000A0014, 0x001E0063}), "10.20.30");
}

}  // namespace
}  // namespace dravolin::app
