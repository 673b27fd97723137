#pragma once
// Buffers kept between calls for their storage.
#include <cstddef>
#include <vector>

namespace base {

// Keeps up to `keep` values of capacity; past that the storage is freed, so
// one very large use leaves nothing behind.
template <class T>
void release_if_over(std::vector<T>& v, std::size_t keep) {
  if (v.capacity() > keep) std::vector<T>().swap(v);
}

}  // namespace base
