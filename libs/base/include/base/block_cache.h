#pragma once
// An allocator that keeps a few freed blocks of a small hash table's size
// for the next table of the thread. Such a table is over a kilobyte (the
// buckets of its neighbourhood come with it), past the C library's own
// per-thread cache, so each plain allocation and free takes its slow path.
// Where a block comes from never changes what is stored in it.
#include <cstddef>
#include <memory>

namespace base {

namespace detail {
inline constexpr std::size_t kCachedBlockMin = 1024;
inline constexpr std::size_t kCachedBlockMax = 4096;
// Whether n items of `size` bytes make a block of a kept size (no overflow).
constexpr bool cached_size(std::size_t n, std::size_t size) {
  return n <= kCachedBlockMax / size && n * size >= kCachedBlockMin;
}
// A kept block of exactly `bytes`, or null.
void* take_cached_block(std::size_t bytes) noexcept;
// False when the block is not kept: the caller frees it.
bool keep_cached_block(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct BlockCacheAllocator {
  using value_type = T;
  // Blocks pass between value types: all must be fine with new's alignment.
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  BlockCacheAllocator() noexcept = default;
  template <class U>
  BlockCacheAllocator(const BlockCacheAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (detail::cached_size(n, sizeof(T))) {
      if (void* p = detail::take_cached_block(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (detail::cached_size(n, sizeof(T)) &&
        detail::keep_cached_block(p, n * sizeof(T))) {
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const BlockCacheAllocator&, const BlockCacheAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace base
