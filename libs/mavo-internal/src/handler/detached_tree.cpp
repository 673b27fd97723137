// The detached tree, its value, and attaching a tree: a detached one node by
// node, an attached one copied into a fresh container.
#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/tree.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

using mavo_common::IdFull;
using mavo_common::MavoListValue;
using mavo_common::value::MavoMap;
using mavo_common::MavoMapValue;
using mavo_common::error::MavoTreeError;
using state::tree_state::kDeletedTreeRoot;
using state::tree_state::meta_container_id;
using state::tree_state::WhenDisabled;

// Every node created in a detached tree carries this peer, the largest PeerID, so its ids differ
// only in the counter.
constexpr mavo_common::PeerID kDetachedPeer = std::numeric_limits<mavo_common::PeerID>::max();

MavoError tree_err(MavoTreeError e) { return MavoError::TreeError(std::move(e)); }

TreeParentId key_of(std::optional<TreeID> parent) { return TreeParentId::from_tree_id(parent); }

// Panics when id leads to a container that is not a tree; a failure to make the handler comes back
// as an error.
Result<TreeHandler> new_attached_tree(const ContainerID& id, const std::shared_ptr<MavoDocInner>& doc) {
  auto h = Handler::new_attached(id, doc);
  if (!h) return base::Err(std::move(h).error());
  const TreeHandler* t = h->as_tree();
  if (t == nullptr) base::panic("a tree attaches only into a tree container, not " + id.to_string());
  return *t;
}

}  // namespace

// ---- TreeInner ----

std::optional<TreeID> TreeInner::link_of(TreeParentId parent) {
  if (parent.is_unexist()) base::panic("a tree parent that does not exist cannot hold children");
  return parent.as_tree_id_with_deleted();
}

// Precondition: index is at most the parent's current child count, as it is used directly as the
// insert position. With children [A, B], index 1 gives [A, new, B]. All three tables are written
// together, so a node has a metadata map, a link upwards and a slot in its parent's list.
TreeID TreeInner::create(std::optional<TreeID> parent, std::size_t index) {
  const TreeID id(kDetachedPeer, next_counter);
  ++next_counter;
  map.insert_or_assign(id, MapHandler::new_detached());
  parent_links.insert_or_assign(id, parent);
  std::vector<TreeID>& list = children[key_of(parent)];
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), id);
  return id;
}

// Takes the old parent as an argument because delete_ has already erased the link when it calls
// this.
void TreeInner::unlink_from_list(TreeID target, std::optional<TreeID> parent) {
  // A deleted parent's list is gone; its children have nothing to leave.
  auto it = children.find(key_of(parent));
  if (it == children.end()) return;
  std::vector<TreeID>& list = it.value();
  list.erase(std::remove(list.begin(), list.end(), target), list.end());
}

// Walks upwards from parent, counting parent itself, so moving a node under itself is found to be
// a cycle as well. An empty parent gives false at once.
bool TreeInner::is_self_or_ancestor(TreeID target, std::optional<TreeID> parent) const {
  // Moves keep the links acyclic, so the walk ends; the budget guards it.
  std::size_t budget = parent_links.size() + 1;
  while (parent && budget-- > 0) {
    if (*parent == target) return true;
    auto it = parent_links.find(*parent);
    if (it == parent_links.end()) return false;
    parent = it->second;
  }
  return false;
}

// The checks come before the first change, so a refused move leaves the tree as it was.
Result<void> TreeInner::mov(TreeID target, TreeParentId parent, std::size_t index) {
  const std::optional<TreeID> new_parent = link_of(parent);
  auto link = parent_links.find(target);
  if (link == parent_links.end()) return base::Err(tree_err(MavoTreeError::TreeNodeNotExist(target)));
  if (is_self_or_ancestor(target, new_parent)) return base::Err(tree_err(MavoTreeError::CyclicMoveError()));
  // The target is not counted, because index means the position after the target has left its old
  // list. In [A, B, C], moving A to index 2 finds len 2, unlinks to [B, C] and ends as [B, C, A];
  // index 3 is refused.
  std::size_t len = 0;
  if (auto it = children.find(key_of(new_parent)); it != children.end()) {
    len = static_cast<std::size_t>(
        std::count_if(it->second.begin(), it->second.end(), [&](TreeID c) { return !(c == target); }));
  }
  if (index > len) return base::Err(tree_err(MavoTreeError::IndexOutOfBound(len, index)));
  // Must run before the insert: under an unchanged parent, a later erase would take out the new
  // entry too.
  unlink_from_list(target, link->second);
  link.value() = new_parent;
  std::vector<TreeID>& list = children[key_of(new_parent)];
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), target);
  return {};
}

// Removes the node's own entries and its child list, but leaves the maps and links of its
// descendants. Those links now lead to a missing node, and is_node_deleted reads that gap as
// deleted.
Result<void> TreeInner::delete_(TreeID target) {
  map.erase(target);
  auto link = parent_links.find(target);
  if (link == parent_links.end()) return base::Err(tree_err(MavoTreeError::TreeNodeNotExist(target)));
  // Copied, since erasing the link makes the iterator invalid.
  const std::optional<TreeID> parent = link->second;
  parent_links.erase(link);
  unlink_from_list(target, parent);
  children.erase(TreeParentId::Node(target));
  return {};
}

// The counter for new ids is not reset, so a node created later does not get the id of one cleared
// here.
void TreeInner::clear() {
  map.clear();
  parent_links.clear();
  children.clear();
}

// The pointer leads into the children table and is good only until that table or the list changes.
// Null means the parent has no list; a parent whose children were all moved away gives an empty
// list instead.
const std::vector<TreeID>* TreeInner::children_of(TreeParentId parent) const {
  auto it = children.find(key_of(link_of(parent)));
  return it == children.end() ? nullptr : &it->second;
}

// Searches the siblings from the front, so the cost grows with their number. A node whose parent
// was deleted still has a link but no list to be found in, and gives no index.
std::optional<std::size_t> TreeInner::get_index_by_tree_id(TreeID target) const {
  auto link = parent_links.find(target);
  if (link == parent_links.end()) return std::nullopt;
  auto it = children.find(key_of(link->second));
  if (it == children.end()) return std::nullopt;
  auto pos = std::find(it->second.begin(), it->second.end(), target);
  if (pos == it->second.end()) return std::nullopt;
  return static_cast<std::size_t>(pos - it->second.begin());
}

std::optional<TreeParentId> TreeInner::get_node_parent(TreeID target) const {
  auto link = parent_links.find(target);
  if (link == parent_links.end()) return std::nullopt;
  return key_of(link->second);
}

// Gives nothing for a node without a metadata map, which includes one removed by delete_. With B
// under A and C under B, deleting A gives nothing for A, while B and C give true because the walk
// from them reaches A and finds no link.
std::optional<bool> TreeInner::is_node_deleted(TreeID target) const {
  if (map.find(target) == map.end()) return std::nullopt;
  std::size_t budget = parent_links.size() + 1;
  TreeID cur = target;
  while (budget-- > 0) {
    auto link = parent_links.find(cur);
    if (link == parent_links.end()) return true;  // below a deleted node
    if (!link->second) return false;
    // A node moved under the deleted root keeps its map and link, so only this test tells it from
    // a living one.
    if (*link->second == kDeletedTreeRoot) return true;
    cur = *link->second;
  }
  return true;
}

// Lists the nodes level by level: with A and B at the top and C under A, the result is A, B, C.
// Each node gets the same default fractional index, so sibling order is carried by the index field
// alone.
std::vector<state::tree_state::TreeNode> TreeInner::get_nodes_under(TreeParentId parent) const {
  std::vector<state::tree_state::TreeNode> out;
  std::deque<std::pair<TreeParentId, std::size_t>> queue;  // (parent, index)
  auto enqueue = [&](TreeParentId p) {
    const std::vector<TreeID>* list = children_of(p);
    if (list == nullptr) return;
    for (std::size_t i = 0; i < list->size(); ++i) queue.emplace_back(p, i);
  };
  enqueue(parent);
  while (!queue.empty()) {
    // Copied out, because pop_front destroys the entry.
    const auto [p, i] = queue.front();
    queue.pop_front();
    const TreeID id = (*children_of(p))[i];
    out.push_back(state::tree_state::TreeNode{id, p, FractionalIndex::default_(), i,
                                              IdFull(id.peer, 0, id.counter)});
    enqueue(TreeParentId::Node(id));
  }
  return out;
}

std::vector<state::tree_state::TreeNodeWithChildren> TreeInner::get_all_hierarchy_nodes_under(
    TreeParentId parent) const {
  using Node = state::tree_state::TreeNodeWithChildren;
  std::vector<Node> out;
  auto fill = [&](TreeParentId p, std::vector<Node>& into) {
    const std::vector<TreeID>* list = children_of(p);
    if (list == nullptr) return;
    into.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) into.emplace_back((*list)[i], p, FractionalIndex::default_(), i);
  };
  fill(parent, out);
  // Each level is filled whole before its nodes are visited, so the
  // pointers into it stay put.
  std::vector<Node*> work;
  for (Node& n : out) work.push_back(&n);
  // The stack reaches siblings last to first, which does not show in the result: a visit fills
  // only the children of its own node.
  while (!work.empty()) {
    Node* n = work.back();
    work.pop_back();
    fill(TreeParentId::Node(n->id), n->children);
    for (Node& c : n->children) work.push_back(&c);
  }
  return out;
}

// Builds a flat list, parents before children, in which nesting shows only through the parent
// field; top-level nodes hold an empty value there. The meta field is the contents of the metadata
// map when deep, and otherwise just its container id.
Result<MavoValue> TreeInner::get_value(bool deep) const {
  std::vector<MavoValue> nodes;
  for (const state::tree_state::TreeNode& n : get_nodes_under(TreeParentId::Root())) {
    auto meta = map.find(n.id);
    if (meta == map.end()) base::panic("a detached tree node without its metadata map: " + n.id.to_string());
    MavoMap m;
    m.insert_or_assign("id", MavoValue::from(n.id.to_string()));
    m.insert_or_assign("parent", n.parent.is_node() ? MavoValue::from(n.parent.tree_id()->to_string()) : MavoValue());
    if (deep) {
      auto v = meta->second.get_deep_value();
      if (!v) return base::Err(std::move(v).error());
      m.insert_or_assign("meta", std::move(*v));
    } else {
      m.insert_or_assign("meta", MavoValue::from(meta->second.id()));
    }
    m.insert_or_assign("index", MavoValue::from(static_cast<std::int64_t>(n.index)));
    auto node = MavoMapValue::try_from(std::move(m));
    if (!node) return base::Err(std::move(node).error());
    nodes.push_back(MavoValue::from(std::move(*node)));
  }
  auto list = MavoListValue::try_from(std::move(nodes));
  if (!list) return base::Err(std::move(list).error());
  return MavoValue::from(std::move(*list));
}

// ---- attaching ----

Result<TreeHandler> TreeHandler::attach(txn::Transaction& txn, const Handler& parent,
                                        const ContainerID& child) const {
  if (auto* cell = storage_.detached()) {
    const BasicHandler* p = parent.attached();
    if (p == nullptr) base::panic("a tree attaches only under an attached parent");
    // The lock is held for the whole attach, so the child lists being walked cannot change under
    // the loop.
    auto g = cell->lock();
    auto made = new_attached_tree(child, p->doc_inner());
    if (!made) return made;
    const TreeHandler& fresh = *made;
    const TreeInner& local = g->value;
    // Breadth first, so each node's parent exists and every index is valid.
    struct Item {
      TreeID old;
      TreeParentId parent;
      std::size_t index;
    };
    std::deque<Item> queue;
    auto enqueue = [&](TreeID old, TreeParentId new_parent) {
      const std::vector<TreeID>* list = local.children_of(TreeParentId::Node(old));
      if (list == nullptr) return;
      for (std::size_t i = 0; i < list->size(); ++i) queue.push_back(Item{(*list)[i], new_parent, i});
    };
    if (const std::vector<TreeID>* top = local.children_of(TreeParentId::Root())) {
      for (std::size_t i = 0; i < top->size(); ++i) queue.push_back(Item{(*top)[i], TreeParentId::Root(), i});
    }
    while (!queue.empty()) {
      const Item it = queue.front();
      queue.pop_front();
      // The created node has a new id, which must be used as the parent of the children queued
      // below. With A and B at the top and C under A, the creates are A at 0, B at 1, then C at 0
      // under the new id of A.
      auto id = fresh.create_with_txn(txn, it.parent, it.index, WhenDisabled::Generate);
      if (!id) return base::Err(std::move(id).error());
      auto meta = local.map.find(it.old);
      if (meta == local.map.end()) {
        base::panic("a detached tree node without its metadata map: " + it.old.to_string());
      }
      // The metadata container's id is derived from the new node id, so the node has to be created
      // first.
      auto attached = meta->second.attach(txn, fresh.to_handler(), meta_container_id(*id));
      if (!attached) return base::Err(std::move(attached).error());
      enqueue(it.old, TreeParentId::Node(*id));
    }
    // Set last, so an error return above leaves the local tree without a link to a partly filled
    // container.
    g->attached = *fresh.storage().attached();
    return fresh;
  }

  // A tree of this document copied into a fresh container.
  const BasicHandler* self = storage_.attached();
  auto made = new_attached_tree(child, self->doc_inner());
  if (!made) return made;
  const TreeHandler& fresh = *made;
  // The stack below holds pointers into this result, so it must stay unchanged until the loop
  // ends.
  auto nodes = get_all_hierarchy_nodes_under(TreeParentId::Root());
  if (!nodes) return base::Err(std::move(nodes).error());
  // Pre-order with a stack: siblings in order, each after its parent.
  std::vector<std::pair<const TreeNodeWithChildren*, TreeParentId>> stack;
  // Pushed in reverse so that index 0 is popped first and each create finds its earlier siblings
  // in place. With A and B at the top and C under A, the order is A, C, B.
  for (auto n = nodes->rbegin(); n != nodes->rend(); ++n) stack.emplace_back(&*n, TreeParentId::Root());
  while (!stack.empty()) {
    // The pair is copied, as pop_back destroys the original.
    const auto [node, new_parent] = stack.back();
    stack.pop_back();
    auto id = fresh.create_with_txn(txn, new_parent, node->index, WhenDisabled::Generate);
    if (!id) return base::Err(std::move(id).error());
    auto meta = get_meta(node->id);
    if (!meta) return base::Err(std::move(meta).error());
    auto attached = meta->attach(txn, fresh.to_handler(), meta_container_id(*id));
    if (!attached) return base::Err(std::move(attached).error());
    for (auto c = node->children.rbegin(); c != node->children.rend(); ++c) {
      stack.emplace_back(&*c, TreeParentId::Node(*id));
    }
  }
  return fresh;
}

}  // namespace mavo_internal::handler
