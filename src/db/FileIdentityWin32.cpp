#include <algorithm>

#include "common/Utf.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"
#include "db/FileIdentity.h"

namespace dravolin::db {

namespace {

// Opens the file a driver names, with every sharing mode, so that no program using the
// database is disturbed.
UniqueFileHandle OpenShared(const std::string& path, DWORD access) {
  std::wstring name = Utf16(path);
  // A driver under Wine may be the host's and name a Unix path; Wine reaches it by this prefix.
  if (path.front() == '/') {
    std::replace(name.begin(), name.end(), L'/', L'\\');
    name.insert(0, L"\\\\?\\unix");
  }
  return UniqueFileHandle(CreateFileW(name.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

std::optional<FileId> FileIdentity(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // No access asked for, only the file's information.
  const UniqueFileHandle file = OpenShared(path, 0);
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileStart ReadFileStart(const std::string& path) noexcept {
  FileStart start;
  if (path.empty()) return start;
  try {
    const UniqueFileHandle file = OpenShared(path, GENERIC_READ);
    if (!file) return start;
    while (start.size < FileStart::kSize) {
      DWORD n = 0;
      if (!ReadFile(file.get(), start.bytes.data() + start.size,
                    static_cast<DWORD>(FileStart::kSize - start.size), &n, nullptr) ||
          n == 0)
        break;
      start.size += n;
    }
  } catch (...) {  // the name could not be converted: nothing read
    start.size = 0;
  }
  return start;
}

// Windows holds nothing: a handle open on the file, shared as it may be, keeps a deleted file
// in place until the handle closes (delete pending), which would hide its deletion from the
// look before the next use; so each look opens the file anew (ReadFileStart).
HeldFile::HeldFile(const std::string&) noexcept {}

void HeldFile::Close() noexcept {}

bool HeldFile::held() const noexcept {
  return false;
}

std::optional<FileId> HeldFile::Identity() const noexcept {
  return std::nullopt;
}

FileStart HeldFile::ReadStart() const noexcept {
  return {};
}

}  // namespace dravolin::db
