/*
 * Keeps a movable tree in two maps that must agree: nodes_ holds a node's parent, position and
 * last move, children_ a parent's ordered child list. A move takes the node out of its old list,
 * puts it into the new one and then rewrites its nodes_ entry. A node moved under the Deleted
 * parent stays in both maps. Readers walk children_ downwards or nodes_ upwards with loops and
 * work lists, so tree depth costs no call stack.
 */
#include "mavo_internal/state/tree_state.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/panic.h"

namespace mavo_internal::state::tree_state {

namespace {

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

}  // namespace

// The map takes the node's own id, so it is found from the node alone, with no table to keep in
// step.
ContainerID meta_container_id(TreeID node) {
  return ContainerID::new_normal(node.id(), mavo_common::ContainerType::Map);
}

// ---- TreeNodeWithChildren ----

TreeNodeWithChildren::TreeNodeWithChildren(const TreeNodeWithChildren& o)
    : id(o.id), parent(o.parent), fractional_index(o.fractional_index), index(o.index) {
  // Each level is filled whole before its nodes are visited, so the
  // pointers into it stay put.
  std::vector<std::pair<const TreeNodeWithChildren*, TreeNodeWithChildren*>> work{{&o, this}};
  while (!work.empty()) {
    const auto [src, dst] = work.back();
    work.pop_back();
    dst->children.reserve(src->children.size());
    for (const TreeNodeWithChildren& c : src->children) {
      dst->children.emplace_back(c.id, c.parent, c.fractional_index, c.index);
    }
    for (std::size_t i = 0; i < src->children.size(); ++i) {
      if (!src->children[i].children.empty()) work.emplace_back(&src->children[i], &dst->children[i]);
    }
  }
}

// The copy is complete before *this changes, so a failed allocation leaves it as it was, and o may
// lie inside its own subtree.
TreeNodeWithChildren& TreeNodeWithChildren::operator=(const TreeNodeWithChildren& o) {
  if (this != &o) *this = TreeNodeWithChildren(o);
  return *this;
}

TreeNodeWithChildren& TreeNodeWithChildren::operator=(TreeNodeWithChildren&& o) noexcept {
  if (this != &o) {
    // The old subtree goes through the destructor's work list.
    TreeNodeWithChildren old(std::move(*this));
    // o may be a node of the old subtree: old keeps that alive until the block ends, after the
    // last read of o.
    id = o.id;
    parent = o.parent;
    fractional_index = std::move(o.fractional_index);
    index = o.index;
    children = std::move(o.children);
  }
  return *this;
}

// Nested vectors would otherwise be destroyed by recursion, level within level. With B below A and
// C below B, destroying A queues [B], then takes [C] out of B before B dies, so B's destructor
// returns at its first test.
TreeNodeWithChildren::~TreeNodeWithChildren() {
  if (children.empty()) return;
  std::vector<std::vector<TreeNodeWithChildren>> work;
  work.push_back(std::move(children));
  while (!work.empty()) {
    std::vector<TreeNodeWithChildren> level = std::move(work.back());
    work.pop_back();
    for (TreeNodeWithChildren& c : level) {
      if (!c.children.empty()) work.push_back(std::move(c.children));
    }
    // `level` now holds only leaves.
  }
}

// ---- TreeState ----

TreeState::TreeState(ContainerIdx idx, PeerID peer)
    : fractional_index_setting_(FractionalIndexSetting{0, std::mt19937_64(0)}), peer_(peer), idx_(idx) {}

// Handles a new node, a move and a delete alike, the last as a move under the Deleted parent.
// Without with_check the caller vouches that the parent exists and that no cycle arises; a cycle
// let in here makes the upward walks panic later.
Result<void> TreeState::mov(TreeID target, TreeParentId parent, IdFull id,
                            std::optional<FractionalIndex> position, bool with_check) {
  if (with_check) {
    if (parent.is_node() && nodes_.find(*parent.tree_id()) == nodes_.end()) {
      return base::Err(MavoError::TreeError(mavo_common::error::MavoTreeError::TreeNodeParentNotFound(*parent.tree_id())));
    }
    if (is_ancestor_of(target, parent)) {
      return base::Err(MavoError::TreeError(mavo_common::error::MavoTreeError::CyclicMoveError()));
    }
  }
  // The old entry has to be read before it is overwritten below, since it tells which list still
  // holds target; left there, the node would appear under two parents.
  if (auto it = nodes_.find(target); it != nodes_.end()) {
    if (auto c = children_.find(it->second.parent); c != children_.end()) c.value().delete_child(target);
  }
  TreeStateNode node{parent, std::move(position), id};
  // node must still hold its position here; the next statement moves it away.
  children_of(parent).insert_child(node.node_position(), target);
  nodes_.insert_or_assign(target, std::move(node));
  return {};
}

// Walks up from parent, parent itself included, so moving a node under itself counts as a cycle
// too. With A under the root and B under A, moving A under B visits B, then A, and returns true. A
// target not yet in nodes_ returns false at once.
bool TreeState::is_ancestor_of(TreeID target, TreeParentId parent) const {
  if (nodes_.find(target) == nodes_.end()) return false;
  // A chain without a loop visits each node at most once, so running out of steps proves a cycle.
  std::size_t budget = nodes_.size();
  TreeParentId cur = parent;
  for (;;) {
    switch (cur.kind()) {
      case TreeParentId::Kind::Root:
      case TreeParentId::Kind::Deleted: return false;
      case TreeParentId::Kind::Unexist: unreachable();
      case TreeParentId::Kind::Node: break;
    }
    const TreeID c = *cur.tree_id();
    if (budget == 0) base::panic("tree parent cycle");
    --budget;
    if (c == target) return true;
    auto it = nodes_.find(c);
    // A chain that ends at an unknown node cannot reach target.
    if (it == nodes_.end()) return false;
    if (it->second.parent == TreeParentId::Node(c)) base::panic("assertion failed: is_ancestor_of loop");
    cur = it->second.parent;
  }
}

// A node counts as deleted when its chain of parents ends at Deleted, even if its direct parent is
// an ordinary node. An unknown node on the chain gives nullopt, not false.
std::optional<bool> TreeState::is_node_deleted(TreeID target) const {
  if (nodes_.empty()) return std::nullopt;
  std::size_t budget = nodes_.size();
  TreeID cur = target;
  for (;;) {
    auto it = nodes_.find(cur);
    if (it == nodes_.end()) return std::nullopt;
    if (budget == 0) base::panic("tree parent cycle");
    switch (it->second.parent.kind()) {
      case TreeParentId::Kind::Root: return false;
      case TreeParentId::Kind::Deleted: return true;
      case TreeParentId::Kind::Unexist: unreachable();
      case TreeParentId::Kind::Node: break;
    }
    --budget;
    cur = *it->second.parent.tree_id();
  }
}

std::optional<std::size_t> TreeState::get_index_by_tree_id(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end() || it->second.parent.is_deleted()) return std::nullopt;
  auto c = children_.find(it->second.parent);
  if (c == children_.end()) return std::nullopt;
  return c->second.get_index_by_child_id(target);
}

std::optional<std::size_t> TreeState::get_index_by_position(TreeParentId parent,
                                                            const NodePosition& pos) const {
  auto c = children_.find(parent);
  if (c == children_.end()) return std::nullopt;
  return c->second.get_index_by_node_position(pos);
}

// With the setting absent, when_disabled picks the result; a value other than the two tested falls
// through and generates an index without jitter. nodes_ is not changed here, so target moves only
// through a later mov.
Result<FractionalIndexGenResult> TreeState::generate_position_at(TreeID target, TreeParentId parent,
                                                                 std::size_t index,
                                                                 WhenDisabled when_disabled) {
  if (!fractional_index_setting_) {
    if (when_disabled == WhenDisabled::NotEnabled) return FractionalIndexGenResult::NotEnabled();
    if (when_disabled == WhenDisabled::DefaultIndex) {
      return FractionalIndexGenResult::Single(FractionalIndex::default_());
    }
  }
  const NodeChildren& list = children_of(parent);
  std::optional<FractionalIndexGenResult> r;
  if (!fractional_index_setting_ || fractional_index_setting_->jitter == 0) {
    r = list.generate_fi_at(index, target);
  } else {
    r = list.generate_fi_at_jitter(index, target, fractional_index_setting_->rng,
                                   fractional_index_setting_->jitter);
  }
  if (!r) {
    return base::Err(MavoError::Unknown("no fractional index fits between these sibling keys"));
  }
  return std::move(*r);
}

// Changes children_ alone, so nodes_ still names the old parent until the caller writes the entry
// anew.
void TreeState::try_delete_position_cache(TreeParentId parent, TreeID target) {
  if (auto c = children_.find(parent); c != children_.end()) c.value().delete_child(target);
}

// Unlike mov, this takes nothing out of an earlier list and checks neither parent nor cycle, so
// target must not be in the state yet.
void TreeState::_init_push_tree_node_in_order(TreeID target, TreeParentId parent, IdFull id,
                                              std::optional<FractionalIndex> position) {
  TreeStateNode node{parent, std::move(position), id};
  children_of(parent).push_child_in_order(node.node_position(), target);
  nodes_.insert_or_assign(target, std::move(node));
}

// Emits all children of one parent together, then goes down into the first of them before the
// second. With A and B under the root, A1 under A, X under A1 and B1 under B, the order is A, B,
// A1, X, B1; get_all_tree_nodes_under gives A, B, A1, B1, X.
void TreeState::_bfs_all_nodes(TreeParentId start, std::vector<TreeNode>& out) const {
  std::vector<TreeParentId> stack{start};
  std::vector<TreeID> group;
  while (!stack.empty()) {
    const TreeParentId p = stack.back();
    stack.pop_back();
    auto c = children_.find(p);
    if (c == children_.end()) continue;
    group.clear();
    std::size_t i = 0;
    c->second.for_each([&](const NodePosition& pos, TreeID id) {
      auto n = nodes_.find(id);
      if (n == nodes_.end()) unreachable();
      out.push_back(TreeNode{id, p, pos.position, i++, n->second.last_move_id});
      group.push_back(id);
    });
    for (auto it = group.rbegin(); it != group.rend(); ++it) stack.push_back(TreeParentId::Node(*it));
  }
}

std::vector<TreeNode> TreeState::get_all_tree_nodes_under(TreeParentId start) const {
  std::vector<TreeNode> out;
  std::deque<TreeNode> queue;
  auto enqueue = [&](TreeParentId p) {
    auto c = children_.find(p);
    if (c == children_.end()) return;
    std::size_t i = 0;
    c->second.for_each([&](const NodePosition& pos, TreeID id) {
      queue.push_back(TreeNode{id, p, pos.position, i++, IdFull()});
    });
  };
  enqueue(start);
  while (!queue.empty()) {
    TreeNode n = std::move(queue.front());
    queue.pop_front();
    auto it = nodes_.find(n.id);
    if (it == nodes_.end()) unreachable();
    n.last_move_id = it->second.last_move_id;
    const TreeID id = n.id;
    out.push_back(std::move(n));
    enqueue(TreeParentId::Node(id));
  }
  return out;
}

std::vector<TreeNodeWithChildren> TreeState::get_all_hierarchy_nodes_under(TreeParentId start) const {
  std::vector<TreeNodeWithChildren> out;
  auto fill = [&](TreeParentId p, std::vector<TreeNodeWithChildren>& dst) {
    auto c = children_.find(p);
    if (c == children_.end()) return;
    dst.reserve(c->second.len());
    std::size_t i = 0;
    c->second.for_each(
        [&](const NodePosition& pos, TreeID id) { dst.emplace_back(id, p, pos.position, i++); });
  };
  fill(start, out);
  // Each vector is filled whole before its nodes are visited, so the
  // pointers into it stay put.
  std::vector<TreeNodeWithChildren*> stack;
  for (TreeNodeWithChildren& n : out) stack.push_back(&n);
  while (!stack.empty()) {
    TreeNodeWithChildren* n = stack.back();
    stack.pop_back();
    fill(TreeParentId::Node(n->id), n->children);
    for (TreeNodeWithChildren& c : n->children) stack.push_back(&c);
  }
  return out;
}

// A setting already present keeps its generator and its place in the random sequence; only the
// jitter changes.
void TreeState::enable_fractional_index(std::uint8_t jitter) {
  if (!fractional_index_setting_) fractional_index_setting_.emplace(FractionalIndexSetting{0, std::mt19937_64(peer_)});
  fractional_index_setting_->jitter = jitter;
}

const TreeStateNode* TreeState::get_node(TreeID id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Null means that the parent has no list. A parent whose last child moved away may still have an
// empty one, as mov removes the child and not the list.
const NodeChildren* TreeState::get_children(TreeParentId parent) const {
  auto it = children_.find(parent);
  return it == children_.end() ? nullptr : &it->second;
}

history_cache::ShallowTreeState TreeState::shallow_view() const {
  using P = history_cache::ShallowTreeNode::Parent;
  history_cache::ShallowTreeState out;
  // Both starts are needed, as nodes under Deleted are not reached from Root. Each walk is
  // breadth-first, so a parent's record precedes those of its children.
  for (const TreeParentId start : {TreeParentId::Root(), TreeParentId::Deleted()}) {
    for (TreeNode& n : get_all_tree_nodes_under(start)) {
      history_cache::ShallowTreeNode s;
      s.id = n.id;
      switch (n.parent.kind()) {
        case TreeParentId::Kind::Node:
          s.parent = P::Node;
          s.parent_node = *n.parent.tree_id();
          break;
        case TreeParentId::Kind::Root: s.parent = P::Root; break;
        case TreeParentId::Kind::Deleted: s.parent = P::Deleted; break;
        case TreeParentId::Kind::Unexist: s.parent = P::Unexist; break;
      }
      s.position = std::move(n.fractional_index);
      s.last_move = n.last_move_id;
      out.nodes.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace mavo_internal::state::tree_state
