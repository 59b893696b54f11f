/*
 * Turns Windows error codes into UTF-8 text and into std::system_error, whose category takes its
 * messages from Win32ErrorText.
 */
#include "common/Win32Error.h"

#include "common/Utf.h"
#include "common/Windows.h"

namespace dravolin {

std::string Win32ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast; IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length != 0 && text) AppendUtf8FromUtf16(utf8, text, length);
  // Still null when no message was found, which LocalFree accepts.
  LocalFree(text);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
    utf8.pop_back();
  return utf8.empty() ? "erro " + std::to_string(code) + " do Windows" : utf8;
}

namespace {

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    return Win32ErrorText(static_cast<unsigned long>(code));
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    // Borrows the system category's mapping, so ERROR_FILE_NOT_FOUND compares equal to
    // std::errc::no_such_file_or_directory.
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& Win32ErrorCategory() {
  static const Win32Category category;
  return category;
}

std::system_error LastWin32Error(const std::string& what) {
  // Read before anything else runs: the first use of the category sets itself up, which resets
  // the thread's last error.
  const DWORD error = GetLastError();
  return std::system_error(static_cast<int>(error), Win32ErrorCategory(), what);
}

}  // namespace dravolin
