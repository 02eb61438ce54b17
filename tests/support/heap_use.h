// Bytes the process has allocated on the heap right now, as the allocator
// in use counts them: the sanitizers' own allocator in those builds, glibc's
// otherwise. For tests that check a reader holds memory for the bytes that
// arrived, not for the number a peer announced.
#ifndef TALVOR_TESTS_SUPPORT_HEAP_USE_H
#define TALVOR_TESTS_SUPPORT_HEAP_USE_H

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes provide it; GCC installs no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace talvortest {

inline size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // small blocks and those given their own mapping
#endif
}

}  // namespace talvortest

#endif
