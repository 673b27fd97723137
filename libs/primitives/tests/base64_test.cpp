/*
 * Checks the Base64 functions against known pairs in both directions, then the decoder's lenience
 * and the exact error for each kind of bad text.
 */
#include "primitives/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Kind = primitives::Base64Error::Kind;

// Uses EXPECT because ASSERT needs a function returning void; a failed decode gives an empty
// string.
std::string decoded(std::string_view text) {
  auto r = primitives::base64_decode(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::string(r->begin(), r->end()) : std::string();
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, code] : vectors) {
    EXPECT_EQ(primitives::base64_encode(plain, std::string_view(plain).size()), code);
    EXPECT_EQ(decoded(code), plain);
  }
  // These bits split into 62, 63, 62, 63, covering the last two characters of the alphabet.
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(primitives::base64_encode(high, 3), "+/+/");
}

// Y and R give 24 and 17, or 12 bits 0x611; the byte is 0x61, "a", and the low four bits are
// dropped.
TEST(Base64, LeftOverBitsAreIgnored) { EXPECT_EQ(decoded("YR=="), "a"); }

struct BadCase {
  const char* text;
  primitives::Base64Error error;
};

// Length is checked before anything else, so a trailing line break shows up as length 5.
TEST(Base64, Errors) {
  const BadCase cases[] = {
      {"YQ", {Kind::InvalidLength, 2}},
      {"YQ==\n", {Kind::InvalidLength, 5}},
      {"YQ==YWJj", {Kind::InvalidPadding, 0}},
      {"Y===", {Kind::InvalidPadding, 0}},
      {"====", {Kind::InvalidPadding, 0}},
      {"YW=j", {Kind::InvalidByte, 2}},
      {"YWJjY W=", {Kind::InvalidByte, 5}},
      {"YWJj\xC3\xA9YQ", {Kind::InvalidByte, 4}},
  };
  for (const auto& c : cases) {
    auto r = primitives::base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
