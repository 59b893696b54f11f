// Loaded into the running program by the desktop and failure tests (a remote thread calling
// LoadLibraryW), while its window waits for the operator; "probe.txt" says "ready" once it
// holds. From then on:
// - each time the run is about to connect or send a statement (the program's imports of
//   SQLDriverConnectW and SQLExecDirectW are patched), its thread is held there, as a lock held
//   by another program or a server that does not answer would hold it. The probe writes
//   "checkpoint.txt" (CALLS connect, or CALLS SQL followed by the statement on one line: CALLS
//   is the count of held calls before this one), sets kProbeHeld, and then, each time the test
//   sets kProbeAsk, has the window's thread (never the run's) draw the progress window's inside
//   as the program's state says it should look, with its controls printed into a bitmap and
//   nothing sent to the display, once what the thread has painted so far is handed to the
//   display: "progress.rgb32" (0xXXRRGGBB words, row after row) and "picture.txt"
//     SHOWN LEFT TOP WIDTH HEIGHT MAIN PROGRESS LABEL
//   (SHOWN 1 when the progress window is up, the inside's place on the screen, the two windows'
//   handles, the label's text in UTF-8), then sets kProbeAnswered. kProbeGo lets the call go;
// - each time the window's thread takes a message of its own from its queue (a frame of the run,
//   a paint; the display's events are handled as it takes them), the probe sets kProbeTurned;
// - each message box is answered as it is activated: "Não" to deleting the cards, "Sim" to the
//   other questions, OK to anything else; "CALLS SHOWN LABEL|TITLE: TEXT" is added to
//   "boxes.txt" as a line: the held calls so far, and the progress window as the box came.
#include "ProgressProbe.h"

#include "ProgramProbe.h"
// after <windows.h>, which it needs
#include <sql.h>

#include <cstdint>
#include <string>

#include "app/win32/Win32Operator.h"

namespace {

using ExecDirect = SQLRETURN(SQL_API*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
using DriverConnect = SQLRETURN(SQL_API*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                          SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
ExecDirect nextExecDirect = nullptr;
DriverConnect nextDriverConnect = nullptr;
HHOOK boxHook = nullptr, messageHook = nullptr;
HWND mainWindow = nullptr;
DWORD windowThread = 0;
int calls = 0;  // held so far
// Posted to the main window for the window's thread to take the picture.
const UINT kPictureMessage = RegisterWindowMessageW(L"DravolinProbe.Picture");
HANDLE pictureTaken = CreateEventW(nullptr, FALSE, FALSE, nullptr);

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

void WriteAll(const wchar_t* name, const void* data, std::size_t size, bool append) {
  const HANDLE file =
      CreateFileW(name, append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

HWND OwnWindow(const wchar_t* cls) {
  return dravolin::testing::WindowOf(GetCurrentProcessId(), cls);
}

// The inside of `window` with its controls, drawn by their own painting into `dc`, each
// control into a bitmap of its own (a control paints from its own origin).
void Print(HWND window, HDC dc) {
  SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const HDC own = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    const HGDIOBJ old = SelectObject(own, bitmap);
    SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(own),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    BitBlt(dc, r.left, r.top, width, height, own, 0, 0, SRCCOPY);
    SelectObject(own, old);
    DeleteObject(bitmap);
    DeleteDC(own);
  }
}

HANDLE Named(const wchar_t* name) {
  return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

void Signal(const wchar_t* name) {
  if (const HANDLE event = Named(name)) {
    SetEvent(event);
    CloseHandle(event);
  }
}

// On the window's thread: what it painted so far goes to the display, then the progress window
// as its state draws it is written down.
void TakePicture() {
  MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);  // a wait hands the painting over
  const HWND progress = OwnWindow(dravolin::app::kProgressClass);
  std::string line = "0 0 0 0 0";
  if (progress) {
    RECT inside{};
    GetClientRect(progress, &inside);
    POINT origin{0, 0};
    ClientToScreen(progress, &origin);
    const int width = inside.right, height = inside.bottom;
    const dravolin::testing::PixelBuffer picture(width, height);
    Print(progress, picture.dc());
    const std::vector<uint32_t> pixels = picture.Pixels();
    WriteAll(L"progress.rgb32", pixels.data(), pixels.size() * 4, false);
    line = std::to_string(IsWindowVisible(progress) ? 1 : 0);
    for (const long n : {origin.x, origin.y, static_cast<LONG>(width), static_cast<LONG>(height)})
      line.append(" ").append(std::to_string(n));
  } else {
    line.append(" 0 0 0");
  }
  if (progress) {
    const HWND label = GetWindow(progress, GW_CHILD);
    line.append(" ").append(std::to_string(reinterpret_cast<std::uintptr_t>(mainWindow)));
    line.append(" ").append(std::to_string(reinterpret_cast<std::uintptr_t>(progress)));
    line.append(" ").append(label ? Utf8(TextOf(label)) : std::string());
  }
  line.append("\n");
  WriteAll(L"picture.txt", line.data(), line.size(), false);
}

// The run is about to block in the driver: says so, and has the window's thread take pictures
// for the test until it lets the call through. Nothing here touches a window from the run's
// thread.
void Checkpoint(const std::string& what) {
  std::string line = std::to_string(calls++) + " " + what;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line.append("\n");
  WriteAll(L"checkpoint.txt", line.data(), line.size(), false);
  const HANDLE ask = Named(dravolin::testing::kProbeAsk);
  const HANDLE go = Named(dravolin::testing::kProbeGo);
  if (!ask || !go) return;
  Signal(dravolin::testing::kProbeHeld);
  const HANDLE waits[] = {ask, go};
  // The test answers or ends the program; a test that died lets the call through later.
  while (WaitForMultipleObjects(2, waits, FALSE, 180000) == WAIT_OBJECT_0) {
    if (GetCurrentThreadId() == windowThread) {
      TakePicture();  // a run on the window's thread: nothing else would draw it meanwhile
    } else {
      PostMessageW(mainWindow, kPictureMessage, 0, 0);
      WaitForSingleObject(pictureTaken, 180000);
    }
    Signal(dravolin::testing::kProbeAnswered);
  }
  CloseHandle(ask);
  CloseHandle(go);
}

SQLRETURN SQL_API HeldExecDirect(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  std::wstring sql = length == SQL_NTS ? std::wstring(reinterpret_cast<wchar_t*>(text))
                                       : std::wstring(reinterpret_cast<wchar_t*>(text),
                                                      static_cast<std::size_t>(length));
  Checkpoint("SQL " + Utf8(sql));
  return nextExecDirect(stmt, text, length);
}

SQLRETURN SQL_API HeldDriverConnect(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion) {
  Checkpoint("connect");
  return nextDriverConnect(dbc, window, in, inLength, out, outMax, outLength, completion);
}

// Points the program's imports of `name` at `replacement`; the function they named, or null.
void* PatchImport(const char* name, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  void* original = nullptr;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       dir.VirtualAddress && d->Name; ++d) {
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::string_view(reinterpret_cast<const char*>(byName->Name)) != name) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
    }
  }
  return original;
}

void Answer(HWND box) {
  static HWND answered = nullptr;
  if (box == answered) return;
  answered = box;
  std::wstring text;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(c, cls, 16);
    if (_wcsicmp(cls, L"STATIC") == 0 && GetWindowTextLengthW(c) > 0) text = TextOf(c);
  }
  const std::wstring title = TextOf(box);
  const HWND progress = OwnWindow(dravolin::app::kProgressClass);
  const HWND label = progress ? GetWindow(progress, GW_CHILD) : nullptr;
  std::string line = std::to_string(calls) + " " +
                     (progress && IsWindowVisible(progress) ? "1 " : "0 ") +
                     (label ? Utf8(TextOf(label)) : std::string()) + "|" + Utf8(title);
  line.append(": ").append(Utf8(text));
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';  // one line a box
  line.append("\n");
  WriteAll(L"boxes.txt", line.data(), line.size(), true);
  int button = IDOK;
  if (GetDlgItem(box, IDYES)) button = text == L"Deseja eliminar os cartões?" ? IDNO : IDYES;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    auto* window = reinterpret_cast<HWND>(wParam);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (std::wstring_view(cls) == L"#32770") Answer(window);
  }
  return CallNextHookEx(boxHook, code, wParam, lParam);
}

// On the window's thread: the pictures the test asks for; and each message the thread takes of
// its own (a frame of the run, a paint, the display's events, which it handles as it takes
// them) is told to the test.
LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    if (msg->message == kPictureMessage) {
      TakePicture();
      SetEvent(pictureTaken);
      msg->message = WM_NULL;
    } else {
      Signal(dravolin::testing::kProbeTurned);
    }
  }
  return CallNextHookEx(messageHook, code, wParam, lParam);
}

// Says in "probe.txt" whether the probe took hold ("ready") or why it declines to stay loaded.
BOOL Say(std::string_view word, BOOL stay) {
  WriteAll(L"probe.txt", word.data(), word.size(), false);
  return stay;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  mainWindow = OwnWindow(L"Tmain");
  if (!mainWindow) return Say("no main window", FALSE);
  windowThread = GetWindowThreadProcessId(mainWindow, nullptr);
  nextExecDirect = reinterpret_cast<ExecDirect>(
      PatchImport("SQLExecDirectW", reinterpret_cast<void*>(&HeldExecDirect)));
  nextDriverConnect = reinterpret_cast<DriverConnect>(
      PatchImport("SQLDriverConnectW", reinterpret_cast<void*>(&HeldDriverConnect)));
  if (!nextExecDirect || !nextDriverConnect) return Say("no ODBC import", FALSE);
  boxHook = SetWindowsHookExW(WH_CBT, &BoxHook, self, windowThread);
  messageHook = SetWindowsHookExW(WH_GETMESSAGE, &MessageHook, self, windowThread);
  return boxHook && messageHook ? Say("ready", TRUE) : Say("no hook", FALSE);
}
