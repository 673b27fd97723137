// Sibling keys, the per-parent child lists in both forms, and the choice of
// fractional indexes for an insertion at a sibling index.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/state/tree_state/node_children.h"

namespace {

using mavo_common::IdLp;
using mavo_common::TreeID;
using mavo_fractional_index::Bytes;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::state::tree_state::compare_siblings;
using mavo_internal::state::tree_state::FractionalIndexGenResult;
using mavo_internal::state::tree_state::NodeChildren;
using mavo_internal::state::tree_state::NodePosition;
using Kind = FractionalIndexGenResult::Kind;

FractionalIndex fi(Bytes b) { return FractionalIndex::from_bytes(std::move(b)); }
NodePosition np(Bytes b, std::uint32_t lamport, std::uint64_t peer) {
  return NodePosition(fi(std::move(b)), IdLp(peer, lamport));
}

TEST(NodePosition, OrdersByBytesThenLamportThenPeer) {
  struct Case {
    NodePosition a, b;
    int want;  // sign of a <=> b
  };
  const Case cases[] = {
      {np({0x7F, 0x80}, 9, 9), np({0x80}, 0, 0), -1},        // bytes first
      {np({0x80}, 1, 5), np({0x80, 0x00}, 0, 0), -1},        // a prefix sorts first
      {np({0x80}, 1, 5), np({0x80}, 2, 0), -1},              // then lamport
      {np({0x80}, 3, 1), np({0x80}, 2, 9), 1},               //
      {np({0x80}, 2, 1), np({0x80}, 2, 2), -1},              // then peer
      {np({0x80}, 2, UINT64_MAX), np({0x80}, 2, 0), 1},      // unsigned
      {np({0x80}, UINT32_MAX, 0), np({0x80}, 0, 0), 1},      //
      {np({0xFF}, 0, 0), np({0x01}, 0, 0), 1},               // unsigned bytes
      {np({0x80}, 2, 2), np({0x80}, 2, 2), 0},
  };
  for (const Case& c : cases) {
    const auto got = c.a <=> c.b;
    const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.want) << c.a.debug_string() << " vs " << c.b.debug_string();
    EXPECT_EQ(c.a == c.b, c.want == 0);
  }
  // Equal keys (a repeated lamport) fall back to the node id.
  EXPECT_TRUE(compare_siblings(np({0x80}, 2, 2), TreeID(1, 5), np({0x80}, 2, 2), TreeID(2, 0)) < 0);
  EXPECT_EQ(np({0x80}, 1, 2).debug_string(), "NodePosition { position: FractionalIndex([128]), idlp: L1@2 }");
}

// A sorted vector of (key, id) beside the list.
struct Model {
  std::vector<std::pair<NodePosition, TreeID>> v;
  static bool less(const std::pair<NodePosition, TreeID>& a, const std::pair<NodePosition, TreeID>& b) {
    return compare_siblings(a.first, a.second, b.first, b.second) < 0;
  }
  void insert(NodePosition p, TreeID id) {
    std::pair<NodePosition, TreeID> e(std::move(p), id);
    v.insert(std::lower_bound(v.begin(), v.end(), e, less), std::move(e));
  }
  void erase(TreeID id) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& e) { return e.second == id; }), v.end());
  }
};

void expect_same(const NodeChildren& c, const Model& m) {
  c.check();
  ASSERT_EQ(c.len(), m.v.size());
  const auto all = c.iter();
  ASSERT_EQ(all.size(), m.v.size());
  for (std::size_t i = 0; i < m.v.size(); ++i) {
    ASSERT_EQ(all[i].second, m.v[i].second) << i;
    ASSERT_EQ(all[i].first, m.v[i].first) << i;
    ASSERT_EQ(c.get_index_by_child_id(m.v[i].second), i);
    // An equal position stands at its first holder's place.
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(m.v.begin(), m.v.end(), [&](const auto& e) { return e.first == m.v[i].first; }) -
        m.v.begin());
    ASSERT_EQ(c.get_index_by_node_position(m.v[i].first), first);
    const auto at = c.get_elem_at(i);
    ASSERT_TRUE(at.has_value());
    ASSERT_EQ(at->second, m.v[i].second);
  }
  EXPECT_FALSE(c.get_elem_at(m.v.size()).has_value());
  EXPECT_FALSE(c.get_index_by_child_id(TreeID(999, 999)).has_value());
}

TEST(NodeChildren, MatchesASortedVectorInBothForms) {
  std::mt19937_64 rng(7);
  NodeChildren c;
  Model m;
  std::vector<TreeID> present;
  std::int32_t next_counter = 0;
  std::uint32_t lamport = 0;
  bool was_tree = false;
  for (int step = 0; step < 3000; ++step) {
    const bool grow = step < 40 || rng() % 3 != 0 || present.empty();
    if (grow) {
      // Few distinct bytes, so equal indexes and equal (index, lamport) pairs
      // (a peer repeating a lamport) both occur.
      Bytes b{static_cast<std::uint8_t>(0x70 + rng() % 32), 0x80};
      const std::uint32_t lp = rng() % 4 == 0 ? lamport : ++lamport;
      const TreeID id(rng() % 3, next_counter++);
      NodePosition p(fi(b), IdLp(rng() % 2, lp));
      c.insert_child(p, id);
      m.insert(p, id);
      present.push_back(id);
      if (c.len() == NodeChildren::kMaxVecLen) {
        EXPECT_FALSE(c.is_tree());
      }
      if (c.len() == NodeChildren::kMaxVecLen + 1 && !was_tree) {
        EXPECT_TRUE(c.is_tree());
      }
    } else {
      const std::size_t k = rng() % present.size();
      c.delete_child(present[k]);
      m.erase(present[k]);
      present.erase(present.begin() + static_cast<std::ptrdiff_t>(k));
    }
    c.delete_child(TreeID(12345, 1));  // absent: no change
    if (was_tree) {
      ASSERT_TRUE(c.is_tree()) << "the tree form never goes back";
    }
    was_tree = c.is_tree();
    if (step % 37 == 0 || step > 2950) {
      ASSERT_NO_FATAL_FAILURE(expect_same(c, m));
    }
  }
  // Down to one child and empty: still the tree form.
  for (TreeID id : present) c.delete_child(id);
  m.v.clear();
  EXPECT_TRUE(c.is_tree());
  expect_same(c, m);
  EXPECT_EQ(c.get_index_by_node_position(np({0x80}, 0, 0)), 0u);
}

TEST(NodeChildren, SeventeenthChildSwitchesFormInOrder) {
  NodeChildren c;
  for (int i = 16; i >= 0; --i) {
    c.insert_child(np({static_cast<std::uint8_t>(0x10 + i), 0x80}, 1, 1), TreeID(1, i));
    EXPECT_EQ(c.is_tree(), i == 0);
  }
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(c.get_elem_at(static_cast<std::size_t>(i))->second, TreeID(1, i));
  EXPECT_EQ(c.get_index_by_node_position(np({0xF0}, 0, 0)), 17u);
  EXPECT_EQ(c.get_index_by_node_position(np({0x00}, 0, 0)), 0u);
  // Appending in order switches at the same size.
  NodeChildren d;
  for (int i = 0; i <= 16; ++i) {
    d.push_child_in_order(np({static_cast<std::uint8_t>(0x10 + i), 0x80}, 1, 1), TreeID(1, i));
  }
  EXPECT_TRUE(d.is_tree());
  EXPECT_EQ(d.iter(), c.iter());
  d.check();
}

TEST(NodeChildren, OutOfOrderAppendAndEqualKeyStop) {
  NodeChildren c;
  c.push_child_in_order(np({0x80}, 2, 1), TreeID(1, 1));
  EXPECT_THROW(c.push_child_in_order(np({0x80}, 1, 1), TreeID(1, 2)), base::Panic);
  EXPECT_THROW(c.insert_child(np({0x80}, 2, 1), TreeID(1, 1)), base::Panic);
  EXPECT_THROW(c.insert_child(np({0x80}, 2, 1), TreeID(1, 1)), base::Panic);
  EXPECT_EQ(c.len(), 1u);
}

// Children with the given keys (bytes), in order, ids (1, k).
NodeChildren list_of(const std::vector<Bytes>& keys) {
  NodeChildren c;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    c.insert_child(np(keys[k], static_cast<std::uint32_t>(k), 1), TreeID(1, static_cast<std::int32_t>(k)));
  }
  return c;
}

const TreeID kTarget(9, 9);

// Places the answer as the handler does: the target at the index, then each
// respread sibling moved to its new key. Answers the keys in order.
std::vector<std::pair<TreeID, Bytes>> place(NodeChildren& c, const FractionalIndexGenResult& r,
                                            std::uint32_t& lamport) {
  if (r.kind == Kind::Single) {
    c.insert_child(NodePosition(r.single, IdLp(7, ++lamport)), kTarget);
  } else {
    for (const auto& [id, f] : r.respread) {
      c.delete_child(id);
      c.insert_child(NodePosition(f, IdLp(7, ++lamport)), id);
    }
  }
  std::vector<std::pair<TreeID, Bytes>> out;
  c.for_each([&](const NodePosition& p, TreeID id) { out.emplace_back(id, p.position.as_bytes()); });
  return out;
}

TEST(GenerateFiAt, Table) {
  const Bytes X{0x80}, Y{0x81, 0x80};
  struct Case {
    const char* name;
    std::vector<Bytes> keys;
    std::size_t index;
    Kind kind;
    std::size_t respread_len;  // Respread: the pairs answered
  };
  const Case cases[] = {
      {"empty", {}, 0, Kind::Single, 0},
      {"before the first", {X, Y}, 0, Kind::Single, 0},
      {"after the last", {X, Y}, 2, Kind::Single, 0},
      {"between", {X, Y}, 1, Kind::Single, 0},
      // A, B, C share X; D has Y.
      {"inside a run", {X, X, X, Y}, 1, Kind::Respread, 3},
      {"after a run", {X, X, X, Y}, 3, Kind::Single, 0},
      {"run to the end", {X, X, X}, 1, Kind::Respread, 3},
      // No key between adjacent keys: the right neighbour moves too.
      {"adjacent keys", {X, {0x80, 0x00}, Y}, 1, Kind::Respread, 2},
      {"adjacent keys at the end", {X, {0x80, 0x00}}, 1, Kind::Respread, 2},
      // Nothing sorts below an all-zero key.
      {"all-zero first key", {{0x00}, X}, 0, Kind::Respread, 2},
      {"all-zero first keys", {{0x00}, {0x00, 0x00}, {0x00, 0x00, 0x00}}, 0, Kind::Respread, 4},
      // A run whose gap to the end has no room for all of it.
      {"colliding run, adjacent after", {X, X, {0x80, 0x00}, Y}, 1, Kind::Respread, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeChildren list = list_of(c.keys);
    const auto r = list.generate_fi_at(c.index, kTarget);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->kind, c.kind) << r->debug_string();
    if (c.kind == Kind::Respread) {
      ASSERT_EQ(r->respread.size(), c.respread_len);
      EXPECT_EQ(r->respread[0].first, kTarget);
      for (std::size_t k = 1; k < r->respread.size(); ++k) {
        EXPECT_EQ(r->respread[k].first, TreeID(1, static_cast<std::int32_t>(c.index + k - 1)));
      }
    }
    std::uint32_t lamport = 100;
    const auto placed = place(list, *r, lamport);
    ASSERT_EQ(placed.size(), c.keys.size() + 1);
    EXPECT_EQ(placed[c.index].first, kTarget);
  }
  EXPECT_EQ(list_of({}).generate_fi_at(0, kTarget), FractionalIndexGenResult::Single(FractionalIndex()));
  // Inside the run the three new keys lie strictly between X and Y.
  const auto r = list_of({X, X, X, Y}).generate_fi_at(1, kTarget);
  for (const auto& [id, f] : r->respread) {
    EXPECT_GT(f, fi(X));
    EXPECT_LT(f, fi(Y));
  }
}

// Random lists built from engine keys, repeated keys and foreign keys; every
// answer, placed, gives the asked order with strictly ascending keys from
// the left neighbour to the first sibling left in place.
TEST(GenerateFiAt, PlacingTheAnswerGivesTheOrderAndAscendingKeys) {
  std::mt19937_64 rng(11);
  const std::vector<Bytes> foreign = {{0x00}, {0x00, 0x00}, {0x80, 0x00}, {0xFF}, {0x7F}, {0x80, 0x00, 0x00}};
  int respreads = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<Bytes> pool;
    std::optional<FractionalIndex> prev;
    const std::size_t n = rng() % 24;
    for (std::size_t k = 0; k < n; ++k) {
      const auto pick = rng() % 6;
      if (pick == 0 && !pool.empty()) {
        pool.push_back(pool[rng() % pool.size()]);
      } else if (pick == 1) {
        pool.push_back(foreign[rng() % foreign.size()]);
      } else {
        prev = FractionalIndex::new_(prev, std::nullopt);
        pool.push_back(prev->as_bytes());
      }
    }
    std::sort(pool.begin(), pool.end());
    NodeChildren list = list_of(pool);
    const auto before = list.iter();
    const std::size_t index = rng() % (n + 1);
    const auto r = list.generate_fi_at(index, kTarget);
    if (!r) {
      // Only foreign keys can leave no room at all.
      EXPECT_TRUE(std::any_of(pool.begin(), pool.end(), [](const Bytes& b) { return b.back() != 0x80; }));
      continue;
    }
    if (r->kind == Kind::Respread) ++respreads;
    std::uint32_t lamport = 1000;
    const auto placed = place(list, *r, lamport);
    std::vector<TreeID> want;
    for (const auto& p : before) want.push_back(p.second);
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(index), kTarget);
    ASSERT_EQ(placed.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) ASSERT_EQ(placed[k].first, want[k]) << round;
    const std::size_t moved = r->kind == Kind::Single ? 1 : r->respread.size();
    const std::size_t from = index == 0 ? 0 : index - 1;
    const std::size_t to = std::min(placed.size() - 1, index + moved);
    for (std::size_t k = from; k < to; ++k) {
      ASSERT_LT(placed[k].second, placed[k + 1].second) << "round " << round << " at " << k;
    }
  }
  EXPECT_GT(respreads, 20);
}

TEST(GenerateFiAt, JitterIsReproducibleFromTheSeed) {
  auto draw = [](std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    NodeChildren list = list_of({{0x80}, {0x80}, {0x81, 0x80}});
    std::vector<std::string> out;
    for (std::size_t i : {0u, 1u, 3u}) {
      const auto r = list.generate_fi_at_jitter(i, kTarget, rng, 3);
      if (r->kind == Kind::Single) {
        out.push_back(r->single.to_string());
      } else {
        for (const auto& [id, f] : r->respread) out.push_back(f.to_string());
      }
    }
    out.push_back(NodeChildren().generate_fi_at_jitter(0, kTarget, rng, 2)->single.to_string());
    return out;
  };
  // The generator's raw output is fixed by the standard: the same bytes on
  // every build.
  const std::vector<std::string> want = {"7F803E8BB9", "817E802FE866", "817F80EEACEE", "82801913F8", "808E06"};
  EXPECT_EQ(draw(0), want);
  EXPECT_EQ(draw(0), draw(0));
  EXPECT_NE(draw(1), draw(0));
}

}  // namespace
