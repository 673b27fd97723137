// A damaged frame spoils only its own decode: the thread's decompressor
// serves every later frame as if the damaged one had never come.
#include <gtest/gtest.h>
#include <lz4frame.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "block_test_util.h"

namespace {

using namespace kvtest;
namespace compress = mavo_kv_store::compress;

// 268,435,456 bytes, far more than any text made here, so a decode fails on its limit only where a
// test passes a smaller one.
constexpr std::size_t kLimit = std::size_t{1} << 28;

// A file that cannot be opened yields an empty vector, not an error, which is why the repro test
// first asserts that both files have content.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

base::Result<Bytes, mavo_kv_store::Error> decode(const std::vector<std::uint8_t>& frame,
                                                std::size_t limit = kLimit) {
  return compress::decompress_to_bytes(frame, CompressionType::LZ4, limit);
}

// A frame that states its content size, as other writers make them.
std::vector<std::uint8_t> sized_frame(std::string_view plain, bool linked) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  // Stating the size adds eight bytes to the frame header, making it 15 bytes long: magic 4,
  // descriptor 2, size 8 and header checksum 1.
  prefs.frameInfo.contentSize = plain.size();
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  // The bound is the worst case for these preferences, so the single call below cannot run out of
  // room; the buffer is then cut to the bytes written.
  std::vector<std::uint8_t> out(LZ4F_compressFrameBound(plain.size(), &prefs));
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), plain.data(), plain.size(), &prefs);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> our_frame(std::string_view plain) {
  std::vector<std::uint8_t> out;
  compress::compress(out, K(plain), CompressionType::LZ4);
  return out;
}

// Compressible text of `n` bytes.
std::string plain_text(std::mt19937& rng, std::size_t n) {
  std::string s;
  while (s.size() < n) s += "note " + std::to_string(rng() % 50) + " ";
  // The loop overshoots by part of a note, and the cut brings the text to exactly n bytes.
  s.resize(n);
  return s;
}

TEST(Lz4Context, TheReproFramesSpoilNothingAfterThem) {
  const std::string dir = VELKORA_SHARED_DATA "/repro/lz4-context/";
  const std::vector<std::uint8_t> poison = read_file(dir + "poison.lz4");
  const std::vector<std::uint8_t> valid = read_file(dir + "valid.lz4");
  ASSERT_FALSE(poison.empty());
  ASSERT_FALSE(valid.empty());
  // Decoding the valid frame first shows that it is good and fixes the expected text before the
  // damaged frame touches the thread's decompressor.
  auto first = decode(valid);
  ASSERT_TRUE(first) << first.error().to_string();
  const std::string want = S(*first);
  EXPECT_EQ(want.size(), 50u);
  EXPECT_FALSE(decode(poison));
  for (int i = 0; i < 3; ++i) {
    auto again = decode(valid);
    ASSERT_TRUE(again) << "decode " << i << " after the damaged frame: " << again.error().to_string();
    EXPECT_EQ(S(*again), want);
  }
}

// Each way a decode can end inside a frame, then frames of both kinds.
TEST(Lz4Context, EveryStopInsideAFrameLeavesTheNextFrameWhole) {
  std::mt19937 rng(7);
  const std::string big = plain_text(rng, 200000);
  const std::string small = plain_text(rng, 3000);
  const std::vector<std::uint8_t> sized = sized_frame(big, false);
  std::vector<std::uint8_t> flipped = sized;
  // XOR with a non-zero constant changes the byte for certain. The middle of the frame lies within
  // compressed block data, and the content checksum catches damage that would still decompress.
  flipped[flipped.size() / 2] ^= 0x5a;
  flipped[flipped.size() / 2 + 1] ^= 0xa5;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> frame;
    std::size_t limit;
  };
  // The cases stop the decoder at different points: within the blocks, with output still to come
  // at 1,000 of 200,000 bytes, on bad data, and right after the 15-byte header, before any block
  // is read.
  const Case cases[] = {
      {"truncated", {sized.begin(), sized.begin() + static_cast<std::ptrdiff_t>(sized.size() / 3)}, kLimit},
      {"past the limit", sized, 1000},
      {"damaged block", flipped, kLimit},
      {"header only", {sized.begin(), sized.begin() + 15}, kLimit},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode(c.frame, c.limit)) << c.what;
    // The first of these frames directly follows the failed decode; the other two also follow a
    // good one.
    for (const auto& next : {our_frame(small), sized_frame(small, true), sized_frame(small, false)}) {
      auto r = decode(next);
      ASSERT_TRUE(r) << "after " << c.what << ": " << r.error().to_string();
      EXPECT_EQ(S(*r), small) << "after " << c.what;
    }
  }
}

TEST(Lz4Context, RandomDamagedAndValidFramesOnOneThread) {
  const std::vector<std::uint8_t> poison = read_file(VELKORA_SHARED_DATA "/repro/lz4-context/poison.lz4");
  std::mt19937 rng(20261228);
  std::size_t valid = 0;
  for (int i = 0; i < 600; ++i) {
    // Lengths run from 1 to 90,000, so the text is never empty and can span two 64 KiB blocks.
    const std::string plain = plain_text(rng, 1 + rng() % 90000);
    std::vector<std::uint8_t> frame;
    switch (rng() % 3) {
      case 0: frame = our_frame(plain); break;
      case 1: frame = sized_frame(plain, false); break;
      default: frame = sized_frame(plain, true); break;
    }
    // About two in three frames stay valid, some 400 of the 600, which leaves room above the 300
    // required at the end.
    if (rng() % 3 != 0) {
      auto r = decode(frame);
      ASSERT_TRUE(r) << "valid frame " << i << ": " << r.error().to_string();
      ASSERT_EQ(S(*r), plain) << "valid frame " << i;
      ++valid;
      continue;
    }
    // Damaged: cut, flipped bytes, the repro frame, or more than the limit.
    switch (rng() % 4) {
      // The new length is below the old one, so at least one byte is lost; it may be 0, an empty
      // input.
      case 0: frame.resize(rng() % frame.size()); break;
      case 1:
        // The mask is 1 to 255, never 0, so each XOR alters the byte it hits.
        for (int k = 0; k < 3; ++k) frame[rng() % frame.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        break;
      case 2: frame = poison; break;
      // The frame stays intact here and is stopped by the halved limit passed to decode below.
      default: break;
    }
    // A flipped byte may leave a frame that still decodes; only later frames matter.
    (void)decode(frame, plain.size() / 2);
  }
  EXPECT_GT(valid, 300u);
}

}  // namespace
