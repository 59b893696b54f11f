// Loaded into the running program by the desktop and failure tests (a remote thread calling
// LoadLibraryW), while its window waits for the operator; "probe.txt" says "ready" once it
// holds. From then on:
// - each time the program is about to connect or send a statement (its imports of
//   SQLDriverConnectW and SQLExecDirectW are patched), the thread is held there, as a lock
//   held by another program or a server that does not answer would hold it. The probe first
//   draws the progress window's inside as the program's state says it should look (the
//   window and its controls printed into a bitmap, on the program's own thread, with nothing
//   sent to the display), writes it to "progress.rgb32" (0xXXRRGGBB words, row after row) and
//   writes "checkpoint.txt":
//     BOXES LEFT TOP WIDTH HEIGHT LABEL   the boxes answered so far, the inside's place on the
//                                         screen and the label's text (UTF-8)
//     BOXES none                          no progress window on the screen
//   then sets the event kProbeHeld and waits for kProbeGo before letting the call through;
// - each message box is answered as it is activated: "Não" to deleting the cards, "Sim" to
//   the other questions, OK to anything else; its "TITLE: TEXT" is added to "boxes.txt" as a line.
#include "ProgressProbe.h"

#include "ProgramProbe.h"
// after <windows.h>, which it needs
#include <sql.h>

#include <string>

#include "app/win32/Win32Operator.h"

namespace {

using ExecDirect = SQLRETURN(SQL_API*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
using DriverConnect = SQLRETURN(SQL_API*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                          SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
ExecDirect nextExecDirect = nullptr;
DriverConnect nextDriverConnect = nullptr;
HHOOK hook = nullptr;
int boxes = 0;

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

void Checkpoint() {
  std::string line = std::to_string(boxes);
  const HWND progress = OwnWindow(dravolin::app::kProgressClass);
  if (!progress || !IsWindowVisible(progress)) {
    line.append(" none\n");
  } else {
    RECT inside{};
    GetClientRect(progress, &inside);
    POINT origin{0, 0};
    ClientToScreen(progress, &origin);
    const int width = inside.right, height = inside.bottom;
    const dravolin::testing::PixelBuffer picture(width, height);
    Print(progress, picture.dc());
    const std::vector<uint32_t> pixels = picture.Pixels();
    WriteAll(L"progress.rgb32", pixels.data(), pixels.size() * 4, false);
    const HWND label = GetWindow(progress, GW_CHILD);
    for (const long n : {origin.x, origin.y, static_cast<LONG>(width), static_cast<LONG>(height)})
      line.append(" ").append(std::to_string(n));
    line.append(" ").append(label ? Utf8(TextOf(label)) : std::string()).append("\n");
  }
  WriteAll(L"checkpoint.txt", line.data(), line.size(), false);
  const HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, dravolin::testing::kProbeHeld);
  const HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, dravolin::testing::kProbeGo);
  if (held && go) {
    SetEvent(held);
    // The test answers or ends the program; a test that died lets the call through later.
    WaitForSingleObject(go, 180000);
  }
  if (held) CloseHandle(held);
  if (go) CloseHandle(go);
}

SQLRETURN SQL_API HeldExecDirect(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  Checkpoint();
  return nextExecDirect(stmt, text, length);
}

SQLRETURN SQL_API HeldDriverConnect(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion) {
  Checkpoint();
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
  std::string line = Utf8(title);
  line.append(": ").append(Utf8(text));
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';  // one line a box
  line.append("\n");
  WriteAll(L"boxes.txt", line.data(), line.size(), true);
  ++boxes;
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
  return CallNextHookEx(hook, code, wParam, lParam);
}

// Says in "probe.txt" whether the probe took hold ("ready") or why it declines to stay loaded.
BOOL Say(std::string_view word, BOOL stay) {
  WriteAll(L"probe.txt", word.data(), word.size(), false);
  return stay;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const HWND main = OwnWindow(L"Tmain");
  if (!main) return Say("no main window", FALSE);
  nextExecDirect = reinterpret_cast<ExecDirect>(
      PatchImport("SQLExecDirectW", reinterpret_cast<void*>(&HeldExecDirect)));
  nextDriverConnect = reinterpret_cast<DriverConnect>(
      PatchImport("SQLDriverConnectW", reinterpret_cast<void*>(&HeldDriverConnect)));
  if (!nextExecDirect || !nextDriverConnect) return Say("no ODBC import", FALSE);
  hook = SetWindowsHookExW(WH_CBT, &BoxHook, self, GetWindowThreadProcessId(main, nullptr));
  return hook ? Say("ready", TRUE) : Say("no hook", FALSE);
}
