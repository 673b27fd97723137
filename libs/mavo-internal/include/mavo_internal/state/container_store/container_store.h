#pragma once
// The document state's one way to the states of its containers: reads,
// changes and creations of states, cheap reads answered from stored bytes,
// the two loads of a snapshot's state table and, for a shallow document, the
// decoded shallow root kept beside the current state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "mavo_common/error.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_store/container_wrapper.h"
#include "mavo_internal/state/container_store/inner_store.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::state::container_store {

using kv_store::KeyView;
using mavo_common::error::MavoEncodeError;

// The document's peer id, shared with the document and read afresh.
using SharedPeer = std::shared_ptr<std::atomic<PeerID>>;

// The shallow root without the containers no longer reachable.
struct PrunedRootState {
  std::vector<std::vector<std::uint8_t>> removed_keys;
  base::BytesSlice bytes;
};

// The decoded shallow root of a shallow document; shared with the op log's
// history cache, hence its own lock.
class GcStore final : public history_cache::ShallowRootStore {
 public:
  GcStore(Frontiers frontiers, base::BytesSlice bytes, InnerStore store);

  const Frontiers& frontiers() const { return frontiers_; }
  // The shallow-root table, its "fr" holding `frontiers`.
  const base::BytesSlice& bytes() const { return bytes_; }
  sync::Mutex<InnerStore>& store() { return store_; }

  std::unique_ptr<Locked> lock() override;

  // Fills the write-once cell on first call: a failure is logged and leaves
  // the cell without a pruned root, so later calls do not try again.
  // Callers that arrive meanwhile wait for the first.
  using Prune = std::function<base::Result<PrunedRootState, MavoEncodeError>()>;
  const std::optional<PrunedRootState>& pruned_root(const Prune& prune);

 private:
  Frontiers frontiers_;
  base::BytesSlice bytes_;
  sync::Mutex<InnerStore> store_;
  sync::Mutex<bool> pruned_filled_{false};
  std::optional<PrunedRootState> pruned_;
};

class ContainerStore {
 public:
  ContainerStore(SharedArena arena, configure::Configure conf, SharedPeer peer);
  static ContainerStore new_(SharedArena arena, configure::Configure conf, SharedPeer peer) {
    return ContainerStore(std::move(arena), std::move(conf), std::move(peer));
  }
  ContainerStore(ContainerStore&&) noexcept = default;
  ContainerStore& operator=(ContainerStore&&) noexcept = default;

  // ---- State accessors; nullptr: neither held nor stored ----
  // Every stored byte is outside input: an entry that does not decode is a
  // DecodeError here, and no wrapper is kept for it.
  Result<State*> get_container(ContainerIdx idx);
  // Marks the container changed for the next flush.
  Result<State*> get_container_mut(ContainerIdx idx);
  Result<State*> get_or_create_imm(ContainerIdx idx);
  Result<State*> get_or_create_mut(ContainerIdx idx);
  // get_or_create_mut's answer for a container whose state is decoded,
  // marked changed as it marks it; null for any other, which is left as it
  // is. In line, and with no result to build: every local edit comes here.
  State* decoded_mut(ContainerIdx idx) {
    ContainerWrapper* w = inner_.held(idx);
    State* s = w != nullptr ? w->state() : nullptr;
    if (s != nullptr) w->flushed = false;
    return s;
  }
  // Registers the id; its state is not decoded.
  Result<ContainerWrapper*> ensure_container(const ContainerID& id);

  // ---- Reads that avoid decoding; none: the container is missing ----
  Result<std::optional<MavoValue>> map_get(ContainerIdx idx, std::string_view key);
  Result<std::optional<MavoValue>> list_get(ContainerIdx idx, std::size_t pos);
  Result<std::optional<std::size_t>> text_utf8_len(ContainerIdx idx);
  Result<std::optional<std::size_t>> text_utf16_len(ContainerIdx idx);
  Result<std::optional<std::size_t>> text_unicode_len(ContainerIdx idx);
  Result<std::optional<MavoValue>> get_value(ContainerIdx idx);
  Result<std::optional<std::size_t>> map_len(ContainerIdx idx);
  Result<std::optional<std::size_t>> list_len(ContainerIdx idx);

  // ---- Configuration and loading ----
  void set_decoded_value_cache_limit(std::uint64_t limit);
  Result<void> decode_state_by_two_bytes(const base::BytesSlice& base, const base::BytesSlice& overlay);
  // Keeps the shallow root; the frontiers its table held under "fr".
  Result<std::optional<Frontiers>> decode_gc(const base::BytesSlice& bytes, Frontiers frontiers,
                                             configure::Configure conf);
  // The shallow-root table and a copy of its store.
  std::optional<std::pair<base::BytesSlice, KvWrapper>> shallow_root_state_for_export();
  const std::shared_ptr<GcStore>& shallow_root_store() const { return shallow_root_store_; }

  // ---- The inner store's own operations ----
  Result<std::optional<Frontiers>> decode(const base::BytesSlice& bytes) { return inner_.decode(bytes); }
  Result<void> flush() { return inner_.flush(); }
  Result<void> load_all() { return inner_.load_all(); }
  Result<void> load_roots() { return inner_.load_roots(); }
  Result<bool> contains_id(const ContainerID& id) { return inner_.contains_id(id); }
  Result<bool> can_import_snapshot() { return inner_.can_import_snapshot(ctx()); }
  std::vector<ContainerID> iter_all_container_ids() const { return inner_.iter_all_container_ids(); }
  Result<void> iter_all_containers_mut(const std::function<Result<void>(ContainerIdx, State&)>& f) {
    return inner_.iter_all_containers_mut(ctx(), f);
  }
  const KvWrapper& kv() const { return inner_.kv(); }
  InnerStore& inner() { return inner_; }
  const InnerStore& inner() const { return inner_; }

  // The decoding context of this moment (the peer is read now).
  StateSnapshotDecodeContext ctx() const { return {conf_, peer_->load()}; }
  const SharedArena& arena() const { return arena_; }
  const configure::Configure& conf() const { return conf_; }

 private:
  StateMaker state_maker() const;
  Result<State*> decoded_state(Result<ContainerWrapper*> w, ContainerIdx idx, bool was_held,
                               bool mark_changed);
  template <class R>
  Result<std::optional<R>> read(ContainerIdx idx,
                                const std::function<Result<R>(ContainerWrapper&, const StateSnapshotDecodeContext&)>& f);

  InnerStore inner_;
  SharedArena arena_;
  configure::Configure conf_;
  SharedPeer peer_;
  std::shared_ptr<GcStore> shallow_root_store_;
};

}  // namespace mavo_internal::state::container_store
