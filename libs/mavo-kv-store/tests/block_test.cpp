/*
 * Checks how key-value blocks are built, encoded, decoded and iterated, along with the LZ4 framing
 * and little-endian readers they rest on. A builder takes entries until its size budget is spent
 * and is consumed by build(), which yields either a normal block of entries or a large block
 * holding one value. Encoding appends the payload, compressed or not, and a four-byte checksum.
 * Decoding needs the large flag, the first key and the compression type besides those bytes, since
 * the bytes carry none of them. The helpers flatten blocks into string pairs so that built,
 * decoded and hand-made blocks can be compared.
 */
#include <gtest/gtest.h>

#include <random>

#include "block_test_util.h"

namespace {

using namespace kvtest;

std::vector<std::pair<std::string, std::string>> entries(const BlockPtr& b) {
  std::vector<std::pair<std::string, std::string>> out;
  BlockIter it(b);
  while (auto e = it.next()) out.emplace_back(S(e->key), S(e->value));
  return out;
}

// Each entry read from the back is put in front of the earlier ones, so the result is ascending
// and compares directly with that of entries().
std::vector<std::pair<std::string, std::string>> entries_back(const BlockPtr& b) {
  std::vector<std::pair<std::string, std::string>> out;
  BlockIter it(b);
  while (auto e = it.next_back()) out.emplace(out.begin(), S(e->key), S(e->value));
  return out;
}

// Entry i's common byte and suffix as the block stores them.
std::pair<int, std::string> stored_key(const Block& b, std::size_t i) {
  // Needs a normal block and an i of at least 1: entry 0 stores only its value, as the first key
  // is kept outside the entry data. A later entry is one common byte, a two-byte little-endian
  // suffix length, the suffix and then the value, hence the suffix at p + 3.
  const auto& n = *b.normal();
  const std::uint8_t* p = n.data.data() + n.offsets[i];
  const std::size_t len = utils::load_u16_le(p + 1);
  return {p[0], std::string(reinterpret_cast<const char*>(p + 3), len)};
}

// A first entry is accepted even when it exceeds the budget. The comparison is strict: 11 bytes at
// a budget of 10 give a large block, while 4,096 bytes at a budget of 4,096 still give a normal
// one.
TEST(BlockBuilder, LargeValuesStandAlone) {
  struct Case { std::size_t block_size; std::size_t value_len; bool large; };
  const Case cases[] = {
      {4096, 65536, true},    // longer than any normal block holds
      {10, 11, true},         // longer than the budget
      {65535, 65535, false},  // fills the entry data exactly
      {4096, 4096, false},
  };
  for (const auto& c : cases) {
    BlockBuilder b(c.block_size);
    ASSERT_TRUE(b.add(K("k"), K(std::string(c.value_len, 'v'))));
    EXPECT_FALSE(b.add(K("l"), K("x"))) << c.value_len;  // every further entry is refused
    BlockPtr block = std::move(b).build();
    EXPECT_EQ(block->is_large(), c.large);
    EXPECT_EQ(block->len(), 1u);
    EXPECT_EQ(S(block->last_key()), "k");
    // Holds for both kinds of block: a lone first entry has no header and its key is not in the
    // data, so the data is the value alone.
    EXPECT_EQ(block->data().size(), c.value_len);
  }
}

TEST(BlockBuilder, RefusesPastBudgetAndEmptyKeys) {
  BlockBuilder b(40);
  // A refused empty key leaves nothing behind, so the next add still becomes the first entry.
  EXPECT_FALSE(b.add(K(""), K("v")));
  EXPECT_TRUE(b.is_empty());
  // The terms are the value, its two-byte offset, and a trailer of two count bytes and four
  // checksum bytes. The key adds nothing, being the first.
  ASSERT_TRUE(b.add(K("a"), K("0123456789")));  // 10 + 2 + 6 = 18
  // Estimated size 18 + 3 + suffix 1 + value 18 = 40: equal to the budget is accepted.
  ASSERT_TRUE(b.add(K("b"), K(std::string(18, 'x'))));
  // The total may end above the budget of 40, because the check leaves out the new entry's own
  // two-byte offset. Entry data takes 10 + 22, two offsets take 4 and the trailer 6, which makes
  // 42.
  EXPECT_EQ(b.estimated_size(), 10u + 22u + 4u + 6u);
  // 42 + 3 + suffix 1 + value 0 = 46, above 40, so even an empty value no longer fits.
  EXPECT_FALSE(b.add(K("c"), K("")));  // refused, builder unchanged
  EXPECT_EQ(b.estimated_size(), 42u);
  EXPECT_EQ(entries(std::move(b).build()).size(), 2u);
}

TEST(BlockBuilder, StoresKeysAgainstTheFirstKey) {
  const std::string long_first = std::string(300, 'p') + "z";
  struct Case { std::string first, key; int common; std::string suffix; };
  // The common byte counts the leading bytes shared with the first key. If the whole first key is
  // shared, 0 is stored and the suffix is the full key. The count stops at 255, the most one byte
  // holds: in the third case 301 bytes are shared, 255 are recorded, and the suffix keeps the
  // other 45 letters and zz. The cap is reached before the end of the first key, so the rule for
  // extended keys does not apply there.
  const Case cases[] = {
      {"ab", "abc", 0, "abc"},                       // extends the first key
      {"abc", "abd", 2, "d"},                        // differs at position 2
      {long_first, std::string(300, 'p') + "zz", 255, std::string(45, 'p') + "zz"},
      {"a", "b", 0, "b"},
  };
  for (const auto& c : cases) {
    BlockBuilder b(4096);
    ASSERT_TRUE(b.add(K(c.first), K("1")));
    ASSERT_TRUE(b.add(K(c.key), K("2")));
    BlockPtr block = std::move(b).build();
    EXPECT_EQ(stored_key(*block, 1), std::make_pair(c.common, c.suffix)) << c.key.size();
    EXPECT_EQ(S(block->last_key()), c.key);
  }
}

class EncodeRoundTrip : public ::testing::TestWithParam<CompressionType> {};

TEST_P(EncodeRoundTrip, DecodesWhatItEncodedAndKeepsStoredBytes) {
  BlockBuilder b(4096);
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < 50; ++i) {
    std::string k = "key/" + std::to_string(1000 + i);
    // Values are empty when i is a multiple of 7 or of 13 and otherwise 1 to 12 bytes long, so
    // zero-length values are covered at the first entry and in between.
    std::string v = i % 7 == 0 ? "" : std::string(i % 13, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(b.add(K(k), K(v)));
    want.emplace_back(k, v);
  }
  BlockPtr block = std::move(b).build();
  std::vector<std::uint8_t> out;
  const CompressionType used = block->encode(out, GetParam());
  EXPECT_EQ(used, GetParam());  // repetitive data compresses
  if (used == CompressionType::LZ4) {
    // Frame descriptor: version 1, independent blocks, no checksums, no
    // content size, no dictionary; 64 KiB blocks.
    ASSERT_GT(out.size(), 6u);
    // The first four bytes are the LZ4 frame magic number 0x184D2204 in little-endian order. In
    // 0x60 the top bits 01 are the version and the next bit marks independent blocks; 0x40 carries
    // size code 4, for 64 KiB.
    EXPECT_EQ(hex(KeyView(out.data(), 6)), "04224d186040");
  }
  auto decoded = Block::try_decode(Bytes::from_bytes(out), false, Key(K("key/1000").begin(), K("key/1000").end()), used);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(entries(*decoded), want);
  EXPECT_EQ(entries_back(*decoded), want);

  // Same compression: the stored bytes come back unchanged.
  std::vector<std::uint8_t> again;
  EXPECT_EQ((*decoded)->encode(again, used), used);
  EXPECT_EQ(again, out);
  // The other compression is encoded afresh, as the fresh block would be.
  const CompressionType other = used == CompressionType::LZ4 ? CompressionType::None : CompressionType::LZ4;
  std::vector<std::uint8_t> fresh, redone;
  block->encode(fresh, other);
  (*decoded)->encode(redone, other);
  // The fresh block has no stored bytes to hand back and encodes from its entries. The decoded one
  // must arrive at the same bytes, and not return those it was decoded from, which are in the
  // wrong compression.
  EXPECT_EQ(redone, fresh);
  EXPECT_NE(redone, out);
}

INSTANTIATE_TEST_SUITE_P(Compressions, EncodeRoundTrip,
                         ::testing::Values(CompressionType::None, CompressionType::LZ4));

TEST(BlockEncode, IncompressibleDataFallsBackToNone) {
  std::mt19937 rng(7);
  const std::string noise = random_bytes(rng, 3000);
  for (bool large : {false, true}) {
    // The 3,000 bytes exceed a budget of 100 but fit in 4,096, so the same noise goes through both
    // kinds of block.
    BlockBuilder b(large ? 100 : 4096);
    ASSERT_TRUE(b.add(K("k"), K(noise)));
    BlockPtr block = std::move(b).build();
    ASSERT_EQ(block->is_large(), large);
    std::vector<std::uint8_t> out;
    // The return value is the compression really used, and it is what a later decode must be
    // given: LZ4 was asked for here, yet the bytes are plain.
    EXPECT_EQ(block->encode(out, CompressionType::LZ4), CompressionType::None);
    auto decoded = Block::try_decode(Bytes::from_bytes(out), large, Key{'k'}, CompressionType::None);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(entries(*decoded), (std::vector<std::pair<std::string, std::string>>{{"k", noise}}));
    // Payload then checksum.
    const std::size_t n = out.size() - 4;
    // The checksum covers the payload as written, after any compression, and is little-endian.
    EXPECT_EQ(utils::load_u32_le(out.data() + n), utils::checksum({out.data(), n}));
  }
}

// A stored normal block from raw entry data, offsets and count.
std::vector<std::uint8_t> raw_block(std::vector<std::uint8_t> data, std::vector<std::uint16_t> offsets,
                                    std::optional<std::uint16_t> count = std::nullopt) {
  // The trailer follows the entry data directly: one u16 for each offset, then the count. Passing
  // a count lets it disagree with the number of offsets, as two of the damaged cases need.
  for (auto o : offsets) utils::put_u16_le(data, o);
  utils::put_u16_le(data, count.value_or(static_cast<std::uint16_t>(offsets.size())));
  utils::put_u32_le(data, 0);  // not verified when decoding
  return data;
}

TEST(BlockDecode, RefusesDamagedBlocks) {
  struct Case { const char* name; std::vector<std::uint8_t> stored; std::string first_key; bool large; };
  std::vector<std::uint8_t> huge(65536, 0);
  // Entry 0 is just the value v, so entry 1 starts at offset 1. For example {'v', 0, 1, 0, 'b'}
  // reads as the value v, then common 0, suffix length 1 and suffix b: key b, which repeats the
  // first key. A count of 5 without offsets asks for ten bytes that are not there, and a common
  // byte of 2 cannot be met by the one-letter first key b.
  const std::vector<Case> cases = {
      {"empty first key", raw_block({'v'}, {0}), "", false},
      {"empty first key, large", {'v', 0, 0, 0, 0}, "", true},
      {"shorter than the checksum", {0, 0, 0}, "a", false},
      {"one byte payload", {7, 0, 0, 0, 0}, "a", false},
      {"count 0", raw_block({}, {}, 0), "a", false},
      {"offsets do not fit", raw_block({}, {}, 5), "a", false},
      {"entry data past 65535", raw_block(huge, {0}), "a", false},
      {"offset 0 not 0", raw_block({'v', 'w'}, {1}), "a", false},
      {"offset 1 past the data", raw_block({'v'}, {0, 9}), "a", false},
      {"entry shorter than its header", raw_block({'v', 0, 1}, {0, 1}), "a", false},
      {"suffix past the entry", raw_block({'v', 0, 5, 0, 'b'}, {0, 1}), "a", false},
      {"key out of order", raw_block({'v', 0, 1, 0, 'a'}, {0, 1}), "b", false},
      {"duplicate key", raw_block({'v', 0, 1, 0, 'b'}, {0, 1}), "b", false},
      {"empty rebuilt key", raw_block({'v', 0, 0, 0}, {0, 1}), "b", false},
      {"common longer than the first key", raw_block({'v', 2, 1, 0, 'c'}, {0, 1}), "b", false},
      {"offsets going back", raw_block({'v', 0, 1, 0, 'c', 0, 1, 0, 'd'}, {0, 5, 1}), "b", false},
  };
  for (const auto& c : cases) {
    auto r = Block::try_decode(Bytes::from_bytes(c.stored), c.large, Key(c.first_key.begin(), c.first_key.end()),
                               CompressionType::None);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid bytes)") << c.name;
  }
  // The well-formed neighbour of those cases decodes.
  auto ok = Block::try_decode(Bytes::from_bytes(raw_block({'v', 1, 1, 0, 'd', 0, 1, 0, 'c', 'x'}, {0, 1, 5})),
                              false, Key{'b'}, CompressionType::None);
  ASSERT_TRUE(ok.has_value());
  // Entry 1 takes one byte of the first key b and adds d, giving bd; it ends at offset 5, where
  // its suffix ends, so its value is empty. Entry 2 shares nothing, has suffix c, and keeps the
  // last byte x as its value.
  EXPECT_EQ(entries(*ok), (std::vector<std::pair<std::string, std::string>>{{"b", "v"}, {"bd", ""}, {"c", "x"}}));
}

TEST(BlockDecode, DamagedOrOversizedFramesAreDecodeErrors) {
  // Not a frame at all.
  auto bad = Block::try_decode(Bytes::from_bytes(raw_block({'v'}, {0})), false, Key{'a'}, CompressionType::LZ4);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), mavo_kv_store::Error::Kind::DecodeError);

  // A frame cut short.
  std::vector<std::uint8_t> frame;
  mavo_kv_store::compress::compress(frame, K(std::string(1000, 'x') + std::string(1, 0) + std::string(1, 0) + "\x01"), CompressionType::LZ4);
  // The frame has no content checksum, so it closes with a four-byte end mark. Dropping three
  // bytes leaves the compressed data whole and only that mark incomplete.
  std::vector<std::uint8_t> cut(frame.begin(), frame.end() - 3);
  // The last four bytes are taken as the checksum, so without this padding the decoder would strip
  // four more bytes of the frame itself.
  utils::put_u32_le(cut, 0);
  auto truncated = Block::try_decode(Bytes::from_bytes(cut), false, Key{'a'}, CompressionType::LZ4);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().to_string(), "Decode error: (LZ4 frame: truncated frame)");

  // A normal block can never inflate past 196,607 bytes: a frame that does is
  // refused before the rest is inflated.
  std::vector<std::uint8_t> bomb;
  mavo_kv_store::compress::compress(bomb, K(std::string(300000, '\0')), CompressionType::LZ4);
  EXPECT_LT(bomb.size(), 2000u);
  utils::put_u32_le(bomb, 0);
  auto big = Block::try_decode(Bytes::from_bytes(bomb), false, Key{'a'}, CompressionType::LZ4);
  ASSERT_FALSE(big.has_value());
  // The limit is the largest normal payload: 65,535 bytes of entry data, 65,535 offsets of two
  // bytes each and the two-byte count, 65,535 + 131,070 + 2 = 196,607.
  EXPECT_EQ(big.error().to_string(), "Decode error: (LZ4 frame: inflates past 196607 bytes)");
}

TEST(Decompress, StopsAtTheLimit) {
  std::vector<std::uint8_t> frame;
  mavo_kv_store::compress::compress(frame, K(std::string(100000, 'z')), CompressionType::LZ4);
  // The limit is inclusive: 100,000 bytes pass at a limit of 100,000 and fail at one less.
  for (std::size_t limit : {std::size_t{99999}, std::size_t{100000}}) {
    std::vector<std::uint8_t> out = {1, 2};
    auto r = mavo_kv_store::compress::decompress(out, frame, CompressionType::LZ4, limit);
    EXPECT_EQ(r.has_value(), limit == 100000);
    EXPECT_EQ(out.size(), r ? 100002u : 2u);  // appends, or leaves the output as it was
  }
  // Two frames back to back read as their concatenation; an empty input is no frame.
  std::vector<std::uint8_t> two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  std::vector<std::uint8_t> out;
  // The limit applies to the sum of all frames in the input, so two frames of 100,000 bytes need
  // 200,000.
  EXPECT_TRUE(mavo_kv_store::compress::decompress(out, two, CompressionType::LZ4, 200000).has_value());
  EXPECT_EQ(out.size(), 200000u);
  EXPECT_FALSE(mavo_kv_store::compress::decompress(out, {}, CompressionType::LZ4, 10).has_value());
}

TEST(CompressionType, ConvertsFromItsByte) {
  EXPECT_EQ(*mavo_kv_store::compress::compression_type_from_u8(0), CompressionType::None);
  EXPECT_EQ(*mavo_kv_store::compress::compression_type_from_u8(1), CompressionType::LZ4);
  auto r = mavo_kv_store::compress::compression_type_from_u8(2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid compression type: 2)");
  EXPECT_EQ(mavo_kv_store::compress::debug_name(CompressionType::LZ4), "LZ4");
}

TEST(LittleEndianReaders, RefuseShortInput) {
  const std::uint8_t b[] = {1, 2, 3, 4, 5};
  auto r32 = utils::get_u32_le(b);
  ASSERT_TRUE(r32.has_value());
  EXPECT_EQ(r32->first, 0x04030201u);
  // A reader returns the value together with the unread rest. One byte is left of five, too short
  // for a u16, and after skipping it even a u8 is refused.
  EXPECT_EQ(r32->second.size(), 1u);
  EXPECT_FALSE(utils::get_u16_le(r32->second).has_value());
  EXPECT_FALSE(utils::get_u8_le(r32->second.subspan(1)).has_value());
  EXPECT_EQ(utils::get_u32_le({b, 3}).error().to_string(), "Decode error: (Invalid bytes)");
}

class BlockIterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BlockBuilder b(4096);
    for (const char* k : {"b", "d", "f", "h"}) ASSERT_TRUE(b.add(K(k), K(std::string("v") + k)));
    block = std::move(b).build();
    // The 11-byte value is over the budget of 4, which makes this a large block with a single key.
    BlockBuilder l(4);
    ASSERT_TRUE(l.add(K("m"), K("large value")));
    large = std::move(l).build();
  }
  // Takes the iterator by value, so running it to the end uses up a copy and leaves a caller's
  // named iterator where it was.
  static std::string keys(BlockIter it) {
    std::string s;
    while (auto e = it.next()) s += S(e->key);
    return s;
  }
  BlockPtr block, large;
};

TEST_F(BlockIterTest, SeeksFromBothEnds) {
  struct Case { std::string key; std::string from, upto; };
  // Seeking forward starts at the first key not below the target; seeking back ends with the last
  // key not above it. A stored key such as b is therefore in both results, while the absent c
  // splits the block into b and dfh.
  const Case cases[] = {
      {"a", "bdfh", ""}, {"b", "bdfh", "b"}, {"c", "dfh", "b"},
      {"h", "h", "bdfh"}, {"i", "", "bdfh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys(BlockIter::new_seek_to_key(block, K(c.key))), c.from) << c.key;
    EXPECT_EQ(keys(BlockIter::new_back_to_key(block, K(c.key))), c.upto) << c.key;
  }
  const Case large_cases[] = {{"l", "m", ""}, {"m", "m", "m"}, {"n", "", "m"}};
  for (const auto& c : large_cases) {
    EXPECT_EQ(keys(BlockIter::new_seek_to_key(large, K(c.key))), c.from) << c.key;
    EXPECT_EQ(keys(BlockIter::new_back_to_key(large, K(c.key))), c.upto) << c.key;
  }
  // Both ends narrowed on one iterator: only what lies between.
  auto it = BlockIter::new_seek_to_key(block, K("c"));
  it.back_to_key(K("g"));
  // Seeking to c drops b, and seeking back to g drops h. The second call narrows the range left by
  // the first and does not reset its front.
  EXPECT_EQ(keys(it), "df");
}

TEST_F(BlockIterTest, EndsMeetWithoutRepeating) {
  BlockIter it(block);
  std::string seen;
  // The turns give b, h, d and f; the last two find the ends already met and must return nothing,
  // from either side.
  for (int i = 0; i < 6; ++i) {
    auto e = i % 2 == 0 ? it.next() : it.next_back();
    if (e) seen += S(e->key);
  }
  EXPECT_EQ(seen, "bhdf");
  EXPECT_FALSE(it.peek_next_curr_value().has_value());
  BlockIter f(block);
  f.finish();
  EXPECT_FALSE(f.next().has_value());
  EXPECT_FALSE(f.next_back().has_value());
}

}  // namespace
