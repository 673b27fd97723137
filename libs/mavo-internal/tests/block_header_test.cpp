/*
 * Checks how change blocks are read back: the header with peers, counters, dependencies and
 * lamports, the meta column with timestamps and messages, and the outer record of numbers and
 * length-prefixed fields. Most inputs are hand-written hex that unhex turns into bytes, while a
 * few blocks come from encode_block so that writer and reader are tested together. For blocks of
 * one change, two readers of the same bytes run side by side and must agree on the result or on
 * the error. Error texts are compared in full, so rewording a decoder message breaks these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/change_store/block_meta_encode.h"

namespace {

using namespace change_store_test;
using mavo_internal::oplog::change_store::block_meta_encode::decode_changes_header;
namespace be = mavo_internal::oplog::change_store::block_encode;

// A peer table of one entry: the count 01, then peer 7 as eight little-endian bytes. It is nine
// bytes long, and whatever a case appends begins right after it.
constexpr const char* kPeer7 = "010700000000000000";

struct HeaderCase {
  const char* name;
  // The number of changes is handed to the decoder and is not part of the header bytes, so a case
  // can ask for more changes than its bytes describe.
  std::size_t n;
  std::int32_t counter_start;
  std::uint32_t counter_len;
  std::string hex;
  const char* error;  // null: decodes
};

TEST(BlockHeader, DecodeChecksAndTexts) {
  // A std::string is needed for the + below. Adjacent literals such as "01" "0101" are joined
  // first, so their split merely marks the columns for the reader.
  const std::string p = kPeer7;
  // After the peer table come n - 1 change lengths, the self-dependency flags, the counts of other
  // dependencies, their peer indices, their counters and the lamports. The last length is what
  // remains of counter_len: a stored 5 out of a total of 3 would leave -2, hence the negative
  // case. The length 8580808010 is 2^32 + 5, which cut to 32 bits would look like 5, exactly the
  // whole counter_len. In the overflowing peer count the number itself fits 64 bits, but eight
  // times it does not.
  const HeaderCase cases[] = {
      {"no change", 0, 0, 0, p, "Decode block error: empty change block"},
      {"no peer", 1, 0, 0, "00", "Decode block error: invalid peer table"},
      {"short peer table", 1, 0, 0, "0207000000000000", "Decode block error: invalid peer table"},
      {"peer count overflow", 1, 0, 0, "8080808080808080ff01", "Decode block error: peer length overflow"},
      {"peer index equal to the count", 1, 5, 1, p + "01" "0101" "0101" "010a00" "0000",
       "Decode block error: invalid peer index"},
      {"cut inside the lengths", 3, 0, 9, p + "05", "Decode block error failed to fill whole buffer"},
      {"self dependency of a first counter 0", 1, 0, 1, p + "0001" "0100" "0000" "0000",
       "Decode block error: invalid self dependency"},
      {"own peer among the other dependencies", 1, 5, 1, p + "01" "0101" "0100" "010600" "0000",
       "Decode block error: invalid deps"},
      {"change length beyond 32 bits", 2, 0, 5, p + "8580808010" "0202" "0400" "0000" "010000",
       "Decode block error: invalid counter length"},
      {"negative last length", 2, 0, 3, p + "05" "0202" "0400" "0000" "010000",
       "Decode block error: invalid counter length"},
      {"end counter overflow", 1, 2147483647, 1, p + "01" "0100" "0000" "0000",
       "Decode block error: counter overflow"},
      {"dependency column cut", 1, 5, 1, p + "01" "0101" "0101", "Decode block error: invalid deps"},
      {"extra bytes ignored", 1, 5, 1, p + "01" "0100" "0000" "0000" "ffff", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = unhex(c.hex);
    auto h = decode_changes_header(bytes, c.n, c.counter_start, c.counter_len, 100, 10);
    if (c.error) {
      // ASSERT leaves the test here, because error() on the next line needs a failed result.
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error(), mavo_common::error::MavoError::DecodeError(c.error));
    } else {
      ASSERT_TRUE(h.has_value()) << h.error().to_string();
    }
  }
}

// With a single change nothing but the peer table and empty columns is stored. The end counter is
// 5 + 3 = 8, and the lamport is the block's lamport end minus the change's length: 100 + 10 - 3 =
// 107.
TEST(BlockHeader, OneChangeDerivesItsLamportAndEnd) {
  auto bytes = unhex(std::string(kPeer7) + "01" "0100" "0000" "0000");
  auto h = decode_changes_header(bytes, 1, 5, 3, 100, 10);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ((*h)->counters, (std::vector<std::int32_t>{5, 8}));
  EXPECT_EQ((*h)->lamports, (std::vector<std::uint32_t>{107}));
  EXPECT_EQ((*h)->peer, 7u);
}

TEST(BlockHeader, DependenciesAndPeerTable) {
  Builder b;
  auto t = b.root("t", ContainerType::Text);
  // Three adjoining changes of peer 1, starting at counters 0, 2 and 3. Peers 9 and 8 are both
  // named twice, which tests that the table holds them once. The third change depends on ID(1, 0),
  // yet a dependency on the own peer is kept as a flag without a counter, so it decodes as 3 - 1 =
  // 2.
  std::vector<Change> cs = {
      change(ID(1, 0), 0, mavo_internal::version::Frontiers{ID(9, 3), ID(8, 1)}, {b.text_insert(t, 0, 0, "ab")}),
      change(ID(1, 2), 5, mavo_internal::version::Frontiers{ID(1, 1), ID(9, 4), ID(8, 2)},
             {b.text_insert(t, 2, 2, "c")}, 0, ""),
      change(ID(1, 3), 9, mavo_internal::version::Frontiers{ID(1, 0)}, {b.text_insert(t, 3, 3, "d")}),
  };
  auto bytes = be::encode_block(cs, b.arena);
  auto h = be::decode_header(bytes);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  // The own peer first, each foreign peer once.
  auto peers = (*h)->peers;
  // Guards the peers[0] access below. The own peer must be checked before the sort, which removes
  // the order; the order of the foreign peers is left open.
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0], 1u);
  std::sort(peers.begin(), peers.end());
  EXPECT_EQ(peers, (std::vector<std::uint64_t>{1, 8, 9}));
  EXPECT_TRUE((*h)->deps[1] == (mavo_internal::version::Frontiers{ID(1, 1), ID(9, 4), ID(8, 2)}));
  // A dependency on the own peer comes back as the previous counter.
  EXPECT_TRUE((*h)->deps[2] == mavo_internal::version::Frontiers(ID(1, 2)));
  EXPECT_EQ((*h)->lamports, (std::vector<std::uint32_t>{0, 5, 9}));
  // An empty message and no message are written alike.
  auto back = be::decode_block(bytes, b.arena, *h);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE((*back)[1].commit_msg);
}

// The one-change header and meta are read in place; whatever they take must
// read the same through the column readers, and everything else must fall
// to those, errors included. Each shape is also tried cut at every length
// and with every byte flipped.
std::string header_outcome(mavo_internal::oplog::change_store::block_encode::ChangesBlockHeader& h,
                           const base::Result<void, mavo_common::error::MavoError>& r) {
  // After a failure the header is left out of the text, so the readers may differ in what they had
  // filled in before stopping.
  if (!r) return "error " + r.error().to_string();
  std::string s = fmt::format("peer {} start {} count {} peers", h.peer, h.counter_start, h.change_count);
  for (auto p : h.peers) s += fmt::format(" {}", p);
  s += " counters";
  for (auto c : h.counters) s += fmt::format(" {}", c);
  s += " deps";
  for (const auto& d : h.deps) s += " " + d.debug_string();
  s += " lamports";
  for (auto l : h.lamports) s += fmt::format(" {}", l);
  return s;
}

// For n bytes this gives 1 + 4n inputs: the intact one, n cuts and three flips per byte. A 16-byte
// shape yields 65.
std::vector<std::vector<std::uint8_t>> with_damage(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> out = {bytes};
  // Starts with the empty input and stops one byte short of the whole, which is already in the
  // list.
  for (std::size_t n = 0; n < bytes.size(); ++n) out.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 0x01 flips the lowest bit, which in a zigzag number is the sign; 0x80 flips the bit that
    // says a varint goes on; 0xff inverts the whole byte.
    for (std::uint8_t x : {0x01, 0x80, 0xff}) {
      auto f = bytes;
      f[i] ^= x;
      out.push_back(std::move(f));
    }
  }
  return out;
}

// A new shortcut in the one-change reader should get a shape here that takes it and one that just
// misses it. The test does not say which result is right, merely that both readers give the same
// one, so fixed expectations belong in the tests above.
TEST(BlockHeader, OneChangeReaderAgreesWithTheColumns) {
  namespace bm = mavo_internal::oplog::change_store::block_meta_encode;
  const std::string p = kPeer7;
  // Peer 7 is index 0 and the own peer; peer 9 is index 1. Index 2 is therefore the first one past
  // the table.
  const std::string p2 = "02" "0700000000000000" "0900000000000000";
  // Dependency counters are zigzag varints after a leading 01: 06 means 3, 01 means -1, and d804
  // is 600, so 300. Likewise feffffff1f is 2^33 - 2 and gives 2^32 - 1, the largest 32-bit value,
  // while 8080808020 gives 2^32, one too many.
  const std::string shapes[] = {
      p + "01" "0100" "0000" "0000",                        // no dependency
      p + "0001" "0100" "0000" "0000",                      // on its own previous op
      p2 + "0001" "0100" "0000" "0000",                     // the same, a second peer named
      p2 + "01" "0101" "0101" "010600" "0000",              // on another peer
      p2 + "0001" "0101" "0101" "01d80400" "0000",          // both, a two-byte counter
      p2 + "01" "0101" "0101" "01feffffff1f00" "0000",      // counter 2^32 - 1
      p2 + "01" "0101" "0101" "018080808020" "00" "0000",   // counter 2^32
      p2 + "01" "0101" "0101" "010100" "0000",              // counter -1
      p2 + "01" "0101" "0100" "010600" "0000",              // the own peer as the other
      p2 + "01" "0101" "0102" "010600" "0000",              // peer index past the table
      p + "01" "0100" "0000" "0000" "ffff",                 // bytes after the header
      "01" "ffffffffffffffff" "01" "0100" "0000" "0000",    // the reserved peer
      p + "8100" "0100" "0000" "0000",                      // an overlong flag run
      p + "000001" "0100" "0000" "0000",                    // runs of none before the flag
      p + "01" "0200" "0000" "0000",                        // the count as a run
      p2 + "01" "0102" "030101" "01060100" "0000",          // two other dependencies
      p + "01" "0100" "0100" "0000",                        // a counter column with a value
      p + "01" "0100" "0000" "0100" "00",                   // a lamport column with a value
      "8100" + p.substr(2) + "01" "0100" "0000" "0000",     // an overlong peer count
  };
  struct Range { std::int32_t counter_start; std::uint32_t counter_len; std::uint32_t lamport_start, lamport_len; };
  // The ranges sit on the edges of the arithmetic. 2147483646 + 1 is the last end that fits a
  // signed 32-bit counter, and 2147483647 + 1 is the first that does not. For lamports, 4294967290
  // + 10 - 3 is 2^32 + 1, and 0 + 10 - 20 falls below zero. Starts 0 and 1 differ for a
  // self-dependency, which has no previous counter at 0.
  const Range ranges[] = {
      {5, 3, 100, 10}, {0, 1, 0, 1}, {1, 0, 0, 0}, {2147483646, 1, 7, 1}, {2147483647, 1, 7, 1},
      {0, 2147483648u, 0, 1}, {5, 3, 4294967290u, 10}, {5, 20, 0, 10}, {5, 3, 4294967295u, 0},
  };
  for (const auto& shape : shapes) {
    for (const auto& bytes : with_damage(unhex(shape))) {
      for (const auto& r : ranges) {
        SCOPED_TRACE(hex(bytes) + fmt::format(" at {}+{} lamport {}+{}", r.counter_start, r.counter_len,
                                              r.lamport_start, r.lamport_len));
        // Both outputs are new for each run, so values from an earlier input cannot hide a field
        // that a reader forgot to set.
        be::ChangesBlockHeader fast;
        be::ChangesBlockHeader general;
        auto a = bm::decode_changes_header_into(fast, bytes, 1, r.counter_start, r.counter_len, r.lamport_start,
                                                r.lamport_len);
        auto b = bm::decode_changes_header_by_columns_into(general, bytes, 1, r.counter_start, r.counter_len,
                                                           r.lamport_start, r.lamport_len);
        ASSERT_EQ(header_outcome(fast, a), header_outcome(general, b));
      }
    }
  }
}

TEST(BlockHeader, OneChangeMetaAgreesWithTheColumns) {
  namespace bm = mavo_internal::oplog::change_store::block_meta_encode;
  // The first group is the timestamp column, the second the message length, and the rest the
  // message text: 0103 announces three bytes, 616263. The lengths 2^32 - 1 and 2^32 lie on either
  // side of the 32-bit limit, and neither has any text behind it.
  const std::string shapes[] = {
      "010000" "0100",                      // timestamp 0, no message
      "01f3a9c8e30b00" "0103" "616263",     // a timestamp, a message
      "010100" "0100",                      // timestamp -1
      "01ffffffffffffffffff0100" "0100",    // the largest timestamp
      "010000" "01ffffffff0f",              // message length 2^32 - 1
      "010000" "018080808010",              // message length 2^32
      "010000" "0200",                      // the length as a run
      "000000" "0100",                      // no timestamp
      "010001" "0100",                      // data bits after one timestamp
  };
  for (const auto& shape : shapes) {
    for (const auto& bytes : with_damage(unhex(shape))) {
      SCOPED_TRACE(hex(bytes));
      bm::DecodedChangesMeta fast;
      bm::DecodedChangesMeta general;
      auto a = bm::decode_changes_meta_into(bytes, 1, fast);
      auto b = bm::decode_changes_meta_by_columns_into(bytes, 1, general);
      // Success or failure must match first; the error is then compared alone, and the decoded
      // values are looked at just when both readers succeeded.
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) {
        EXPECT_EQ(a.error(), b.error());
        continue;
      }
      EXPECT_EQ(fast.timestamps, general.timestamps);
      EXPECT_EQ(fast.message_lens, general.message_lens);
      EXPECT_EQ(hex(fast.messages), hex(general.messages));
    }
  }
}

TEST(BlockRecord, ReadFaults) {
  Builder b;
  auto t = b.root("t", ContainerType::Text);
  auto bytes = be::encode_block(std::vector<Change>{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "x")})}, b.arena);
  // A lone 0x80 promises another byte that never comes. The range reader and the header reader
  // both stop at this first number but word the error differently, so each text is pinned.
  std::vector<std::uint8_t> cut = {0x80};
  auto r = be::decode_block_range(cut);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), mavo_common::error::MavoError::DecodeError("Failed to read counter start: failed to fill whole buffer"));
  auto h = be::decode_header(cut);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), mavo_common::error::MavoError::DecodeError(
                           "Decode block error Hit the end of buffer, expected more data"));
  // A counter start of 2^31 reads as a record but not as a range.
  std::vector<std::uint8_t> big = {0x80, 0x80, 0x80, 0x80, 0x08, 0, 0, 0, 1};
  // The fifth byte contributes 8 * 2^28 = 2^31, one more than the largest signed 32-bit counter,
  // so the number is well formed and the range is still refused.
  EXPECT_EQ(be::decode_block_range(big).error(), mavo_common::error::MavoError::DecodeDataCorruptionError());
  // Bytes after the record are ignored.
  auto extended = bytes;
  extended.push_back(0xff);
  // Passing nullptr hands over no header decoded beforehand, unlike the call with *h in the
  // dependency test, so the block has to be read from its bytes alone.
  EXPECT_TRUE(be::decode_block(extended, b.arena, nullptr).has_value());
  // Every cut of a block fails cleanly.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(be::decode_block(part, b.arena, nullptr).has_value()) << n;
  }
}

// Each fault of the record's numbers, at an int and at a field length, and
// numbers of more than one byte.
TEST(BlockRecord, NumberFaults) {
  using mavo_common::error::MavoError;
  const MavoError cut = MavoError::DecodeError("Decode block error Hit the end of buffer, expected more data");
  // This error also covers numbers that do end but are too large for their type, as the 0x1f and
  // 0x02 cases below show.
  const MavoError endless = MavoError::DecodeError(
      "Decode block error Found a varint that didn't terminate. Is the usize too big for this platform?");
  const std::vector<std::uint8_t> ints = {0, 0, 0, 0, 0};
  // Puts five one-byte zeros in front of the tail, so a case can aim at the fields that follow the
  // five ints.
  const auto after_ints = [&](std::vector<std::uint8_t> tail) {
    auto v = ints;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<MavoError> error;
  };
  // A 32-bit int has at most five bytes, and the fifth may add no more than 0x0f; 0x1f is too
  // large, and a fifth 0x80 asks for a sixth byte. A 64-bit length has at most ten, where the
  // tenth holds bit 63 alone, so 0x02 does not fit. A record needs eight fields, empty ones
  // included: seven zero lengths are a cut, eight are enough.
  const Case cases[] = {
      {"int past 32 bits", {0xff, 0xff, 0xff, 0xff, 0x1f}, endless},
      {"int of five continued bytes", {0x80, 0x80, 0x80, 0x80, 0x80}, endless},
      {"int cut inside", {0x00, 0x00, 0x81}, cut},
      {"no fields", ints, cut},
      {"field longer than the bytes", after_ints({2, 0xaa}), cut},
      {"field length past 64 bits", after_ints({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), endless},
      {"last field cut", after_ints({0, 0, 0, 0, 0, 0, 0}), cut},
      {"empty fields", after_ints(std::vector<std::uint8_t>(8, 0)), std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = be::read_encoded_block(c.bytes);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name;
    }
  }
  // The largest int, a two-byte one, and a field length of two bytes.
  std::vector<std::uint8_t> wide = {0xff, 0xff, 0xff, 0xff, 0x0f, 0x80, 0x01, 0, 0, 0, 0x82, 0x00, 7, 9};
  // Seven empty fields join the header written above to make eight. The header's length, 0x82
  // 0x00, is 2 spelled in two bytes, and 0x80 0x01 before it is 128.
  wide.insert(wide.end(), 7, 0);
  auto r = be::read_encoded_block(wide);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->counter_start, 0xffffffffu);
  EXPECT_EQ(r->counter_len, 128u);
  ASSERT_EQ(r->header.size(), 2u);
  EXPECT_EQ(r->header[0], 7);
  EXPECT_EQ(r->header[1], 9);
  EXPECT_TRUE(r->values.empty());
}

}  // namespace
