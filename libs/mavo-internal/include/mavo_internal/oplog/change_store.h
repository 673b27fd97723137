#pragma once
// A document's history: blocks of one peer's consecutive changes of about
// 4 KiB estimated encoding, in memory (parsed, encoded or both) and in a
// sorted key-value store keyed by each block's first id. Stored blocks are
// decoded only when a lookup needs them.
//
// Lock order: root_history_names, external_kv, inner, external_vv; the
// parse-failure record last.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/span.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/kv_store.h"
#include "mavo_internal/oplog/change_store/changes_block.h"
#include "mavo_internal/oplog/change_store/parse_failures.h"
#include "mavo_internal/oplog/dag_node.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::oplog::change_store {

using mavo_common::IdLp;
using mavo_common::IdSpan;
using version::ImVersionVector;
using version::VersionVector;
using version::frontiers::Frontiers;

inline constexpr std::size_t MAX_BLOCK_SIZE = 4096;
inline constexpr std::uint64_t kRootNameBudget = 262144;

// A block just before an import first changed it.
struct BlockShape {
  std::size_t changes_len = 0;
  struct LastChange {
    std::size_t last_change_ops_len = 0;
    std::optional<op::Op> last_op;
  };
  std::optional<LastChange> last_change;
  std::size_t estimated_size = 0;
  Counter counter_end = 0;
  Lamport lamport_end = 0;
};

struct ChangeStoreRollback {
  std::shared_ptr<const VersionVector> vv_before;
  // None: the block was flushed, so its stored entry is its former state.
  // Flat: an import touches a block or two, and a cleared record keeps the room.
  boost::container::flat_map<ID, std::optional<BlockShape>> touched_blocks;
};

struct RootHistoryNamesState {
  enum class Kind : std::uint8_t { NotComputed, Known, Untracked };
  Kind kind = Kind::NotComputed;
  std::uint64_t total_len = 0;
  std::set<std::string> names;
};

// The state, and whether it is Known, stored under its lock after each
// change: an insert while the names are not kept takes no lock.
struct RootHistoryNames {
  sync::Mutex<RootHistoryNamesState> state;
  std::atomic<bool> known{false};
  void mirror(const RootHistoryNamesState& s) {
    known.store(s.kind == RootHistoryNamesState::Kind::Known, std::memory_order_release);
  }
};

struct ChangeStoreInner {
  Frontiers start_frontiers;
  ImVersionVector start_vv;
  std::map<ID, SharedChangesBlock> mem_parsed_kv;
  bool discarded = false;
  bool may_have_unparsed_bodies = false;
  // Every block the external store holds is in `mem_parsed_kv` too, so a
  // range load has nothing to read. Cleared whenever that may stop holding.
  bool stored_blocks_in_memory = true;
};

struct BlockTriple {
  std::shared_ptr<const ChangesBlock> block;
  std::size_t start = 0;  // first change index
  std::size_t end = 0;    // end change index
};

struct ImportAllResult {
  VersionVector vv;
  Frontiers frontiers;
  // Of a history that starts at a version.
  std::optional<std::pair<VersionVector, Frontiers>> start;
};

// A bound of a range of block ids.
struct IdBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  ID id;
  static IdBound included(ID i) { return {Kind::Included, i}; }
  static IdBound excluded(ID i) { return {Kind::Excluded, i}; }
  static IdBound unbounded() { return {}; }
};

class ChangeStore {
 public:
  using InnerLock = sync::Mutex<ChangeStoreInner>;
  using ExternalKv = kv_store::SharedKvStore;

  static ChangeStore new_mem(SharedArena arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval);

  // ---- Insertion ----
  // The timestamp of the stored change that holds the change's last op;
  // none when the change was split. `watch`, when given, is the caller's
  // for the store's hold (see base::PoisonMutex::lock). `len`, when known,
  // is the change's atom length.
  std::optional<std::int64_t> insert_change_inner(Change&& change, bool split_if_large, bool is_local,
                                                  ChangeStoreRollback* rollback,
                                                  const base::UnwindWatch* watch = nullptr,
                                                  std::size_t len = SIZE_MAX);
  std::optional<std::int64_t> insert_change_inner(const Change& change, bool split_if_large, bool is_local,
                                                  ChangeStoreRollback* rollback) {
    return insert_change_inner(Change(change), split_if_large, is_local, rollback);
  }
  Change _insert_splitted_change(Change piece, std::size_t& total_len, std::size_t& estimate,
                                 ChangeStoreRollback* rollback);

  // ---- Lookups ----
  // A parsed block that holds `id`, none, or the failing block's key and error.
  static base::Result<std::optional<SharedChangesBlock>, std::pair<ID, MavoError>> load_parsed_block(
      InnerLock& inner, sync::Mutex<std::unique_ptr<kv_store::KvStore>>& external_kv,
      sync::Mutex<VersionVector>& external_vv, const SharedArena& arena, ID id);
  std::optional<BlockChangeRef> get_change(ID id) const;
  // The lamport of the op at `id`, as get_change would give it, without
  // holding the block.
  std::optional<Lamport> lamport_at(ID id) const;
  base::Result<void, MavoError> try_ensure_id_lte(ID id) const;
  std::optional<BlockChangeRef> get_change_by_lamport_lte(IdLp idlp) const;
  arena::CreatorResolver creator_resolver() const;

  // ---- Import and lazy loading ----
  base::Result<ImportAllResult, MavoError> import_all(const base::BytesSlice& bytes);
  base::Result<void, MavoError> load_blocks_in_range(IdBound start, IdBound end, bool strict) const;
  base::Result<std::vector<BlockTriple>, MavoError> iter_blocks_inner(IdSpan span, bool strict) const;
  // The same into the caller's storage (cleared first). With `peer_start`,
  // also where the stored history of the span's peer begins, read under the
  // same lock.
  base::Result<void, MavoError> iter_blocks_into(IdSpan span, bool strict,
                                                 boost::container::small_vector_base<BlockTriple>& out,
                                                 Counter* peer_start = nullptr) const;
  // The changes of the span, as references.
  std::vector<BlockChangeRef> iter_changes(IdSpan span) const;
  base::Result<std::vector<BlockChangeRef>, MavoError> try_iter_changes(IdSpan span) const;
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const;
  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const;
  bool contains_encoded_block(ID key, std::span<const std::uint8_t> bytes) const;
  bool may_have_unparsed_bodies() const;
  std::size_t change_num() const;
  // Keeps nothing of `bytes`: the changes hold copies of what they need,
  // a small block's text in `kept_text` (see DecodedBlockBuffers).
  base::Result<ChangeList, MavoError> decode_update_block(std::span<const std::uint8_t> bytes,
                                                          const VersionVector& vv,
                                                          std::shared_ptr<base::BytesChunk>& kept_text) const;
  // The changes of an exported store (a snapshot's history) that `oplog`
  // does not hold yet, checked against what it holds and expressed in its
  // arena. Decodes in a temporary store and arena of its own.
  static base::Result<ChangeList, MavoError> decode_snapshot_for_updates(const base::BytesSlice& bytes,
                                                                         OpLog& oplog, bool lenient);

  // ---- Export ----
  void flush_and_compact(const VersionVector& vv, const Frontiers& frontiers);
  base::BytesSlice encode_all(const VersionVector& vv, const Frontiers& frontiers);
  // A block that cannot be loaded is the store's corruption error, never a
  // silently shorter history.
  base::Result<base::BytesSlice, MavoError> export_from(const VersionVector& start_vv,
                                                        const Frontiers& start_frontiers,
                                                        const VersionVector& latest_vv,
                                                        const Frontiers& latest_frontiers) const;
  base::Result<void, MavoError> export_blocks_from(const VersionVector& start_vv,
                                                   const ImVersionVector& shallow_start,
                                                   const VersionVector& latest_vv,
                                                   std::vector<std::uint8_t>& out) const;
  base::Result<void, MavoError> export_blocks_in_range(const std::vector<IdSpan>& spans,
                                                       std::vector<std::uint8_t>& out) const;

  // ---- Rollback and scans ----
  static void rollback_changes_in(const SharedArena& arena, ChangeStoreInner& inner,
                                  ChangeStoreRollback rollback);
  void rollback_arena_in(ChangeStoreInner& inner, const arena::ArenaCheckpoint& checkpoint) const;
  void visit_all_changes(const std::function<void(const Change&)>& visitor) const;
  bool old_history_may_touch_root_names(const std::vector<mavo_common::InternalString>& names) const;

  // ---- Failures ----
  std::optional<MavoError> corrupt_block_error() const { return parse_failures_->corrupt_block_error(); }

  // ---- Parts ----
  InnerLock& inner() const { return *inner_; }
  const SharedArena& arena() const { return arena_; }
  const ExternalKv& external_kv() const { return external_kv_; }
  sync::Mutex<VersionVector>& external_vv() const { return *external_vv_; }
  const std::shared_ptr<std::atomic<std::int64_t>>& merge_interval() const { return merge_interval_; }
  const std::shared_ptr<ParseFailures>& parse_failures() const { return parse_failures_; }

 private:
  ChangeStore() = default;

  std::shared_ptr<InnerLock> inner_;
  SharedArena arena_;
  ExternalKv external_kv_;
  std::shared_ptr<sync::Mutex<VersionVector>> external_vv_;
  std::shared_ptr<std::atomic<std::int64_t>> merge_interval_;
  std::shared_ptr<RootHistoryNames> root_history_names_;
  std::shared_ptr<ParseFailures> parse_failures_;
};

// The blocks of `store` in key order, each as a length and its bytes.
void encode_blocks_in_store(ChangeStore store, const SharedArena& arena,
                            std::vector<std::uint8_t>& out);

// A block read back from a store under `key`, header decoded. Its header
// must name the key's peer and first counter, and each dependency must lie
// inside the stored version `vv` or before the history's start `start`;
// anything else is damage (the corruption error).
base::Result<SharedChangesBlock, MavoError> stored_block_from_bytes(ID key, const base::BytesSlice& value,
                                                                    const VersionVector& vv,
                                                                    const ImVersionVector& start);

// 4 bytes per dependency (at least one) plus the ops' estimates.
std::size_t estimate_change_size(const Change& c);

// The last stored block (a 12-byte key) at or before `id`, with its value.
base::Result<std::optional<kv_store::KvEntry>, MavoError> last_block_entry_at_or_before(
    kv_store::KvStore& kv, ID id);
// The stored blocks between two bounds in key order; entries whose key is no
// block id are passed over. `visit` answers whether to go on.
base::Result<void, MavoError> for_each_stored_block(
    const kv_store::KvStore& kv, const kv_store::Bound& lo, const kv_store::Bound& hi,
    const std::function<base::Result<bool, MavoError>(ID key, const kv_store::KvEntry& e)>& visit);

}  // namespace mavo_internal::oplog::change_store

namespace mavo_internal::oplog {
using change_store::ChangeStore;
}
