/*
 * Checks how ops and changes are merged, sliced, measured and iterated, from delete spans and list
 * ops up to whole changes. Most tests build values by hand and compare the result with exact ids,
 * positions and lengths. Those about stored text go through a SharedArena, because merging typed
 * text depends on where its bytes lie. Merge tables also hold near misses that differ from a
 * mergeable pair in one respect.
 */
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/change_meta.h"
#include "mavo_internal/op.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::container::list::list_op;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using op::Op;
using op::ValueSlice;

// The id is the lowest counter of the deleted elements; the sign of len gives the direction, so
// pos 5 with len -2 removes positions 5 and 4.
DeleteSpanWithId del(std::uint64_t peer, std::int32_t ctr, std::int64_t pos, std::int64_t len) {
  return DeleteSpanWithId{ID(peer, ctr), DeleteSpan{pos, len}};
}

TEST(DeleteSpan, MergeRules) {
  struct Case {
    DeleteSpanWithId a, b;
    bool merges;
    DeleteSpanWithId merged;
  };
  const Case cases[] = {
      // Backspace at 5 then 4, elements 11 then 10.
      {del(1, 11, 5, 1), del(1, 10, 4, 1), true, del(1, 10, 5, -2)},
      {del(1, 10, 5, 1), del(1, 11, 4, 1), false, {}},
      // Forward span then one more Delete at the same position.
      {del(1, 7, 3, 2), del(1, 9, 3, 1), true, del(1, 7, 3, 3)},
      {del(1, 7, 3, 2), del(1, 9, 2, 1), false, {}},
      // Other peer.
      {del(1, 7, 3, 1), del(2, 8, 3, 1), false, {}},
      // Two singles at one position go forward.
      {del(1, 7, 3, 1), del(1, 8, 3, 1), true, del(1, 7, 3, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.can_merge(c.b), c.merges) << c.a.debug_string() << " + " << c.b.debug_string();
    if (c.merges) {
      // merge changes its receiver, so it works on a copy and the table stays const.
      auto m = c.a;
      m.merge(c.b);
      EXPECT_EQ(m, c.merged) << m.debug_string();
    }
  }
}

TEST(DeleteSpan, SliceBackward) {
  // Positions 9, 8, 7, 6 belong to counters 23, 22, 21, 20. Offsets 1 to 3 keep positions 8 and 7,
  // whose lowest counter is 21.
  auto s = del(1, 20, 9, -4).slice(1, 3);
  EXPECT_EQ(s, del(1, 21, 8, -2));
  // Going forward the position stays at 9, since each removal moves the next element into the same
  // place; just the id advances.
  auto f = del(1, 20, 9, 4).slice(1, 3);
  EXPECT_EQ(f, del(1, 21, 9, 2));
}

TEST(InnerListOp, TextSliceOnScalarBoundaries) {
  base::AppendOnlyBytes buf;
  auto bytes = buf.push_str("a\xc3\xa9");  // "aé": 3 bytes, 2 scalars
  InnerListOp op(InsertText{bytes, 2, 10});
  // Offsets count scalars, not bytes: 1 to 2 selects the two-byte character whole, and the
  // position moves from 10 to 11.
  auto tail = op.slice(1, 2);
  auto* t = tail.get_if<InsertText>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->slice.as_string_view(), "\xc3\xa9");
  EXPECT_EQ(t->unicode_len, 1u);
  EXPECT_EQ(t->pos, 11u);
}

TEST(InnerListOp, PositionCheckBounds) {
  // The largest position that still passes; the next one up is rejected below.
  EXPECT_TRUE(InnerListOp(Move{0, {}, 1073741822}).check_positions());
  auto bad = InnerListOp(Move{0, {}, 1073741823}).check_positions();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("Sequence op position is out of range: Move {"),
            std::string::npos)
      << bad.error().to_string();
  // A negative deletion start is out of range too.
  EXPECT_FALSE(InnerListOp(Delete{del(1, 0, 0, -2)}).check_positions());
}

TEST(ValueSlice, FormsAndInPlaceGrowth) {
  // An empty slice is not inline, whereas a single value is.
  EXPECT_FALSE(ValueSlice::new_({}).is_inline());
  EXPECT_EQ(ValueSlice::new_({}).len(), 0u);
  EXPECT_TRUE(ValueSlice::new_({MavoValue::from(1)}).is_inline());

  auto a = ValueSlice::new_({MavoValue::from(1), MavoValue::from(2)});
  auto b = ValueSlice::new_({MavoValue::from(3)});
  ASSERT_TRUE(a.can_merge(b));
  // Allowed because a is the sole owner of its vector; growing a shared one would also change what
  // the copy sees.
  a.merge(b);
  EXPECT_EQ(a.len(), 3u);
  EXPECT_EQ(a.at(2), MavoValue::from(3));
  // Once shared, the vector is no longer extended in place.
  auto copy = a;
  EXPECT_FALSE(a.can_merge(b));
}

TEST(Op, StorageEstimateAndSliceMessage) {
  SharedArena arena;
  auto text = *arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  auto list = *arena.register_container(ContainerID::new_root("l", ContainerType::List));
  auto [slice, range] = arena.alloc_str_with_slice("hello");
  Op t(0, text, InnerListOp(InsertText{slice, 5, 0}));
  // Text is estimated at one per byte here, and the list values below at four each, so three of
  // them give 12.
  EXPECT_EQ(t.estimate_storage_size(), 5u);
  Op l(0, list,
       InnerListOp(Insert{ValueSlice::new_({MavoValue::from(1), MavoValue::from(2), MavoValue::from(3)}), 0}));
  EXPECT_EQ(l.estimate_storage_size(), 12u);
  try {
    (void)t.slice(5, 3);
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "3 should be greater than 5");
  }
}

TEST(Op, ConsecutiveTypingMergesIntoOneOp) {
  SharedArena arena;
  auto text = *arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  using op::content::RawOpContent;
  auto insert = [&](std::string s, std::size_t pos, std::int32_t ctr) {
    // The byte count doubles as the scalar count, so this helper is for ASCII text.
    auto len = static_cast<std::uint32_t>(s.size());
    return arena.inner_convert_op(
        RawOpContent(ListOp(RemoteInsert{ListInsertSlice{ListInsertSlice::Text{std::move(s), len}}, pos})),
        ctr, text);
  };
  Change c;
  c.id = ID(1, 0);
  c.push_op(insert("ab", 0, 0));
  // Counter 2 and position 2 both continue "ab", and the arena stored the two strings back to
  // back, so the first op can grow to cover "abc".
  c.push_op(insert("c", 2, 2));
  ASSERT_EQ(c.ops.size(), 1u);
  EXPECT_EQ(c.atom_len(), 3u);
  auto* t = c.ops[0].content.get_if<InnerListOp>()->get_if<InsertText>();
  EXPECT_EQ(t->slice.as_string_view(), "abc");
  // Not at the end of the previous run: a second op.
  c.push_op(insert("x", 0, 3));
  EXPECT_EQ(c.ops.size(), 2u);
}

// Fills the change with one map op per counter, so len equals its atom length; lamport is left for
// the caller to set.
Change change_of(std::uint64_t peer, std::int32_t ctr, std::int32_t len, std::int64_t ts,
                 version::frontiers::Frontiers deps) {
  Change c;
  c.id = ID(peer, ctr);
  c.timestamp = ts;
  c.deps = std::move(deps);
  auto map = ContainerIdx::from_index_and_type(0, ContainerType::Map);
  for (std::int32_t i = 0; i < len; ++i) {
    c.ops.push_back(Op(ctr + i, map, container::map::MapSet{"k", MavoValue::from(i)}));
  }
  return c;
}

TEST(Change, CanMergeRight) {
  using F = version::frontiers::Frontiers;
  // Covers counters 0 to 9 of peer 7 at timestamp 100, so a mergeable successor must start at 10.
  auto a = change_of(7, 0, 10, 100, {});
  struct Case {
    Change b;
    std::int64_t interval;
    bool merges;
  };
  const Case cases[] = {
      {change_of(7, 10, 1, 100, F(ID(7, 3))), 0, true},   // only the dep's peer counts
      {change_of(7, 10, 1, 100, F{ID(7, 9), ID(8, 4)}), 1000, false},
      {change_of(7, 11, 1, 100, F(ID(7, 10))), 1000, false},
      {change_of(7, 10, 1, 50, F(ID(7, 9))), 0, true},   // earlier timestamp passes
      {change_of(7, 10, 1, 101, F(ID(7, 9))), 0, false},
      {change_of(8, 10, 1, 100, F(ID(7, 9))), 1000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.can_merge_right(c.b, c.interval), c.merges);
  auto b = change_of(7, 10, 1, 100, F(ID(7, 9)));
  // Would merge by every other rule; the commit message alone prevents it.
  b.commit_msg = std::make_shared<const std::string>("msg");
  EXPECT_FALSE(a.can_merge_right(b, 1000));
}

TEST(Change, SliceKeepsCountersLamportAndDeps) {
  using F = version::frontiers::Frontiers;
  auto c = change_of(1, 5, 6, 9, F(ID(3, 3)));
  c.lamport = 40;
  // The change holds counters 5 to 10, so offsets 2 to 5 keep 7, 8 and 9. Lamport moves by the
  // same 2, and the slice now depends on counter 6, the op just before it.
  auto s = c.slice(2, 5);
  EXPECT_EQ(s.id, ID(1, 7));
  EXPECT_EQ(s.lamport, 42u);
  EXPECT_EQ(s.deps, F(ID(1, 6)));
  ASSERT_EQ(s.ops.size(), 3u);
  EXPECT_EQ(s.ops.front().counter, 7);
  EXPECT_EQ(s.ctr_end(), 10);
  // A slice from the very start has no predecessor within the change, so it keeps the original
  // deps.
  EXPECT_EQ(c.slice(0, 2).deps, F(ID(3, 3)));
  EXPECT_EQ(change_meta::ChangeMeta::from_change(Change{}).len, 0u);
}

// Serves ready-made changes to the iterator; the pointer is to its own member and stays valid as
// long as the block lives.
struct FakeBlock : op::ParsedChangesBlock {
  std::vector<Change> changes;
  const std::vector<Change>* parsed_changes() const override { return &changes; }
};

TEST(RichOp, IteratesACounterRange) {
  auto block = std::make_shared<FakeBlock>();
  Change c;
  c.id = ID(1, 10);
  c.lamport = 100;
  auto list = ContainerIdx::from_index_and_type(0, ContainerType::List);
  std::vector<MavoValue> three(3, MavoValue::from(1)), seven(7, MavoValue::from(2));
  c.ops.push_back(Op(10, list, InnerListOp(Insert{ValueSlice::new_(three), 0})));
  c.ops.push_back(Op(13, list, InnerListOp(Insert{ValueSlice::new_(seven), 100})));
  block->changes.push_back(c);
  // The ops cover counters 10 to 12 and 13 to 19, so the range 12 to 15 cuts both: offset 2 to 3
  // of the first and 0 to 2 of the second.
  auto it = op::new_iter_by_cnt_range(block, 0, 12, 15);
  auto first = it.next();
  auto second = it.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->start(), 2u);
  EXPECT_EQ(first->end(), 3u);
  EXPECT_EQ(second->start(), 0u);
  EXPECT_EQ(second->end(), 2u);
  // The second op begins three counters into the change, hence 100 + 3.
  EXPECT_EQ(second->lamport(), 103u);
  EXPECT_EQ(second->op().atom_len(), 2u);
  EXPECT_FALSE(it.next());
}

}  // namespace
