#pragma once
// The core speaks UTF-8; Win32 speaks UTF-16.
#include <string>
#include <string_view>

namespace dravolin::app {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

}  // namespace dravolin::app
