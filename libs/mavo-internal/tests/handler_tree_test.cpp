/*
 * Exercises the tree handler in two settings: attached to a document, where edits go through the
 * open transaction, and detached, where it holds its nodes itself. Attached tests build a small
 * tree with fixed peer 7, so node ids and error texts can be written out in full, then compare the
 * child lists and the next op counter before and after a call to tell a recorded edit from a
 * refused or empty one. Refusals are checked by their exact message. One test runs random edits
 * beside a plain parent table and compares the two after the edits. The others cover commit
 * events, replay at a given position, a tree whose own container is deleted, and the value
 * listing.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/tree.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/transaction.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_internal::MavoDoc;
using mavo_internal::handler::Handler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::TreeHandler;
using mavo_internal::state::tree_state::FractionalIndex;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::WhenDisabled;
namespace te = mavo_internal::delta::tree_external;

// The peer in the ids that a detached tree hands out; it prints as 18446744073709551615 in the
// expected messages.
constexpr mavo_common::PeerID kMaxPeer = std::numeric_limits<mavo_common::PeerID>::max();
const TreeParentId kRoot = TreeParentId::Root();

// Attaches to a root container by name. The handler comes back by value, so a test can keep it
// beside the document.
TreeHandler root_tree(const MavoDoc& doc, const char* name = "tree") {
  auto h = Handler::new_attached(ContainerID::new_root(name, ContainerType::Tree), doc.inner());
  return *h->as_tree();
}

// The counter the next recorded op gets.
mavo_common::Counter next_counter(const MavoDoc& doc) {
  // The lock is held only for this read and is released on return, so handler calls before and
  // after it can use the transaction. With no open transaction the result is -1, which no recorded
  // op has as its counter.
  auto slot = doc.inner()->txn->lock();
  return slot->has_value() ? (*slot)->next_counter() : -1;
}

// Success becomes "ok", so a table row needs just one string for either result.
template <class T>
std::string error_text(const base::Result<T, mavo_common::error::MavoError>& r) {
  return r ? std::string("ok") : r.error().to_string();
}

// Keeps three results apart: an error, "true" when an op was recorded and "false" when the call
// succeeded with nothing to do. A plain success check would merge the last two.
std::string outcome(const base::Result<bool, mavo_common::error::MavoError>& r) {
  if (!r) return r.error().to_string();
  return *r ? "true" : "false";
}

// A parent with no child list reads as empty here, the same as one whose list is empty. A test
// that must tell these apart has to call children() itself.
std::vector<TreeID> kids(const TreeHandler& t, TreeParentId p) {
  auto c = t.children(p);
  EXPECT_TRUE(c.has_value());
  return c->value_or(std::vector<TreeID>{});
}

// The document must be declared before the tree, because members are initialised in that order and
// the tree attaches to the document.
struct Doc {
  MavoDoc doc = MavoDoc::new_();
  TreeHandler tree = root_tree(doc);
  // The peer is set before auto commit starts, so the first transaction already numbers its ops
  // under peer 7. The expected ids and messages rely on this.
  Doc() {
    (void)doc.set_peer_id(7);
    doc.start_auto_commit();
  }
  // For creations that must succeed, as the result is dereferenced unchecked. Each creation is one
  // op, so in a fresh Doc the first ids are (7, 0), (7, 1) and so on.
  TreeID add(TreeParentId p, std::size_t i) { return *tree.create_at(p, i); }
};

}  // namespace

namespace {

// The refused rows come first because their messages quote child counts: 2 for the root and 0 for
// a. The two rows that succeed change those counts and so stand last.
TEST(TreeHandler, CreateChecksParentAndIndex) {
  Doc d;
  const TreeID a = d.add(kRoot, 0);
  const TreeID b = d.add(kRoot, 1);
  struct Case {
    TreeParentId parent;
    std::size_t index;
    std::string error;  // "ok" when it succeeds
  };
  const Case cases[] = {
      {kRoot, 3, "Movable Tree Error: The index(3) should be <= the length of children (2)"},
      {TreeParentId::Node(a), 1, "Movable Tree Error: The index(1) should be <= the length of children (0)"},
      {TreeParentId::Deleted(), 0, "Movable Tree Error: The provided parent id is invalid"},
      {TreeParentId::Unexist(), 0, "Movable Tree Error: The provided parent id is invalid"},
      {TreeParentId::Node(TreeID(9, 9)), 0,
       "Movable Tree Error: The parent of tree node is not found TreeID { peer: 9, counter: 9 }"},
      {TreeParentId::Node(a), 0, "ok"},
      {kRoot, 2, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent.debug_string() + " " + std::to_string(c.index));
    // Serves two checks: a refused creation must leave this counter as it was, and a successful
    // one must use it in the new node's id.
    const auto before = next_counter(d.doc);
    auto r = d.tree.create_at(c.parent, c.index);
    EXPECT_EQ(error_text(r), c.error);
    if (!r) {
      EXPECT_EQ(next_counter(d.doc), before);
      continue;
    }
    // A node's id is the id of the op that created it: with a and b at counters 0 and 1, the first
    // successful row yields (7, 2).
    EXPECT_EQ(*r, TreeID(7, before));
    EXPECT_EQ(kids(d.tree, c.parent).at(c.index), *r);
  }
  // Two nodes from the setup and one from the last row; the node created under a is not a child of
  // the root.
  EXPECT_EQ(kids(d.tree, kRoot).size(), 3u);
  EXPECT_EQ(kids(d.tree, kRoot)[0], a);
  EXPECT_EQ(kids(d.tree, kRoot)[1], b);
  // An unknown parent leaves no child list behind.
  EXPECT_FALSE(d.tree.children(TreeParentId::Node(TreeID(9, 9)))->has_value());
}

// The setup uses counters 0 to 4 for the nodes, in order of declaration, so the deleted node is
// the one quoted with counter 4.
TEST(TreeHandler, MoveRules) {
  Doc d;
  const TreeID a = d.add(kRoot, 0);
  const TreeID b = d.add(kRoot, 1);
  const TreeID c = d.add(kRoot, 2);
  const TreeID a1 = d.add(TreeParentId::Node(a), 0);
  const TreeID gone = d.add(kRoot, 3);
  ASSERT_TRUE(d.tree.delete_(gone));
  struct Case {
    const char* what;
    TreeID target;
    TreeParentId parent;
    std::size_t index;
    std::string error;
  };
  // No row may change the tree, since each is checked against the same lists. The first succeeds
  // yet records nothing, because b already sits at index 1. In the second, b itself is left out of
  // the count, so the limit under the root is 2 (a and c) although three children are listed.
  const Case cases[] = {
      {"to its own index", b, kRoot, 1, "ok"},
      {"past the last index under its own parent", b, kRoot, 3,
       "Movable Tree Error: The index(3) should be <= the length of children (2)"},
      {"under itself", a, TreeParentId::Node(a), 0, "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {"under its child", a, TreeParentId::Node(a1), 0,
       "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {"a deleted node", gone, kRoot, 0,
       "Movable Tree Error: TreeID TreeID { peer: 7, counter: 4 } is deleted or does not exist"},
      {"an unknown node", TreeID(3, 3), kRoot, 0,
       "Movable Tree Error: TreeID TreeID { peer: 3, counter: 3 } is deleted or does not exist"},
      {"past the end of another parent", c, TreeParentId::Node(a), 2,
       "Movable Tree Error: The index(2) should be <= the length of children (1)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto before = next_counter(d.doc);
    EXPECT_EQ(error_text(d.tree.move_to(k.target, k.parent, k.index)), k.error);
    // Holds for the "ok" row too: a move to the node's present place costs no op.
    EXPECT_EQ(next_counter(d.doc), before);
    EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{a, b, c}));
    EXPECT_EQ(kids(d.tree, TreeParentId::Node(a)), std::vector<TreeID>{a1});
  }
  // Within one parent the index counts the others.
  ASSERT_TRUE(d.tree.move_to(a, kRoot, 2));
  // With a taken out, b and c remain, so index 2 is the end of the list and a lands behind both.
  EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{b, c, a}));
  ASSERT_TRUE(d.tree.move_to(a, kRoot, 0));
  EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{a, b, c}));
  ASSERT_TRUE(d.tree.move_to(c, TreeParentId::Node(a1), 0));
  EXPECT_EQ(*d.tree.get_node_parent(c), TreeParentId::Node(a1));
  EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{a, b}));
}

// Deleting a node moves only that node under the deleted parent. Its children keep their parent
// link and their order, and count as deleted because an ancestor is.
TEST(TreeHandler, DeletedNodesAndTheirChildren) {
  Doc d;
  const TreeID a = d.add(kRoot, 0);
  const TreeID a1 = d.add(TreeParentId::Node(a), 0);
  const TreeID a2 = d.add(TreeParentId::Node(a), 1);
  ASSERT_TRUE(d.tree.delete_(a));
  // A second deletion is refused, although the node is still known and is_node_deleted and
  // get_meta go on answering for it.
  EXPECT_EQ(error_text(d.tree.delete_(a)),
            "Movable Tree Error: TreeID TreeID { peer: 7, counter: 0 } is deleted or does not exist");
  EXPECT_TRUE(*d.tree.is_node_deleted(a));
  EXPECT_TRUE(*d.tree.is_node_deleted(a1));
  // contains() asks whether the node is known, not whether it is alive.
  EXPECT_TRUE(*d.tree.contains(a1));
  EXPECT_EQ(error_text(d.tree.is_node_deleted(TreeID(1, 1))),
            "Movable Tree Error: TreeID TreeID { peer: 1, counter: 1 } doesn't exist");
  EXPECT_EQ(error_text(d.tree.get_meta(TreeID(1, 1))),
            "Movable Tree Error: TreeID TreeID { peer: 1, counter: 1 } doesn't exist");
  auto meta = d.tree.get_meta(a);
  ASSERT_TRUE(meta);
  // The metadata map shares the node's peer and counter and differs in container type, so its id
  // follows from the node id alone.
  EXPECT_EQ(meta->id(), ContainerID::new_normal(a.id(), ContainerType::Map));
  EXPECT_EQ(*d.tree.get_node_parent(a), TreeParentId::Deleted());
  // The deleted node itself has left its list and has no index, unlike its children below.
  EXPECT_FALSE(d.tree.get_index_by_tree_id(a)->has_value());
  // A child of a deleted node still has an index: it can be moved and deleted.
  EXPECT_EQ(*d.tree.get_index_by_tree_id(a2), std::optional<std::size_t>(1));
  ASSERT_TRUE(d.tree.move_to(a2, TreeParentId::Node(a), 0));
  ASSERT_TRUE(d.tree.delete_(a1));
  // Moving a2 out from under the deleted node to the root makes it alive again, with no separate
  // restore step.
  ASSERT_TRUE(d.tree.move_to(a2, kRoot, 0));
  EXPECT_FALSE(*d.tree.is_node_deleted(a2));
  EXPECT_EQ(kids(d.tree, kRoot), std::vector<TreeID>{a2});
}

// The three nodes include one nested under a, and the counter must rise by exactly three. Deleting
// just the top-level nodes would give two, and deleting the nested one again with its parent would
// give four.
TEST(TreeHandler, ClearDeletesEveryNodeOnce) {
  Doc d;
  const TreeID a = d.add(kRoot, 0);
  d.add(TreeParentId::Node(a), 0);
  d.add(kRoot, 1);
  const auto before = next_counter(d.doc);
  ASSERT_TRUE(d.tree.clear());
  EXPECT_EQ(next_counter(d.doc), before + 3);
  EXPECT_EQ(kids(d.tree, kRoot), std::vector<TreeID>{});
  EXPECT_EQ(*d.tree.get_value(), MavoValue::from(std::vector<MavoValue>{}));
}

}  // namespace

namespace {

// Four edits in one commit must arrive as four separate items in the order they were made, each
// with indexes as they stood at that step, not as they are after the commit.
TEST(TreeHandler, EventsOfOneCommit) {
  Doc d;
  // Declared before the subscription, whose callback writes to it by reference, so it outlives the
  // subscription.
  std::vector<mavo_internal::delta::TreeDiffItem> seen;
  auto sub = d.doc.subscribe_root(std::make_shared<const std::function<void(const mavo_internal::event::DiffEvent&)>>(
      [&](const mavo_internal::event::DiffEvent& e) {
        for (const auto* c : e.diffs) {
          if (const auto* t = c->diff.as_tree()) seen.insert(seen.end(), t->diff.begin(), t->diff.end());
        }
      }));
  const TreeID a = d.add(kRoot, 0);
  const TreeID b = d.add(kRoot, 1);
  ASSERT_TRUE(d.tree.move_to(b, kRoot, 0));
  ASSERT_TRUE(d.tree.delete_(a));
  // The events are looked at after this commit, which closes the transaction holding the edits.
  d.doc.commit_then_renew();
  ASSERT_EQ(seen.size(), 4u);
  // Reads the position after the commit. That matches the one in the move event because b is not
  // placed again after that move.
  const auto pos = [&](TreeID id) { return **d.tree.get_position_by_tree_id(id); };
  EXPECT_EQ(seen[0].target, a);
  ASSERT_TRUE(std::holds_alternative<te::Create>(seen[0].action));
  EXPECT_EQ(std::get<te::Create>(seen[0].action).parent, kRoot);
  EXPECT_EQ(std::get<te::Create>(seen[0].action).index, 0u);
  EXPECT_EQ(seen[1].target, b);
  EXPECT_EQ(std::get<te::Create>(seen[1].action).index, 1u);
  // The fields run from new to old: b goes to root index 0 with its new position, and came from
  // root index 1.
  EXPECT_EQ(seen[2], (mavo_internal::delta::TreeDiffItem{b, te::Move{kRoot, 0, pos(b), kRoot, 1}}));
  // The old index is 1, not 0, because the move before it put b in front of a.
  EXPECT_EQ(seen[3], (mavo_internal::delta::TreeDiffItem{a, te::Delete{kRoot, 1}}));
  // The committed change holds the four ops.
  EXPECT_EQ(*d.doc.oplog_vv().get(7), 4);
}

}  // namespace

namespace {

// Covers the calls that place a node by a given id and position instead of an index. They return
// true when an op was recorded and false when there was nothing to do, neither being an error.
TEST(TreeHandler, ReplayAtAGivenPosition) {
  Doc d;
  const TreeID a = d.add(kRoot, 0);
  const TreeID b = d.add(kRoot, 1);
  const TreeID x = d.add(kRoot, 2);
  const TreeID c = d.add(TreeParentId::Node(x), 0);
  ASSERT_TRUE(d.tree.delete_(x));
  // The first dereference takes the value out of the result, the second out of the optional
  // position.
  const FractionalIndex pa = **d.tree.get_position_by_tree_id(a);
  const FractionalIndex pb = **d.tree.get_position_by_tree_id(b);
  auto before = next_counter(d.doc);

  // Already there: nothing recorded.
  EXPECT_EQ(outcome(d.tree.create_at_with_target_for_apply_diff(kRoot, pa, a)), "false");
  EXPECT_EQ(outcome(d.tree.move_at_with_target_for_apply_diff(kRoot, pa, a)), "false");
  // Under a deleted parent: nothing recorded.
  EXPECT_EQ(outcome(d.tree.create_at_with_target_for_apply_diff(TreeParentId::Node(x), pa, TreeID(5, 5))), "false");
  EXPECT_EQ(next_counter(d.doc), before);

  // A node below a deleted node is created anew under the given parent.
  ASSERT_EQ(outcome(d.tree.create_at_with_target_for_apply_diff(kRoot, pa, c)), "true");
  // c was counted as deleted only through its parent x, and one op is enough to bring it back.
  EXPECT_EQ(next_counter(d.doc), before + 1);
  EXPECT_EQ(*d.tree.get_node_parent(c), kRoot);
  // Equal positions order by the placing op: the replayed node follows a.
  EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{a, c, b}));

  // A live node is moved, and its own old slot does not count.
  ASSERT_EQ(outcome(d.tree.move_at_with_target_for_apply_diff(kRoot, pb, a)), "true");
  // a now shares b's position. b was placed by the op with counter 1 and a by a later one, so a
  // comes after b.
  EXPECT_EQ(kids(d.tree, kRoot), (std::vector<TreeID>{c, b, a}));
  EXPECT_EQ(**d.tree.get_position_by_tree_id(a), pb);
  // A create of a live top-level node moves it.
  ASSERT_EQ(outcome(d.tree.create_at_with_target_for_apply_diff(TreeParentId::Node(b), pb, a)), "true");
  EXPECT_EQ(*d.tree.get_node_parent(a), TreeParentId::Node(b));
  // The id promised for the next node must match the transaction's next counter, also after ops
  // that placed existing nodes.
  EXPECT_EQ(*d.tree.__internal__next_tree_id(), TreeID(7, next_counter(d.doc)));
}

// Random edits against a parent table with ordered child lists.
TEST(TreeHandler, RandomEditsAgreeWithAParentTable) {
  // The fixed seed repeats the same edits on each run with a given standard library, so a failing
  // step number can be reproduced.
  Doc d;
  std::mt19937 rng(17);
  std::map<std::optional<TreeID>, std::vector<TreeID>> model;  // alive parents only
  std::map<TreeID, std::optional<TreeID>> parent;              // alive nodes
  // Creates the empty root list at once, so the root is compared even before it has a child.
  model[std::nullopt];
  // Picks from 0 to n - 1 inclusive, so n must be at least 1; callers add one or make sure the
  // table is not empty.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // One slot beyond the alive nodes stands for the root. With no nodes it is the only choice, and
  // with three each of the four has the same chance.
  auto random_parent = [&]() -> std::optional<TreeID> {
    std::size_t i = pick(parent.size() + 1);
    if (i == parent.size()) return std::nullopt;
    return std::next(parent.begin(), static_cast<std::ptrdiff_t>(i))->first;
  };
  auto as_parent = [](std::optional<TreeID> p) { return p ? TreeParentId::Node(*p) : kRoot; };
  // Walks from p up to the root and also counts p itself, so a move of a node under itself is
  // treated as a cycle just like one under a descendant.
  auto is_under = [&](TreeID node, std::optional<TreeID> p) {
    for (; p; p = parent[*p]) {
      if (*p == node) return true;
    }
    return false;
  };
  for (int step = 0; step < 400; ++step) {
    // An empty tree forces a creation, since the other branches need a node to pick. Otherwise 0
    // to 3 creates, 4 to 7 moves and 8 or 9 deletes.
    const std::size_t kind = parent.empty() ? 0 : pick(10);
    if (kind < 4) {
      const auto p = random_parent();
      auto& list = model[p];
      const std::size_t index = pick(list.size() + 1);
      auto id = d.tree.create_at(as_parent(p), index);
      ASSERT_TRUE(id) << id.error().to_string();
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), *id);
      parent[*id] = p;
      // Gives the new node an empty list so its children are compared too. References into a
      // std::map survive insertion, so list stays valid.
      model[*id];
    } else if (kind < 8) {
      const TreeID target = std::next(parent.begin(), static_cast<std::ptrdiff_t>(pick(parent.size())))->first;
      const auto p = random_parent();
      auto& list = model[p];
      std::size_t others = list.size();
      // Within one parent the moved node is not counted: among three siblings the valid indexes
      // are 0 to 2, not 0 to 3.
      if (parent[target] == p) --others;
      const std::size_t index = pick(others + 1);
      auto r = d.tree.move_to(target, as_parent(p), index);
      // The index is always in range here, so a cycle is the one refusal expected. The model stays
      // as it is, and the continue also skips the commit and the comparison for this step.
      if (is_under(target, p)) {
        ASSERT_FALSE(r);
        continue;
      }
      ASSERT_TRUE(r) << r.error().to_string();
      auto& old = model[parent[target]];
      // The erase must come before the insert, because the index was chosen without the target.
      // Moving the first of [a, b, c] to 2 leaves [b, c], then appends a.
      old.erase(std::find(old.begin(), old.end(), target));
      auto& now = model[p];
      now.insert(now.begin() + static_cast<std::ptrdiff_t>(index), target);
      parent[target] = p;
    } else {
      const TreeID target = std::next(parent.begin(), static_cast<std::ptrdiff_t>(pick(parent.size())))->first;
      ASSERT_TRUE(d.tree.delete_(target));
      auto& old = model[parent[target]];
      old.erase(std::find(old.begin(), old.end(), target));
      std::vector<TreeID> gone{target};
      // The handler gets a single delete, but the model holds alive nodes only and so drops the
      // whole subtree. The children are pushed before their parent's entry is erased, as the list
      // is gone afterwards.
      while (!gone.empty()) {
        const TreeID g = gone.back();
        gone.pop_back();
        for (TreeID c : model[g]) gone.push_back(c);
        model.erase(g);
        parent.erase(g);
      }
    }
    // Commits now and then, so that edits and reads also run on a tree partly built in earlier
    // transactions.
    if (step % 25 == 0) d.doc.commit_then_renew();
    for (const auto& [p, list] : model) ASSERT_EQ(kids(d.tree, as_parent(p)), list) << "step " << step;
  }
  // Counts every alive node at any depth, which catches nodes that the per-parent comparison would
  // not visit.
  EXPECT_EQ(d.tree.get_nodes_under(kRoot)->size(), parent.size());
}

}  // namespace

namespace {

// The detached tree follows the same index and cycle rules but numbers its nodes itself, starting
// at 0 under the maximum peer.
TEST(DetachedTree, EditsAndReads) {
  TreeHandler t = TreeHandler::new_detached();
  EXPECT_EQ(error_text(t.create_at(kRoot, 1)), "Movable Tree Error: The index(1) should be <= the length of children (0)");
  EXPECT_EQ(error_text(t.create_at(TreeParentId::Deleted(), 0)), "Movable Tree Error: The provided parent id is invalid");
  const TreeID a = *t.create_at(kRoot, 0);
  const TreeID b = *t.create_at(kRoot, 1);
  const TreeID c = *t.create_at(TreeParentId::Node(a), 0);
  // The counter is still 0, so the two refused creations above did not use up an id.
  EXPECT_EQ(a, TreeID(kMaxPeer, 0));
  EXPECT_EQ(b, TreeID(kMaxPeer, 1));
  EXPECT_EQ(*t.__internal__next_tree_id(), TreeID(kMaxPeer, 3));
  EXPECT_EQ(**t.get_position_by_tree_id(c), FractionalIndex::default_());
  EXPECT_EQ(*t.get_index_by_tree_id(c), std::optional<std::size_t>(0));
  EXPECT_EQ(*t.get_node_parent(c), TreeParentId::Node(a));
  EXPECT_TRUE(*t.is_fractional_index_enabled());
  EXPECT_FALSE(*t.is_node_deleted(c));

  // Moves: within a parent, across parents, and the refusals.
  struct Case {
    TreeID target;
    TreeParentId parent;
    std::size_t index;
    std::string error;
  };
  // Each row is refused, so all run on the same tree. Moving a within the root to 2 fails because
  // b is the only other child, which makes 1 the limit. The unknown node's message differs from
  // that of the attached tree.
  const Case cases[] = {
      {a, TreeParentId::Node(a), 0, "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {a, TreeParentId::Node(c), 0, "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {b, TreeParentId::Node(a), 2, "Movable Tree Error: The index(2) should be <= the length of children (1)"},
      {a, kRoot, 2, "Movable Tree Error: The index(2) should be <= the length of children (1)"},
      {TreeID(kMaxPeer, 9), kRoot, 0,
       "Movable Tree Error: TreeID TreeID { peer: 18446744073709551615, counter: 9 } doesn't exist"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(error_text(t.move_to(k.target, k.parent, k.index)), k.error);
  }
  EXPECT_EQ(kids(t, kRoot), (std::vector<TreeID>{a, b}));
  ASSERT_TRUE(t.move_to(a, kRoot, 1));
  EXPECT_EQ(kids(t, kRoot), (std::vector<TreeID>{b, a}));
  ASSERT_TRUE(t.move_to(b, TreeParentId::Node(a), 1));
  EXPECT_EQ(kids(t, TreeParentId::Node(a)), (std::vector<TreeID>{c, b}));

  // The transaction-bound forms refuse a detached tree.
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  {
    // The guard must outlive txn, which is a reference into the slot it protects.
    auto slot = doc.inner()->txn->lock();
    auto& txn = **slot;
    EXPECT_EQ(error_text(t.create_with_txn(txn, kRoot, 0, WhenDisabled::NotEnabled)),
              "The given method (inner_state) is not allowed when the container is detached. You should insert the "
              "container to the doc first.");
    // The expected text is taken from the create call just checked, so all three forms must give
    // the same refusal.
    EXPECT_EQ(error_text(t.mov_with_txn(txn, a, kRoot, 0, WhenDisabled::NotEnabled)),
              error_text(t.create_with_txn(txn, kRoot, 0, WhenDisabled::NotEnabled)));
    EXPECT_EQ(error_text(t.delete_with_txn(txn, a)), error_text(t.create_with_txn(txn, kRoot, 0, WhenDisabled::NotEnabled)));
  }

  // Deleting unlinks the subtree; its nodes stay held.
  ASSERT_TRUE(t.delete_(a));
  EXPECT_EQ(kids(t, kRoot), std::vector<TreeID>{});
  EXPECT_FALSE(*t.contains(a));
  // c sat under a and is still held, but it can no longer be reached from the root and therefore
  // counts as deleted.
  EXPECT_TRUE(*t.contains(c));
  EXPECT_TRUE(*t.is_node_deleted(c));
  EXPECT_EQ(t.get_nodes_under(kRoot)->size(), 0u);
  EXPECT_EQ(error_text(t.delete_(TreeID(kMaxPeer, 9))),
            "Movable Tree Error: TreeID TreeID { peer: 18446744073709551615, counter: 9 } doesn't exist");
  // A child of a deleted node can still be moved back, and deleted.
  ASSERT_TRUE(t.move_to(c, kRoot, 0));
  EXPECT_EQ(kids(t, kRoot), std::vector<TreeID>{c});
  ASSERT_TRUE(t.delete_(b));

  // Clearing keeps the counter.
  ASSERT_TRUE(t.clear());
  EXPECT_FALSE(*t.contains(c));
  // a, b and c took counters 0 to 2, while the moves, deletions and the clear took none. Going on
  // at 3 keeps a new node from getting the id of a removed one.
  EXPECT_EQ(*t.create_at(kRoot, 0), TreeID(kMaxPeer, 3));
}

}  // namespace

namespace {

// A tree held by a map key; the raw ops stand for the map handler's.
struct TreeInAMap {
  // The document comes first because the map index below is registered in its arena.
  Doc d;
  mavo_internal::ContainerIdx map = *d.doc.inner()->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  ContainerID tree_id;

  // Writes key "t" of the map; an empty optional removes the key. The op and its hint must carry
  // the same key and value.
  void set(std::optional<MavoValue> v) {
    auto slot = d.doc.inner()->txn->lock();
    ASSERT_TRUE((*slot)->apply_local_op(map, mavo_internal::op::RawOpContent(mavo_internal::container::map::MapSet{"t", v}),
                                        mavo_internal::txn::hint::Map{"t", v}, d.doc.inner()));
  }
  TreeHandler make() {
    {
      // Reads the id that the next op will get, so the tree's container id matches the op about to
      // insert it. No other op may come between this and set(). The inner block drops the lock
      // first, because set() takes it again.
      auto slot = d.doc.inner()->txn->lock();
      tree_id = ContainerID::new_normal(mavo_common::ID((*slot)->peer(), (*slot)->next_counter()), ContainerType::Tree);
    }
    set(MavoValue::from(tree_id));
    return *Handler::new_attached(tree_id, d.doc.inner())->as_tree();
  }
};

// The move stays within one parent and has a valid index, so the deleted container is the only
// reason to refuse it. Afterwards neither the counter nor the child list may show a half-done
// move, and reads through the old handler still work.
TEST(TreeHandler, AFailedMoveLeavesTheNodeInPlace) {
  TreeInAMap m;
  TreeHandler tree = m.make();
  const TreeID a = *tree.create_at(kRoot, 0);
  const TreeID b = *tree.create_at(kRoot, 1);
  const TreeID c = *tree.create_at(kRoot, 2);
  m.set(std::nullopt);  // the tree container is deleted now
  const auto before = next_counter(m.d.doc);
  EXPECT_EQ(error_text(tree.move_to(a, kRoot, 2)),
            "The container " + m.tree_id.to_string() + " is deleted. You cannot apply the op on a deleted container.");
  EXPECT_EQ(next_counter(m.d.doc), before);
  EXPECT_EQ(kids(tree, kRoot), (std::vector<TreeID>{a, b, c}));
  EXPECT_EQ(*tree.get_index_by_tree_id(a), std::optional<std::size_t>(0));
}

}  // namespace

namespace {

// The nodes are created in the order a, c, b, which is also the depth-first order. The expected a,
// b, c can therefore come only from a breadth-first walk.
TEST(DetachedTree, ValueListsNodesBreadthFirst) {
  TreeHandler t = TreeHandler::new_detached();
  const TreeID a = *t.create_at(kRoot, 0);
  const TreeID c = *t.create_at(TreeParentId::Node(a), 0);
  const TreeID b = *t.create_at(kRoot, 1);
  // The text form puts the counter before the peer.
  EXPECT_EQ(a.to_string(), "0@18446744073709551615");
  // Builds one expected row. A top-level node has a null parent, the index counts within its own
  // parent, and the metadata id is the same for every row instead of following the node id.
  auto node = [](TreeID id, std::optional<TreeID> parent, std::int64_t index) {
    mavo_common::value::MavoMap m;
    m.insert_or_assign("id", MavoValue::from(id.to_string()));
    m.insert_or_assign("parent", parent ? MavoValue::from(parent->to_string()) : MavoValue());
    m.insert_or_assign("meta", MavoValue::from(ContainerID::new_normal(mavo_common::ID(kMaxPeer, 0), ContainerType::Map)));
    m.insert_or_assign("index", MavoValue::from(index));
    return MavoValue::from(std::move(m));
  };
  EXPECT_EQ(*t.get_value(),
            MavoValue::from(std::vector<MavoValue>{node(a, std::nullopt, 0), node(b, std::nullopt, 1), node(c, a, 0)}));
  auto nodes = t.get_nodes_under(kRoot);
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[2].id, c);
  EXPECT_EQ((*nodes)[2].parent, TreeParentId::Node(a));
  EXPECT_EQ((*nodes)[2].last_move_id, mavo_common::IdFull(kMaxPeer, 0, 1));
  auto nested = t.get_all_hierarchy_nodes_under(kRoot);
  // The nested form lists only a and b at the top; c appears inside a, where the flat form gives
  // it a row of its own.
  ASSERT_EQ(nested->size(), 2u);
  ASSERT_EQ((*nested)[0].children.size(), 1u);
  EXPECT_EQ((*nested)[0].children[0].id, c);
}

}  // namespace
