#include "app/win32/Utf16.h"

#include "common/Windows.h"

#include "common/Utf.h"

namespace dravolin::app {

// Our own texts are UTF-8; a message from the system may carry bytes of the ANSI code page
// (FormatMessageA). A byte that starts no valid UTF-8 sequence is read in that code page, so
// that a message always reads as written.
std::wstring Utf16(std::string_view text) {
  std::wstring out;
  std::size_t run = 0;  // start of the pending UTF-8 run
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (NextUtf8(text.data(), text.size(), i)) continue;
    AppendUtf16FromUtf8(out, text.substr(run, at - run));
    wchar_t stray = 0;
    if (MultiByteToWideChar(CP_ACP, 0, text.data() + at, 1, &stray, 1) == 1) out.push_back(stray);
    i = run = at + 1;
  }
  AppendUtf16FromUtf8(out, text.substr(run));
  return out;
}

std::string Utf8(std::wstring_view utf16) {
  std::string out;
  AppendUtf8FromUtf16(out, utf16.data(), utf16.size());
  return out;
}

}  // namespace dravolin::app
