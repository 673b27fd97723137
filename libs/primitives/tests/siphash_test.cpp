/*
 * Checks SipHash in its 2-4 form against reference values, then checks that a message written in
 * two parts gives the same hash as one call. Both tests share the key and the message pattern, in
 * which byte i holds the value i.
 */
#include "primitives/siphash.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Vectors of the reference paper: key 00..0f, message 00..(n-1).
struct Vector {
  std::size_t n;
  std::uint64_t hash;
};

constexpr Vector kVectors[] = {
    {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},
    {2, 0x0d6c8009d9a94f5aULL},  {3, 0x85676696d7fb7e2dULL},
    {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
    {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
};

// Key bytes 00 to 07 read as a little-endian word: the first byte, 00, is the lowest.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceVectors24) {
  std::vector<std::uint8_t> msg(64);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (const auto& v : kVectors)
    EXPECT_EQ(primitives::siphash_2_4(kK0, kK1, msg.data(), v.n), v.hash) << v.n;
}

TEST(SipHash, StreamingMatchesOneShotAcrossSplits) {
  std::vector<std::uint8_t> msg(63);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (std::size_t split : {0u, 1u, 7u, 8u, 9u, 62u}) {
    primitives::SipHasher h(kK0, kK1, 2, 4);
    h.write(msg.data(), split);
    h.write(msg.data() + split, msg.size() - split);
    // The vector for n = 63: seven 8-byte words and 7 bytes left over.
    EXPECT_EQ(h.finish(), 0x958a324ceb064572ULL) << split;
  }
  // The round counts are real parameters.
  EXPECT_NE(primitives::siphash_1_3(kK0, kK1, msg.data(), 8),
            primitives::siphash_2_4(kK0, kK1, msg.data(), 8));
}

}  // namespace
