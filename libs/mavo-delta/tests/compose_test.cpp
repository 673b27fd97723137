/*
 * Checks that composing delta B into delta A gives one delta with the effect of applying A and
 * then B. Hand-written cases cover how items meet, and a random test repeats the check over three
 * value kinds. Results are mostly compared by applying them to a base of letters, since two ropes
 * may divide the same edit into items differently. B is made for the sequence that A produces, so
 * its positions and lengths count A's output and not the base.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "test_values.h"

namespace {

using namespace delta_test;
using StrRope = mavo_delta::DeltaRope<TestStr, TestAttr>;

Seq letters_base(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return seq_of(s);
}

TEST(DeltaRopeCompose, EmptySidesCopyOrKeep) {
  StrRope a, b;
  b.push_retain(2, bold()).push_insert({"x"}, {});
  a.compose(b);
  EXPECT_EQ(a, b);
  StrRope before = a;
  a.compose(StrRope());
  EXPECT_EQ(a, before);
}

TEST(DeltaRopeCompose, WithItself) {
  StrRope a;
  a.push_retain(1, {}).push_insert({"xy"}, bold());
  StrRope twice = a;
  twice.compose(StrRope(a));
  // The argument is the very rope being changed; the outcome must match composing with a separate
  // copy.
  a.compose(a);
  EXPECT_EQ(apply_delta(a, letters_base(4)), apply_delta(twice, letters_base(4)));
}

TEST(DeltaRopeCompose, ItemAgainstItemCases) {
  struct Case {
    const char* name;
    std::function<void(StrRope&)> a, b, expected;
  };
  // In "deletion across items", A's output is two base units, xy and three base units. B keeps one
  // and deletes five, namely one base unit, x, y and two more base units, so the result deletes 3
  // base units and keeps the last.
  const Case cases[] = {
      {"deletion past A's end stays",
       [](StrRope& r) { r.push_retain(5, {}); },
       [](StrRope& r) { r.push_retain(2, {}).push_delete(10); },
       [](StrRope& r) { r.push_retain(2, {}).push_delete(10); }},
      {"deleting inserted units cancels them",
       [](StrRope& r) { r.push_insert({"abc"}, {}); },
       [](StrRope& r) { r.push_retain(1, {}).push_delete(1); },
       [](StrRope& r) { r.push_insert({"ac"}, {}); }},
      {"the insertion's own deletion is kept",
       [](StrRope& r) { r.push_replace({"ab"}, {}, 3); },
       [](StrRope& r) { r.push_delete(1); },
       [](StrRope& r) { r.push_replace({"b"}, {}, 3); }},
      {"deletion across items",
       [](StrRope& r) { r.push_retain(2, {}).push_insert({"xy"}, {}).push_retain(3, {}); },
       [](StrRope& r) { r.push_retain(1, {}).push_delete(5); },
       [](StrRope& r) { r.push_retain(1, {}).push_delete(3).push_retain(1, {}); }},
      {"insertion after a deletion at its position",
       [](StrRope& r) { r.push_retain(2, {}).push_delete(3).push_retain(5, {}); },
       [](StrRope& r) { r.push_retain(2, {}).push_insert({"x"}, {}); },
       [](StrRope& r) { r.push_retain(2, {}).push_replace({"x"}, {}, 3).push_retain(5, {}); }},
      {"A used up at once",
       [](StrRope& r) { r.push_delete(3); },
       [](StrRope& r) { r.push_insert({"x"}, {}); },
       [](StrRope& r) { r.push_replace({"x"}, {}, 3); }},
      {"retain past A's end gains the attribute",
       [](StrRope& r) { r.push_insert({"ab"}, {}); },
       [](StrRope& r) { r.push_retain(4, bold()); },
       [](StrRope& r) { r.push_insert({"ab"}, bold()).push_retain(2, bold()); }},
      {"attribute on the middle unit",
       [](StrRope& r) { r.push_retain(3, bold()); },
       [](StrRope& r) { r.push_retain(1, {}).push_retain(1, italic()); },
       [](StrRope& r) {
         // B's attribute is composed onto A's, so the middle unit carries both keys.
         TestAttr both = bold();
         both.compose(italic());
         r.push_retain(1, bold()).push_retain(1, both).push_retain(1, bold());
       }},
      {"replace inside a retain keeps A's attribute around it",
       [](StrRope& r) { r.push_retain(5, bold()); },
       [](StrRope& r) { r.push_retain(1, {}).push_replace({"q"}, italic(), 2); },
       [](StrRope& r) {
         // The five bold units divide into one kept, two deleted and two kept.
         r.push_retain(1, bold()).push_replace({"q"}, italic(), 2).push_retain(2, bold());
       }},
      {"an insertion carries only B's attribute",
       [](StrRope& r) { r.push_retain(3, bold()); },
       [](StrRope& r) { r.push_retain(1, {}).push_insert({"x"}, {}); },
       [](StrRope& r) { r.push_retain(1, bold()).push_insert({"x"}, {}).push_retain(2, bold()); }},
      {"insert with delete across items",
       [](StrRope& r) { r.push_retain(2, bold()).push_insert({"uv"}, {}).push_retain(2, {}); },
       [](StrRope& r) { r.push_retain(1, {}).push_replace({"z"}, italic(), 4); },
       [](StrRope& r) {
         // B's four deleted units are one bold base unit, u, v and one plain base unit. Only the
         // two base units remain as a deletion, as u and v were never in the base.
         r.push_retain(1, bold()).push_replace({"z"}, italic(), 2).push_retain(1, {});
       }},
  };
  // Long enough for the case that reaches furthest, which retains 2 and deletes 10; apply_delta
  // throws when a delta runs past the base.
  const Seq base = letters_base(20);
  for (const auto& c : cases) {
    StrRope a, b, expected;
    c.a(a);
    c.b(b);
    c.expected(expected);
    const StrRope b_before = b;
    a.compose(b);
    EXPECT_EQ(b, b_before) << c.name;
    EXPECT_EQ(apply_delta(a, base), apply_delta(expected, base)) << c.name << ": " << shape(a);
  }
}

TEST(DeltaRopeCompose, PositionalEditsOfTheChunkRope) {
  StrRope r;
  r.push_insert({"abc"}, {});
  r.delete_(3, 2);  // at the end: a deletion is added there
  EXPECT_EQ(shape(r), "I(abc)D2");
  StrRope g;
  g.push_insert({"abc"}, {});
  g.delete_(5, 1);  // beyond: a retain fills the gap first
  EXPECT_EQ(shape(g), "I(abc) R2 D1");
  StrRope i;
  i.push_insert({"abc"}, {});
  i.insert_value(3, {"d"});
  EXPECT_EQ(shape(i), "I(abcd)");
  i.insert_value(6, {"e"});
  EXPECT_EQ(shape(i), "I(abcd) R2 I(e)");
  i.insert_value(1, {"X"});
  EXPECT_EQ(shape(i), "I(aXbcd) R2 I(e)");
  // Units 2 to 5 are b, c, d and the first of the two retained base units: the letters vanish from
  // the insertion, and the base unit becomes a deletion of 1.
  i.delete_(2, 4);
  StrRope want;
  want.push_insert({"aX"}, {}).push_delete(1).push_retain(1, {}).push_insert({"e"}, {});
  EXPECT_EQ(apply_delta(i, letters_base(4)), apply_delta(want, letters_base(4)));
}

// A small deterministic generator, the same on every platform.
struct Rng {
  // Must start non-zero, since shifting and xoring zero gives zero forever.
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

TestAttr random_attr(Rng& rng) {
  switch (rng.below(5)) {
    case 0: return bold();
    case 1: return italic();
    // Same key as bold() with another value, so a wrong order of composing attributes can show in
    // the result.
    case 2: return TestAttr{{{'b', 2}}};
    default: return {};
  }
}

template <class V>
mavo_delta::DeltaRope<V, TestAttr> random_rope(Rng& rng, std::size_t base_len,
                                               std::size_t max_items, std::size_t max_value) {
  mavo_delta::DeltaRope<V, TestAttr> r;
  // Base units not yet retained or deleted; take is capped by it, so the rope never runs past
  // base_len.
  std::size_t remaining = base_len;
  const std::size_t n = rng.below(max_items + 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::string text;
    for (std::size_t j = 0, l = 1 + rng.below(max_value); j < l; ++j)
      text += static_cast<char>('a' + rng.below(26));
    const std::size_t take = rng.below(std::min<std::size_t>(remaining, 6) + 1);
    const std::size_t kind = rng.below(4);
    switch (kind) {
      case 0: r.push_retain(take, random_attr(rng)); break;
      case 1: r.push_delete(take); break;
      case 2: r.push_insert(val<V>(text), random_attr(rng)); break;
      default: r.push_replace(val<V>(text), random_attr(rng), take); break;
    }
    // A pure insertion uses no base units, so its take is left unspent.
    if (kind != 2) remaining -= take;
  }
  return r;
}

template <class V>
class ComposeProperty : public ::testing::Test {};
using Values = ::testing::Types<TestStr, SmallVec, ListVec>;
TYPED_TEST_SUITE(ComposeProperty, Values);

// Applying A and then B gives what applying compose(A, B) gives.
TYPED_TEST(ComposeProperty, ComposeEqualsApplyingInTurn) {
  using V = TypeParam;
  using Rope = mavo_delta::DeltaRope<V, TestAttr>;
  // A SmallVec holds three chars, so longer texts would not fit.
  const std::size_t max_value = std::is_same_v<V, SmallVec> ? 3 : 6;
  struct Size {
    std::size_t base, items, rounds;
  };
  for (const Size size : {Size{12, 6, 3000}, Size{300, 80, 200}}) {
    Rng rng{0x5DEECE66Dull + size.base};
    for (std::size_t round = 0; round < size.rounds; ++round) {
      const Seq base = letters_base(size.base);
      Rope a = random_rope<V>(rng, size.base, size.items, max_value);
      const Seq after_a = apply_delta(a, base);
      // Sized by A's output, because B is applied to that.
      Rope b = random_rope<V>(rng, after_a.size(), size.items, max_value);
      const Seq want = apply_delta(b, after_a);
      // Kept now because compose overwrites a.
      const std::string a_shape = shape(a);
      a.compose(b);
      ASSERT_EQ(apply_delta(a, base), want) << "A: " << a_shape << "\nB: " << shape(b)
                                      << "\ngot: " << shape(a);
      // Beyond the effect, no removable item may be left behind, and the rope's total must equal
      // the sum over its items.
      std::int64_t data = 0, delta = 0;
      for (std::size_t k = 0; k < a.item_count(); ++k) {
        ASSERT_FALSE(a.item(k).can_remove()) << shape(a);
        data += static_cast<std::int64_t>(a.item(k).data_len());
        delta += static_cast<std::int64_t>(a.item(k).rle_len());
      }
      ASSERT_EQ(a.total_len(), (mavo_delta::delta_rope::rle_tree::Len{data, delta}));
    }
  }
}

}  // namespace
