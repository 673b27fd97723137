/*
 * Keeps the tree's moves per node, with a flag on each record that tells whether it took effect,
 * and answers parent questions from the newest effective one. Callers apply moves in rising
 * lamport order and take them back to step to an older state. A separate parent-to-children map
 * mirrors the same state, so that a subtree can be listed when its root reappears.
 * min_lamport_of_version_diff tells the caller how far back such a step has to go.
 */
#include "mavo_internal/diff_calc/tree/tree_cache_for_diff.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc::tree {

using state::tree_state::kDeletedTreeRoot;

namespace {

MavoError broken(std::string what) { return MavoError::DecodeError("tree move cache: " + std::move(what)); }

}  // namespace

TreeParentId op_parent(const TreeOp& op) {
  if (op.kind == TreeOp::Kind::Delete) return TreeParentId::Deleted();
  return TreeParentId::from_tree_id(op.parent);
}

std::optional<FractionalIndex> op_position(const TreeOp& op) {
  if (op.kind == TreeOp::Kind::Delete) return std::nullopt;
  return op.position;
}

// Moves target between child sets so that the map follows one effective move or its undo. An
// unexist old parent means there is nothing to remove. An unexist new parent files the node under
// that key, which push_children_creation does not look up.
base::Result<void, MavoError> TreeParentToChildrenCache::record_change(TreeID target, TreeParentId old_parent,
                                                                      TreeParentId new_parent) {
  if (!old_parent.is_unexist()) {
    auto it = cache.find(old_parent);
    bool removed = false;
    if (it != cache.end()) removed = it.value().erase(target) > 0;
    // The node may be filed under another parent than the one given, so the other sets are
    // searched before this counts as an error.
    if (!removed) {
      for (auto scan = cache.begin(); scan != cache.end() && !removed; ++scan) {
        removed = scan.value().erase(target) > 0;
      }
    }
    if (!removed) {
      return base::Err(broken(fmt::format("target {} should be present in TreeParentToChildrenCache before moving "
                                          "from {} to {}",
                                          target.debug_string(), old_parent.debug_string(),
                                          new_parent.debug_string())));
    }
  }
  cache[new_parent].insert(target);
  return {};
}

// Judges a move against the state left by the moves already applied, which is why callers must go
// in lamport order: the flag is fixed here and not revisited when an earlier move arrives later. A
// move without effect is stored too, so that take can find it again.
base::Result<bool, MavoError> TreeCacheForDiff::apply(MoveLamportAndID record) {
  const TreeOp& op = *record.op;
  const TreeParentId parent = op_parent(op);
  bool effective = true;
  if (op.target == kDeletedTreeRoot) {
    // The deleted root is no node.
    effective = false;
  } else if (const auto p = parent.tree_id()) {
    // A parent that does not exist (yet) cannot take a child: this keeps
    // self-parents and children made before their parent out of the cache.
    if (last_effective_move(*p) == nullptr) {
      effective = false;
    } else {
      // is_ancestor_of counts the parent itself, so moving a node below itself is refused just
      // like moving it below a descendant.
      auto cycle = is_ancestor_of(op.target, parent);
      if (!cycle) return base::Err(std::move(cycle).error());
      effective = !*cycle;
    }
  }
  max_applied_lamport = std::max(max_applied_lamport, record.lamport);
  // Versions hold exclusive ends, so counter 4 gives end 5. The sum is made in 64 bits and capped,
  // because INT32_MAX + 1 would overflow a Counter.
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{record.counter} + 1, INT32_MAX);
  if (end <= 0) {
    current_version.remove(record.peer);
  } else {
    current_version.insert(record.peer, static_cast<mavo_common::Counter>(end));
  }
  record.effective = effective;
  moves[op.target].insert(std::move(record));
  return effective;
}

// Removes the record of one op and returns it with its effective flag, from which the undo pass
// learns whether the tree changed. An op that was not applied gives nullopt. The node keeps its
// entry in moves even when its set becomes empty, so a lookup there must cope with an empty set.
std::optional<MoveLamportAndID> TreeCacheForDiff::take(mavo_common::PeerID peer, Lamport lamport,
                                                       mavo_common::Counter counter, const TreeOp& op) {
  auto it = moves.find(op.target);
  if (it == moves.end()) return std::nullopt;
  MoveLamportAndID key;
  key.peer = peer;
  key.lamport = lamport;
  key.counter = counter;
  auto& set = it.value();
  auto found = set.find(key);
  if (found == set.end()) return std::nullopt;
  MoveLamportAndID out = *found;
  set.erase(found);
  return out;
}

// Walks from the newest record to the oldest and skips those without effect. The pointer refers to
// a record inside the cache, so it must not be kept across apply or take.
const MoveLamportAndID* TreeCacheForDiff::last_effective_move(TreeID node) const {
  auto it = moves.find(node);
  if (it == moves.end()) return nullptr;
  for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
    if (r->effective) return &*r;
  }
  return nullptr;
}

std::tuple<TreeParentId, std::optional<FractionalIndex>, IdFull> TreeCacheForDiff::get_parent_with_id(
    TreeID node) const {
  const MoveLamportAndID* last = last_effective_move(node);
  if (last == nullptr) return {TreeParentId::Unexist(), std::nullopt, kNoneMoveId};
  return {op_parent(*last->op), op_position(*last->op), last->id_full()};
}

// Both walks end after one step more than there are nodes with records (the
// first node may have none): a longer chain holds a cycle.
base::Result<bool, MavoError> TreeCacheForDiff::is_parent_deleted(TreeParentId parent) const {
  std::size_t steps = 0;
  while (const auto n = parent.tree_id()) {
    if (++steps > moves.size() + 1) return base::Err(broken(fmt::format("a parent cycle at {}", n->debug_string())));
    parent = std::get<0>(get_parent_with_id(*n));
  }
  return parent.is_deleted();
}

base::Result<bool, MavoError> TreeCacheForDiff::is_ancestor_of(TreeID ancestor, TreeParentId parent) const {
  std::size_t steps = 0;
  while (const auto n = parent.tree_id()) {
    if (*n == ancestor) return true;
    if (++steps > moves.size() + 1) return base::Err(broken(fmt::format("a parent cycle at {}", n->debug_string())));
    parent = std::get<0>(get_parent_with_id(*n));
  }
  return false;
}

// Appends a Create for each node below node, but not for node itself, whose item the caller has
// already added. Siblings are written together and their subtrees follow, last sibling first: with
// children A and B, where A holds D and B holds C, the output is A, B, C, D. A parent thus comes
// before its children.
base::Result<void, MavoError> TreeCacheForDiff::push_children_creation(TreeID node,
                                                                       const TreeParentToChildrenCache& children,
                                                                       std::vector<delta::TreeDeltaItem>& out) const {
  struct Child {
    TreeID id;
    std::optional<FractionalIndex> position;
    IdFull last;
  };
  std::vector<TreeID> stack{node};
  std::vector<Child> found;
  std::size_t visited = 0;
  while (!stack.empty()) {
    const TreeID p = stack.back();
    stack.pop_back();
    if (++visited > moves.size() + 1) {
      return base::Err(broken(fmt::format("a parent cycle below {}", node.debug_string())));
    }
    auto it = children.cache.find(TreeParentId::Node(p));
    if (it == children.cache.end()) continue;
    found.clear();
    for (const TreeID child : it->second) {
      const MoveLamportAndID* last = last_effective_move(child);
      if (last == nullptr || child == kDeletedTreeRoot) {
        return base::Err(broken(fmt::format("child {} has no last effective move", child.debug_string())));
      }
      // The children map and the move records must agree; a mismatch means that a record_change
      // was missed or misplaced.
      if (!(op_parent(*last->op) == TreeParentId::Node(p))) {
        return base::Err(broken(fmt::format("child {} is not under {}", child.debug_string(), p.debug_string())));
      }
      found.push_back(Child{child, op_position(*last->op), last->id_full()});
    }
    // The tree state's sibling order.
    std::stable_sort(found.begin(), found.end(), [](const Child& a, const Child& b) {
      if (a.position.has_value() != b.position.has_value()) return !a.position.has_value();
      if (a.position && a.position->as_bytes() != b.position->as_bytes()) {
        return a.position->as_bytes() < b.position->as_bytes();
      }
      if (a.last.lamport != b.last.lamport) return a.last.lamport < b.last.lamport;
      return a.last.peer < b.last.peer;
    });
    for (const Child& c : found) {
      out.push_back(delta::TreeDeltaItem{
          c.id, delta::tree_internal::Create{TreeParentId::Node(p), c.position.value_or(FractionalIndex())}, c.last});
    }
    for (const Child& c : found) stack.push_back(c.id);
  }
  return {};
}

// Finds the smallest lamport among the ops that are in just one of the two versions, or nullopt
// when there are none. Everything below it is common to both, so replay can start there.
base::Result<std::optional<Lamport>, MavoError> min_lamport_of_version_diff(const version::VersionVector& a,
                                                                          const version::VersionVector& b,
                                                                          const oplog::OpLog& log) {
  std::optional<Lamport> best;
  auto spans = [&](const version::VersionVector& x,
                   const version::VersionVector& y) -> base::Result<void, MavoError> {
    for (const auto& [peer, end] : x) {
      if (end <= 0) continue;
      // Lamports rise with a peer's counter, so the first op of the surplus is enough: with ends 5
      // and 3, the op at counter 3 is looked up.
      const mavo_common::Counter start = y.clamped(peer);
      if (end <= start) continue;
      const mavo_common::ID first(peer, start);
      auto lamport = log.dag().try_get_lamport(first);
      if (!lamport) return base::Err(std::move(lamport).error());
      if (!*lamport) {
        return base::Err(MavoError::NotFoundError(
            fmt::format("op {} of a tree diff version is not in the DAG", first.debug_string())));
      }
      if (!best || **lamport < *best) best = **lamport;
    }
    return {};
  };
  // Each call sees what its first argument has beyond the second, so both directions are needed.
  if (auto r = spans(a, b); !r) return base::Err(std::move(r).error());
  if (auto r = spans(b, a); !r) return base::Err(std::move(r).error());
  return best;
}

}  // namespace mavo_internal::diff_calc::tree
