/*
 * Exercises a fixed-capacity array of strings around its limit of eight: merging, inserting,
 * splitting and slicing, with a panic expected where a merge or push would overflow or a slice
 * range is bad, and a false return for a refused insertion.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"
#include "mavo_delta/array_vec.h"

namespace {

using V = mavo_delta::ArrayVec<std::string, 8>;

V of(std::size_t n, char c = 'a') {
  V v;
  for (std::size_t i = 0; i < n; ++i) v.push(std::string(1, static_cast<char>(c + i)));
  return v;
}

TEST(ArrayVec, MergeAndInsertRespectTheCapacity) {
  EXPECT_TRUE(of(3).can_merge(of(5)));
  EXPECT_FALSE(of(4).can_merge(of(5)));
  V a = of(4);
  EXPECT_THROW(a.merge_right(of(5)), base::Panic);
  EXPECT_THROW(a.merge_left(of(5)), base::Panic);
  EXPECT_EQ(a.size(), 4u);

  // Past the end is refused even when both would fit.
  V other = of(2, 'x');
  EXPECT_FALSE(a.try_insert(5, other));
  EXPECT_EQ(other.size(), 2u);
  EXPECT_TRUE(a.try_insert(1, other));
  EXPECT_EQ(a, (V{"a", "x", "y", "b", "c", "d"}));
  // a holds six strings by now, so three more would make nine; the refusal must leave big whole.
  V big = of(3);
  EXPECT_FALSE(a.try_insert(0, big));
  EXPECT_EQ(big.size(), 3u);
}

TEST(ArrayVec, SplitSliceAndMergeLeft) {
  V a = of(5);
  V right = a.split(2);
  EXPECT_EQ(a, (V{"a", "b"}));
  EXPECT_EQ(right, (V{"c", "d", "e"}));
  EXPECT_EQ(right._slice(1, 3), (V{"d", "e"}));
  EXPECT_TRUE(right._slice(3, 3).empty());
  EXPECT_THROW(right._slice(2, 1), base::Panic);
  EXPECT_THROW(right._slice(0, 4), base::Panic);
  // merge_left puts a's two strings in front of the three, which restores a to e.
  right.merge_left(a);
  EXPECT_EQ(right, of(5));
  EXPECT_EQ(V(std::array<std::string, 1>{"z"}), (V{"z"}));
  EXPECT_THROW(of(9), base::Panic);
  EXPECT_EQ(of(2).debug(), "ArrayVec { vec: [a, b] }");
}

}  // namespace
