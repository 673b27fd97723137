// Runs that split and merge, checked against a flat vector of atoms.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash_map.h"
#include "test_traits.h"

namespace {

using btree::Cursor;
using btree::LeafHandle;
using btree_test::LenQuery;
using btree_test::Span;
using btree_test::SpanCache;
using btree_test::SpanTree;

// Checks a tree of spans, where atom k of a span has the value base + k, against simpler
// structures given the same edits. The random mixes change the tree and a flat vector together and
// compare them after each step, so an edit to one side must reach the other before verify runs.
// Fixed cases on three small spans pin down which leaf a boundary leads to, when spans join and
// which handles outlive a drain. The last two groups test reported leaves through an outside
// index, and batch updates against a tree that recomputes its caches.
struct Atom {
  int value;
  int tag;
  bool operator==(const Atom&) const = default;
};

// Run borders disappear here: {5, 2} followed by {7, 1} with the same tag gives the same atoms as
// {5, 3}, and empty runs give none. The comparison therefore holds however the tree has cut or
// joined its runs.
std::vector<Atom> flatten(const SpanTree& t) {
  std::vector<Atom> out;
  for (const Span& r : t.iter()) {
    for (int k = 0; k < r.len; ++k) out.push_back({r.base + k, r.tag});
  }
  return out;
}

std::vector<Atom> atoms_of(const Span& r) {
  std::vector<Atom> out;
  for (int k = 0; k < r.len; ++k) out.push_back({r.base + k, r.tag});
  return out;
}

// The position of a leaf's first atom, summed from the lengths of what lies before it. An edit in
// front of the leaf makes the number stale, so callers read it before they change the tree.
std::int64_t start_of(const SpanTree& t, LeafHandle h) {
  std::int64_t sum = 0;
  t.visit_previous_caches(h, [&](const SpanCache& c) { sum += c.len; });
  return sum;
}

// Needs a tree with at least one leaf, since a query on a tree without leaves gives nullopt;
// callers test the model for atoms first. prefer_left picks the side at a boundary between runs:
// the end of the left run or the start of the right one.
Cursor find(const SpanTree& t, std::int64_t pos, bool prefer_left) {
  std::optional<btree::QueryResult> q = t.query(LenQuery{pos, prefer_left});
  EXPECT_TRUE(q.has_value());
  return q->cursor;
}

// Holds the tree and its model, which must agree whenever verify is called. Each edit helper draws
// its own arguments and applies the same change to both.
class SpanTreeModel : public ::testing::Test {
 protected:
  SpanTree tree;
  std::vector<Atom> model;
  std::mt19937 rng{12345};
  // Fresh runs hold at most 4 atoms and bases advance by 10, so 1000..1003 is followed by 1010 and
  // two fresh runs do not join by accident.
  int next_base = 1000;
  // A drain may reach to the end with odds of one in this number plus one: 6 gives 1 in 7.
  int big_drain_chance = 6;

  int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // Draws from rng for its range checks, so adding or removing a draw here changes the later edits
  // of a given seed. Its assertions return from this method alone, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void verify() {
    tree.check();
    ASSERT_EQ(flatten(tree), model);
    SpanCache want{static_cast<std::int64_t>(model.size()), 0};
    for (const Atom& a : model) want.tagged += a.tag != 0 ? 1 : 0;
    // Counted from the tree's own runs, because the model does not know where runs are cut. An
    // empty tagged run counts here, though it adds nothing to tagged.
    for (const Span& r : tree.iter()) want.tagged_runs += r.tag != 0 ? 1 : 0;
    ASSERT_EQ(tree.root_cache(), want);
    // Walking back from the last leaf meets every leaf the iterator yields.
    std::vector<LeafHandle> fwd, back;
    for (auto it = tree.iter().begin(); it != tree.iter().end(); ++it) fwd.push_back(it.leaf());
    for (auto h = tree.last_leaf(); h; h = tree.prev_leaf(*h)) back.push_back(*h);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(fwd, back);
    ASSERT_EQ(fwd.size(), tree.leaf_count());
    // Filtered visit: only tagged runs, positions from the rejected caches.
    std::int64_t pos = 0;
    std::vector<std::pair<std::int64_t, int>> seen;
    tree.visit_filtered(
        [&](const SpanCache& c) {
          // A rejected subtree still moves pos on by its length; without that, the next visited
          // run would be reported too far left.
          if (c.tagged > 0) return true;
          pos += c.len;
          return false;
        },
        [&](LeafHandle, const Span& r) {
          seen.push_back({pos, r.base});
          pos += r.len;
        });
    std::vector<std::pair<std::int64_t, int>> expect;
    std::int64_t p = 0;
    for (const Span& r : tree.iter()) {
      // An empty tagged run has no tagged atom, so its cache is rejected and it is not expected in
      // the visit.
      if (r.tag != 0 && r.len > 0) expect.push_back({p, r.base});
      p += r.len;
    }
    ASSERT_EQ(seen, expect);
    // From the leaf up the same subtrees are met as from the root down.
    std::int64_t at = 0;
    for (auto it = tree.iter().begin(); it != tree.iter().end(); ++it) {
      SpanCache down, up;
      int n_down = 0, n_up = 0;
      // The number of caches is kept beside the sums, so that meeting different subtrees with the
      // same total does not pass unless their count agrees too.
      auto add = [](SpanCache& sum, int& n, const SpanCache& c) {
        sum.len += c.len;
        sum.tagged += c.tagged;
        sum.tagged_runs += c.tagged_runs;
        ++n;
      };
      tree.visit_previous_caches(it.leaf(), [&](const SpanCache& c) { add(down, n_down, c); });
      tree.visit_previous_caches_upward(it.leaf(), [&](const SpanCache& c) { add(up, n_up, c); });
      ASSERT_EQ(up, down);
      ASSERT_EQ(n_up, n_down);
      ASSERT_EQ(up.len, at);
      at += it->len;
    }
    // Leaves under one parent are summed between from its caches alone, as
    // the prefix sums say; reversed, equal or cousin leaves give nothing.
    std::vector<std::int64_t> starts;
    std::vector<std::uint32_t> parents;
    for (LeafHandle h : fwd) {
      starts.push_back(start_of(tree, h));
      parents.push_back(tree.path(h).back().node);
    }
    for (std::size_t x = 0; x < fwd.size(); ++x) {
      // Two children of one parent are less than kMaxChildren apart, so this window covers every
      // sibling pair without comparing all pairs of leaves. Starting at y = x brings in the case
      // of equal leaves.
      for (std::size_t y = x; y < fwd.size() && y <= x + btree::kMaxChildren; ++y) {
        std::int64_t sum = 0;
        std::size_t n = 0;
        auto add = [&](const SpanCache& c) {
          sum += c.len;
          ++n;
        };
        const bool siblings = parents[x] == parents[y] && x < y;
        // Uses the same counters as the next call, so a refused call that still reported a cache
        // would spoil the count below.
        ASSERT_FALSE(tree.visit_caches_between_siblings(fwd[y], fwd[x], add));
        ASSERT_EQ(tree.visit_caches_between_siblings(fwd[x], fwd[y], add), siblings);
        ASSERT_EQ(n, siblings ? y - x - 1 : 0);
        if (siblings) {
          // Both end leaves are left out of the sum. With starts 0 and 5 and a first leaf of
          // length 3, the leaves between them hold 2.
          ASSERT_EQ(sum, starts[y] - starts[x] - tree.elem(fwd[x]).len);
        }
      }
    }
    // The slices between two cursors are the atoms between them.
    if (!model.empty()) {
      int n = static_cast<int>(model.size());
      // x stays below n so that an atom follows it, as the early-stop check below needs; y may
      // equal x, which must give no atoms.
      int x = rnd(0, n - 1);
      int y = rnd(x, n);
      std::vector<Atom> got;
      // Each end takes a random side of its boundary. The end of one run and the start of the next
      // are different cursors for the same position, and must yield the same atoms.
      tree.for_each_in_range(find(tree, x, rnd(0, 1) == 0), find(tree, y, rnd(0, 1) == 0),
                             [&](const SpanTree::Slice& sl) {
                               for (btree::Offset k = sl.start; k < sl.end; ++k) {
                                 got.push_back({sl.elem.base + static_cast<int>(k), sl.elem.tag});
                               }
                             });
      ASSERT_EQ(got, std::vector<Atom>(model.begin() + x, model.begin() + y));
      // To the end, stopping after the first slice.
      int slices = 0;
      tree.for_each_in_range(find(tree, x, false), std::nullopt, [&](const SpanTree::Slice&) {
        ++slices;
        return false;
      });
      ASSERT_EQ(slices, 1);
    }
  }

  // Base and length are rewritten together with the tag, because runs join only when the values
  // continue and the tags agree. At the very start or end the missing neighbour leaves the run
  // fresh.
  Span fresh_run(std::int64_t pos) {
    Span r{next_base, rnd(1, 4), rnd(0, 1)};
    next_base += 10;
    // Now and then continue the atom on the left or lead into the one on
    // the right, so that the merge rules come into play.
    int how = rnd(0, 3);
    if (how == 0 && pos > 0) {
      const Atom& l = model[static_cast<std::size_t>(pos - 1)];
      r.base = l.value + 1;
      r.tag = l.tag;
    } else if (how == 1 && pos < static_cast<std::int64_t>(model.size())) {
      const Atom& a = model[static_cast<std::size_t>(pos)];
      // Makes the run end just before the right atom: for value 1010 and length 3 the base is
      // 1007, giving 1007..1009.
      r.base = a.value - r.len;
      r.tag = a.tag;
    }
    return r;
  }

  void insert_random() {
    // The upper bound is included, so a run can also be added after the last atom, or into an
    // empty tree.
    std::int64_t pos = rnd(0, static_cast<int>(model.size()));
    Span r = fresh_run(pos);
    std::vector<Atom> atoms = atoms_of(r);
    btree::InsertResult res = tree.insert(LenQuery{pos, rnd(0, 1) == 0}, r);
    model.insert(model.begin() + pos, atoms.begin(), atoms.end());
    // The reported leaf holds the new atoms; every split leaf is live.
    ASSERT_TRUE(tree.contains(res.leaf));
    std::int64_t s = start_of(tree, res.leaf);
    const Span& got = tree.elem(res.leaf);
    // The leaf may hold more than the new atoms if they joined a neighbour. Two atoms joined at
    // position 3 to a run of three starting at 0 give s = 0 and length 5, which covers 3 to 5.
    ASSERT_LE(s, pos);
    ASSERT_GE(s + got.len, pos + r.len);
    for (LeafHandle h : res.splits) ASSERT_TRUE(tree.contains(h));
  }

  void drain_random() {
    if (model.empty()) return;
    int n = static_cast<int>(model.size());
    int a = rnd(0, n - 1);
    // Usually at most 12 atoms; the rare long draw allows any end up to n. b may equal a, and then
    // nothing may be removed.
    int b = rnd(a, std::min(n, a + (rnd(0, big_drain_chance) == 0 ? n : 12)));
    Cursor c1 = find(tree, a, rnd(0, 1) == 0);
    Cursor c2 = find(tree, b, rnd(0, 1) == 0);
    // Both cursors are found before the call, since the drain changes the positions behind them.
    // The returned pieces, joined in order, must be exactly the atoms cut out of the model.
    std::vector<Span> gone = tree.drain(c1, c2);
    std::vector<Atom> got;
    for (const Span& r : gone) {
      std::vector<Atom> x = atoms_of(r);
      got.insert(got.end(), x.begin(), x.end());
    }
    std::vector<Atom> want(model.begin() + a, model.begin() + b);
    ASSERT_EQ(got, want);
    model.erase(model.begin() + a, model.begin() + b);
  }

  void update_range_random() {
    if (model.empty()) return;
    int n = static_cast<int>(model.size());
    int a = rnd(0, n - 1);
    int b = rnd(a, std::min(n, a + 20));
    int tag = rnd(0, 1);
    // The cursors hug the range: the start sits before atom a, the end after atom b - 1. With a
    // equal to b on a border between runs, the end cursor comes before the start cursor, and no
    // tag may change.
    tree.update(find(tree, a, false), find(tree, b, true), [&](Span& r) { r.tag = tag; });
    for (int i = a; i < b; ++i) model[static_cast<std::size_t>(i)].tag = tag;
  }

  // Flips the tag of one whole leaf through each form of closure the tree accepts: no result, an
  // optional difference, an optional left empty, and a plain difference. The caches checked by
  // verify must come out the same for all four.
  void update_leaf_random() {
    if (model.empty()) return;
    Cursor c = find(tree, rnd(0, static_cast<int>(model.size()) - 1), false);
    std::int64_t s = start_of(tree, c.leaf);
    // Copied, because the length is needed after the element has been updated.
    const Span before = tree.elem(c.leaf);
    int way = rnd(0, 3);
    if (way == 0) {
      tree.update_leaf(c.leaf, [](Span& r) { r.tag ^= 1; });
    } else if (way == 1) {
      // The closure reports the difference itself.
      tree.update_leaf(c.leaf, [](Span& r) -> std::optional<SpanCache> {
        r.tag ^= 1;
        // The length does not change, so the first field is 0. Tagging a run of 3 reports {0, 3,
        // 1}, and clearing it reports {0, -3, -1}.
        std::int64_t d = r.tag != 0 ? r.len : -r.len;
        return SpanCache{0, d, r.tag != 0 ? 1 : -1};
      });
    } else if (way == 2) {
      tree.update_leaf(c.leaf, [](Span& r) -> std::optional<SpanCache> {
        r.tag ^= 1;
        // Gives no difference although the tag has changed, so the tree has to find the new cache
        // by itself.
        return std::nullopt;
      });
    } else {
      tree.update_leaf(c.leaf, [](Span& r) {
        r.tag ^= 1;
        return SpanCache{0, r.tag != 0 ? r.len : -r.len, r.tag != 0 ? 1 : -1};
      });
    }
    for (int k = 0; k < before.len; ++k) model[static_cast<std::size_t>(s + k)].tag ^= 1;
  }

  void batch_update_random() {
    if (model.empty()) return;
    std::vector<btree::RangeUpdate<int>> ups;
    // Where an update falls in the model. The start is taken before the batch runs; tags do not
    // move atoms, so it stays right even if the leaf is split.
    struct Placed {
      std::int64_t start;
      std::size_t from, to;
      int tag;
    };
    std::vector<Placed> placed;
    // Now and then a list past the short-list sort, so both sort paths keep
    // the list order of one leaf's updates.
    int count = rnd(0, 9) == 0 ? rnd(17, 40) : rnd(1, 6);
    for (int i = 0; i < count; ++i) {
      Cursor c = find(tree, rnd(0, static_cast<int>(model.size()) - 1), false);
      int len = tree.elem(c.leaf).len;
      std::size_t s = static_cast<std::size_t>(rnd(0, len));
      // The end may overrun the element: the tree clamps it.
      std::size_t e = static_cast<std::size_t>(rnd(static_cast<int>(s), len + 1));
      int tag = rnd(0, 1);
      ups.push_back({c.leaf, s, e, tag});
      // The tree receives the raw end while the model keeps the clamped one: on a run of 4, an
      // update from 2 to 5 changes atoms 2 and 3.
      placed.push_back({start_of(tree, c.leaf), s, std::min(e, static_cast<std::size_t>(len)), tag});
    }
    std::vector<LeafHandle> created =
        tree.update_ranges(ups, [](Span& r, const int& tag) { r.tag = tag; });
    // Updates of one leaf apply in list order, as in the model.
    for (const Placed& p : placed) {
      for (std::size_t k = p.from; k < p.to; ++k) {
        model[static_cast<std::size_t>(p.start) + k].tag = p.tag;
      }
    }
    for (LeafHandle h : created) ASSERT_TRUE(tree.contains(h));
  }
};

// Operation mixes: one that grows the tree to several levels, one that keeps
// it small so that nodes merge and the root collapses often.
struct Mix {
  const char* name;
  unsigned seed;
  int steps;
  int insert_weight;  // out of 100; the rest is spread over the other edits
  int prefill;        // spans built in bulk before the edits
};

class SpanTreeMix : public SpanTreeModel, public ::testing::WithParamInterface<Mix> {};

TEST_P(SpanTreeMix, RandomEditsMatchTheModel) {
  const Mix& mix = GetParam();
  // Reseeding gives each mix its own repeatable sequence, whatever the fixture's default seed.
  rng.seed(mix.seed);
  // The growing mix has weight 75 and gets a long drain in 1 of 41 drains instead of 1 in 7;
  // frequent ones would keep cutting the tree back.
  big_drain_chance = mix.insert_weight > 60 ? 40 : 6;
  std::vector<Span> initial;
  for (int i = 0; i < mix.prefill; ++i) {
    // Lengths start at 0 here, unlike in fresh_run, so the bulk build also places empty runs in
    // the tree.
    initial.push_back(Span{next_base, rnd(0, 3), rnd(0, 1)});
    next_base += 10;
    std::vector<Atom> atoms = atoms_of(initial.back());
    model.insert(model.end(), atoms.begin(), atoms.end());
  }
  tree = SpanTree::from_elems(initial);
  ASSERT_NO_FATAL_FAILURE(verify());
  std::size_t max_atoms = 0;
  for (int step = 0; step < mix.steps; ++step) {
    int op = rnd(0, 99);
    // Splits the steps that do not insert by percentage. At an insert weight of 45, a drain comes
    // up in 0.55 * 0.25, about 14 percent of all steps.
    int rest = rnd(0, 99);
    if (op < mix.insert_weight) {
      insert_random();
    } else if (rest < 5) {
      Span r{next_base, rnd(1, 3), rnd(0, 1)};
      next_base += 10;
      std::vector<Atom> atoms = atoms_of(r);
      if (rnd(0, 1) == 0) {
        tree.push(r);
        model.insert(model.end(), atoms.begin(), atoms.end());
      } else {
        tree.prepend(r);
        model.insert(model.begin(), atoms.begin(), atoms.end());
      }
    } else if (rest < 30) {
      drain_random();
    } else if (rest < 45) {
      update_range_random();
    } else if (rest < 65) {
      update_leaf_random();
    } else if (rest < 80 && !model.empty()) {
      Cursor c = find(tree, rnd(0, static_cast<int>(model.size()) - 1), false);
      // Has to be read before the removal, after which the handle no longer names a leaf.
      std::int64_t s = start_of(tree, c.leaf);
      Span r = tree.remove(c.leaf);
      ASSERT_FALSE(tree.contains(c.leaf));
      model.erase(model.begin() + s, model.begin() + s + r.len);
    } else if (rest < 95) {
      batch_update_random();
    } else if (rest < 97) {
      // Skipping subtrees without tagged atoms loses nothing, so afterwards every atom in the
      // model must be untagged.
      tree.update_filtered([](const SpanCache& c) { return c.tagged > 0; },
                           [](Span& r) { r.tag = 0; });
      for (Atom& a : model) a.tag = 0;
    } else {
      std::optional<Cursor> e = tree.end_cursor();
      // Tests the cursor and not the model: a tree may still have empty runs when no atoms are
      // left, and its end is then at position 0.
      if (e) {
        ASSERT_EQ(start_of(tree, e->leaf) + static_cast<std::int64_t>(e->offset),
                  static_cast<std::int64_t>(model.size()));
      }
    }
    max_atoms = std::max(max_atoms, model.size());
    ASSERT_NO_FATAL_FAILURE(verify()) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, SpanTreeMix,
                         ::testing::Values(Mix{"growing", 1, 3000, 75, 0}, Mix{"churning", 2, 4000, 45, 300},
                                           Mix{"shrinking", 3, 3000, 30, 5000}),
                         [](const ::testing::TestParamInfo<Mix>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

using btree::InsertResult;
using btree::QueryResult;
using btree_test::LenQuery;
using btree_test::Span;
using btree_test::SpanTree;

// [0 1 2] then an empty span (tag 1) then [10 11 12 13]: atom boundaries 0..7.
SpanTree three_spans() {
  SpanTree t;
  t.push(Span{0, 3, 0});
  // Puts a leaf without atoms at boundary 3, which is then the end of the first span, the whole of
  // this one and the start of the last.
  t.push(Span{100, 0, 1});
  t.push(Span{10, 4, 0});
  return t;
}

struct FindCase {
  std::int64_t pos;
  bool prefer_left;
  int leaf_base;       // base of the span reached
  std::size_t offset;
  bool found;
};

// Offsets count from the start of the span reached. The last span starts at 3, so position 5 gives
// offset 2, and position 9, two past the end, gives 6 with found false.
TEST(SpanTreeFind, BoundariesAndEmptySpans) {
  const FindCase cases[] = {
      {0, true, 0, 0, true},     // the very start
      {0, false, 0, 0, true},
      {3, true, 0, 3, true},     // end of the first span
      {3, false, 10, 0, true},   // skips the empty span to the next atoms
      {5, false, 10, 2, true},
      {7, true, 10, 4, true},    // the end
      {7, false, 10, 4, false},  // past every atom: last span at its end
      {9, true, 10, 6, false},   // beyond the end: the excess as offset
  };
  SpanTree t = three_spans();
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " left " << c.prefer_left);
    std::optional<QueryResult> q = t.query(LenQuery{c.pos, c.prefer_left});
    ASSERT_TRUE(q);
    EXPECT_EQ(t.elem(q->leaf()).base, c.leaf_base);
    EXPECT_EQ(q->offset(), c.offset);
    EXPECT_EQ(q->found, c.found);
  }
  // Without a leaf there is nothing for a cursor to name, so even position 0 has no result.
  EXPECT_FALSE(SpanTree().query(LenQuery{0, true}));
}

struct InsertCase {
  const char* name;
  std::int64_t pos;
  bool prefer_left;
  Span elem;
  std::vector<std::vector<int>> spans;  // {base, len} of every span afterwards
  int leaf_base;                        // span holding the new atoms
  int split_base;                       // span in the split leaf, -1: no split
};

// Inserting [1 2] at 1 cuts [0 1 2] into [0] and [1 2]; the new atoms continue the 0, and the old
// [1 2] becomes the split leaf. Inserting [10 11] at 5 cuts after 11; the new atoms lead into [12
// 13], so both leaves around the cut have base 10. A new leaf holding just the inserted span is
// not listed among the splits.
TEST(SpanTreeInsert, MergesOrSplits) {
  const InsertCase cases[] = {
      {"joins the left span", 3, true, {3, 2, 0}, {{0, 5}, {100, 0}, {10, 4}}, 0, -1},
      {"joins the right span", 3, false, {8, 2, 0}, {{0, 3}, {100, 0}, {8, 6}}, 8, -1},
      {"only neighbours merge", 3, false, {3, 1, 0}, {{0, 3}, {100, 0}, {3, 1}, {10, 4}}, 3, -1},
      {"own leaf between spans", 3, false, {50, 2, 0}, {{0, 3}, {100, 0}, {50, 2}, {10, 4}}, 50, -1},
      {"splits and joins the left piece", 1, true, {1, 2, 0}, {{0, 3}, {1, 2}, {100, 0}, {10, 4}}, 0, 1},
      {"splits and joins the right piece", 5, true, {10, 2, 0}, {{0, 3}, {100, 0}, {10, 2}, {10, 4}}, 10, 10},
      {"splits around its own leaf", 5, false, {50, 1, 0}, {{0, 3}, {100, 0}, {10, 2}, {50, 1}, {12, 2}}, 50, 12},
      {"tag blocks the merge", 3, true, {3, 2, 1}, {{0, 3}, {3, 2}, {100, 0}, {10, 4}}, 3, -1},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpanTree t = three_spans();
    InsertResult r = t.insert(LenQuery{c.pos, c.prefer_left}, c.elem);
    t.check();
    std::vector<std::vector<int>> got;
    for (const Span& s : t.iter()) got.push_back({s.base, s.len});
    EXPECT_EQ(got, c.spans);
    EXPECT_EQ(t.elem(r.leaf).base, c.leaf_base);
    if (c.split_base < 0) {
      EXPECT_TRUE(r.splits.empty());
    } else {
      ASSERT_EQ(r.splits.size(), 1u);
      EXPECT_EQ(t.elem(r.splits[0]).base, c.split_base);
    }
  }
}

TEST(SpanTreeInsert, AtOffsetZeroJoinsThePreviousSpan) {
  SpanTree t = three_spans();
  btree::LeafHandle empty = *t.next_leaf(*t.first_leaf());
  // The empty span itself cannot take the atom, but 3 continues [0 1 2] in the leaf before it, so
  // that leaf grows to 4 and no leaf is added.
  InsertResult r = t.insert_by_cursor(btree::Cursor{empty, 0}, Span{3, 1, 0});
  EXPECT_EQ(r.leaf, *t.first_leaf());
  EXPECT_EQ(t.elem(r.leaf).len, 4);
  EXPECT_EQ(t.leaf_count(), 3u);
}

TEST(SpanTreeDrain, CutsBoundarySpansAndKeepsHandles) {
  SpanTree t = three_spans();
  btree::LeafHandle first = *t.first_leaf();
  btree::LeafHandle last = *t.last_leaf();
  // Atoms 1..5: [1 2], the empty span, [10 11].
  std::vector<Span> gone = t.drain(t.query(LenQuery{1, false})->cursor, t.query(LenQuery{5, true})->cursor);
  ASSERT_EQ(gone.size(), 3u);
  EXPECT_EQ(gone[0].base, 1);
  EXPECT_EQ(gone[0].len, 2);
  EXPECT_EQ(gone[1].len, 0);
  EXPECT_EQ(gone[2].base, 10);
  EXPECT_EQ(gone[2].len, 2);
  t.check();
  ASSERT_TRUE(t.contains(first));
  EXPECT_EQ(t.elem(first).len, 1);
  // What remains of the end span stays in its leaf.
  ASSERT_TRUE(t.contains(last));
  EXPECT_EQ(t.elem(last).base, 12);
  // Of 7 atoms 4 are gone, leaving [0] and [12 13]. The leaf of the empty span inside the range
  // goes too, which brings the leaf count to 2.
  EXPECT_EQ(t.root_cache().len, 3);
  // An empty range drains nothing.
  btree::Cursor c = t.query(LenQuery{1, true})->cursor;
  EXPECT_TRUE(t.drain(c, c).empty());
  EXPECT_EQ(t.leaf_count(), 2u);
  // A range inside one element: the head keeps the leaf, the tail moves.
  btree::SplitLeaves moved;
  std::vector<Span> mid = t.drain(btree::Cursor{last, 0}, btree::Cursor{last, 1}, &moved);
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].base, 12);
  // The cut starts at offset 0, so no head is left and the tail [13] can keep the leaf; nothing
  // has moved.
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(t.elem(last).base, 13);
  t.push(Span{20, 5, 1});
  btree::LeafHandle tail = *t.last_leaf();
  // From [20 21 22 23 24] this takes [21 22]. The head [20] stays in its leaf, so [23 24] needs
  // another one, reported through moved.
  mid = t.drain(btree::Cursor{tail, 1}, btree::Cursor{tail, 3}, &moved);
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].base, 21);
  EXPECT_EQ(t.elem(tail).base, 20);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(t.elem(moved[0]).base, 23);
  t.check();
}

TEST(SpanTreeCursors, CompareFollowsDocumentOrder) {
  SpanTree t;
  for (int i = 0; i < 600; ++i) t.push(Span{i * 10, 2, 0});
  std::mt19937 rng(7);
  // Spans of 2 with bases 10 apart do not join, so position 5 is offset 1 of the third span.
  // Looking up with prefer_left false gives equal positions the same cursor, and the order of
  // cursors must then be the order of positions.
  for (int k = 0; k < 300; ++k) {
    std::int64_t a = std::uniform_int_distribution<int>(0, 1199)(rng);
    std::int64_t b = std::uniform_int_distribution<int>(0, 1199)(rng);
    btree::Cursor ca = t.query(LenQuery{a, false})->cursor;
    btree::Cursor cb = t.query(LenQuery{b, false})->cursor;
    EXPECT_EQ(t.compare_cursors(ca, cb), a <=> b) << a << " " << b;
  }
}

}  // namespace

namespace {

// An index from every atom to its leaf, kept current only from the leaves
// that the tree reports (the inserted leaf, split leaves, created leaves), as
// an id-to-leaf index over the tree would be.
class AtomIndex : public ::testing::Test {
 protected:
  SpanTree tree;
  // Keyed by atom value, so a value may occur once in the tree. New runs start 1000 apart to leave
  // room for typing to extend them.
  base::HashMap<int, btree::LeafHandle> leaf_of;
  std::int64_t atoms = 0;
  std::mt19937 rng{2024};
  int next_base = 0;

  int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // Points every atom now in the leaf at it, replacing older entries. Atoms that have left the
  // tree are not dropped here; the drain branch erases them.
  void record(btree::LeafHandle h) {
    const Span& s = tree.elem(h);
    for (int k = 0; k < s.len; ++k) leaf_of[s.base + k] = h;
  }
  template <class Leaves>
  void record_all(const Leaves& hs) {
    for (btree::LeafHandle h : hs) record(h);
  }

  void verify() {
    tree.check();
    // The size shows missing or left-over atoms, and the loop shows entries whose leaf is gone or
    // no longer covers the atom. Neither check would be enough alone.
    ASSERT_EQ(static_cast<std::int64_t>(leaf_of.size()), atoms);
    for (const auto& [atom, h] : leaf_of) {
      const Span* s = tree.get_elem(h);
      ASSERT_NE(s, nullptr) << atom;
      ASSERT_TRUE(s->base <= atom && atom < s->base + s->len) << atom;
    }
  }
};

TEST_F(AtomIndex, ReportedLeavesKeepAnOutsideIndexCurrent) {
  std::int64_t typing_at = 0;
  int typing_next = -1;
  for (int step = 0; step < 3000; ++step) {
    int op = rnd(0, 9);
    if (op < 5) {
      // Typing continues the last run, which merges; a jump starts afresh.
      bool typing = typing_next >= 0 && rnd(0, 9) < 7;
      std::int64_t pos = typing ? typing_at : rnd(0, static_cast<int>(atoms));
      int len = rnd(1, 3);
      Span s{typing ? typing_next : next_base, len, 0};
      if (!typing) next_base += 1000;
      btree::InsertResult r = tree.insert(LenQuery{pos, true}, s);
      // Writes the new atoms alone. Atoms that were already in this leaf keep their entries, so a
      // join has to leave their handle valid, and those cut off must turn up in r.splits.
      for (int k = 0; k < len; ++k) leaf_of[s.base + k] = r.leaf;
      record_all(r.splits);
      atoms += len;
      typing_at = pos + len;
      typing_next = s.base + len;
    } else if (op < 7 && atoms > 0) {
      int a = rnd(0, static_cast<int>(atoms) - 1);
      int b = rnd(a, static_cast<int>(std::min<std::int64_t>(atoms, a + 8)));
      record_all(tree.update(tree.query(LenQuery{a, false})->cursor, tree.query(LenQuery{b, true})->cursor,
                             [](Span& x) { x.tag ^= 1; }));
    } else if (op < 9 && atoms > 0) {
      std::vector<btree::RangeUpdate<int>> ups;
      for (int i = rnd(1, 4); i > 0; --i) {
        btree::LeafHandle h = tree.query(LenQuery{rnd(0, static_cast<int>(atoms) - 1), false})->leaf();
        btree::Offset len = static_cast<btree::Offset>(tree.elem(h).len);
        btree::Offset from = static_cast<btree::Offset>(rnd(0, static_cast<int>(len)));
        // The end may lie up to 2 past the start and so beyond the element, or equal the start and
        // select nothing.
        ups.push_back({h, from, from + static_cast<btree::Offset>(rnd(0, 2)), 1});
      }
      record_all(tree.update_ranges(ups, [](Span& x, const int& t) { x.tag = t; }));
    } else if (atoms > 0) {
      int a = rnd(0, static_cast<int>(atoms) - 1);
      int b = rnd(a, static_cast<int>(std::min<std::int64_t>(atoms, a + 5)));
      btree::SplitLeaves moved;
      for (const Span& x :
           tree.drain(tree.query(LenQuery{a, false})->cursor, tree.query(LenQuery{b, true})->cursor, &moved)) {
        // Drained values must be erased, or the index would name atoms that the tree no longer
        // holds.
        for (int k = 0; k < x.len; ++k) leaf_of.erase(x.base + k);
        atoms -= x.len;
      }
      record_all(moved);
      // Positions behind the drain have shifted and the last typed atom may be gone, so typing_at
      // can no longer be used. Tag updates move no atoms and need no such reset.
      typing_next = -1;
    }
    ASSERT_NO_FATAL_FAILURE(verify()) << "step " << step;
  }
}

}  // namespace

namespace {

using btree_test::RecomputedSpanTree;

struct BatchCase {
  const char* name;
  unsigned seed;
  int spans;        // built in bulk
  int window;       // neighbouring leaves a batch may touch
  int cut_percent;  // updates with a bound inside their element
};

class RangeBatches : public ::testing::TestWithParam<BatchCase> {};

// Batches over runs of neighbouring leaves, listed in shuffled order, on a
// tree that passes cache differences up and on one that recomputes them:
// the same elements, new leaves and caches, every node checked.
TEST_P(RangeBatches, DifferencesMatchRecomputedCaches) {
  const BatchCase& bc = GetParam();
  std::mt19937 rng(bc.seed);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Span> initial;
  for (int i = 0; i < bc.spans; ++i) initial.push_back(Span{i * 10, rnd(0, 4), rnd(0, 1)});
  SpanTree tree = SpanTree::from_elems(initial);
  // Built from the same elements and given the same batches, so that handles as well as contents
  // can be compared between the two trees.
  RecomputedSpanTree ref = RecomputedSpanTree::from_elems(initial);
  for (int round = 0; round < 80; ++round) {
    std::vector<btree::RangeUpdate<int>> ups;
    std::int64_t atoms = tree.root_cache().len;
    std::optional<LeafHandle> h = tree.first_leaf();
    // Starts at the leaf of a random atom, so batches fall on different parts of the tree from
    // round to round; with no atoms, the first leaf serves.
    if (atoms > 0) h = find(tree, rnd(0, static_cast<int>(atoms) - 1), false).leaf;
    for (int k = rnd(1, bc.window); k > 0 && h; --k, h = tree.next_leaf(*h)) {
      const int len = tree.elem(*h).len;
      // Zero to two updates per leaf leave gaps between touched leaves and also put overlapping
      // updates on one leaf.
      for (int n = rnd(0, 2); n > 0; --n) {
        btree::Offset from = 0;
        btree::Offset to = static_cast<btree::Offset>(len + rnd(0, 1));  // may overrun: clamped
        if (rnd(0, 99) < bc.cut_percent) {
          from = static_cast<btree::Offset>(rnd(0, len));
          to = static_cast<btree::Offset>(rnd(static_cast<int>(from), len));
        }
        // Three tag values let an update change an element but not its cache: going from 1 to 2
        // keeps the atoms counted as tagged.
        ups.push_back({*h, from, to, rnd(0, 2)});
      }
    }
    // Mixes up the leaves, and also the order of two updates on one leaf, where the later one
    // wins. Both trees receive the same shuffled list, so the outcome must still agree.
    std::shuffle(ups.begin(), ups.end(), rng);
    std::vector<LeafHandle> created = tree.update_ranges(ups, [](Span& r, const int& t) { r.tag = t; });
    ASSERT_EQ(created, ref.update_ranges(ups, [](Span& r, const int& t) { r.tag = t; })) << "round " << round;
    tree.check();
    ref.check();
    ASSERT_EQ(tree.root_cache(), ref.root_cache()) << "round " << round;
    auto a = tree.iter().begin();
    for (const Span& r : ref.iter()) {
      // Keeps a from being read past its end if this tree has fewer elements; the check after the
      // loop catches the opposite case.
      ASSERT_TRUE(a != tree.iter().end());
      ASSERT_TRUE(a->base == r.base && a->len == r.len && a->tag == r.tag) << "round " << round;
      ++a;
    }
    ASSERT_TRUE(a == tree.iter().end());
  }
}

// one_leaf_root has 5 spans but a window of 8, so a batch can run into the end of the tree.
// whole_leaves has no cuts at all, while many_cuts splits elements often enough to keep adding
// leaves.
INSTANTIATE_TEST_SUITE_P(
    Batches, RangeBatches,
    ::testing::Values(BatchCase{"one_leaf_root", 1, 5, 8, 20}, BatchCase{"whole_leaves", 2, 5000, 300, 0},
                      BatchCase{"some_cuts", 3, 3000, 120, 8}, BatchCase{"many_cuts", 4, 400, 60, 60}),
    [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

}  // namespace
