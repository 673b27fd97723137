/*
 * Checks the UTF-8 counting helpers and StringSlice, which holds its text either as a range of an
 * append-only arena or as a string of its own. Lengths and split points count characters while
 * arena ranges count bytes, so many inputs carry multi-byte characters to keep the two apart.
 * Arena slices join when they touch in one buffer; owned strings report themselves mergeable while
 * their reserved room suffices. Broken text and positions past the end raise base::Panic.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/bytes.h"
#include "base/panic.h"
#include "mavo_internal/utils/string_slice.h"
#include "mavo_internal/utils/utf16.h"

namespace {

using mavo_internal::utils::StringSlice;
namespace utf16 = mavo_internal::utils::utf16;

TEST(Utf16, CountsScalarsAndUtf16Units) {
  struct Case {
    std::string bytes;
    std::uint64_t chars, units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"\xF0\x9F\x98\x80", 1, 2},           // outside the Basic Multilingual Plane
      {"a\xC3\xA9\xE4\xB8\xAD", 3, 3},       // 1-, 2- and 3-byte characters
      {"\xEF\xBF\xBF\xF0\x90\x80\x80", 2, 3}, // U+FFFF then U+10000
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::count_unicode_chars(c.bytes), c.chars) << c.bytes;
    EXPECT_EQ(utf16::count_utf16_len(c.bytes), c.units) << c.bytes;
  }
  // A truncated 3-byte character at the end still counts one unit.
  EXPECT_EQ(utf16::count_utf16_len("a\xE4\xB8"), 2u);
  // The cut character above passes, but a lone lead byte or a stray continuation byte panics.
  EXPECT_THROW(utf16::count_utf16_len("a\xF0"), base::Panic);
  EXPECT_THROW(utf16::count_utf16_len("\x80"), base::Panic);
  EXPECT_THROW(utf16::count_unicode_chars("\xC3"), base::Panic);
  EXPECT_THROW(utf16::count_unicode_chars("\xED\xA0\x80"), base::Panic);  // a surrogate
}

TEST(StringSlice, ArenaSlicesShareTheirBuffer) {
  base::AppendOnlyBytes arena;
  arena.push_str("0123456789");
  base::BytesSlice bytes = arena.push_str("ab\xC3\xA9xy");  // bytes 10..16
  StringSlice s = StringSlice::new_(bytes);
  EXPECT_EQ(s.rle_len(), 5u);
  StringSlice right = s.split(3);  // byte offset 4
  EXPECT_EQ(s.arena_slice()->start(), 10u);
  EXPECT_EQ(s.arena_slice()->end(), 14u);
  EXPECT_EQ(right.arena_slice()->start(), 14u);
  EXPECT_EQ(right.arena_slice()->end(), 16u);
  EXPECT_TRUE(right.arena_slice()->same_buffer(*s.arena_slice()));
  // The left piece ends at byte 14, where the right one starts.
  EXPECT_TRUE(s.can_merge(right));
  StringSlice joined = s;
  joined.merge_right(right);
  EXPECT_EQ(joined.as_str(), "ab\xC3\xA9xy");
  // Growing to the left must reach the same range, bytes 10 to 16, as growing to the right did.
  right.merge_left(s);
  EXPECT_EQ(right, joined);
  EXPECT_EQ(s._slice(1, 3).as_str(), "b\xC3\xA9");
  EXPECT_EQ(s.split(3).rle_len(), 0u);  // at its length: an empty right piece

  // Equal contents on another buffer never merge; neither does a gap.
  base::AppendOnlyBytes other;
  StringSlice a = StringSlice::new_(arena.push_str("cd"));
  StringSlice b = StringSlice::new_(other.push_str("cd"));
  EXPECT_FALSE(StringSlice::new_(arena.slice(0, 2)).can_merge(b));
  // The dash takes the byte between "cd" and "ef", so the two share a buffer without touching.
  arena.push_str("-");
  EXPECT_FALSE(a.can_merge(StringSlice::new_(arena.push_str("ef"))));
  EXPECT_THROW(a.merge_right(b), base::Panic);
  EXPECT_FALSE(StringSlice("x").can_merge(a));
  // Arena slices never take insertions.
  StringSlice ins("z");
  EXPECT_FALSE(a.try_insert(0, ins));
}

TEST(StringSlice, OwnedStringsMergeOnlyWithinTheirReservedBytes) {
  StringSlice copied("abc");
  StringSlice x("x");
  EXPECT_FALSE(copied.can_merge(x));
  EXPECT_FALSE(copied.try_insert(1, x));
  // A refused insertion leaves the argument's text in place.
  EXPECT_EQ(x.as_str(), "x");
  EXPECT_TRUE(copied.can_merge(StringSlice("")));

  StringSlice del = StringSlice::empty_value();
  EXPECT_EQ(del.owned_capacity(), 32u);
  StringSlice fits(std::string(32, 'q'));
  EXPECT_TRUE(del.can_merge(fits));
  EXPECT_FALSE(del.can_merge(StringSlice(std::string(33, 'q'))));
  StringSlice mid("\xC3\xA9");
  StringSlice w = StringSlice::empty_value();
  StringSlice ab("ab");
  ASSERT_TRUE(w.try_insert(0, ab));
  ASSERT_TRUE(w.try_insert(1, mid));
  EXPECT_EQ(w.as_str(), "a\xC3\xA9" "b");
  // The text has three characters in four bytes: 4 would be its end in bytes, but positions count
  // characters.
  EXPECT_THROW(w.try_insert(4, x), base::Panic);  // beyond the text

  // Owned splits give the tail exactly its length; the head keeps its room.
  StringSlice tail = w.split(1);
  EXPECT_EQ(tail.as_str(), "\xC3\xA9" "b");
  // Two bytes for the accented letter and one for the b.
  EXPECT_EQ(tail.owned_capacity(), 3u);
  EXPECT_EQ(w.owned_capacity(), 32u);
  StringSlice empty = tail._slice(1, 1);
  EXPECT_EQ(empty.as_str(), "");
  EXPECT_EQ(empty.owned_capacity(), 0u);
  // Merges grow the buffer when they must.
  StringSlice grown("ab");
  grown.merge_right(StringSlice("cd"));
  grown.merge_left(StringSlice("_"));
  EXPECT_EQ(grown.as_str(), "_abcd");
}

TEST(StringSlice, ChecksAndDebugForm) {
  base::AppendOnlyBytes arena;
  base::BytesSlice bad = arena.push_str("\xFF");
  // The arena takes arbitrary bytes; the check for valid text comes when a slice is made of them.
  EXPECT_THROW(StringSlice::new_(bad), base::Panic);
  EXPECT_THROW(StringSlice(std::string("\xC3")), base::Panic);
  EXPECT_THROW(StringSlice("abc").split(4), base::Panic);
  // Quote, backslash and newline come out escaped, the accented letter as it is.
  EXPECT_EQ(StringSlice("a\"b\\\n\xC3\xA9").debug(), "StringSlice { bytes: \"a\\\"b\\\\\\n\xC3\xA9\" }");
}

}  // namespace
