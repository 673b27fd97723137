/*
 * Checks UTF-8 decoding, validation and encoding against hand-written tables. Each byte string is
 * decoded to the end into scalar-and-width steps, and the validator's expected answer is derived
 * from those same steps, so the two functions are held to one table. The encoder is checked
 * separately, by appending scalars to one string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

// Each step of the decoder: the scalar or none, and how far it moved.
struct Step {
  std::optional<char32_t> scalar;
  std::size_t width;
};

std::vector<Step> steps(std::string_view s) {
  std::vector<Step> out;
  std::size_t pos = 0;
  // Ends only if the decoder moves pos on bad input too; a step of width 0 would loop forever.
  while (pos < s.size()) {
    const std::size_t at = pos;
    auto c = base::next_utf8_scalar(s, pos);
    out.push_back({c, pos - at});
  }
  return out;
}

TEST(Utf8, DecoderStepsOverMaximalSubparts) {
  struct Case {
    const char* name;
    // Built from a literal, so it stops at a zero byte. A hex escape takes every hex digit after
    // it, hence split literals such as "\x82" "A".
    std::string bytes;
    std::vector<Step> want;
  } cases[] = {
      {"ascii and two-byte", "a\xC3\xA9", {{U'a', 1}, {U'\u00e9', 2}}},
      {"four-byte", "\xF0\x9F\x98\x80", {{U'\U0001F600', 4}}},
      {"cut three-byte is one subpart", "\xE2\x82" "A", {{std::nullopt, 2}, {U'A', 1}}},
      {"lone continuation", "\x80", {{std::nullopt, 1}}},
      {"overlong two-byte lead", "\xC0\xAF", {{std::nullopt, 1}, {std::nullopt, 1}}},
      {"overlong three-byte", "\xE0\x80\x80", {{std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}}},
      {"surrogate", "\xED\xA0\x80", {{std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       {{std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}}},
      {"bad byte is read again", "\xF0\x9F" "a", {{std::nullopt, 2}, {U'a', 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = steps(c.bytes);
    // Fatal, so the loop below cannot index past the end of want.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].scalar, c.want[i].scalar) << i;
      EXPECT_EQ(got[i].width, c.want[i].width) << i;
    }
    const bool valid = std::all_of(c.want.begin(), c.want.end(), [](const Step& s) { return s.scalar.has_value(); });
    EXPECT_EQ(base::is_valid_utf8(c.bytes), valid);
    // ASCII runs around it, long enough to be checked a word at a time.
    for (std::size_t before = 0; before <= 17; before += 3) {
      for (std::size_t after : {0, 5, 9}) {
        const std::string padded = std::string(before, 'x') + c.bytes + std::string(after, 'y');
        EXPECT_EQ(base::is_valid_utf8(padded), valid) << before << " " << after;
      }
    }
  }
}

TEST(Utf8, WriterReplacesWhatIsNoScalar) {
  std::string out;
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800}, char32_t{0x110000}}) {
    base::append_utf8(out, c);
  }
  // The surrogate and the value past U+10FFFF each become EF BF BD, which is U+FFFD.
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
