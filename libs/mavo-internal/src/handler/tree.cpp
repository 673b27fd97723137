// The tree handler: records create, move and delete ops with generated
// sibling positions in the open transaction, and reads the tree state. The
// detached branches work on the local forest (detached_tree.cpp).
#include "mavo_internal/handler/tree.h"

#include <memory>
#include <utility>

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/state.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

using container::tree::TreeOp;
using mavo_common::error::MavoTreeError;
using state::TreeState;
using state::tree_state::kDeletedTreeRoot;
using state::tree_state::WhenDisabled;
namespace te = delta::tree_external;

MavoError tree_err(MavoTreeError e) { return MavoError::TreeError(std::move(e)); }

// The op form of a parent: none at the top level, the deleted-root id for
// the deleted root.
std::optional<TreeID> op_parent(TreeParentId parent) {
  // A missing parent here is a programming error and not a caller's mistake, so it stops the
  // program. Public entry points have to turn such a parent down first, as create_at does with
  // InvalidParent.
  if (parent.is_unexist()) base::panic("a tree op cannot take a parent that does not exist");
  return parent.as_tree_id_with_deleted();
}

// Wraps one node change as the event hint of one op. An edit that records several ops, such as a
// respread, builds one hint per op and does not gather the items.
txn::EventHint tree_hint(TreeID target, delta::TreeExternalDiff action) {
  txn::hint::Tree h;
  h.items.push_back(delta::TreeDiffItem{target, std::move(action)});
  return txn::EventHint(std::move(h));
}

// The op sits behind a shared pointer to const, so holders of the content share one op and cannot
// alter it through that pointer.
op::RawOpContent tree_content(TreeOp op) {
  return op::RawOpContent(container::tree::SharedTreeOp(std::make_shared<const TreeOp>(std::move(op))));
}

[[noreturn]] void detached_stop(const char* what) {
  base::panic(std::string(what) + " needs a tree attached to a document");
}

}  // namespace

// Runs on_state on the tree state (attached) or on_local on the local
// forest (detached), each under its lock.
template <class S, class L>
auto TreeHandler::read(S&& on_state, L&& on_local) const {
  using R = std::invoke_result_t<S&, const TreeState&>;
  // R comes from on_state alone, so on_local must return something that converts to it. The guard
  // lives until the callback has returned, which is why callbacks hand out copies, and why they
  // must not call another reading method of this handler.
  if (auto* cell = storage_.detached()) {
    auto g = cell->lock();
    return Result<R>(on_local(std::as_const(g->value)));
  }
  return storage_.attached()->with_state([&](state::State& s) -> Result<R> {
    const TreeState* t = s.as_tree();
    // The handler is bound to a tree container, so another kind of state means broken internals.
    // It panics because a caller could do nothing useful with an error.
    if (t == nullptr) base::panic("the state of a tree handler is not a tree state");
    return on_state(*t);
  });
}

TreeHandler TreeHandler::new_detached() { return TreeHandler(MaybeDetached<Local>::new_detached(Local{})); }

bool operator==(const TreeHandler& a, const TreeHandler& b) { return a.storage_ == b.storage_; }

Handler TreeHandler::to_handler() const { return Handler(*this); }

ContainerID TreeHandler::id() const { return storage_.id_or_detached(ContainerType::Tree); }

ContainerIdx TreeHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::Tree); }

std::string TreeHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "TreeHandler " + a->id().to_string();
  return "TreeHandler Detached";
}

Result<MavoValue> TreeHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  // The temporary guard lives to the end of the full expression, so the value is built while the
  // forest is still locked. The flag selects the shallow form here and the deep form in
  // get_deep_value.
  return storage_.detached()->lock()->value.get_value(false);
}

Result<MavoValue> TreeHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  return storage_.detached()->lock()->value.get_value(true);
}

// ---- editing ----

Result<TreeID> TreeHandler::create_at(TreeParentId parent, std::size_t index) const {
  // Tested ahead of both branches, so attached and detached trees refuse these parents with the
  // same error. An Unexist parent let through would reach the panic in op_parent.
  if (parent.is_deleted() || parent.is_unexist()) return base::Err(tree_err(MavoTreeError::InvalidParent()));
  if (auto* cell = storage_.detached()) {
    auto g = cell->lock();
    const std::vector<TreeID>* list = g->value.children_of(parent);
    const std::size_t n = list == nullptr ? 0 : list->size();
    // Index n itself is allowed and appends. With 3 children, 0 to 3 pass and 4 fails with
    // IndexOutOfBound(3, 4); a parent without a child list counts as having 0 children and takes
    // only index 0.
    if (index > n) return base::Err(tree_err(MavoTreeError::IndexOutOfBound(n, index)));
    return g->value.create(TreeInner::link_of(parent), index);
  }
  // The range test is made here because create_with_txn hands its index on to the generator
  // without one. Code that calls create_with_txn directly has to bring an index no greater than
  // the child count.
  auto n = children_num(parent);
  if (!n) return base::Err(std::move(n).error());
  const std::size_t len = n->value_or(0);
  if (index > len) return base::Err(tree_err(MavoTreeError::IndexOutOfBound(len, index)));
  return storage_.attached()->with_txn(
      [&](txn::Transaction& t) { return create_with_txn(t, parent, index, WhenDisabled::NotEnabled); });
}

// Names the new node, asks the state for a sibling position, and then records the ops that put it
// there. The rule tells the generator what to do when fractional indexes are disabled; a
// NotEnabled answer becomes an error at the end.
Result<TreeID> TreeHandler::create_with_txn(txn::Transaction& txn, TreeParentId parent, std::size_t index,
                                            GenerationRule rule) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  if (auto p = parent.tree_id()) {
    // Asking the generator about an unknown parent would leave an empty
    // child list behind; the op would be refused with this error anyway.
    auto known = contains(*p);
    if (!known) return base::Err(std::move(known).error());
    if (!*known) return base::Err(tree_err(MavoTreeError::TreeNodeParentNotFound(*p)));
  }
  // The node takes its id from the counter the next op will get. The create must therefore be the
  // first op recorded in this transaction after this line; an op slipped in between would use up
  // that counter.
  const TreeID target(txn.peer(), txn.next_counter());
  auto gen = generate_position_at(target, parent, index, rule);
  if (!gen) return base::Err(std::move(gen).error());
  switch (gen->kind) {
    case FractionalIndexGenResult::Kind::Single:
      return create_with_position(txn, target, parent, index, std::move(gen->single));
    case FractionalIndexGenResult::Kind::Respread:
      // The generator found no room for a single key and returned new keys for a run of siblings,
      // with the new node first. For index 2 and three entries, the node is created at 2 and its
      // right neighbours are moved at 3 and 4.
      for (std::size_t i = 0; i < gen->respread.size(); ++i) {
        auto& [id, position] = gen->respread[i];
        // The map call drops the returned id so that both arms have the type Result<void>. A
        // shifted sibling gets index + i as both its new and its old index: the create has already
        // pushed it there, and the move changes its key but not its place.
        auto r = i == 0 ? create_with_position(txn, id, parent, index, std::move(position)).map([](TreeID) {})
                        : mov_with_position(txn, id, parent, index + i, std::move(position), index + i);
        if (!r) return base::Err(std::move(r).error());
      }
      return target;
    case FractionalIndexGenResult::Kind::NotEnabled:
      break;
  }
  return base::Err(tree_err(MavoTreeError::FractionalIndexNotEnabled()));
}

Result<TreeID> TreeHandler::create_with_position(txn::Transaction& txn, TreeID target, TreeParentId parent,
                                                 std::size_t index, FractionalIndex position) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // The position is copied into the op here and moved into the hint on the next line. Swapping the
  // two lines would build the op from a moved-from position.
  op::RawOpContent content = tree_content(TreeOp::create(target, op_parent(parent), position));
  txn::EventHint hint = tree_hint(target, te::Create{parent, index, std::move(position)});
  auto r = txn.apply_local_op((*a)->container_idx(), std::move(content), std::move(hint), (*a)->doc_inner());
  if (!r) return base::Err(std::move(r).error());
  return target;
}

Result<void> TreeHandler::move_to(TreeID target, TreeParentId parent, std::size_t index) const {
  if (auto* cell = storage_.detached()) return cell->lock()->value.mov(target, parent, index);
  return storage_.attached()->with_txn(
      [&](txn::Transaction& t) { return mov_with_txn(t, target, parent, index, WhenDisabled::NotEnabled); });
}

// Checks the request, takes the node out of its list when it stays under the same parent,
// generates a position, and records the move. On failure the list entry is put back. All checks
// that can refuse the move come before the first change to the state.
Result<void> TreeHandler::mov_with_txn(txn::Transaction& txn, TreeID target, TreeParentId parent,
                                       std::size_t index, GenerationRule rule) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  auto n_read = children_num(parent);
  if (!n_read) return base::Err(std::move(n_read).error());
  std::size_t n = n_read->value_or(0);
  auto under = is_parent(target, parent);
  if (!under) return base::Err(std::move(under).error());
  auto o = get_index_by_tree_id(target);
  if (!o) return base::Err(std::move(o).error());
  // A matching parent is not enough: a node without an index is not in the child list, so it must
  // be neither subtracted from the count nor taken out of the list.
  const bool same_parent = *under && o->has_value();
  if (same_parent) {
    // Moving a node to the place it already has succeeds without recording an op.
    if (index == **o) return {};
    // The node leaves the list before it is placed again, so one slot fewer is open. With 4
    // children, moving child 1 to index 3 passes, while index 4 fails with IndexOutOfBound(3, 4).
    // The count cannot wrap below zero, since the target itself is one of the children.
    n -= 1;
  }
  if (index > n) return base::Err(tree_err(MavoTreeError::IndexOutOfBound(n, index)));
  // This comes after the range test, so a request that is wrong in both ways reports the index
  // error.
  if (!o->has_value()) return base::Err(tree_err(MavoTreeError::TreeNodeDeletedOrNotExist(target)));
  const std::size_t old_index = **o;
  if (auto p = parent.tree_id()) {
    // Must stay ahead of generate_position_at, which would leave an empty child list behind for an
    // unknown parent.
    auto known = contains(*p);
    if (!known) return base::Err(std::move(known).error());
    if (!*known) return base::Err(tree_err(MavoTreeError::TreeNodeParentNotFound(*p)));
  }
  if (same_parent) {
    // Out of the list, so the generator places it among the others; the
    // move op puts it back, and a failure puts it back where it was.
    auto out = delete_position(parent, target);
    if (!out) return base::Err(std::move(out).error());
  }
  // The lambda gathers every failure of generating and recording into one result. A plain return
  // from the function would skip the restore below and leave the node missing from its child list.
  auto placed = [&]() -> Result<void> {
    auto gen = generate_position_at(target, parent, index, rule);
    if (!gen) return base::Err(std::move(gen).error());
    switch (gen->kind) {
      case FractionalIndexGenResult::Kind::Single:
        return mov_with_position(txn, target, parent, index, std::move(gen->single), old_index);
      case FractionalIndexGenResult::Kind::Respread:
        for (std::size_t i = 0; i < gen->respread.size(); ++i) {
          auto& [id, position] = gen->respread[i];
          auto r = mov_with_position(txn, id, parent, index + i, std::move(position), old_index);
          if (!r) return r;
        }
        return {};
      case FractionalIndexGenResult::Kind::NotEnabled:
        break;
    }
    return base::Err(tree_err(MavoTreeError::FractionalIndexNotEnabled()));
  }();
  // Only a move within one parent took the node out, so only that case needs putting back. If the
  // restore fails too, its error is returned in place of the first one.
  if (!placed && same_parent) {
    auto back = restore_position(target);
    if (!back) return back;
  }
  return placed;
}

// Puts a node that delete_position took out back into its parent's child list, using the parent,
// move id and position still stored on the node. It changes the state directly and records no op.
Result<void> TreeHandler::restore_position(TreeID target) const {
  return storage_.attached()->with_state([&](state::State& s) -> Result<void> {
    TreeState* t = s.as_tree();
    if (t == nullptr) base::panic("the state of a tree handler is not a tree state");
    const state::tree_state::TreeStateNode* node = t->get_node(target);
    // Nothing to do for an unknown node or for one that has an index again, for instance when a
    // respread failed after the target's own move had been applied.
    if (node == nullptr || t->get_index_by_tree_id(target).has_value()) return {};
    // node points into the state that mov is about to change, so the arguments are taken from a
    // copy.
    const state::tree_state::TreeStateNode keep = *node;
    return t->mov(target, keep.parent, keep.last_move_id, keep.position, false);
  });
}

// Records one move op with a position that is already chosen. The old index has to come from the
// caller: in a move under the same parent the target has left the child list by now, and its index
// can no longer be looked up.
Result<void> TreeHandler::mov_with_position(txn::Transaction& txn, TreeID target, TreeParentId parent,
                                            std::size_t index, FractionalIndex position,
                                            std::size_t old_index) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // Read before the op is applied, because the hint must name the parent the node is leaving.
  // Taking a node out of the child list does not clear the parent stored on it, so this still
  // works after delete_position.
  auto old_parent = get_node_parent(target);
  if (!old_parent) return base::Err(std::move(old_parent).error());
  if (!old_parent->has_value()) return base::Err(tree_err(MavoTreeError::TreeNodeDeletedOrNotExist(target)));
  op::RawOpContent content = tree_content(TreeOp::move(target, op_parent(parent), position));
  txn::EventHint hint = tree_hint(target, te::Move{parent, index, std::move(position), **old_parent, old_index});
  return txn.apply_local_op((*a)->container_idx(), std::move(content), std::move(hint), (*a)->doc_inner());
}

Result<void> TreeHandler::delete_(TreeID target) const {
  if (auto* cell = storage_.detached()) return cell->lock()->value.delete_(target);
  return storage_.attached()->with_txn([&](txn::Transaction& t) { return delete_with_txn(t, target); });
}

Result<void> TreeHandler::delete_with_txn(txn::Transaction& txn, TreeID target) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // The index and the parent are both read before the op, since the delete event reports where the
  // node was. A node that has no index is refused here, and no op is recorded for it.
  auto o = get_index_by_tree_id(target);
  if (!o) return base::Err(std::move(o).error());
  if (!o->has_value()) return base::Err(tree_err(MavoTreeError::TreeNodeDeletedOrNotExist(target)));
  auto old_parent = get_node_parent(target);
  if (!old_parent) return base::Err(std::move(old_parent).error());
  if (!old_parent->has_value()) return base::Err(tree_err(MavoTreeError::TreeNodeDeletedOrNotExist(target)));
  return txn.apply_local_op((*a)->container_idx(), tree_content(TreeOp::delete_(target)),
                            tree_hint(target, te::Delete{**old_parent, **o}), (*a)->doc_inner());
}

Result<void> TreeHandler::clear() const {
  if (auto* cell = storage_.detached()) {
    cell->lock()->value.clear();
    return {};
  }
  // This is a copied list, so the deletes below do not disturb the iteration. Each delete goes
  // through its own with_txn call, and the first failure ends the loop with that error.
  auto nodes = get_nodes_under(TreeParentId::Root());
  if (!nodes) return base::Err(std::move(nodes).error());
  for (const TreeNode& n : *nodes) {
    auto r = delete_(n.id);
    if (!r) return r;
  }
  return {};
}

// ---- diff replay ----

namespace {

// Root passes; a deleted or deleted-below parent ends the replay with
// false (nothing recorded).
Result<bool> parent_is_live(const TreeHandler& h, TreeParentId parent) {
  switch (parent.kind()) {
    case TreeParentId::Kind::Root:
      return true;
    case TreeParentId::Kind::Deleted:
    case TreeParentId::Kind::Node: {
      // The deleted root has an id of its own, so both cases go through the same test. A parent
      // the tree has never seen is an error (TreeNodeNotExist), which differs from the false given
      // for a deleted one.
      auto deleted = h.is_node_deleted(parent.is_deleted() ? kDeletedTreeRoot : *parent.tree_id());
      if (!deleted) return base::Err(std::move(deleted).error());
      return !*deleted;
    }
    case TreeParentId::Kind::Unexist:
      break;
  }
  base::panic("a replayed tree item cannot take a parent that does not exist");
}

// Where a node with this position would sit among the parent's children
// if the next op placed it.
Result<std::size_t> replay_index(const TreeHandler& h, TreeParentId parent, const FractionalIndex& position) {
  // Siblings may hold equal fractional indexes, and the IdLp then orders them. The lookup uses the
  // id the coming op will carry, so the result holds only if no other op is recorded before it.
  auto idlp = h.next_idlp();
  if (!idlp) return base::Err(std::move(idlp).error());
  auto index = h.get_index_by_fractional_index(parent, NodePosition(position, *idlp));
  if (!index) return base::Err(std::move(index).error());
  // A parent without a child list gives no index, and the node will be its first child at 0.
  return index->value_or(0);
}

}  // namespace

// Replays a move with a given position in place of a generated one. True means that an op was
// recorded; false means that nothing changed, either because the node is already there or because
// the parent is deleted.
Result<bool> TreeHandler::move_at_with_target_for_apply_diff(TreeParentId parent, FractionalIndex position,
                                                             TreeID target) const {
  if (!storage_.is_attached()) detached_stop("move_at_with_target_for_apply_diff");
  auto old_parent = get_node_parent(target);
  if (!old_parent) return base::Err(std::move(old_parent).error());
  auto old_position = get_position_by_tree_id(target);
  if (!old_position) return base::Err(std::move(old_position).error());
  // Parent and position must both match to skip the op. The same position under another parent, or
  // a new position under the same parent, is still a move.
  if (old_position->has_value() && *old_parent == std::optional<TreeParentId>(parent) &&
      **old_position == position) {
    return false;
  }
  auto old_index = get_index_by_tree_id(target);
  if (!old_index) return base::Err(std::move(old_index).error());
  if (!old_parent->has_value() || !old_index->has_value()) {
    base::panic("a replayed tree move names a node without a parent or an index: " + target.debug_string());
  }
  auto index = replay_index(*this, parent, position);
  if (!index) return base::Err(std::move(index).error());
  // The index was looked up with the target still in the list, so a move to the right counts it
  // once too often. In A, B, C, D, placing A between C and D finds 3; without A the place is 2,
  // giving B, C, A, D. A move to the left needs no correction.
  if (**old_parent == parent && **old_index < *index) *index -= 1;
  auto live = parent_is_live(*this, parent);
  // Passes on either the error or the plain false of a deleted parent.
  if (!live || !*live) return live;
  const BasicHandler* a = storage_.attached();
  auto r = a->with_txn([&](txn::Transaction& t) {
    // The op and the hint are built as arguments of one call, whose evaluation order is not fixed.
    // The position is therefore copied into both; moving it into one could leave the other empty.
    return t.apply_local_op(a->container_idx(), tree_content(TreeOp::move(target, op_parent(parent), position)),
                            tree_hint(target, te::Move{parent, *index, position, **old_parent, **old_index}),
                            a->doc_inner());
  });
  if (!r) return base::Err(std::move(r).error());
  return true;
}

// Replays a create for a node id that is already given. The id may be known to this tree from
// before, so the current parent decides whether to create the node, move it or leave it alone.
Result<bool> TreeHandler::create_at_with_target_for_apply_diff(TreeParentId parent, FractionalIndex position,
                                                               TreeID target) const {
  if (!storage_.is_attached()) detached_stop("create_at_with_target_for_apply_diff");
  struct Item {
    TreeParentId parent;
    TreeID target;
    std::optional<FractionalIndex> position;  // none: read when the item is taken
  };
  // Children are replayed after their parent, depth first, without
  // recursion: trees have no depth bound.
  std::vector<Item> stack{{parent, target, std::move(position)}};
  // Holds the outcome of the requested target, which is the first item taken. Later items do not
  // change the returned flag, but an error in one of them still ends the whole call.
  std::optional<bool> first;
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    if (!it.position) {
      auto p = get_position_by_tree_id(it.target);
      if (!p) return base::Err(std::move(p).error());
      if (!p->has_value()) {
        base::panic("a replayed tree node has a child without a position: " + it.target.debug_string());
      }
      it.position = std::move(**p);
    }
    auto done = [&](Result<bool> r) -> Result<void> {
      if (!r) return base::Err(std::move(r).error());
      if (!first) first = *r;
      return {};
    };
    auto current = get_node_parent(it.target);
    if (!current) return base::Err(std::move(current).error());
    // A node with no known parent is created. One that sits at the root or under a live node is
    // moved, since it is still visible elsewhere. One under the deleted root or under a deleted
    // node is created again.
    bool create = true;
    if (current->has_value()) {
      const TreeParentId cur = **current;
      // Already under the asked parent: nothing is recorded and the item counts as false. The
      // positions are not compared in this case.
      if (cur == it.parent) {
        if (auto r = done(false); !r) return base::Err(std::move(r).error());
        continue;
      }
      if (cur.is_root()) {
        create = false;
      } else if (cur.is_node()) {
        auto deleted = is_node_deleted(*cur.tree_id());
        if (!deleted) return base::Err(std::move(deleted).error());
        create = *deleted;
      }
    }
    if (!create) {
      // A moved node keeps its children, so none are pushed on the stack.
      if (auto r = done(move_at_with_target_for_apply_diff(it.parent, std::move(*it.position), it.target)); !r) {
        return base::Err(std::move(r).error());
      }
      continue;
    }
    auto live = parent_is_live(*this, it.parent);
    if (!live) return base::Err(std::move(live).error());
    // A create below a deleted parent is dropped quietly and counts as false, matching what the
    // move replay returns.
    if (!*live) {
      if (auto r = done(false); !r) return base::Err(std::move(r).error());
      continue;
    }
    auto index = replay_index(*this, it.parent, *it.position);
    if (!index) return base::Err(std::move(index).error());
    auto kids = storage_.attached()->with_txn([&](txn::Transaction& t) -> Result<std::optional<std::vector<TreeID>>> {
      auto r = create_with_position(t, it.target, it.parent, *index, *it.position);
      if (!r) return base::Err(std::move(r).error());
      // Read straight after the create, within the same with_txn call. An id known from before may
      // still have nodes listed under it.
      return children(TreeParentId::Node(it.target));
    });
    if (!kids) return base::Err(std::move(kids).error());
    if (auto r = done(true); !r) return base::Err(std::move(r).error());
    if (kids->has_value()) {
      const std::vector<TreeID>& list = **kids;
      // The stack hands out the last item first, so the children go on in reverse. For a list A, B
      // the push order is B, A, and A is taken before B.
      for (auto c = list.rbegin(); c != list.rend(); ++c) {
        stack.push_back(Item{TreeParentId::Node(it.target), *c, std::nullopt});
      }
    }
  }
  // Each pass of the loop either returns an error or calls done, and the stack starts with one
  // item, so first is set by now. The fallback only satisfies the type.
  return first.value_or(false);
}

Result<void> TreeHandler::enable_fractional_index(std::uint8_t jitter) const {
  const BasicHandler* a = storage_.attached();
  // A detached tree has nothing to switch on, as is_fractional_index_enabled reports true for it,
  // so the call succeeds without effect.
  if (a == nullptr) return {};
  return a->with_state([&](state::State& s) -> Result<void> {
    TreeState* t = s.as_tree();
    if (t == nullptr) base::panic("the state of a tree handler is not a tree state");
    t->enable_fractional_index(jitter);
    return {};
  });
}

// ---- reading ----

Result<std::optional<std::vector<TreeID>>> TreeHandler::children(TreeParentId parent) const {
  using Out = std::optional<std::vector<TreeID>>;
  // An empty optional means that the parent has no child list, which is not the same as an empty
  // list. Both forms copy the ids, so the result stays usable after the lock is released.
  return read(
      [&](const TreeState& t) -> Out {
        const state::tree_state::NodeChildren* kids = t.get_children(parent);
        if (kids == nullptr) return std::nullopt;
        std::vector<TreeID> out;
        out.reserve(kids->len());
        kids->for_each([&](const NodePosition&, TreeID id) { out.push_back(id); });
        return out;
      },
      [&](const TreeInner& d) -> Out {
        const std::vector<TreeID>* list = d.children_of(parent);
        if (list == nullptr) return std::nullopt;
        return *list;
      });
}

Result<std::optional<std::vector<std::pair<TreeID, std::optional<FractionalIndex>>>>>
TreeHandler::children_with_positions(TreeParentId parent) const {
  using List = std::vector<std::pair<TreeID, std::optional<FractionalIndex>>>;
  using Out = std::optional<List>;
  return read(
      [&](const TreeState& t) -> Out {
        const state::tree_state::NodeChildren* kids = t.get_children(parent);
        if (kids == nullptr) return std::nullopt;
        List out;
        out.reserve(kids->len());
        kids->for_each([&](const NodePosition&, TreeID id) {
          const state::tree_state::TreeStateNode* n = t.get_node(id);
          out.emplace_back(id, n == nullptr ? std::nullopt : n->position);
        });
        return out;
      },
      [&](const TreeInner& d) -> Out {
        const std::vector<TreeID>* list = d.children_of(parent);
        if (list == nullptr) return std::nullopt;
        List out;
        out.reserve(list->size());
        for (const TreeID& id : *list) {
          std::optional<FractionalIndex> key;
          // The detached forest orders siblings by their place in the list and keeps no keys. Each
          // linked node reports the same default key, so these keys cannot be used to sort or
          // compare detached siblings.
          if (d.parent_links.find(id) != d.parent_links.end()) key = FractionalIndex::default_();
          out.emplace_back(id, std::move(key));
        }
        return out;
      });
}

Result<std::optional<std::size_t>> TreeHandler::children_num(TreeParentId parent) const {
  using Out = std::optional<std::size_t>;
  return read(
      [&](const TreeState& t) -> Out {
        const state::tree_state::NodeChildren* kids = t.get_children(parent);
        // Callers that need a plain count, such as create_at and mov_with_txn, read the empty
        // result as 0.
        if (kids == nullptr) return std::nullopt;
        return kids->len();
      },
      [&](const TreeInner& d) -> Out {
        const std::vector<TreeID>* list = d.children_of(parent);
        if (list == nullptr) return std::nullopt;
        return list->size();
      });
}

// Answers whether the tree knows the id, without testing for deletion. Code that needs a live node
// must ask is_node_deleted as well.
Result<bool> TreeHandler::contains(TreeID target) const {
  return read([&](const TreeState& t) { return t.get_node(target) != nullptr; },
              [&](const TreeInner& d) { return d.map.find(target) != d.map.end(); });
}

Result<bool> TreeHandler::is_node_unexist(TreeID target) const {
  auto r = contains(target);
  if (!r) return r;
  return !*r;
}

Result<bool> TreeHandler::is_node_deleted(TreeID target) const {
  auto r = read([&](const TreeState& t) { return t.is_node_deleted(target); },
                [&](const TreeInner& d) { return d.is_node_deleted(target); });
  if (!r) return base::Err(std::move(r).error());
  // Neither true nor false fits an unknown id, so the empty answer of the state becomes an error.
  // Callers can rely on the flag being about a known node.
  if (!r->has_value()) return base::Err(tree_err(MavoTreeError::TreeNodeNotExist(target)));
  return **r;
}

Result<bool> TreeHandler::is_parent(TreeID target, TreeParentId parent) const {
  auto p = get_node_parent(target);
  if (!p) return base::Err(std::move(p).error());
  // Compares two optionals: an unknown target has no parent and so gives false, not an error.
  return *p == std::optional<TreeParentId>(parent);
}

Result<std::optional<TreeParentId>> TreeHandler::get_node_parent(TreeID target) const {
  using Out = std::optional<TreeParentId>;
  return read(
      [&](const TreeState& t) -> Out {
        const state::tree_state::TreeStateNode* n = t.get_node(target);
        if (n == nullptr) return std::nullopt;
        return n->parent;
      },
      [&](const TreeInner& d) { return d.get_node_parent(target); });
}

Result<std::optional<std::size_t>> TreeHandler::get_index_by_tree_id(TreeID target) const {
  return read([&](const TreeState& t) { return t.get_index_by_tree_id(target); },
              [&](const TreeInner& d) { return d.get_index_by_tree_id(target); });
}

Result<std::optional<FractionalIndex>> TreeHandler::get_position_by_tree_id(TreeID target) const {
  using Out = std::optional<FractionalIndex>;
  return read(
      [&](const TreeState& t) -> Out {
        const state::tree_state::TreeStateNode* n = t.get_node(target);
        if (n == nullptr) return std::nullopt;
        return n->position;
      },
      [&](const TreeInner& d) -> Out {
        if (d.parent_links.find(target) == d.parent_links.end()) return std::nullopt;
        return FractionalIndex::default_();
      });
}

Result<std::optional<std::size_t>> TreeHandler::get_index_by_fractional_index(
    TreeParentId parent, const NodePosition& position) const {
  if (!storage_.is_attached()) detached_stop("get_index_by_fractional_index");
  // read needs a callback for each form; the stop above keeps the detached one from running.
  return read([&](const TreeState& t) { return t.get_index_by_position(parent, position); },
              [](const TreeInner&) -> std::optional<std::size_t> { return std::nullopt; });
}

Result<FractionalIndexGenResult> TreeHandler::generate_position_at(TreeID target, TreeParentId parent,
                                                                   std::size_t index, GenerationRule rule) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) detached_stop("generate_position_at");
  // Uses with_state and not read, because the generator needs the state mutable: even a request
  // for a position can add a child list.
  return a->with_state([&](state::State& s) -> Result<FractionalIndexGenResult> {
    TreeState* t = s.as_tree();
    if (t == nullptr) base::panic("the state of a tree handler is not a tree state");
    return t->generate_position_at(target, parent, index, rule);
  });
}

// Takes the node out of the child list of the state only; the node stays known and no op is
// recorded. The caller must follow up with a move op or restore_position, otherwise the node stays
// without an index.
Result<void> TreeHandler::delete_position(TreeParentId parent, TreeID target) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) detached_stop("delete_position");
  return a->with_state([&](state::State& s) -> Result<void> {
    TreeState* t = s.as_tree();
    if (t == nullptr) base::panic("the state of a tree handler is not a tree state");
    t->try_delete_position_cache(parent, target);
    return {};
  });
}

Result<std::vector<TreeNode>> TreeHandler::get_nodes_under(TreeParentId parent) const {
  return read([&](const TreeState& t) { return t.get_all_tree_nodes_under(parent); },
              [&](const TreeInner& d) { return d.get_nodes_under(parent); });
}

Result<std::vector<TreeNodeWithChildren>> TreeHandler::get_all_hierarchy_nodes_under(TreeParentId parent) const {
  return read([&](const TreeState& t) { return t.get_all_hierarchy_nodes_under(parent); },
              [&](const TreeInner& d) { return d.get_all_hierarchy_nodes_under(parent); });
}

Result<MapHandler> TreeHandler::get_meta(TreeID target) const {
  if (auto* cell = storage_.detached()) {
    auto g = cell->lock();
    auto it = g->value.map.find(target);
    if (it == g->value.map.end()) return base::Err(tree_err(MavoTreeError::TreeNodeNotExist(target)));
    return it->second;
  }
  // The container id of the metadata is computed from the node id, so one can be formed for a node
  // that does not exist. This test is what turns such ids down.
  auto gone = is_node_unexist(target);
  if (!gone) return base::Err(std::move(gone).error());
  if (*gone) return base::Err(tree_err(MavoTreeError::TreeNodeNotExist(target)));
  auto h = Handler::new_attached(state::tree_state::meta_container_id(target), storage_.attached()->doc_inner());
  if (!h) return base::Err(std::move(h).error());
  const MapHandler* m = h->as_map();
  if (m == nullptr) base::panic("the metadata map of a tree node is not a map");
  return *m;
}

Result<bool> TreeHandler::is_fractional_index_enabled() const {
  if (!storage_.is_attached()) return true;
  return read([](const TreeState& t) { return t.is_fractional_index_enabled(); },
              [](const TreeInner&) { return true; });
}

// Previews the id and lamport of the next op without using them up. The value is out of date as
// soon as another op is recorded.
Result<IdLp> TreeHandler::next_idlp() const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) detached_stop("next_idlp");
  return a->with_txn([](txn::Transaction& t) -> Result<IdLp> { return IdLp(t.peer(), t.next_lamport()); });
}

Result<TreeID> TreeHandler::__internal__next_tree_id() const {
  if (auto* cell = storage_.detached()) {
    // Detached nodes have no peer, so the largest peer id stands in, paired with the forest's own
    // counter. The counter is only read: two calls in a row return the same id.
    return TreeID(std::numeric_limits<mavo_common::PeerID>::max(), cell->lock()->value.next_counter);
  }
  return storage_.attached()->with_txn(
      [](txn::Transaction& t) -> Result<TreeID> { return TreeID(t.peer(), t.next_counter()); });
}

// Copies the handlers out under the lock, so the caller can work on them after it is released. An
// attached tree gives an empty list.
std::vector<MapHandler> TreeHandler::detached_meta_maps() const {
  std::vector<MapHandler> out;
  if (auto* cell = storage_.detached()) {
    auto g = cell->lock();
    out.reserve(g->value.map.size());
    for (const auto& [id, meta] : g->value.map) out.push_back(meta);
  }
  return out;
}

}  // namespace mavo_internal::handler
