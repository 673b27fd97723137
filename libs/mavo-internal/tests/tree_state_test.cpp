// The tree state's node table: checked placement, deletion and index
// queries, placement keys for sibling indexes, and the walks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/state/tree_state.h"

namespace {

using mavo_common::ContainerType;
using mavo_common::IdFull;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::ContainerIdx;
using mavo_internal::state::tree_state::FractionalIndexGenResult;
using mavo_internal::state::tree_state::NodePosition;
using mavo_internal::state::tree_state::TreeNode;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::TreeState;
using mavo_internal::state::tree_state::WhenDisabled;
using Kind = FractionalIndexGenResult::Kind;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::Tree);
const TreeParentId kRoot = TreeParentId::Root();
const TreeParentId kDel = TreeParentId::Deleted();
TreeParentId node(TreeID id) { return TreeParentId::Node(id); }
FractionalIndex fi(std::vector<std::uint8_t> b) { return FractionalIndex::from_bytes(std::move(b)); }

// A, B at the top; C, D under A; E under C. Keys in creation order.
struct Fixture {
  TreeState t{kIdx, 7};
  TreeID a{1, 0}, b{1, 1}, c{1, 2}, d{1, 3}, e{1, 4};
  std::uint32_t lamport = 0;
  void place(TreeID target, TreeParentId parent, std::optional<FractionalIndex> key = std::nullopt) {
    ++lamport;
    auto r = t.mov(target, parent, IdFull(1, lamport, static_cast<std::int32_t>(lamport)), std::move(key), true);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }
  Fixture() {
    place(a, kRoot, fi({0x40, 0x80}));
    place(b, kRoot, fi({0x80}));
    place(c, node(a), fi({0x40, 0x80}));
    place(d, node(a), fi({0x80}));
    place(e, node(c));
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    t.encode_snapshot_fast(out);
    return out;
  }
};

TEST(TreeState, CheckedMoveFailsWithoutChange) {
  Fixture f;
  const auto before = f.bytes();
  struct Case {
    TreeID target;
    TreeParentId parent;
    std::string text;
  };
  const Case cases[] = {
      {f.a, node(f.a), "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {f.a, node(f.e), "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {f.c, node(f.e), "Movable Tree Error: `Cycle move` occurs when moving tree nodes."},
      {f.b, node(TreeID(5, 5)),
       "Movable Tree Error: The parent of tree node is not found TreeID { peer: 5, counter: 5 }"},
  };
  for (const Case& c : cases) {
    auto r = f.t.mov(c.target, c.parent, IdFull(3, 99, 0), fi({0x90}), true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(f.bytes(), before);
  }
  // Unchecked, an unknown parent simply gets a list.
  ASSERT_TRUE(f.t.mov(f.b, node(TreeID(5, 5)), IdFull(3, 99, 0), std::nullopt, false).has_value());
  EXPECT_NE(f.t.get_children(node(TreeID(5, 5))), nullptr);
  EXPECT_EQ(f.t.is_node_deleted(f.b), std::nullopt);
}

TEST(TreeState, DeletionAndIndexQueries) {
  Fixture f;
  EXPECT_EQ(TreeState(kIdx, 1).is_node_deleted(f.a), std::nullopt);
  EXPECT_EQ(f.t.is_node_deleted(TreeID(9, 9)), std::nullopt);
  EXPECT_EQ(f.t.is_node_deleted(f.e), false);
  EXPECT_EQ(f.t.get_index_by_tree_id(f.b), 1u);
  EXPECT_EQ(f.t.get_index_by_tree_id(f.d), 1u);
  f.place(f.a, kDel);
  EXPECT_EQ(f.t.is_node_deleted(f.a), true);
  EXPECT_EQ(f.t.is_node_deleted(f.e), true);  // a grandchild
  EXPECT_EQ(f.t.is_node_deleted(f.b), false);
  EXPECT_EQ(f.t.get_index_by_tree_id(f.a), std::nullopt);
  // Children of a deleted node keep their places in their own list.
  EXPECT_EQ(f.t.get_index_by_tree_id(f.c), 0u);
  EXPECT_EQ(f.t.get_index_by_tree_id(f.d), 1u);
  EXPECT_EQ(f.t.get_index_by_tree_id(f.b), 0u);
  EXPECT_EQ(f.t.get_index_by_tree_id(TreeID(9, 9)), std::nullopt);
  // Where a position would stand.
  EXPECT_EQ(f.t.get_index_by_position(node(f.a), NodePosition(fi({0x50}), {})), 1u);
  EXPECT_EQ(f.t.get_index_by_position(node(f.a), NodePosition(fi({0xF0}), {})), 2u);
  EXPECT_EQ(f.t.get_index_by_position(node(f.b), NodePosition(fi({0x50}), {})), std::nullopt);
  // Equal index bytes order by lamport, then peer.
  TreeState t(kIdx, 1);
  ASSERT_TRUE(t.mov(TreeID(1, 0), kRoot, IdFull(2, 5, 0), fi({0x80}), true));
  ASSERT_TRUE(t.mov(TreeID(1, 1), kRoot, IdFull(1, 5, 1), fi({0x80}), true));
  ASSERT_TRUE(t.mov(TreeID(1, 2), kRoot, IdFull(9, 4, 2), fi({0x80}), true));
  EXPECT_EQ(t.get_index_by_tree_id(TreeID(1, 2)), 0u);
  EXPECT_EQ(t.get_index_by_tree_id(TreeID(1, 1)), 1u);
  EXPECT_EQ(t.get_index_by_tree_id(TreeID(1, 0)), 2u);
}

TEST(TreeState, GeneratePositionAt) {
  Fixture f;
  // A parent without children: the default index, and a list from now on.
  const TreeParentId leaf = node(f.e);
  EXPECT_EQ(f.t.get_children(leaf), nullptr);
  auto r = f.t.generate_position_at(TreeID(2, 0), leaf, 0, WhenDisabled::NotEnabled);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, FractionalIndexGenResult::Single(FractionalIndex()));
  EXPECT_NE(f.t.get_children(leaf), nullptr);
  // Between C and D.
  r = f.t.generate_position_at(TreeID(2, 0), node(f.a), 1, WhenDisabled::NotEnabled);
  ASSERT_EQ(r->kind, Kind::Single);
  EXPECT_GT(r->single, fi({0x40, 0x80}));
  EXPECT_LT(r->single, fi({0x80}));
  // Foreign keys that leave no room even past the last sibling: an error,
  // never a stop.
  TreeState t(kIdx, 1);
  ASSERT_TRUE(t.mov(TreeID(1, 0), kRoot, IdFull(1, 1, 0), fi({0xFF, 0x00}), true));
  ASSERT_TRUE(t.mov(TreeID(1, 1), kRoot, IdFull(1, 2, 1), fi({0xFF, 0x00}), true));
  auto none = t.generate_position_at(TreeID(2, 0), kRoot, 1, WhenDisabled::NotEnabled);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no fractional index fits between these sibling keys");
}

TEST(TreeState, JitteredKeysFollowTheSeed) {
  auto keys = [](std::uint8_t jitter) {
    TreeState t(kIdx, 42);
    t.enable_fractional_index(jitter);
    std::vector<std::string> out;
    std::uint32_t lamport = 0;
    for (int i = 0; i < 4; ++i) {
      const TreeID id(1, i);
      auto r = t.generate_position_at(id, TreeParentId::Root(), static_cast<std::size_t>(i % 2), WhenDisabled::NotEnabled);
      EXPECT_EQ(r->kind, Kind::Single);
      out.push_back(r->single.to_string());
      EXPECT_TRUE(t.mov(id, TreeParentId::Root(), IdFull(1, ++lamport, i), r->single, true));
    }
    return out;
  };
  // A new state draws from a generator seeded with 0, so every replica and
  // every build makes these bytes.
  const std::vector<std::string> want = {"803E8B", "8180B9EE", "7F80ACEE", "7F81802FE8"};
  EXPECT_EQ(keys(2), want);
  EXPECT_EQ(keys(2), keys(2));
  EXPECT_EQ(keys(0), (std::vector<std::string>{"80", "8180", "7F80", "7F8180"}));
}

TEST(TreeState, Walks) {
  Fixture f;
  // B gets children too, so the group order shows.
  const TreeID g(2, 0);
  f.place(g, node(f.b));
  std::vector<TreeNode> dfs;
  f.t._bfs_all_nodes(kRoot, dfs);
  auto ids = [](const std::vector<TreeNode>& v) {
    std::vector<TreeID> out;
    for (const TreeNode& n : v) out.push_back(n.id);
    return out;
  };
  // Top-level group, then A's group, then C's (A's first child), then B's.
  EXPECT_EQ(ids(dfs), (std::vector<TreeID>{f.a, f.b, f.c, f.d, f.e, g}));
  EXPECT_EQ(dfs[3].index, 1u);
  EXPECT_EQ(dfs[3].parent, node(f.a));
  EXPECT_EQ(dfs[4].fractional_index, FractionalIndex());  // placed without a key
  EXPECT_EQ(dfs[4].last_move_id, IdFull(1, 5, 5));
  // Breadth first.
  EXPECT_EQ(ids(f.t.get_all_tree_nodes_under(kRoot)), (std::vector<TreeID>{f.a, f.b, f.c, f.d, g, f.e}));
  EXPECT_TRUE(f.t.get_all_tree_nodes_under(node(f.e)).empty());
  // Nested.
  const auto h = f.t.get_all_hierarchy_nodes_under(kRoot);
  ASSERT_EQ(h.size(), 2u);
  ASSERT_EQ(h[0].children.size(), 2u);
  EXPECT_EQ(h[0].children[0].children[0].id, f.e);
  EXPECT_EQ(h[1].children[0].id, g);
  EXPECT_TRUE(f.t.get_all_hierarchy_nodes_under(node(f.d)).empty());
  // Deleted nodes are walked from Deleted.
  f.place(f.a, kDel);
  std::vector<TreeNode> del;
  f.t._bfs_all_nodes(kDel, del);
  EXPECT_EQ(ids(del), (std::vector<TreeID>{f.a, f.c, f.d, f.e}));
  EXPECT_EQ(ids(f.t.get_all_tree_nodes_under(kDel)), (std::vector<TreeID>{f.a, f.c, f.d, f.e}));
}

}  // namespace
