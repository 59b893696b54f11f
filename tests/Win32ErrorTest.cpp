/*
 * Checks how Windows error codes become text and std::error_code values: the system's wording as
 * UTF-8 with no trailing line break, equality with the portable error conditions, and a numbered
 * fallback where the system has no wording.
 */
#include <gtest/gtest.h>

#include "common/Utf.h"
#include "common/Win32Error.h"
#include "common/Windows.h"

namespace dravolin {
namespace {

bool IsUtf8(const std::string& text) {
  // The loop has no step of its own: NextUtf8 moves `at` past each character it decodes.
  for (std::size_t at = 0; at < text.size();)
    if (!NextUtf8(text.data(), text.size(), at)) return false;
  return true;
}

TEST(Win32Error, SystemTextIsUtf8WithoutTheLineBreakAndComparesAsTheErrno) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = Win32ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_TRUE(IsUtf8(text)) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
  }
  EXPECT_EQ(std::error_code(ERROR_FILE_NOT_FOUND, Win32ErrorCategory()),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::error_code(ERROR_ACCESS_DENIED, Win32ErrorCategory()),
            std::errc::permission_denied);

  // Set right before the call under test, since other API calls in between could replace the
  // thread's last error.
  SetLastError(ERROR_ACCESS_DENIED);
  const std::system_error error = LastWin32Error("CreateWindowExW");
  EXPECT_EQ(error.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(std::string(error.what()), "CreateWindowExW: " + Win32ErrorText(ERROR_ACCESS_DENIED));
}

TEST(Win32Error, CodeWithoutSystemTextIsNamed) {
  // Bit 29 marks codes reserved for applications, so the system has no message for this one;
  // 0x2000ABCD is 536914893 in decimal.
  EXPECT_EQ(Win32ErrorText(0x2000ABCDu), "erro 536914893 do Windows");
}

}  // namespace
}  // namespace dravolin
