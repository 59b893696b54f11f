#pragma once
// Windows errors in the system's own words, in UTF-8: the one way every layer words them.
// (The narrow FormatMessageA, behind std::system_category on Windows, gives the ANSI code
// page instead.)
#include <string>
#include <system_error>

namespace dravolin {

// The system's text for a Windows error code (GetLastError), without the final line break; a
// text naming the code where the system has none.
std::string Win32ErrorText(unsigned long code);

// Windows error codes as std::error_code, worded by Win32ErrorText. They compare with
// std::errc as the system category's do.
const std::error_category& Win32ErrorCategory();

// The calling thread's last Windows error; what() reads "<what>: <the system's text>".
std::system_error LastWin32Error(const std::string& what);

}  // namespace dravolin
