/*
 * Computes tree diffs in one of two ways, chosen by the mode set in start_tracking. In Crdt mode
 * apply_change ignores the ops, and diff replays the recorded tree history: it brings the shared
 * move cache to the old version, then undoes and redoes moves towards the new one and emits an
 * item per visible change. In the other modes apply_change buffers an item per op, and
 * calculate_diff hands the buffer out. The move cache outlives a call, so its contents and its
 * current_version must agree at the end of each one.
 */
#include "mavo_internal/diff_calc/tree/tree_diff_calculator.h"

#include <algorithm>
#include <climits>
#include <map>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc::tree {

using delta::TreeDeltaItem;
using history_cache::GroupedTreeOpInfo;
using mavo_common::IdLp;
using version::VersionVector;
namespace ti = delta::tree_internal;

namespace {

using TreeOps = std::map<IdLp, GroupedTreeOpInfo>;

// Ends are exclusive: counter 4 is inside once the peer's end is 5 or more.
bool in_version(const VersionVector& v, mavo_common::PeerID peer, mavo_common::Counter counter) {
  return counter >= 0 && v.clamped(peer) > counter;
}

// The effective flag starts as false; TreeCacheForDiff::apply sets the real value.
MoveLamportAndID record_of(const IdLp& id, const GroupedTreeOpInfo& info) {
  return MoveLamportAndID{info.op, id.peer, id.lamport, info.counter, false};
}

// Picks the item from whether the node's old and new places lie below the deleted root. Leaving it
// is a Create, because the node becomes visible again, entering it is a Delete, and a move between
// two deleted places is a MoveInDelete.
delta::TreeInternalDiff action(bool was_deleted, bool now_deleted, TreeParentId parent,
                               std::optional<FractionalIndex> position) {
  if (!was_deleted && !now_deleted) return ti::Move{parent, position.value_or(FractionalIndex())};
  if (!was_deleted) return ti::Delete{parent, std::move(position)};
  if (!now_deleted) return ti::Create{parent, position.value_or(FractionalIndex())};
  return ti::MoveInDelete{parent, std::move(position)};
}

// Runs both passes over references to the cache, the op map and the log. It owns none of them, so
// the locks taken in TreeDiffCalculator::diff must be held for as long as it is used.
class Diff {
 public:
  Diff(TreeCacheForDiff& cache, const TreeOps& ops, const oplog::OpLog& log) : c_(cache), ops_(ops), log_(log) {}

  // First pass: the cache to `from`, no items.
  base::Result<void, MavoError> checkout(const VersionVector& to, const version::Frontiers& frontiers) {
    if (!c_.shallow_root_checked) {
      c_.shallow_root_checked = true;
      const auto& dag = log_.dag();
      if (dag.has_shallow_root()) {
        auto vv = dag.try_frontiers_to_vv(dag.shallow_root_frontiers());
        if (!vv) return base::Err(std::move(vv).error());
        if (!*vv) return base::Err(MavoError::NotFoundError("the shallow root version must be in the DAG"));
        // History before the shallow root is not replayed, so a new cache counts as standing at
        // that version. Starting from an empty version would make the version diff ask the DAG for
        // trimmed ops.
        c_.current_version = std::move(**vv);
      }
    }
    if (c_.current_version == to) return {};
    auto m = min_lamport_of_version_diff(c_.current_version, to, log_);
    if (!m) return base::Err(std::move(m).error());
    if (*m) {
      // Whether a move takes effect depends on those before it, so all records from the first
      // difference on are dropped, shared ones included, and judged again. With records up to
      // lamport 10 and a first difference at 7, the records 7 to 10 go, the maximum falls to 6,
      // and the ops of the target version are applied from 7 on.
      if (c_.max_applied_lamport >= **m) {
        // The map is ordered by lamport and then peer, so peer 0 gives the first possible key at
        // that lamport.
        for (auto it = ops_.lower_bound(IdLp(0, **m)); it != ops_.end() && it->first.lamport <= c_.max_applied_lamport;
             ++it) {
          (void)c_.take(it->first.peer, it->first.lamport, it->second.counter, *it->second.op);
        }
      }
      // This has to follow the loop above, which uses the old maximum as its bound.
      lower_max(**m);
      const Lamport top = std::max(**m, TreeDiffCalculator::get_max_lamport_by_frontiers(frontiers, log_));
      for (auto it = ops_.lower_bound(IdLp(0, **m)); it != ops_.end() && it->first.lamport <= top; ++it) {
        // Concurrent ops outside the target version can share this lamport range, so the range
        // alone does not select the right ones.
        if (!in_version(to, it->first.peer, it->second.counter)) continue;
        auto r = c_.apply(record_of(it->first, it->second));
        if (!r) return base::Err(std::move(r).error());
      }
    }
    // apply advances the version by tree ops alone, while the target version also covers ops of
    // other containers.
    c_.current_version = to;
    return {};
  }

  // Second pass: from `from` to `to`, with the items.
  base::Result<std::vector<TreeDeltaItem>, MavoError> checkout_diff(const VersionVector& from, const VersionVector& to,
                                                                    const version::Frontiers& frontiers) {
    std::vector<TreeDeltaItem> out;
    TreeParentToChildrenCache children;
    for (const auto& [node, set] : c_.moves) {
      if (node == state::tree_state::kDeletedTreeRoot) continue;
      if (const MoveLamportAndID* last = c_.last_effective_move(node)) {
        children.cache[op_parent(*last->op)].insert(node);
      }
    }
    auto m = min_lamport_of_version_diff(from, to, log_);
    if (!m) return base::Err(std::move(m).error());
    if (!*m) {
      c_.current_version = to;
      return out;
    }
    const Lamport low = **m;
    const Lamport top = std::max(low, TreeDiffCalculator::get_max_lamport_by_frontiers(frontiers, log_));
    // Undo, newest first.
    if (c_.max_applied_lamport >= low) {
      // UINT64_MAX as peer puts the iterator just past the last op at the highest applied lamport,
      // and the loop steps back before it reads.
      auto it = ops_.upper_bound(IdLp(UINT64_MAX, c_.max_applied_lamport));
      const auto stop = ops_.lower_bound(IdLp(0, low));
      while (it != stop) {
        --it;
        auto taken = c_.take(it->first.peer, it->first.lamport, it->second.counter, *it->second.op);
        // An op outside the from version has no record, and one without effect did not change the
        // tree; neither gives an item.
        if (!taken || !taken->effective) continue;
        const TreeID target = taken->op->target;
        const TreeParentId old_parent = op_parent(*taken->op);
        // With the record gone, this is the place the node had before the move. The id in last
        // belongs to that earlier move, not to the one undone.
        auto [parent, position, last] = c_.get_parent_with_id(target);
        auto was = c_.is_parent_deleted(old_parent);
        if (!was) return base::Err(std::move(was).error());
        auto now = c_.is_parent_deleted(parent);
        if (!now) return base::Err(std::move(now).error());
        if (auto r = children.record_change(target, old_parent, parent); !r) return base::Err(std::move(r).error());
        // No earlier effective move is left, so the undone one brought the node into being.
        if (parent.is_unexist()) {
          out.push_back(TreeDeltaItem{target, ti::UnCreate{}, kNoneMoveId});
          continue;
        }
        auto act = action(*was, *now, parent, std::move(position));
        const bool create = std::holds_alternative<ti::Create>(act);
        out.push_back(TreeDeltaItem{target, std::move(act), last});
        // A node that returns from deletion brings its subtree with it, so its descendants need
        // Create items as well. The flag was read before act was moved away.
        if (create) {
          if (auto r = c_.push_children_creation(target, children, out); !r) return base::Err(std::move(r).error());
        }
      }
    }
    lower_max(low);
    // Redo, oldest first.
    for (auto it = ops_.lower_bound(IdLp(0, low)); it != ops_.end() && it->first.lamport <= top; ++it) {
      if (!in_version(to, it->first.peer, it->second.counter)) continue;
      const TreeOp& op = *it->second.op;
      // The old parent and both deleted states must be read before apply changes the node's place.
      // For a move that takes effect, the new parent's chain does not pass through the node, so
      // its state still holds afterwards.
      const TreeParentId old_parent = std::get<0>(c_.get_parent_with_id(op.target));
      const TreeParentId parent = op_parent(op);
      auto now = c_.is_parent_deleted(parent);
      if (!now) return base::Err(std::move(now).error());
      // A node that does not exist yet counts as deleted: its first move below a live parent
      // becomes a Create, and below a deleted one a MoveInDelete.
      bool was = true;
      if (!old_parent.is_unexist()) {
        auto w = c_.is_parent_deleted(old_parent);
        if (!w) return base::Err(std::move(w).error());
        was = *w;
      }
      auto applied = c_.apply(record_of(it->first, it->second));
      if (!applied) return base::Err(std::move(applied).error());
      if (!*applied) continue;
      if (auto r = children.record_change(op.target, old_parent, parent); !r) return base::Err(std::move(r).error());
      auto act = action(was, *now, parent, op_position(op));
      const bool create = std::holds_alternative<ti::Create>(act);
      out.push_back(TreeDeltaItem{op.target, std::move(act), IdFull(it->first.peer, it->first.lamport,
                                                                    it->second.counter)});
      if (create) {
        if (auto r = c_.push_children_creation(op.target, children, out); !r) return base::Err(std::move(r).error());
      }
    }
    c_.current_version = to;
    return out;
  }

  // After a failure the cache may be half moved: it is rebuilt from the
  // whole history, the version every op of the history is in.
  void rebuild() {
    TreeCacheForDiff fresh;
    // Without this flag the next checkout would set the version back to the shallow root although
    // the moves are already loaded.
    fresh.shallow_root_checked = true;
    for (const auto& [id, info] : ops_) {
      if (!fresh.apply(record_of(id, info))) break;
    }
    VersionVector all(log_.dag().vv());
    all.merge(fresh.current_version);
    fresh.current_version = std::move(all);
    c_ = std::move(fresh);
  }

 private:
  // After undoing from m on, no record at m or later is left, so the maximum is at most m - 1.
  // Zero is handled apart because the unsigned subtraction would wrap.
  void lower_max(Lamport m) { c_.max_applied_lamport = std::min(c_.max_applied_lamport, m == 0 ? 0 : m - 1); }

  TreeCacheForDiff& c_;
  const TreeOps& ops_;
  const oplog::OpLog& log_;
};

}  // namespace

// Drops leftovers of an earlier round. Checkout and Import share the replaying mode, while the
// other two take their items straight from the ops.
void TreeDiffCalculator::start_tracking(const oplog::OpLog&, const VersionVector&, DiffMode mode) {
  buffer_.clear();
  switch (mode) {
    case DiffMode::Checkout:
    case DiffMode::Import: mode_ = TreeCalcMode::Crdt; break;
    case DiffMode::Linear: mode_ = TreeCalcMode::Linear; break;
    case DiffMode::ImportGreaterUpdates: mode_ = TreeCalcMode::ImportGreaterUpdates; break;
  }
}

base::Result<void, MavoError> TreeDiffCalculator::apply_change(const oplog::OpLog&, const op::RichOp& op,
                                                               const VersionVector*) {
  // The replay reads the history cache instead, so buffering here would be wasted.
  if (mode_ == TreeCalcMode::Crdt) return {};
  const auto* shared = op.raw_op().content.get_if<container::tree::SharedTreeOp>();
  if (shared == nullptr || !*shared) base::panic("internal error: a tree calculator got an op of another kind");
  const TreeOp& t = **shared;
  // The op may be a later part of a longer raw op, so its start is added to lamport and counter
  // alike: lamport 20 with start 2 gives 22.
  const IdFull id(op.peer(), static_cast<Lamport>(op.lamport() + op.start()),
                  op.raw_op().counter + static_cast<mavo_common::Counter>(op.start()));
  delta::TreeInternalDiff act;
  switch (t.kind) {
    case TreeOp::Kind::Create: act = ti::Create{op_parent(t), t.position}; break;
    case TreeOp::Kind::Move: act = ti::Move{op_parent(t), t.position}; break;
    case TreeOp::Kind::Delete: act = ti::Delete{TreeParentId::Deleted(), std::nullopt}; break;
  }
  buffer_.push_back(TreeDeltaItem{t.target, std::move(act), id});
  return {};
}

Lamport TreeDiffCalculator::get_max_lamport_by_frontiers(const version::Frontiers& f, const oplog::OpLog& log) {
  // Empty frontiers give no bound; the replay then runs to the end of the op map and relies on
  // in_version to filter.
  if (f.is_empty()) return UINT32_MAX;
  Lamport best = 0;
  for (const mavo_common::ID& id : f) best = std::max(best, log.get_max_lamport_at(id));
  return best;
}

base::Result<std::vector<TreeDeltaItem>, MavoError> TreeDiffCalculator::diff(oplog::OpLog& log,
                                                                            const DiffCalcVersionInfo& info) {
  // Lock order: the history cache, then the tree's move cache.
  auto history = log.history_cache().lock();
  auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(history->get());
  if (real == nullptr) return base::Err(MavoError::Unknown("the op log has no history cache for tree diffs"));
  history_cache::ContainerHistoryCache& cache = real->cache();
  // The import cache must be built before it is fetched and searched below.
  cache.build_missing_importing_cache();
  const auto* trees = cache.importing_cache();
  auto entry = trees->find(container_);
  if (entry == trees->end()) {
    return base::Err(MavoError::NotFoundError(fmt::format("no tree history for {}", container_.debug_string())));
  }
  auto moves = entry->second.diff_cache->lock();
  Diff d(*moves, entry->second.tree_ops, log);
  // Both passes run inside one lambda, so a failure in either leads to the same rebuild before the
  // error is returned.
  auto out = [&]() -> base::Result<std::vector<TreeDeltaItem>, MavoError> {
    if (auto r = d.checkout(info.from_vv, info.from_frontiers); !r) return base::Err(std::move(r).error());
    return d.checkout_diff(info.from_vv, info.to_vv, info.to_frontiers);
  }();
  if (!out) d.rebuild();
  return out;
}

CalcResult TreeDiffCalculator::calculate_diff(ContainerIdx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                                              const OnNewContainer& on_new_container) {
  switch (mode_) {
    case TreeCalcMode::Crdt: {
      auto items = diff(log, info);
      if (!items) return base::Err(std::move(items).error());
      for (const TreeDeltaItem& item : *items) {
        if (std::holds_alternative<ti::Create>(item.action)) {
          // The map container of a node carries the node's own id. It is announced for descendants
          // recreated with their parent too, since they also arrive as Create items.
          on_new_container(mavo_common::ContainerID::new_normal(item.target.id(), mavo_common::ContainerType::Map));
        }
      }
      return std::pair(event::InternalDiff::Tree(delta::TreeDelta{std::move(*items)}), DiffMode::Checkout);
    }
    case TreeCalcMode::Linear: {
      delta::TreeDelta out{std::move(buffer_)};
      // A moved-from vector has an unspecified content, so it is cleared before the next round.
      buffer_.clear();
      return std::pair(event::InternalDiff::Tree(std::move(out)), DiffMode::Linear);
    }
    case TreeCalcMode::ImportGreaterUpdates: {
      delta::TreeDelta out{std::move(buffer_)};
      buffer_.clear();
      // The buffer holds ops in the order of the apply_change calls; lamport and then peer gives
      // the order in which the replay would take them.
      std::sort(out.diff.begin(), out.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
        const IdFull& x = a.last_effective_move_op_id;
        const IdFull& y = b.last_effective_move_op_id;
        if (x.lamport != y.lamport) return x.lamport < y.lamport;
        return x.peer < y.peer;
      });
      return std::pair(event::InternalDiff::Tree(std::move(out)), DiffMode::ImportGreaterUpdates);
    }
  }
  return base::Err(MavoError::Unknown("unknown tree calculator mode"));
}

// Returns to Crdt mode, in which apply_change ignores ops until start_tracking selects another
// mode.
void TreeDiffCalculator::finish_this_round() {
  buffer_.clear();
  mode_ = TreeCalcMode::Crdt;
}

}  // namespace mavo_internal::diff_calc::tree
