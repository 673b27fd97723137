/*
 * Pins the edge cases of decoding, character properties, trimming and case mapping with small
 * literal tables, then compares is_alphabetic with the Unicode data over the whole code space.
 * Expected UTF-8 is mostly spelled as byte escapes, so it does not depend on the code under test.
 * The last test reads a system data file and is left out of Emscripten builds.
 */
#include "unicode/unicode.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  // Converted to a string_view by its terminator, so a case cannot contain a zero byte.
  const char* bytes;
  std::u32string expected;
};

TEST(Utf8, DecodesAndReplacesMaximalSubparts) {
  const DecodeCase cases[] = {
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xFF", U"\uFFFD"},
      {"\xE2\x82", U"\uFFFD"},               // truncated: one replacement
      {"\xE2\x82x", U"\uFFFDx"},             // the offending byte is read anew
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD"},         // overlong
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::decode_utf8(c.bytes), c.expected) << c.bytes;
    // Ties the count to the decoder: both must split ill-formed input in the same way.
    EXPECT_EQ(unicode::scalar_count(c.bytes), c.expected.size());
  }
  EXPECT_EQ(unicode::sanitize_utf8("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(Properties, WhiteSpaceAndAlphanumeric) {
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2000',
                     U'\u200A', U'\u2028', U'\u3000'})
    EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<unsigned>(c);
  // U+000E and U+200B lie one past the accepted ranges; U+FEFF and U+180E are invisible but lack
  // the property.
  for (char32_t c : {U'\u200B', U'\uFEFF', U'\u000E', U'a', U'\u180E'})
    EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u2167'));  // Roman numeral eight
  EXPECT_FALSE(unicode::is_alphanumeric(U'\u2022'));
  EXPECT_FALSE(unicode::is_alphanumeric(U'.'));
  EXPECT_EQ(unicode::trim("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(unicode::trim(" \u00A0 "), "");
}

TEST(CaseMapping, FullMappingsMayGrow) {
  // Takes in each route through to_upper_full: the simple mapping, the table, and the iota block,
  // where U+1F80 is a small form and U+1F8F a capital one.
  const std::pair<char32_t, std::u32string> upper[] = {
      {U'a', U"A"},          {U'\u00E9', U"\u00C9"},
      {U'\u00DF', U"SS"},    {U'\uFB01', U"FI"},
      {U'\uFB03', U"FFI"},   {U'\u0149', U"\u02BCN"},
      {U'\u1F80', U"\u1F08\u0399"}, {U'\u1F8F', U"\u1F0F\u0399"},
      {U'\u1FA3', U"\u1F6B\u0399"}, {U'\u1FB3', U"\u0391\u0399"},
      {U'1', U"1"},
  };
  for (const auto& [c, expected] : upper)
    EXPECT_EQ(unicode::to_upper_full(c), expected) << static_cast<unsigned>(c);
  EXPECT_EQ(unicode::to_lower("\xC4\xB0X\xC3\x89"), "i\xCC\x87x\xC3\xA9");
}

TEST(Utf16, PairsDecodeAndLoneSurrogatesBecomeReplacement) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"a\u00E9", "a\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDE00), u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {u"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode::utf16_to_utf8(in), out);
  // The letter a, the pair D83D DE00, then an odd 0x62, which must become U+FFFD and not the
  // letter b.
  const std::uint8_t le[] = {0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x62};
  EXPECT_EQ(unicode::decode_utf16le(le), "a\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

}  // namespace

#ifndef __EMSCRIPTEN__
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Alphabetic for every code point against the Unicode data files.
TEST(Properties, AlphabeticMatchesDerivedCoreProperties) {
  std::ifstream in("/usr/share/unicode/DerivedCoreProperties.txt");
  ASSERT_TRUE(in) << "install unicode-data (scripts/setup.sh)";
  // Starts all false, so code points the file does not list are expected to be non-alphabetic.
  std::vector<bool> alpha(0x110000);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    // Accepts a line only if Alphabetic is the first thing after the semicolon and its spaces.
    if (line.find("Alphabetic", semi) == std::string::npos ||
        line.find("Alphabetic", semi) != line.find_first_not_of(' ', semi + 1))
      continue;
    const std::string range = line.substr(0, semi);
    const auto dots = range.find("..");
    // stoul stops at the padding before the semicolon. 0041..005A gives 0x41 to 0x5A; a single
    // code point has no dots and serves as both ends.
    const unsigned long first = std::stoul(range.substr(0, dots), nullptr, 16);
    const unsigned long last =
        dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (unsigned long c = first; c <= last; ++c) alpha[c] = true;
  }
  int wrong = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // ++wrong runs only on a mismatch, so the first nine are printed and the rest just counted.
    if (unicode::is_alphabetic(c) != alpha[c] && ++wrong < 10)
      ADD_FAILURE() << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(wrong, 0);
  // One past the last code point, where the range check in category() has to answer.
  EXPECT_FALSE(unicode::is_alphabetic(0x110000));
}

}  // namespace
#endif
