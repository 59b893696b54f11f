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

// Why the data link code will not use a file that the system would let it use. As error codes
// they read as our own wording; the first two compare with std::errc::invalid_argument and
// std::errc::file_too_large.
enum class Refusal {
  NotRegular = 1,  // a folder, a FIFO, a device
  TooLarge,        // past FileSystem::kMaxFileSize
  SymbolicLink,    // a clear data link that is a symbolic link
  ReparsePoint,    // a clear data link that is a Windows symbolic link or junction
  OtherNames,      // a clear data link that has other names on the disk (hard links)
  StillThere,      // a deletion the system reported done, with the file still in the folder
  Unreadable,      // a clear data link this program cannot read as one: it is not converted
};

const std::error_category& RefusalCategory();

inline std::error_code make_error_code(Refusal refusal) {
  return {static_cast<int>(refusal), RefusalCategory()};
}

}  // namespace dravolin::datalink

template <>
struct std::is_error_code_enum<dravolin::datalink::Refusal> : std::true_type {};
