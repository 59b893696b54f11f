// Every text of every window and box shows whole with the machine's fonts and DPI: each is
// measured with GDI in the control's own font (as the control draws it: wrapped or on one
// line) against what the control shows of it (its rectangle within its window, a button's
// inside). CTest runs this once per DPI (tests/win32/CMakeLists.txt), with the Wine prefix's
// system DPI set to it as a machine's scaling is (DRAVOLIN_TEST_DPI names it); each test draws
// the windows in each font below: the ones Wine ships and two of the host's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "BoxAnswerer.h"
#include "TextFitCases.h"
#include "WindowTestSupport.h"
#include "app/win32/Win32Operator.h"
#include "app/win32/WindowFit.h"
#include "app/win32/_main.h"
#include "common/Utf.h"

namespace dravolin::app {
namespace {

using testing::BoxAnswerer;
using testing::Press;
using testing::PumpMessages;

// Wine's Tahoma (the design's, which the prefix has as Windows does), and the host's Liberation
// Sans and DejaVu Sans, the widest.
const wchar_t* const kFamilies[] = {L"Tahoma", L"Liberation Sans", L"DejaVu Sans"};

UINT MachineDpi() {
  const char* dpi = std::getenv("DRAVOLIN_TEST_DPI");
  return dpi ? static_cast<UINT>(std::atoi(dpi)) : 0;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

HFONT FontOf(HWND control) {
  return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

std::wstring FaceOf(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  DeleteDC(dc);
  return face;
}

// What the control's window shows of it, in the control's own coordinates.
RECT Shown(HWND control) {
  RECT r, parent;
  GetWindowRect(control, &r);
  HWND window = GetParent(control);
  GetClientRect(window, &parent);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&parent), 2);
  IntersectRect(&r, &r, &parent);
  MapWindowPoints(nullptr, control, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Report(HWND control, const std::wstring& text, SIZE needed, SIZE shown) {
  std::cout << GetDlgCtrlID(control) << " \"" << Utf8(text.substr(0, 24))
            << "…\": " << MeasureText(FontOf(control), text).cx << " px on one line; needs "
            << needed.cx << "x" << needed.cy << " px, has " << shown.cx << "x" << shown.cy << " ("
            << Utf8(FaceOf(FontOf(control))) << ", " << MachineDpi() << " DPI)\n";
}

void ExpectWhole(HWND control, const std::wstring& text) {
  SCOPED_TRACE(Utf8(text));
  const RECT shown = Shown(control);
  const SIZE room{shown.right - shown.left, shown.bottom - shown.top};
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  SIZE needed{};
  if (_wcsicmp(ClassOf(control).c_str(), L"Button") == 0) {
    const SIZE padding = ButtonPadding(MachineDpi());
    needed = MeasureText(FontOf(control), text);
    needed.cx += 2 * padding.cx;
    needed.cy += 2 * padding.cy;
  } else {
    const bool wraps = (style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP;
    needed = MeasureText(FontOf(control), text, wraps ? room.cx : 0);
  }
  Report(control, text, needed, room);
  EXPECT_LE(needed.cx, room.cx) << "the text is cut off at the right";
  EXPECT_LE(needed.cy, room.cy) << "the text is cut off at the bottom";
}

// Each visible label and button of `window` holds its text; none covers another.
void ExpectEveryTextWhole(HWND window) {
  std::vector<RECT> parts;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) continue;
    const std::wstring cls = ClassOf(c);
    const bool isStatic = _wcsicmp(cls.c_str(), L"Static") == 0;
    if (isStatic && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) continue;
    if (!isStatic && _wcsicmp(cls.c_str(), L"Button") != 0) continue;
    if (!TextOf(c).empty()) ExpectWhole(c, TextOf(c));
    RECT r;
    GetWindowRect(c, &r);
    for (const RECT& other : parts) {
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &r, &other)) << Utf8(TextOf(c)) << " covers another";
    }
    parts.push_back(r);
  }
}

class TextFit : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  TextFit() {
    PumpMessages();
    window = std::make_unique<Tmain>(GetParam());
    window->Show();
    SetForegroundWindow(window->Handle());
    PumpMessages();
  }
  ~TextFit() override {
    window.reset();
    PumpMessages();
  }
  std::unique_ptr<Tmain> window;
};

TEST_P(TextFit, TheMainWindowShowsEveryTextWhole) {
  ASSERT_NE(MachineDpi(), 0u) << "run by CTest, with the machine's DPI named";
  ASSERT_EQ(window->Dpi(), MachineDpi()) << "the prefix's DPI";
  ASSERT_EQ(FaceOf(FontOf(window->Label2)), GetParam()) << "the font drawn";
  ExpectEveryTextWhole(window->Handle());
  SendMessageW(window->btcondicoes, BM_CLICK, 0, 0);
  PumpMessages();
  ExpectEveryTextWhole(window->Handle());
}

TEST_P(TextFit, TheProgressWindowShowsEveryLineWhole) {
  Win32Operator op(window->Handle());
  op.ShowProgress(ProgressOf(0, 0));
  ASSERT_NE(op.ProgressWindow(), nullptr);
  HWND line =
      GetDlgItem(op.ProgressWindow(), LayoutComponent("progressText", ProgressWindowLayout()).id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(FaceOf(FontOf(line)), GetParam()) << "the main window's font";
  for (const std::string& text : testing::EveryProgressText()) ExpectWhole(line, Utf16(text));
}

// The boxes in the system's own font, at the machine's DPI.
TEST(BoxFit, EveryBoxShowsItsTextWhole) {
  PumpMessages();
  auto window = std::make_unique<Tmain>();
  window->Show();
  const std::vector<cleaning::Dialog> boxes = testing::EveryBox();
  BoxAnswerer answerer(window->Handle(), std::vector<Press>(boxes.size(), Press::Escape));
  int inspected = 0;
  answerer.inspect = [&](HWND box) {
    ++inspected;
    ExpectEveryTextWhole(box);
  };
  for (const cleaning::Dialog& dialog : boxes) {
    SCOPED_TRACE(dialog.text);
    ShowMessageBox(window->Handle(), dialog);
  }
  answerer.Stop();
  EXPECT_TRUE(answerer.unexpected.empty()) << answerer.unexpected.front();
  EXPECT_EQ(inspected, static_cast<int>(boxes.size()));
  window.reset();
  PumpMessages();
}

INSTANTIATE_TEST_SUITE_P(Fonts, TextFit, ::testing::ValuesIn(kFamilies), [](const auto& font) {
  std::string name;
  for (wchar_t c : std::wstring(font.param))
    if (c != L' ') name += static_cast<char>(c);
  return name;
});

}  // namespace
}  // namespace dravolin::app
