#include "app/win32/Utf16.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace dravolin::app {

namespace {

int Length(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("texto demasiado longo");
  return static_cast<int>(n);
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t n = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4;
  else
    return 0;
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // no overlong forms, no surrogates, nothing past U+10FFFF
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
    return 0;
  return n;
}

void Append(std::wstring& out, UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return;
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), Length(bytes.size()), nullptr, 0);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  MultiByteToWideChar(codePage, 0, bytes.data(), Length(bytes.size()), out.data() + at, n);
}

}  // namespace

// Our own texts are UTF-8; a message from the system may carry bytes of the ANSI code page
// (FormatMessageA). A byte that starts no valid UTF-8 sequence is read in that code page, so
// that a message always reads as written.
std::wstring Utf16(std::string_view text) {
  std::wstring out;
  std::size_t run = 0;  // start of the pending UTF-8 run
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n > 0) {
      i += n;
      continue;
    }
    Append(out, CP_UTF8, text.substr(run, i - run));
    Append(out, CP_ACP, text.substr(i, 1));
    run = ++i;
  }
  Append(out, CP_UTF8, text.substr(run));
  return out;
}

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), Length(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), Length(utf16.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace dravolin::app
