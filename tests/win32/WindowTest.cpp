// The Win32 operator window, driven from inside the process as a Win32 program would drive
// it: controls found by their IDs and pressed with BM_CLICK or the dialog keys, message boxes
// found by their owner and answered with a button.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "BoxAnswerer.h"
#include "WindowTestSupport.h"
#include "app/ErrorReport.h"
#include "app/VersionText.h"
#include "app/WindowLayout.h"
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
    MSG msg{GetFocus(), message, key, message == WM_KEYUP ? 0xC0000001 : 1, 0, {}};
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
  EXPECT_EQ(frame.right - frame.left, 900) << "takes the size the system suggests";
  const RECT exec = ClientRect(window->btexec);
  EXPECT_EQ(exec.left, 539);  // 359 at 150 %, rounded
  EXPECT_EQ(exec.top, 275);
  EXPECT_EQ(exec.right - exec.left, 146);
  EXPECT_EQ(FontOf(window->btexec).lfHeight, -17);  // 11 px at 150 %, rounded
  EXPECT_EQ(FontOf(window->Label1).lfHeight, -20);  // 13 px at 150 %, rounded

  SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&frame));
  const RECT back = ClientRect(window->btexec);
  EXPECT_EQ(back.left, 359);
  EXPECT_EQ(back.right, 456);
  EXPECT_EQ(FontOf(window->btexec).lfHeight, -11);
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

TEST_F(Window, SairAndTheCloseBoxEndTheProgramWithoutTouchingAnything) {
  const std::string dataLink = "[oledb]\r\nProvider=SQLOLEDB.1;Data Source=nowhere\r\n";
  WriteFile("Tindrel.udl", ToBytes(dataLink));
  const struct {
    const char* how;
    bool accept;
    std::function<void(Tmain&)> leave;
  } ways[] = {
      {"Sair pressed", true, [](Tmain& w) { Click(w.btcancel); }},
      {"Enter on Sair", true, [](Tmain& w) { Key(w, VK_RETURN); }},
      {"Sair before accepting", false, [](Tmain& w) { Click(w.btcancel); }},
      {"the close box", false,
       [](Tmain& w) { SendMessageW(w.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    PumpMessages();
    Tmain w;
    w.Show();
    SetForegroundWindow(w.Handle());
    PumpMessages();
    BoxAnswerer answerer(w.Handle(), {});
    if (way.accept) Click(w.btcondicoes);
    way.leave(w);
    EXPECT_TRUE(PumpMessages()) << "the program ends";
    EXPECT_FALSE(IsWindow(w.Handle()));
    answerer.Stop();
    EXPECT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
    EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.udl"});
  }
}

TEST_F(Window, FailureIsReportedWithItsOwnMessageAndTheWindowCarriesOn) {
  Click(window->btcondicoes);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    BoxAnswerer answerer(Main(), {Press::Default});
    Click(window->btexec);  // no data link in this folder
    answerer.Stop();
    ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
    ASSERT_EQ(answerer.seen.size(), 1u);
    const SeenBox& box = answerer.seen[0];
    EXPECT_EQ(box.title, kApplicationTitle);
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.buttons, std::set<int>{IDOK});
    EXPECT_NE(box.text.find("Molvera.xdl"), std::string::npos) << box.text;
    EXPECT_FALSE(PumpMessages()) << "the program goes on";
    EXPECT_TRUE(IsWindowVisible(Main()));
    EXPECT_TRUE(IsWindowEnabled(Main()));
    EXPECT_TRUE(IsWindowEnabled(window->btexec));
  }
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(Window, FailedStatementIsReportedWithTheDatabasesMessageOnceTheProgressHides) {
  {
    ProductDatabase db("produto.db",
                       "CREATE TABLE sessoes (id INTEGER);");  // no "vendas": the first fails
    WriteFile("Tindrel.udl", db.DataLink());
  }
  Click(window->btcondicoes);
  BoxAnswerer answerer(Main(), {Press::Ok});
  Click(window->btexec);
  answerer.Stop();
  ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].title, kApplicationTitle);
  EXPECT_EQ(answerer.seen[0].icon, BoxIcon::Error);
  EXPECT_NE(answerer.seen[0].text.find("vendas"), std::string::npos) << answerer.seen[0].text;
  EXPECT_TRUE(answerer.progressShown);
  EXPECT_FALSE(answerer.progressVisibleDuringABox);
  EXPECT_FALSE(PumpMessages()) << "the program goes on";
  EXPECT_TRUE(IsWindowEnabled(Main())) << "main takes input again";
  EXPECT_TRUE(IsWindowEnabled(window->btexec));
}

TEST_F(Window, DatabaseThatDoesNotOpenIsReportedAndTheWindowCarriesOn) {
  WriteFile("Tindrel.udl", ProductDatabase("ausente.db").DataLink());  // never made
  Click(window->btcondicoes);
  BoxAnswerer answerer(Main(), {Press::Default});
  Click(window->btexec);
  answerer.Stop();
  ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].title, "Aviso");
  EXPECT_EQ(answerer.seen[0].text, "Não é possivel abrir a base de dados!");
  EXPECT_EQ(answerer.seen[0].icon, BoxIcon::Error);
  EXPECT_EQ(answerer.seen[0].buttons, std::set<int>{IDOK});
  EXPECT_FALSE(PumpMessages()) << "the program goes on";
  EXPECT_TRUE(IsWindowEnabled(window->btexec));
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.xdl"}) << "stays secured";
}

TEST_F(Window, RefusedCloudConfirmationEndsTheProgramTouchingNothing) {
  {
    ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
    WriteFile("Molvera.udl", db.DataLink());
  }
  Click(window->btcondicoes);
  BoxAnswerer answerer(Main(), {Press::Escape});
  Click(window->btexec);
  answerer.Stop();
  ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, cleaning::CloudConfirmationDialog().text);
  EXPECT_FALSE(answerer.progressShown);
  EXPECT_TRUE(PumpMessages()) << "the program ends";
  EXPECT_FALSE(IsWindow(Main()));
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.udl", "produto.db"}));
  ProductDatabase db("produto.db");
  EXPECT_EQ(db.Count("vendas"), 2);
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

TEST_F(Window, ProgressNamesEveryStepOnScreenBeforeItRuns) {
  // Steps in quick succession, as short statements come: the one about to run may be long.
  Win32Operator op(Main());
  op.StepStarting(1, 44);
  ASSERT_NE(op.ProgressWindow(), nullptr);
  for (std::size_t number = 2; number <= 5; ++number) {
    SCOPED_TRACE(number);
    op.StepStarting(number, 44);
    EXPECT_EQ(TextOf(GetWindow(op.ProgressWindow(), GW_CHILD)), ProgressText(number, 44));
    for (HWND c = GetWindow(op.ProgressWindow(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      EXPECT_FALSE(GetUpdateRect(c, nullptr, FALSE)) << Utf8(ClassOf(c)) << " left unpainted";
  }
}

TEST_F(Window, CompletedMolveraRunThroughTheRealMessageBoxesEndsTheProgram) {
  {
    ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
    WriteFile("Molvera.udl", db.DataLink());
  }
  Click(window->btcondicoes);
  BoxAnswerer answerer(Main(),
                       {Press::Yes, Press::Default, Press::Escape, Press::No, Press::Default});
  Click(window->btexec);
  answerer.Stop();
  ASSERT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  ASSERT_EQ(answerer.seen.size(), 5u);
  const SeenBox& cloud = answerer.seen[0];
  EXPECT_EQ(cloud.title, "Confirmação");
  EXPECT_EQ(cloud.text, cleaning::CloudConfirmationDialog().text);
  EXPECT_EQ(cloud.icon, BoxIcon::None);
  EXPECT_EQ(cloud.buttons, (std::set<int>{IDYES, IDNO}));
  EXPECT_EQ(cloud.defaultButton, IDNO);
  EXPECT_EQ(answerer.seen[1].text, "Deseja eliminar os cartões?");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answerer.seen[i].title, "Confirmação");
    EXPECT_EQ(answerer.seen[i].icon, BoxIcon::Question);
    EXPECT_EQ(answerer.seen[i].buttons, (std::set<int>{IDYES, IDNO}));
    EXPECT_EQ(answerer.seen[i].defaultButton, IDNO);
  }
  const SeenBox& done = answerer.seen[4];
  EXPECT_EQ(done.title, "AVISO");
  EXPECT_EQ(done.text, "LIMPEZA DE BASE DE DADOS EFECTUADA");
  EXPECT_EQ(done.icon, BoxIcon::Information);
  EXPECT_EQ(done.buttons, std::set<int>{IDOK});
  EXPECT_TRUE(answerer.progressShown);
  EXPECT_FALSE(answerer.progressTexts.empty());
  for (const std::string& text : answerer.progressTexts) {
    if (text == kOpeningText) continue;
    unsigned number = 0, total = 0;
    char rest[8] = {};
    EXPECT_EQ(
        std::sscanf(text.c_str(), "A executar a instrução %u de %u%7s", &number, &total, rest), 3)
        << text;
    EXPECT_STREQ(rest, "…");
    EXPECT_TRUE(number >= 1 && number <= total) << text;
  }
  EXPECT_FALSE(answerer.progressVisibleDuringABox) << "the progress window hides before a box";
  EXPECT_FALSE(answerer.mainEnabledDuringProgress) << "main takes no input while statements run";

  EXPECT_TRUE(PumpMessages()) << "a completed run ends the program";
  EXPECT_FALSE(IsWindow(Main()));
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.xdl", "produto.db"}));
  ProductDatabase db("produto.db");
  EXPECT_EQ(db.Count("vendas"), 0);
  EXPECT_EQ(db.Count("numdoc"), 1);
  EXPECT_EQ(db.Query("SELECT estado FROM cartoes"), "0\n0");
}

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
