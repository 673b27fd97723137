/*
 * Checks TextChunk, a run of text with the id of its first character and its length in characters
 * and UTF-16 units; RichtextStateChunk, which holds such a run or a style anchor; ropes built from
 * these; and StrSlice. Text cut off in front moves counter and lamport of the id forward by the
 * same number of characters. Joining two runs therefore needs adjacent bytes as well as ids that
 * continue.
 */
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/panic.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/container/richtext/str_slice.h"
#include "mavo_internal/delta/richtext_chunk_delta.h"

namespace {

using mavo_common::IdFull;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::delta::RichtextChunkRope;

TEST(TextChunk, SplitAndSliceAdvanceTheId) {
  base::AppendOnlyBytes arena;
  // Characters of 1, 2 and 4 bytes, taking 1, 1 and 2 UTF-16 units: 7 bytes, 4 units and 3
  // characters, so a mix-up of measures shows.
  TextChunk c = TextChunk::new_(arena.push_str("a\xC3\xA9\xF0\x9F\x98\x80"), IdFull(7, 10, 20));
  EXPECT_EQ(c.unicode_len, 3);
  EXPECT_EQ(c.utf16_len, 4);
  TextChunk mid = c._slice(1, 3);
  EXPECT_EQ(mid.as_str(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(mid.utf16_len, 3);
  // The slice starts at character 1, so lamport 10 and counter 20 each go up by one.
  EXPECT_EQ(mid.id, IdFull(7, 11, 21));
  // An empty range is refused here rather than giving an empty chunk.
  EXPECT_THROW(c._slice(2, 2), base::Panic);
  TextChunk right = c.split(2);
  EXPECT_EQ(c.as_str(), "a\xC3\xA9");
  EXPECT_EQ(c.utf16_len, 2);
  EXPECT_EQ(right.as_str(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(right.id, IdFull(7, 12, 22));
  EXPECT_EQ(right.utf16_len, 2);
  EXPECT_TRUE(c.can_merge(right));
  TextChunk back = right;
  // The joined run now begins with c's first character, so it must take over c's id.
  back.merge_left(c);
  EXPECT_EQ(back.id, IdFull(7, 10, 20));
  EXPECT_EQ(back.unicode_len, 3);
  EXPECT_EQ(back.utf16_len, 4);
}

TEST(TextChunk, MergeNeedsAdjacentBytesAndContinuingIds) {
  base::AppendOnlyBytes arena;
  auto bytes_ab = arena.push_str("ab");
  auto bytes_cd = arena.push_str("cd");
  struct Case {
    IdFull right_id;
    bool merges;
  };
  // The left run has two characters from lamport 0 and counter 0, so a right run that continues it
  // has 2 for both, on the same peer.
  const Case cases[] = {
      {IdFull(1, 2, 2), true},
      {IdFull(1, 3, 2), false},  // lamport does not continue
      {IdFull(1, 2, 3), false},  // a gap of one counter
      {IdFull(2, 2, 2), false},  // another peer
  };
  for (const auto& c : cases) {
    TextChunk a = TextChunk::new_(bytes_ab, IdFull(1, 0, 0));
    TextChunk b = TextChunk::new_(bytes_cd, c.right_id);
    EXPECT_EQ(a.can_merge(b), c.merges) << c.right_id.debug_string();
    RichtextChunkRope rope;
    rope.push_insert(a).push_insert(b);
    // The rope joins neighbours by the same rule, so its item count mirrors can_merge.
    EXPECT_EQ(rope.item_count(), c.merges ? 1u : 2u);
  }
  TextChunk a = TextChunk::new_(bytes_ab, IdFull(1, 0, 0));
  // The bytes of a run do not start where they end, so it cannot follow itself.
  EXPECT_THROW(a.merge_right(a), base::Panic);
}

TEST(RichtextStateChunk, AnchorsHaveLengthOneAndNeverJoin) {
  RichtextStateChunk empty;
  EXPECT_EQ(empty.rle_len(), 0u);
  // The empty chunk carries the largest peer number, with lamport and counter 0.
  EXPECT_EQ(empty.as_text()->id, IdFull(~0ull, 0, 0));
  RichtextStateChunk anchor(RichtextStateChunk::Style{nullptr, AnchorType::End});
  EXPECT_EQ(anchor.rle_len(), 1u);
  EXPECT_FALSE(anchor.can_merge(anchor));
  EXPECT_FALSE(empty.can_merge(anchor));
  // An anchor has no inside to cut, and even offset 0 panics.
  EXPECT_THROW(anchor.split(0), base::Panic);
  EXPECT_THROW(anchor.merge_right(empty), base::Panic);
  EXPECT_EQ(anchor._slice(0, 1), anchor);
  EXPECT_EQ(anchor.debug(), "Style { anchor_type: End }");

  // In a rope an anchor is one unit; a pure deletion is the empty chunk.
  base::AppendOnlyBytes arena;
  RichtextChunkRope rope;
  rope.push_insert(TextChunk::new_(arena.push_str("xy"), IdFull(3, 0, 0)))
      .push_insert(anchor)
      .push_delete(2);
  EXPECT_EQ(rope.len(), 3u);
  // The rope's length covers the two letters and the anchor, 3 in all; delta_len adds the 2
  // deleted units.
  EXPECT_EQ(rope.total_len().delta_len, 5);
  rope.delete_(1, 1);
  EXPECT_EQ(rope.len(), 2u);
  rope.insert_value(4, TextChunk::new_(arena.push_str("z"), IdFull(3, 9, 9)));
  // Position 4 lies beyond the 2 units left, x and the anchor. The gap of 2 counts towards the
  // length, and with z that makes 5.
  EXPECT_EQ(rope.len(), 5u);
}

TEST(TextChunk, OffsetsInBothUnits) {
  base::AppendOnlyBytes arena;
  const TextChunk c = TextChunk::new_(arena.push_str("a\xC3\xA9\xF0\x9F\x98\x80"), IdFull(1, 0, 0));
  struct Case {
    bool utf16;
    std::size_t offset;
    bool ok;
    std::size_t value;
  };
  // For a refused offset, value is the error: the index of the character the offset falls into, or
  // the character count when it lies past the end. Byte 5 is inside the last character, which
  // starts at byte 3, so the error is 2.
  const Case cases[] = {
      {false, 0, true, 0}, {false, 1, true, 1}, {false, 2, false, 1}, {false, 3, true, 2},
      {false, 5, false, 2}, {false, 7, true, 3}, {false, 8, false, 3},  //
      {true, 2, true, 2},  {true, 3, false, 2}, {true, 4, true, 3},   {true, 5, false, 3},
  };
  for (const Case& k : cases) {
    auto r = k.utf16 ? c.utf16_offset_to_unicode(k.offset) : c.utf8_offset_to_unicode(k.offset);
    EXPECT_EQ(r.has_value(), k.ok) << k.utf16 << " " << k.offset;
    EXPECT_EQ(r ? *r : r.error(), k.value) << k.utf16 << " " << k.offset;
  }
  // ASCII and empty runs map every offset to itself, even past their end.
  const TextChunk ascii = TextChunk::new_(arena.push_str("abc"), IdFull(1, 3, 3));
  EXPECT_EQ(*ascii.utf8_offset_to_unicode(9), 9u);
  EXPECT_EQ(*ascii.utf16_offset_to_unicode(9), 9u);
  EXPECT_EQ(*TextChunk::new_empty().utf8_offset_to_unicode(4), 4u);
}

TEST(TextChunk, DeleteAdvancesTheIdOfWhatRemains) {
  base::AppendOnlyBytes arena;
  const base::BytesSlice abc = arena.push_str("abc");
  TextChunk mid = TextChunk::new_(abc, IdFull(7, 10, 20));
  // Deleting from the middle leaves the front in the chunk and returns the rest as a new one. Its
  // id skips the kept and the deleted character: 10 + 2 and 20 + 2.
  auto [right, n] = mid.delete_by_entity_index(1, 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(mid.as_str(), "a");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->as_str(), "c");
  EXPECT_EQ(right->id, IdFull(7, 12, 22));

  TextChunk prefix = TextChunk::new_(abc, IdFull(7, 10, 20));
  // With nothing left in front, the chunk itself becomes the remainder and no second piece is
  // returned.
  EXPECT_FALSE(prefix.delete_by_entity_index(0, 2).first);
  EXPECT_EQ(prefix.as_str(), "c");
  EXPECT_EQ(prefix.id, IdFull(7, 12, 22));

  TextChunk all = TextChunk::new_(abc, IdFull(7, 10, 20));
  EXPECT_FALSE(all.delete_by_entity_index(0, 3).first);
  EXPECT_EQ(all.unicode_len, 0);
  // A chunk deleted whole also lets go of the arena's buffer.
  EXPECT_FALSE(all.bytes.same_buffer(abc));

  TextChunk wide = TextChunk::new_(arena.push_str("a\xC3\xA9\xF0\x9F\x98\x80z"), IdFull(7, 0, 0));
  // Index and count are in characters: the 2 removed here take up 6 bytes, and z, the fourth
  // character, keeps counter 3.
  auto [tail, m] = wide.delete_by_entity_index(1, 2);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(wide.utf16_len, 1);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->as_str(), "z");
  EXPECT_EQ(tail->id, IdFull(7, 3, 3));
}

TEST(RichtextStateChunk, TryNewRefusesBytesThatAreNotUtf8) {
  using mavo_internal::container::richtext::richtext_state::Utf8Error;
  EXPECT_TRUE(RichtextStateChunk::try_new(base::BytesSlice::from_string("h\xC3\xA9"), IdFull(1, 0, 0)));
  struct Case {
    const char* bytes;
    Utf8Error error;
  };
  // The error holds the number of valid bytes in front, then the length of the bad sequence, or
  // nothing when the text ends in the middle of a character. In the last case x is valid and three
  // bytes of a four-byte character follow before z breaks it off: 1 and 3.
  const Case cases[] = {
      {"ab\xFF", {2, 1}},
      {"a\xC3", {1, std::nullopt}},
      {"a\xE0\x80\x80", {1, 1}},   // overlong
      {"\xED\xA0\x80", {0, 1}},    // a surrogate
      {"x\xF0\x9F\x98z", {1, 3}},
  };
  for (const Case& c : cases) {
    auto r = RichtextStateChunk::try_new(base::BytesSlice::from_string(c.bytes), IdFull(1, 0, 0));
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error(), c.error) << c.bytes;
  }
}

TEST(StrSlice, SplitsAtAScalarPosition) {
  using mavo_internal::container::richtext::StrSlice;
  const StrSlice s = StrSlice::new_from_str("h\xC3\xA9llo");
  auto [l, r] = s.split_at_unicode_pos(2);
  EXPECT_EQ(l.as_str(), "h\xC3\xA9");
  EXPECT_EQ(r.as_str(), "llo");
  EXPECT_TRUE(l.bytes().same_buffer(r.bytes()));
  // A position past the end is clamped: everything goes left and the right part is empty.
  auto [all, none] = s.split_at_unicode_pos(10);
  EXPECT_EQ(all.as_str(), s.as_str());
  EXPECT_TRUE(none.empty());
}

}  // namespace
