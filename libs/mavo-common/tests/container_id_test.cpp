#include <gtest/gtest.h>

#include "base/hash_map.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"

namespace mavo_common {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ContainerTypeNumbering, CodesIndexesAndNames) {
  struct Case { ContainerType t; std::uint8_t index, code; const char* name; };
  const Case cases[] = {
      {ContainerType::Text, 0, 2, "Text"},
      {ContainerType::Map, 1, 0, "Map"},
      {ContainerType::List, 2, 1, "List"},
      {ContainerType::MovableList, 3, 4, "MovableList"},
      {ContainerType::Tree, 4, 3, "Tree"},
      {ContainerType::Counter, 5, 5, "Counter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.declaration_index(), c.index) << c.name;
    EXPECT_EQ(c.t.type_code(), c.code) << c.name;
    EXPECT_EQ(c.t.to_string(), c.name);
    EXPECT_EQ(ContainerType::from_type_code(c.code), c.t);
    EXPECT_EQ(ContainerType::from_compact_byte(c.index), c.t);
  }
  const auto u = ContainerType::from_type_code(7);
  EXPECT_TRUE(u.is_unknown());
  EXPECT_EQ(u.type_code(), 7);
  EXPECT_EQ(u.declaration_index(), 6);
  EXPECT_EQ(u.to_string(), "Unknown(7)");
  EXPECT_NE(ContainerType::Unknown(7), ContainerType::Unknown(8));
  EXPECT_NE(base::Hash<ContainerType>{}(ContainerType::Unknown(7)),
            base::Hash<ContainerType>{}(ContainerType::Unknown(8)));
  // The compact byte of an unknown kind is its code.
  EXPECT_EQ(u.compact_byte(), 7);
  EXPECT_EQ(ContainerType::from_compact_byte(6), ContainerType::Unknown(6));
}

TEST(ContainerTypeText, ParseTable) {
  const std::string unknown_tail = "\". The valid options are Map|List|Text|Tree|MovableList.)";
  struct Case { std::string_view text; std::optional<ContainerType> type; std::string error; };
  const Case cases[] = {
      {"map", ContainerType::Map, ""},
      {"Map", ContainerType::Map, ""},
      {"movableList", ContainerType::MovableList, ""},
      {"MovableList", ContainerType::MovableList, ""},
      {"counter", ContainerType::Counter, ""},
      {"Unknown(7)", ContainerType::Unknown(7), ""},
      {"Foo(0)", ContainerType::Map, ""},
      {"Unknown(2)", ContainerType::Text, ""},
      {"x(+255)", ContainerType::Unknown(255), ""},
      {"MAP", std::nullopt, "Decode error: (Unknown container type \"MAP" + unknown_tail},
      {"movablelist", std::nullopt,
       "Decode error: (Unknown container type \"movablelist" + unknown_tail},
      {"Unknown(256)", std::nullopt,
       "Decode error: (Unknown container type \"Unknown(256)" + unknown_tail},
      {"Unknown()", std::nullopt, "Decode error: (Unknown container type \"Unknown()" + unknown_tail},
      {"Unknown(+)", std::nullopt,
       "Decode error: (Unknown container type \"Unknown(+)" + unknown_tail},
      {"", std::nullopt, "Decode error: (Unknown container type \"" + unknown_tail},
      {"abc)", std::nullopt, "Decode error: (Invalid container type string \"abc)\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = ContainerType::try_from_str(c.text);
    ASSERT_EQ(r.has_value(), c.type.has_value());
    if (c.type) {
      EXPECT_EQ(*r, *c.type);
    } else {
      EXPECT_EQ(r.error().kind(), MavoError::Kind::DecodeError);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  EXPECT_EQ(ContainerType::try_from_str(ContainerType::Unknown(7).to_string()),
            ContainerType::Unknown(7));
}

TEST(ContainerIdText, PrintAndParse) {
  const auto root = ContainerID::new_root("a:b", ContainerType::Map);
  const auto normal = ContainerID::new_normal(ID(7, 3), ContainerType::Text);
  EXPECT_EQ(root.to_string(), "cid:root-a:b:Map");
  EXPECT_EQ(normal.to_string(), "cid:3@7:Text");
  EXPECT_EQ(root.debug_string(), "Root(\"a:b\" Map)");
  EXPECT_EQ(normal.debug_string(), "Normal(Text 3@7)");
  EXPECT_EQ(ContainerID::new_normal(ID(1, 2), ContainerType::Unknown(9)).debug_string(),
            "Normal(Unknown(9) 2@1)");

  struct Case { std::string_view text; std::optional<ContainerID> id; };
  const Case cases[] = {
      {"cid:root-a:b:Map", root},
      {"cid:3@7:text", normal},
      {"cid:3@7:Text", normal},
      {"cid:root-x:Unknown(9)", ContainerID::new_root("x", ContainerType::Unknown(9))},
      {"cid:root-:Map", std::nullopt},
      {"cid:3@7:text:", std::nullopt},
      {"cid:3@7", std::nullopt},
      {"cid:3@x:Map", std::nullopt},
      {"cid:root-a:Mapp", std::nullopt},
      {"cid:root-a", std::nullopt},
      {"root-a:Map", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ContainerID::try_from_str(c.text), c.id);
  }
  for (const auto& id : {root, normal}) {
    EXPECT_EQ(ContainerID::try_from_str(id.to_string()), id);
  }
}

TEST(ContainerIdText, ValueStringPrefix) {
  const std::string s = std::string(kContainerValueStringPrefix) + "cid:3@7:Text";
  EXPECT_EQ(ContainerID::try_from_mavo_value_string(s),
            ContainerID::new_normal(ID(7, 3), ContainerType::Text));
  EXPECT_EQ(ContainerID::try_from_mavo_value_string("cid:3@7:Text"), std::nullopt);
  EXPECT_EQ(ContainerID::try_from_mavo_value_string("\xF0\x9F\xA7"), std::nullopt);
  EXPECT_EQ(ContainerID::try_from_mavo_value_string(std::string(kContainerValueStringPrefix) + "x"),
            std::nullopt);
}

TEST(ContainerIdBytes, GoldenAndRefusals) {
  const auto normal = ContainerID::new_normal(ID(1, 2), ContainerType::Text);
  EXPECT_EQ(normal.to_bytes(), (Bytes{0x02, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  const auto root = ContainerID::new_root("ab", ContainerType::Map);
  EXPECT_EQ(root.to_bytes(), (Bytes{0x80, 0x02, 'a', 'b'}));
  EXPECT_EQ(ContainerID::new_root("t", ContainerType::Text).to_bytes()[0], 0x82);
  for (const auto& id : {normal, root, ContainerID::new_normal(ID(~0ull, -1), ContainerType::Unknown(9)),
                         ContainerID::new_root("", ContainerType::Unknown(100))}) {
    EXPECT_EQ(ContainerID::try_from_bytes(id.to_bytes()), id);
  }

  const Bytes bad[] = {
      {},
      Bytes(12, 0),
      Bytes(14, 0),
      {0x80, 0x03, 'a', 'b'},          // length says 3, 2 follow
      {0x80, 0x01, 'a', 'b'},          // length says 1, 2 follow
      {0x80},                          // no length
      {0x80, 0x80},                    // truncated length
      {0x80, 0x02, 0xc3, 0x28},        // not UTF-8
      {0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},  // length overflow
  };
  for (const auto& b : bad) {
    const auto r = ContainerID::try_from_bytes(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Decode error: (Decode container id failed)");
    // Keys from a damaged store give the same error, never a fatal stop.
    EXPECT_EQ(ContainerID::from_bytes(b).error(), r.error());
  }
}

TEST(ContainerIdCompact, GoldenAndRefusals) {
  const auto normal = ContainerID::new_normal(ID(1, -1), ContainerType::Map);
  EXPECT_EQ(base::compact::to_bytes(normal), (Bytes{0x01, 0x01, 0x01, 0x01}));
  const auto root = ContainerID::new_root("ab", ContainerType::Text);
  EXPECT_EQ(base::compact::to_bytes(root), (Bytes{0x00, 0x02, 'a', 'b', 0x00}));
  EXPECT_EQ(base::compact::to_bytes(ContainerID::new_root("x", ContainerType::Unknown(9))),
            (Bytes{0x00, 0x01, 'x', 0x09}));
  for (const auto& id : {normal, root}) {
    EXPECT_EQ(base::compact::from_bytes<ContainerID>(base::compact::to_bytes(id)), id);
  }
  EXPECT_EQ(base::compact::to_bytes(ID(1, -1)), (Bytes{0x01, 0x01}));
  EXPECT_EQ(base::compact::to_bytes(IdLp(2, 300)), (Bytes{0xac, 0x02, 0x02}));
  EXPECT_EQ(base::compact::to_bytes(ContainerType::Tree), (Bytes{0x04}));
  EXPECT_EQ(base::compact::from_bytes<IdLp>(Bytes{0xac, 0x02, 0x02}), IdLp(2, 300));
  EXPECT_EQ(base::compact::from_bytes<TreeID>(Bytes{0x07, 0x04}), TreeID(7, 2));

  using K = base::compact::Error::Kind;
  struct Case { Bytes bytes; K kind; };
  const Case bad[] = {
      {{0x02}, K::InvalidVariant},
      {{0x01, 0x01}, K::UnexpectedEnd},
      {{0x01, 0x01, 0xff, 0xff, 0xff, 0xff, 0x10, 0x01}, K::VarintOverflow},  // counter past 32 bits
      {{0x00, 0x05, 'a'}, K::LengthTooLarge},
  };
  for (const auto& c : bad) {
    const auto r = base::compact::from_bytes<ContainerID>(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

TEST(ContainerIdEquality, KindsAndHash) {
  const auto a = ContainerID::new_root("notes", ContainerType::Map);
  const auto b = ContainerID::new_root(std::string("notes"), ContainerType::Map);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash_value(), b.hash_value());
  EXPECT_NE(a, ContainerID::new_root("notes", ContainerType::List));
  EXPECT_NE(ContainerID::new_normal(ID(1, 1), ContainerType::Unknown(7)),
            ContainerID::new_normal(ID(1, 1), ContainerType::Unknown(8)));
  base::HashSet<ContainerID> set;
  set.insert(a);
  set.insert(b);
  set.insert(ContainerID::new_normal(ID(1, 1), ContainerType::Map));
  EXPECT_EQ(set.size(), 2u);
}

TEST(RootNames, CheckTable) {
  struct Case { std::string name; bool ok; };
  const Case cases[] = {
      {"", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {std::string(kMergeablePrefix) + "x", false},
      {"x" + std::string(kMergeablePrefix), true},
      {"\xF0\x9F\xA4\x9D", true},  // the handshake alone, without ':'
      {"notes", true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_root_container_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace mavo_common
