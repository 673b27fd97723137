/*
 * Checks MD5 digests against known values, and then that splitting the input between two updates
 * does not change the digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "primitives/md5.h"

namespace primitives {
namespace {

TEST(Md5, Rfc1321Vectors) {
  struct Case { std::string input; std::string_view digest; };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << c.input;
}

TEST(Md5, PiecewiseEqualsOneShot) {
  // Pieces that straddle the 64-byte blocks and the 56-byte padding edge.
  std::string text(200, 'x');
  // Varied letters make a misplaced or swapped piece change the digest, which equal bytes could
  // hide.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  // With 55 bytes the padding still fits in one block; with 56 it needs a second.
  for (std::size_t len : {55, 56, 63, 64, 65, 120, 200}) {
    // A cut at 0, or at the full length, also tests an update with no bytes.
    for (std::size_t cut : {0, 1, 55, 56, 63, 64}) {
      if (cut > len) continue;
      Md5 s;
      s.update(text.data(), cut);
      s.update(text.data() + cut, len - cut);
      EXPECT_EQ(s.finish(), md5(text.data(), len)) << len << " " << cut;
    }
  }
}

}  // namespace
}  // namespace primitives
