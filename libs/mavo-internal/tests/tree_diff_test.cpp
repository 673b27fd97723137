// Resolved tree diffs applied to the tree state and reported as user-facing
// tree diffs, local tree ops, the whole tree as a diff, and its value.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash_map.h"
#include "mavo_internal/state/tree_state.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::IdFull;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::delta::TreeDelta;
using mavo_internal::delta::TreeDeltaItem;
using mavo_internal::delta::TreeDiff;
using mavo_internal::delta::TreeDiffItem;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::event::Diff;
using mavo_internal::event::InternalDiff;
using mavo_internal::state::DiffApplyContext;
using mavo_internal::state::tree_state::kDeletedTreeRoot;
using mavo_internal::state::tree_state::meta_container_id;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::TreeState;
namespace ti = mavo_internal::delta::tree_internal;
namespace te = mavo_internal::delta::tree_external;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::Tree);
const TreeParentId kRoot = TreeParentId::Root();
const TreeParentId kDel = TreeParentId::Deleted();
TreeParentId node(TreeID id) { return TreeParentId::Node(id); }
FractionalIndex fi(std::vector<std::uint8_t> b) { return FractionalIndex::from_bytes(std::move(b)); }

// A tree state together with a source of operation ids, so that a test can write items in short
// form. The builders draw a new id on each call, which makes the order of the calls the order of
// the moves; inside braces they run from left to right.
struct Applier {
  SharedArena arena;
  TreeState t{kIdx, 1};
  std::uint32_t lamport = 0;
  IdFull next_id() {
    // Counting up first makes 1 the first lamport, and the counter takes the same value.
    ++lamport;
    return IdFull(1, lamport, static_cast<std::int32_t>(lamport));
  }
  // Applies the items and returns the events reported for them. It is the converting path; tests
  // that need only the state call `apply_diff` directly.
  TreeDiff apply(DiffMode mode, std::vector<TreeDeltaItem> items) {
    auto r = t.apply_diff_and_convert(InternalDiff::Tree(TreeDelta{std::move(items)}), DiffApplyContext{arena, mode});
    EXPECT_TRUE(r.has_value());
    const TreeDiff* d = r->as_tree();
    EXPECT_NE(d, nullptr);
    return d ? *d : TreeDiff();
  }
  // With the default key all siblings share one fractional index, and the move id decides their
  // order.
  TreeDeltaItem create(TreeID target, TreeParentId parent, FractionalIndex key = FractionalIndex()) {
    return TreeDeltaItem{target, ti::Create{parent, std::move(key)}, next_id()};
  }
  TreeDeltaItem move(TreeID target, TreeParentId parent, FractionalIndex key = FractionalIndex()) {
    return TreeDeltaItem{target, ti::Move{parent, std::move(key)}, next_id()};
  }
  TreeDeltaItem del(TreeID target) { return TreeDeltaItem{target, ti::Delete{kDel, std::nullopt}, next_id()}; }
  // An uncreate is no move, so it uses the default id and leaves the lamport as it is.
  TreeDeltaItem uncreate(TreeID target) { return TreeDeltaItem{target, ti::UnCreate{}, IdFull()}; }
};

TreeDiffItem ev_create(TreeID t, TreeParentId p, std::size_t i, FractionalIndex k = FractionalIndex()) {
  return TreeDiffItem{t, te::Create{p, i, std::move(k)}};
}
// Parent and index describe the place the node is taken from, as it was just before this event.
TreeDiffItem ev_delete(TreeID t, TreeParentId p, std::size_t i) { return TreeDiffItem{t, te::Delete{p, i}}; }

// D is not part of `base_tree`; it is the new node for the cases that create one.
const TreeID A(1, 100), B(1, 101), C(1, 102), D(1, 103);

// A and B at the top, C under A.
Applier base_tree(DiffMode mode = DiffMode::Import) {
  // The key 40 80 sorts before 80, so A has index 0 and B index 1 at the top. C is the only child
  // of A, which makes moving A under C a cycle.
  Applier a;
  a.apply(mode, {a.create(A, kRoot, fi({0x40, 0x80})), a.create(B, kRoot, fi({0x80})), a.create(C, node(A))});
  return a;
}

TEST(TreeDiff, PerModeCases) {
  // The items come from a function instead of a list, because they need ids from the very state
  // they are applied to. `state_changes` is separate from `want`: a change can be silent and still
  // alter the stored state.
  struct Case {
    const char* name;
    DiffMode mode;
    // Items built on base_tree's state.
    std::vector<TreeDeltaItem> (*items)(Applier&);
    std::vector<TreeDiffItem> want;
    bool state_changes;
  };
  // Indexes are those at the moment of each event. After A is deleted, B moves up to 0, so A
  // revived with key A0 lands behind it at 1. Import reports C's return as well, while checkout
  // expects separate items for the subtree. The unchanged move of B gives no event, but its new
  // move id still alters the snapshot.
  const Case cases[] = {
      {"cycle skipped in import", DiffMode::Import, [](Applier& a) { return std::vector{a.move(A, node(C))}; }, {}, false},
      {"cycle skipped in linear", DiffMode::Linear, [](Applier& a) { return std::vector{a.move(A, node(C))}; }, {}, false},
      {"cycle skipped in greater updates", DiffMode::ImportGreaterUpdates,
       [](Applier& a) { return std::vector{a.move(A, node(C))}; }, {}, false},
      {"self parent skipped in checkout", DiffMode::Checkout, [](Applier& a) { return std::vector{a.move(A, node(A))}; }, {}, false},
      {"self parent delete skipped", DiffMode::Import,
       [](Applier& a) { return std::vector{TreeDeltaItem{A, ti::Delete{node(A), std::nullopt}, a.next_id()}}; }, {}, false},
      {"unknown parent skipped in import", DiffMode::Import,
       [](Applier& a) { return std::vector{a.create(D, node(TreeID(7, 7)))}; }, {}, false},
      {"unchanged move silent", DiffMode::Import,
       [](Applier& a) { return std::vector{a.move(B, kRoot, fi({0x80}))}; }, {}, true},
      {"same place, new key", DiffMode::Import, [](Applier& a) { return std::vector{a.move(B, kRoot, fi({0x90}))}; },
       {TreeDiffItem{B, te::Move{kRoot, 1, fi({0x90}), kRoot, 1}}}, true},
      {"move to the front", DiffMode::Import, [](Applier& a) { return std::vector{a.move(B, kRoot, fi({0x10}))}; },
       {TreeDiffItem{B, te::Move{kRoot, 0, fi({0x10}), kRoot, 1}}}, true},
      {"delete", DiffMode::Import, [](Applier& a) { return std::vector{a.del(A)}; }, {ev_delete(A, kRoot, 0)}, true},
      {"checkout create under a deleted parent silent", DiffMode::Checkout,
       [](Applier& a) { return std::vector{a.del(A), a.create(D, node(C))}; }, {ev_delete(A, kRoot, 0)}, true},
      {"import create under a deleted parent silent", DiffMode::Import,
       [](Applier& a) { return std::vector{a.del(A), a.create(D, node(C))}; }, {ev_delete(A, kRoot, 0)}, true},
      {"revival creates the subtree", DiffMode::Import,
       [](Applier& a) { return std::vector{a.del(A), a.move(A, kRoot, fi({0xA0}))}; },
       {ev_delete(A, kRoot, 0), ev_create(A, kRoot, 1, fi({0xA0})), ev_create(C, node(A), 0)}, true},
      {"checkout revival leaves the subtree to its items", DiffMode::Checkout,
       [](Applier& a) { return std::vector{a.del(A), a.move(A, kRoot, fi({0xA0}))}; },
       {ev_delete(A, kRoot, 0), ev_create(A, kRoot, 1, fi({0xA0}))}, true},
      {"uncreate alive", DiffMode::Checkout, [](Applier& a) { return std::vector{a.uncreate(C)}; },
       {ev_delete(C, node(A), 0)}, true},
      {"uncreate deleted", DiffMode::Checkout, [](Applier& a) { return std::vector{a.del(B), a.uncreate(B)}; },
       {ev_delete(B, kRoot, 1)}, true},
      {"move in delete silent", DiffMode::Import,
       [](Applier& a) {
         // Deleting A first shifts B to index 0, so its delete event says 0 and not 1. C only
         // passes from one hidden parent to another, which nobody can see.
         return std::vector{a.del(A), a.del(B),
                            TreeDeltaItem{C, ti::MoveInDelete{node(B), std::nullopt}, a.next_id()}};
       },
       {ev_delete(A, kRoot, 0), ev_delete(B, kRoot, 0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Applier a = base_tree();
    std::vector<std::uint8_t> before;
    a.t.encode_snapshot_fast(before);
    // The same items without conversion give the same state.
    Applier plain = base_tree();
    // Built once from `a` and used for both states, so that the ids match; `plain` never draws ids
    // of its own for them.
    auto items = c.items(a);
    // This call takes a copy of the items, and it has to come before the next one, which moves
    // them away.
    ASSERT_TRUE(plain.t.apply_diff(InternalDiff::Tree(TreeDelta{items}), DiffApplyContext{plain.arena, c.mode}));
    EXPECT_EQ(a.apply(c.mode, std::move(items)).diff, c.want);
    std::vector<std::uint8_t> after, plain_bytes;
    a.t.encode_snapshot_fast(after);
    plain.t.encode_snapshot_fast(plain_bytes);
    // Equal bytes show that reporting events does not influence what is stored.
    EXPECT_EQ(after, plain_bytes);
    // Skipped items must leave the snapshot byte for byte as it was, move ids included.
    EXPECT_EQ(after != before, c.state_changes);
    // Whatever was removed, the state still exports and reads back.
    auto back = TreeState::decode_payload(kIdx, after, 1);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->get_value(), a.t.get_value());
  }
}

// Removing a node that is already deleted has to clear two places, the node's own record and the
// child list of the deleted root.
TEST(TreeDiff, UnCreateUnderDeletedLeavesNoListedGhost) {
  Applier a = base_tree();
  a.apply(DiffMode::Import, {a.del(B)});
  a.apply(DiffMode::Checkout, {a.uncreate(B)});
  EXPECT_EQ(a.t.get_node(B), nullptr);
  // The list of the deleted root still exists after its last child is gone, and it is empty.
  EXPECT_EQ(a.t.get_children(kDel)->len(), 0u);
  EXPECT_TRUE(a.t.get_all_tree_nodes_under(kDel).empty());
}

// ---- Replaying the events on a model of the visible tree ----

struct Model {
  // The children of each visible parent in order. Leaves may have no entry or an empty one.
  base::HashMap<TreeParentId, std::vector<TreeID>> kids;

  // Removes the child lists of n and of everything below it. The entry for n in its parent's list
  // stays; `take` removes that one.
  void drop_subtree(TreeID n) {
    std::vector<TreeID> stack{n};
    while (!stack.empty()) {
      const TreeID x = stack.back();
      stack.pop_back();
      auto it = kids.find(node(x));
      if (it == kids.end()) continue;
      // The children must be on the stack before the list is erased, since erasing ends the life
      // of `it`.
      for (TreeID c : it->second) stack.push_back(c);
      kids.erase(it);
    }
  }
  // Checks that the event names the right place before removing the node. A failed assertion only
  // leaves this function, so callers have to wrap the call to stop as well.
  void take(TreeParentId p, std::size_t i, TreeID target) {
    auto& v = kids[p];
    ASSERT_LT(i, v.size());
    ASSERT_EQ(v[i], target);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void put(TreeParentId p, std::size_t i, TreeID target) {
    auto& v = kids[p];
    // An index equal to the size is valid and appends.
    ASSERT_LE(i, v.size());
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), target);
  }
  // Applies the events strictly in order, because each index refers to the list as the earlier
  // events left it.
  void replay(const TreeDiff& d) {
    for (const TreeDiffItem& item : d.diff) {
      if (const auto* c = std::get_if<te::Create>(&item.action)) {
        // A created node starts without children; events for its children, if there are any, come
        // after its own.
        drop_subtree(item.target);
        ASSERT_NO_FATAL_FAILURE(put(c->parent, c->index, item.target));
      } else if (const auto* m = std::get_if<te::Move>(&item.action)) {
        // The new index counts without the moved node, so it is taken out first. With A and B at
        // the top, moving B from 1 to 1 removes it and appends it again.
        ASSERT_NO_FATAL_FAILURE(take(m->old_parent, m->old_index, item.target));
        ASSERT_NO_FATAL_FAILURE(put(m->parent, m->index, item.target));
      } else {
        const auto& del = std::get<te::Delete>(item.action);
        ASSERT_NO_FATAL_FAILURE(take(del.old_parent, del.old_index, item.target));
        // One delete event stands for the whole subtree, so the lists below have to go here.
        drop_subtree(item.target);
      }
    }
  }
  // "id(child,child)" from the root down.
  std::string render(TreeParentId p) const {
    std::string out;
    auto it = kids.find(p);
    if (it == kids.end()) return out;
    for (TreeID c : it->second) {
      if (!out.empty()) out += ",";
      out += c.to_string() + "(" + render(node(c)) + ")";
    }
    return out;
  }
};

// Writes the value in the same form as `Model::render`, so that comparing two strings compares the
// shape and the order of both trees.
std::string render_value(const MavoValue& list) {
  std::string out;
  for (const MavoValue& n : **list.as_list()) {
    const auto& m = **n.as_map();
    if (!out.empty()) out += ",";
    out += std::string((*m.get("id")->as_string())->c_str()) + "(" + render_value(*m.get("children")) + ")";
  }
  return out;
}

// Random items of the kinds the calculator sends in each mode, on random
// trees; every emitted event replayed on the model keeps it equal to the
// tree's value.
TEST(TreeDiff, EventsReplayedOnAModelMatchTheValue) {
  const DiffMode modes[] = {DiffMode::Import, DiffMode::ImportGreaterUpdates, DiffMode::Linear, DiffMode::Checkout};
  for (DiffMode mode : modes) {
    SCOPED_TRACE(std::string(mavo_internal::diff_calc::debug_name(mode)));
    // The seed is fixed for each mode, so a failing step can be repeated.
    std::mt19937_64 rng(static_cast<std::uint64_t>(mode) + 3);
    Applier a;
    Model model;
    std::vector<TreeID> known;
    std::int32_t fresh = 0;
    // Only eight different keys exist, so siblings often share one and their order then depends on
    // the move id.
    auto random_key = [&]() { return fi({static_cast<std::uint8_t>(0x40 + rng() % 8), 0x80}); };
    auto random_parent = [&]() -> TreeParentId {
      if (known.empty() || rng() % 4 == 0) return kRoot;
      return node(known[rng() % known.size()]);
    };
    for (int step = 0; step < 600; ++step) {
      std::vector<TreeDeltaItem> items;
      // Out of ten draws, three create, three move, two delete, one uncreates and one revives.
      // While no node is known, every draw creates.
      const auto pick = rng() % 10;
      const TreeID target = known.empty() ? TreeID() : known[rng() % known.size()];
      const bool checkout = mode == DiffMode::Checkout;
      if (known.empty() || pick < 3) {
        const TreeID id(2, fresh++);
        TreeParentId p = random_parent();
        items.push_back(a.create(id, p, random_key()));
        known.push_back(id);
      } else if (pick < 6) {
        const TreeParentId p = random_parent();
        // The answer is optional, and comparing with a filled `false` makes an unknown node count
        // as not visible.
        const bool visible = a.t.is_node_deleted(target) == std::optional<bool>(false);
        if (!checkout) {
          // Anything, cycles and self parents included: those are skipped.
          items.push_back(a.move(target, p, random_key()));
        } else if (!a.t.is_ancestor_of(target, p) && !(p.is_node() && *p.tree_id() == target)) {
          // What the checkout calculator sends for this outcome.
          const bool parent_visible = !p.is_node() || a.t.is_node_deleted(*p.tree_id()) == std::optional<bool>(false);
          // The kind of item depends on visibility before and after: visible to visible is a move,
          // visible to hidden a delete that names the real parent, hidden to visible a create, and
          // hidden to hidden a move inside the deleted part.
          if (visible && parent_visible) {
            items.push_back(a.move(target, p, random_key()));
          } else if (visible) {
            items.push_back(TreeDeltaItem{target, ti::Delete{p, random_key()}, a.next_id()});
          } else if (parent_visible) {
            items.push_back(a.create(target, p, random_key()));
          } else {
            items.push_back(TreeDeltaItem{target, ti::MoveInDelete{p, std::nullopt}, a.next_id()});
          }
        }
      } else if (pick < 8) {
        // The target may be deleted already. An event for it would then fail in the model, which
        // no longer lists the node.
        items.push_back(a.del(target));
      } else if (pick < 9) {
        const auto* kids = a.t.get_children(node(target));
        // Only a node without children is uncreated, so no child is left with a missing parent. A
        // missing list and an empty one both mean no children.
        if ((kids == nullptr || kids->empty()) && a.t.get_node(target) != nullptr) {
          items.push_back(a.uncreate(target));
          // The id must not be drawn again, neither as a target nor as a parent.
          known.erase(std::find(known.begin(), known.end(), target));
        }
      } else {
        // Back from the deleted subtree, under the root.
        if (a.t.is_node_deleted(target) == std::optional<bool>(true)) {
          // Checkout expresses a return as a create, and the other modes use a move that the state
          // itself recognizes as a revival.
          items.push_back(checkout ? a.create(target, kRoot, random_key()) : a.move(target, kRoot, random_key()));
        }
      }
      // Some draws give nothing to do, such as a checkout move that would close a cycle or a
      // revival of a visible node.
      if (items.empty()) continue;
      const TreeDiff events = a.apply(mode, items);
      if (checkout && std::holds_alternative<ti::Create>(items[0].action) &&
          a.t.get_node(items[0].target) != nullptr && a.t.is_node_deleted(items[0].target) == std::optional<bool>(false)) {
        // The checkout calculator follows a revived node with its subtree.
        std::vector<TreeDeltaItem> subtree;
        // Walks the revived node's children in the state after the first apply. A newly made node
        // has none, and then no second apply follows.
        std::vector<TreeID> stack{items[0].target};
        while (!stack.empty()) {
          const TreeID n = stack.back();
          stack.pop_back();
          const auto* kids = a.t.get_children(node(n));
          if (kids == nullptr) continue;
          kids->for_each([&](const auto& pos, TreeID c) {
            // Each item repeats the parent, key and move id the child already has, so it asks only
            // for the event. A node's item is added before its children are visited, which keeps
            // parents first.
            subtree.push_back(TreeDeltaItem{c, ti::Create{node(n), pos.position}, a.t.get_node(c)->last_move_id});
            stack.push_back(c);
          });
        }
        // The revived node goes first: replaying its create clears everything below it and would
        // wipe out children placed earlier.
        ASSERT_NO_FATAL_FAILURE(model.replay(events));
        if (!subtree.empty()) {
          ASSERT_NO_FATAL_FAILURE(model.replay(a.apply(mode, std::move(subtree))));
        }
      } else {
        ASSERT_NO_FATAL_FAILURE(model.replay(events)) << "step " << step;
      }
      auto value = a.t.get_value();
      ASSERT_TRUE(value.has_value());
      // Comparing after every applied step points to the step that broke the order.
      ASSERT_EQ(model.render(kRoot), render_value(*value)) << "step " << step;
      if (step % 50 == 0) {
        std::vector<std::uint8_t> bytes;
        a.t.encode_snapshot_fast(bytes);
        auto back = TreeState::decode_payload(kIdx, bytes, 1);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        // The state read back from its snapshot has to give the same value, also while part of the
        // tree is deleted.
        ASSERT_EQ(back->get_value(), value);
      }
    }
  }
}

// ---- Local ops, the whole tree as a diff, values and children ----

mavo_internal::op::RawOp raw_tree_op(mavo_internal::container::tree::TreeOp op, mavo_common::ID id,
                                     std::uint32_t lamport) {
  return mavo_internal::op::RawOp{
      id, lamport, kIdx,
      mavo_internal::op::content::RawOpContent(
          std::make_shared<const mavo_internal::container::tree::TreeOp>(std::move(op)))};
}

TEST(TreeDiff, LocalOps) {
  using mavo_internal::container::tree::TreeOp;
  TreeState t(kIdx, 1);
  const mavo_internal::op::Op dummy;
  auto apply = [&](TreeOp op, std::int32_t counter) {
    // The counter serves as lamport too, so later calls sort after earlier ones.
    return t.apply_local_op(raw_tree_op(std::move(op), mavo_common::ID(1, counter), static_cast<std::uint32_t>(counter)), dummy);
  };
  const TreeID a(1, 0), b(1, 1), d(1, 2);
  // The result lists the containers that were detached, and a create detaches none.
  ASSERT_EQ(apply(TreeOp::create(a, std::nullopt, fi({0x80})), 0)->size(), 0u);
  ASSERT_TRUE(apply(TreeOp::create(b, a, fi({0x80})), 1));
  // Under the deleted-root id: straight into Deleted.
  ASSERT_TRUE(apply(TreeOp::create(d, kDeletedTreeRoot, fi({0x80})), 2));
  EXPECT_EQ(t.get_node(d)->parent, kDel);
  // Under a descendant: refused, nothing changes.
  auto cyc = apply(TreeOp::move(a, b, fi({0x90})), 3);
  // A local cycle is an error, unlike in the diffs above, where such a move is skipped without
  // one.
  ASSERT_FALSE(cyc.has_value());
  EXPECT_EQ(cyc.error().to_string(), "Movable Tree Error: `Cycle move` occurs when moving tree nodes.");
  EXPECT_EQ(t.get_node(a)->parent, kRoot);
  // A delete detaches the node's meta map.
  EXPECT_TRUE(t.contains_child(meta_container_id(b)));
  EXPECT_EQ(t.get_child_index(meta_container_id(b)), mavo_internal::event::Index::Node(b));
  auto detached = apply(TreeOp::delete_(a), 4);
  ASSERT_TRUE(detached.has_value());
  // Only the deleted node itself is listed. The map of b, one level below, is hidden as well but
  // not named.
  EXPECT_EQ(*detached, std::vector<ContainerID>{meta_container_id(a)});
  EXPECT_FALSE(t.contains_child(meta_container_id(b)));  // below a deleted node
  EXPECT_EQ(t.get_child_index(meta_container_id(a)), std::nullopt);
  auto all = t.get_child_containers();
  // Deleted nodes still count here: a and d lie under the deleted root and b below a, and all
  // three maps are listed.
  EXPECT_EQ(all.size(), 3u);
  EXPECT_NE(std::find(all.begin(), all.end(), meta_container_id(a)), all.end());
}

TEST(TreeDiff, ToDiffAndValue) {
  Applier a;
  // An empty tree has an empty list as its value, not null.
  EXPECT_EQ(*a.t.get_value(), MavoValue::from(mavo_common::MavoListValue()));
  a.apply(DiffMode::Import, {a.create(A, kRoot, fi({0x40, 0x80})), a.create(B, kRoot, fi({0xAB, 0x80})),
                             a.create(C, node(A), fi({0x80}))});
  auto d = a.t.to_diff(a.arena);
  ASSERT_TRUE(d.has_value());
  // The order is level by level: both top nodes come before C, though C belongs to the first of
  // them.
  EXPECT_EQ(d->as_tree()->diff, (std::vector<TreeDiffItem>{ev_create(A, kRoot, 0, fi({0x40, 0x80})),
                                                           ev_create(B, kRoot, 1, fi({0xAB, 0x80})),
                                                           ev_create(C, node(A), 0, fi({0x80}))}));
  // Replaying it on an empty state rebuilds the value.
  Applier b;
  b.apply(DiffMode::Import, {b.create(A, kRoot, fi({0x40, 0x80})), b.create(B, kRoot, fi({0xAB, 0x80})),
                             b.create(C, node(A), fi({0x80}))});
  EXPECT_EQ(b.t.get_value(), a.t.get_value());

  const MavoValue v = *a.t.get_value();
  ASSERT_EQ((*v.as_list())->size(), 2u);
  const auto& top = **(**v.as_list())[0].as_map();
  EXPECT_EQ(**top.get("id")->as_string(), "100@1");
  EXPECT_TRUE(top.get("parent")->is_null());
  EXPECT_EQ(*top.get("meta")->as_container(), meta_container_id(A));
  EXPECT_EQ(top.get("index")->as_i64(), 0);
  // The key is shown as hex digits, two per byte, so the bytes 40 and 80 become "4080". The key of
  // B further down shows that letters are upper case.
  EXPECT_EQ(**top.get("fractional_index")->as_string(), "4080");
  const auto& child = **(**top.get("children")->as_list())[0].as_map();
  EXPECT_EQ(**child.get("parent")->as_string(), "100@1");
  // The six entries are id, parent, meta, index, fractional_index and children.
  EXPECT_EQ(top.size(), 6u);
  const auto& second = **(**v.as_list())[1].as_map();
  EXPECT_EQ(**second.get("fractional_index")->as_string(), "AB80");
  EXPECT_EQ(second.get("index")->as_i64(), 1);
  // A deleted node's value shows the deleted-root id as its parent.
  auto deleted = a.t.get_all_hierarchy_nodes_under(kDel);
  a.apply(DiffMode::Import, {a.del(B)});
  deleted = a.t.get_all_hierarchy_nodes_under(kDel);
  // Only B is deleted, so the list has one entry, and its parent is given as an id where a top
  // node has null.
  ASSERT_EQ(deleted.size(), 1u);
  auto dv = std::move(deleted[0]).into_value();
  EXPECT_EQ(**(**dv->as_map()).get("parent")->as_string(), "2147483647@18446744073709551615");
}

// A chain far deeper than any value may nest: every walk, copy and
// destruction stays off the call stack.
TEST(TreeDiff, DeepChainWithoutRecursion) {
  constexpr int kDepth = 100000;
  Applier a;
  std::vector<TreeDeltaItem> items;
  items.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    // Each node names the one before it as its parent. The order matters, since a create under an
    // unknown parent is skipped.
    const TreeParentId p = i == 0 ? kRoot : node(TreeID(3, i - 1));
    items.push_back(a.create(TreeID(3, i), p));
  }
  // Without conversion: reporting each create walks the chain above it.
  ASSERT_TRUE(a.t.apply_diff(InternalDiff::Tree(TreeDelta{std::move(items)}), DiffApplyContext{a.arena, DiffMode::Import}));
  // Answering this for the deepest node means following all parents up to the root.
  EXPECT_EQ(a.t.is_node_deleted(TreeID(3, kDepth - 1)), false);
  EXPECT_EQ(a.t.to_diff(a.arena)->as_tree()->diff.size(), static_cast<std::size_t>(kDepth));
  {
    // The block ends the life of both copies here, so their destruction is part of the test.
    auto nested = a.t.get_all_hierarchy_nodes_under(kRoot);
    auto copy = nested;  // copied and both destroyed without recursion
    EXPECT_EQ(copy[0].children[0].id, TreeID(3, 1));
  }
  auto value = a.t.get_value();
  ASSERT_FALSE(value.has_value());
  // The nested value is refused with an error because of its depth, although the state itself is
  // intact.
  EXPECT_EQ(value.error().kind(), mavo_common::error::MavoError::Kind::ArgErr);
  std::vector<std::uint8_t> bytes;
  a.t.encode_snapshot_fast(bytes);
  auto back = TreeState::decode_payload(kIdx, bytes, 1);
  ASSERT_TRUE(back.has_value());
  // The snapshot is not bound by the nesting limit: all 100000 nodes come back.
  EXPECT_EQ(back->get_all_tree_nodes_under(kRoot).size(), static_cast<std::size_t>(kDepth));
  // Deleting the top hides the whole chain in one event.
  EXPECT_EQ(a.apply(DiffMode::Import, {a.del(TreeID(3, 0))}).diff, std::vector{ev_delete(TreeID(3, 0), kRoot, 0)});
  // The deepest node still has its old parent; it counts as deleted because the top of its chain
  // is.
  EXPECT_EQ(a.t.is_node_deleted(TreeID(3, kDepth - 1)), true);
}

}  // namespace
