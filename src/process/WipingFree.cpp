// Every block this process gives back to the C heap is zeroed first. The driver manager and the
// drivers copy the connection string, password included, into blocks of their own while
// connecting and free them without wiping; our own copies are wiped where they die (Wipe.h),
// theirs are wiped here, at the one place every free passes through. Linked into the program
// (and the tests that scan its memory) as an object, so that its free and realloc stand before
// the C library's for every shared library too.
//
// With glibc only; under a sanitizer, which brings its own allocator, the C library's stay.
#include <cstddef>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define DRAVOLIN_NO_WIPING_FREE 1
#endif
#endif
#endif

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(DRAVOLIN_NO_WIPING_FREE)
#include <malloc.h>

#include <cstring>

#include "common/Wipe.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);

void free(void* p) {
  if (!p) return;
  dravolin::SecureWipe(p, malloc_usable_size(p));
  __libc_free(p);
}

// The C library's realloc would give the old block back without passing through free.
void* realloc(void* p, std::size_t size) {
  if (!p) return __libc_malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  const std::size_t usable = malloc_usable_size(p);
  if (size <= usable) return p;  // the block already holds it
  void* grown = __libc_malloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, p, usable);
  free(p);
  return grown;
}
}
#endif
