#include "mavo_internal/arena/container_ids.h"

namespace mavo_internal::arena {

ContainerIds::~ContainerIds() {
  for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

void ContainerIds::push_back(const mavo_common::ContainerID& id) {
  const std::size_t i = size_.load(std::memory_order_relaxed);
  const Place p = place(i);
  mavo_common::ContainerID* chunk = chunks_[p.chunk].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new mavo_common::ContainerID[kFirst << p.chunk];
    chunks_[p.chunk].store(chunk, std::memory_order_relaxed);
  }
  chunk[p.offset] = id;
  // Readers that see the new count see the entry and its chunk too.
  size_.store(i + 1, std::memory_order_release);
}

}  // namespace mavo_internal::arena
