/*
 * Encodes lists of changes into blocks and reads them back, checking exact bytes, the agreement of
 * the shorter paths with the general ones, and the errors that damaged input gives. Changes are
 * built against a Builder's arena and compared as text through describe, which takes the arena as
 * well. Reading goes in stages: read_encoded_block splits the bytes into fields, a header is
 * decoded from them, and the ops are decoded against that header. The header is either an object
 * of its own or one the thread reuses from block to block, so the tests for the reused one mix
 * blocks, arenas and damaged bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

#include "base/columnar.h"
#include "base/leb128.h"
#include "base/panic.h"
#include "change_store_fixture.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/change_store/block_meta_encode.h"

namespace {

using namespace change_store_test;
using namespace mavo_internal::oplog::change_store;
using block_encode::decode_block;
using block_encode::decode_block_range;
using block_encode::decode_header;
using block_encode::encode_block;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::version::Frontiers;
using mavo_fractional_index::FractionalIndex;

// Encodes and decodes with the same arena, and returns the changes as text. If decoding fails, the
// failure is recorded and the list stays empty, so the caller's comparison fails too. The error is
// read only then, because gtest evaluates the streamed message only when the check fails.
std::vector<std::string> round_trip(Builder& b, const std::vector<Change>& changes) {
  auto bytes = encode_block(changes, b.arena);
  auto back = decode_block(bytes, b.arena, nullptr);
  EXPECT_TRUE(back.has_value()) << back.error().to_string();
  std::vector<std::string> out;
  if (back) {
    for (const auto& c : *back) out.push_back(describe(c, b.arena));
  }
  return out;
}

// The expected side of a comparison: it goes through the same describe as decoded changes, so the
// two can be compared string by string.
std::vector<std::string> described(Builder& b, const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(describe(c, b.arena));
  return out;
}

struct GoldenCase {
  const char* name;
  // Builds the changes in the Builder it is given. The containers they use must be registered in
  // that Builder's arena, since the encoder looks them up there.
  std::function<std::vector<Change>(Builder&)> make;
  const char* hex;
};

FractionalIndex pos(std::vector<std::uint8_t> b) { return FractionalIndex::from_bytes(std::move(b)); }

// Frozen bytes of every kind of op: a change to any byte rule shows here.
TEST(BlockEncode, GoldenBlocks) {
  const GoldenCase cases[] = {
      {"text run",
       [](Builder& b) {
         // "hello" takes counters 0 to 4, so the second change starts at 5 and depends on 1@4. The
         // delete's length of -2 means two elements removed backwards, and it takes two counters.
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hello")}, 10, "m"),
                                    change(ID(1, 5), 5, Frontiers(ID(1, 4)),
                                           {b.text_delete(t, 5, 4, -2, ID(1, 3))}, 20)};
       },
       "0007000702130101000000000000000501010400000001000009011401a4800301006d06010401020000020174001101040204000303000803030509030305020b0103020100020106020103060568656c6c6f"},
      {"map set",
       [](Builder& b) {
         // The second op has no value, which deletes the key that the first one set.
         auto m = b.root("m", ContainerType::Map);
         return std::vector<Change>{change(ID(2, 0), 3, Frontiers(ID(9, 4)),
                                           {b.map_set(m, 0, "k", MavoValue::from(1)), b.map_set(m, 1, "k", std::nullopt)})};
       },
       "00020302011b0202000000000000000900000000000000010101010101080000000501000001000601040100000204016b016d000f010402040002040003030b0802040100020301"},
      {"list insert",
       [](Builder& b) {
         // An insert takes one counter for each value: the first op holds 0 and 1, so the second
         // starts at 2.
         auto l = b.root("l", ContainerType::List);
         return std::vector<Change>{change(ID(3, 0), 0, {},
                                           {b.list_insert(l, 0, 0, {MavoValue::from(true), MavoValue::from("x")}),
                                            b.list_insert(l, 2, 1, {MavoValue::from(2.5)})})};
       },
       "000300030110010300000000000000010100000000000501000001000601040101000002016c001001040204000303000202040b0303020100110702010501780701044004000000000000"},
      {"tree create move delete",
       [](Builder& b) {
         // Each tree op takes one counter. An empty parent puts the node at the top level, so the
         // move lifts 4@1 out from under 4@0.
         auto t = b.root("tr", ContainerType::Tree);
         return std::vector<Change>{change(
             ID(4, 0), 0, {},
             {b.tree(t, 0, TreeOp::create(mavo_common::TreeID(4, 0), std::nullopt, pos({0x80}))),
              b.tree(t, 1, TreeOp::create(mavo_common::TreeID(4, 1), mavo_common::TreeID(4, 0), pos({0x70}))),
              b.tree(t, 2, TreeOp::move(mavo_common::TreeID(4, 1), std::nullopt, pos({0x80}))),
              b.tree(t, 3, TreeOp::delete_(mavo_common::TreeID(4, 0)))})};
       },
       "000400040118020400000000000000ffffffffffffffff0101000000000005010000010006010401030000030274720b01020204000502017001800e0104020800020800020810020801001800000101000100000000000101010000000001ffffffff07"},
      // One change with one op, the usual update: its op table and change
      // fields are written directly.
      {"one insert",
       [](Builder& b) {
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hi")}, 10)};
       },
       "0002000201100101000000000000000101000000000005011400010006010401020000020174000e01040201000201000201050201020003026869"},
      {"one delete after its own change",
       [](Builder& b) {
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{
             change(ID(6, 3), 9, Frontiers(ID(6, 2)), {b.text_delete(t, 3, 200, -1, ID(2, 8))}, -5)};
       },
       "0301090101190206000000000000000200000000000000000101000000000005010900010006010401020000020174000f0104020100030190030201090201010b010302010202011002010100"},
      {"one insert after two peers, with a message",
       [](Builder& b) {
         // The text is one scalar of two bytes, so the op takes one counter while its stored text
         // is two bytes long.
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{change(ID(6, 3), 300, Frontiers{ID(6, 2), ID(2, 7000)},
                                           {b.text_insert(t, 3, 150, "\xc3\xa9")}, 1700000000, "msg")};
       },
       "0301ac0201011d020600000000000000020000000000000000010101010101b06d0000000c0180c49fd50c0001036d736706010401020000020174000f01040201000301ac02020105020101000302c3a9"},
      {"one set after two other peers",
       [](Builder& b) {
         // Neither dependency belongs to the block's own peer 6, so both peers have to be named in
         // the peer table besides it.
         auto m = b.root("m", ContainerType::Map);
         return std::vector<Change>{change(ID(6, 0), 4, Frontiers{ID(2, 1), ID(3, 1)},
                                           {b.map_set(m, 0, "k", MavoValue::from(1))})};
       },
       "000104010125030600000000000000030000000000000002000000000000000101020301020102010000000501000001000601040100000204016b016d000e010402010002010002010b02010100020301"},
      // A block's peer table goes out with its change fields while it is
      // small: the last table that does, and the first that does not.
      {"one change naming four peers",
       [](Builder& b) {
         // A delete names the peer whose text it removes, so the peer table grows through ops as
         // well as dependencies: 7, 2, 3 and 4 here, and 5 in addition in the next case.
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{change(ID(7, 0), 0, {},
                                           {b.text_delete(t, 0, 0, 1, ID(2, 0)), b.text_delete(t, 1, 0, 1, ID(3, 0)),
                                            b.text_delete(t, 2, 0, 1, ID(4, 0))})};
       },
       "0003000301280407000000000000000200000000000000030000000000000004000000000000000101000000000005010000010006010401020000020174000e01040206000206000206090206010d0103020602020600040102040000"},
      {"one change naming five peers",
       [](Builder& b) {
         auto t = b.root("t", ContainerType::Text);
         return std::vector<Change>{change(ID(7, 0), 0, {},
                                           {b.text_delete(t, 0, 0, 1, ID(2, 0)), b.text_delete(t, 1, 0, 1, ID(3, 0)),
                                            b.text_delete(t, 2, 0, 1, ID(4, 0)), b.text_delete(t, 3, 0, 1, ID(5, 0))})};
       },
       "00040004013005070000000000000002000000000000000300000000000000040000000000000005000000000000000101000000000005010000010006010401020000020174000e01040208000208000208090208010d0103020802020800040102060000"},
      {"counter",
       [](Builder& b) {
         // The change starts at counter 7 and each op takes one counter, so the three ops hold 7,
         // 8 and 9.
         auto c = b.root("c", ContainerType::Counter);
         return std::vector<Change>{change(ID(5, 7), 2, Frontiers(ID(5, 6)),
                                           {b.counter_op(c, 7, 5.0), b.counter_op(c, 8, 5.5),
                                            b.counter_op(c, 9, 134217728.0)})};
       },
       "070302030111010500000000000000000101000000000005010000010006010401050000020163001001040206000206000401030404020601001105401600000000000041a0000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Builder for each case, so that its arena holds nothing but the containers of this
    // block.
    Builder b;
    auto changes = c.make(b);
    auto bytes = encode_block(changes, b.arena);
    EXPECT_EQ(hex(bytes), c.hex);
    // Matching bytes do not show that the reader understands them, so each block is decoded as
    // well.
    EXPECT_EQ(round_trip(b, changes), described(b, changes));
  }
}

// A block of one change is written in place; it must hold the bytes the
// general writer builds part by part, for every kind of op, at the varint
// and field-length bounds, with and without dependencies, and as a tail.
TEST(BlockEncode, OneChangeInPlaceAsTheGeneralWriterWritesIt) {
  struct Case {
    const char* name;
    std::function<Change(Builder&)> make;
    // Counters to leave out at the front of the change; 0 encodes all of it.
    std::size_t cut = 0;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // These three lengths, 200, 130 and 140, are above 127, so each needs a length varint of two
  // bytes.
  const std::string long_text(200, 'x');
  const std::string long_msg(130, 'm');
  const std::string long_key(140, 'k');
  const auto text = [](Builder& b) { return b.root("t", ContainerType::Text); };
  const Case cases[] = {
      {"text insert, no deps", [&](Builder& b) { return change(ID(1, 0), 0, {}, {b.text_insert(text(b), 0, 0, "hi")}); }},
      {"multi-byte text after its own change",
       [&](Builder& b) {
         return change(ID(1, 5), 5, Frontiers(ID(1, 4)), {b.text_insert(text(b), 5, 3, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")});
       }},
      {"tail of multi-byte text",
       [&](Builder& b) {
         // Counters count scalars, not bytes: a cut of 2 drops the one-byte and the two-byte
         // scalar, so the tail's text has to start at byte 3.
         return change(ID(1, 5), 5, Frontiers(ID(1, 4)), {b.text_insert(text(b), 5, 3, "a\xc3\xa9\xe2\x82\xac" "b")});
       },
       2},
      {"tail of the second op",
       [&](Builder& b) {
         // "ab" takes counters 0 and 1, so a cut of 2 removes the first op whole and the tail
         // begins exactly at the delete.
         const auto t = text(b);
         return change(ID(1, 0), 0, Frontiers(ID(2, 3)), {b.text_insert(t, 0, 0, "ab"), b.text_delete(t, 2, 1, 1, ID(2, 0))});
       },
       2},
      {"text of a long value, one other peer",
       [&](Builder& b) { return change(ID(3, 9), 40, Frontiers(ID(2, 7000)), {b.text_insert(text(b), 9, 150, long_text)}); }},
      {"own and other peer, long message",
       [&](Builder& b) {
         // One dependency is the change just before this one on the same peer, 6@2, and the other
         // lies on peer 2, so both sorts have to be written together.
         return change(ID(6, 3), 300, Frontiers{ID(6, 2), ID(2, 7)}, {b.text_insert(text(b), 3, 1, "z")}, 1700000000,
                       long_msg.c_str());
       }},
      {"delete and insert",
       [&](Builder& b) {
         const auto t = text(b);
         return change(ID(7, 3), 9, Frontiers(ID(7, 2)), {b.text_delete(t, 3, 5, -2, ID(2, 8)), b.text_insert(t, 5, 4, "ok")});
       }},
      {"counters and lamport at their limits",
       [&](Builder& b) {
         // The op starts one below the highest counter and takes a single counter, so its end is
         // exactly the 32-bit maximum and does not overflow.
         return change(ID(std::numeric_limits<std::uint64_t>::max() - 1, kMax - 1), 0x7ffffffe,
                       Frontiers(ID(2, kMax - 1)), {b.text_delete(text(b), kMax - 1, kMax, -1, ID(2, kMax))},
                       std::numeric_limits<std::int64_t>::min());
       }},
      {"varint bounds", [&](Builder& b) {
         // 127 is the largest value of one unsigned varint byte and 16383 the largest of two; 63
         // is the largest signed value that fits one byte.
         return change(ID(1, 127), 16383, Frontiers(ID(1, 126)), {b.text_insert(text(b), 127, 127, "q")}, 63);
       }},
      {"map set and delete",
       [&](Builder& b) {
         // The second key is 140 bytes long, so one key table holds a short and a long length side
         // by side.
         const auto m = b.root("m", ContainerType::Map);
         return change(ID(2, 0), 3, Frontiers(ID(9, 4)), {b.map_set(m, 0, "k", MavoValue::from(1)), b.map_set(m, 1, long_key.c_str(), std::nullopt)});
       }},
      {"list insert", [&](Builder& b) {
         const auto l = b.root("l", ContainerType::List);
         return change(ID(3, 0), 0, {}, {b.list_insert(l, 0, 0, {MavoValue::from(true), MavoValue::from("x")})});
       }},
      {"tree ops",
       [&](Builder& b) {
         const auto t = b.root("tr", ContainerType::Tree);
         return change(ID(4, 0), 0, {},
                       {b.tree(t, 0, TreeOp::create(mavo_common::TreeID(4, 0), std::nullopt, pos({0x80}))),
                        b.tree(t, 1, TreeOp::delete_(mavo_common::TreeID(4, 0)))});
       }},
      {"counter", [&](Builder& b) {
         const auto c = b.root("c", ContainerType::Counter);
         return change(ID(5, 7), 2, Frontiers(ID(5, 6)), {b.counter_op(c, 7, 5.5)});
       }},
      {"containers of other peers",
       [&](Builder& b) {
         // Peers can also enter a block through the ids of its containers: 8 appears here and in
         // no dependency or delete, while 9 is in the dependency too.
         const auto own = *b.arena.register_container(ContainerID::new_normal(ID(8, 0), ContainerType::Text));
         const auto other = *b.arena.register_container(ContainerID::new_normal(ID(9, 1), ContainerType::Text));
         return change(ID(7, 0), 0, Frontiers(ID(9, 1)), {b.text_insert(own, 0, 0, "a"), b.text_insert(other, 1, 0, "b")});
       }},
      {"a long container table",
       [&](Builder& b) {
         std::vector<Op> ops;
         // Thirty ops in thirty containers, each with an id of its own, so the container table has
         // one entry for each op.
         for (std::int32_t i = 0; i < 30; ++i) {
           const auto c = *b.arena.register_container(ContainerID::new_normal(ID(9, i), ContainerType::Text));
           ops.push_back(b.text_insert(c, i, 0, "c"));
         }
         return change(ID(7, 0), 0, Frontiers(ID(9, 29)), std::move(ops));
       }},
      {"five peers",
       [&](Builder& b) {
         // Five peers besides the block's own 7: 6 comes from the dependency and 2 to 5 come from
         // the deletes.
         const auto t = text(b);
         return change(ID(7, 0), 0, Frontiers(ID(6, 0)),
                       {b.text_delete(t, 0, 0, 1, ID(2, 0)), b.text_delete(t, 1, 0, 1, ID(3, 0)),
                        b.text_delete(t, 2, 0, 1, ID(4, 0)), b.text_delete(t, 3, 0, 1, ID(5, 0))});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    // Kept in a named variable because the sequence below refers to the change through a span, so
    // the change has to outlive it.
    const Change ch = c.make(b);
    const ChangeSeq seq = c.cut == 0 ? ChangeSeq(std::span<const Change>(&ch, 1)) : ChangeSeq::tail(ch, c.cut);
    // The reference bytes: the general writer is called by name, while encode_block chooses its
    // own way for a single change.
    const auto general = block_encode::encode_block_general(seq, b.arena);
    EXPECT_EQ(hex(encode_block(seq, b.arena)), hex(general));
    // The buffer starts with a byte of its own, which shows that the update is appended and what
    // was there before stays.
    std::vector<std::uint8_t> update{0xaa};
    block_encode::encode_update_block(seq, b.arena, update);
    std::vector<std::uint8_t> expected{0xaa};
    // An update is the block with its length in front as an unsigned varint, so a reader can tell
    // where the block ends.
    base::write_uleb128(expected, general.size());
    expected.insert(expected.end(), general.begin(), general.end());
    EXPECT_EQ(hex(update), hex(expected));
  }
}

// The encoder keeps its buffers between blocks; a block stopped half-way
// (timestamps whose delta overflows, met after the first change's columns
// were written) must leave nothing of itself in the next one, encoded in
// place or as an update.
TEST(BlockEncode, StoppedBlockLeavesTheNextIntact) {
  // The same change and the same bytes as the golden "map set" block.
  const char* map_set_hex =
      "00020302011b0202000000000000000900000000000000010101010101080000000501000001000601040100000204016b016d000f01"
      "0402040002040003030b0802040100020301";
  Builder b;
  const auto m = b.root("m", ContainerType::Map);
  // From the largest to the smallest 64-bit timestamp the delta is -(2^64 - 1), which no signed
  // 64-bit value can hold. The two changes follow each other properly, so the timestamps are what
  // stops the encoder.
  const std::vector<Change> bad{
      change(ID(7, 0), 0, {}, {b.map_set(m, 0, "q", MavoValue::from("zz"))}, std::numeric_limits<std::int64_t>::max(),
             "first"),
      change(ID(7, 1), 1, Frontiers(ID(7, 0)), {b.map_set(m, 1, "q", std::nullopt)},
             std::numeric_limits<std::int64_t>::min())};
  std::vector<std::uint8_t> out{0xaa};
  // The panic must also leave the caller's buffer as it was: its first byte is still there and
  // nothing of the stopped block follows it.
  EXPECT_THROW(block_encode::encode_update_block(bad, b.arena, out), base::Panic);
  EXPECT_EQ(out, std::vector<std::uint8_t>{0xaa});
  EXPECT_THROW(encode_block(bad, b.arena), base::Panic);

  // A second arena with other changes, so anything left of "q", "zz" or "first" could have come
  // only through the encoder's own buffers.
  Builder fresh;
  const auto m2 = fresh.root("m", ContainerType::Map);
  const std::vector<Change> good{change(ID(2, 0), 3, Frontiers(ID(9, 4)),
                                        {fresh.map_set(m2, 0, "k", MavoValue::from(1)),
                                         fresh.map_set(m2, 1, "k", std::nullopt)})};
  EXPECT_EQ(hex(encode_block(good, fresh.arena)), map_set_hex);
  std::vector<std::uint8_t> update;
  block_encode::encode_update_block(good, fresh.arena, update);
  ASSERT_FALSE(update.empty());
  // 72 is below 128, so the length takes one byte, and dropping one byte leaves the bare block.
  EXPECT_EQ(update.front(), 72);  // the block's length
  EXPECT_EQ(hex(std::span<const std::uint8_t>(update).subspan(1)), map_set_hex);
}

// An imported block is read through the thread's reused header and tables;
// on every damage it must accept, refuse and report exactly as a block read
// through a shared header, and leave nothing behind for the next block.
TEST(BlockEncode, ReusedHeaderReadsAsShared) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  const auto m = b.root("m", ContainerType::Map);
  const auto own1 = *b.arena.register_container(ContainerID::new_normal(ID(1, 0), ContainerType::Text));
  const auto own4 = *b.arena.register_container(ContainerID::new_normal(ID(4, 0), ContainerType::Text));
  const std::vector<std::vector<Change>> blocks{
      {change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hi")}, 10)},
      // The same table bytes under another peer name another container.
      {change(ID(1, 2), 2, Frontiers(ID(1, 1)), {b.text_insert(own1, 2, 0, "c")})},
      {change(ID(4, 2), 2, Frontiers(ID(4, 1)), {b.text_insert(own4, 2, 0, "c")})},
      {change(ID(6, 3), 300, Frontiers{ID(6, 2), ID(2, 7000)}, {b.text_insert(t, 3, 150, "ab")}, 17, "msg")},
      {change(ID(7, 0), 4, Frontiers{ID(2, 1), ID(3, 1)}, {b.map_set(m, 0, "k", MavoValue::from(1))}),
       change(ID(7, 1), 5, Frontiers(ID(7, 0)), {b.text_delete(t, 1, 2, -1, ID(1, 1)), b.text_insert(t, 2, 1, "x")},
              20)},
  };
  // Reads one block along either path and returns its changes as text, or one line that names the
  // stage that failed with its error. Comparing these lists checks that both paths stop at the
  // same stage with the same message, not merely that both fail.
  const auto outcome = [&](std::span<const std::uint8_t> bytes, bool reused) -> std::vector<std::string> {
    auto rec = block_encode::read_encoded_block(bytes);
    if (!rec) return {"record: " + rec.error().to_string()};
    // Starts with an empty list because the two branches below get their header in different ways
    // and assign the outcome here.
    base::Result<std::vector<Change>, MavoError> changes = std::vector<Change>();
    if (reused) {
      // The result holds a pointer to the header the thread keeps, hence the double dereference
      // below; decode_header in the other branch gives back a header of its own.
      auto header = block_encode::decode_reused_header(*rec);
      if (!header) return {"header: " + header.error().to_string()};
      changes = block_encode::decode_block_reused(*rec, bytes.size(), b.arena, **header);
    } else {
      auto header = decode_header(*rec);
      if (!header) return {"header: " + header.error().to_string()};
      changes = decode_block(*rec, bytes.size(), b.arena, *header);
    }
    if (!changes) return {"block: " + changes.error().to_string()};
    return described(b, *changes);
  };
  for (const auto& block : blocks) {
    const auto bytes = encode_block(block, b.arena);
    EXPECT_EQ(outcome(bytes, true), described(b, block));
    EXPECT_EQ(outcome(bytes, false), described(b, block));
    // Takes each byte position in turn, for the block cut off before it and for the block with
    // that byte changed.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      SCOPED_TRACE(i);
      const std::span<const std::uint8_t> cut(bytes.data(), i);
      EXPECT_EQ(outcome(cut, true), outcome(cut, false));
      // Changes the lowest bit, bit 6, the top bit, which tells a varint to go on, or all eight.
      // None of the masks is zero, so the byte does change.
      for (const std::uint8_t flip : {0x01, 0x40, 0x80, 0xff}) {
        auto damaged = bytes;
        damaged[i] ^= flip;
        EXPECT_EQ(outcome(damaged, true), outcome(damaged, false)) << int(flip);
      }
    }
    // Whatever the damage left in the reused buffers, the intact block reads
    // back whole.
    EXPECT_EQ(outcome(bytes, true), described(b, block));
  }
}

// The thread's reused tables remember where an arena holds each of their
// containers: blocks read into another arena, with other tables between,
// or into a new arena where an old one was, must each take the index the
// reading arena holds the container at.
TEST(BlockEncode, ReusedTablesTakeEachArenasIndex) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  const auto m = b.root("m", ContainerType::Map);
  const auto text_block = encode_block(std::vector<Change>{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hi")})}, b.arena);
  const auto map_block =
      encode_block(std::vector<Change>{change(ID(2, 0), 0, {}, {b.map_set(m, 0, "k", MavoValue::from(1))})}, b.arena);
  // Reads a block through the thread's reused header into the given arena and returns the index
  // its first op got there. This index is what a remembered position from another arena would get
  // wrong.
  const auto container_of = [](const std::vector<std::uint8_t>& bytes, const SharedArena& arena) {
    auto rec = block_encode::read_encoded_block(bytes);
    EXPECT_TRUE(rec.has_value());
    auto header = block_encode::decode_reused_header(*rec);
    EXPECT_TRUE(header.has_value());
    auto changes = block_encode::decode_block_reused(*rec, bytes.size(), arena, **header);
    EXPECT_TRUE(changes.has_value()) << changes.error().to_string();
    return changes->at(0).ops.at(0).container;
  };
  // Each arena holds the two roots at its own indexes.
  const auto arena_with = [](std::initializer_list<const char*> names) {
    // On the heap, so that an arena can be destroyed part-way through the test and a later one may
    // be given the same address.
    auto arena = std::make_unique<SharedArena>();
    std::int32_t counter = 0;
    // Registers a List filler before each name, so the roots land at odd places: {"t", "m"} puts t
    // at 1 and m at 3, and {"m", "t"} puts them the other way round. The name's first letter
    // chooses the type.
    for (const char* name : names) {
      (void)arena->register_container(ContainerID::new_normal(ID(9, counter++), ContainerType::List));
      (void)arena->register_container(ContainerID::new_root(name, name[0] == 't' ? ContainerType::Text
                                                                                 : ContainerType::Map));
    }
    return arena;
  };
  const auto index_in = [](const SharedArena& arena, const char* name, ContainerType type) {
    return *arena.id_to_idx(ContainerID::new_root(name, type));
  };
  auto first = arena_with({"t", "m"});
  const auto second = arena_with({"m", "t"});
  // The test would show nothing if both arenas held the text root at the same index, so this is
  // checked first.
  ASSERT_NE(index_in(*first, "t", ContainerType::Text), index_in(*second, "t", ContainerType::Text));
  const auto text_in = [&](const SharedArena& arena) { return index_in(arena, "t", ContainerType::Text); };
  const auto map_in = [&](const SharedArena& arena) { return index_in(arena, "m", ContainerType::Map); };
  // The first read looks the container up, the second can use what was remembered, and the next
  // two switch to the other arena and back.
  EXPECT_EQ(container_of(text_block, *first), text_in(*first));
  EXPECT_EQ(container_of(text_block, *first), text_in(*first));
  EXPECT_EQ(container_of(text_block, *second), text_in(*second));
  EXPECT_EQ(container_of(text_block, *first), text_in(*first));
  // Other tables between: the same table row names another container.
  EXPECT_EQ(container_of(map_block, *first), map_in(*first));
  EXPECT_EQ(container_of(text_block, *first), text_in(*first));
  // A new arena, maybe where the first one was, that holds the root elsewhere.
  first.reset();
  // The repeated m adds a filler but no second root: the fillers take 0, 2 and 3, m has 1 and t
  // gets 4. That differs from 1 in the destroyed arena and from 3 in the second one.
  const auto third = arena_with({"m", "m", "t"});
  EXPECT_EQ(container_of(text_block, *third), text_in(*third));
  // The second arena still gets its own index after the reads into the others.
  EXPECT_EQ(container_of(text_block, *second), text_in(*second));
}

// Blocks of little text take it in the chunk the caller keeps, one after
// another: each reads back its own text, and the texts of two blocks never
// join, as texts in chunks of their own never do. A larger text, and one
// that finds the chunk full, takes a chunk anew.
TEST(BlockEncode, KeptTextHoldsEachBlocksTextApart) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  std::vector<std::string> texts{"a", "b", "\xc3\xa9z", std::string(300, 'l'), "c"};
  // Past the end of one kept chunk.
  for (int i = 0; i < 40; ++i) texts.push_back(std::string(200, static_cast<char>('d' + i % 20)));
  // Starts out empty and is handed to each decode by address, so the chunk carries over from one
  // block to the next.
  std::shared_ptr<base::BytesChunk> kept;
  std::vector<base::BytesSlice> slices;
  std::int32_t counter = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(slices.size());
    // Each change depends on the last counter of the one before it; the first has nothing to
    // depend on.
    const mavo_internal::version::Frontiers deps =
        counter == 0 ? mavo_internal::version::Frontiers() : mavo_internal::version::Frontiers(ID(1, counter - 1));
    const std::vector<Change> block{change(ID(1, counter), counter, deps, {b.text_insert(t, counter, 0, text)})};
    // Moves on by scalars, not bytes: the third text is three bytes long but takes two counters.
    counter += static_cast<std::int32_t>(utf8_scalars(text));
    const auto bytes = encode_block(block, b.arena);
    auto rec = block_encode::read_encoded_block(bytes);
    ASSERT_TRUE(rec.has_value());
    auto header = block_encode::decode_reused_header(*rec);
    ASSERT_TRUE(header.has_value());
    auto changes = block_encode::decode_block_reused(*rec, bytes.size(), b.arena, **header, &kept);
    ASSERT_TRUE(changes.has_value()) << changes.error().to_string();
    EXPECT_EQ(described(b, *changes), described(b, block));
    const auto* list = changes->at(0).ops.at(0).content.get_if<mavo_internal::container::list::InnerListOp>();
    ASSERT_NE(list, nullptr);
    const auto* ins = list->get_if<lo::InsertText>();
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->slice.as_string_view(), text);
    // Slices that lie directly next to each other in one chunk could be taken for one longer text,
    // so neighbouring blocks must not touch.
    if (!slices.empty()) EXPECT_FALSE(slices.back().can_join(ins->slice));
    // Each slice is kept past the end of its block, so the texts can be looked at again once the
    // later ones have been written.
    slices.push_back(ins->slice);
  }
  // The first two lie in one chunk: apart only by the byte between them.
  EXPECT_TRUE(slices[0].same_buffer(slices[1]));
  // Reads all texts again at the end: adding to the kept chunk must not have changed the bytes of
  // an earlier block.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(slices[i].as_string_view(), texts[i]) << i;
}

// The block with one of its fields (a one-byte length, at most 0x7f bytes)
// replaced by `field`.
std::vector<std::uint8_t> with_field(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> old,
                                     const std::vector<std::uint8_t>& field) {
  // `old` has to be a view into `bytes` itself, since its position is found by subtracting
  // pointers. A field read from another copy of the block would give a meaningless offset.
  const std::size_t at = static_cast<std::size_t>(old.data() - bytes.data());
  // The copy below drops exactly one length byte in front of the field, which is right only while
  // the old length is under 128.
  EXPECT_LT(old.size(), 0x80u);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at - 1));
  // The new field gets a new length, which may take more than one byte; the rest of the block
  // follows unchanged.
  base::write_uleb128(out, field.size());
  out.insert(out.end(), field.begin(), field.end());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + old.size()), bytes.end());
  return out;
}

// Gives either the decoded changes or a single line with the error, so one comparison covers
// tables that read and tables that are refused.
std::vector<std::string> outcome(Builder& b, const std::vector<std::uint8_t>& block) {
  auto changes = decode_block(block, b.arena, nullptr);
  if (!changes) return {changes.error().to_string()};
  return described(b, *changes);
}

// A table field written in some form; an empty error: it reads as written.
struct TableCase {
  const char* name;
  std::vector<std::uint8_t> table;
  std::string error;
};

// The one-op table of the usual update is read in place where its lengths
// and headers take one byte each; the same table written in other valid
// forms, or damaged, must read as the column readers read it.
TEST(BlockEncode, OneOpTableInOtherForms) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  const std::vector<Change> block{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hi")}, 10)};
  const auto bytes = encode_block(block, b.arena);
  auto rec = block_encode::read_encoded_block(bytes);
  ASSERT_TRUE(rec.has_value());
  // Puts the table into the intact block each time, so the cases do not build on one another.
  const auto with_ops = [&](const std::vector<std::uint8_t>& ops) { return with_field(bytes, rec->ops, ops); };
  // Groups start with a zigzag count, where a negative count announces that many literals. In a
  // kind column of 1, 5, 5 the 1 means one literal, the value 5, and the second 5 is then read as
  // a header for three more: 1 + 3 = 4 rows.
  const std::string rows_over =
      "Decode error: (Failed to decode Columnar: `column holds 4 rows, more than the 2 expected` during rle decoding)";
  // The last column claims three bytes where two are left.
  const std::string past_end =
      "Decode error: (Failed to decode Columnar: `length 3 exceeds the remaining bytes` during columnar decoding)";
  // 0x82 0x80 0x80 0x80 0x10 stands for 2 + 16 * 2^28, which is 2^32 + 2 and too large for the
  // length column. A 2 spelled out over six bytes is refused there as well, while the container
  // column accepts six bytes.
  const auto rle_error = [](const char* what) {
    return "Decode error: (Failed to decode Columnar: `" + std::string(what) + "` during rle decoding)";
  };
  // The table as written has one field and four columns: container, position, kind and length.
  // Each column is its byte length 2, the header 1 for one literal, and the value, here 0, 0, 5
  // and 2. Many of the other forms pad a number without changing it, so 0x82 0 is still 2 and 0x81
  // 0 is still 1.
  const std::vector<TableCase> cases{
      {"as written", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"long column length", {1, 4, 0x82, 0, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"long group header", {1, 4, 2, 1, 0, 3, 0x81, 0, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"long container", {1, 4, 3, 1, 0x80, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"long length", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 3, 1, 0x82, 0}, ""},
      {"long column count", {1, 0x84, 0, 2, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"long field count", {0x81, 0, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      // Rows end with the shortest column.
      {"two runs in a column", {1, 4, 4, 1, 0, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"trailing byte", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2, 0}, ""},
      {"three-byte length", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 4, 1, 0x82, 0x80, 0}, ""},
      {"four-byte length", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 5, 1, 0x82, 0x80, 0x80, 0}, ""},
      {"five-byte length", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 6, 1, 0x82, 0x80, 0x80, 0x80, 0}, ""},
      {"five-byte container", {1, 4, 6, 1, 0x80, 0x80, 0x80, 0x80, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"six-byte container", {1, 4, 7, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, ""},
      {"length past 32 bits", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 6, 1, 0x82, 0x80, 0x80, 0x80, 0x10},
       rle_error("varint out of range for its type")},
      {"six-byte length", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 7, 1, 0x82, 0x80, 0x80, 0x80, 0x80, 0},
       rle_error("varint out of range for its type")},
      {"length cut short", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 4, 1, 0x82, 0x80, 0x80},
       rle_error("unexpected end of input")},
      {"length ends early", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 4, 1, 0x82, 0, 0}, rle_error("Invalid count")},
      {"kind of two bytes", {1, 4, 2, 1, 0, 2, 1, 0, 3, 1, 5, 5, 2, 1, 2}, rows_over},
      {"column past the end", {1, 4, 2, 1, 0, 2, 1, 0, 2, 1, 5, 3, 1, 2}, past_end},
      {"empty column", {1, 4, 0, 2, 1, 0, 2, 1, 5, 2, 1, 2}, MavoError::DecodeDataCorruptionError().to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A table with no error has to give the same change as the untouched block, not just any
    // readable one.
    const auto expected = c.error.empty() ? described(b, block) : std::vector<std::string>{c.error};
    EXPECT_EQ(outcome(b, with_ops(c.table)), expected);
  }
}

// The header of one block with the ops (and their values) of another: the
// ops must cover each change of the header exactly, however they are cut.
TEST(BlockEncode, OpsCoverTheHeadersChangesExactly) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  // The four blocks cut nearly the same text differently: "hi" is one change of two counters,
  // "hia" one change of three, and the other two hold "hi" and "a" as separate changes, with or
  // without an empty one between.
  const std::vector<Change> hi{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hi")}, 10)};
  const std::vector<Change> hia{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, 0, "hia")}, 10)};
  const std::vector<Change> hi_a{hi[0], change(ID(1, 2), 2, Frontiers(ID(1, 1)), {b.text_insert(t, 2, 2, "a")}, 10)};
  // The empty change has no ops and starts at counter 2 like the one after it, so the reader has
  // to pass it without taking an op for it.
  const std::vector<Change> hi_empty_a{hi[0], change(ID(1, 2), 2, Frontiers(ID(1, 1)), {}, 10), hi_a[1]};
  const std::string corrupt = MavoError::DecodeDataCorruptionError().to_string();
  struct Case {
    const char* name;
    // References to the lists above, which live until the end of the test.
    const std::vector<Change>& header_of;
    const std::vector<Change>& ops_of;
    bool reads;
  };
  // A change may be covered by several ops, but an op may not reach over the end of a change. Ops
  // of 2 and 1 counters fill a change of 3, while an op of 3 does not fit changes of 2 and 1.
  const std::vector<Case> cases{
      {"the same block", hi_a, hi_a, true},
      {"two ops in one change", hia, hi_a, true},
      {"a change of no counters between", hi_empty_a, hi_a, true},
      {"ops that stop before the last change", hi_a, hi, false},
      {"ops that stop inside a change", hia, hi, false},
      {"an op across two changes", hi_a, hia, false},
      {"ops past the last change", hi, hi_a, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header_bytes = encode_block(c.header_of, b.arena);
    const auto ops_bytes = encode_block(c.ops_of, b.arena);
    // The fields are views into the bytes they were read from, so both encoded blocks are kept in
    // variables of their own.
    auto from = block_encode::read_encoded_block(ops_bytes);
    ASSERT_TRUE(from.has_value());
    auto rec = block_encode::read_encoded_block(header_bytes);
    ASSERT_TRUE(rec.has_value());
    const auto with_ops = with_field(header_bytes, rec->ops, {from->ops.begin(), from->ops.end()});
    // Read again, because replacing the ops made a new buffer. The old views still point into the
    // earlier bytes, and with_field needs a view into the block it is given.
    rec = block_encode::read_encoded_block(with_ops);
    ASSERT_TRUE(rec.has_value());
    // The values move together with the ops, since the ops find their contents there: two texts
    // for "hi" and "a", one for "hia".
    const auto block = with_field(with_ops, rec->values, {from->values.begin(), from->values.end()});
    // What is read must match the block the header came from, so for two ops in one change the
    // inserts "hi" and "a" have to read the same as the single insert "hia".
    const auto expected = c.reads ? round_trip(b, c.header_of) : std::vector<std::string>{corrupt};
    EXPECT_EQ(outcome(b, block), expected);
  }
}

// Text positions at each varint length read back through the one-op
// table, whose values of up to five bytes are read in line.
TEST(BlockEncode, OneOpTablePositionsOfEveryLength) {
  constexpr auto kMax = static_cast<std::uint32_t>(lo::kMaxPosition);
  // Bounds of each length of the position's zigzag form, then the largest.
  for (const std::uint32_t at : {63u, 64u, 8191u, 8192u, 1048575u, 1048576u, 134217727u, 134217728u, kMax}) {
    SCOPED_TRACE(at);
    Builder b;
    const auto t = b.root("t", ContainerType::Text);
    const std::vector<Change> block{change(ID(1, 0), 0, {}, {b.text_insert(t, 0, at, "a")})};
    EXPECT_EQ(round_trip(b, block), described(b, block));
  }
}

// A block's one delete goes out as a table of one row; it must hold the
// bytes the column encoders write, at the varint bounds and at the ends of
// the counter's and the length's ranges too.
TEST(BlockEncode, OneDeleteTableAsTheColumnsWriteIt) {
  struct Case {
    const char* name;
    mavo_common::PeerID start_peer;
    std::int32_t start_counter;
    // The sign gives the direction of the delete and the size the number of elements.
    std::int64_t signed_len;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // As zigzag, 63 becomes 126 and -64 becomes 127, the last values of one byte, while 64 becomes
  // 128 and takes two. The longest backward length is -kMax, so its size stays within 32 bits.
  const Case cases[] = {
      {"own peer, forward", 7, 0, 1},
      {"other peer, backward", 2, 8, -1},
      {"one-byte bounds", 2, 63, -64},
      {"two-byte bounds", 2, 64, 64},
      {"lowest counter, longest backward", 2, std::numeric_limits<std::int32_t>::min(), -kMax},
      {"highest counter, longest forward", 2, kMax, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    const auto t = b.root("t", ContainerType::Text);
    const std::vector<Change> block{change(ID(7, 3), 9, Frontiers(ID(7, 2)),
                                           {b.text_delete(t, 3, 5, c.signed_len, ID(c.start_peer, c.start_counter))})};
    const auto bytes = encode_block(block, b.arena);
    auto rec = block_encode::read_encoded_block(bytes);
    ASSERT_TRUE(rec.has_value());
    // The block's own peer 7 comes first in the peer table, so it has index 0, and the one other
    // peer has index 1.
    const std::uint64_t peer_idx = c.start_peer == 7 ? 0 : 1;
    // The table starts with one field of three columns: peer index, counter and signed length.
    std::vector<std::uint8_t> expected{1, 3};
    const auto column = [&](const std::vector<std::uint8_t>& col) {
      base::write_uleb128(expected, col.size());
      expected.insert(expected.end(), col.begin(), col.end());
    };
    // Each column goes through the general encoder as a list of one value, in the integer type of
    // that column. In a single row the delta is the value itself.
    column(base::columnar::encode_delta_rle<std::uint64_t>(std::span<const std::uint64_t>(&peer_idx, 1)));
    column(base::columnar::encode_delta_rle<std::int32_t>(std::span<const std::int32_t>(&c.start_counter, 1)));
    column(base::columnar::encode_delta_rle<std::int64_t>(std::span<const std::int64_t>(&c.signed_len, 1)));
    EXPECT_EQ(std::vector<std::uint8_t>(rec->delete_id_starts.begin(), rec->delete_id_starts.end()), expected);
  }
}

// A block's one delete row is read in place in the form the column encoders
// write; other valid forms, damaged rows and values out of the columns'
// ranges must read as the column readers read them.
TEST(BlockEncode, OneDeleteTableInOtherForms) {
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  // Peer 2 is named by the delete alone, so the block has two peers and the valid peer indexes are
  // 0 and 1.
  const std::vector<Change> block{
      change(ID(7, 3), 9, Frontiers(ID(7, 2)), {b.text_delete(t, 3, 5, -1, ID(2, 8))})};
  const auto bytes = encode_block(block, b.arena);
  auto rec = block_encode::read_encoded_block(bytes);
  ASSERT_TRUE(rec.has_value());
  // Peer index 1, counter 8, length -1: each a delta of one literal value.
  const std::vector<std::uint8_t> written{1, 3, 2, 1, 2, 2, 1, 16, 2, 1, 1};
  // Pins the form the cases start from: if the encoder wrote the row differently, the variations
  // below would no longer vary it.
  ASSERT_EQ(std::vector<std::uint8_t>(rec->delete_id_starts.begin(), rec->delete_id_starts.end()), written);
  // Errors in this table name columnar decoding as their stage, not rle decoding as in the op
  // table's bad values.
  const auto column_error = [](const char* what) {
    return "Decode error: (Failed to decode Columnar: `" + std::string(what) + "` during columnar decoding)";
  };
  // Values are zigzag deltas: byte 4 is peer index 2, one past the two peers, and byte 1 is -1,
  // which no index can be. The five-byte counter holds 2^32, which stands for 2^31 = 2147483648,
  // one above the 32-bit maximum.
  const std::vector<TableCase> cases{
      {"as written", written, ""},
      {"long column length", {1, 3, 0x82, 0, 1, 2, 2, 1, 16, 2, 1, 1}, ""},
      {"long group header", {1, 3, 2, 1, 2, 3, 0x81, 0, 16, 2, 1, 1}, ""},
      {"long counter", {1, 3, 2, 1, 2, 2, 1, 16, 3, 1, 0x81, 0}, ""},
      {"long column count", {1, 0x83, 0, 2, 1, 2, 2, 1, 16, 2, 1, 1}, ""},
      {"two runs in a column", {1, 3, 4, 1, 2, 1, 0, 2, 1, 16, 2, 1, 1}, ""},
      {"trailing byte", {1, 3, 2, 1, 2, 2, 1, 16, 2, 1, 1, 0}, ""},
      {"peer index past the peers", {1, 3, 2, 1, 4, 2, 1, 16, 2, 1, 1},
       MavoError::DecodeDataCorruptionError().to_string()},
      {"negative peer index", {1, 3, 2, 1, 1, 2, 1, 16, 2, 1, 1}, column_error("-1 cannot be safely converted from i128")},
      {"counter past 32 bits", {1, 3, 2, 1, 2, 6, 1, 0x80, 0x80, 0x80, 0x80, 0x10, 2, 1, 1},
       column_error("2147483648 cannot be safely converted from i128")},
      {"column past the end", {1, 3, 2, 1, 2, 2, 1, 16, 3, 1, 1}, column_error("length 3 exceeds the remaining bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = c.error.empty() ? described(b, block) : std::vector<std::string>{c.error};
    // Each case replaces the row in the block as first encoded, so its view stays valid and the
    // cases do not affect each other.
    EXPECT_EQ(outcome(b, with_field(bytes, rec->delete_id_starts, c.table)), expected);
  }
}

}  // namespace
