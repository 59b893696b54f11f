#pragma once
// Letter case of ASCII only: keywords, provider, driver and column names compare without
// regard to it, whatever the process's locale; other bytes are compared as they are.
#include <algorithm>
#include <string_view>

namespace dravolin {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

inline bool ContainsNoCase(std::string_view s, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= s.size(); ++i)
    if (EqualsNoCase(s.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace dravolin
