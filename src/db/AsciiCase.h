#pragma once
#include <algorithm>
#include <cctype>
#include <string_view>

namespace dravolin::db {

// Keywords, provider, driver and column names compare without regard to (ASCII) letter case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

inline bool ContainsNoCase(std::string_view s, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= s.size(); ++i)
    if (EqualsNoCase(s.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace dravolin::db
