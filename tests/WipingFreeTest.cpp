// The program's free and realloc: a block given back to the C heap, by our code or a library's,
// keeps nothing of what it held. The freed block is read afterwards, which only this allocator's
// own test may do: its first bytes are the heap's own links, the rest must be zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

// Called through pointers the compiler cannot see through, as a shared library calls them.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;
void* (*volatile reallocate)(void*, std::size_t) = std::realloc;

constexpr std::size_t kHeapLinks = 2 * sizeof(void*);  // what the heap writes into a free block

__attribute__((noinline)) std::size_t Left(const unsigned char* block, std::size_t size,
                                           char mark) {
  return static_cast<std::size_t>(std::count(block + kHeapLinks, block + size, mark));
}

TEST(WipingFree, FreedBlocksKeepNothingOfTheirContent) {
  if (kSanitizer) GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
  for (const std::size_t size : {std::size_t{40}, std::size_t{136}, std::size_t{3000}}) {
    auto* block = static_cast<unsigned char*>(allocate(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'P', size);
    release(block);
    EXPECT_EQ(Left(block, size, 'P'), 0u) << size << " bytes";
  }
}

TEST(WipingFree, ABlockThatReallocMovesKeepsNothingBehind) {
  if (kSanitizer) GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
  constexpr std::size_t kSize = 120;
  auto* block = static_cast<unsigned char*>(allocate(kSize));
  void* after = allocate(kSize);  // the block cannot grow in place
  ASSERT_NE(block, nullptr);
  std::memset(block, 'R', kSize);
  auto* moved = static_cast<unsigned char*>(reallocate(block, 64 * 1024));
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved, block);
  EXPECT_EQ(Left(moved, kSize, 'R') + kHeapLinks, kSize) << "the content moves along";
  EXPECT_EQ(Left(block, kSize, 'R'), 0u) << "and the old block keeps none of it";
  release(moved);
  release(after);
}

}  // namespace
