/*
 * Checks the CRC of whole strings against known values, then that feeding one in pieces gives the
 * same result.
 */
#include <gtest/gtest.h>

#include "primitives/crc32.h"

namespace primitives {
namespace {

TEST(Crc32, PublishedVectors) {
  struct Case { std::string_view input; std::uint32_t crc; };
  const Case cases[] = {
      {"123456789", 0xCBF43926u},
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(crc32(c.input), c.crc) << c.input;
}

TEST(Crc32, IncrementalEqualsOneShot) {
  Crc32 c;
  c.update("1234");
  // An empty piece in the middle must leave the state as it was.
  c.update("");
  c.update("56789");
  EXPECT_EQ(c.finish(), 0xCBF43926u);
}

}  // namespace
}  // namespace primitives
