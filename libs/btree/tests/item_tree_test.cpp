// One item per leaf: leaf handles across rebalancing and after removal,
// positions from prefix sums, and queries in two index units.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash_map.h"
#include "test_traits.h"

namespace {

using btree::LeafHandle;
using btree_test::IndexQuery;
using btree_test::Item;
using btree_test::ItemCache;
using btree_test::ItemTree;

// Checks the tree against a plain vector that gets the same edits and serves as the expected
// order. The fixture pairs that vector with a map from item id to leaf handle and a list of
// retired handles, which the helpers update together. An edit goes to the tree first, then to the
// model, and verify() compares the two. The tests outside the fixture build small trees directly
// and cover bulk building, copying, moving, clearing, starting again from empty, and refusing
// stale handles.
class ItemTreeModel : public ::testing::Test {
 protected:
  ItemTree tree;
  std::vector<Item> model;
  base::HashMap<int, LeafHandle> handle_of;
  std::vector<LeafHandle> stale;
  // The fixed seed makes the sequence of operations repeat, so a reported step number can be
  // reached again.
  std::mt19937 rng{99};
  // Ids are never reused, even after removal, so an id in handle_of stands for one item only.
  int next_id = 0;

  int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // Adds up the caches of everything before the leaf, leaving out the leaf itself, so the first
  // item gets 0.
  std::int32_t index_of(LeafHandle h, bool visible_only) const {
    std::int32_t sum = 0;
    tree.visit_previous_caches(h, [&](const ItemCache& c) { sum += visible_only ? c.visible : c.all; });
    return sum;
  }

  // Must run while the id is still in handle_of: it moves the handle to stale, where each later
  // verify() expects the tree to refuse it.
  void forget(const Item& it) {
    auto found = handle_of.find(it.id);
    ASSERT_NE(found, handle_of.end());
    stale.push_back(found->second);
    handle_of.erase(found);
  }

  // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test too.
  void verify() {
    tree.check();
    ASSERT_EQ(tree.leaf_count(), model.size());
    std::int32_t visible = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      const Item& it = model[i];
      LeafHandle h = handle_of.at(it.id);
      ASSERT_TRUE(tree.contains(h));
      ASSERT_EQ(tree.elem(h).id, it.id);
      ASSERT_EQ(index_of(h, false), static_cast<std::int32_t>(i));
      ASSERT_EQ(index_of(h, true), visible);
      // Counted after the comparison, because an item's visible index excludes the item itself:
      // visible, hidden, visible gives 0, 1, 1.
      if (it.visible) ++visible;
    }
    ASSERT_EQ(tree.root_cache().visible, visible);
    // Removed leaves stay stale even when their slot was reused.
    for (LeafHandle h : stale) {
      ASSERT_FALSE(tree.contains(h));
      ASSERT_EQ(tree.get_elem(h), nullptr);
    }
  }

  // Accepts 0 to model.size() inclusive; the size itself appends, which also covers the first
  // insert into an empty tree.
  void insert_at(std::int32_t i) {
    Item it{next_id++, rnd(0, 2) != 0};
    btree::InsertResult r = tree.insert(IndexQuery{i, false}, it);
    ASSERT_TRUE(r.splits.empty());  // items never split
    model.insert(model.begin() + i, it);
    handle_of[it.id] = r.leaf;
  }
};

TEST_F(ItemTreeModel, HandlesSurviveRebalancingAndGoStaleOnRemoval) {
  for (int step = 0; step < 3000; ++step) {
    int op = rnd(0, 99);
    int n = static_cast<int>(model.size());
    // An empty model forces an insert, since the removing, draining and toggling branches draw
    // from 0 to n - 1, which is no valid range when n is 0.
    if (op < 50 || n == 0) {
      insert_at(rnd(0, n));
    } else if (op < 55) {
      Item it{next_id++, true};
      LeafHandle h = rnd(0, 1) == 0 ? tree.push(it) : tree.prepend(it);
      if (tree.elem(h).id != it.id) FAIL() << "push returned another leaf";
      handle_of[it.id] = h;
      // The tree held at least one item before this step, so a following leaf exists exactly when
      // the item went to the front.
      if (tree.next_leaf(h)) {
        model.insert(model.begin(), it);
      } else {
        model.push_back(it);
      }
    } else if (op < 75) {
      std::size_t i = static_cast<std::size_t>(rnd(0, n - 1));
      Item it = tree.remove(handle_of.at(model[i].id));
      ASSERT_EQ(it.id, model[i].id);
      forget(it);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op < 85) {
      std::int32_t a = rnd(0, n - 1);
      // Usually spans at most 6 items, but one time in 11 may reach the end. With n = 10 and a =
      // 7, b lies in 7 to 10; b == a drains nothing.
      std::int32_t b = rnd(a, std::min(n, a + (rnd(0, 10) == 0 ? n : 6)));
      // Cursors at the item a and at the item b (or after the last one).
      btree::Cursor ca = tree.query(IndexQuery{a, false})->cursor;
      btree::Cursor cb = tree.query(IndexQuery{b, false})->cursor;
      std::vector<Item> gone = tree.drain(ca, cb);
      ASSERT_EQ(gone.size(), static_cast<std::size_t>(b - a));
      // Compares with the model before its erase below, while index k still names the drained
      // item. For a = 2 and b = 5, gone[0] to gone[2] match model[2] to model[4].
      for (std::int32_t k = a; k < b; ++k) {
        ASSERT_EQ(gone[static_cast<std::size_t>(k - a)].id, model[static_cast<std::size_t>(k)].id);
        forget(gone[static_cast<std::size_t>(k - a)]);
      }
      model.erase(model.begin() + a, model.begin() + b);
    } else {
      std::size_t i = static_cast<std::size_t>(rnd(0, n - 1));
      // Flipping visibility changes the summed counts but not the handle; verify() then compares
      // both the prefix sums and the root cache.
      tree.update_leaf(handle_of.at(model[i].id), [](Item& it) { it.visible = !it.visible; });
      model[i].visible = !model[i].visible;
    }
    ASSERT_NO_FATAL_FAILURE(verify()) << "step " << step;
  }
}

TEST_F(ItemTreeModel, DrainingMostOfTheTreeKeepsTheOtherHandles) {
  for (int i = 0; i < 2000; ++i) insert_at(static_cast<std::int32_t>(model.size()));
  // Both cursors are taken before the drain, so 300 and 1900 count in the same undisturbed order;
  // 400 of the 2000 items stay.
  btree::Cursor a = tree.query(IndexQuery{300, false})->cursor;
  btree::Cursor b = tree.query(IndexQuery{1900, false})->cursor;
  std::vector<Item> gone = tree.drain(a, b);
  ASSERT_EQ(gone.size(), 1600u);
  for (const Item& it : gone) forget(it);
  model.erase(model.begin() + 300, model.begin() + 1900);
  ASSERT_NO_FATAL_FAILURE(verify());
  // The tree keeps working after the rebuild.
  for (int i = 0; i < 200; ++i) insert_at(rnd(0, static_cast<int>(model.size())));
  ASSERT_NO_FATAL_FAILURE(verify());
}

TEST_F(ItemTreeModel, VisibleIndexSkipsHiddenSubtrees) {
  // Long hidden runs make whole subtrees invisible.
  for (int i = 0; i < 500; ++i) {
    // Visible items are 0, 97, 194, 291, 388 and 485, with 96 hidden ones between neighbours.
    Item it{next_id++, i % 97 == 0};
    handle_of[it.id] = tree.push(it);
    model.push_back(it);
  }
  std::int32_t v = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (!model[i].visible) continue;
    // Items 1 to 97 all have one visible item before them, so visible index 1 must pass over the
    // hidden ones and land on item 97.
    std::optional<btree::QueryResult> q = tree.query(IndexQuery{v, true});
    ASSERT_TRUE(q && q->found);
    EXPECT_EQ(tree.elem(q->leaf()).id, model[i].id);
    ++v;
  }
  // One past the visible ones: not found, after the last item.
  std::optional<btree::QueryResult> q = tree.query(IndexQuery{v, true});
  // A non-empty tree still answers with a position here; found tells that nothing lies at that
  // index.
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->found);
  // The last leaf is item 499, which is hidden, so the end position does not stop at the last
  // visible item.
  EXPECT_EQ(q->leaf(), *tree.last_leaf());
  EXPECT_EQ(q->offset(), 1u);
}

TEST(ItemTree, BulkBuildCopyAndClear) {
  std::vector<Item> items;
  for (int i = 0; i < 1000; ++i) items.push_back(Item{i, i % 2 == 0});
  ItemTree t = ItemTree::from_elems(items);
  t.check();
  EXPECT_EQ(t.root_cache(), (ItemCache{1000, 500}));
  // The depth follows from how many children a node takes, so changing that capacity can change
  // this number.
  EXPECT_EQ(t.depth(), 3u);
  LeafHandle h = t.query(IndexQuery{10, false})->leaf();
  // A copy is independent and answers the same handles.
  ItemTree copy = t;
  t.remove(h);
  EXPECT_FALSE(t.contains(h));
  ASSERT_TRUE(copy.contains(h));
  EXPECT_EQ(copy.elem(h).id, 10);
  copy.check();
  // Moving keeps the handles; the source is left empty and usable.
  ItemTree moved = std::move(copy);
  EXPECT_EQ(moved.elem(h).id, 10);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  copy.push(Item{5, true});
  copy.check();
  EXPECT_EQ(copy.leaf_count(), 1u);
  t.clear();
  t.check();
  EXPECT_TRUE(t.empty());
  EXPECT_FALSE(t.first_leaf());
  EXPECT_FALSE(t.end_cursor());
  EXPECT_TRUE(ItemTree::from_elems({}).empty());
}

// Every way to an empty tree leaves one that answers as empty and takes
// inserts again; building, moving and clearing hold no node until then.
TEST(ItemTree, EmptyTreesTakeInsertsAgain) {
  struct Case {
    const char* name;
    ItemTree (*make)();
    // When false, the node count is left unchecked rather than expected to be above zero.
    bool holds_no_node;
  };
  const Case cases[] = {
      {"default", [] { return ItemTree(); }, true},
      {"empty build", [] { return ItemTree::from_elems({}); }, true},
      {"moved from",
       [] {
         ItemTree t;
         t.push(Item{1, true});
         ItemTree sink = std::move(t);
         return t;  // NOLINT(bugprone-use-after-move)
       },
       true},
      {"cleared",
       [] {
         ItemTree t;
         t.push(Item{1, true});
         t.clear();
         return t;
       },
       true},
      // Draining most of the tree rebuilds it over the leaves that stay.
      {"drained whole",
       [] {
         ItemTree t;
         for (int i = 0; i < 100; ++i) t.push(Item{i, true});
         // Runs from before the first item to the end cursor, so all 100 items go.
         t.drain(btree::Cursor{*t.first_leaf(), 0}, *t.end_cursor());
         return t;
       },
       true},
      {"last leaf removed",
       [] {
         ItemTree t;
         t.remove(t.push(Item{1, true}));
         return t;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemTree t = c.make();
    t.check();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.root_cache(), ItemCache{});
    EXPECT_EQ(t.depth(), 1u);
    if (c.holds_no_node) {
      EXPECT_EQ(t.node_count(), 0u);
    }
    EXPECT_FALSE(t.first_leaf());
    EXPECT_FALSE(t.last_leaf());
    // An empty tree has no leaf to point at, so the query returns no result at all, unlike a miss
    // in a filled tree.
    EXPECT_FALSE(t.query(IndexQuery{0, false}));
    EXPECT_EQ(t.iter().begin(), t.iter().end());
    int seen = 0;
    // The filter accepts every subtree, so a zero count means there was no item to visit, not that
    // the filter skipped some.
    t.visit_filtered([](const ItemCache&) { return true; }, [&](LeafHandle, const Item&) { ++seen; });
    t.update_filtered([](const ItemCache&) { return true; }, [&](Item&) { ++seen; });
    EXPECT_EQ(seen, 0);
    // Copied while still empty, so that prepend below can be the first insert into a tree of its
    // own.
    ItemTree copy = t;
    copy.check();
    // Through each entry that starts an empty tree.
    t.insert(IndexQuery{0, false}, Item{2, false});
    t.prepend(Item{1, true});
    t.push(Item{3, true});
    t.check();
    // Three items, of which item 2 is hidden.
    EXPECT_EQ(t.root_cache(), (ItemCache{3, 2}));
    std::vector<int> ids;
    for (const Item& it : t.iter()) ids.push_back(it.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    copy.prepend(Item{7, true});
    copy.check();
    EXPECT_EQ(copy.leaf_count(), 1u);
  }
}

TEST(ItemTree, StaleHandleIsRefused) {
  ItemTree t;
  LeafHandle h = t.push(Item{1, true});
  t.remove(h);
  LeafHandle reused = t.push(Item{2, true});
  // The later checks rely on this: with equal slots, only the generation separates the old handle
  // from the new one.
  EXPECT_EQ(reused.slot, h.slot);  // the slot is reused, with a new generation
  EXPECT_FALSE(t.contains(h));
  EXPECT_THROW(t.remove(h), base::Panic);
  EXPECT_THROW(t.update_leaf(h, [](Item&) {}), base::Panic);
  // A default handle carries kNoSlot, and asking about it must answer false rather than fail.
  EXPECT_FALSE(t.contains(LeafHandle{}));
  // Old and new handles of one slot are different keys.
  base::HashSet<LeafHandle> keys{h, reused};
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
