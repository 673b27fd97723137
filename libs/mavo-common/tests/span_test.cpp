/*
 * Checks half-open counter ranges that may run up or down, and the same ranges tied to a peer. The
 * start is included and the end is not, in the direction of travel: 3~7 holds 3 to 6, while 7~3
 * holds 7 down to 4. Slices and offsets follow from that, and the extreme 32-bit counters must
 * pass without overflow.
 */
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_common/span.h"

namespace mavo_common {
namespace {

TEST(CounterSpans, DirectionBoundsAndForms) {
  const CounterSpan fwd(3, 7), rev(7, 3), empty(4, 4);
  EXPECT_EQ(fwd.atom_len(), 4u);
  EXPECT_EQ(rev.atom_len(), 4u);
  EXPECT_EQ(empty.atom_len(), 0u);
  EXPECT_EQ(fwd.lowest(), 3);
  EXPECT_EQ(fwd.highest(), 6);
  EXPECT_EQ(rev.lowest(), 4);
  EXPECT_EQ(rev.highest(), 7);
  EXPECT_GT(empty.lowest(), empty.highest());
  EXPECT_TRUE(rev.contains(7));
  EXPECT_FALSE(rev.contains(3));
  EXPECT_FALSE(empty.contains(4));
  EXPECT_EQ(fwd.debug_string(), "3~7");
  EXPECT_EQ(rev.debug_string(), "7~3");
  EXPECT_EQ(IdSpan(1, 3, 7).debug_string(), "IdSpan { peer: 1, counter: 3~7 }");
  // Extreme counters do not overflow.
  EXPECT_EQ(CounterSpan(INT32_MIN, INT32_MAX).atom_len(), 4294967295u);
  // id_last gives the highest counter, not the last one visited, so 5 down to the minimum yields
  // 5. For an empty span at the minimum, subtracting one would overflow.
  EXPECT_EQ(IdSpan(1, 5, INT32_MIN).id_last(), ID(1, 5));
  EXPECT_EQ(IdSpan(1, INT32_MIN, INT32_MIN).id_last(), ID(1, INT32_MIN));
  EXPECT_EQ(IdSpan(1, 3, 7).id_last(), ID(1, 6));
}

TEST(CounterSpans, SetStartAndSlice) {
  struct SetCase { CounterSpan span; Counter to; CounterSpan want; };
  // A start moved past the end stops there and leaves an empty span, as 10 on 3~7 gives 7~7;
  // moving it the other way lengthens the span.
  const SetCase sets[] = {
      {{3, 7}, 10, {7, 7}}, {{3, 7}, 1, {1, 7}}, {{7, 3}, 1, {3, 3}}, {{7, 3}, 9, {9, 3}},
  };
  for (auto c : sets) {
    c.span.set_start(c.to);
    EXPECT_EQ(c.span, c.want) << c.want.debug_string();
  }
  EXPECT_EQ(CounterSpan(3, 7).slice(1, 3), CounterSpan(4, 6));
  // Offsets count along the direction: from 7, one step leads to 6 and three steps to 4.
  EXPECT_EQ(CounterSpan(7, 3).slice(1, 3), CounterSpan(6, 4));
  EXPECT_EQ(CounterSpan(7, 3).slice(0, 4), CounterSpan(7, 3));
  EXPECT_THROW(CounterSpan(3, 7).slice(3, 1), base::Panic);
  EXPECT_THROW(CounterSpan(3, 7).slice(0, 5), base::Panic);
  EXPECT_THROW(CounterSpan(INT32_MAX - 1, INT32_MAX).slice(0, 2), base::Panic);
}

TEST(IdSpans, SliceRangeOn) {
  using R = std::optional<std::pair<std::size_t, std::size_t>>;
  // The result is a pair of offsets into the argument, clipped to it: 5 - 3 = 2 and 8 - 3 = 5.
  // Spans that merely touch, as in the next line, do not overlap.
  EXPECT_EQ(IdSpan(1, 5, 8).get_slice_range_on(IdSpan(1, 3, 10)), R({2, 5}));
  EXPECT_EQ(IdSpan(1, 0, 3).get_slice_range_on(IdSpan(1, 3, 10)), R());
  EXPECT_EQ(IdSpan(2, 5, 8).get_slice_range_on(IdSpan(1, 3, 10)), R());
  // A reversed span counts as the range between its two written values.
  EXPECT_EQ(IdSpan(1, 8, 5).get_slice_range_on(IdSpan(1, 10, 3)), R({2, 5}));
  EXPECT_EQ(IdSpan(1, 0, 20).get_slice_range_on(IdSpan(1, 3, 10)), R({0, 7}));
}

TEST(IdSpans, MergeableAndMerge) {
  struct Case { IdSpan a, b; bool ok; CounterSpan merged; };
  // The second span must start where the first ends. A span of one counter can be read in both
  // directions, so 5~6 reads as 5~4 and joins 4~3 to give 5~3; two longer spans need the same
  // direction.
  const Case cases[] = {
      {{1, 0, 3}, {1, 3, 5}, true, {0, 5}},
      {{1, 0, 3}, {1, 3, 1}, false, {}},
      {{1, 0, 3}, {1, 3, 4}, true, {0, 4}},
      {{1, 0, 3}, {1, 3, 2}, true, {0, 4}},  // a single counter has no direction
      {{1, 5, 6}, {1, 4, 3}, true, {5, 3}},
      {{1, 5, 6}, {1, 7, 8}, false, {}},
      {{1, 5, 6}, {1, 6, 9}, true, {5, 9}},
      {{1, 5, 6}, {1, 4, 1}, true, {5, 1}},
      {{1, 7, 3}, {1, 3, 2}, true, {7, 2}},
      {{1, 7, 3}, {1, 3, 1}, true, {7, 1}},
      {{1, 0, 3}, {2, 3, 5}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.debug_string() + " + " + c.b.debug_string());
    ASSERT_EQ(c.a.is_mergable(c.b), c.ok);
    if (c.ok) {
      IdSpan m = c.a;
      m.merge(c.b);
      EXPECT_EQ(m.counter, c.merged);
      EXPECT_EQ(m.atom_len(), c.a.atom_len() + c.b.atom_len());
    }
  }
  // 5, then 4, then 3 become the reversed run 5~2.
  IdSpan s(1, 5, 6);
  for (Counter c : {4, 3}) {
    const IdSpan next(1, c, c + 1);
    ASSERT_TRUE(s.is_mergable(next));
    s.merge(next);
  }
  EXPECT_EQ(s.counter, CounterSpan(5, 2));
}

}  // namespace
}  // namespace mavo_common
