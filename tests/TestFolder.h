#pragma once
// A fresh temporary folder made the process's current folder for one test, and helpers for
// the files in it.
#ifndef _WIN32
#include <unistd.h>

#include <cstring>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "WindowsDataLink.h"
#include "common/Win32Error.h"
#include "common/Windows.h"
#include "common/Wipe.h"
#include "datalink/FileError.h"

namespace dravolin::testing {

class TestFolder {
 public:
  TestFolder() : previous_(std::filesystem::current_path()) {
    // A new folder of a random name: create_directory says whether it was there already.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      path_ = std::filesystem::temp_directory_path() /
              ("dravolin-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
      if (attempt == 100) throw std::runtime_error("no new temporary folder");
    }
    std::filesystem::current_path(path_);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    // undo anything a test did to stop us from cleaning up
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(
          it->path(), std::filesystem::perms::owner_all,
          std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline SecretBytes ToBytes(std::string_view s) {
  SecretBytes b(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<std::byte>(s[i]);
  return b;
}

inline void WriteFile(const std::filesystem::path& p, const SecretBytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline SecretBytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ToBytes(s);
}

// Names of the entries of the current folder.
inline std::set<std::string> FolderEntries() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.insert(e.path().filename().string());
  return names;
}

inline bool RunningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// How the platform writes a path relative to the current folder.
#ifdef _WIN32
inline const std::string kHere = ".\\";
#else
inline const std::string kHere = "./";
#endif

inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The platform's own wording of an error code (errno, or GetLastError on Windows), in UTF-8.
inline std::string PlatformWording(int code) {
#ifdef _WIN32
  return Win32ErrorText(static_cast<unsigned long>(code));
#else
  return std::strerror(code);
#endif
}

enum class LinkKind { Symbolic, Hard };
inline void PrintTo(LinkKind kind, std::ostream* out) {
  *out << (kind == LinkKind::Symbolic ? "symbolic" : "hard");
}

// What the data link code answers for a clear data link that is a symbolic link.
#ifdef _WIN32
inline constexpr datalink::Refusal kSymbolicLinkRefusal = datalink::Refusal::ReparsePoint;
#else
inline constexpr datalink::Refusal kSymbolicLinkRefusal = datalink::Refusal::SymbolicLink;
#endif

// True when `name` is a symbolic link itself (on Windows a reparse point).
inline bool IsSymbolicLink(const std::filesystem::path& name) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  return std::filesystem::is_symlink(std::filesystem::symlink_status(name));
#endif
}

// Makes `name` a link of `kind` to `target`: nothing when done, else why not. On Windows the
// system's own calls, which the C++ library there does not make for symbolic links.
inline std::string MakeLink(LinkKind kind, std::filesystem::path target,
                            const std::filesystem::path& name) {
  std::error_code ec;
#ifdef _WIN32
  target.make_preferred();
  if (kind == LinkKind::Symbolic) {
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
        (std::filesystem::is_directory(target, ec) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(name.c_str(), target.c_str(), flags))
      return "error " + std::to_string(GetLastError());
  } else if (!CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) {
    return "error " + std::to_string(GetLastError());
  }
#else
  if (kind == LinkKind::Symbolic)
    std::filesystem::create_symlink(target, name, ec);
  else
    std::filesystem::create_hard_link(target, name, ec);
  if (ec) return ec.message();
#endif
  if (kind == LinkKind::Symbolic && !IsSymbolicLink(name)) return "no link was made";
  return {};
}

}  // namespace dravolin::testing

// Makes `name` a link of the given kind to `target`, or skips the test where the system cannot
// (Windows wants a privilege or the developer mode for a symbolic link; Wine reports one made
// and makes nothing).
#define MAKE_LINK_OR_SKIP(kind, target, name)                                                      \
  do {                                                                                             \
    if (const std::string why_ = ::dravolin::testing::MakeLink(kind, target, name); !why_.empty()) \
      GTEST_SKIP() << "this system could not make the link " << (name) << " -> " << (target)       \
                   << ": " << why_;                                                                \
  } while (0)
