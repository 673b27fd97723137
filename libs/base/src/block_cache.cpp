#include "base/block_cache.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BASE_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASE_HAS_ASAN 1
#endif
#endif
#if defined(BASE_HAS_ASAN)
#include <sanitizer/asan_interface.h>
#define BASE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define BASE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define BASE_POISON(p, n) ((void)(p), (void)(n))
#define BASE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace base::detail {

namespace {

// Enough for the tables of the few versions a step has in flight.
constexpr unsigned kSlots = 8;

// Trivially destroyed, so that a table freed after the thread's cleanup ran
// still finds it (closed) rather than a destroyed object.
struct Blocks {
  void* block[kSlots];
  std::size_t bytes[kSlots];
  unsigned count;
  bool armed;
  bool closed;
};

thread_local Blocks blocks;

struct Cleanup {
  ~Cleanup() {
    blocks.closed = true;
    while (blocks.count != 0) {
      --blocks.count;
      BASE_UNPOISON(blocks.block[blocks.count], blocks.bytes[blocks.count]);
      // Unsized: clang does not declare the sized form without -fsized-deallocation.
      ::operator delete(blocks.block[blocks.count]);
    }
  }
};

thread_local Cleanup cleanup;

}  // namespace

void* take_cached_block(std::size_t bytes) noexcept {
  Blocks& b = blocks;
  for (unsigned i = b.count; i-- != 0;) {
    if (b.bytes[i] != bytes) continue;
    void* p = b.block[i];
    --b.count;
    b.block[i] = b.block[b.count];
    b.bytes[i] = b.bytes[b.count];
    BASE_UNPOISON(p, bytes);
    return p;
  }
  return nullptr;
}

bool keep_cached_block(void* p, std::size_t bytes) noexcept {
  Blocks& b = blocks;
  if (b.count == kSlots || b.closed) return false;
  if (!b.armed) {
    // The first use registers the cleanup that frees what is kept when the
    // thread ends.
    Cleanup* volatile registered = &cleanup;
    static_cast<void>(registered);
    b.armed = true;
  }
  b.block[b.count] = p;
  b.bytes[b.count] = bytes;
  ++b.count;
  BASE_POISON(p, bytes);
  return true;
}

}  // namespace base::detail
