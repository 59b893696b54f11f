#include "common/Utf.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"
#include "db/FileIdentity.h"

namespace dravolin::db {

std::optional<FileId> FileIdentity(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::wstring name;
  // A driver under Wine may be the host's and name a Unix path; Wine reaches it by this prefix.
  if (path.front() == '/') name = L"\\\\?\\unix";
  AppendUtf16FromUtf8(name, path);
  if (path.front() == '/')
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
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
