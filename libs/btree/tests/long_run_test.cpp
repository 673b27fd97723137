// Runs longer than 2^32: offsets and lengths stay 64-bit on 32-bit builds.
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "btree/btree.h"

namespace {

// Cuts a three-unit piece out of a single run of 2^62 - 1 units, then lengthens the run in front
// of it, checking lengths and the cached total. The tree learns how to measure, split and join
// runs from the trait, while the query walks down by subtracting the caches it passes, so a
// position far above 2^32 goes through both.
struct Marked {
  std::uint64_t len;
  int mark;
};

struct MarkedTrait {
  using Elem = Marked;
  using Cache = std::uint64_t;
  static Cache leaf_cache(const Marked& m) { return m.len; }
  static Cache calc_cache_internal(std::span<const Cache> cs) {
    Cache c = 0;
    for (Cache x : cs) c += x;
    return c;
  }
  static btree::Offset rle_len(const Marked& m) { return m.len; }
  static Marked split(Marked& m, btree::Offset off) {
    Marked right{m.len - off, m.mark};
    m.len = off;
    return right;
  }
  static bool can_merge(const Marked& a, const Marked& b) { return a.mark == b.mark; }
  static void merge_right(Marked& a, Marked&& b) { a.len += b.len; }
};

// The run holding position p; a boundary belongs to the run on its right.
struct PosQuery {
  std::uint64_t p;
  btree::FindResult find_node(std::span<const std::uint64_t> cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (p < cs[i]) return {i, true};
      p -= cs[i];
    }
    // Every cache has been subtracted by now. Adding the last one back makes p relative to the
    // last child, so a position at or past the end lands there with its excess as offset. cs must
    // not be empty.
    p += cs.back();
    return {cs.size() - 1, false};
  }
  btree::FindResult find_elem(const Marked&) { return {p, true}; }
};

using MarkTree = btree::BTree<MarkedTrait>;

TEST(LongRuns, MarkingAPieceOfAHugeRun) {
  const std::uint64_t huge = (std::uint64_t{1} << 62) - 1;
  MarkTree t;
  t.push(Marked{huge, 0});
  const std::uint64_t far = std::uint64_t{1} << 40;
  btree::Cursor a = t.query(PosQuery{far + 2})->cursor;
  btree::Cursor b = t.query(PosQuery{far + 5})->cursor;
  int calls = 0;
  btree::SplitLeaves splits = t.update(a, b, [&](Marked& m) {
    ++calls;
    EXPECT_EQ(m.len, 3u);
    m.mark = 1;
  });
  t.check();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(splits.size(), 2u);
  std::vector<std::uint64_t> lens;
  for (const Marked& m : t.iter()) lens.push_back(m.len);
  EXPECT_EQ(lens, (std::vector<std::uint64_t>{far + 2, 3, huge - far - 5}));
  EXPECT_EQ(t.root_cache(), huge);
  // An unmarked run inserted at the end of the first run joins it.
  btree::InsertResult r = t.insert_by_cursor(btree::Cursor{*t.first_leaf(), far + 2}, Marked{7, 0});
  // The place touches the marked piece as well, but differing marks rule that side out.
  EXPECT_EQ(r.leaf, *t.first_leaf());
  EXPECT_EQ(t.elem(r.leaf).len, far + 9);
  EXPECT_EQ(t.root_cache(), huge + 7);
}

}  // namespace
