#pragma once
// Scrubbing of memory that held a connection description or anything derived from it.

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace dravolin {

// Overwrites n bytes at p with zeros in a way the optimiser may not drop.
inline void SecureWipe(void* p, std::size_t n) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  // memset at full speed; the empty assembly that may read the bytes keeps it from being
  // dropped as a store to memory about to be freed.
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
#endif
}

template <class Container>
void WipeAndClear(Container& c) noexcept {
  if (c.capacity() != 0) SecureWipe(c.data(), c.capacity() * sizeof(*c.data()));
  c.clear();
}

// An allocator that zeros every block before giving it back, so that growing or freeing a
// container never leaves a copy of its contents in freed memory.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes (or other units) that may hold a secret: a clear or scrambled data link, the wide form
// of a connection string. A vector keeps its elements only in its heap block, so the allocator
// alone sees that no copy outlives it, however the vector grows, moves or dies.
template <class T>
using SecretVector = std::vector<T, WipingAllocator<T>>;
using SecretBytes = SecretVector<std::byte>;

// Text that may hold a secret. Heap blocks are wiped by the allocator; the in-object buffer
// of a short string is wiped by the holder (see SecretText below).
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Owns a SecretString and wipes it, short-string buffer included, when it goes away.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(SecretString s) : s_(std::move(s)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { WipeAndClear(o.s_); }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      WipeAndClear(s_);
      s_ = std::move(o.s_);
      WipeAndClear(o.s_);
    }
    return *this;
  }
  ~SecretText() { WipeAndClear(s_); }

  SecretString& str() noexcept { return s_; }
  const SecretString& str() const noexcept { return s_; }
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }

 private:
  SecretString s_;
};

}  // namespace dravolin
