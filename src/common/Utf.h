#pragma once
// UTF-8 and UTF-16 conversions for the few places where text crosses into a UTF-16 interface
// (the Windows API and Windows' ODBC). Output goes into any container of the right unit, so
// that a secret can be converted into a wiping one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravolin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

template <class Out>
void AppendUtf8(Out& out, char32_t c) {
  using Unit = typename Out::value_type;
  if (c < 0x80) {
    out.push_back(static_cast<Unit>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<Unit>(0xC0 | (c >> 6)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<Unit>(0xE0 | (c >> 12)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<Unit>(0xF0 | (c >> 18)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  }
}

// The code point starting at `at` in UTF-8 bytes, advancing `at` past it; nothing (and `at`
// past the first byte) when the sequence there is not valid UTF-8: overlong, a surrogate,
// beyond U+10FFFF or cut short.
template <class Byte>
std::optional<char32_t> NextUtf8(const Byte* s, std::size_t size, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(s[i]) & 0xFF; };
  const unsigned c = byte(at++);
  std::size_t extra;
  char32_t cp;
  if (c < 0x80) {
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (size - at < extra) return std::nullopt;
  for (std::size_t k = 0; k < extra; ++k) {
    const unsigned cc = byte(at + k);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  at += extra;
  return cp;
}

// UTF-8 to UTF-16, appended to `out` (units of 16 bits); invalid bytes become U+FFFD.
template <class Out>
void AppendUtf16FromUtf8(Out& out, std::string_view utf8) {
  using Unit = typename Out::value_type;
  static_assert(sizeof(Unit) == 2, "UTF-16 needs 16-bit units");
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = NextUtf8(utf8.data(), utf8.size(), at).value_or(kReplacementCharacter);
    if (c >= 0x10000) {
      out.push_back(static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<Unit>(c));
    }
  }
}

// UTF-16 (units of 16 bits) to UTF-8, appended to `out`; an unpaired surrogate becomes U+FFFD.
template <class Out, class Unit>
void AppendUtf8FromUtf16(Out& out, const Unit* units, std::size_t count) {
  static_assert(sizeof(Unit) == 2, "UTF-16 needs 16-bit units");
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = static_cast<char16_t>(units[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const char32_t low = static_cast<char16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementCharacter;
    AppendUtf8(out, c);
  }
}

// UTF-8 to UTF-16 in a new container of 16-bit units: by default the Windows API's wide string,
// or for a secret a wiping one. Invalid bytes become U+FFFD.
template <class Out = std::wstring>
Out Utf16(std::string_view utf8) {
  Out out;
  out.reserve(utf8.size());
  AppendUtf16FromUtf8(out, utf8);
  return out;
}

// UTF-16 units to UTF-8 in a new container; an unpaired surrogate becomes U+FFFD.
template <class Out = std::string, class Unit>
Out Utf8(const Unit* units, std::size_t count) {
  Out out;
  AppendUtf8FromUtf16(out, units, count);
  return out;
}

#ifdef _WIN32
// The Windows API's wide text to UTF-8.
inline std::string Utf8(std::wstring_view utf16) {
  return Utf8(utf16.data(), utf16.size());
}
#endif

}  // namespace dravolin
