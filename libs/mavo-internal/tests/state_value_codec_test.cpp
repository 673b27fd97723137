// The stored value form inside payloads, the payload helpers and their texts.
#include <gtest/gtest.h>

#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/value_decode.h"

namespace {

using namespace mavo_internal::state;
using namespace mavo_internal::state::value_decode;
using Bytes = std::vector<std::uint8_t>;
using mavo_common::value::MavoListValue;

std::string err(const MavoError& e) { return e.to_string(); }
// Builds the expected text through MavoError itself, so whatever wording it puts around the
// message is not repeated in the tests.
std::string decode_err(const std::string& text) { return MavoError::DecodeError(text).to_string(); }

TEST(StoredValue, ByteVectors) {
  struct Case {
    MavoValue value;
    Bytes bytes;
  };
  // The first byte is the tag that selects the form of the rest. Integers are zigzag coded, so -1
  // is stored as 1 and 1 as 2. Doubles are eight little-endian bytes, and strings, byte strings,
  // lists and maps start with a length. The last case shows that an element of a list carries its
  // own tag.
  const Case cases[] = {
      {MavoValue(), {0x00}},
      {MavoValue::from(1.0), {0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {MavoValue::from(-1), {0x03, 0x01}},
      {MavoValue::from(1), {0x03, 0x02}},
      {MavoValue::from("ab"), {0x04, 0x02, 0x61, 0x62}},
      {MavoValue::from(Bytes{0xFF}), {0x08, 0x01, 0xFF}},
      {MavoValue::from(MavoListValue()), {0x05, 0x00}},
      {MavoValue::from(mavo_common::value::MavoMap{}), {0x06, 0x00}},
      {MavoValue::from(std::vector<MavoValue>{MavoValue::from(mavo_common::value::MavoMap{})}),
       {0x05, 0x01, 0x06, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes out;
    encode_value(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value.debug_string();
    EXPECT_EQ(out, c.value.to_compact_bytes());
    // The decoder moves the cursor forward, so an empty cursor at the end proves that no byte was
    // left unread.
    ByteCursor cur = c.bytes;
    auto v = decode_value_inner(cur);
    ASSERT_TRUE(v) << c.value.debug_string();
    EXPECT_EQ(*v, c.value);
    EXPECT_TRUE(cur.empty());
  }
}

TEST(StoredValue, ErrorTexts) {
  const std::string prefix = "Decode snapshot value failed: ";
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Each input breaks one rule. In the five-byte varint the last byte would set bit 32, one past a
  // 32-bit number. The first list announces three items and holds two nulls; the second announces
  // 127 and holds none, so the count cannot be trusted before the items are read.
  const Case cases[] = {
      {{0x01, 0x02}, "Found a bool that wasn't 0 or 1"},
      {{0x09}, "Found an unknown variant index 9"},
      {{0x80, 0x80, 0x80, 0x80, 0x10},
       "Found a varint that didn't terminate. Is the usize too big for this platform?"},
      {{0x05, 0x03, 0x00, 0x00}, "Hit the end of buffer, expected more data"},
      {{0x05, 0x7F}, "Hit the end of buffer, expected more data"},
      {{0x04, 0x01, 0xFF}, "Tried to parse invalid utf-8"},
      {{0x07, 0x02}, "Found an unknown variant index 2"},
  };
  for (const auto& c : cases) {
    ByteCursor cur = c.bytes;
    auto v = decode_value_inner(cur);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(err(v.error()), decode_err(prefix + c.text));
  }
}

// Builds depth - 1 lists of one element around an empty list, two bytes per level; depth 1 gives
// just 05 00. Writing the condition as i + 1 < depth avoids the wraparound that depth - 1 would
// have at zero.
Bytes nested_lists(std::size_t depth) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < depth; ++i) {
    b.push_back(0x05);
    b.push_back(0x01);
  }
  b.push_back(0x05);
  b.push_back(0x00);
  return b;
}

TEST(StoredValue, NestingBound) {
  const Bytes thousand = nested_lists(1000);
  ByteCursor ok = thousand;
  auto v = decode_value_inner(ok);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->depth(), 1000u);
  // 1001 is the first depth refused. 100000 checks that the decoder gives up on the way down,
  // before recursion that deep could exhaust the stack.
  for (std::size_t depth : {1001u, 100000u}) {
    const Bytes b = nested_lists(depth);
    ByteCursor deep = b;
    auto d = decode_value_inner(deep);
    ASSERT_FALSE(d);
    EXPECT_EQ(err(d.error()),
              decode_err("Decode snapshot value failed: Found values nested deeper than 1000 levels"));
  }
  // A collection body is one level itself.
  Bytes body = {0x01};
  const Bytes inner = nested_lists(1000);
  body.insert(body.end(), inner.begin(), inner.end());
  // The value inside is at the limit of 1000, and the body around it makes 1001.
  EXPECT_FALSE(decode_collection(body, false));
}

TEST(StoredValue, Collections) {
  // A collection body has no leading tag: a count of 2, the integer 1, a null, and then two bytes
  // that belong to whatever follows and come back as the rest.
  const Bytes list = {0x02, 0x03, 0x02, 0x00, 0xAA, 0xBB};
  auto l = decode_collection(list, false);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->first, MavoValue::from(std::vector<MavoValue>{MavoValue::from(1), MavoValue()}));
  EXPECT_EQ(Bytes(l->second.begin(), l->second.end()), (Bytes{0xAA, 0xBB}));
  // "k" twice: the later value stands.
  const Bytes map = {0x02, 0x01, 'k', 0x03, 0x02, 0x01, 'k', 0x03, 0x04};
  auto m = decode_collection(map, true);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m->first.as_map())->size(), 1u);
  EXPECT_EQ(*(*m->first.as_map())->get("k"), MavoValue::from(2));
  auto b = decode_btree_map(map);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first.size(), 1u);
  EXPECT_EQ(b->first.at("k"), MavoValue::from(2));
}

// A map read straight into a value matches one built from the ordered
// entries: same entries, same iteration order, same rest, same errors.
TEST(StoredValue, SortedMapMatchesOrderedEntries) {
  // A value at the depth limit under one key: the map adds a level, so both decoders must refuse
  // it with the same text.
  const Bytes deep_value = [] {
    Bytes b = {0x01, 0x01, 'k'};
    const Bytes inner = nested_lists(1000);
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
  }();
  // `n` entries in falling key order, every third key given twice.
  const auto falling = [](int n) {
    // The count includes the repeated keys, 12 + 4 = 16 or 30 + 10 = 40. It matches the loop for
    // multiples of three and has to stay below 128 to fit one varint byte.
    Bytes b = {static_cast<std::uint8_t>(n + n / 3)};
    for (int i = n - 1; i >= 0; --i) {
      for (int twice = 0; twice < (i % 3 == 0 ? 2 : 1); ++twice) {
        // Keys have two characters, such as "b2" for 12, so that text order equals number order.
        // The raw value 2 * i + twice reads as i the first time and as -(i + 1) the second: key
        // "a3" gets 3, then -4, which shows which of the two entries was kept.
        b.insert(b.end(), {0x02, static_cast<std::uint8_t>('a' + i / 10), static_cast<std::uint8_t>('0' + i % 10),
                           0x03, static_cast<std::uint8_t>(2 * i + twice)});
      }
    }
    return b;
  };
  const Bytes cases[] = {
      {0x00},
      falling(12),  // sorted in place
      falling(30),  // sorted with a buffer
      {0x00, 0x2A, 0x2B},                                                  // rest after the body
      {0x03, 0x01, 'b', 0x03, 0x02, 0x01, 'a', 0x03, 0x04, 0x01, 'c', 0x00},  // unsorted keys
      {0x03, 0x01, 'k', 0x03, 0x02, 0x01, 'a', 0x00, 0x01, 'k', 0x03, 0x06},  // a later equal key wins
      {0x03, 0x01, 'k', 0x03, 0x02, 0x01, 'k', 0x03, 0x04, 0x01, 'k', 0x00, 0x09},
      {0x03, 0x02, 0xC3, 0xA9, 0x00, 0x01, 'z', 0x00, 0x00, 0x00},  // bytes above 0x7F sort last; empty key first
      {0x02, 0x01, 'k', 0x03},                                      // truncated
      {0x01, 0x01, 0xFF, 0x00},                                     // key not UTF-8
      {0x05},                                                       // more entries than bytes
      deep_value,
  };
  for (const Bytes& c : cases) {
    // The ordered decoder is the reference; nothing below states an expected result of its own.
    auto want = decode_btree_map(c);
    auto got = decode_sorted_map(c);
    ASSERT_EQ(bool(want), bool(got)) << testing::PrintToString(c);
    if (!want) {
      EXPECT_EQ(err(got.error()), err(want.error()));
      continue;
    }
    // Filled in ascending key order, so walking it gives the order the other map has to match.
    mavo_common::value::MavoMap built;
    built.reserve(want->first.size());
    for (const auto& [k, v] : want->first) built.insert_or_assign(k, v);
    const auto& map = **got->first.as_map();
    // Has to stop the test on a mismatch, because the loop below checks only b against its end and
    // moves a along unchecked.
    ASSERT_EQ(map.size(), built.size());
    auto a = map.begin();
    for (auto b = built.begin(); b != built.end(); ++a, ++b) {
      EXPECT_EQ(a->first, b->first);
      EXPECT_EQ(a->second, b->second);
    }
    // Both read the same input, so rests of equal length are the same bytes.
    EXPECT_EQ(got->second.size(), want->second.size());
  }
}

TEST(PayloadHelpers, PeerTable) {
  const std::string ctx = "Decode list state failed";
  struct Case {
    Bytes bytes;
    std::string problem;  // empty: succeeds
    std::size_t left = 0;
  };
  // Two peers need 16 bytes, but the 16 here include the count, which leaves 15.
  Bytes two_short = {0x02};
  two_short.resize(16, 0);
  // Ten varint bytes that spell 2^63. The number itself fits 64 bits, but eight bytes per peer
  // does not.
  Bytes huge = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  Bytes too_long = huge;
  // Now the tenth byte would set bit 64, so the count itself cannot be read and the error changes.
  too_long[9] = 0x02;
  const Case cases[] = {
      {{}, "invalid peer table length"},
      {{0x00, 0x07}, "", 1},
      {two_short, "truncated peer table"},
      {huge, "peer table byte length overflow"},
      {too_long, "invalid peer table length"},
  };
  for (const auto& c : cases) {
    ByteCursor cur = c.bytes;
    auto t = decode_peer_table(cur, ctx);
    if (c.problem.empty()) {
      ASSERT_TRUE(t);
      EXPECT_TRUE(t->empty());
      // An empty table takes only its count byte; the byte after it stays in the cursor for the
      // next reader.
      EXPECT_EQ(cur.size(), c.left);
    } else {
      ASSERT_FALSE(t) << c.problem;
      EXPECT_EQ(err(t.error()), decode_err(ctx + ": " + c.problem));
    }
  }
  // A count of one, then the peer as eight little-endian bytes.
  const Bytes one = {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0};
  ByteCursor cur = one;
  EXPECT_EQ(*decode_peer_table(cur, ctx), std::vector<PeerID>{1});
  Bytes written;
  encode_peer_table(written, std::vector<PeerID>{1});
  EXPECT_EQ(written, one);
}

TEST(PayloadHelpers, PeerIndexAndLamport) {
  const std::string ctx = "Decode map state failed";
  const std::vector<PeerID> peers = {4, 5};
  EXPECT_EQ(*decode_peer_from_table(peers, 1, ctx), 5u);
  EXPECT_EQ(err(decode_peer_from_table(peers, 2, ctx).error()),
            decode_err(ctx + ": peer index out of range"));
  EXPECT_FALSE(decode_peer_from_table({}, 0, ctx));
  // Cut down to 32 bits this index would be 1 and pass, so it has to be compared at full width.
  EXPECT_FALSE(decode_peer_from_table(peers, (std::uint64_t{1} << 32) + 1, ctx));
  struct Case {
    std::int32_t counter, delta;
    std::string problem;
    mavo_common::Lamport lamport = 0;
  };
  // The lamport is counter + delta, as in 5 + 3 = 8. The counter is checked on its own first: -1 +
  // 100 would give a valid sum and is still refused. The second case goes one past the largest
  // 32-bit signed number.
  const Case cases[] = {
      {-1, 100, "negative counter"},
      {2147483647, 1, "lamport overflow"},
      {0, -1, "negative lamport"},
      {5, 3, "", 8},
  };
  for (const auto& c : cases) {
    auto l = decode_lamport_from_delta(c.counter, c.delta, ctx);
    if (c.problem.empty()) {
      EXPECT_EQ(*l, c.lamport);
    } else {
      EXPECT_EQ(err(l.error()), decode_err(ctx + ": " + c.problem));
    }
  }
  // The high bit announces another byte, and none follows.
  const Bytes bad = {0x80};
  ByteCursor cur = bad;
  EXPECT_EQ(err(read_state_leb_u64(cur, ctx).error()), decode_err(ctx + ": invalid integer"));
}

TEST(PayloadHelpers, ColumnarTexts) {
  using base::columnar::ColumnarError;
  EXPECT_EQ(columnar_error_text(ColumnarError::OverflowError()), "overflow error");
  // The text carried inside comes out as it is, with no mention of the error kind around it.
  EXPECT_EQ(columnar_error_text(ColumnarError::RleDecodeError(
                base::compact::Error(base::compact::Error::Kind::UnexpectedEnd).to_string())),
            "Hit the end of buffer, expected more data");
  EXPECT_EQ(columnar_error_text(
                ColumnarError::ColumnarDecodeError("4294967296 cannot be safely converted from i128")),
            "4294967296 cannot be safely converted from i128");
}

}  // namespace
