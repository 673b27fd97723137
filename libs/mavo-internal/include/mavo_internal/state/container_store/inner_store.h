#pragma once
// The container states of one document over its key-value store of entries.
// Entries are parsed into wrappers when first touched and decoded into states
// only when a state is needed; wrappers loaded only for a value wait in a
// bounded second-chance queue. `flush` writes changed wrappers back.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/state/container_store/container_wrapper.h"
#include "mavo_internal/utils/kv_wrapper.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::state::container_store::inner_store {

using utils::kv_wrapper::KvWrapper;
using version::Frontiers;

enum class LoadLevel : std::uint8_t { LoadNone = 0, LoadRoots = 1, LoadAll = 2 };

// The key of the stored version in exported tables.
inline constexpr std::uint8_t kFrontiersKey[] = {'f', 'r'};

// Makes the wrapper of a new, empty state for an index.
using StateMaker = std::function<Result<ContainerWrapper>(ContainerIdx)>;

class InnerStore;

// Value reads of one walk over many containers. Stored entries are looked up
// one by one until the reads the walk knows of would cost more than reading
// the whole table in one ordered pass; from then on each lookup is a search
// in memory. Held wrappers win over stored entries, as in every read.
class WalkReader {
 public:
  explicit WalkReader(InnerStore& store) : store_(store) {}
  // None: neither held nor stored. `known_after`: how many more containers
  // the walk already knows it will read.
  Result<std::optional<MavoValue>> value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx,
                                         std::size_t known_after);
  bool passed() const { return !entries_.empty(); }

 private:
  // The stored entry's bytes; none when not stored.
  Result<std::optional<base::BytesSlice>> stored(const ContainerID& id, std::size_t known_after);
  void maybe_pass(std::size_t known_after);

  InnerStore& store_;
  std::size_t lookups_ = 0;
  std::optional<std::size_t> table_bytes_;
  bool tried_pass_ = false;
  // Strictly ascending by key when filled.
  std::vector<kv_store::KvEntry> entries_;
};

class InnerStore {
 public:
  InnerStore(SharedArena arena, configure::Configure conf);

  // ---- Getting wrappers; none: neither held nor stored ----
  Result<ContainerWrapper*> get_mut(ContainerIdx idx);
  Result<ContainerWrapper*> get_or_insert_with(ContainerIdx idx, const StateMaker& make);
  // Keeps a held wrapper only when its kind is the index's.
  Result<ContainerWrapper*> ensure_container(ContainerIdx idx, const StateMaker& make);
  // Runs `read` on the container's wrapper; a wrapper parsed for it is kept
  // only when the read decoded something. None: neither held nor stored.
  template <class R>
  Result<std::optional<R>> with_container_for_read(
      ContainerIdx idx, const std::function<Result<R>(ContainerWrapper&)>& read);

  // ---- The value cache ----
  void trim_value_cache();

  // ---- Loading ----
  Result<void> load_roots();
  Result<void> load_all();
  // Lazy load of a table into this empty store; the frontiers under "fr".
  Result<std::optional<Frontiers>> decode(const base::BytesSlice& bytes);
  // Eager load of a base table with an overlay over it.
  Result<void> decode_twice(const base::BytesSlice& base, const base::BytesSlice& overlay);

  Result<void> flush();
  Result<bool> contains_id(const ContainerID& id);
  // True when the store holds nothing but empty states.
  Result<bool> can_import_snapshot(const StateSnapshotDecodeContext& ctx);
  std::vector<ContainerID> iter_all_container_ids() const;
  // Each held state in index order, decoded and marked changed as reached.
  Result<void> iter_all_containers_mut(const StateSnapshotDecodeContext& ctx,
                                       const std::function<Result<void>(ContainerIdx, State&)>& f);

  // ---- Ephemeral reads: nothing read here stays ----
  // Outer none: neither held nor stored.
  Result<std::optional<std::optional<ContainerID>>> get_parent_ephemeral(ContainerIdx idx);
  Result<std::optional<MavoValue>> try_get_value_ephemeral(ContainerIdx idx,
                                                           const StateSnapshotDecodeContext& ctx);
  Result<std::optional<std::pair<std::optional<ContainerID>, MavoValue>>>
  try_get_parent_and_value_ephemeral(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<std::optional<std::pair<std::optional<ContainerID>, std::vector<ContainerID>>>>
  try_get_parent_and_tree_meta_ids_ephemeral(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  // Every tree and movable list, stored or held, each once; registers the
  // stored ones in the arena.
  Result<std::vector<ContainerIdx>> tree_and_movable_list_idxs();

  // ---- The apply-diff scope ----
  std::optional<std::vector<ContainerIdx>>& created_in_scope() { return created_in_scope_; }
  // Drops the held wrapper, if any (its stored entry stays).
  void discard(ContainerIdx idx);

  // ---- Inspection ----
  // The held wrapper, loading nothing.
  // In line: every local edit looks its container up here.
  ContainerWrapper* held(ContainerIdx idx) {
    const std::size_t i = idx.to_index();
    return i < wrappers_.size() ? wrappers_[i].get() : nullptr;
  }
  const ContainerWrapper* held(ContainerIdx idx) const {
    const std::size_t i = idx.to_index();
    return i < wrappers_.size() ? wrappers_[i].get() : nullptr;
  }
  std::size_t held_count() const;
  std::size_t value_cache_len() const { return value_cache_.size(); }
  LoadLevel load_level() const { return load_level_; }
  bool evicted() const { return evicted_; }
  const KvWrapper& kv() const { return kv_; }
  KvWrapper& kv() { return kv_; }
  const SharedArena& arena() const { return arena_; }
  const configure::Configure& conf() const { return conf_; }

 private:
  friend class WalkReader;
  // The stored entry of a known index parsed into a wrapper; none when not
  // stored. Its kind must be its key's.
  Result<std::optional<ContainerWrapper>> load_entry(ContainerIdx idx);
  ContainerWrapper& insert_entry(ContainerIdx idx, ContainerWrapper w);
  Result<ContainerWrapper*> load_or_create(ContainerIdx idx, const StateMaker& make);
  // Admission to the value cache of a value-only wrapper.
  void touch(ContainerIdx idx);
  ContainerID id_of(ContainerIdx idx) const;

  // Boxed: states handed out stay where they are while the vector grows.
  std::vector<std::unique_ptr<ContainerWrapper>> wrappers_;
  KvWrapper kv_;
  SharedArena arena_;
  configure::Configure conf_;
  std::deque<ContainerIdx> value_cache_;
  std::optional<std::vector<ContainerIdx>> created_in_scope_;
  LoadLevel load_level_ = LoadLevel::LoadAll;
  bool evicted_ = false;
};

template <class R>
Result<std::optional<R>> InnerStore::with_container_for_read(
    ContainerIdx idx, const std::function<Result<R>(ContainerWrapper&)>& read) {
  if (ContainerWrapper* w = held(idx)) {
    auto r = read(*w);
    if (!r) return base::Err(std::move(r).error());
    touch(idx);
    return std::optional<R>(std::move(*r));
  }
  auto loaded = load_entry(idx);
  if (!loaded) return base::Err(std::move(loaded).error());
  if (!*loaded) return std::optional<R>();
  ContainerWrapper w = std::move(**loaded);
  auto r = read(w);
  // A failed read keeps nothing.
  if (!r) return base::Err(std::move(r).error());
  if (w.is_state_decoded() || w.has_decoded_value()) {
    insert_entry(idx, std::move(w));
    touch(idx);
  }
  return std::optional<R>(std::move(*r));
}

}  // namespace mavo_internal::state::container_store::inner_store

namespace mavo_internal::state::container_store {
using inner_store::InnerStore;
using inner_store::KvWrapper;
using inner_store::LoadLevel;
using inner_store::StateMaker;
using inner_store::WalkReader;
using version::Frontiers;
}  // namespace mavo_internal::state::container_store
