// The data link files on Windows, through the wide Win32 calls.
#include <algorithm>

#include "common/Utf.h"
#include "common/Win32Error.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"
#include "datalink/FileError.h"
#include "datalink/FileSystem.h"
#include "datalink/ReadWhole.h"

namespace dravolin::datalink {

namespace {

// The errors that say a name is not there: a missing file, or a missing folder on its way.
bool IsAbsence(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens path for reading. For Names::Sole, the name itself is opened, not what a link there
// leads to, and refused when it stands for another name (a symbolic link, a junction) or the
// file has other names (hard links).
UniqueFileHandle OpenForReading(const std::string& path, FileSystem::Names names) {
  const std::wstring wpath = Utf16(path);
  const auto open = [&](DWORD flags) {
    UniqueFileHandle h(CreateFileW(wpath.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (!h) throw FileError::FromLastError(path);
    return h;
  };
  if (names == FileSystem::Names::Any) return open(0);

  UniqueFileHandle h = open(FILE_FLAG_OPEN_REPARSE_POINT);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandle(h.get(), &info))
    throw FileError::FromLastError(path);
  const bool reparsePoint = tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (reparsePoint && IsReparseTagNameSurrogate(tag.ReparseTag))
    throw FileError(Refusal::ReparsePoint, path);
  if (info.nNumberOfLinks > 1) throw FileError(Refusal::OtherNames, path);
  if (!reparsePoint) return h;
  // A filter's own reparse point (deduplication, cloud files) is the file's content: read it
  // through the filter, as any program would.
  h.Reset();
  return open(0);
}

class Win32FileSystem final : public FileSystem {
 public:
  bool IsPresent(const std::string& path) override {
    const std::wstring wpath = Utf16(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Missing(path);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link: what counts is what it leads to. Asking for no access opens a file that another
    // program has locked.
    const UniqueFileHandle target(
        CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) return Missing(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target.get(), &info)) throw FileError::FromLastError(path);
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::vector<std::string> ListFolder() override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle search(
        FindFirstFileExW(L".\\*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (!search) throw FileError::FromLastError(".");
    do {
      names.push_back(Utf8(entry.cFileName));
    } while (FindNextFileW(search.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) throw FileError::FromLastError(".");
    return names;
  }

  Content Read(const std::string& path, Names names) override {
    UniqueFileHandle h = OpenForReading(path, names);
    Content content;
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw FileError(Refusal::NotRegular, path);
    content.bytes = ReadWhole(path, [&](std::span<unsigned char> buffer) -> std::size_t {
      DWORD got = 0;
      if (!ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
        throw FileError::FromLastError(path);
      return got;
    });
    if (!CloseHandle(h.Release())) throw FileError::FromLastError(path);
    return content;
  }

  Handle CreateExclusive(const std::string& path, const Permissions&) override {
    HANDLE h = CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw FileError::FromLastError(path);
    return reinterpret_cast<Handle>(h);
  }

  void Write(Handle file, std::span<const std::byte> bytes, const std::string& path) override {
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
      if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes.data(), chunk, &done, nullptr))
        throw FileError::FromLastError(path);
      bytes = bytes.subspan(done);
    }
  }

  void Sync(Handle file, const std::string& path) override {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file))) throw FileError::FromLastError(path);
  }

  void Close(Handle file, const std::string& path) override {
    if (!CloseHandle(reinterpret_cast<HANDLE>(file))) throw FileError::FromLastError(path);
  }

  void Rename(const std::string& from, const std::string& to) override {
    const std::wstring wfrom = Utf16(from);
    const std::wstring wto = Utf16(to);
    if (!EvenIfReadOnly(wto, [&] {
          return MoveFileExW(wfrom.c_str(), wto.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }))
      throw FileError::FromLastError(to);
  }

  void SyncFolder() override {}  // MOVEFILE_WRITE_THROUGH has made the rename durable

  void Remove(const std::string& path) override {
    const std::wstring wpath = Utf16(path);
    // A file held open by a process that did not share deletion gives ERROR_SHARING_VIOLATION.
    if (!EvenIfReadOnly(wpath, [&] { return DeleteFileW(wpath.c_str()) != 0; }))
      throw FileError::FromLastError(path);
    // A file that another program holds open with shared deletion is only marked for it: it
    // stays in the folder, content and all, until that program lets go. Only a name that is
    // no longer there has gone.
    if (GetFileAttributesW(wpath.c_str()) != INVALID_FILE_ATTRIBUTES || !IsAbsence(GetLastError()))
      throw FileError(Refusal::StillThere, path);
  }

 private:
  // After a failed look-up of path: false when the failure says the name is not there, true
  // for a file locked by another program, and a FileError for anything else.
  static bool Missing(const std::string& path) {
    const DWORD error = GetLastError();
    if (IsAbsence(error)) return false;
    if (error == ERROR_SHARING_VIOLATION) return true;
    throw FileError::FromLastError(path);
  }

  // Windows refuses to delete or replace a read-only file where POSIX looks only at the
  // folder. When `operation` is refused for that reason alone, clear the attribute of `file`
  // and try once more; if that fails too, put the attribute back. The last error stays the
  // operation's.
  template <class Operation>
  static bool EvenIfReadOnly(const std::wstring& file, Operation operation) {
    if (operation()) return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      SetLastError(error);
      return false;
    }
    if (operation()) return true;
    const DWORD again = GetLastError();
    SetFileAttributesW(file.c_str(), attributes);
    SetLastError(again);
    return false;
  }
};

}  // namespace

FileError FileError::FromLastError(const std::string& path) {
  // Read before anything else runs: the first use of the error category sets itself up, which
  // resets the thread's last error.
  const DWORD error = GetLastError();
  return FileError(std::error_code(static_cast<int>(error), Win32ErrorCategory()), path);
}

std::unique_ptr<FileSystem> MakeRealFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace dravolin::datalink
