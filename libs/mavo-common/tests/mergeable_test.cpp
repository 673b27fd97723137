/*
 * Checks container IDs that encode their parent and key in a root name, and the small binary
 * marker that stands for such a child inside a map. A name is a fixed prefix followed by a
 * payload; building and parsing must be exact inverses, so the validator refuses second spellings
 * of a number and undefined escapes. Nested children extend the parent's payload by one key, and
 * parsing takes off the last one. The marker's checksum is computed from parent, key and kind,
 * which ties it to its place.
 */
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_common/mergeable.h"

namespace mavo_common {
namespace {

std::string P(std::string_view payload) { return std::string(kMergeablePrefix) + std::string(payload); }

const ContainerID kNotes = ContainerID::new_root("notes", ContainerType::Map);

TEST(MergeableIds, NamesOfNormalAndRootParents) {
  struct Case { ContainerID parent; std::string key; std::string payload; };
  const Case cases[] = {
      {ContainerID::new_normal(ID(35, -1), ContainerType::Map), "ab", "@z:-1>ab"},
      {ContainerID::new_normal(ID(36, 0), ContainerType::Map), "ab", "@10:0>ab"},
      {ContainerID::new_normal(ID(0, -2147483648), ContainerType::Map), "", "@0:-zik0zk>"},
      {kNotes, "a/b>c", "$notes>a\\sb\\>c"},
      {kNotes, "k1", "$notes>k1"},
      {ContainerID::new_root("a>b\\", ContainerType::Map), std::string("x\0", 2), "$a\\>b\\\\>x\\0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto id = ContainerID::new_mergeable(c.parent, c.key, ContainerType::Text);
    EXPECT_TRUE(id.is_root());
    // The child type is not part of the name; it travels in the container type of the ID, and
    // parsing reports it from there.
    EXPECT_EQ(id.name(), P(c.payload));
    EXPECT_EQ(id.container_type(), ContainerType::Text);
    EXPECT_TRUE(id.is_mergeable());
    const auto parts = id.parse_mergeable();
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->parent, c.parent);
    EXPECT_EQ(parts->key, c.key);
    EXPECT_EQ(parts->child_type, ContainerType::Text);
  }
}

TEST(MergeableIds, NestedChildrenFormAPathOfKeys) {
  const auto k1 = ContainerID::new_mergeable(kNotes, "k1", ContainerType::Map);
  // k1 is itself a root with a prefixed name, yet k2 does not wrap it in a new '$' segment; it
  // appends ">k2" to the same payload.
  const auto k2 = ContainerID::new_mergeable(k1, "k2", ContainerType::List);
  EXPECT_EQ(k2.name(), P("$notes>k1>k2"));
  const auto parts = k2.parse_mergeable();
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->parent, ContainerID::new_root(P("$notes>k1"), ContainerType::Map));
  EXPECT_EQ(parts->parent, k1);
  EXPECT_EQ(parts->key, "k2");
  EXPECT_EQ(parts->child_type, ContainerType::List);
}

TEST(MergeableIds, ParentMustBeAMap) {
  try {
    ContainerID::new_mergeable(ContainerID::new_root("l", ContainerType::List), "k",
                               ContainerType::Text);
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "mergeable child parent must be a map");
  }
}

TEST(MergeableIds, NotMergeable) {
  EXPECT_FALSE(kNotes.is_mergeable());
  EXPECT_FALSE(ContainerID::new_normal(ID(1, 1), ContainerType::Map).is_mergeable());
  EXPECT_FALSE(ContainerID::new_root(P("junk"), ContainerType::Map).is_mergeable());
  EXPECT_FALSE(ContainerID::new_root(P("junk"), ContainerType::Map).parse_mergeable());
}

TEST(MergeablePayload, ValidationTable) {
  struct Case { std::string payload; bool ok; };
  // Numbers have one accepted spelling, so a leading zero, an upper-case digit and -0 are refused.
  // A root parent's name must not be empty or contain an escaped slash, though a key may. An empty
  // key is valid, and further unescaped '>' signs make a longer path of keys.
  const Case cases[] = {
      {">ab", false},
      {"@01:0>k", false},
      {"@A:0>k", false},
      {"@1:-0>k", false},
      {"$>k", false},
      {"$a\\sb>k", false},
      {"@1:2", false},
      {"@1:2>a\\q", false},
      {"@1:2>a\\", false},
      {"@1:2>a/b", false},
      {std::string("@1:2>a\0", 7), false},
      {"@1>k", false},
      {"@3w5e11264sgsg:0>k", false},  // 2^64 does not fit
      {"@3w5e11264sgsf:0>k", true},   // 2^64 - 1
      {"$" + P("x") + ">k", false},   // a '$' name may not carry the prefix
      {"%x>k", false},
      {"@0:0>", true},
      {"$no\\>tes>k", true},
      {"$a\\\\b>k", true},
      {"@z:-1>a>b>c", true},
      {"@z:-1>a\\s\\0\\\\\\>", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_mergeable_payload(c.payload), c.ok) << c.payload;
  }
}

TEST(MergeableSegments, Base36AndSeparatorsAndDecoding) {
  struct I32Case { std::string_view text; std::optional<std::int32_t> v; };
  // The negative range reaches one further than the positive: zik0zk is 2147483648, which fits
  // with a minus sign and is refused without it.
  const I32Case ints[] = {
      {"0", 0}, {"-10", -36}, {"zik0zj", 2147483647}, {"-zik0zk", -2147483648},
      {"zik0zk", std::nullopt}, {"-zik0zl", std::nullopt}, {"00", std::nullopt},
      {"-0", std::nullopt}, {"-", std::nullopt}, {"1A", std::nullopt}, {"", std::nullopt},
      {"+1", std::nullopt}, {"-01", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(parse_i32_base36(c.text), c.v) << c.text;

  std::string b36;
  push_u64_base36(b36, 0);
  b36 += ',';
  push_u64_base36(b36, ~0ull);
  EXPECT_EQ(b36, "0,3w5e11264sgsf");

  struct SepCase { std::string_view text; std::optional<std::size_t> at; };
  // In the second text the later '>' is escaped, so the answer is index 1. The fourth has a plain
  // '>' too, but it ends in a lone backslash, and that makes the whole text invalid.
  const SepCase seps[] = {
      {"a>b>c", 3}, {"a>b\\>c", 1}, {"a\\>b", std::nullopt}, {"a>b\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : seps) EXPECT_EQ(find_last_mergeable_separator(c.text), c.at) << c.text;

  struct SegCase { std::string_view text; std::optional<std::string> out; };
  const SegCase segs[] = {
      {"", ""},
      {"a\\\\b\\>c\\sd\\0", std::string("a\\b>c/d\0", 8)},
      {"x>y", "x>y"},
      {"a\\q", std::nullopt},
      {"a\\", std::nullopt},
      {"a/b", std::nullopt},
      {std::string_view("a\0", 2), std::nullopt},
  };
  for (const auto& c : segs) EXPECT_EQ(decode_mergeable_segment(c.text), c.out) << c.text;

  std::string esc;
  push_mergeable_escaped(esc, std::string_view("\\>/\0x", 5));
  EXPECT_EQ(esc, "\\\\\\>\\s\\0x");
}

TEST(MergeableMarker, BoundToParentAndKey) {
  const auto marker = mergeable_marker(kNotes, "k", ContainerType::Text);
  const auto* bin = marker.as_binary();
  ASSERT_NE(bin, nullptr);
  ASSERT_EQ(bin->size(), 8u);
  const auto& b = **bin;
  // Byte 4 is the code of the child kind, 2 for Text; the three bytes after it hold the checksum,
  // highest byte first.
  EXPECT_EQ((std::vector<std::uint8_t>(b.begin(), b.begin() + 5)),
            (std::vector<std::uint8_t>{0x00, 0x4D, 0x4D, 0x01, 0x02}));
  const std::uint32_t crc = mergeable_marker_crc24(kNotes, "k", ContainerType::Text);
  EXPECT_LE(crc, 0xFFFFFFu);
  EXPECT_EQ((std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7], crc);

  EXPECT_EQ(parse_mergeable_marker(kNotes, "k", marker), ContainerType::Text);
  EXPECT_EQ(parse_mergeable_marker(kNotes, "other", marker), std::nullopt);
  EXPECT_EQ(parse_mergeable_marker(ContainerID::new_root("other", ContainerType::Map), "k", marker),
            std::nullopt);
  // Flips one bit in each byte in turn. In byte 4 this turns kind 2 into 3, and the checksum made
  // for 2 no longer fits.
  for (std::size_t i = 0; i < 8; ++i) {
    auto damaged = b;
    damaged[i] ^= 0x01;
    EXPECT_EQ(parse_mergeable_marker(kNotes, "k", MavoValue::from(damaged)), std::nullopt) << i;
  }
  // An unknown kind's code is never recognised, even with a matching checksum.
  const auto unknown = mergeable_marker(kNotes, "k", ContainerType::Unknown(6));
  EXPECT_EQ((**unknown.as_binary())[4], 6);
  EXPECT_EQ(parse_mergeable_marker(kNotes, "k", unknown), std::nullopt);
  EXPECT_EQ(parse_mergeable_marker(kNotes, "k", MavoValue::from("not binary")), std::nullopt);

  const auto translated = translate_mergeable_marker_value(kNotes, "k", marker);
  ASSERT_NE(translated.as_container(), nullptr);
  EXPECT_EQ(*translated.as_container(),
            ContainerID::new_mergeable(kNotes, "k", ContainerType::Text));
  // A marker that does not match its place is handed back unchanged instead of becoming a
  // container or an error.
  const auto kept = translate_mergeable_marker_value(kNotes, "other", marker);
  EXPECT_EQ(kept, marker);
}

}  // namespace
}  // namespace mavo_common
