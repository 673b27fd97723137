#include "mavo_internal/oplog/mavo_dag.h"

#include "base/log.h"
#include "base/panic.h"
#include "base/reuse.h"
#include "base/success.h"

namespace mavo_internal::oplog::mavo_dag {

using dag_node::saturating_add;

AppDag::AppDag(std::shared_ptr<const DagNodeSource> change_store)
    : change_store_(std::move(change_store)) {}

void AppDag::set_version_from_store(const VersionVector& vv, Frontiers frontiers) {
  {
    auto un = unparsed_vv_.lock();
    *un = vv;
    nothing_unparsed_.store(un->is_empty(), std::memory_order_release);
  }
  vv_ = vv;
  local_entry_ = nullptr;
  frontiers_ = std::move(frontiers);
}

void AppDag::set_shallow_root(Frontiers root_frontiers, Frontiers root_deps, ImVersionVector root_vv) {
  shallow_root_frontiers_ = std::move(root_frontiers);
  shallow_root_deps_ = std::move(root_deps);
  shallow_root_vv_ = std::move(root_vv);
}

bool AppDag::is_before_shallow_root(const Frontiers& f) const {
  if (shallow_root_vv_.is_empty()) return false;
  if (f.is_empty()) return true;
  for (ID id : f) {
    if (id.counter >= 0 && id.counter < shallow_root_vv_.clamped(id.peer)) return true;
  }
  for (ID id : f) {
    if (shallow_root_frontiers_.contains(id)) return !(f == shallow_root_frontiers_);
  }
  return false;
}

std::optional<AppDagNode> AppDag::node_at_or_before(const NodeMap& map, ID id) {
  auto it = map.upper_bound(id);
  if (it == map.begin()) return std::nullopt;
  --it;
  return it->second;
}

namespace {

// The map's entry holding `id`, else its end. `kept` (an entry of
// `kept_map`, followed by `kept_next`) is the entry found last, and keeps
// the one found now: it is the one the search gives when it holds the id
// and the next entry starts after the id.
AppDag::NodeMap::const_iterator entry_holding(const AppDag::NodeMap& map, ID id, const AppDag::NodeMap*& kept_map,
                                              AppDag::NodeMap::const_iterator& kept,
                                              AppDag::NodeMap::const_iterator& kept_next) {
  if (kept_map == &map && kept->second.contains_id(id) && (kept_next == map.end() || id < kept_next->first)) {
    return kept;
  }
  auto it = map.upper_bound(id);
  if (it != map.begin()) {
    const auto next = it;
    --it;
    if (it->second.contains_id(id)) {
      kept_map = &map;
      kept = it;
      kept_next = next;
      return it;
    }
  }
  return map.end();
}

}  // namespace

const AppDagNode* AppDag::node_holding(const NodeMap& map, ID id) const {
  // Its peer's last node: holding the id, no later entry can. An import's
  // deps mostly point into the node written before it.
  if (last_written_map_ == &map && last_written_->second.contains_id(id)) return &last_written_->second;
  if (const auto it = entry_holding(map, id, last_held_map_, last_held_, last_held_next_); it != map.end()) return &it->second;
  if (pending_txn_node_ && pending_txn_node_->peer() == id.peer &&
      pending_txn_node_->cnt() <= id.counter) {
    BASE_ASSERT(pending_txn_node_->contains_id(id), "an id past the end of the pending node");
    return &*pending_txn_node_;
  }
  return nullptr;
}

base::Result<std::optional<AppDagNode>, MavoError> AppDag::try_get(ID id) const {
  BASE_TRY_VOID(ensure_lazy_load_node(id));
  auto map = node_map_.lock();
  const AppDagNode* node = node_holding(*map, id);
  std::optional<AppDagNode> out = node ? std::optional<AppDagNode>(*node) : std::optional<AppDagNode>();
  // Released explicitly: a catch-up asks for a node per step.
  map.unlock();
  return out;
}

namespace {
MavoError store_mismatch(ID asked) {
  // The stored version promised ops that no block holds: damaged input.
  base::log::error("mavo_internal::oplog",
                   "unparsed vv don't match with change store. Id:" + asked.to_string() +
                       " is not in change store");
  return MavoError::DecodeDataCorruptionError();
}
}  // namespace

base::Result<void, MavoError> AppDag::ensure_lazy_load_node(ID id) const {
  if (id.counter >= 0 && !shallow_root_vv_.is_empty()) {
    const Counter* root = shallow_root_vv_.get(id.peer);
    if (root != nullptr && *root > id.counter) BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  // Every lookup passes here: skip the lock when all history is loaded.
  if (id.counter >= 0 && nothing_unparsed_.load(std::memory_order_acquire)) BASE_RETURN_OK(base::Result<void, MavoError>);
  for (;;) {
    Counter end = 0;
    {
      auto un = unparsed_vv_.lock();
      if (const Counter* e = un->get(id.peer)) end = *e;
    }
    if (id.counter >= end) BASE_RETURN_OK(base::Result<void, MavoError>);
    std::optional<std::vector<AppDagNode>> nodes =
        change_store_ ? change_store_->get_dag_nodes_that_contains(ID(id.peer, end - 1))
                      : std::nullopt;
    if (!nodes) {
      if (change_store_) BASE_TRY_VOID(change_store_->corrupt_block_error());
      return base::Err(store_mismatch(id));
    }
    // The store's answer comes from stored bytes: check that it covers the
    // asked end and moves the loading forward before trusting it.
    bool fits = !nodes->empty();
    if (fits) {
      const AppDagNode& first = nodes->front();
      const AppDagNode& last = nodes->back();
      fits = first.cnt() < end && last.ctr_end() >= end;
      for (const AppDagNode& n : *nodes) fits = fits && n.peer() == id.peer && n.len() > 0;
    }
    if (!fits) return base::Err(store_mismatch(id));
    lazy_load_nodes_internal(std::move(*nodes), id.peer);
  }
}

AppDag::NodeMap::iterator AppDag::put_entry(NodeMap& map, AppDagNode node) const {
  const ID key = node.id_start();
  const auto [at, added] = map.insert_or_assign(key, std::move(node));
  if (added && last_held_map_ == &map && last_held_->first < at->first &&
      (last_held_next_ == map.end() || at->first < last_held_next_->first)) {
    last_held_next_ = at;
  }
  if (added && last_written_map_ == &map && last_written_->first.peer == key.peer && last_written_->first < key) {
    last_written_ = at;
  }
  return at;
}

void AppDag::record_entry(NodeMap& map, ID key) const {
  if (!rollback_recording()) return;
  auto it = map.find(key);
  record_map_entry_before_replacement(key, it == map.end() ? nullptr : &it->second);
}

void AppDag::record_entry_at(NodeMap::const_iterator at) const {
  if (!rollback_recording()) return;
  record_map_entry_before_replacement(at->first, &at->second);
}

void AppDag::mark_followed(NodeMap::iterator at) const {
  record_node_end_before_extension(at->first, at->second);
  at->second.make_mut().has_successor = true;
}

AppDag::NodeMap::iterator AppDag::find_last_node_of(NodeMap& map, PeerID peer) {
  if (map.empty()) return map.end();
  // A single writer's nodes end the map.
  auto last = std::prev(map.end());
  if (last->first.peer != peer) {
    last = map.upper_bound(ID(peer, INT32_MAX));
    if (last == map.begin()) return map.end();
    --last;
    if (last->first.peer != peer) return map.end();
  }
  note_written(map, last);
  return last;
}

void AppDag::lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const {
  BASE_ASSERT(!nodes.empty(), "lazy loading an empty node list");
  auto map = node_map_.lock();
  const Counter first = nodes.front().cnt();
  const Counter nodes_cnt_end = nodes.back().ctr_end();
  std::vector<ID> other_deps;
  {
    auto un = unparsed_vv_.lock();
    const Counter* endp = un->get(peer);
    BASE_ASSERT(endp != nullptr, "lazy loading a peer without unparsed history");
    const Counter end_counter = *endp;
    BASE_ASSERT(end_counter <= nodes_cnt_end, "a loaded block ends before its unparsed end");
    auto points = unhandled_dep_points_.lock();
    for (AppDagNode& node : nodes) {
      if (node.cnt() >= end_counter) break;
      if (node.ctr_end() > end_counter) {
        node = node.slice(0, static_cast<std::size_t>(end_counter - node.cnt()));
      }
      for (ID d : node.deps()) {
        if (d.peer != peer) other_deps.push_back(d);
      }
      std::vector<std::size_t> offsets;
      {
        auto lo = points->lower_bound(ID(peer, node.cnt()));
        auto hi = points->lower_bound(ID(peer, node.ctr_end()));
        for (auto it = lo; it != hi; ++it) {
          offsets.push_back(static_cast<std::size_t>(it->counter - node.cnt() + 1));
        }
      }
      if (offsets.empty()) {
        record_entry(*map, node.id_start());
        put_entry(*map, node);
        continue;
      }
      std::size_t prev = 0;
      for (std::size_t o : offsets) {
        AppDagNode piece = node.slice(prev, o);
        piece.make_mut().has_successor = true;
        record_entry(*map, piece.id_start());
        put_entry(*map, std::move(piece));
        prev = o;
      }
      if (prev < node.len()) {
        AppDagNode piece = node.slice(prev, node.len());
        record_entry(*map, piece.id_start());
        put_entry(*map, std::move(piece));
      }
      for (std::size_t o : offsets) {
        const ID point(peer, saturating_add(node.cnt(), static_cast<std::int64_t>(o) - 1));
        if (points->erase(point) > 0) record_dep_point_removed(point);
      }
    }
    if (first == 0) {
      un->remove(peer);
    } else {
      un->insert(peer, first);
    }
    nothing_unparsed_.store(un->is_empty(), std::memory_order_release);
  }
  for (ID d : other_deps) {
    handle_deps_break_points_locked(*map, Frontiers(d), peer);
  }
}

void AppDag::handle_deps_break_points(const Frontiers& deps, PeerID skip) const {
  auto map = node_map_.lock();
  handle_deps_break_points_locked(*map, deps, skip);
}

void AppDag::handle_deps_break_points_locked(NodeMap& map, const Frontiers& deps, PeerID skip) const {
  for (ID d : deps) {
    if (d.peer == skip) continue;
    // The lookup of the dep's lamport usually found this node just before:
    // the kept entry spares the search.
    if (const auto held = entry_holding(map, d, last_held_map_, last_held_, last_held_next_); held != map.end()) {
      // The same entry, writable.
      const auto it = map.erase(held, held);
      AppDagNode& n = it->second;
      if (n.id_last() == d) {
        mark_followed(it);
      } else {
        AppDagNode tail = n.slice(static_cast<std::size_t>(d.counter - n.cnt() + 1), n.len());
        record_entry_at(it);
        n.make_mut().len -= tail.len();
        record_entry(map, tail.id_start());
        put_entry(map, std::move(tail));
      }
      continue;
    }
    auto points = unhandled_dep_points_.lock();
    if (points->insert(d).second) record_unhandled_dep_point_added(d);
  }
}

void AppDag::for_each_loaded_node(const std::function<bool(const AppDagNode&)>& visit) const {
  auto map = node_map_.lock();
  for (const auto& [k, n] : *map) {
    if (visit(n)) return;
  }
}

std::vector<AppDagNode> AppDag::loaded_nodes_in_range(ID from, ID to) const {
  std::vector<AppDagNode> out;
  auto map = node_map_.lock();
  for (auto it = map->lower_bound(from); it != map->end() && it->first < to; ++it) {
    out.push_back(it->second);
  }
  return out;
}

std::size_t AppDag::loaded_node_count() const { return node_map_.lock()->size(); }

VersionVector AppDag::unparsed_vv() const { return *unparsed_vv_.lock(); }

std::vector<ID> AppDag::unhandled_dep_points() const {
  auto points = unhandled_dep_points_.lock();
  return std::vector<ID>(points->begin(), points->end());
}

void AppDag::set_local_entry(PeerID peer, Counter last) {
  if (last >= 0) {
    if (local_entry_ == nullptr || local_entry_peer_ != peer) {
      vv_.insert(peer, 0);
      local_entry_ = vv_.get_mut(peer);
      local_entry_peer_ = peer;
    }
    *local_entry_ = saturating_add(last, 1);
  } else {
    vv_.remove(peer);
    local_entry_ = nullptr;
  }
}

void AppDag::txn_node_broken() {
  base::panic("assertion failed: a local op continues the open transaction's node");
}

void AppDag::make_txn_node(const Frontiers& deps, ID start, Lamport start_lamport, std::size_t len) {
  pending_txn_node_ = AppDagNode::make(start.peer, start.counter, start_lamport, deps, len);
}

void AppDag::discard_pending_txn(Frontiers frontiers, PeerID peer, Counter counter) {
  pending_txn_node_.reset();
  frontiers_ = std::move(frontiers);
  local_entry_ = nullptr;
  if (counter > 0) {
    vv_.insert(peer, counter);
  } else {
    vv_.remove(peer);
  }
}

// ---- import rollback ----

void AppDagRollback::clear() {
  open = false;
  // Held heads and nodes would make the graph copy them on its next write.
  // The shallow root's parts are mostly empty: nothing to reset then.
  frontiers = Frontiers();
  if (!shallow_root_frontiers.is_empty()) shallow_root_frontiers = Frontiers();
  if (!shallow_root_deps.is_empty()) shallow_root_deps = Frontiers();
  vv_before.reset();
  unparsed_vv.clear();
  if (!shallow_root_vv.is_empty()) shallow_root_vv = ImVersionVector();
  pending_txn_node.reset();
  // Bounded: a large import's log is not kept for the small ones after it.
  base::release_if_over(dep_point_log, 256);
  dep_point_log.clear();
  map_entries_before.clear();
  base::release_if_over(node_ends_before, 256);
  node_ends_before.clear();
}

void AppDag::begin_rollback(std::shared_ptr<const VersionVector> vv_before) {
  // Unparsed history only shrinks once loaded: when none is left, there is
  // nothing to copy and its lock need not be taken.
  std::optional<VersionVector> unparsed;
  if (!nothing_unparsed_.load(std::memory_order_acquire)) {
    // Copied before the record lock: the record comes last in the lock order.
    unparsed = *unparsed_vv_.lock();
  }
  auto record = rollback_.lock();
  AppDagRollback& r = *record;
  // A closed record is clear: it is cleared or replaced as it closes, and
  // nothing records into it meanwhile.
  if (r.open) r.clear();
  r.open = true;
  // Clear here, so what is empty needs no copy: a history without a shallow
  // root, an import without a pending transaction node.
  r.frontiers = frontiers_;
  if (!shallow_root_frontiers_.is_empty()) r.shallow_root_frontiers = shallow_root_frontiers_;
  if (!shallow_root_deps_.is_empty()) r.shallow_root_deps = shallow_root_deps_;
  r.vv_before = std::move(vv_before);
  if (!shallow_root_vv_.is_empty()) r.shallow_root_vv = shallow_root_vv_;
  if (pending_txn_node_) r.pending_txn_node = pending_txn_node_;
  if (unparsed) r.unparsed_vv = std::move(*unparsed);
  record.unlock();
  rollback_recording_.store(!vv_.is_empty(), std::memory_order_relaxed);
}

void AppDag::commit_rollback() {
  rollback_recording_.store(false, std::memory_order_relaxed);
  auto record = rollback_.lock();
  record->clear();
  record.unlock();
}

bool AppDag::has_rollback_record() const { return rollback_.lock()->open; }

void AppDag::record_map_entry_before_replacement(ID key, const AppDagNode* current) const {
  if (!rollback_recording()) return;
  auto record = rollback_.lock();
  if (!record->open) return;
  const VersionVector* before = record->vv_before.get();
  const Counter known = before ? before->clamped(key.peer) : 0;
  if (key.counter >= known) return;
  // The first entry recorded for a key stays.
  auto [at, added] = record->map_entries_before.try_emplace(key);
  if (added && current != nullptr) at->second = *current;
}

void AppDag::record_node_end_before_extension(ID key, const AppDagNode& node, const Counter* known) const {
  if (!rollback_recording()) return;
  auto record = rollback_.lock();
  if (!record->open) return;
  const VersionVector* before = record->vv_before.get();
  const Counter below = known != nullptr ? *known : before ? before->clamped(key.peer) : 0;
  if (key.counter < below && record->map_entries_before.count(key) == 0) {
    record->node_ends_before.push_back({key, node.len(), node.has_successor()});
  }
  // Every import's first change of a peer comes here: the explicit release
  // skips the guard's unwinding check.
  record.unlock();
}

void AppDag::record_unhandled_dep_point_added(ID id) const {
  if (!rollback_recording()) return;
  auto record = rollback_.lock();
  if (record->open) record->dep_point_log.push_back({DepPointLogEntry::kAdded, id});
}

void AppDag::record_dep_point_removed(ID id) const {
  if (!rollback_recording()) return;
  auto record = rollback_.lock();
  if (record->open) record->dep_point_log.push_back({DepPointLogEntry::kRemoved, id});
}

void AppDag::rollback_import() {
  rollback_recording_.store(false, std::memory_order_relaxed);
  std::optional<AppDagRollback> taken;
  {
    auto record = rollback_.lock();
    if (record->open) {
      taken = std::move(*record);
      *record = AppDagRollback();
    }
  }
  if (!taken) return;
  AppDagRollback& r = *taken;
  const VersionVector empty;
  const VersionVector& before = r.vv_before ? *r.vv_before : empty;
  const std::vector<mavo_common::IdSpan> added = vv_.sub_iter(before);
  {
    auto map = node_map_.lock();
    last_held_map_ = nullptr;
    last_written_map_ = nullptr;
    for (const auto& span : added) {
      auto lo = map->lower_bound(ID(span.peer, span.counter.start));
      auto hi = map->lower_bound(ID(span.peer, span.counter.end));
      map->erase(lo, hi);
    }
    for (auto& [key, node] : r.map_entries_before) {
      if (node) {
        (*map)[key] = std::move(*node);
      } else {
        map->erase(key);
      }
    }
    // After the entries: one recorded later than an end holds the node as
    // lengthened. Newest first, so each key ends as its first record had it.
    for (auto e = r.node_ends_before.rbegin(); e != r.node_ends_before.rend(); ++e) {
      auto it = map->find(e->key);
      if (it == map->end()) continue;
      AppDagNodeInner& in = it->second.make_mut();
      in.len = e->len;
      in.has_successor = e->has_successor;
    }
  }
  frontiers_ = std::move(r.frontiers);
  vv_ = before;
  local_entry_ = nullptr;
  shallow_root_frontiers_ = std::move(r.shallow_root_frontiers);
  shallow_root_deps_ = std::move(r.shallow_root_deps);
  shallow_root_vv_ = std::move(r.shallow_root_vv);
  {
    auto un = unparsed_vv_.lock();
    *un = std::move(r.unparsed_vv);
    nothing_unparsed_.store(un->is_empty(), std::memory_order_release);
  }
  {
    auto points = unhandled_dep_points_.lock();
    if (before.is_empty()) points->clear();
    for (auto it = r.dep_point_log.rbegin(); it != r.dep_point_log.rend(); ++it) {
      if (it->kind == DepPointLogEntry::kAdded) {
        points->erase(it->id);
      } else {
        points->insert(it->id);
      }
    }
  }
  pending_txn_node_ = std::move(r.pending_txn_node);
}

}  // namespace mavo_internal::oplog::mavo_dag
