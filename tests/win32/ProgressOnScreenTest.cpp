// The program itself on the display, its window through Wine's virtual desktop (the prefix's
// own, which frames and activates the windows as Windows does, with no window manager): each
// time the program is about to connect or send a statement (held there by the probe loaded
// into it, ProgressProbe.cpp), the progress window's inside as the screen shows it must be the
// window as the program's own state draws it, and its label must name that statement. A window
// whose painting never reached the display shows what lay there before (the main window, the
// question just answered) and fails the comparison.
//
// The screen is read through the desktop's own device context, which Wine's X11 driver reads
// from the X server (the window's pixels as they are on the display, not what the program drew
// into its own buffer). Once the program is held in the call nothing else draws its windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MolveraRunPlan.h"
#include "ProgramProbe.h"
#include "ProgressProbe.h"
#include "ScreenPictures.h"
#include "WindowTestSupport.h"
#include "app/WindowLayout.h"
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

TEST(ProgressOnScreen, ShowsEachStepWhileItsCallIsHeldAfterEveryQuestionAsAtAnyOtherStep) {
  testing::TestFolder folder;
  {
    ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
    testing::WriteFile("Molvera.udl", db.DataLink());
  }
  const UniqueEvent held(CreateEventW(nullptr, FALSE, FALSE, testing::kProbeHeld));
  const UniqueEvent go(CreateEventW(nullptr, FALSE, FALSE, testing::kProbeGo));
  ASSERT_TRUE(held && go);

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
  const std::string probe(std::istreambuf_iterator<char>(std::ifstream("probe.txt").rdbuf()), {});
  ASSERT_EQ(probe, "ready") << "the probe did not take hold of the program";
  for (const char* button : {kAcceptButton, kExecuteButton})
    PostMessageW(GetDlgItem(main, LayoutComponent(button).id), BM_CLICK, 0, 0);

  const std::vector<std::string> plan = testing::MolveraRun();
  testing::LabelFollower labels;
  int boxesSeen = 0, afterQuestion = 0;
  bool ended = false;
  for (;;) {
    const HANDLE waits[] = {held.get(), program.info.hProcess};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kBoundMs);
    if (woke == WAIT_OBJECT_0 + 1) {
      ended = true;
      break;
    }
    ASSERT_EQ(woke, WAIT_OBJECT_0) << "the program neither called nor ended";
    std::ifstream in("checkpoint.txt");
    std::string firstLine;
    std::getline(in, firstLine);
    std::istringstream words(firstLine);
    int boxes = 0, left = 0, top = 0, width = 0, height = 0;
    words >> boxes;
    ASSERT_TRUE(words >> left >> top >> width >> height)
        << "a call with no progress window on the screen";
    std::string label;
    std::getline(words >> std::ws, label);
    const bool afterBox = boxes != boxesSeen;
    boxesSeen = boxes;
    SCOPED_TRACE("at \"" + label + "\"" + (afterBox ? ", after a question" : ""));
    const std::string wrong = labels.Next(label);
    EXPECT_TRUE(wrong.empty()) << wrong;

    const std::vector<uint32_t> expected = testing::ReadPixels("progress.rgb32");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(width) * height)
        << "the program's picture is not the size of its window";
    const std::vector<uint32_t> shown = ScreenPixels(left, top, width, height);
    EXPECT_EQ(testing::DifferingPixels(shown, expected, width, DRAVOLIN_TEST_OUTPUT, "wine"), 0)
        << "pixels of the window on the screen differ from what it should show (pictures "
           "in " DRAVOLIN_TEST_OUTPUT ")";
    if (afterBox) ++afterQuestion;
    SetEvent(go.get());
    if (::testing::Test::HasFailure()) return;
  }
  ASSERT_TRUE(ended);
  std::ifstream in("boxes.txt");
  std::vector<std::string> boxes;
  for (std::string line; std::getline(in, line);) boxes.push_back(line);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "AVISO: LIMPEZA DE BASE DE DADOS EFECTUADA")
      << "the run did not complete";
  EXPECT_EQ(boxes.size(), 5u) << "the cloud confirmation, three card questions, the completion: "
                              << ::testing::PrintToString(boxes);
  EXPECT_EQ(afterQuestion, 3) << "a held call after each question but the first card question, "
                                 "which the next question follows";
  EXPECT_EQ(labels.named(), plan.size()) << "every statement of the plan named on the screen";
}

}  // namespace
}  // namespace dravolin::app
