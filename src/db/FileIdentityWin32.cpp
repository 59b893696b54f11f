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

// The file's first bytes, read from its start whatever the handle's position.
FileStart ReadStartOf(HANDLE file) noexcept {
  FileStart start;
  while (start.size < FileStart::kSize) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(start.size);
    DWORD n = 0;
    if (!ReadFile(file, start.bytes.data() + start.size,
                  static_cast<DWORD>(FileStart::kSize - start.size), &n, &at) ||
        n == 0)
      break;
    start.size += n;
  }
  return start;
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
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
  return IdOf(info);
}

FileStart ReadFileStart(const std::string& path) noexcept {
  if (path.empty()) return {};
  try {
    const UniqueFileHandle file = OpenShared(path, GENERIC_READ);
    return file ? ReadStartOf(file.get()) : FileStart{};
  } catch (...) {  // the name could not be converted: nothing read
    return {};
  }
}

namespace {

HANDLE NativeOf(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

HeldFile::HeldFile(const std::string& path) noexcept {
  if (path.empty()) return;
  try {
    native_ = reinterpret_cast<std::intptr_t>(OpenShared(path, GENERIC_READ).Release());
  } catch (...) {  // the name could not be converted: nothing held
    native_ = -1;
  }
}

void HeldFile::Close() noexcept {
  if (held()) CloseHandle(NativeOf(native_));
  native_ = -1;
}

bool HeldFile::held() const noexcept {
  return NativeOf(native_) != INVALID_HANDLE_VALUE && native_ != 0;
}

std::optional<FileId> HeldFile::Identity() const noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!held() || !GetFileInformationByHandle(NativeOf(native_), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return IdOf(info);
}

FileStart HeldFile::ReadStart() const noexcept {
  return held() ? ReadStartOf(NativeOf(native_)) : FileStart{};
}

}  // namespace dravolin::db
