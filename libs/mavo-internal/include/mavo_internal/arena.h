#pragma once
// The per-document arena: compact indexes for containers with their parents
// and depths, and the string arena that holds all inserted text. Shared by
// the op log, change store, state, handlers and observer of one document.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/arena/container_ids.h"
#include "mavo_internal/arena/str_arena.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::op {
class Op;
}
namespace mavo_internal::op::content {
class RawOpContent;
}

namespace mavo_internal::arena {

using mavo_common::ContainerID;
using mavo_common::error::MavoError;

class SharedArena;

// What the change store's creator resolver found for an op id.
enum class CreatorOp : std::uint8_t { Loaded = 0, Missing = 1, LoadFailed = 2 };

using ParentResolver = std::function<std::optional<ContainerID>(const ContainerID&)>;
using CreatorResolver = std::function<CreatorOp(const SharedArena&, mavo_common::ID)>;

// A depth is 1 for a plain root; 0 stands for not known.
using Depth = std::uint16_t;

struct ArenaExtent {
  std::size_t containers = 0;
  std::uint32_t str_bytes = 0;
  std::string debug_string() const;
  friend bool operator==(const ArenaExtent&, const ArenaExtent&) = default;
};

struct ArenaCheckpoint {
  str_arena::StrCheckpoint strings;
  std::size_t containers = 0;
};

class ArenaContainers {
 public:
  explicit ArenaContainers(ContainerIds& shared_ids) : ids(shared_ids) {}

  // Idempotent; an error once the index space is used up.
  base::Result<ContainerIdx, MavoError> register_container(const ContainerID& id);
  void set_parent(ContainerIdx child, std::optional<ContainerIdx> parent);
  // Caller holds the write lock. Walks at most the nesting bound of links.
  base::Result<std::optional<Depth>, MavoError> get_depth(ContainerIdx idx);

  // The arena's, which readers may also reach without the lock.
  ContainerIds& ids;
  std::vector<Depth> depths;
  std::vector<ContainerIdx> root_indexes;
  std::vector<ContainerIdx> plain_root_indexes;
  base::HashMap<ContainerID, ContainerIdx> index_of;
  base::HashMap<ContainerIdx, std::optional<ContainerIdx>> parents;
  std::shared_ptr<const ParentResolver> parent_resolver;
  std::shared_ptr<const CreatorResolver> creator_resolver;

 private:
  Depth depth_below(std::optional<ContainerIdx> parent) const;
};

// A number no other arena of this process has had.
std::uint64_t next_arena_token();

struct InnerSharedArena {
  const std::uint64_t token = next_arena_token();
  // Appended under the containers' write lock only; before them, as they
  // keep a reference to it.
  ContainerIds ids;
  sync::RwLock<ArenaContainers> containers{ArenaContainers(ids)};
  // Depths as last read, for reads without the lock: an entry holds a
  // container's index above its depth, and a depth of 0 is no entry. Filled
  // under the read lock; emptied under the write lock wherever a known depth
  // may change.
  std::array<std::atomic<std::uint64_t>, 8> known_depths{};
  std::shared_ptr<sync::Mutex<str_arena::StrArena>> strings =
      std::make_shared<sync::Mutex<str_arena::StrArena>>();
};

class SharedArena {
 public:
  SharedArena() : inner_(std::make_shared<InnerSharedArena>()) {}
  static SharedArena new_() { return SharedArena(); }

  base::Result<ContainerIdx, MavoError> register_container(const ContainerID& id) const;
  // The same, first trying `slot`: an index an earlier call may have left
  // there (from any arena), taken when this arena holds `id` at it, which
  // spares the lookup. Refreshed with the index given.
  base::Result<ContainerIdx, MavoError> register_container(const ContainerID& id, std::uint32_t& slot) const;
  // Never 0 and never another arena's. Containers are only ever appended, so
  // an index this arena gave for an id stays its index: a caller that keeps
  // it with the token may take it again without asking.
  std::uint64_t token() const { return inner_->token; }
  std::optional<ContainerIdx> id_to_idx(const ContainerID& id) const;
  std::optional<ContainerID> idx_to_id(ContainerIdx idx) const;
  std::optional<ContainerID> get_container_id(ContainerIdx idx) const { return idx_to_id(idx); }
  // The id read in place, null when unknown: an entry never moves, so it
  // stays valid while the arena lives.
  const ContainerID* find_container_id(ContainerIdx idx) const;
  // A root that is not mergeable; read in place, the id is not copied.
  bool is_plain_root(ContainerIdx idx) const;

  // Outer none: not known; inner none: no parent.
  std::optional<std::optional<ContainerIdx>> get_registered_parent(ContainerIdx idx) const;
  std::optional<std::optional<ContainerIdx>> resolve_parent(ContainerIdx idx) const;
  std::optional<ContainerIdx> get_parent(ContainerIdx idx) const;
  // Parent links come from stored states: a cycle or a chain deeper than the
  // nesting bound is an error, not a hang.
  base::Result<std::optional<Depth>, MavoError> get_depth(ContainerIdx idx) const {
    // In line: the usual case is a depth already known.
    const std::uint32_t index = idx.to_index();
    const std::uint64_t known_depth =
        inner_->known_depths[index % inner_->known_depths.size()].load(std::memory_order_relaxed);
    // A poisoned lock is left to the locked read to report.
    if (known_depth >> 16 == index && static_cast<Depth>(known_depth) != 0 &&
        !inner_->containers.is_poisoned()) {
      return std::optional<Depth>(static_cast<Depth>(known_depth));
    }
    return get_unknown_depth(idx);
  }
  // The container, then its parent, grandparent and so on up to the root.
  base::Result<void, MavoError> with_ancestors(
      ContainerIdx idx, const std::function<void(ContainerIdx)>& visit) const;
  void set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const;

  void set_creator_resolver(CreatorResolver resolver) const;
  void set_parent_resolver(ParentResolver resolver) const;
  void clear_parent_resolver() const;
  // What the creator resolver found for the op id; none when none is installed.
  std::optional<CreatorOp> call_creator_resolver(mavo_common::ID id) const;
  // After a failed load: the parent links of normal containers and every
  // recorded depth are forgotten; roots and mergeable links stay.
  void forget_parents_of_normal_containers() const;

  std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>> alloc_str_with_slice(
      std::string_view text) const;
  // The same with a watch the caller made in its own frame (a text insert
  // under its edit's holds): no unwinding check of its own on the way.
  std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>> alloc_str_with_slice(
      std::string_view text, base::UnwindWatch watch) const;
  // For valid UTF-8 of `unicode_len` scalars, under the caller's watch too.
  base::BytesSlice alloc_valid_str(std::string_view text, std::uint32_t unicode_len,
                                   base::UnwindWatch watch) const;

  ArenaExtent extent() const;
  ArenaCheckpoint checkpoint_for_rollback() const;
  void rollback(const ArenaCheckpoint& cp) const;
  void forget_parents_of_discarded_ops(mavo_common::PeerID peer, mavo_common::Counter counter) const;

  std::size_t container_count() const;
  std::vector<ContainerIdx> root_containers() const;
  std::vector<ContainerIdx> plain_root_containers() const;

  static ContainerID into_container_id(std::string_view name, const SharedArena& arena,
                                       mavo_common::ContainerType type);

  // An op in remote form becomes an op of this arena; inserted text is
  // appended to the string arena.
  op::Op inner_convert_op(op::content::RawOpContent content, mavo_common::Counter counter,
                          ContainerIdx container) const;

  bool same(const SharedArena& o) const { return inner_ == o.inner_; }
  long use_count() const { return inner_.use_count(); }

 private:
  void forget_known_depths() const;
  // get_depth past the known-depth slots.
  base::Result<std::optional<Depth>, MavoError> get_unknown_depth(ContainerIdx idx) const;
  // For reads that skip the lock: a poisoned one stops them as taking it would.
  void expect_containers_healthy() const {
    if (inner_->containers.is_poisoned()) [[unlikely]] (void)inner_->containers.read();
  }

  std::shared_ptr<InnerSharedArena> inner_;
};

}  // namespace mavo_internal::arena

namespace mavo_internal {
using arena::SharedArena;
}
