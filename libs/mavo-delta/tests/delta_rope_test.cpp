/*
 * Checks how items are appended, split, joined and measured. A rope is filled through its push
 * methods, which may fold the new item into the last one, and is then often compared in the short
 * text form made by shape(). The rules under test are that retains join only with equal
 * attributes, that a value joins only when the attributes agree and the capacity allows it, and
 * that a deletion joins a preceding replace whatever its attribute.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/panic.h"
#include "test_values.h"

namespace {

using namespace delta_test;
using StrRope = mavo_delta::DeltaRope<TestStr, TestAttr>;
using ListRope = mavo_delta::DeltaRope<ListVec, TestAttr>;
using StrItem = StrRope::Item;

TEST(DeltaRopeAppend, MergesIntoTheLastItemWhereTheRulesAllow) {
  struct Case {
    const char* name;
    std::function<void(ListRope&)> ops;
    const char* shape;
  };
  // The shape shows a replace's value before its deletion whichever was pushed first, so deleting
  // 3 and then inserting xy reads I(xy)D3. ListVec holds eight chars: four and four join, four and
  // five do not.
  const Case cases[] = {
      {"zero amounts change nothing",
       [](ListRope& r) { r.push_retain(0, bold()).push_delete(0).push_insert(ListVec(), {}); }, ""},
      {"equal retains join", [](ListRope& r) { r.push_retain(3, {}).push_retain(2, {}); }, "R5"},
      {"retains with other attributes stay apart",
       [](ListRope& r) { r.push_retain(3, {}).push_retain(2, bold()); }, "R3 R2{b:1,}"},
      {"delete on an empty rope is a pure deletion", [](ListRope& r) { r.push_delete(2); }, "D2"},
      {"delete after a retain is a new item",
       [](ListRope& r) { r.push_retain(1, {}).push_delete(2); }, "R1 D2"},
      {"delete joins any replace, whatever its attribute",
       [](ListRope& r) { r.push_insert(val<ListVec>("ab"), bold()).push_delete(2); },
       "I(ab)D2{b:1,}"},
      {"insert lands in a preceding deletion",
       [](ListRope& r) { r.push_delete(3).push_insert(val<ListVec>("xy"), {}); }, "I(xy)D3"},
      {"insert with another attribute stays apart from the deletion",
       [](ListRope& r) { r.push_delete(3).push_insert(val<ListVec>("xy"), bold()); },
       "D3 I(xy){b:1,}"},
      {"list values join up to eight",
       [](ListRope& r) { r.push_insert(val<ListVec>("abcd"), {}).push_insert(val<ListVec>("efgh"), {}); },
       "I(abcdefgh)"},
      {"but not beyond",
       [](ListRope& r) { r.push_insert(val<ListVec>("abcd"), {}).push_insert(val<ListVec>("efghi"), {}); },
       "I(abcd) I(efghi)"},
      {"retain never joins a replace",
       [](ListRope& r) { r.push_insert(val<ListVec>("a"), {}).push_retain(2, {}); }, "I(a) R2"},
      {"replace adds its deletion",
       [](ListRope& r) { r.push_insert(val<ListVec>("a"), {}).push_replace(val<ListVec>("b"), {}, 2); },
       "I(ab)D2"},
  };
  for (const auto& c : cases) {
    ListRope r;
    c.ops(r);
    EXPECT_EQ(shape(r), c.shape) << c.name;
  }
}

TEST(DeltaRopeAppend, ChopDropsOnlyTrailingPlainRetains) {
  StrRope r;
  r.push_insert({"a"}, {}).push_retain(2, bold()).push_retain(3, {});
  r.chop();
  // The bold retain ends the chop, since it still changes the units it covers.
  EXPECT_EQ(shape(r), "I(a) R2{b:1,}");
  StrRope plain;
  plain.push_retain(4, {});
  plain.chop();
  EXPECT_TRUE(plain.is_empty());
}

TEST(DeltaItemSplit, ReplaceHandsItsDeletionRight) {
  struct Case {
    std::size_t at;
    const char* left;
    const char* right;
  };
  // The value comes first and the deletion counts after it: of 3 + 2 units, a cut at 4 leaves abc
  // and one deleted unit on the left and one deleted unit on the right.
  const Case cases[] = {{1, "I(a)", "I(bc)D2"}, {3, "I(abc)", "D2"}, {4, "I(abc)D1", "D1"}};
  for (const auto& c : cases) {
    StrItem x = StrItem::replace({"abc"}, bold(), 2);
    StrItem right = x.split(c.at);
    StrRope l, r;
    l.append_item(x);
    r.append_item(right);
    EXPECT_EQ(shape(l), std::string(c.left) + "{b:1,}") << c.at;
    // A pure deletion made by a split carries the empty attribute.
    EXPECT_EQ(shape(r), std::string(c.right) + (c.at < 3 ? "{b:1,}" : "")) << c.at;
  }
}

TEST(DeltaItem, LengthsCountValueAndDeletion) {
  StrItem x = StrItem::replace({"hello"}, {}, 2);
  EXPECT_EQ(x.data_len(), 5u);
  EXPECT_EQ(x.delta_len(), 7u);
  StrRope r;
  r.push_retain(3, {}).push(x);
  // Retained and inserted units count as data, 3 + 5 = 8; the delta length adds the 2 deleted
  // ones, giving 10.
  EXPECT_EQ(r.total_len(), (mavo_delta::delta_rope::rle_tree::Len{8, 10}));
  EXPECT_EQ(r.total_len().debug(), "Len { data_len: 8, delta_len: 10 }");
}

TEST(DeltaItem, TryInsertRules) {
  // Two pure deletions join whatever their attributes.
  StrItem a = StrItem::replace({}, bold(), 2);
  StrItem b = StrItem::pure_delete(3);
  EXPECT_TRUE(a.try_insert(0, b));
  EXPECT_EQ(a.as_replace().delete_, 5u);
  // Values with other attributes, and different variants, are handed back.
  StrItem c = StrItem::replace({"ab"}, {}, 0);
  StrItem d = StrItem::replace({"x"}, bold(), 1);
  // Plain and bold values cannot share an item, so the insertion is refused and d keeps its value.
  EXPECT_FALSE(c.try_insert(1, d));
  EXPECT_EQ(d.as_replace().value.s, "x");
  StrItem e = StrItem::retain(2);
  EXPECT_FALSE(c.try_insert(1, e));
  StrItem f = StrItem::replace({"x"}, {}, 1);
  // With equal attributes, x goes in at offset 1 and the deletions add up, 0 + 1.
  EXPECT_TRUE(c.try_insert(1, f));
  EXPECT_EQ(c.as_replace().value.s, "axb");
  EXPECT_EQ(c.as_replace().delete_, 1u);
}

TEST(DeltaItem, MergingDifferentVariantsStops) {
  StrItem a = StrItem::retain(1);
  StrItem b = StrItem::pure_delete(1);
  EXPECT_FALSE(a.can_merge(b));
  // can_merge is a precondition of both merges; ignoring it panics.
  EXPECT_THROW(a.merge_right(b), base::Panic);
  EXPECT_THROW(b.merge_left(a), base::Panic);
}

TEST(DeltaRope, DebugFormNamesVariantsAndFields) {
  ListRope r;
  r.push_retain(1, {}).push_insert(val<ListVec>("a"), {});
  EXPECT_EQ(r.debug(),
            "[Retain { len: 1, attr: {} }, Replace { value: ArrayVec { vec: ['a'] }, attr: {}, "
            "delete: 0 }]");
}

}  // namespace
