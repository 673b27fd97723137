#pragma once
// A document's history: every change it knows, the causal graph over them,
// the remote changes still waiting for a dependency, and the record that
// makes an import all or nothing. Every operation runs while the caller
// holds the document's op-log lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/span.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container_set.h"
#include "mavo_internal/op.h"
#include "mavo_internal/oplog/change_store.h"
#include "mavo_internal/oplog/mavo_dag.h"
#include "mavo_internal/oplog/pending_changes.h"
#include "mavo_internal/oplog/preflight.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {

// The replay walk of a diff (oplog/replay.h).
struct ReplayPlan;

using change::Change;
using change_store::BlockChangeRef;
using change_store::ChangeStoreRollback;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using version::VersionVector;
using version::frontiers::Frontiers;

// What the op log asks of the per-container history caches.
class HistoryCacheHooks {
 public:
  virtual ~HistoryCacheHooks() = default;
  // The ops of a change that just entered the history.
  virtual void insert_by_new_change(const Change& change, bool for_checkout, bool for_import) = 0;
  // After an import was undone: drop the checkout and import caches and
  // empty the set of container indexes.
  virtual void clear_after_import_rollback() = 0;
  // The history was replaced by an empty one over `store`: drop everything,
  // the shallow-root states included.
  virtual void reset_to_empty(const ChangeStore& store) = 0;
  // Whether the movable list's state at the shallow root holds the element.
  virtual bool shallow_root_has_movable_list_elem(ContainerIdx list, IdLp elem) = 0;
  // Whether insert_by_new_change can keep anything of an op in a container
  // of this kind. Asked once, when the cache is installed: a change with no
  // such op does not take the cache's lock.
  virtual bool keeps_ops_of(mavo_common::ContainerType::Kind) const { return true; }
};

// What the op log asks of the document state when it undoes an import.
class ImportStateHooks {
 public:
  virtual ~ImportStateHooks() = default;
  // Empties both tables of the dead-container cache.
  virtual void clear_dead_containers_cache() = 0;
};

struct MovableListElemRef {
  PeerID op_peer = 0;
  Counter op_counter = 0;
  IdLp elem_id;
  ContainerIdx container;
  Lamport op_lamport = 0;
};

// The record of an open import transaction. The op log keeps one and opens
// it for each import, so its buffers are not built again every time.
struct ImportRollback {
  std::vector<MovableListElemRef> movable_list_refs;
  ChangeStoreRollback change_store;
  PendingChangesRollback pending;
  arena::ArenaCheckpoint arena;
};

class OpLog {
 public:
  OpLog(SharedArena arena, configure::Configure configure);
  OpLog(const OpLog&) = delete;
  OpLog& operator=(const OpLog&) = delete;

  // ---- parts ----
  AppDag& dag() { return *dag_; }
  const AppDag& dag() const { return *dag_; }
  const ChangeStore& change_store() const { return change_store_; }
  const SharedArena& arena() const { return arena_; }
  const configure::Configure& configure() const { return configure_; }
  PendingChanges& pending_changes() { return pending_changes_; }
  const PendingChanges& pending_changes() const { return pending_changes_; }
  // The open import's record, or null.
  ImportRollback* import_rollback() { return import_rollback_; }
  const std::shared_ptr<std::atomic<std::int64_t>>& visible_op_count() const {
    return visible_op_count_;
  }
  // Behind its own mutex, so readers of a shared op log may use it too.
  sync::Mutex<std::unique_ptr<HistoryCacheHooks>>& history_cache() const { return history_cache_; }
  void set_history_cache(std::unique_ptr<HistoryCacheHooks> cache);
  std::optional<Change>& commit_slot() { return commit_slot_; }
  bool batch_importing() const { return batch_importing_; }
  // Moves on whenever history may have been taken back or replaced (any
  // rollback, reset or store decode): what was derived from it is stale.
  std::uint64_t history_epoch() const { return history_epoch_; }
  void set_batch_importing(bool on) { batch_importing_ = on; }
  // Where imported blocks of little text keep it, one chunk for many.
  std::shared_ptr<base::BytesChunk>& decoded_text() { return decoded_text_; }

  // ---- the history ----
  // The only way a change enters the history. Gives the timestamp stored
  // with the change's last op where the store says it without a look-up.
  // With `count_kept` the caller vouches that the visible op count already
  // holds the change's ops (a transaction adds each op as it records it);
  // otherwise it is counted again from the version vectors. `watch`, when
  // given, is the caller's (see base::PoisonMutex::lock), used for the
  // holds taken here. `len`, when known, is the change's atom length.
  std::optional<std::int64_t> insert_new_change(Change&& change, bool from_local, bool count_kept = false,
                                                const base::UnwindWatch* watch = nullptr,
                                                std::size_t len = SIZE_MAX);
  std::optional<std::int64_t> insert_new_change(const Change& change, bool from_local) {
    return insert_new_change(Change(change), from_local);
  }
  ID next_id(PeerID peer) const;
  std::optional<Lamport> get_lamport_at(ID id) const;
  Lamport get_max_lamport_at(ID id) const;
  std::optional<ID> idlp_to_id(IdLp id) const;
  std::vector<BlockChangeRef> iter_changes(IdSpan span) const;
  base::Result<std::optional<BlockChangeRef>, MavoError> try_get_change_at(ID id) const;
  std::int64_t get_greatest_timestamp(const Frontiers& f) const;
  // The next lamport and the greatest timestamp of `f` (as
  // frontiers_to_next_lamport and get_greatest_timestamp give them), read
  // from the kept heads when `f` holds exactly their ids. One or two heads,
  // as every opening after a commit or an import finds them, are matched in
  // line.
  std::pair<Lamport, std::int64_t> next_lamport_and_greatest_timestamp(const Frontiers& f) {
    const std::span<const ID> ids = f.inline_ids();
    if (!ids.empty()) {
      auto kept = from_kept_heads(ids.size(), [&](const ID& id) { return id == ids.front() || id == ids.back(); });
      if (kept) return *kept;
    }
    return next_lamport_and_greatest_timestamp_of_heads(f);
  }
  std::int64_t get_timestamp_of_version(const Frontiers& f) const;
  std::int64_t refresh_visible_op_count();
  std::vector<std::pair<IdSpan, Frontiers>> split_span_based_on_deps(IdSpan span) const;
  base::Result<ContainerSet, MavoError> try_containers_in_spans(const std::vector<IdSpan>& spans) const;
  base::Result<void, MavoError> check_change_greater_than_last_peer_id(PeerID peer, Counter counter,
                                                                       const Frontiers& deps) const {
    // Inline: every transaction's opening asks, and without detached
    // editing a change always continues its peer's last one.
    if (counter == 0 || !configure_.detached_editing->load()) return {};
    return check_change_against_deps(peer, counter, deps);
  }

  // ---- remote changes ----
  void apply_change_from_remote(PendingChange change, ImportVersionRange& range);
  void push_pending_change(ID missing, PendingChange change);
  void try_apply_pending(std::vector<ID>& work, ImportVersionRange& range);
  // The change without what the history already holds; none when all of it is known.
  std::optional<Change> trim_the_known_part_of_change(Change change) const;

  // ---- replay for diffs (oplog/replay.h) ----
  // The replay base between two versions, the diff mode, and the lazy walk
  // over every change from the base to the union of both versions. With
  // `held_base`, the caller's calculators already hold every op up to both
  // versions, so where the versions have no meet the walk may start at
  // their intersection instead of at a version every later change includes.
  base::Result<ReplayPlan, MavoError> try_iter_from_replay_base_causally(
      const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
      const Frontiers& to_frontiers, bool held_base = false) const;
  // The same, asking `held_base` only where its answer decides the base.
  base::Result<ReplayPlan, MavoError> try_iter_from_replay_base_causally(
      const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
      const Frontiers& to_frontiers, const std::function<base::Result<bool, MavoError>()>& held_base) const;

  // ---- checking re-sent history ----
  // Compares what the history already holds with the incoming changes
  // (`arena` is the one their ops are expressed in), drops what is known and
  // checks that each applicable change continues its peer's counters.
  base::Result<std::vector<Change>, MavoError> check_and_trim_known_part_in_arena(
      std::vector<Change> changes, bool lenient, const SharedArena& arena) const;

  // ---- import checks ----
  base::Result<preflight::ImportPreflight, MavoError> preflight_import_changes(
      std::span<const Change> changes, bool detached, preflight::KnownLamports* lamports = nullptr) const;
  // Every movable-list move and set the open import brought in must target
  // an element inserted into the same list in the op's causal past.
  base::Result<void, MavoError> validate_movable_list_elem_refs_in_import_scope();

  // ---- stored history ----
  base::Result<std::optional<base::BytesSlice>, MavoError> fork_changes_up_to(const Frontiers& f) const;
  base::Result<void, MavoError> decode_change_store(const base::BytesSlice& bytes);

  // ---- import transactions ----
  void begin_import_rollback();
  void begin_import_rollback_with_arena(arena::ArenaCheckpoint checkpoint);
  void begin_import_rollback_with_version(arena::ArenaCheckpoint checkpoint,
                                          std::shared_ptr<const VersionVector> vv_before);
  // The current version vector, shared: a copy of it that nobody holds any
  // more is written over instead of allocating another one.
  std::shared_ptr<const VersionVector> shared_vv();
  void commit_import_rollback();
  void rollback_import(ImportStateHooks& state);
  void rollback_import_keeping_arena();
  void rollback_arena(const arena::ArenaCheckpoint& checkpoint, ImportStateHooks& state);
  void reset_to_empty_for_failed_snapshot_import(const arena::ArenaCheckpoint& checkpoint,
                                                 ImportStateHooks& state);

 private:
  void rollback_import_inner(ImportStateHooks* state);
  void install_store(ChangeStore store);
  // The graph's heads after a change ending at `last` was inserted.
  void keep_heads_after_insert(ID last, Lamport next_lamport, std::optional<std::int64_t> timestamp);
  std::pair<Lamport, std::int64_t> next_lamport_and_greatest_timestamp_of_heads(const Frontiers& f);
  // The kept heads' answer when they are current, `n` of them and each one
  // `holds`.
  template <class Holds>
  std::optional<std::pair<Lamport, std::int64_t>> from_kept_heads(std::size_t n, Holds&& holds) const {
    if (!kept_heads_valid_ || kept_heads_epoch_ != history_epoch_ || kept_heads_.size() != n) return std::nullopt;
    Lamport lamport = 0;
    std::int64_t ts = 0;
    for (const KeptHead& h : kept_heads_) {
      if (!holds(h.id)) return std::nullopt;
      lamport = std::max(lamport, h.next_lamport);
      ts = std::max(ts, h.timestamp);
    }
    return std::pair<Lamport, std::int64_t>(lamport, ts);
  }
  // The walk behind check_change_greater_than_last_peer_id.
  base::Result<void, MavoError> check_change_against_deps(PeerID peer, Counter counter, const Frontiers& deps) const;

  // One head of the graph with what a transaction opening on it reads.
  struct KeptHead {
    ID id;
    Lamport next_lamport = 0;
    std::int64_t timestamp = 0;
  };
  SharedArena arena_;
  configure::Configure configure_;
  ChangeStore change_store_;
  std::unique_ptr<AppDag> dag_;
  std::optional<Change> commit_slot_;
  // Points at `import_record_` while an import is open.
  ImportRollback* import_rollback_ = nullptr;
  ImportRollback import_record_;
  std::shared_ptr<VersionVector> shared_vv_;
  std::shared_ptr<std::atomic<std::int64_t>> visible_op_count_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  PendingChanges pending_changes_;
  mutable sync::Mutex<std::unique_ptr<HistoryCacheHooks>> history_cache_;
  // Bit k: the installed cache keeps ops of ContainerType::Kind k.
  std::uint8_t history_cache_kinds_ = 0;
  bool batch_importing_ = false;
  std::uint64_t history_epoch_ = 0;
  std::shared_ptr<base::BytesChunk> decoded_text_;
  // Facts about stored ids, so they hold while the history epoch stays;
  // the heads' set is compared with the frontiers asked about before use.
  boost::container::small_vector<KeptHead, 4> kept_heads_;
  std::uint64_t kept_heads_epoch_ = 0;
  bool kept_heads_valid_ = false;
};

// The op in remote form: its container by id, values and text by value.
boost::container::small_vector<op::RemoteOp, 1> local_op_to_remote(const SharedArena& arena,
                                                                   const op::Op& op);

}  // namespace mavo_internal::oplog
