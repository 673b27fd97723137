/*
 * Checks the two sequential ways of working with a rope: a builder that collects retains,
 * insertions and deletions, and an iterator that consumes them. The builder cases compare item
 * shapes or group sizes after build(). The iterator cases advance by a number of units or by whole
 * items and look at what peek() shows next. A unit is one retained, inserted or deleted element,
 * and within a replace the value is consumed before its deletion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_values.h"

namespace {

using namespace delta_test;
using ListRope = mavo_delta::DeltaRope<ListVec, TestAttr>;
using Builder = mavo_delta::DeltaRopeBuilder<ListVec, TestAttr>;
using StrRope = mavo_delta::DeltaRope<TestStr, TestAttr>;
using StrIter = mavo_delta::iter::Iter<TestStr, TestAttr>;

std::vector<char> letters(std::size_t n) {
  std::vector<char> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

std::vector<std::size_t> group_sizes(const ListRope& r) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < r.item_count(); ++k) out.push_back(r.item(k).data_len());
  return out;
}

TEST(DeltaRopeBuilder, MergesWithTheLastItemOnly) {
  EXPECT_TRUE(Builder().build().is_empty());
  EXPECT_TRUE(Builder().retain(0, bold()).delete_(0).insert(ListVec(), {}).items().empty());
  EXPECT_EQ(shape(Builder().retain(3, {}).retain(4, {}).build()), "R7");
  EXPECT_EQ(shape(Builder().retain(3, {}).retain(4, bold()).build()), "R3 R4{b:1,}");
  EXPECT_EQ(shape(Builder().delete_(2).insert(val<ListVec>("x"), {}).build()), "I(x)D2");
  EXPECT_EQ(shape(Builder().insert(val<ListVec>("x"), {}).delete_(2).build()), "I(x)D2");
  EXPECT_EQ(shape(Builder().delete_(2).insert(val<ListVec>("x"), bold()).build()),
            "D2 I(x){b:1,}");
  // Five and four make nine, one more than a ListVec holds, so the values stay in two items.
  EXPECT_EQ(shape(Builder().insert(val<ListVec>("abcde"), {}).insert(val<ListVec>("fghi"), {}).build()),
            "I(abcde) I(fghi)");
}

TEST(DeltaRopeBuilder, InsertManyGroupsByEight) {
  struct Case {
    std::size_t before;  // a pure insertion already in the builder
    std::size_t count;
    std::vector<std::size_t> sizes;
  };
  // With 3 and 20, the first group of eight cannot join the three, giving 3, 8, 8, 4; with 3 and 5
  // the single group fits and gives one item of eight.
  const Case cases[] = {
      {0, 20, {8, 8, 4}}, {3, 20, {3, 8, 8, 4}}, {3, 5, {8}}, {0, 0, {}}, {0, 8, {8}}};
  for (const auto& c : cases) {
    Builder b;
    if (c.before) b.insert_many(letters(c.before), {});
    b.insert_many(letters(c.count), {});
    EXPECT_EQ(group_sizes(b.build()), c.sizes) << c.before << "+" << c.count;
  }
  EXPECT_EQ(group_sizes(ListRope::from_many(letters(17))), (std::vector<std::size_t>{8, 8, 1}));
  EXPECT_TRUE(ListRope::from_many(letters(0)).is_empty());
}

TEST(DeltaRopeIter, NextWithConsumesAcrossItems) {
  StrRope r;
  // Ten units in all: 5 retained, 2 inserted and 3 deleted, used up below by steps of 2, 3, 2, 1
  // and 2.
  r.push_retain(5, {}).push_replace({"ab"}, {}, 3);
  StrIter it(r);
  ASSERT_TRUE(it.next_with(2).has_value());
  ASSERT_TRUE(it.peek()->is_retain());
  EXPECT_EQ(it.peek()->as_retain().len, 3u);
  ASSERT_TRUE(it.next_with(3).has_value());
  EXPECT_EQ(it.peek()->as_replace().value.s, "ab");
  ASSERT_TRUE(it.next_with(2).has_value());
  EXPECT_EQ(it.peek()->as_replace().value.s, "");
  EXPECT_EQ(it.peek()->as_replace().delete_, 3u);
  ASSERT_TRUE(it.next_with(1).has_value());
  EXPECT_EQ(it.peek()->as_replace().delete_, 2u);
  ASSERT_TRUE(it.next_with(2).has_value());
  EXPECT_FALSE(it.peek().has_value());
  EXPECT_TRUE(it.next_with(0).has_value());
  EXPECT_EQ(it.next_with(1).error(), 1u);
}

TEST(DeltaRopeIter, ConsumingPastAValueEatsIntoItsDeletion) {
  StrRope r;
  r.push_replace({"ab"}, bold(), 3);
  StrIter it(r);
  ASSERT_TRUE(it.next_with(3).has_value());
  EXPECT_EQ(it.peek()->as_replace().value.s, "");
  EXPECT_EQ(it.peek()->as_replace().delete_, 2u);
}

TEST(DeltaRopeIter, RunningPastTheEndReportsTheRest) {
  StrRope r;
  r.push_retain(4, {}).push_insert({"abc"}, bold());
  StrIter it(r);
  // The rope has 4 + 3 = 7 units, so a step of 10 leaves 3 unmet.
  EXPECT_EQ(it.next_with(10).error(), 3u);
  EXPECT_FALSE(it.peek().has_value());
  StrRope empty;
  StrIter e(empty);
  EXPECT_FALSE(e.peek().has_value());
  EXPECT_FALSE(e.next().has_value());
}

TEST(DeltaRopeIter, NextWalksEveryItemInOrder) {
  StrRope r;
  // Alternating attributes keep neighbouring retains from joining into one item, so 200 pushes
  // stay 200 items.
  for (int i = 0; i < 200; ++i) {
    r.push_retain(1, i % 2 ? bold() : TestAttr{});
  }
  StrIter it(r);
  int n = 0;
  while (auto item = it.next()) {
    EXPECT_EQ(item->attr().is_empty(), n % 2 == 0);
    ++n;
  }
  EXPECT_EQ(n, 200);
}

}  // namespace
