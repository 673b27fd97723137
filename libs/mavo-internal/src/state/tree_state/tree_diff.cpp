// The tree state's side of the container-state interface: resolved diffs
// applied and reported as user-facing tree diffs, local ops, the whole tree
// as a diff, its value and its child containers.
#include <deque>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "mavo_internal/state/tree_state.h"

namespace mavo_internal::state::tree_state {

namespace {

using delta::TreeDiff;
using delta::TreeDiffItem;
namespace ti = delta::tree_internal;
namespace te = delta::tree_external;

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

// The parent an action names, for the actions that name one.
std::optional<TreeParentId> parent_of(const delta::TreeInternalDiff& a) {
  return std::visit(
      [](const auto& x) -> std::optional<TreeParentId> {
        // Decided at compile time for each alternative; one without a parent member yields
        // nothing, so the self-parent test does not apply to it.
        if constexpr (requires { x.parent; }) {
          return x.parent;
        } else {
          return std::nullopt;
        }
      },
      a);
}

}  // namespace

// Panics if the node has no index, so callers ask is_visible first.
std::size_t TreeState::index_of_visible(TreeID target) const {
  const std::optional<std::size_t> i = get_index_by_tree_id(target);
  if (!i) unreachable();
  return *i;
}

// Takes a node out of the node table and out of its parent's child list, as if it had never been
// created. An unknown target is left alone.
void TreeState::uncreate(TreeID target) {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return;
  // Copied before the erase destroys the node, because the child list is found through it.
  const TreeParentId parent = it->second.parent;
  nodes_.erase(it);
  // Under Deleted too: a listed child must stay in the node table.
  auto c = children_.find(parent);
  // A node in the table always has a parent with a child list; anything else is a broken state.
  if (c == children_.end()) unreachable();
  c.value().delete_child(target);
}

// Applies the items in order without reporting them. A diff of another container type changes
// nothing. The result of each move is dropped, so a refused one is skipped and the remaining items
// still apply.
Result<void> TreeState::apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) {
  delta::TreeDelta* d = diff.as_tree();
  if (d == nullptr) return {};
  for (delta::TreeDeltaItem& item : d->diff) {
    const TreeID target = item.target;
    // A node can never be its own parent, whatever the sender claims.
    if (const auto p = parent_of(item.action); p && *p == TreeParentId::Node(target)) continue;
    const IdFull id = item.last_effective_move_op_id;
    if (std::holds_alternative<ti::UnCreate>(item.action)) {
      uncreate(target);
    } else if (auto* del = std::get_if<ti::Delete>(&item.action)) {
      (void)mov(target, del->parent, id, std::move(del->position), false);
    } else if (auto* mid = std::get_if<ti::MoveInDelete>(&item.action)) {
      (void)mov(target, mid->parent, id, std::move(mid->position), false);
    } else {
      // What is left carries both a parent and a position. The position is moved out of the item,
      // which is not read again.
      auto [parent, position] = std::visit(
          [](auto& x) -> std::pair<TreeParentId, FractionalIndex> {
            if constexpr (requires { x.position.as_bytes(); }) {
              return {x.parent, std::move(x.position)};
            } else {
              unreachable();
            }
          },
          item.action);
      // Only a checkout places without the check; operations of other peers
      // handed over as they came are checked too.
      (void)mov(target, parent, id, std::move(position), ctx.mode != DiffMode::Checkout);
    }
  }
  return {};
}

// Does the same moves as apply_diff and records what a user would see. Each index describes the
// tree at the moment of its own item, so the events only make sense replayed in order. Nodes
// outside the visible tree change silently.
Result<Diff> TreeState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) {
  TreeDiff out;
  delta::TreeDelta* d = diff.as_tree();
  if (d == nullptr) return Diff::Tree(std::move(out));
  auto emit = [&](TreeID target, delta::TreeExternalDiff action) {
    out.diff.push_back(TreeDiffItem{target, std::move(action)});
  };
  for (delta::TreeDeltaItem& item : d->diff) {
    const TreeID target = item.target;
    // The same skip as in apply_diff, so both leave the same state behind.
    if (const auto p = parent_of(item.action); p && *p == TreeParentId::Node(target)) continue;
    const IdFull id = item.last_effective_move_op_id;

    if (std::holds_alternative<ti::UnCreate>(item.action)) {
      // Reported before the removal, since parent and index can no longer be looked up afterwards.
      if (is_visible(target)) emit(target, te::Delete{nodes_.at(target).parent, index_of_visible(target)});
      uncreate(target);
      continue;
    }
    if (auto* del = std::get_if<ti::Delete>(&item.action)) {
      // The old place is read before the move. A target that is already hidden gives no event.
      if (is_visible(target)) emit(target, te::Delete{nodes_.at(target).parent, index_of_visible(target)});
      (void)mov(target, del->parent, id, std::move(del->position), false);
      continue;
    }
    // Moves within the deleted part are never visible, so there is nothing to report.
    if (auto* mid = std::get_if<ti::MoveInDelete>(&item.action)) {
      (void)mov(target, mid->parent, id, std::move(mid->position), false);
      continue;
    }

    const bool is_create = std::holds_alternative<ti::Create>(item.action);
    TreeParentId parent;
    FractionalIndex position;
    if (auto* c = std::get_if<ti::Create>(&item.action)) {
      parent = c->parent;
      position = std::move(c->position);
    } else {
      auto& m = std::get<ti::Move>(item.action);
      parent = m.parent;
      position = std::move(m.position);
    }

    if (ctx.mode == DiffMode::Checkout) {
      // The calculator sends a revived subtree node by node, so nothing is
      // added here; an item that would hide a node (never sent) still
      // reports it gone.
      const bool was_visible = is_visible(target);
      // The old place has to be noted before mov overwrites it.
      TreeParentId old_parent;
      std::size_t old_index = 0;
      if (!is_create) {
        const TreeStateNode* old = get_node(target);
        // An item that is not a create must name a node the state already knows.
        if (old == nullptr) unreachable();
        old_parent = old->parent;
        if (was_visible) old_index = index_of_visible(target);
      }
      (void)mov(target, parent, id, position, false);
      if (!is_visible(target)) {
        if (!is_create && was_visible) emit(target, te::Delete{old_parent, old_index});
      } else if (is_create || !was_visible) {
        // The index is taken after the move, when the node already stands among its new siblings.
        // The position was passed to mov without being moved from because it is needed here.
        emit(target, te::Create{parent, index_of_visible(target), position});
      } else {
        // With siblings A, B, C, moving A behind B reports old index 0 and new index 1, as the
        // list is then B, A, C.
        emit(target, te::Move{parent, index_of_visible(target), position, old_parent, old_index});
      }
      continue;
    }

    // Import, incremental import and linear application: checked.
    const TreeStateNode* before = get_node(target);
    const bool existed = before != nullptr;
    TreeParentId old_parent;
    bool position_changed = true;
    bool was_visible = false;
    std::size_t old_index = 0;
    if (existed) {
      // Values are copied out of the node here, because mov may change what before points to.
      old_parent = before->parent;
      // Compares the fractional index bytes only; a node without a stored position counts as
      // changed.
      position_changed = !before->position || !(before->position->as_bytes() == position.as_bytes());
      was_visible = is_visible(target);
      if (was_visible) old_index = index_of_visible(target);
    }
    // A refused move, such as one that would form a cycle, leaves no event.
    if (!mov(target, parent, id, position, true)) continue;
    const bool now_visible = is_visible(target);
    if (was_visible) {
      if (!now_visible) {
        emit(target, te::Delete{old_parent, old_index});
        continue;
      }
      const std::size_t index = index_of_visible(target);
      // The node ended up exactly where it was, so only its last move id can differ, and that is
      // nothing a user sees.
      if (parent == old_parent && index == old_index && !position_changed) continue;
      emit(target, te::Move{parent, index, position, old_parent, old_index});
      continue;
    }
    // Hidden before and after, so the move is applied but not shown.
    if (!now_visible) continue;
    emit(target, te::Create{parent, index_of_visible(target), position});
    // Only a node known before can bring a subtree back with it.
    if (!existed) continue;
    // Back from a deleted subtree: the subtree shows again.
    std::vector<TreeID> stack{target};
    while (!stack.empty()) {
      const TreeID n = stack.back();
      stack.pop_back();
      const NodeChildren* kids = get_children(TreeParentId::Node(n));
      if (kids == nullptr) continue;
      std::size_t i = 0;
      kids->for_each([&](const NodePosition& pos, TreeID child) {
        // Emitted while its parent is handled, so a parent's Create always comes before those of
        // its children. The indexes count up from 0 within each parent, in sibling order.
        emit(child, te::Create{TreeParentId::Node(n), i++, pos.position});
        stack.push_back(child);
      });
    }
  }
  return Diff::Tree(std::move(out));
}

// Applies an operation made in this document. Unlike the diffs above, a refused move is returned
// to the caller as an error. The containers returned are those cut off by the operation, which
// happens only for a delete.
Result<std::vector<ContainerID>> TreeState::apply_local_op(const op::RawOp& raw, const op::Op&) {
  const auto* shared = raw.content.get_if<container::tree::SharedTreeOp>();
  if (shared == nullptr || *shared == nullptr) unreachable();
  const container::tree::TreeOp& top = **shared;
  const IdFull id(raw.id.peer, raw.lamport, raw.id.counter);
  if (top.kind == container::tree::TreeOp::Kind::Delete) {
    // Deleting is a move under Deleted without a position; the node stays in the table, so a later
    // move can bring it back.
    auto r = mov(top.target, TreeParentId::Deleted(), id, std::nullopt, true);
    if (!r) return base::Err(std::move(r).error());
    return std::vector<ContainerID>{meta_container_id(top.target)};
  }
  auto r = mov(top.target, TreeParentId::from_tree_id(top.parent), id, top.position, true);
  if (!r) return base::Err(std::move(r).error());
  return std::vector<ContainerID>{};
}

// Describes the whole visible tree as creations, level by level, so that each parent exists before
// its children are added. Root children A and B, with C under A, give A, B, C. Deleted nodes are
// left out, as the walk starts at Root.
Result<Diff> TreeState::to_diff(const SharedArena&, const DocRef&) {
  TreeDiff out;
  struct Item {
    TreeID id;
    TreeParentId parent;
    std::size_t index;
    FractionalIndex position;
  };
  std::deque<Item> queue;
  // The index is the place in the sibling order, so creating the children one after another
  // appends each at the end.
  auto enqueue = [&](TreeParentId p) {
    const NodeChildren* kids = get_children(p);
    if (kids == nullptr) return;
    std::size_t i = 0;
    kids->for_each([&](const NodePosition& pos, TreeID id) { queue.push_back(Item{id, p, i++, pos.position}); });
  };
  enqueue(TreeParentId::Root());
  while (!queue.empty()) {
    // Moved out before the pop, which destroys the front element.
    Item it = std::move(queue.front());
    queue.pop_front();
    if (nodes_.find(it.id) == nodes_.end()) unreachable();
    out.diff.push_back(TreeDiffItem{it.id, te::Create{it.parent, it.index, std::move(it.position)}});
    enqueue(TreeParentId::Node(it.id));
  }
  return Diff::Tree(std::move(out));
}

// Builds nested values bottom-up with its own stack instead of recursion, so a very deep tree does
// not use up the call stack. Each node is visited twice: first to queue its children, then to
// build its map once their values are ready.
base::Result<MavoValue, MavoError> TreeNodeWithChildren::into_value() && {
  struct Work {
    TreeNodeWithChildren* node;
    bool expanded;
  };
  std::vector<Work> work{{this, false}};
  std::vector<MavoValue> values;
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    TreeNodeWithChildren& n = *w.node;
    if (!w.expanded) {
      // The node goes back below its children, and these are pushed in reverse so that they pop,
      // and leave their values, in sibling order.
      work.push_back({&n, true});
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) work.push_back({&*it, false});
      continue;
    }
    // The children finished last, so their values are the last k on the stack. A node with
    // children X and Y takes the top two, X before Y, and leaves one value in their place.
    const std::size_t k = n.children.size();
    if (values.size() < k) base::panic("tree value: fewer values than children");
    std::vector<MavoValue> kids(std::make_move_iterator(values.end() - static_cast<std::ptrdiff_t>(k)),
                                std::make_move_iterator(values.end()));
    values.resize(values.size() - k);
    auto list = mavo_common::value::MavoListValue::try_from(std::move(kids));
    if (!list) return base::Err(std::move(list).error());
    mavo_common::value::MavoMap map;
    map.insert_or_assign("id", MavoValue::from(n.id.to_string()));
    switch (n.parent.kind()) {
      case TreeParentId::Kind::Node: map.insert_or_assign("parent", MavoValue::from(n.parent.tree_id()->to_string())); break;
      // A top-level node has a null parent.
      case TreeParentId::Kind::Root: map.insert_or_assign("parent", MavoValue()); break;
      case TreeParentId::Kind::Deleted:
        // The Deleted parent is written as the id of the deleted root, which keeps it apart from a
        // top-level node.
        map.insert_or_assign("parent", MavoValue::from(kDeletedTreeRoot.to_string()));
        break;
      case TreeParentId::Kind::Unexist: unreachable();
    }
    map.insert_or_assign("meta", MavoValue::from(meta_container_id(n.id)));
    map.insert_or_assign("index", MavoValue::from(static_cast<std::int64_t>(n.index)));
    map.insert_or_assign("fractional_index", MavoValue::from(n.fractional_index.to_string()));
    map.insert_or_assign("children", MavoValue::from(std::move(*list)));
    auto m = mavo_common::value::MavoMapValue::try_from(std::move(map));
    if (!m) return base::Err(std::move(m).error());
    values.push_back(MavoValue::from(std::move(*m)));
    // The children's values are in the map now; free them as we go.
    n.children.clear();
  }
  // Each node swaps its children's values for one of its own, so only that of the starting node
  // remains.
  if (values.size() != 1) unreachable();
  return std::move(values.back());
}

// Lists the nodes under Root only, each with its nested children; deleted ones do not appear.
Result<MavoValue> TreeState::get_value() {
  std::vector<TreeNodeWithChildren> top = get_all_hierarchy_nodes_under(TreeParentId::Root());
  std::vector<MavoValue> out;
  out.reserve(top.size());
  for (TreeNodeWithChildren& n : top) {
    auto v = std::move(n).into_value();
    if (!v) return base::Err(std::move(v).error());
    out.push_back(std::move(*v));
  }
  auto list = mavo_common::value::MavoListValue::try_from(std::move(out));
  if (!list) return base::Err(std::move(list).error());
  return MavoValue::from(std::move(*list));
}

// A node's meta container shares the node's peer and counter, so the node id can be read straight
// from the container id. A root container has no such pair and must not be passed in. Hidden nodes
// give no index.
std::optional<Index> TreeState::get_child_index(const ContainerID& id) const {
  if (id.is_root()) unreachable();
  const TreeID node(id.peer(), id.counter());
  if (!is_visible(node)) return std::nullopt;
  return Index::Node(node);
}

bool TreeState::contains_child(const ContainerID& id) const {
  if (id.is_root()) unreachable();
  return is_visible(TreeID(id.peer(), id.counter()));
}

// Covers every node in the table, deleted ones included, whereas the two lookups above accept only
// visible nodes. The order is that of the table, not of the tree.
std::vector<ContainerID> TreeState::get_child_containers() const {
  std::vector<ContainerID> out;
  out.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) out.push_back(meta_container_id(id));
  return out;
}

}  // namespace mavo_internal::state::tree_state
