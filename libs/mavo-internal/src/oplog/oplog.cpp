#include "mavo_internal/oplog.h"

#include <algorithm>
#include <string>

#include "base/panic.h"
#include "base/reuse.h"
#include "base/success.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/parent.h"

namespace mavo_internal::oplog {

using dag_node::saturating_add;
using pending_changes::PendingList;

namespace {

// The graph reads block headers from the op log's change store.
class StoreNodeSource final : public DagNodeSource {
 public:
  explicit StoreNodeSource(ChangeStore store) : store_(std::move(store)) {}
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const override {
    return store_.get_dag_nodes_that_contains(id);
  }
  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const override {
    return store_.get_last_dag_nodes_for_peer(peer);
  }
  base::Result<void, MavoError> corrupt_block_error() const override {
    if (auto e = store_.corrupt_block_error()) return base::Err(std::move(*e));
    return {};
  }

 private:
  ChangeStore store_;
};

Counter entry_or_zero(const VersionVector& vv, PeerID peer) {
  const Counter* c = vv.get(peer);
  return c ? *c : 0;
}

[[noreturn]] void fatal(const MavoError& e) { base::panic(e.to_string()); }

constexpr std::uint8_t kAllKinds = 0x7f;

std::uint8_t kinds_kept_by(const HistoryCacheHooks& cache) {
  using Kind = mavo_common::ContainerType::Kind;
  std::uint8_t bits = 0;
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(Kind::Unknown); ++k) {
    if (cache.keeps_ops_of(static_cast<Kind>(k))) bits |= static_cast<std::uint8_t>(1u << k);
  }
  return bits;
}

// The kind bit of a container's type, as kinds_kept_by sets it, read from
// the index's type bits through a table: building the type calls out.
struct KindBits {
  std::uint8_t of_code[16] = {};
  constexpr KindBits() {
    for (std::uint8_t c = 0; c < 16; ++c) {
      of_code[c] = static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(
                                                  mavo_common::ContainerType::from_type_code(c).kind()));
    }
  }
};
constexpr KindBits kKindBits;

std::uint8_t kind_bit(ContainerIdx idx) {
  const std::uint32_t code = idx.raw() >> 27;
  if (code >= 16) return static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(mavo_common::ContainerType::Kind::Unknown));
  return kKindBits.of_code[code];
}

// Out of line, like the step below: only the first commit on a linear
// history resizes.
template <class Heads>
[[gnu::noinline]] void resize_heads(Heads& kept_heads, std::size_t n) {
  kept_heads.resize(n);
}

// keep_heads_after_insert past its linear case, out of line so that the
// commit of every local change sets up no frame for it.
template <class Heads>
[[gnu::noinline]] bool keep_heads_general(Heads& kept_heads, const Frontiers& heads, ID last, Lamport next_lamport,
                                          std::int64_t timestamp) {
  std::size_t kept = 0;
  for (const auto& h : kept_heads) {
    if (h.id != last && heads.contains(h.id)) kept_heads[kept++] = h;
  }
  kept_heads.resize(kept);
  kept_heads.push_back(typename Heads::value_type{last, next_lamport, timestamp});
  // Distinct ids, all heads: the same set when the counts agree.
  return heads.contains(last) && kept_heads.size() == heads.len();
}

}  // namespace

OpLog::OpLog(SharedArena arena, configure::Configure configure)
    : arena_(std::move(arena)),
      configure_(std::move(configure)),
      change_store_(ChangeStore::new_mem(arena_, configure_.merge_interval)),
      history_cache_(std::unique_ptr<HistoryCacheHooks>(
          std::make_unique<history_cache::OpLogHistoryCache>(change_store_))) {
  install_store(change_store_);
  history_cache_kinds_ = kinds_kept_by(**history_cache_.lock());
}

void OpLog::install_store(ChangeStore store) {
  ++history_epoch_;
  change_store_ = std::move(store);
  arena_.set_creator_resolver(change_store_.creator_resolver());
  dag_ = std::make_unique<AppDag>(std::make_shared<StoreNodeSource>(change_store_));
}

void OpLog::set_history_cache(std::unique_ptr<HistoryCacheHooks> cache) {
  auto held = history_cache_.lock();
  history_cache_kinds_ = cache ? kinds_kept_by(*cache) : kAllKinds;
  *held = std::move(cache);
}

// ---- inserting ----

// In line in its one caller: every local commit on a linear history takes
// its first case.
[[gnu::always_inline]] inline void OpLog::keep_heads_after_insert(ID last, Lamport next_lamport,
                                                                 std::optional<std::int64_t> timestamp) {
  // A split change's timestamp would need a look-up: start again later.
  if (!timestamp || !kept_heads_valid_ || kept_heads_epoch_ != history_epoch_) {
    kept_heads_valid_ = false;
    return;
  }
  const Frontiers& heads = dag_->frontiers();
  // A linear history, every local commit among it: the change is the only head.
  if (const ID* single = heads.as_single(); single != nullptr && *single == last) {
    if (kept_heads_.size() != 1) [[unlikely]] resize_heads(kept_heads_, 1);
    kept_heads_.front() = KeptHead{last, next_lamport, *timestamp};
    return;
  }
  kept_heads_valid_ = keep_heads_general(kept_heads_, heads, last, next_lamport, *timestamp);
}

std::optional<std::int64_t> OpLog::insert_new_change(Change&& change, bool from_local, bool count_kept,
                                                     const base::UnwindWatch* watch, std::size_t len) {
  AppDag& dag = *dag_;
  // One watch for the graph's and the store's holds below.
  const base::UnwindWatch own = watch != nullptr ? *watch : base::UnwindWatch();
  const PeerID p = change.id.peer;
  const Counter c = change.id.counter;
  const Lamport l = change.lamport;
  const std::size_t n = len != SIZE_MAX ? len : change.atom_len();
  const Counter end = saturating_add(c, static_cast<std::int64_t>(n));

  if (from_local) {
    BASE_ASSERT(dag.pending_txn_node_.has_value(), "a local change without its transaction's node");
    dag.spare_txn_node_ = std::move(dag.pending_txn_node_);
    dag.pending_txn_node_.reset();
    // The local op just set the peer's entry through the kept pointer:
    // reading it there spares the map's lookup.
    const Counter at = dag.local_entry_ != nullptr && dag.local_entry_peer_ == p ? *dag.local_entry_
                                                                                 : entry_or_zero(dag.vv_, p);
    BASE_ASSERT(at == end, "a local change does not end at its peer's version");
  } else {
    dag.frontiers_.update_frontiers_on_new_change(ID(p, saturating_add(end, -1)), change.deps);
    BASE_ASSERT(!dag.pending_txn_node_.has_value(), "a remote change while a transaction is open");
    Counter* found = dag.vv_.get_mut(p);
    const Counter at = found != nullptr ? *found : 0;
    BASE_ASSERT(at == c, "a remote change does not start at its peer's version");
    if (end > 0) {
      // The map's own element, written where the lookup found it: a
      // second lookup to insert is spared.
      if (found != nullptr) {
        *found = std::max(at, end);
      } else {
        dag.vv_.insert(p, std::max(at, end));
      }
      dag.local_entry_ = nullptr;
    }
  }

  const ID* single = change.deps.as_single();
  bool extended = false;
  if (single != nullptr && single->peer == p) {
    // The record's counter for the peer; the graph's record holds the same version.
    const Counter* import_start = nullptr;
    if (const VersionVector* before = import_rollback_ ? import_rollback_->change_store.vv_before.get() : nullptr) {
      import_start = before->get(p);
    }
    std::optional<Counter> unparsed_end;
    // A commit per edit passes here: skip the lock when all history is loaded.
    const bool all_loaded = dag.nothing_unparsed_.load(std::memory_order_acquire);
    if (!all_loaded) {
      auto un = dag.unparsed_vv_.lock();
      if (const Counter* e = un->get(p)) unparsed_end = *e;
    }
    if (unparsed_end) {
      const Counter* v = dag.vv_.get(p);
      BASE_ASSERT(v != nullptr, "a peer with unparsed history has no version entry");
      if (*v < *unparsed_end) {
        auto nodes = change_store_.get_last_dag_nodes_for_peer(p);
        if (!nodes) {
          base::panic("unparsed vv don't match with change store. Peer:" + std::to_string(p) +
                      " is not in change store");
        }
        dag.lazy_load_nodes_internal(std::move(*nodes), p);
      }
    }
    // The dep is normally loaded already (its lamport was looked up); load
    // it when it is not, so the peer's last node is the one it ends. With
    // all history loaded the call would return at once: spare it.
    if (!all_loaded || single->counter < 0) {
      if (auto loaded = dag.ensure_lazy_load_node(*single); !loaded) fatal(loaded.error());
    }
    auto map = dag.node_map_.lock_with_kind("mutex", own);
    const auto it = dag.last_node_of(*map, p);
    BASE_ASSERT(it != map->end(), "the peer of a continuing change has no node");
    AppDagNode& last = it->second;
    if (import_start != nullptr && *import_start == c && last.cnt() < *import_start) {
      dag.record_node_end_before_extension(it->first, last, import_start);
    }
    if (!last.has_successor()) {
      BASE_ASSERT(last.peer() == p, "peer id is not the same");
      BASE_ASSERT(last.ctr_end() == c, "counter is not continuous");
      if (last.lamport_end() == l) {
        last.make_mut().len = static_cast<std::size_t>(c - last.cnt()) + n;
        extended = true;
      } else {
        // A remote change may carry a lamport above its own previous op;
        // one node cannot hold the jump, so the change starts a node of
        // its own after this one.
        dag.mark_followed(it);
      }
    }
    // Every commit passes here: the explicit releases skip the guards'
    // unwinding checks.
    map.unlock();
  }
  if (!extended) {
    AppDagNode node = AppDagNode::make(p, c, l, change.deps, n);
    auto map = dag.node_map_.lock_with_kind("mutex", own);
    dag.note_written(*map, dag.put_entry(*map, std::move(node)));
    dag.handle_deps_break_points_locked(*map, change.deps, p);
    map.unlock();
  }

  // A commit of text edits has nothing for the cache: skip its lock.
  bool to_cache = history_cache_kinds_ == kAllKinds;
  for (std::size_t i = 0; !to_cache && i < change.ops.size(); ++i) {
    to_cache = (history_cache_kinds_ & kind_bit(change.ops[i].container)) != 0;
  }
  if (to_cache) {
    auto cache = history_cache_.lock();
    (*cache)->insert_by_new_change(change, true, true);
    cache.unlock();
  }

  for (const op::Op& op : change.ops) {
    // Text inserts and deletes place no child: the registration would
    // return at once, so its call is spared.
    if (!parent::may_place_children(op)) continue;
    if (auto r = parent::register_container_and_parent_link(arena_, op); !r) fatal(r.error());
  }

  if (import_rollback_) {
    for (const op::Op& op : change.ops) {
      if (op.container.get_type().is_unknown() || op.container.get_type().type_code() != 4) continue;
      const auto* list = op.content.get_if<container::list::InnerListOp>();
      if (list == nullptr) continue;
      std::optional<IdLp> elem;
      if (const auto* m = list->get_if<container::list::list_op::Move>()) elem = m->elem_id;
      if (const auto* s = list->get_if<container::list::list_op::Set>()) elem = s->elem_id;
      if (!elem) continue;
      import_rollback_->movable_list_refs.push_back(MovableListElemRef{
          p, op.counter, *elem, op.container, l + static_cast<Lamport>(op.counter - c)});
    }
  }

  ChangeStoreRollback* store_rollback = import_rollback_ ? &import_rollback_->change_store : nullptr;
  auto stored = change_store_.insert_change_inner(std::move(change), true, from_local, store_rollback, &own, n);
  if (n > 0) {
    keep_heads_after_insert(ID(p, saturating_add(end, -1)), l + static_cast<Lamport>(n), stored);
  } else {
    kept_heads_valid_ = false;
  }
  if (!count_kept) refresh_visible_op_count();
  return stored;
}

std::int64_t OpLog::refresh_visible_op_count() {
  // In 64 bits: a few peers near the counter limit would wrap a 32-bit sum.
  std::int64_t s1 = 0;
  for (const auto& [peer, c] : dag_->vv()) s1 += c;
  std::int64_t s2 = 0;
  // Without a shallow root there is nothing to subtract: setting up the
  // trie's walk would cost more than the sum.
  if (const auto& root = dag_->shallow_root_vv(); !root.is_empty()) {
    for (const auto& e : root) s2 += e.second;
  }
  const std::int64_t count = s1 - s2;
  visible_op_count_->store(count);
  return count;
}

// ---- queries ----

ID OpLog::next_id(PeerID peer) const { return ID(peer, entry_or_zero(dag_->vv(), peer)); }

std::optional<Lamport> OpLog::get_lamport_at(ID id) const { return change_store_.lamport_at(id); }

Lamport OpLog::get_max_lamport_at(ID id) const {
  auto ch = change_store_.get_change(id);
  if (!ch || (*ch)->ops.empty()) return 4294967295u;
  return (*ch)->lamport + static_cast<Lamport>((*ch)->ops.back().counter - (*ch)->id.counter);
}

std::optional<ID> OpLog::idlp_to_id(IdLp id) const {
  auto ch = change_store_.get_change_by_lamport_lte(id);
  if (!ch) return std::nullopt;
  const Change& c = **ch;
  const std::uint64_t l0 = c.lamport;
  const std::uint64_t len = c.atom_len();
  if (l0 <= id.lamport && id.lamport < l0 + len) {
    return ID(id.peer, c.id.counter + static_cast<Counter>(id.lamport - c.lamport));
  }
  return std::nullopt;
}

std::vector<BlockChangeRef> OpLog::iter_changes(IdSpan span) const {
  BASE_ASSERT(!span.is_empty(), "iterating the changes of an empty span");
  return change_store_.iter_changes(span);
}

base::Result<std::optional<BlockChangeRef>, MavoError> OpLog::try_get_change_at(ID id) const {
  if (auto e = change_store_.corrupt_block_error()) return base::Err(std::move(*e));
  auto ch = change_store_.get_change(id);
  if (auto e = change_store_.corrupt_block_error()) return base::Err(std::move(*e));
  return ch;
}

std::int64_t OpLog::get_greatest_timestamp(const Frontiers& f) const {
  std::int64_t best = 0;
  for (ID id : f) {
    auto ch = change_store_.get_change(id);
    // A head whose block does not decode (a body is read only when first
    // needed, here on the first edit after a load) has no stamp to keep
    // above; an id the history never held is a caller's fault.
    if (!ch && change_store_.corrupt_block_error()) continue;
    BASE_ASSERT(ch.has_value(), "get_greatest_timestamp: an id without a stored change");
    best = std::max(best, (*ch)->timestamp);
  }
  return best;
}

std::pair<Lamport, std::int64_t> OpLog::next_lamport_and_greatest_timestamp_of_heads(const Frontiers& f) {
  if (auto kept = from_kept_heads(f.len(), [&](const ID& id) { return f.contains(id); })) return *kept;
  // Looked up head by head; kept when `f` is the graph's own heads outside
  // a transaction, so the next inserts can carry them on.
  const bool keep = !dag_->pending_txn_node().has_value() && f == dag_->frontiers();
  boost::container::small_vector<KeptHead, 4> heads;
  Lamport lamport = 0;
  std::int64_t ts = 0;
  for (ID id : f) {
    const Lamport l = dag_->frontiers_to_next_lamport(Frontiers(id));
    const std::int64_t t = get_greatest_timestamp(Frontiers(id));
    lamport = std::max(lamport, l);
    ts = std::max(ts, t);
    if (keep) heads.push_back(KeptHead{id, l, t});
  }
  if (keep) {
    kept_heads_ = std::move(heads);
    kept_heads_epoch_ = history_epoch_;
    kept_heads_valid_ = true;
  }
  return {lamport, ts};
}

std::int64_t OpLog::get_timestamp_of_version(const Frontiers& f) const {
  std::int64_t best = 0;
  for (ID id : f) {
    auto ch = change_store_.get_change(id);
    if (ch) best = std::max(best, (*ch)->timestamp);
  }
  return best;
}

std::vector<std::pair<IdSpan, Frontiers>> OpLog::split_span_based_on_deps(IdSpan span) const {
  const std::int64_t start = span.counter.lowest();
  const std::int64_t end = span.counter.highest() + 1;
  std::vector<std::pair<IdSpan, Frontiers>> out;
  std::int64_t c = start;
  while (c < end) {
    const ID id(span.peer, static_cast<Counter>(c));
    auto node = dag_->try_get(id);
    if (!node) fatal(node.error());
    BASE_ASSERT(node->has_value(), "split_span_based_on_deps: a counter without a graph node");
    const AppDagNode& n = **node;
    Frontiers deps;
    if (c == n.cnt()) {
      deps = n.deps();
    } else {
      BASE_ASSERT(c > 0, "a span piece starts inside a node at counter 0");
      deps = Frontiers(ID(span.peer, static_cast<Counter>(c - 1)));
    }
    const std::int64_t piece_end = std::min<std::int64_t>(end, n.ctr_end());
    out.emplace_back(IdSpan(span.peer, static_cast<Counter>(c), static_cast<Counter>(piece_end)),
                     std::move(deps));
    c = piece_end;
  }
  return out;
}

base::Result<ContainerSet, MavoError> OpLog::try_containers_in_spans(const std::vector<IdSpan>& spans) const {
  // Built where the caller takes it: a moved set copies its elements.
  base::Result<ContainerSet, MavoError> result;
  ContainerSet& out = *result;
  // Beyond a few dozen the rest are gathered unsorted and made unique now
  // and then: a long history's containers then cost no insertion each into
  // the middle of the set.
  constexpr std::size_t kInsertedInPlace = 64;
  std::vector<ContainerIdx> more;
  std::size_t unique_at = kInsertedInPlace;
  const auto make_unique = [&more]() {
    std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
  };
  // An import's spans lie in a block or two: no list is allocated for them.
  boost::container::small_vector<change_store::BlockTriple, 2> blocks;
  for (const IdSpan& span : spans) {
    if (span.is_empty()) continue;
    if (auto listed = change_store_.iter_blocks_into(span, true, blocks); !listed) {
      result = base::Err(std::move(listed).error());
      return result;
    }
    const std::int64_t lo = span.counter.lowest();
    const std::int64_t hi = span.counter.highest() + 1;
    for (const auto& t : blocks) {
      const auto* changes = t.block->parsed_changes();
      BASE_ASSERT(changes != nullptr, "a block handed out unparsed");
      for (std::size_t i = t.start; i < t.end && i < changes->size(); ++i) {
        const Change& ch = (*changes)[i];
        const std::int64_t from = std::max<std::int64_t>(lo, ch.id.counter);
        auto op_it = std::partition_point(ch.ops.begin(), ch.ops.end(), [&](const op::Op& o) {
          return static_cast<std::int64_t>(o.counter) + static_cast<std::int64_t>(o.atom_len()) - 1 < from;
        });
        std::optional<ContainerIdx> prev;
        for (; op_it != ch.ops.end() && op_it->counter < hi; ++op_it) {
          const ContainerIdx c = op_it->container;
          if (prev && *prev == c) continue;
          prev = c;
          if (out.size() < kInsertedInPlace) {
            out.insert(c);
          } else if (out.find(c) == out.end()) {
            more.push_back(c);
            if (more.size() >= unique_at) {
              make_unique();
              unique_at = 2 * more.size() + kInsertedInPlace;
            }
          }
        }
      }
    }
  }
  if (!more.empty()) {
    make_unique();
    out.insert(boost::container::ordered_unique_range, more.begin(), more.end());
  }
  return result;
}

base::Result<void, MavoError> OpLog::check_change_against_deps(PeerID peer, Counter counter,
                                                               const Frontiers& deps) const {
  std::int64_t m = -1;
  if (deps == dag_->frontiers()) {
    // The versions that the latest heads end add up to the op log's own:
    // no walk over stored history, whose older blocks a snapshot load
    // leaves unread and possibly damaged.
    m = static_cast<std::int64_t>(dag_->vv().clamped(peer)) - 1;
  } else {
    for (ID d : deps) {
      // The version that ends at d, read so that damaged stored history is
      // an error rather than a stop.
      BASE_TRY(node, dag_->try_get(d));
      if (!node) return base::Err(MavoError::FrontiersNotFound(d));
      BASE_TRY(v, dag_->try_ensure_vv_for(*node));
      const Counter* e = v.get(peer);
      std::int64_t last = static_cast<std::int64_t>(e ? *e : 0) - 1;
      if (d.peer == peer) last = std::max<std::int64_t>(last, d.counter);
      m = std::max(m, last);
    }
  }
  if (counter != m + 1) {
    return base::Err(MavoError::ConcurrentOpsWithSamePeerID(peer, static_cast<Counter>(m), counter));
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// ---- remote changes ----

std::optional<Change> OpLog::trim_the_known_part_of_change(Change change) const {
  const Counter* known = dag_->vv().get(change.id.peer);
  if (known == nullptr || change.id.counter >= *known) return change;
  if (change.ops.empty() || change.ctr_end() <= *known) return std::nullopt;
  const std::size_t from = static_cast<std::size_t>(*known - change.id.counter);
  return change.slice(from, change.atom_len());
}

void OpLog::apply_change_from_remote(PendingChange pending, ImportVersionRange& range) {
  Change change = std::move(pending.change);
  BASE_ASSERT(!dag_->calc_unknown_lamport_change(change), "a ready change has a dep of unknown lamport");
  std::optional<Change> rest = trim_the_known_part_of_change(std::move(change));
  if (!rest) return;
  const Counter c = rest->id.counter;
  const Counter e = saturating_add(c, static_cast<std::int64_t>(rest->atom_len()));
  auto it = range.find(rest->id.peer);
  if (it == range.end()) {
    range.emplace(rest->id.peer, std::make_pair(c, e));
  } else {
    it.value().first = std::min(it->second.first, c);
    it.value().second = std::max(it->second.second, e);
  }
  insert_new_change(std::move(*rest), false);
}

void OpLog::push_pending_change(ID missing, PendingChange change) {
  if (import_rollback_) {
    const PendingList* list = pending_changes_.get(missing);
    import_rollback_->pending.record_added(missing.peer, missing.counter, list != nullptr,
                                           list ? list->size() : 0);
  }
  pending_changes_.changes[missing.peer][missing.counter].push_back(std::move(change));
}

void OpLog::try_apply_pending(std::vector<ID>& work, ImportVersionRange& range) {
  // Nothing waits: no id can release anything (the usual import).
  if (pending_changes_.changes.empty()) {
    work.clear();
    return;
  }
  while (!work.empty()) {
    const ID id = work.back();
    work.pop_back();
    std::vector<std::pair<Counter, PendingList>> released;
    auto peer_it = pending_changes_.changes.find(id.peer);
    if (peer_it != pending_changes_.changes.end()) {
      auto& by_counter = peer_it.value();
      for (auto it = by_counter.lower_bound(0); it != by_counter.end() && it->first <= id.counter;) {
        if (import_rollback_) {
          import_rollback_->pending.record_removed(id.peer, it->first, it->second);
        }
        released.emplace_back(it->first, std::move(it->second));
        it = by_counter.erase(it);
      }
      if (by_counter.empty()) pending_changes_.changes.erase(peer_it);
    }
    for (auto& [k, list] : released) {
      for (PendingChange& pc : list) {
        const RemoteChangeState state =
            pending_changes::remote_change_apply_state(dag_->vv(), pc.change);
        switch (state.kind) {
          case RemoteChangeState::Kind::Known:
            break;
          case RemoteChangeState::Kind::Ready:
            work.push_back(ID(pc.change.id.peer,
                              saturating_add(pc.change.id.counter,
                                             static_cast<std::int64_t>(pc.change.atom_len()) - 1)));
            apply_change_from_remote(std::move(pc), range);
            break;
          case RemoteChangeState::Kind::Waiting:
            push_pending_change(state.missing, std::move(pc));
            break;
        }
      }
    }
  }
}

// ---- import transactions ----

namespace {

// Empties a record for its next import; what grew large is let go.
void clear_record(ImportRollback& r) {
  base::release_if_over(r.movable_list_refs, 256);
  r.movable_list_refs.clear();
  r.change_store.vv_before.reset();
  r.change_store.touched_blocks.clear();
  r.pending.clear();
  r.arena = arena::ArenaCheckpoint();
}

}  // namespace

std::shared_ptr<const VersionVector> OpLog::shared_vv() {
  if (shared_vv_ && shared_vv_.use_count() == 1) {
    // Pairs with the release of the last other holder's drop, so its reads
    // happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    *shared_vv_ = dag_->vv();
  } else {
    shared_vv_ = std::make_shared<VersionVector>(dag_->vv());
  }
  return shared_vv_;
}

void OpLog::begin_import_rollback() {
  begin_import_rollback_with_version(arena_.checkpoint_for_rollback(), shared_vv());
}

void OpLog::begin_import_rollback_with_arena(arena::ArenaCheckpoint checkpoint) {
  begin_import_rollback_with_version(std::move(checkpoint), shared_vv());
}

void OpLog::begin_import_rollback_with_version(arena::ArenaCheckpoint checkpoint,
                                               std::shared_ptr<const VersionVector> vv_before) {
  dag_->begin_rollback(vv_before);
  // A closed record was cleared when it closed: only writes through the
  // open pointer fill it.
  if (import_rollback_ != nullptr) clear_record(import_record_);
  import_record_.change_store.vv_before = std::move(vv_before);
  import_record_.arena = std::move(checkpoint);
  import_rollback_ = &import_record_;
}

void OpLog::commit_import_rollback() {
  dag_->commit_rollback();
  if (import_rollback_ == nullptr) return;
  import_rollback_ = nullptr;
  clear_record(import_record_);
}

void OpLog::rollback_import(ImportStateHooks& state) { rollback_import_inner(&state); }

void OpLog::rollback_import_keeping_arena() { rollback_import_inner(nullptr); }

void OpLog::rollback_import_inner(ImportStateHooks* state) {
  ++history_epoch_;
  if (!import_rollback_) return;
  ImportRollback r = std::move(import_record_);
  import_rollback_ = nullptr;
  import_record_ = ImportRollback();
  if (state != nullptr) state->clear_dead_containers_cache();
  {
    auto inner = change_store_.inner().lock();
    ChangeStore::rollback_changes_in(arena_, *inner, std::move(r.change_store));
    if (state != nullptr) change_store_.rollback_arena_in(*inner, r.arena);
  }
  dag_->rollback_import();
  std::move(r.pending).rollback(pending_changes_);
  {
    auto cache = history_cache_.lock();
    (*cache)->clear_after_import_rollback();
  }
  refresh_visible_op_count();
}

void OpLog::rollback_arena(const arena::ArenaCheckpoint& checkpoint, ImportStateHooks& state) {
  ++history_epoch_;
  state.clear_dead_containers_cache();
  auto inner = change_store_.inner().lock();
  change_store_.rollback_arena_in(*inner, checkpoint);
}

void OpLog::reset_to_empty_for_failed_snapshot_import(const arena::ArenaCheckpoint& checkpoint,
                                                      ImportStateHooks& state) {
  state.clear_dead_containers_cache();
  {
    auto inner = change_store_.inner().lock();
    arena_.rollback(checkpoint);
    inner->mem_parsed_kv.clear();
    inner->stored_blocks_in_memory = false;
    inner->discarded = true;
  }
  ChangeStore fresh = ChangeStore::new_mem(arena_, configure_.merge_interval);
  {
    auto cache = history_cache_.lock();
    (*cache)->reset_to_empty(fresh);
  }
  install_store(std::move(fresh));
  pending_changes_.changes.clear();
  batch_importing_ = false;
  commit_slot_.reset();
  import_rollback_ = nullptr;
  import_record_ = ImportRollback();
  visible_op_count_->store(0);
}

base::Result<preflight::ImportPreflight, MavoError> OpLog::preflight_import_changes(
    std::span<const Change> changes, bool detached, preflight::KnownLamports* lamports) const {
  return preflight::preflight_import_changes(changes, detached, dag_->vv(), *dag_, pending_changes_, lamports);
}

}  // namespace mavo_internal::oplog
