/*
 * Checks a store that keeps text as byte slices but addresses it by character ranges. A push takes
 * a slice with its character count and answers the start and end of the range it got; `slices`
 * then reads a range back as text with offsets. The texts mix one-byte and two-byte characters so
 * that byte and character counts differ.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/bytes.h"
#include "mavo_internal/diff_calc/tracker_texts.h"

namespace {

using mavo_internal::diff_calc::TrackerTexts;

struct Got {
  std::string text;
  std::uint32_t offset;
  bool operator==(const Got&) const = default;
};

std::vector<Got> slices(const TrackerTexts& t, std::uint32_t a, std::uint32_t b) {
  std::vector<Got> out;
  t.for_each_slice(a, b, [&](const base::BytesSlice& s, std::uint32_t off) {
    out.push_back({std::string(s.as_string_view()), off});
  });
  return out;
}

TEST(TrackerTexts, PushCutsLongNonAsciiTextIntoPieces) {
  base::AppendOnlyBytes arena;
  TrackerTexts t;
  EXPECT_EQ(*t.push(arena.push_str(""), 0), (TrackerTexts::Range{0, 0}));
  EXPECT_EQ(t.entry_count(), 0u);
  EXPECT_EQ(*t.push(arena.push_str(std::string(300, 'a')), 300), (TrackerTexts::Range{0, 300}));
  EXPECT_EQ(t.entry_count(), 1u);
  std::string two;
  // Each round adds one character of two bytes, so `two` has 300 characters in 600 bytes.
  for (int i = 0; i < 300; ++i) two += "\xC3\xA9";
  EXPECT_EQ(*t.push(arena.push_str(two), 300), (TrackerTexts::Range{300, 600}));
  EXPECT_EQ(t.entry_count(), 4u);  // 256 + 256 + 88 bytes
  // A range across the pieces comes back whole: they are adjacent bytes.
  auto s = slices(t, 310, 590);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text.size(), 280u * 2);
  EXPECT_EQ(s[0].offset, 0u);
  // The stated count must match the text: 299 is refused for 300 characters.
  EXPECT_FALSE(t.push(arena.push_str(two), 299).has_value());
}

TEST(TrackerTexts, SlicesFromSeveralBuffersKeepTheirOffsets) {
  base::AppendOnlyBytes a1, a2;
  TrackerTexts t;
  ASSERT_TRUE(t.push(a1.push_str("h\xC3\xA9llo"), 5));
  ASSERT_TRUE(t.push(a2.push_str("world"), 5));
  // Offsets count characters from the start of the range: four characters come from the first
  // buffer, so "wor" stands at 4 although five bytes precede it.
  EXPECT_EQ(slices(t, 1, 8), (std::vector<Got>{{"\xC3\xA9llo", 0}, {"wor", 4}}));
  EXPECT_EQ(slices(t, 3, 3), (std::vector<Got>{}));
  EXPECT_THROW(slices(t, 0, 11), base::Panic);
}

TEST(TrackerTexts, PushFromSkipsCharacters) {
  base::AppendOnlyBytes arena;
  TrackerTexts t;
  auto bytes = arena.push_str("\xC3\xA9\xC3\xA9x");
  EXPECT_EQ(*t.push_from(bytes, 3, 1), (TrackerTexts::Range{0, 2}));
  EXPECT_EQ(slices(t, 0, 2), (std::vector<Got>{{"\xC3\xA9x", 0}}));
  // Skipping all three characters is allowed and gives an empty range; skipping four is an error.
  EXPECT_EQ(*t.push_from(bytes, 3, 3), (TrackerTexts::Range{2, 2}));
  auto err = t.push_from(bytes, 3, 4);
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().to_string().find("skip is within the op text"), std::string::npos);
}

TEST(TrackerTexts, TheIndexSpaceEndsBeforeTheMarkers) {
  base::AppendOnlyBytes arena;
  TrackerTexts t;
  // A short slice is stored without counting, so it can stand for a full store.
  auto x = arena.push_str("x");
  ASSERT_TRUE(t.push(x, TrackerTexts::kMaxLen));
  // A full store still takes a push of zero characters; one character more fails.
  EXPECT_TRUE(t.push(x, 0));
  auto e = t.push(x, 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().to_string().find("rich-text tracker text exceeds the u32 index space"), std::string::npos);
}

}  // namespace
