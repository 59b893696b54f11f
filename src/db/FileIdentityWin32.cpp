#include <algorithm>

#include "common/Utf.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"
#include "db/FileIdentity.h"

namespace dravolin::db {

std::optional<FileId> FileIdentity(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::wstring name = Utf16(path);
  // A driver under Wine may be the host's and name a Unix path; Wine reaches it by this prefix.
  if (path.front() == '/') {
    std::replace(name.begin(), name.end(), L'/', L'\\');
    name.insert(0, L"\\\\?\\unix");
  }
  // No access asked for, only the file's information; every sharing mode, so that no program
  // using the database is disturbed.
  const UniqueFileHandle file(
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace dravolin::db
