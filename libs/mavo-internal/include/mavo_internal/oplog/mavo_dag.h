#pragma once
// The causal graph of a document's history: one node per run of one peer's
// changes that form a simple chain, loaded lazily from the change store's
// block headers, newest block first. It also carries the current version,
// the open local transaction's node and the shallow-root data.
//
// Every operation runs under the op log's lock. The inner tables have their
// own mutexes besides, taken in the order node map, unparsed vector,
// unhandled dependency points, rollback record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/change.h"
#include "mavo_internal/oplog/dag_node.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::oplog::mavo_dag {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using version::ImVersionVector;
using version::VersionVector;
using version::frontiers::Frontiers;

// What the graph reads from the change store to load its nodes.
class DagNodeSource {
 public:
  virtual ~DagNodeSource() = default;
  // The nodes of the block that holds `id`, in counter order, consecutive
  // changes merged by the node merge rule, vectors unset, successor flags
  // false; none when no block holds the id.
  virtual std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const = 0;
  // The nodes of the peer's last block; none when the peer has no block.
  virtual std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const = 0;
  // The recorded failure of a block that could not be decoded, else success.
  virtual base::Result<void, MavoError> corrupt_block_error() const = 0;
};

// One change to the unhandled dependency points during an import.
struct DepPointLogEntry {
  static constexpr std::uint8_t kAdded = 0;
  static constexpr std::uint8_t kRemoved = 1;
  std::uint8_t kind = kAdded;
  ID id;
};

// What the graph needs to return to its state before an import. One record
// serves every import in turn, so its buffers outlive each one.
struct AppDagRollback {
  bool open = false;
  Frontiers frontiers;
  Frontiers shallow_root_frontiers;
  Frontiers shallow_root_deps;
  std::shared_ptr<const VersionVector> vv_before;
  VersionVector unparsed_vv;
  ImVersionVector shallow_root_vv;
  std::optional<AppDagNode> pending_txn_node;
  std::vector<DepPointLogEntry> dep_point_log;
  // For every key written during the import whose id was known before it:
  // the entry before the first write (none: the key was absent).
  std::map<ID, std::optional<AppDagNode>> map_entries_before;
  // Known nodes the import only lengthened or marked as followed, with
  // their ends before, for keys without an entry above: holding a copy of
  // the node would make the write clone it.
  struct NodeEnd {
    ID key;
    std::size_t len = 0;
    bool has_successor = false;
  };
  std::vector<NodeEnd> node_ends_before;

  // Closes the record, dropping what it holds of the graph but the buffers.
  void clear();
};

class AppDag {
 public:
  using NodeMap = std::map<ID, AppDagNode>;

  explicit AppDag(std::shared_ptr<const DagNodeSource> change_store);
  AppDag(const AppDag&) = delete;
  AppDag& operator=(const AppDag&) = delete;

  // ---- version and shallow root ----
  const Frontiers& frontiers() const { return frontiers_; }
  const VersionVector& vv() const { return vv_; }
  const Frontiers& shallow_root_frontiers() const { return shallow_root_frontiers_; }
  const Frontiers& shallow_root_deps() const { return shallow_root_deps_; }
  const ImVersionVector& shallow_root_vv() const { return shallow_root_vv_; }
  bool has_shallow_root() const { return !shallow_root_vv_.is_empty(); }
  const std::optional<AppDagNode>& pending_txn_node() const { return pending_txn_node_; }
  const std::shared_ptr<const DagNodeSource>& change_store() const { return change_store_; }

  // A store was loaded: every stored op is known and still unparsed.
  void set_version_from_store(const VersionVector& vv, Frontiers frontiers);
  void set_shallow_root(Frontiers root_frontiers, Frontiers root_deps, ImVersionVector root_vv);

  bool latest_vv_contains_peer(PeerID peer) const {
    if (local_entry_ != nullptr && local_entry_peer_ == peer) return *local_entry_ > 0;
    const Counter* c = vv_.get(peer);
    return c != nullptr && *c > 0;
  }
  bool is_before_shallow_root(const Frontiers& f) const;

  // ---- nodes ----
  // The node containing the id (the open transaction's node included),
  // loading lazily first; none when no node contains it.
  base::Result<std::optional<AppDagNode>, MavoError> try_get(ID id) const;
  base::Result<void, MavoError> ensure_lazy_load_node(ID id) const;
  // Inserts the still unloaded part of one block's nodes.
  void lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const;
  // Makes every dep (of a peer other than `skip`) the last op of a node, or
  // remembers it as unhandled.
  void handle_deps_break_points(const Frontiers& deps, PeerID skip) const;

  // Loaded nodes in key order, visited under the node map's lock; the
  // visitor must not call back into the graph. True from it stops.
  void for_each_loaded_node(const std::function<bool(const AppDagNode&)>& visit) const;
  // Loaded nodes whose first id lies in from .. to (exclusive), in order.
  std::vector<AppDagNode> loaded_nodes_in_range(ID from, ID to) const;
  std::size_t loaded_node_count() const;
  VersionVector unparsed_vv() const;
  std::vector<ID> unhandled_dep_points() const;

  // ---- the open local transaction ----
  // In line: every local op comes here, and on a linear history each case
  // it takes is a few writes. The rarer ones are out of line.
  [[gnu::always_inline]] void update_version_on_new_local_op(const Frontiers& deps, ID start, Lamport start_lamport,
                                                             std::size_t len) {
    const Counter last = dag_node::saturating_add(start.counter, static_cast<std::int64_t>(len) - 1);
    if (last >= 0 && local_entry_ != nullptr && local_entry_peer_ == start.peer) [[likely]] {
      *local_entry_ = dag_node::saturating_add(last, 1);
    } else {
      set_local_entry(start.peer, last);
    }
    // A change on the single head, as every local commit of a linear history
    // is, replaces it: no comparison of general frontiers.
    ID* head = frontiers_.as_single();
    const ID* dep = deps.as_single();
    if (head != nullptr && dep != nullptr && *head == *dep) {
      // Written over in place: the head's own storage, no form to rebuild.
      *head = ID(start.peer, last);
    } else {
      frontiers_.update_frontiers_on_new_change(ID(start.peer, last), deps);
    }
    if (pending_txn_node_) {
      if (pending_txn_node_->peer() != start.peer || pending_txn_node_->ctr_end() != start.counter ||
          dep == nullptr || dep->peer != start.peer) [[unlikely]] {
        txn_node_broken();
      }
      pending_txn_node_->make_mut().len += len;
      return;
    }
    if (spare_txn_node_) {
      // Copied first where a reader still shares it.
      dag_node::AppDagNodeInner& in = spare_txn_node_->make_mut();
      in.peer = start.peer;
      in.cnt = start.counter;
      in.lamport = start_lamport;
      // A one-id dependency over a one-id one, as a commit per edit leaves it,
      // is written in place.
      ID* kept = in.deps.as_single();
      if (kept != nullptr && dep != nullptr) {
        *kept = *dep;
      } else {
        in.deps = deps;
      }
      // Only a reader asking for the node's version sets the cell.
      if (in.vv.get() != nullptr) in.vv = dag_node::VvCell();
      in.has_successor = false;
      in.len = len;
      // Only the handles change places: pending is empty here.
      pending_txn_node_.swap(spare_txn_node_);
      return;
    }
    make_txn_node(deps, start, start_lamport, len);
  }
  void discard_pending_txn(Frontiers frontiers, PeerID peer, Counter counter);

  // ---- version conversions ----
  // None when some head is not in the graph.
  base::Result<std::optional<VersionVector>, MavoError> try_frontiers_to_vv(const Frontiers& f) const;
  // The same, written into `out` so that a walk over many versions reuses
  // one map; false when the graph lacks one of the ids.
  base::Result<bool, MavoError> try_frontiers_to_vv_into(const Frontiers& f, VersionVector& out) const;
  base::Result<Frontiers, MavoError> try_vv_to_frontiers(const VersionVector& vv) const;
  Frontiers vv_to_frontiers(const VersionVector& vv) const;
  // The version that ends exactly at the id; none when the id is unknown.
  std::optional<ImVersionVector> get_vv(ID id) const;
  base::Result<ImVersionVector, MavoError> try_ensure_vv_for(const AppDagNode& node) const;
  Lamport frontiers_to_next_lamport(const Frontiers& f) const;
  base::Result<std::optional<Lamport>, MavoError> try_get_lamport(ID id) const;
  base::Result<std::optional<Lamport>, MavoError> try_get_change_lamport_from_deps(
      const Frontiers& deps) const;
  // Visits the node of `id` and its ancestors, greatest last lamport first
  // (ties: greater peer first), each once; true from the visitor stops.
  base::Result<void, MavoError> try_travel_ancestors(
      ID id, const std::function<bool(const AppDagNode&)>& visit) const;
  // True when a dep's lamport is unknown; otherwise raises the change's
  // lamport above its deps.
  bool calc_unknown_lamport_change(change::Change& change) const;
  base::Result<bool, MavoError> try_import_deps_before_shallow_root(const Frontiers& deps) const;

  // ---- import rollback ----
  // Opens a record of the graph as it is now; replaces any earlier one.
  void begin_rollback(std::shared_ptr<const VersionVector> vv_before);
  // Drops the record, keeping everything.
  void commit_rollback();
  void rollback_import();
  bool rollback_recording() const { return rollback_recording_.load(std::memory_order_relaxed); }
  bool has_rollback_record() const;
  // `current` is the entry at `key`, null when there is none; it is copied
  // only when the record keeps it.
  void record_map_entry_before_replacement(ID key, const AppDagNode* current) const;
  // Before the node at `key` is lengthened or marked as followed in place;
  // nothing else of it may change until a full entry is recorded. `known`,
  // when given, is the record's counter for the key's peer, read already.
  void record_node_end_before_extension(ID key, const AppDagNode& node, const Counter* known = nullptr) const;
  void record_unhandled_dep_point_added(ID id) const;

 private:
  friend class mavo_internal::oplog::OpLog;

  // Break step with the node map already locked.
  void handle_deps_break_points_locked(NodeMap& map, const Frontiers& deps, PeerID skip) const;
  void record_dep_point_removed(ID id) const;
  // The first op of a transaction without a spare node: a new node. Out of
  // line, so that the ops after it keep a small frame.
  [[gnu::noinline]] void make_txn_node(const Frontiers& deps, ID start, Lamport start_lamport, std::size_t len);
  // The peer's version entry set to end after `last`, where the kept pointer
  // does not reach it; removed when `last` is before the first counter.
  void set_local_entry(PeerID peer, Counter last);
  [[noreturn, gnu::cold]] static void txn_node_broken();
  // Node map entry helpers that feed the rollback record.
  void record_entry(NodeMap& map, ID key) const;
  // The same for the entry at `at`, found already.
  void record_entry_at(NodeMap::const_iterator at) const;
  // Marks the node at `at` as followed by another, recording only its end:
  // a full copy held by the record would make the write clone the node.
  void mark_followed(NodeMap::iterator at) const;
  // `peer`'s last node; the map's end when it has none. In line: the node
  // written last answers nearly every call.
  NodeMap::iterator last_node_of(NodeMap& map, PeerID peer) {
    if (last_written_map_ == &map && last_written_->first.peer == peer) return last_written_;
    return find_last_node_of(map, peer);
  }
  // The same by a search; the answer becomes the node written last.
  NodeMap::iterator find_last_node_of(NodeMap& map, PeerID peer);
  // Keeps `at`, its peer's last node, as the node written last.
  void note_written(NodeMap& map, NodeMap::iterator at) {
    last_written_map_ = &map;
    last_written_ = at;
  }
  // Sets the entry under the node's first id, as the map's operator[] would,
  // and gives it. Every entry is added here: a new one becomes the kept
  // entry's successor when it lands just after it, and the written node
  // when it lands after it on the same peer.
  NodeMap::iterator put_entry(NodeMap& map, AppDagNode node) const;
  static std::optional<AppDagNode> node_at_or_before(const NodeMap& map, ID id);
  // The node holding `id`, in the locked map or the pending transaction's
  // node; null when none does.
  const AppDagNode* node_holding(const NodeMap& map, ID id) const;

  std::shared_ptr<const DagNodeSource> change_store_;
  Frontiers frontiers_;
  VersionVector vv_;
  // The local peer's entry in `vv_`, kept from one local op to the next so
  // that each skips the map's lookup. Every other write to `vv_` clears it:
  // an insert may move the map's entries.
  Counter* local_entry_ = nullptr;
  PeerID local_entry_peer_ = 0;
  mutable sync::Mutex<NodeMap> node_map_;
  // The entry node_holding found last, read and set under the map's lock:
  // lookups come in runs on one node. Whatever erases from the map resets
  // it (null), as the entry may go.
  mutable const NodeMap* last_held_map_ = nullptr;
  mutable NodeMap::const_iterator last_held_;
  // The entry after it, kept by every insertion (put_entry): a lookup
  // inside the kept entry then needs no step to its successor.
  mutable NodeMap::const_iterator last_held_next_;
  // The node an insertion wrote last, always its peer's last node: commits
  // and imports mostly continue the peer they wrote before, and its last
  // node is then found without a search or a step.
  mutable const NodeMap* last_written_map_ = nullptr;
  mutable NodeMap::iterator last_written_;
  mutable sync::Mutex<VersionVector> unparsed_vv_;
  // Whether `unparsed_vv_` is empty; written with it, under its lock.
  mutable std::atomic<bool> nothing_unparsed_{true};
  mutable sync::Mutex<std::set<ID>> unhandled_dep_points_;
  Frontiers shallow_root_frontiers_;
  Frontiers shallow_root_deps_;
  ImVersionVector shallow_root_vv_;
  std::optional<AppDagNode> pending_txn_node_;
  // The last committed transaction's node, kept for the next one to fill
  // in place: a commit per edit would allocate one node each time.
  std::optional<AppDagNode> spare_txn_node_;
  mutable sync::Mutex<AppDagRollback> rollback_;
  std::atomic<bool> rollback_recording_{false};
};

}  // namespace mavo_internal::oplog::mavo_dag

namespace mavo_internal::oplog {
using mavo_dag::AppDag;
using mavo_dag::AppDagRollback;
using mavo_dag::DagNodeSource;
}  // namespace mavo_internal::oplog

namespace mavo_internal::version {
// The ids of `f` reduced to the heads among them.
base::Result<Frontiers, mavo_common::error::MavoError> try_shrink_frontiers(
    const Frontiers& f, const oplog::AppDag& dag);
}  // namespace mavo_internal::version
