/*
 * Checks the dynamic value type: its equality and hash, the sharing of its payload blocks, its
 * debug text, its compact bytes and its nesting bound. Copies share a reference-counted block, and
 * make_mut copies that block first when another holder exists, so a change stays with its owner.
 * Lists and maps know their depth and refuse, when built and when decoded, a value that would
 * exceed base::kMaxNestingDepth. Releasing the deepest values has to work on a small stack.
 */
#include "mavo_common/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#ifndef __EMSCRIPTEN__
#include <pthread.h>

#include <thread>
#endif

#include <fmt/format.h>

#include "base/panic.h"

namespace {

using namespace mavo_common;
using mavo_common::value::MavoMap;
using mavo_common::value::ValueKind;

std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // Takes the digits in pairs and ignores a single one left at the end. The input must have no
  // spaces, unlike the golden strings, because a space would shift the pairs.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

MavoValue list_of(std::vector<MavoValue> items) {
  // MavoListValue::from panics when the result would exceed the nesting bound, so this helper
  // suits values known to fit.
  return MavoValue::from(MavoListValue::from(std::move(items)));
}

MavoValue map_of(std::vector<std::pair<std::string, MavoValue>> pairs) {
  return MavoValue::from(MavoMapValue::from_iter(std::move(pairs)));
}

// A list nested `levels` deep (1 = a list of a scalar).
MavoValue nested_list(std::size_t levels) {
  // With levels 0 the result is the bare number 1. Each round puts the value built so far into a
  // new one-element list, so the nesting grows from the inside out.
  MavoValue v = MavoValue::from(1);
  for (std::size_t i = 0; i < levels; ++i) v = list_of({std::move(v)});
  return v;
}

// ------------------------------------------------------------ equality and hash

TEST(MavoValue, EqualityFollowsVariantAndPayload) {
  struct Case {
    const char* name;
    MavoValue a, b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN equals NaN whatever its sign, unlike the built-in comparison, and 0.0 equals -0.0. Nothing
  // is converted between variants, so the integer 1 differs from 1.0, and a text differs from the
  // same bytes as binary. Order counts in lists but not in maps.
  const Case cases[] = {
      {"nan equals nan", MavoValue::from(nan), MavoValue::from(-nan), true},
      {"zero equals negative zero", MavoValue::from(0.0), MavoValue::from(-0.0), true},
      {"integer one is not double one", MavoValue::from(1), MavoValue::from(1.0), false},
      {"null equals null", MavoValue(), MavoValue(nullptr), true},
      {"bools differ", MavoValue::from(true), MavoValue::from(false), false},
      {"equal texts in different blocks", MavoValue::from("ab"), MavoValue::from(std::string("ab")), true},
      {"text is not binary", MavoValue::from("ab"), MavoValue::from(std::vector<std::uint8_t>{'a', 'b'}), false},
      {"lists compare in order", list_of({MavoValue::from(1), MavoValue::from(2)}),
       list_of({MavoValue::from(2), MavoValue::from(1)}), false},
      {"lists of equal elements", list_of({MavoValue::from(1), MavoValue::from("x")}),
       list_of({MavoValue::from(1), MavoValue::from("x")}), true},
      {"maps built in different orders",
       map_of({{"a", MavoValue::from(1)}, {"b", MavoValue::from(2)}, {"c", MavoValue()}}),
       map_of({{"c", MavoValue()}, {"b", MavoValue::from(2)}, {"a", MavoValue::from(1)}}), true},
      {"maps with a differing value", map_of({{"a", MavoValue::from(1)}}),
       map_of({{"a", MavoValue::from(2)}}), false},
      {"maps with a differing key", map_of({{"a", MavoValue::from(1)}}),
       map_of({{"b", MavoValue::from(1)}}), false},
      {"containers", MavoValue::from(ContainerID::new_root("r", ContainerType::Map)),
       MavoValue::from(ContainerID::new_root("r", ContainerType::Map)), true},
      {"containers of different kinds", MavoValue::from(ContainerID::new_root("r", ContainerType::Map)),
       MavoValue::from(ContainerID::new_root("r", ContainerType::List)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    // Equal values must hash equally, including NaN with both signs, both zeros and maps built in
    // different orders. Unequal values may collide, so nothing is asserted about them here.
    if (c.equal) {
      EXPECT_EQ(c.a.hash_value(), c.b.hash_value()) << c.name;
    }
  }
}

TEST(MavoValue, HashSeparatesNestingAndKeys) {
  // The same leaves arranged differently must not collide by construction.
  const MavoValue a = list_of({list_of({MavoValue::from(1)}), MavoValue::from(2)});
  // Both values hold the leaves 1 and 2 in the same order, [[1], 2] against [[1, 2]], so the hash
  // has to take in where a list ends.
  const MavoValue b = list_of({list_of({MavoValue::from(1), MavoValue::from(2)})});
  EXPECT_NE(a.hash_value(), b.hash_value());
  const MavoValue m1 = map_of({{"ab", MavoValue::from("c")}});
  // Key and value joined give abc in both maps; the hash has to mark the border between them.
  const MavoValue m2 = map_of({{"a", MavoValue::from("bc")}});
  EXPECT_NE(m1.hash_value(), m2.hash_value());
}

// ------------------------------------------------------------ sharing

TEST(MavoValue, MakeMutCopiesASharedMapAndLeavesTheOtherHolderAlone) {
  MavoMapValue first = MavoMapValue::from_iter({{"k", MavoValue::from(1)}});
  MavoMapValue second = first;
  EXPECT_TRUE(first.same_block(second));
  ASSERT_TRUE(second.make_mut().insert("k", MavoValue::from(2)).has_value());
  EXPECT_FALSE(first.same_block(second));
  EXPECT_EQ(*first->get("k"), MavoValue::from(1));
  EXPECT_EQ(*second->get("k"), MavoValue::from(2));
}

TEST(MavoValue, MakeMutOnAUniqueListChangesInPlace) {
  MavoListValue l = MavoListValue::from({MavoValue::from(1)});
  const auto* before = &*l;
  ASSERT_TRUE(l.make_mut().push(MavoValue::from(2)).has_value());
  EXPECT_EQ(&*l, before);
  EXPECT_EQ(l->size(), 2u);
}

TEST(MavoValue, EmptyPayloadsShareOneBlock) {
  // Default-made lists point to one common empty block, and so do maps. make_mut has to give the
  // changed list a block of its own first, otherwise the push would show in the other empty lists.
  MavoListValue a, b;
  EXPECT_TRUE(a.same_block(b));
  MavoMapValue m, n;
  EXPECT_TRUE(m.same_block(n));
  // Changing an empty one never touches the shared block.
  ASSERT_TRUE(a.make_mut().push(MavoValue()).has_value());
  EXPECT_FALSE(a.same_block(b));
  EXPECT_TRUE(b->empty());
}

TEST(MavoValue, UnwrapOfASharedListCopiesAndOfAUniqueListMoves) {
  MavoListValue shared = MavoListValue::from({MavoValue::from("x"), MavoValue::from(2)});
  MavoListValue other = shared;
  // The other holder forces the elements to be copied. Unwrapping also gives up this holder's
  // reference, which is why other then counts 1.
  std::vector<MavoValue> items = std::move(shared).unwrap();
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(other->size(), 2u);
  EXPECT_EQ(other.use_count(), 1u);
  // The string payload is shared between the copy and the remaining list.
  EXPECT_TRUE(items[0].as_string()->same_block(*(*other)[0].as_string()));

  // Now other is the sole holder and its elements can move out; the string block they refer to
  // stays at the same address.
  const std::string* text = &**(*other)[0].as_string();
  std::vector<MavoValue> moved = std::move(other).unwrap();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(&**moved[0].as_string(), text);
}

TEST(MavoValue, TakeChildrenOfASharedListLeavesTheOtherHolderIntact) {
  MavoListValue a = MavoListValue::from({MavoValue::from(1), MavoValue::from(2)});
  MavoListValue b = a;
  // With another holder present no children are handed out: the call returns an empty result, lets
  // go of the block and leaves a pointing to the common empty one. The children stay with b.
  EXPECT_TRUE(a.take_children().empty());
  EXPECT_TRUE(a->empty());
  EXPECT_TRUE(a.same_block(MavoListValue()));
  ASSERT_EQ(b->size(), 2u);
  EXPECT_EQ((*b)[1], MavoValue::from(2));
  // b is the only holder now: its children are moved out.
  EXPECT_EQ(b.take_children().size(), 2u);
  EXPECT_TRUE(b->empty());
}

TEST(MavoValue, DropValuesReleasesSharedAndNestedValues) {
  MavoValue inner = list_of({MavoValue::from("kept")});
  MavoValue keep = inner;
  // Braced initialisers are evaluated from left to right, so the map gets its copy of inner before
  // inner is moved away. keep holds a further reference, so the inner list must outlive the call.
  value::drop_values({nested_list(50), map_of({{"x", inner}}), std::move(inner)});
  ASSERT_NE(keep.as_list(), nullptr);
  EXPECT_EQ((**keep.as_list())[0], MavoValue::from("kept"));
}

TEST(MavoValue, MovedFromValueIsNull) {
  // v is a copy of the listed value, because an initializer_list has const elements that cannot be
  // moved from.
  for (MavoValue v : {MavoValue::from("text"), MavoValue::from(std::vector<std::uint8_t>{1}),
                      list_of({MavoValue::from(1)}), map_of({{"k", MavoValue()}})}) {
    MavoValue to = std::move(v);
    EXPECT_TRUE(v.is_null());  // NOLINT: the moved-from state is the point
    EXPECT_EQ(v, MavoValue());
    EXPECT_FALSE(to.is_null());
  }
}

TEST(MavoValue, FromIterLaterKeyReplacesEarlier) {
  MavoMapValue m = MavoMapValue::from_iter(
      {{"a", MavoValue::from(1)}, {"b", MavoValue::from(2)}, {"a", MavoValue::from(3)}});
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(*m->get("a"), MavoValue::from(3));
}

TEST(MavoValue, ConversionsPickTheVariant) {
  base::HashMap<std::string, std::string> strings{{"k", "v"}};
  struct Case {
    MavoValue v;
    ValueKind kind;
  };
  const Case cases[] = {
      {MavoValue::from("text"), ValueKind::String},
      {MavoValue::from(std::int32_t{-3}), ValueKind::I64},
      {MavoValue::from(std::uint32_t{7}), ValueKind::I64},
      {MavoValue::from(2.5), ValueKind::Double},
      {MavoValue::from(false), ValueKind::Bool},
      {MavoValue::from(std::vector<std::uint8_t>{1}), ValueKind::Binary},
      {MavoValue::from(std::vector<std::string>{"a", "b"}), ValueKind::List},
      {MavoValue::from(std::vector<MavoMap>{MavoMap{}}), ValueKind::List},
      {MavoValue::from(strings), ValueKind::Map},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.kind(), c.kind) << c.v.debug_string();
  // Index 8 is the row with the string map; a row added before it moves the index.
  EXPECT_EQ(*cases[8].v.as_map()->operator*().get("k"), MavoValue::from("v"));
}

TEST(MavoValue, DefaultValueOfEachContainerKind) {
  EXPECT_EQ(value::default_value(ContainerType::Text), MavoValue::from(""));
  EXPECT_EQ(value::default_value(ContainerType::Map), MavoValue::from(MavoMapValue()));
  EXPECT_EQ(value::default_value(ContainerType::List), MavoValue::from(MavoListValue()));
  EXPECT_EQ(value::default_value(ContainerType::MovableList), MavoValue::from(MavoListValue()));
  EXPECT_EQ(value::default_value(ContainerType::Tree), MavoValue::from(MavoListValue()));
  EXPECT_EQ(value::default_value(ContainerType::Counter), MavoValue::from(0.0));
  EXPECT_TRUE(value::default_value(ContainerType::Unknown(9)).is_null());
}

// ------------------------------------------------------------ debug form

TEST(MavoValue, DebugForm) {
  struct Case {
    MavoValue v;
    const char* text;
  };
  const Case cases[] = {
      {MavoValue(), "Null"},
      {MavoValue::from(true), "Bool(true)"},
      {MavoValue::from(1.0), "Double(1.0)"},
      {MavoValue::from(-2.5), "Double(-2.5)"},
      {MavoValue::from(-7), "I64(-7)"},
      {MavoValue::from(std::vector<std::uint8_t>{1, 2}), "Binary(MavoBinaryValue([1, 2]))"},
      {MavoValue::from("a\"b"), "String(MavoStringValue(\"a\\\"b\"))"},
      {list_of({MavoValue::from(1), MavoValue::from("a")}),
       "List(MavoListValue([I64(1), String(MavoStringValue(\"a\"))]))"},
      {map_of({{"k", MavoValue()}}), "Map(MavoMapValue({\"k\": Null}))"},
      {MavoValue::from(MavoMapValue()), "Map(MavoMapValue({}))"},
      {MavoValue::from(ContainerID::new_normal(ID(7, 3), ContainerType::Text)),
       "Container(Normal(Text 3@7))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.debug_string(), c.text);
}

// ------------------------------------------------------------ compact form

struct GoldenCase {
  const char* name;
  MavoValue value;
  // Expected bytes in hex; spaces are allowed, because strip removes them before the comparison.
  const char* hex;
};

std::vector<GoldenCase> golden_cases() {
  // Each value starts with a tag byte, such as 03 for an integer or 05 for a list. Integers are
  // zigzag varints: -1 becomes 1, and 64 becomes 128, written 80 01. The smallest i64 becomes 2^64
  // - 1, which takes ten bytes. Doubles are eight little-endian bytes, and strings, lists, maps
  // and binaries put a length or count before their contents. In a container the second byte is 1
  // for normal and 0 for root.
  return {
      {"null", MavoValue(), "00"},
      {"true", MavoValue::from(true), "0101"},
      {"false", MavoValue::from(false), "0100"},
      {"minus one", MavoValue::from(-1), "0301"},
      {"sixty-four", MavoValue::from(64), "038001"},
      {"i64 min", MavoValue::from(std::numeric_limits<std::int64_t>::min()),
       "03ffffffffffffffffff01"},
      {"double", MavoValue::from(1.5), "02000000000000f83f"},
      {"string ab", MavoValue::from("ab"), "04026162"},
      {"empty list", MavoValue::from(MavoListValue()), "0500"},
      {"nested list", list_of({list_of({MavoValue()})}), "0501050100"},
      {"binary", MavoValue::from(std::vector<std::uint8_t>{1, 2}), "08020102"},
      {"map", map_of({{"a", MavoValue::from(1)}}), "0601016103 02"},
      {"normal container",
       MavoValue::from(ContainerID::new_normal(ID(1, -1), ContainerType::Map)), "0701010101"},
      {"root container", MavoValue::from(ContainerID::new_root("ab", ContainerType::Text)),
       "070002616200"},
  };
}

std::string strip(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

TEST(MavoValueCompact, GoldenBytesAndRoundTrip) {
  for (const auto& c : golden_cases()) {
    const auto bytes = c.value.to_compact_bytes();
    EXPECT_EQ(hex(bytes), strip(c.hex)) << c.name;
    auto back = value::from_compact_bytes(bytes);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.value) << c.name;
    // Inside an outer record, through the generic codec.
    std::vector<std::uint8_t> framed;
    // Places the value between two marker bytes. The closing 0xBB comes out right when the decoder
    // has used exactly the value's own bytes. Unlike from_compact_bytes, which refuses trailing
    // bytes, the generic read leaves them for the next reader.
    base::compact::Writer w(framed);
    w.write_u8(0xAA);
    base::compact::write(w, c.value);
    w.write_u8(0xBB);
    base::compact::Reader r(framed);
    ASSERT_EQ(*r.read_u8(), 0xAA);
    auto inner = base::compact::read<MavoValue>(r);
    ASSERT_TRUE(inner.has_value()) << c.name;
    EXPECT_EQ(*inner, c.value);
    EXPECT_EQ(*r.read_u8(), 0xBB) << c.name;
  }
}

TEST(MavoValueCompact, RefusesMalformedInput) {
  using K = base::compact::Error::Kind;
  struct Case {
    const char* name;
    const char* hex;
    K kind;
  };
  // Lengths and counts are checked against the bytes that remain. For 05020300 the count 2 passes,
  // as two bytes remain, but the first element uses both and the second meets the end. For 060200
  // one byte remains for two entries, so the count itself is refused. The container counter 80 80
  // 80 80 10 is 2^32, one more than 32 bits can hold.
  const Case cases[] = {
      {"empty input", "", K::UnexpectedEnd},
      {"unknown tag", "09", K::InvalidVariant},
      {"bool byte out of range", "0102", K::InvalidBool},
      {"truncated double", "02000000", K::UnexpectedEnd},
      {"string longer than the input", "0405616263", K::LengthTooLarge},
      {"list count beyond the input", "05ffffffff0f", K::LengthTooLarge},
      {"map count beyond the input", "06ffffffffffffffff7f", K::LengthTooLarge},
      {"map count of one byte per entry", "060200", K::LengthTooLarge},
      {"binary length beyond the input", "0805010203", K::LengthTooLarge},
      {"invalid utf-8", "0401ff", K::InvalidUtf8},
      {"invalid utf-8 in a map key", "060101ff00", K::InvalidUtf8},
      {"truncated list element", "05020300", K::UnexpectedEnd},
      {"container variant 2", "070201", K::InvalidVariant},
      {"container counter over 32 bits", "070101808080801000", K::VarintOverflow},
      {"overlong varint", "03ffffffffffffffffff7f", K::VarintOverflow},
      {"trailing bytes", "0000", K::InvalidValue},
  };
  for (const auto& c : cases) {
    auto r = value::from_compact_bytes(unhex(c.hex));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
  }
}

// Expected hex for the map of forty keys built below. It fixes the order of the entries as well as
// their encoding, so a change to the map's iteration order fails the comparison even though the
// maps would still be equal.
const char* const kManyKeyGolden =
    "0628046b6579300300056b657932370336056b657933360348056b657931380324056b65"
    "7932380338056b657931390326056b657933350346056b657931320318056b6579323203"
    "2c056b657933330342056b657931370322056b65793339034e046b6579340308046b6579"
    "36030c056b657931360320046b6579380310056b657931300314046b6579330306056b65"
    "793331033e046b6579390312056b65793231032a046b6579310302056b65793233032e05"
    "6b657933340344046b657935030a046b6579320304056b657932360334056b6579313503"
    "1e056b657932340330056b65793239033a056b657931310316056b65793134031c056b65"
    "7932350332056b65793330033c056b657933320340056b65793337034a056b6579313303"
    "1a046b657937030e056b65793338034c056b657932300328";

// A map of many keys: the bytes follow base::HashMap's iteration order, which
// must be the same in every build (this test runs natively and under node).
TEST(MavoValueCompact, ManyKeyMapBytesAreTheSameInEveryBuild) {
  MavoMap m;
  for (int i = 0; i < 40; ++i) m.insert_or_assign(fmt::format("key{}", i), MavoValue::from(i));
  const MavoValue v = MavoValue::from(MavoMapValue::from(std::move(m)));
  EXPECT_EQ(hex(v.to_compact_bytes()), kManyKeyGolden);
}

// ------------------------------------------------------------ nesting bound

TEST(MavoValueNesting, BuildingStopsAtTheBound) {
  const MavoValue deepest = nested_list(base::kMaxNestingDepth);
  EXPECT_EQ(deepest.depth(), base::kMaxNestingDepth);
  // Wrapping a value that is already at the bound adds one level, which try_from reports as
  // ArgErr.
  auto too_deep = MavoListValue::try_from({deepest});
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind(), error::MavoError::Kind::ArgErr);

  // A refused push must leave the list as it was, here empty. The map's insert and try_from_iter
  // also report through their result, while plain from panics.
  MavoListValue l;
  EXPECT_FALSE(l.make_mut().push(deepest).has_value());
  EXPECT_TRUE(l->empty());
  MavoMapValue m;
  EXPECT_FALSE(m.make_mut().insert("k", deepest).has_value());
  EXPECT_FALSE(MavoMapValue::try_from_iter({{"k", deepest}}).has_value());
  EXPECT_THROW(MavoListValue::from({deepest}), base::Panic);

  // One level less fits, and the equality and both forms handle it.
  const MavoValue fits = nested_list(base::kMaxNestingDepth - 1);
  // One level below the bound plus the new list lands exactly on it, so same equals deepest
  // although it was put together in another way.
  auto ok = MavoListValue::try_from({fits});
  ASSERT_TRUE(ok.has_value());
  const MavoValue same = MavoValue::from(*ok);
  EXPECT_EQ(same, deepest);
  EXPECT_EQ(same.hash_value(), deepest.hash_value());
  auto back = value::from_compact_bytes(deepest.to_compact_bytes());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, deepest);
  EXPECT_FALSE(deepest.debug_string().empty());
}

TEST(MavoValueNesting, DepthFollowsChanges) {
  MavoListValue l;
  // A scalar has depth 0 and a container one more than its deepest child, so a list around five
  // levels has depth 6.
  ASSERT_TRUE(l.make_mut().push(nested_list(5)).has_value());
  EXPECT_EQ(l->depth(), 6u);
  // Removing the deep child has to lower the depth again; a depth that merely grew would later
  // refuse values that fit.
  l.make_mut().remove(0);
  EXPECT_EQ(l->depth(), 1u);
  MavoMapValue m;
  ASSERT_TRUE(m.make_mut().insert("k", nested_list(3)).has_value());
  EXPECT_EQ(m->depth(), 4u);
  // Replacing the value under an existing key has to forget the old depth as well, from 4 down to
  // 1.
  ASSERT_TRUE(m.make_mut().insert("k", MavoValue()).has_value());
  EXPECT_EQ(m->depth(), 1u);
  // A full-depth value can then go in again.
  ASSERT_TRUE(m.make_mut().insert("k", nested_list(base::kMaxNestingDepth - 1)).has_value());
  EXPECT_EQ(m->depth(), base::kMaxNestingDepth);
}

TEST(MavoValueNesting, ReplaceEachRecordsTheDepthOnceAndStopsAtTheBound) {
  struct Case {
    const char* name;
    std::size_t levels;  // of the value put in place of the second item
    bool fits;
  };
  for (const Case& c : {Case{"scalar", 0, true}, Case{"nested", 4, true},
                        Case{"full depth", base::kMaxNestingDepth - 1, true},
                        Case{"past the bound", base::kMaxNestingDepth, false}}) {
    SCOPED_TRACE(c.name);
    // nested_list(0) would be the number 1, the very value being replaced, so 7 makes the change
    // visible.
    const MavoValue put = c.levels == 0 ? MavoValue::from(7) : nested_list(c.levels);
    MavoListValue l = MavoListValue::from({nested_list(3), MavoValue::from(1), MavoValue::from(2)});
    std::size_t seen = 0;
    // The callback changes items in place, and seen picks the second one. seen reaches 3 even for
    // the oversized value: the walk goes on to the last item, and the bound is reported through
    // the result of the call.
    auto lr = l.make_mut().replace_each([&](MavoValue& v) {
      if (seen++ == 1) v = put;
    });
    EXPECT_EQ(seen, 3u);
    MavoMapValue m = MavoMapValue::from_iter({{"a", nested_list(3)}, {"b", MavoValue::from(1)}});
    auto mr = m.make_mut().replace_each([&](const std::string& key, MavoValue& v) {
      if (key == "b") v = put;
    });
    ASSERT_EQ(lr.has_value(), c.fits);
    ASSERT_EQ(mr.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(lr.error().kind(), error::MavoError::Kind::ArgErr);
      continue;
    }
    // The untouched nested_list(3) keeps both containers at depth 4 or more. A scalar therefore
    // leaves 4, four levels give 5, and kMaxNestingDepth - 1 gives the bound itself.
    const std::size_t want = std::max<std::size_t>(4, put.depth() + 1);
    EXPECT_EQ(l->depth(), want);
    EXPECT_EQ(m->depth(), want);
    EXPECT_EQ((*l)[1], put);
    EXPECT_EQ(*m->get("b"), put);
  }
}

TEST(MavoValue, MapFilledInPlaceIteratesAsOneBuiltFromTheSameEntries) {
  std::vector<std::pair<std::string, MavoValue>> pairs;
  for (int i = 0; i < 40; ++i) pairs.emplace_back(fmt::format("key{}", i), MavoValue::from(i));
  MavoMapValue filled = MavoMapValue::with_capacity(pairs.size());
  // Inserts one entry at a time into a map sized beforehand, to compare its order with a map built
  // in one step. The order reaches the compact bytes, so the way a map was built must not show in
  // it.
  for (const auto& [k, v] : pairs) ASSERT_TRUE(filled.make_mut().insert(k, v).has_value());
  const MavoMapValue built = MavoMapValue::from_iter(pairs);
  std::vector<std::string> a, b;
  for (const auto& [k, v] : *filled) a.push_back(k);
  for (const auto& [k, v] : *built) b.push_back(k);
  EXPECT_EQ(a, b);
  MavoListValue list = MavoListValue::with_capacity(3);
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(list.make_mut().push(MavoValue::from(1)).has_value());
  EXPECT_EQ(list.use_count(), 1u);
}

std::vector<std::uint8_t> nested_list_bytes(std::size_t levels) {
  std::vector<std::uint8_t> b;
  // Writes a list tag and a count of 1 for each level, then a null inside the innermost list. The
  // bytes are put together by hand because the value builders refuse to go past the bound.
  for (std::size_t i = 0; i < levels; ++i) {
    b.push_back(0x05);
    b.push_back(0x01);
  }
  b.push_back(0x00);
  return b;
}

TEST(MavoValueNesting, DecoderRefusesInputPastTheBound) {
  // The numbers are literal: 1000 levels pass and 1001 do not, so a change of the nesting bound
  // has to be made here as well.
  EXPECT_TRUE(value::from_compact_bytes(nested_list_bytes(1000)).has_value());
  auto r = value::from_compact_bytes(nested_list_bytes(1001));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), base::compact::Error::Kind::TooDeep);
  // Maps count as levels too.
  std::vector<std::uint8_t> maps;
  for (int i = 0; i < 1001; ++i) maps.insert(maps.end(), {0x06, 0x01, 0x00});
  maps.push_back(0x00);
  EXPECT_FALSE(value::from_compact_bytes(maps).has_value());
}

#ifndef __EMSCRIPTEN__
// Runs `fn` on a thread with a small stack: a release that recursed once per
// level of a 1000-deep value would overflow it.
template <class F>
void on_small_stack(F fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB comes to about 262 bytes of stack for each of 1000 levels.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  // A lambda without captures converts to the plain function pointer that pthread_create expects,
  // so fn travels through the void pointer. That pointer refers to this function's parameter,
  // which stays alive because the join below waits for the thread.
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* p) -> void* {
                  (*static_cast<F*>(p))();
                  return nullptr;
                },
                &fn),
            0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(MavoValueNesting, ReleasingTheDeepestValuesTakesLittleStack) {
  std::vector<MavoValue> values;
  values.push_back(nested_list(base::kMaxNestingDepth));
  MavoValue m = MavoValue::from(1);
  for (std::size_t i = 0; i < base::kMaxNestingDepth; ++i) m = map_of({{"k", std::move(m)}});
  values.push_back(std::move(m));
  // Clearing the vector on the small stack drops the last references there; the building took
  // place on the calling thread.
  on_small_stack([&values] { values.clear(); });
  EXPECT_TRUE(values.empty());
}
#endif

#ifndef __EMSCRIPTEN__
TEST(MavoValue, CopiesChangedAndReleasedOnManyThreadsLeaveTheSharedValueIntact) {
  const MavoValue shared = map_of({{"list", list_of({MavoValue::from("a"), nested_list(20)})},
                                   {"n", MavoValue::from(1)}});
  const MavoValue expected = shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        MavoValue copy = shared;
        MavoMapValue m = *copy.as_map();
        ASSERT_TRUE(m.make_mut().insert("n", MavoValue::from(t * 10000 + i)).has_value());
        // This list block is shared by the threads through shared. The push must copy it for l, so
        // the list inside m keeps its two elements.
        MavoListValue l = *m->get("list")->as_list();
        ASSERT_TRUE(l.make_mut().push(MavoValue::from(i)).has_value());
        EXPECT_EQ(*m->get("n"), MavoValue::from(t * 10000 + i));
        value::drop_values({std::move(copy), MavoValue::from(std::move(l))});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared, expected);
  // expected refers to the same blocks as shared, so a push made in place would change both and
  // they would still be equal. The literal size of 2 catches that.
  EXPECT_EQ((**(**shared.as_map()).get("list")->as_list()).size(), 2u);
}
#endif

}  // namespace
