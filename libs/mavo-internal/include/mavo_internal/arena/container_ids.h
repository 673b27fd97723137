#pragma once
// The ids of a document's containers in the order they were registered.
// Appended under the arena's write lock and read without a lock: an entry
// never moves or changes once written (chunks are never reallocated), and
// the count that covers it is published after it.
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "mavo_common/container_id.h"
#include "mavo_internal/container_idx.h"

namespace mavo_internal::arena {

class ContainerIds {
 public:
  ContainerIds() = default;
  ContainerIds(const ContainerIds&) = delete;
  ContainerIds& operator=(const ContainerIds&) = delete;
  ~ContainerIds();

  // From any thread: every entry below it is complete.
  std::size_t size() const { return size_.load(std::memory_order_acquire); }
  // For an index below a size() this thread has read.
  const mavo_common::ContainerID& operator[](std::size_t i) const {
    const Place p = place(i);
    return chunks_[p.chunk].load(std::memory_order_relaxed)[p.offset];
  }
  // Null past the end; sound beside an append on another thread.
  const mavo_common::ContainerID* find(std::size_t i) const {
    return i < size() ? &(*this)[i] : nullptr;
  }
  // Under the owner's write lock, below the index space of ContainerIdx.
  void push_back(const mavo_common::ContainerID& id);

 private:
  // Chunk k holds kFirst << k entries, so a few chunks cover every index.
  static constexpr std::size_t kFirst = 32;
  static constexpr std::size_t kChunks = 23;
  static_assert(kFirst * ((std::size_t{1} << kChunks) - 1) >= ContainerIdx::kMaxContainers);

  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  static Place place(std::size_t i) {
    const auto n = static_cast<std::uint64_t>(i / kFirst + 1);
    const std::size_t k = 63 - static_cast<std::size_t>(std::countl_zero(n));
    return {k, i - kFirst * ((std::size_t{1} << k) - 1)};
  }

  std::array<std::atomic<mavo_common::ContainerID*>, kChunks> chunks_{};
  std::atomic<std::size_t> size_{0};
};

}  // namespace mavo_internal::arena
