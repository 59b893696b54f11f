#pragma once
// The core speaks UTF-8; Win32 speaks UTF-16.
#include <string>
#include <string_view>

namespace dravolin::app {

// UTF-8 to UTF-16; a byte that is not part of valid UTF-8 is read in the ANSI code page.
std::wstring Utf16(std::string_view text);
std::string Utf8(std::wstring_view utf16);

}  // namespace dravolin::app
