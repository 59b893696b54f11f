#pragma once
// Owners of Win32 handles: each frees what it holds when it goes, moves and never copies.
#ifdef _WIN32
#include <utility>

#include "common/Windows.h"

namespace dravolin {

// `Traits` gives the handle type, its "none" value and the call that frees it.
template <class Traits>
class UniqueWinHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueWinHandle() = default;
  explicit UniqueWinHandle(Handle handle) : handle_(handle) {}
  UniqueWinHandle(UniqueWinHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueWinHandle& operator=(UniqueWinHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueWinHandle() { Reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::None(); }
  Handle Release() { return std::exchange(handle_, Traits::None()); }
  void Reset(Handle handle = Traits::None()) {
    if (handle_ != Traits::None()) Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::None();
};

template <class T>
struct GdiObjectTraits {
  using Handle = T;
  static Handle None() { return nullptr; }
  static void Free(Handle h) { DeleteObject(h); }
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Free(Handle h) { CloseHandle(h); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Free(Handle h) { FindClose(h); }
};

using UniqueFont = UniqueWinHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueWinHandle<GdiObjectTraits<HBRUSH>>;
// What CreateFileW returns: INVALID_HANDLE_VALUE for none.
using UniqueFileHandle = UniqueWinHandle<FileHandleTraits>;
// What FindFirstFileExW returns: INVALID_HANDLE_VALUE for none.
using UniqueFindHandle = UniqueWinHandle<FindHandleTraits>;

}  // namespace dravolin
#endif
