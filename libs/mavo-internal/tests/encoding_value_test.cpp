/*
 * Checks the byte format of op values and of the tables they refer to, mostly against fixed hex
 * strings. Values are encoded into a byte vector while map keys go to a register that hands out
 * indexes; a reader then decodes the bytes with the help of a key table and the ID of the op. That
 * ID matters for container values, whose own IDs are derived from it. Malformed input must come
 * back as an error, and the last tests cover the position and container tables, written and read
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/encoding/arena.h"
#include "mavo_internal/encoding/value.h"

namespace {

using namespace mavo_internal::encoding::value;
using change_store_test::hex;
using change_store_test::unhex;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::encoding::ValueRegister;

// Holds the key and peer tables a decoder looks indexes up in. The accessors return references, so
// the object must outlive their use. Both tables start empty, and then any key index is out of
// range.
class Arenas final : public ValueDecodedArenasTrait {
 public:
  std::vector<InternalString> k;
  std::vector<std::uint64_t> p;
  const std::vector<InternalString>& keys() const override { return k; }
  const std::vector<std::uint64_t>& peers() const override { return p; }
};

// The kind byte is kept apart from the payload because encode returns the kind and does not write
// it to the output.
struct Golden {
  const char* name;
  OwnedValue value;
  const char* kind_byte;
  const char* bytes;
};

TEST(EncodingValue, GoldenBytesRoundTrip) {
  auto str = std::make_shared<const std::string>("hi");
  // Integers are signed LEB128, where bit 6 of the last byte is the sign. So -1 fits in 7f, but 64
  // needs c0 00, as a lone 40 would read as -64. Doubles are stored with the high byte first. A
  // kind without data, such as the sequence delete, has no payload bytes.
  const Golden cases[] = {
      {"i64 -1", OwnedValue{I64{-1}}, "03", "7f"},
      {"i64 64", OwnedValue{I64{64}}, "03", "c000"},
      {"i64 -65", OwnedValue{I64{-65}}, "03", "bf7f"},
      {"i64 300", OwnedValue{I64{300}}, "03", "ac02"},
      {"f64 1.0", OwnedValue{F64{1.0}}, "04", "3ff0000000000000"},
      {"str", OwnedValue{Str{str}}, "05", "026869"},
      {"nested list", OwnedValue{Nested{MavoValue::from(std::vector<MavoValue>{MavoValue::from(1), MavoValue::from("a")})}},
       "0b", "07020301050161"},
      {"delete seq", OwnedValue{DeleteSeq{}}, "09", ""},
      {"list move", OwnedValue{ListMove{3, 0, 9}}, "0e", "030009"},
      {"raw tree delete", OwnedValue{RawTreeMove{1, 5, false, 2, 2147483647, 0}}, "10", "0105000002ffffffff07"},
      {"future 20", OwnedValue{OwnedFutureValue{20, std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2})}},
       "94", "020102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValueRegister<InternalString> keys;
    std::vector<std::uint8_t> out;
    auto kind = encode(c.value, out, keys);
    EXPECT_EQ(hex(std::vector<std::uint8_t>{kind.to_u8()}), c.kind_byte);
    // The nested list reads as type 7, count 2, then type 3 with the integer 1 and type 5 with a
    // string of length 1, "a".
    EXPECT_EQ(hex(out), c.bytes);
    Arenas a;
    ValueReader r(out);
    auto back = decode(ValueKindTag::from_u8(kind.to_u8()), r, a, ID(7, 10));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    // The decoded string and future data sit in newly made shared objects, so equality has to
    // compare contents and not pointers.
    EXPECT_TRUE(*back == c.value);
    EXPECT_TRUE(r.at_end());
  }
}

TEST(EncodingValue, MapKeysComeFromTheKeyRegister) {
  ValueRegister<InternalString> keys;
  std::vector<std::uint8_t> out;
  mavo_common::value::MavoMap m;
  m.emplace("k", MavoValue::from(true));
  write_value_type_and_content(out, MavoValue::from(std::move(m)), keys);
  // Type 8 for a map, one entry, key index 0, type 1 for true. The key text itself is not in the
  // bytes, only in the register.
  EXPECT_EQ(hex(out), "08010001");
  ASSERT_EQ(keys.size(), 1u);
  Arenas a;
  ValueReader r(out);
  // Without the key in the table the index is out of range.
  EXPECT_FALSE(r.read_value_type_and_content(a.k, ID(1, 1)).has_value());
}

TEST(EncodingValue, ContainerValuesTakeTheOpCounterPlusListIndex) {
  Arenas a;
  {
    auto bytes = unhex("0902");
    ValueReader r(bytes);
    auto v = r.read_value_type_and_content(a.k, ID(7, 10));
    ASSERT_TRUE(v.has_value());
    // A container value stores just its type, here 2 for text. Peer and counter come from the op,
    // and outside a list the offset is 0, which gives counter 10.
    EXPECT_EQ(*v->as_container(), ContainerID::new_normal(ID(7, 10), ContainerType::Text));
  }
  {
    auto bytes = unhex("0703000009020902");  // [null, false... ] third element a text
    bytes = unhex("07030000" "0902");
    ValueReader r(bytes);
    auto v = r.read_value_type_and_content(a.k, ID(7, 10));
    ASSERT_TRUE(v.has_value());
    // The bytes are a list of three: null, null and a text container. The container is at index 2,
    // so its counter is 10 + 2 = 12; without the index, two containers in one list would share an
    // ID.
    EXPECT_EQ(*(**v->as_list())[2].as_container(), ContainerID::new_normal(ID(7, 12), ContainerType::Text));
  }
}

TEST(EncodingValue, MalformedInputIsCorruption) {
  // The second case encodes a count of 2^35. In the fourth, c3 opens a two-byte sequence that 28
  // cannot continue. In the fifth, five elements need at least five bytes but one is left. In the
  // last, the tenth byte has only the sign left to carry, so it must be all zeros or all ones.
  const char* cases[] = {
      "0a",                    // type byte 10
      "0780808080800101",      // list count above the bound
      "0505616263",            // string longer than the input
      "0502c328",              // not UTF-8
      "070500",                // list count beyond the remaining bytes
      "03ffffffffffffffffff01",  // a tenth byte other than 00 and 7f
  };
  Arenas a;
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto bytes = unhex(c);
    ValueReader r(bytes);
    auto v = r.read_value_type_and_content(a.k, ID(1, 1));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), MavoError::DecodeDataCorruptionError());
  }
}

// Five thousand lists of one element each, closed by a null, are well formed in every other way,
// so the depth alone causes the refusal.
TEST(EncodingValue, DeepNestingIsRefusedWithoutRecursion) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 5000; ++i) {
    bytes.push_back(7);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  Arenas a;
  ValueReader r(bytes);
  EXPECT_FALSE(r.read_value_type_and_content(a.k, ID(1, 1)).has_value());
}

TEST(EncodingValue, KindBytes) {
  // The high bit marks a future kind and is stripped: 0x94 is 0x80 + 20. If the remaining number
  // is a known kind, as with 0x85 and 5, that kind is used.
  EXPECT_EQ(ValueKindTag::from_u8(0x94).kind, ValueKind::Future);
  EXPECT_EQ(ValueKindTag::from_u8(0x94).raw, 20);
  EXPECT_EQ(ValueKindTag::from_u8(16).kind, ValueKind::RawTreeMove);
  EXPECT_EQ(ValueKindTag::from_u8(0x85).kind, ValueKind::Str);
}

TEST(EncodingValue, RegisterIndexesInFirstRegistrationOrder) {
  ValueRegister<std::uint64_t> r;
  EXPECT_EQ(r.register_(9), 0u);
  EXPECT_EQ(r.register_(4), 1u);
  // Registering 9 again returns its old index and takes up no slot, so the next new value gets 2
  // and the values stay unique.
  EXPECT_EQ(r.register_(9), 0u);
  EXPECT_EQ(r.register_(7), 2u);
  EXPECT_EQ(r.values(), (std::vector<std::uint64_t>{9, 4, 7}));
}

TEST(EncodingArena, PositionsAndContainers) {
  using namespace mavo_internal::encoding::arena;
  // Each position is stored as the length of the prefix shared with the one before plus the
  // remaining bytes. 61 31 32 shares two bytes with 61 31, and 62 shares none.
  std::vector<std::vector<std::uint8_t>> ps = {{0x61, 0x31}, {0x61, 0x31, 0x32}, {0x62}};
  std::vector<std::span<const std::uint8_t>> spans(ps.begin(), ps.end());
  auto a = PositionArena::from_positions(spans);
  ASSERT_EQ(a.positions.size(), 3u);
  EXPECT_EQ(a.positions[1].common_prefix_len, 2u);
  EXPECT_EQ(a.positions[2].common_prefix_len, 0u);
  auto back = PositionArena::deserialize(a.encode());
  ASSERT_TRUE(back.has_value());
  auto parsed = std::move(*back).try_parse_to_positions();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, ps);

  PositionArena bad;
  // The first entry has no predecessor to take a prefix from, so any shared length other than zero
  // is an error.
  bad.positions.push_back({1, {0x61}});
  auto e = std::move(bad).try_parse_to_positions();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().to_string(), "Decode error: (Decode position arena failed: first common prefix is nonzero)");

  // A root container looks up its name by index. With an empty key table index 0 is already out of
  // range, which counts as corruption.
  EncodedContainer root{true, 2, 0, 0};
  EXPECT_EQ(root.as_container_id({}, {}).error(), MavoError::DecodeDataCorruptionError());
  // For a normal container the same field is the counter, so -1 is valid, and peer index 0
  // resolves to peer 5. Kind 9 is kept as an unknown type and not refused.
  EncodedContainer normal{false, 9, 0, -1};
  auto id = normal.as_container_id({5}, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, ContainerID::new_normal(ID(5, -1), ContainerType::Unknown(9)));
}

// Container records are written on the stack a few at a time; the table
// must hold the bytes the record writer gives field by field, at the
// varint bounds and past one buffer's worth of records.
TEST(EncodingArena, ContainerTableAsTheRecordWriterWritesIt) {
  using mavo_internal::encoding::arena::EncodedContainer;
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::vector<EncodedContainer> kinds{{true, 0, 0, 0},
                                            {false, 4, 1, -1},
                                            {false, 9, std::numeric_limits<std::uint64_t>::max(), kMin},
                                            {false, 255, 127, kMax},
                                            {true, 3, 128, 63}};
  for (std::size_t n : {0u, 1u, 4u, 5u, 9u}) {
    SCOPED_TRACE(n);
    std::vector<EncodedContainer> cs;
    for (std::size_t i = 0; i < n; ++i) cs.push_back(kinds[i % kinds.size()]);
    std::vector<std::uint8_t> expected;
    base::compact::Writer e(expected);
    e.write_len(cs.size());
    for (const auto& c : cs) {
      // Each record is preceded by its number of fields, 4, in addition to the count in front of
      // the whole table.
      e.write_len(4);
      e.write_bool(c.is_root);
      e.write_u8(c.kind);
      e.write_u64(c.peer_idx);
      e.write_i32(c.counter_or_key_idx);
    }
    // The byte already in the buffer shows that the table is appended and earlier output is kept.
    // The expected bytes get the same prefix, and the reader below skips it.
    std::vector<std::uint8_t> written{0xaa};
    base::compact::Writer w(written);
    mavo_internal::encoding::arena::write_encoded_containers(w, cs);
    expected.insert(expected.begin(), 0xaa);
    EXPECT_EQ(hex(written), hex(expected));
    base::compact::Reader r(std::span<const std::uint8_t>(written).subspan(1));
    auto back = mavo_internal::encoding::arena::read_encoded_containers(r);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, cs);
  }
}

}  // namespace
