#pragma once
#include <string>
#include <system_error>

namespace dravolin::datalink {

// A failed file operation: the path concerned and the platform's own wording for the failure.
// what() reads "<path>: <platform message>".
class FileError : public std::system_error {
 public:
  FileError(std::error_code code, const std::string& path)
      : std::system_error(code, path), path_(path) {}
  // what() reads "<path> (<note>): <platform message>".
  FileError(std::error_code code, const std::string& path, const std::string& note)
      : std::system_error(code, path + " (" + note + ")"), path_(path) {}
  const std::string& path() const noexcept { return path_; }

  // The calling thread's last platform error (errno, or GetLastError on Windows).
  static FileError FromLastError(const std::string& path);

 private:
  std::string path_;
};

}  // namespace dravolin::datalink
