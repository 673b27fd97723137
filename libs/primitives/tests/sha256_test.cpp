/*
 * Checks SHA-256 from two sides: whole messages against known digests, and a message fed in two
 * pieces against the one-call result. The second test compares the library only with itself, so it
 * relies on the first for correct values.
 */
#include <gtest/gtest.h>

#include <string>

#include "primitives/sha256.h"

namespace primitives {
namespace {

TEST(Sha256, PublishedVectors) {
  struct Case { std::string input; std::string_view digest; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
       "klmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
  }
}

TEST(Sha256, PiecewiseEqualsOneShot) {
  // Pieces that straddle the 64-byte blocks and the 56-byte padding edge.
  std::string text(200, 'x');
  // A period of 26 does not divide 64, so neighbouring blocks differ and a repeated or swapped
  // block would change the digest.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  // 119 is 64 + 55, one whole block and 55 bytes; 0 makes the first update empty.
  for (std::size_t cut : {0, 1, 55, 56, 63, 64, 65, 119, 128}) {
    Sha256 s;
    s.update(text.data(), cut);
    s.update(text.data() + cut, text.size() - cut);
    EXPECT_EQ(s.finish(), sha256(text.data(), text.size())) << cut;
  }
}

}  // namespace
}  // namespace primitives
