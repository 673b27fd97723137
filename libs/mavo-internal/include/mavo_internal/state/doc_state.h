#pragma once
// The materialised state of one document: every container's state (in the
// container store), the version they reflect, the event journal, and the
// caches of which containers are alive or deleted. The document keeps one
// behind its own lock; nothing here locks for itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/container_id.h"
#include "mavo_common/value.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/op.h"
#include "mavo_internal/op/raw_op.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/state/container_store/container_store.h"
#include "mavo_internal/state/dead_containers_cache.h"
#include "mavo_internal/state/event_recorder.h"
#include "mavo_internal/state/state.h"
#include "mavo_internal/version/frontiers.h"
#include "mavo_internal/version.h"

namespace mavo_internal {
struct MavoDocInner;
}

namespace mavo_internal::state {

using container_store::ContainerStore;
using event::EventTrigger;
using event::InternalContainerDiff;
using mavo_common::InternalString;
using event::Path;
using version::Frontiers;

// Scope ids of apply-diff rollback scopes: process-wide, from 0.
inline std::atomic<std::uint64_t> NEXT_SCOPE_ID{0};

using AliveSet = base::HashSet<ContainerIdx>;

// The alive set between exports, valid while frontiers and roots stay.
struct AliveContainersCache {
  Frontiers version;
  std::vector<ContainerIdx> roots;
  std::shared_ptr<const AliveSet> alive;
};

// An open apply-diff rollback scope: each counter's value before the
// scope's first change of it.
struct LocalRollback {
  base::HashMap<ContainerIdx, double> counters;
  std::uint64_t scope_id = 0;
};

// The states a batch's containers would reach once an earlier batch were
// applied, as far as checking the later one needs: the earlier diff of each
// list and text (their checks read only lengths), movable lists as copies.
struct StatesAhead {
  base::HashMap<ContainerIdx, InternalDiff> first;
  base::HashMap<ContainerIdx, State> copies;
};

// What the alive scan knows of a container's stored parent.
struct EncodedParent {
  enum class Kind : std::uint8_t { Unknown, NoParent, Parent };
  Kind kind = Kind::Unknown;
  ContainerID parent;

  static EncodedParent unknown() { return {}; }
  static EncodedParent of(const std::optional<ContainerID>& p) {
    return p ? EncodedParent{Kind::Parent, *p} : EncodedParent{Kind::NoParent, {}};
  }
};

class DocState final : public oplog::ImportStateHooks {
 public:
  using PeerCell = std::shared_ptr<std::atomic<PeerID>>;

  DocState(PeerCell peer, SharedArena arena, configure::Configure config);
  DocState(const DocState&) = delete;
  DocState& operator=(const DocState&) = delete;

  // ---- oplog::ImportStateHooks ----
  void clear_dead_containers_cache() override;

  // ---- applying resolved diffs ----
  // All or nothing: a failure leaves states, entries, the journal and
  // `frontiers` as they were.
  Result<void> apply_diff(InternalDocDiff&& diff, DiffMode mode);
  std::optional<InternalContainerDiff> revive_without_diff(ContainerIdx idx,
                                                           base::HashSet<ContainerIdx>& receive,
                                                           base::HashSet<ContainerIdx>& keep);
  static void trigger_on_new_container(const Diff& diff,
                                       const std::function<void(ContainerIdx)>& on_child,
                                       const SharedArena& arena);
  // Checks `diffs` as apply_diff would, against the states `ahead` stands
  // for where it has them; installs nothing (containers may be loaded and
  // children registered, as apply_diff's own check does).
  Result<void> check_diff(std::vector<InternalContainerDiff>& diffs, const StatesAhead& ahead);
  // The states once `diffs` applied, each checked against the current one.
  Result<StatesAhead> states_ahead(std::vector<InternalContainerDiff> diffs);

  // ---- local operations and transactions ----
  void pre_txn(const InternalString& origin, EventTrigger trigger);
  Result<void> apply_local_op(const op::RawOp& raw, const op::Op& op);
  void commit_txn(Frontiers&& new_frontiers, std::optional<InternalDocDiff>&& diff);
  Result<std::size_t> get_text_len(ContainerIdx idx, cursor::PosType unit);
  // Opens an apply-diff rollback scope (its id from NEXT_SCOPE_ID).
  void begin_local_rollback_scope(std::uint64_t scope_id);
  // Closes the scope when it is still the open one.
  void end_local_rollback_scope(std::uint64_t scope_id);
  void finish_local_rollback(std::uint64_t scope_id, mavo_common::ID first_discarded);

  // ---- the event journal ----
  void start_recording();
  void record_diff(InternalDocDiff diff);
  void convert_current_batch_diff_into_event();
  std::vector<DocDiff> take_events() { return std::exchange(event_recorder.pending_events, {}); }

  // ---- snapshots, checkout diffs and deep values ----
  Result<void> check_before_decode_snapshot();
  bool can_import_snapshot();
  Result<void> init_with_states_and_version(Frontiers frontiers, InternalString origin);
  void reset_to_empty_for_failed_snapshot_import();
  Result<Diff> container_full_diff(ContainerIdx idx);
  Result<bool> is_container_state_empty(ContainerIdx idx);
  Result<bool> needs_checkout_diff(const std::vector<InternalContainerDiff>& diffs,
                                   const StatesAhead* ahead = nullptr);
  // The value with every child container replaced by its own deep value.
  Result<MavoValue> get_container_deep_value(ContainerIdx idx);

  // ---- liveness and paths ----
  std::optional<Path> get_path(ContainerIdx idx);
  bool is_deleted(ContainerIdx idx);
  bool get_reachable(const ContainerID& id);
  bool does_container_exist(const ContainerID& id);
  bool contains_logical_child(ContainerIdx parent, const ContainerID& child);
  std::optional<Index> get_logical_child_index(ContainerIdx parent, const ContainerID& child);
  static std::vector<std::pair<InternalString, ContainerID>> mergeable_children_from_value(
      const ContainerID& parent, const mavo_common::MavoMapValue& value);

  // ---- alive-container scans ----
  Result<std::vector<ContainerIdx>> existing_retention_roots();
  Result<std::shared_ptr<const AliveSet>> ensure_all_alive_containers();
  Result<AliveSet> get_all_alive_container_indices_from_roots(const std::vector<ContainerIdx>& roots);
  static Result<void> validate_alive_parent_with_encoded(const SharedArena& arena, ContainerIdx idx,
                                                         std::optional<ContainerIdx> expected,
                                                         const EncodedParent& encoded);
  static Result<void> register_alive_child(
      const SharedArena& arena, ContainerIdx parent, const ContainerID& child,
      std::vector<std::pair<ContainerIdx, std::optional<ContainerIdx>>>& work);
  Result<std::vector<std::vector<std::uint8_t>>> unreached_stored_containers(
      const version::VersionVector& vv);

  // ---- the record ----
  PeerCell peer;
  Frontiers frontiers;
  ContainerStore store;
  SharedArena arena;
  configure::Configure config;
  EventRecorder event_recorder;
  // Set when recording first starts, never cleared: while it is false no
  // events can be pending, which readers may learn without the state's lock.
  const std::shared_ptr<std::atomic<bool>> recording_started = std::make_shared<std::atomic<bool>>(false);
  DeadContainersCache dead_containers_cache;
  std::optional<AliveContainersCache> alive_containers_cache;
  std::optional<LocalRollback> local_rollback;
  bool in_txn = false;
  bool skip_mergeable_children = false;
  // The owning document, for the child handles of diffs; empty without one.
  std::weak_ptr<MavoDocInner> doc;

 private:
  struct ApplyPlan;
  Result<void> validate_batch(std::vector<InternalContainerDiff>& diffs, ApplyPlan& plan,
                              const StatesAhead* ahead = nullptr);
  Result<Diff> state_to_diff(State& s);
  Result<MavoValue> deep_value_walk(ContainerIdx idx);
  // The parent link of a container in liveness walks; none: no parent.
  std::optional<ContainerIdx> parent_for_walk(ContainerIdx idx);
};

// Whether the index names a registered mergeable id.
bool is_mergeable(const SharedArena& arena, ContainerIdx idx);

}  // namespace mavo_internal::state
