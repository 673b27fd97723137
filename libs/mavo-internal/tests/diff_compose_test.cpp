// Composing and transforming diffs: the raw sequence delta's push and
// compose rules, map and tree deltas, and text and list transforms that make
// concurrent edits converge.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "list_diff_apply.h"
#include "mavo_delta/transform.h"
#include "mavo_internal/event/diff.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::event;
using delta::ResolvedMapDelta;
using delta::ResolvedMapValue;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::MavoValue;

// A slice of `buf` from `s` up to but not including `e`; `id` is that of its first element.
op::SliceWithId range(const std::shared_ptr<std::vector<MavoValue>>& buf, std::uint32_t s, std::uint32_t e,
                      IdFull id) {
  op::SliceWithId out;
  out.values = op::ValueSlice::shared(buf, s, e);
  out.id = id;
  return out;
}

// Each value equals its index, so a result shows which part of the buffer it came from.
std::shared_ptr<std::vector<MavoValue>> buffer(int n) {
  auto b = std::make_shared<std::vector<MavoValue>>();
  for (int i = 0; i < n; ++i) b->push_back(MavoValue::from(i));
  return b;
}

// Applies a raw delta to a plain vector of values.
std::vector<MavoValue> apply_raw(const std::vector<MavoValue>& old, const ListRawDelta& d) {
  std::vector<MavoValue> out;
  // The read position in `old`. Retains copy from it, deletes just move it, inserts leave it
  // alone, and what is left at the end is copied as if retained.
  std::size_t i = 0;
  for (const auto& item : d.vec) {
    if (const auto* r = item.as_retain()) {
      for (std::size_t k = 0; k < r->retain; ++k) out.push_back(old.at(i++));
    } else if (const auto* ins = item.as_insert()) {
      const auto& s = ins->insert;
      if (const auto* v = std::get_if<MavoValue>(&s.values)) {
        out.push_back(*v);
      } else {
        for (auto& v : std::get<op::ValueSlice>(s.values).values()) out.push_back(v);
      }
    } else {
      i += item.as_delete()->delete_;
    }
  }
  while (i < old.size()) out.push_back(old[i++]);
  return out;
}

TEST(SeqDelta, PushRules) {
  auto buf = buffer(4);
  ListRawDelta d;
  // An insert goes in front of a trailing delete. Here the delete is appended and `push` gives
  // false, while the insert is put before it and gives true.
  EXPECT_FALSE(d.push(ListRawDelta::Item::delete_(2)));
  EXPECT_TRUE(d.push(ListRawDelta::Item::insert(range(buf, 0, 1, IdFull(1, 0, 0)))));
  ASSERT_EQ(d.vec.size(), 2u);
  EXPECT_TRUE(d.vec[0].is_insert());
  EXPECT_TRUE(d.vec[1].is_delete());
  // Adjacent ranges with consecutive ids merge, also across the delete.
  d.push(ListRawDelta::Item::insert(range(buf, 1, 3, IdFull(1, 1, 1))));
  ASSERT_EQ(d.vec.size(), 2u);
  EXPECT_EQ(d.vec[0].length(), 3u);
  // Another peer does not.
  d.push(ListRawDelta::Item::insert(range(buf, 3, 4, IdFull(2, 3, 3))));
  // The ranges touch at 3 in the buffer, but the peers differ, so the order is now insert, insert,
  // delete.
  EXPECT_EQ(d.vec.size(), 3u);
  d.push(ListRawDelta::Item::delete_(1));
  EXPECT_EQ(d.vec.back().length(), 3u);
  ListRawDelta r;
  r.retain(2).retain(3);
  ASSERT_EQ(r.vec.size(), 1u);
  EXPECT_EQ(r.vec[0].length(), 5u);
}

TEST(SeqDelta, ComposeDeletesInsideInserts) {
  auto buf = buffer(3);
  ListRawDelta a;
  a.insert(range(buf, 0, 3, IdFull(1, 0, 0)));
  ListRawDelta b;
  // Value 1 is inserted by `a` and deleted by `b`, so it vanishes without leaving a delete. The
  // insert splits into values 0 and 2, and the id of the second piece moves on with its offset,
  // from (1, 0, 0) to (1, 2, 2).
  b.retain(1).delete_(1);
  auto c = std::move(a).compose(std::move(b));
  EXPECT_EQ(apply_raw({}, c), (std::vector<MavoValue>{MavoValue::from(0), MavoValue::from(2)}));
  ASSERT_EQ(c.vec.size(), 2u);
  EXPECT_EQ(c.vec[1].as_insert()->insert.id, IdFull(1, 2, 2));
}

TEST(SeqDelta, ComposeEqualsApplyingInTurn) {
  std::mt19937 rng(9);
  auto buf = buffer(1000);
  // Next unused buffer position. Inserts use the buffer once, front to back, with ids that match
  // the position, so neighbouring inserts can merge and no value comes up twice.
  std::uint32_t next = 0;
  auto random_delta = [&](std::size_t len) {
    ListRawDelta d;
    std::size_t i = 0;
    // May go on past the end of the old elements, where just inserts are made. The `i < len` tests
    // below also keep `len - i` from being a modulo by 0.
    while (i < len || rng() % 3 == 0) {
      const unsigned k = rng() % 3;
      if (k == 0 && i < len) {
        const std::size_t n = 1 + rng() % (len - i);
        d.retain(n);
        i += n;
      } else if (k == 1 && i < len) {
        const std::size_t n = 1 + rng() % (len - i);
        d.delete_(n);
        i += n;
      } else {
        const std::uint32_t n = 1 + rng() % 3;
        if (next + n > buf->size()) break;
        d.insert(range(buf, next, next + n, IdFull(1, next, static_cast<int>(next))));
        next += n;
      }
      if (rng() % 4 == 0) break;
    }
    return d;
  };
  for (int round = 0; round < 200 && next < 900; ++round) {
    std::vector<MavoValue> base;
    // The base values -1 to -6 can't be mistaken for the buffer's 0 to 999.
    for (int i = 0; i < 6; ++i) base.push_back(MavoValue::from(-1 - i));
    auto a = random_delta(base.size());
    const auto mid = apply_raw(base, a);
    auto b = random_delta(mid.size());
    const auto want = apply_raw(mid, b);
    // `compose` consumes its left side, and `a` is still needed for the failure message.
    ListRawDelta a_copy = a;
    auto c = std::move(a_copy).compose(b);
    ASSERT_EQ(apply_raw(base, c), want) << a.debug() << " then " << b.debug() << " gave " << c.debug();
    // A composed delta must not end in a retain, since the rest is kept anyway.
    ASSERT_TRUE(c.vec.empty() || !c.vec.back().is_retain());
  }
}

Diff text(std::initializer_list<std::pair<int, std::string>> items) {
  // retain n (first > 0), delete n (first < 0), insert text (first == 0)
  TextDiff d;
  for (const auto& [n, s] : items) {
    if (n > 0) {
      d.push_retain(static_cast<std::uint64_t>(n), TextMeta());
    } else if (n < 0) {
      d.push_delete(static_cast<std::uint64_t>(-n));
    } else {
      d.push_insert(utils::StringSlice(s), TextMeta());
    }
  }
  return Diff::Text(std::move(d));
}

// Applies a text diff to a plain string. `substr` counts bytes while text ropes count scalar
// values, so the model holds for ASCII text.
std::string apply_text(const std::string& old, const Diff& d) {
  std::string out;
  std::size_t i = 0;
  const auto& rope = *d.as_text();
  for (std::size_t k = 0; k < rope.item_count(); ++k) {
    const auto& item = rope.item(k);
    if (item.is_retain()) {
      out += old.substr(i, item.as_retain().len);
      i += item.as_retain().len;
    } else {
      out += std::string(item.as_replace().value.as_str());
      i += item.as_replace().delete_;
    }
  }
  // A delete may run past the end, as with `i` = 6 on a text of 4. `std::min` then keeps `substr`
  // from throwing and gives an empty tail.
  return out + old.substr(std::min(i, old.size()));
}

TEST(Transform, TextTable) {
  {
    Diff a = text({{3, ""}, {0, "x"}});
    // Both insert at 3. With true this side goes first and stays at 3; with false it makes room
    // for "y" and moves to 4.
    a.transform(text({{3, ""}, {0, "y"}}), true);
    EXPECT_EQ(a, text({{3, ""}, {0, "x"}}));
    Diff b = text({{3, ""}, {0, "x"}});
    b.transform(text({{3, ""}, {0, "y"}}), false);
    EXPECT_EQ(b, text({{4, ""}, {0, "x"}}));
  }
  {
    Diff a = text({{5, ""}, {0, "x"}});
    // Position 5 lies among the deleted characters 2 to 5, so the insert falls back to 2.
    a.transform(text({{2, ""}, {-4, ""}}), false);
    EXPECT_EQ(a, text({{2, ""}, {0, "x"}}));
  }
  {
    Diff a = text({{1, ""}, {-2, ""}});
    a.transform(text({{1, ""}, {-2, ""}}), true);
    EXPECT_TRUE(a.is_empty());
  }
  // The flag speaks for the diff, not the cursor: with true its insert goes before a cursor at the
  // same place and pushes it from 3 to 5. In the delete case, a cursor at 4 among the deleted
  // characters 2 to 5 drops to 2.
  const Diff ins = text({{3, ""}, {0, "ab"}});
  EXPECT_EQ(ins.transform_cursor(3, true), 5u);
  EXPECT_EQ(ins.transform_cursor(3, false), 3u);
  EXPECT_EQ(text({{2, ""}, {-4, ""}}).transform_cursor(4, true), 2u);
  for (const Diff& other : {Diff::Counter(1), Diff::Unknown(), Diff::Map({}), Diff::Tree({})}) {
    EXPECT_EQ(other.transform_cursor(7, false), 7u);
  }
}

TEST(Transform, ConcurrentTextEditsConverge) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    const std::string base = "abcdefghij";
    auto random_edit = [&]() {
      const int pos = static_cast<int>(rng() % 10);
      const int k = static_cast<int>(rng() % 3);
      if (k == 0) return text({{pos, ""}, {0, std::string(1 + rng() % 2, static_cast<char>('A' + rng() % 26))}});
      // At most `10 - pos`, so the edit stays inside the text.
      const int n = 1 + static_cast<int>(rng() % (10 - pos));
      if (k == 1) return text({{pos, ""}, {-n, ""}});
      return text({{pos, ""}, {-n, ""}, {0, "Z"}});
    };
    const Diff a = random_edit();
    const Diff b = random_edit();
    Diff a_after_b = a;
    // The two sides need opposite flags. If A inserts "P" and B inserts "Q", both at 3, either
    // order gives "abcPQdef" and so on; with equal flags one order would give "PQ" and the other
    // "QP".
    a_after_b.transform(b, true);
    Diff b_after_a = b;
    b_after_a.transform(a, false);
    ASSERT_EQ(apply_text(apply_text(base, b), a_after_b), apply_text(apply_text(base, a), b_after_a))
        << a.debug_string() << " | " << b.debug_string();
  }
}

TEST(Transform, ConcurrentListEditsConverge) {
  std::mt19937 rng(4);
  for (int round = 0; round < 300; ++round) {
    std::vector<MavoValue> base;
    for (int i = 0; i < 8; ++i) base.push_back(MavoValue::from(i));
    auto random_edit = [&](int tag) {
      ListDiff d;
      const std::size_t pos = rng() % 8;
      d.push_retain(pos, ListDeltaMeta{});
      if (rng() % 2) {
        d.push_delete(1 + rng() % (8 - pos));
      } else {
        delta::ListDeltaValue v;
        // The tag keeps the values apart: 100 to 109 from one side, 200 to 209 from the other, 0
        // to 7 in the base.
        v.push(handler::ValueOrHandler(MavoValue::from(100 * tag + static_cast<int>(rng() % 10))));
        d.push_insert(std::move(v), ListDeltaMeta{});
      }
      return Diff::List(std::move(d));
    };
    const Diff a = random_edit(1);
    const Diff b = random_edit(2);
    Diff a2 = a;
    a2.transform(b, true);
    Diff b2 = b;
    b2.transform(a, false);
    using test_support::apply_list_diff;
    ASSERT_EQ(apply_list_diff(apply_list_diff(base, *b.as_list()), *a2.as_list()),
              apply_list_diff(apply_list_diff(base, *a.as_list()), *b2.as_list()));
  }
}

ResolvedMapDelta map_of(std::initializer_list<std::tuple<const char*, int, IdLp>> items) {
  ResolvedMapDelta d;
  for (const auto& [k, v, id] : items) {
    d.updated.insert_or_assign(k, ResolvedMapValue{handler::ValueOrHandler(MavoValue::from(v)), id});
  }
  return d;
}

TEST(Compose, MapsTreesCountersAndMismatches) {
  // The later diff's entry wins, whatever its id: a checkout removal carries
  // the largest lamport, and a checkout may go back to an older write.
  auto m = std::move(map_of({{"a", 1, IdLp(1, 5)}, {"b", 2, IdLp(1, 5)}}))
               .compose(map_of({{"a", 3, IdLp(1, 2)}}));
  EXPECT_EQ(m.updated.at(mavo_common::InternalString("a")).value->as_value()->as_i64(), std::optional<std::int64_t>(3));
  ResolvedMapDelta removed;
  removed.updated.insert_or_assign("a", ResolvedMapValue{std::nullopt, IdLp(0, 0xFFFFFFFFu)});
  auto again = std::move(removed).compose(map_of({{"a", 4, IdLp(2, 9)}}));
  EXPECT_TRUE(again.updated.at(mavo_common::InternalString("a")).value.has_value());

  delta::MapDelta x;
  x.updated.insert_or_assign("k", delta::MapValue{MavoValue::from(1), 5, 1});
  x.updated.insert_or_assign("e", delta::MapValue{MavoValue::from(1), 5, 1});
  delta::MapDelta y;
  // In this type the later entry does not simply win: with the same 5 and 1 on both sides, the
  // earlier value stays. An entry without a value does not replace one that has a value, but it
  // gets in when the key is new.
  y.updated.insert_or_assign("k", delta::MapValue{MavoValue::from(2), 5, 1});
  y.updated.insert_or_assign("e", std::nullopt);
  y.updated.insert_or_assign("n", std::nullopt);
  auto z = std::move(x).compose(std::move(y));
  EXPECT_EQ(z.updated.at(mavo_common::InternalString("k"))->value, MavoValue::from(1));
  EXPECT_TRUE(z.updated.at(mavo_common::InternalString("e")).has_value());
  EXPECT_FALSE(z.updated.at(mavo_common::InternalString("n")).has_value());

  auto c = Diff::Counter(1.5).compose(Diff::Counter(-0.5));
  EXPECT_EQ(c->as_counter(), std::optional<double>(1.0));
  // Diffs of different kinds do not compose, and the error hands the left one back unchanged.
  auto mismatch = text({{0, "a"}}).compose(Diff::Map({}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), text({{0, "a"}}));
  EXPECT_FALSE(Diff::Unknown().compose(Diff::Unknown()));
  Diff t = text({{0, "ab"}});
  t.compose_ref(text({{1, ""}, {-1, ""}}));
  EXPECT_EQ(apply_text("", t), "a");
}

TEST(Transform, MapsAndTrees) {
  ResolvedMapDelta self = map_of({{"a", 1, IdLp(1, 1)}, {"b", 2, IdLp(1, 1)}});
  // With true both keys stay, although the other side sets "a" with larger id numbers. With false
  // the shared key is dropped and just "b" is left.
  self.transform(map_of({{"a", 9, IdLp(2, 2)}}), true);
  EXPECT_EQ(self.updated.size(), 2u);
  self.transform(map_of({{"a", 9, IdLp(2, 2)}}), false);
  EXPECT_EQ(self.updated.size(), 1u);

  using delta::TreeDiff;
  using delta::TreeDiffItem;
  const mavo_common::TreeID n1(1, 0);
  const mavo_common::TreeID n2(2, 0);
  auto del = [](mavo_common::TreeID t, std::size_t i) {
    return TreeDiffItem{t, delta::tree_external::Delete{state::TreeParentId::Root(), i}};
  };
  // `n1` comes up three times, twice in a row, so the removal must not skip a neighbour. `theirs`
  // carries index 7, which none of these have, so items are matched by their target and not by
  // index.
  TreeDiff mine{{del(n1, 0), del(n2, 1), del(n1, 2), del(n1, 3)}};
  TreeDiff theirs{{del(n1, 7)}};
  TreeDiff kept = mine;
  kept.transform(theirs, true);
  EXPECT_EQ(kept, mine);
  mine.transform(theirs, false);
  EXPECT_EQ(mine, (TreeDiff{{del(n2, 1)}}));
}

}  // namespace
