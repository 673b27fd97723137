#pragma once
// The decoded header of a change block: where its changes start, what they
// depend on and their lamports, without a single op. Shared by every holder
// of the block's bytes; the key and container tables are filled once, on
// first use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog::change_store {

// Filled at most once; a failed fill leaves it empty for the next caller.
// Concurrent first users wait for one fill.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  const T* get() const {
    std::lock_guard<std::mutex> g(mu_);
    return value_ ? &*value_ : nullptr;
  }
  // `fill` returns Result<T, E>; taken as is, not as a std::function, which
  // would allocate for a lambda holding more than two references.
  template <class E, class F>
  base::Result<const T*, E> get_or_try_init(F&& fill) const {
    std::lock_guard<std::mutex> g(mu_);
    if (value_) return &*value_;
    auto v = fill();
    if (!v) return base::Err(std::move(v).error());
    value_.emplace(std::move(*v));
    return &*value_;
  }
  // False when already filled.
  bool set(T v) const {
    std::lock_guard<std::mutex> g(mu_);
    if (value_) return false;
    value_.emplace(std::move(v));
    return true;
  }

 private:
  mutable std::mutex mu_;
  mutable std::optional<T> value_;
};

namespace block_encode {

struct ChangesBlockHeader {
  mavo_common::PeerID peer = 0;
  mavo_common::Counter counter_start = 0;
  std::size_t change_count = 0;
  std::vector<std::uint64_t> peers;
  // One per change, then the block's end counter.
  std::vector<mavo_common::Counter> counters;
  std::vector<version::frontiers::Frontiers> deps;
  std::vector<mavo_common::Lamport> lamports;
  OnceCell<std::vector<mavo_common::InternalString>> keys;
  OnceCell<std::vector<mavo_common::ContainerID>> cids;
};

using SharedHeader = std::shared_ptr<ChangesBlockHeader>;

}  // namespace block_encode
}  // namespace mavo_internal::oplog::change_store
