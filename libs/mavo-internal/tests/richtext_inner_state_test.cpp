/*
 * Checks InnerRichtextState at entity level: converting indexes, caching cursors, choosing where
 * typed text lands, marking, removing and reading back. Text comes in through a Typist and styles
 * through mark_with_entity_index, or through single anchors when a test needs an unusual order. An
 * entity index counts scalars and anchors, whereas Unicode and event indexes skip anchors, and the
 * expected numbers follow from that difference. Attributes come from a separate map of style
 * ranges, so anchors inserted by hand need annotate_style_range before their style shows.
 */
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "richtext_fixture.h"

namespace {

using mavo_common::MavoValue;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::richtext_state::ContinuousIndexConverter;
using mavo_internal::container::richtext::richtext_state::EntityRangeInfo;
using mavo_internal::container::richtext::richtext_state::InnerRichtextState;
using mavo_internal::container::richtext::richtext_state::PosCache;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::container::richtext::style_range_map::StyleOpRef;
using mavo_internal::cursor::PosType;
using namespace richtext_fixture;

// Wraps one end of a style as an element, which lets a test place Start and End independently.
RichtextStateChunk anchor(const StyleOpRef& op, AnchorType t) {
  return RichtextStateChunk(RichtextStateChunk::Style{op, t});
}

// The attributes of each scalar's text, as "text:keys" pieces.
std::string describe(const InnerRichtextState& s) {
  std::string out;
  for (const auto& span : s.iter()) {
    out += "[" + std::string(span.text.as_str());
    std::vector<std::string> keys;
    for (const auto& [k, v] : span.attributes.map) keys.push_back(k.to_string());
    // Sorted so that the expected strings do not depend on the order of the attribute map.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) out += " " + k;
    out += "]";
  }
  return out;
}

TEST(RichtextTree, CachesAndConversionsAroundAnchors) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcd");
  const StyleOpRef op = bold(50);
  // ab, Start, cd, End
  s.insert_elem_at_entity_index(4, anchor(op, AnchorType::End));
  // The End went in first, at 4, so this insert at 2 does not need an adjusted index. The entities
  // are now a 0, b 1, Start 2, c 3, d 4, End 5.
  s.insert_elem_at_entity_index(2, anchor(op, AnchorType::Start));
  // The three text lengths are all 4 because the text is ASCII; the last number is the entity
  // length, which adds the two anchors.
  EXPECT_EQ(s.tree().root_cache(), (PosCache{4, 4, 4, 6}));
  // Goes from an index to a cursor and back to an entity index, which shows on which side of an
  // anchor the query landed.
  auto to_entity = [&](std::size_t i, PosType unit) {
    auto q = mavo_internal::container::richtext::richtext_state::query_index(s.tree(), i, unit);
    return s.get_index_from_cursor(q->cursor, PosType::Entity);
  };
  // Unicode 2 could mean before or after Start; the query goes past the anchor, to c at entity 3.
  // In the same way Unicode 4 goes past End to 6.
  EXPECT_EQ(to_entity(2, PosType::Unicode), 3u);
  EXPECT_EQ(to_entity(4, PosType::Unicode), 6u);
  EXPECT_EQ(to_entity(2, PosType::Entity), 2u);
  EXPECT_EQ(s.index_to_event_index(2, PosType::Entity), 2u);
  EXPECT_EQ(s.index_to_event_index(5, PosType::Entity), 4u);
  // An event index is handed back as it is, even beyond the text's length of 4.
  EXPECT_EQ(s.index_to_event_index(7, PosType::Event), 7u);
  EXPECT_EQ(InnerRichtextState().index_to_event_index(3, PosType::Bytes), 0u);

  // A text that starts with anchors: Unicode 0 lands after them.
  InnerRichtextState lead = s;
  // The arguments are a start and a length: a and b go, leaving Start, c, d, End.
  lead.drain_by_entity_index(0, 2);
  EXPECT_EQ(lead.to_string(), "cd");
  auto q0 = mavo_internal::container::richtext::richtext_state::query_index(lead.tree(), 0, PosType::Unicode);
  EXPECT_EQ(lead.get_index_from_cursor(q0->cursor, PosType::Entity), 1u);
}

TEST(RichtextTree, Utf16IndexBetweenSurrogateHalves) {
  Typist t;
  InnerRichtextState s;
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x80
  // escape.
  t.type(s, 0, "a\xF0\x9F\x98\x80" "b");
  using mavo_internal::container::richtext::richtext_state::query_index;
  // In UTF-16 the a is unit 0, the emoji units 1 and 2, and b unit 3. Index 2 falls between the
  // halves and is taken back to the start of the emoji, scalar offset 1.
  EXPECT_EQ(query_index(s.tree(), 2, PosType::Utf16)->cursor.offset, 1u);
  EXPECT_EQ(query_index(s.tree(), 3, PosType::Utf16)->cursor.offset, 2u);
  EXPECT_EQ(s.index_to_event_index(3, PosType::Utf16), 2u);
  // Event index 2 is just after the emoji: 1 byte for a plus 4 for the emoji gives 5.
  EXPECT_EQ(s.event_index_to_index(2, PosType::Bytes), 5u);
  EXPECT_EQ(s.event_index_to_index(3, PosType::Utf16), 4u);
}

TEST(RichtextTree, CursorCacheHitsInsideTheCachedRunAndClearsOutside) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "0123456789");
  t.peer = 2;  // another peer: a leaf of its own
  t.type(s, 10, "abcde");
  // Typing leaves a cursor behind, here in the second peer's leaf, which starts at entity 10.
  ASSERT_TRUE(s.cursor_cache());
  EXPECT_EQ(*s.get_cache_leaf_start_index(PosType::Entity), 10u);
  struct Case {
    std::size_t index;
    std::optional<std::size_t> offset;
  };
  // The leaf covers 10 to 15 with its end included, so 15 is a hit at offset 5 and 16 is a miss.
  for (const Case& c : {Case{15, 5}, Case{12, 2}, Case{10, 0}, Case{16, std::nullopt}}) {
    // Fills the cache again for each case, because a miss empties it.
    s.get_entity_index_for_text_insert(12, PosType::Unicode);
    auto r = s.try_get_cache_or_clean(c.index, PosType::Entity);
    EXPECT_EQ(r.has_value(), c.offset.has_value()) << c.index;
    if (r && c.offset) {
      EXPECT_EQ(r->offset, *c.offset) << c.index;
    }
    EXPECT_EQ(s.cursor_cache().has_value(), c.offset.has_value()) << c.index;
  }
  s.get_entity_index_for_text_insert(12, PosType::Unicode);
  // One before the leaf's start is a miss as well, and the cursor is dropped.
  EXPECT_FALSE(s.try_get_cache_or_clean(9, PosType::Entity));
  EXPECT_FALSE(s.cursor_cache());
}

TEST(RichtextTree, ContinuousConverterReusesItsLeaf) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcdef");
  // Start goes in at 2, which shifts the end of the range, so End lands at 5 and not at 4. Entity
  // 3 is therefore c with event index 2, and the full entity length 8 maps to event 6.
  s.mark_with_entity_index(2, 4, bold(50));  // ab S cd E ef
  ContinuousIndexConverter conv(s.tree());
  EXPECT_EQ(conv.convert_entity_index_to_event_index(0), 0u);
  EXPECT_EQ(conv.convert_entity_index_to_event_index(1), 1u);
  EXPECT_EQ(conv.convert_entity_index_to_event_index(3), 2u);
  EXPECT_EQ(conv.convert_entity_index_to_event_index(5), 4u);
  EXPECT_EQ(conv.convert_entity_index_to_event_index(5), 4u);
  EXPECT_EQ(conv.convert_entity_index_to_event_index(8), 6u);
  // Indexes must not go down from call to call. Repeating 5 above is fine, but 4 after 8 panics.
  EXPECT_THROW(conv.convert_entity_index_to_event_index(4), base::Panic);
}

// Bold expands after, link expands on neither side.
TEST(RichtextInsert, WhereTypedTextLandsAndWhatItInherits) {
  struct Case {
    const char* name;
    bool use_link;
    std::size_t index;
    std::size_t entity;
    const char* after;
  };
  // After the mark the entities are Start 0, a 1, b 2, End 3. At the end of the text, bold gives
  // entity 3, before End, so x becomes bold; link gives 4, after End, so x stays plain. At the
  // start both give 0, before the Start anchor.
  const Case cases[] = {
      {"bold end", false, 2, 3, "[abx bold]"},
      {"bold start", false, 0, 0, "[x][ab bold]"},
      {"link end", true, 2, 4, "[ab link][x]"},
      {"link start", true, 0, 0, "[x][ab link]"},
  };
  for (const Case& c : cases) {
    Typist t;
    InnerRichtextState s;
    t.type(s, 0, "ab");
    s.mark_with_entity_index(0, 2, c.use_link ? link(10) : bold(10));
    auto [e, cur] = s.get_entity_index_for_text_insert(c.index, PosType::Unicode);
    EXPECT_EQ(e, c.entity) << c.name;
    t.type(s, e, "x");
    EXPECT_EQ(describe(s), c.after) << c.name;
    s.check();
  }
}

TEST(RichtextInsert, AnUnmarkNeverPullsTextInside) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcd");
  // Before and after the removal's start anchor: 0x86 has both expand bits.
  s.mark_with_entity_index(2, 4, style("bold", MavoValue(), 0x86, 10));
  // The Start anchor sits at entity 2, so the answer 2 puts new text in front of it; 3 would put
  // it inside the removal.
  EXPECT_EQ(s.get_entity_index_for_text_insert(2, PosType::Unicode).first, 2u);
}

TEST(RichtextInsert, TwoEndsInBothOrders) {
  // b, End(link), End(bold): over End(link), stop before End(bold): bold only.
  {
    Typist t;
    InnerRichtextState s;
    t.type(s, 0, "ab");
    s.mark_with_entity_index(0, 2, bold(10));  // S(b) a b E(b)
    // End goes in before Start so that index 3 still means the place after b. The order becomes
    // S(link) S(bold) a b E(link) E(bold), entities 0 to 5.
    s.insert_elem_at_entity_index(3, anchor(link(11), AnchorType::End));
    s.insert_elem_at_entity_index(0, anchor(link(11), AnchorType::Start));
    // Anchors put in one by one do not style the text, so the range is annotated by hand. It runs
    // from 0 up to but not including 5 and so takes in the link's End at 4.
    s.annotate_style_range(0, 5, link(11));
    auto [e, cur] = s.get_entity_index_for_text_insert(2, PosType::Unicode);
    // Entity 5 lies after the link's End and before the bold's, so x is bold without the link.
    EXPECT_EQ(e, 5u);
    t.type(s, e, "x");
    EXPECT_EQ(describe(s), "[ab bold link][x bold]");
  }
  // b, End(bold), End(link): stops at once, inside both.
  {
    Typist t;
    InnerRichtextState s;
    t.type(s, 0, "ab");
    const StyleOpRef l = link(10);
    s.mark_with_entity_index(0, 2, l);  // S(l) a b E(l)
    const StyleOpRef b = bold(11);
    s.insert_elem_at_entity_index(3, anchor(b, AnchorType::End));
    // Placed at 1, after the link's Start, which makes bold the inner style: S(link) S(bold) a b
    // E(bold) E(link).
    s.insert_elem_at_entity_index(1, anchor(b, AnchorType::Start));
    s.annotate_style_range(1, 5, b);
    auto [e, cur] = s.get_entity_index_for_text_insert(2, PosType::Unicode);
    // Bold's End at 4 comes first and holds the text before it, so the link's End behind it is not
    // passed, and x gets both styles.
    EXPECT_EQ(e, 4u);
    t.type(s, e, "x");
    EXPECT_EQ(describe(s), "[abx bold link]");
  }
}

TEST(RichtextInsert, TextEndingInAnchors) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "ab");
  s.mark_with_entity_index(0, 2, link(10));
  // The range 1 to 4 covers a, b and the first End, giving S S a b E E. Neither link expands, so
  // the insert position is past both, at length 6.
  s.mark_with_entity_index(1, 4, link(11));  // a second link, both end at the end
  EXPECT_EQ(s.get_entity_index_for_text_insert(2, PosType::Unicode).first, s.len_entity());
  s.mark_with_entity_index(0, 6, bold(12));
  // Bold's End is now the last of 8 entities and does expand, so the position passes the two link
  // Ends and stops at 7.
  EXPECT_EQ(s.get_entity_index_for_text_insert(2, PosType::Unicode).first, s.len_entity() - 1);
}

TEST(RichtextInsert, MarkingAddsTwoAnchorsAroundTheRange) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcd");
  s.mark_with_entity_index(1, 3, bold(10));
  EXPECT_EQ(s.len_entity(), 6u);
  std::vector<std::string> kinds;
  s.for_each_elem([&](const RichtextStateChunk& e) {
    kinds.push_back(e.is_text() ? std::string(e.as_text()->as_str())
                                : e.as_style()->anchor_type == AnchorType::Start ? "S" : "E");
  });
  // The text is split at the anchors alone, so bc remains one element.
  EXPECT_EQ(kinds, (std::vector<std::string>{"a", "S", "bc", "E", "d"}));
  auto ranges = s.style_ranges()->iter();
  ASSERT_EQ(ranges.size(), 1u);
  // The style range takes in both of its anchors: Start at 1 up to End at 4, with 5 as the
  // exclusive end.
  EXPECT_EQ(ranges[0].start, 1u);
  EXPECT_EQ(ranges[0].end, 5u);
  EXPECT_TRUE(s.range_has_style_key(2, 3, StyleKey::Key("bold")));
  // An empty range has no style, even at a place inside the bold text.
  EXPECT_FALSE(s.range_has_style_key(2, 2, StyleKey::Key("bold")));
  EXPECT_TRUE(s.range_has_style_key_value(1, 5, StyleKey::Key("bold"), MavoValue::from(true)));
  // The key and value must hold over the whole range, and the plain a at entity 0 breaks that.
  EXPECT_FALSE(s.range_has_style_key_value(0, 5, StyleKey::Key("bold"), MavoValue::from(true)));
  InnerRichtextState empty;
  // Marking needs a text that is not empty; here it panics.
  EXPECT_THROW(empty.mark_with_entity_index(0, 0, bold(1)), base::Panic);
}

TEST(RichtextInsert, TypingAtOnePlaceStaysOneLeaf) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "start");
  s.mark_with_entity_index(0, 5, bold(1000));
  // The entity index is 6: Start at 0, then five letters, with End at 6. Text typed there stays
  // before End.
  std::size_t at = s.get_entity_index_for_text_insert(5, PosType::Unicode).first;
  const std::size_t leaves = s.tree().leaf_count();
  // A second peer stops the new letters from joining the leaf of "start". Their own counters run
  // on one after another, so the 50 inserts can share a single leaf.
  t.peer = 2;
  for (int k = 0; k < 50; ++k) {
    auto [e, cur] = s.get_entity_index_for_text_insert(5 + static_cast<std::size_t>(k), PosType::Unicode);
    EXPECT_EQ(e, at);
    t.type(s, e, "k");
    ++at;
  }
  EXPECT_EQ(s.tree().leaf_count(), leaves + 1);
  EXPECT_EQ(describe(s), "[start bold][" + std::string(50, 'k') + " bold]");
}

TEST(RichtextRemove, RemovingAnEndTakesTheStyleOffItsRange) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abc");
  s.mark_with_entity_index(0, 3, bold(10));  // S a b c E
  // Removes the End anchor at entity 4. An anchor has no event width, so the event range is empty,
  // at 3.
  auto info = s.drain_by_entity_index(4, 1);
  EXPECT_EQ(info.event_start, 3u);
  EXPECT_EQ(info.event_end, 3u);
  ASSERT_TRUE(info.affected_style_range);
  EXPECT_EQ(info.affected_style_range->entity_start, 0u);
  // Measured after the removal: the style ran from 0 to 5, and without its End the part that loses
  // bold is 0 to 4, or 0 to 3 in event positions.
  EXPECT_EQ(info.affected_style_range->entity_end, 4u);
  EXPECT_EQ(info.affected_style_range->event_start, 0u);
  EXPECT_EQ(info.affected_style_range->event_end, 3u);
  EXPECT_TRUE(s.style_ranges()->iter().empty());
  EXPECT_EQ(describe(s), "[abc]");
}

TEST(RichtextRemove, RemovingAStartKeepsTheRestOfTheRange) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcd");
  s.mark_with_entity_index(1, 3, bold(10));  // a S b c E d
  std::vector<std::string> removed;
  // The range ends inside the run bc, so the run is cut and the callback gets just its b.
  auto info = s.drain_by_entity_index(0, 3, [&](const RichtextStateChunk& e) {
    removed.push_back(e.is_text() ? std::string(e.as_text()->as_str()) : "anchor");
  });
  EXPECT_EQ(removed, (std::vector<std::string>{"a", "anchor", "b"}));
  EXPECT_EQ(info.event_start, 0u);
  // Two letters were removed, and the Start between them adds nothing to the event length.
  EXPECT_EQ(info.event_end, 2u);
  // Losing the Start does not end the style: c stays bold up to its End, so there is no range to
  // report.
  EXPECT_FALSE(info.affected_style_range);
  EXPECT_EQ(describe(s), "[c bold][d]");
}

TEST(RichtextRemove, InsideARunAndTheWholeText) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abc");
  s.drain_by_entity_index(1, 1);
  auto ranges = s.get_text_entity_ranges(0, 2, PosType::Unicode);
  ASSERT_EQ(ranges.size(), 2u);
  // The c keeps its id, counter 2, after b is taken out; ids are not renumbered.
  EXPECT_EQ(ranges[1].id_start, mavo_common::ID(1, 2));
  // Two entities remain, so removing 2 from index 1 would run to 3 and panics. The removal of both
  // right after shows that the text was still intact.
  EXPECT_THROW(s.drain_by_entity_index(1, 2), base::Panic);
  s.drain_by_entity_index(0, 2);
  EXPECT_TRUE(s.tree().empty());
  s.check();
}

TEST(RichtextRead, EntityRangesStablePositionsAndValue) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcd");
  s.insert_elem_at_entity_index(2, anchor(bold(50, 9), AnchorType::Start));
  auto ranges = s.get_text_entity_ranges(0, 4, PosType::Unicode);
  ASSERT_EQ(ranges.size(), 2u);
  // The fields are the first id, the entity start and end, and the event length. Entity 2 is the
  // anchor and belongs to neither range, so the second one starts at 3 while its ids follow on
  // directly.
  EXPECT_EQ(ranges[0], (EntityRangeInfo{mavo_common::ID(1, 0), 0, 2, 2}));
  EXPECT_EQ(ranges[1], (EntityRangeInfo{mavo_common::ID(1, 2), 3, 5, 2}));
  // A range past the end gives an empty list here, not a panic.
  EXPECT_TRUE(s.get_text_entity_ranges(0, 5, PosType::Unicode).empty());
  EXPECT_EQ(s.get_stable_position_at_event_index(0, PosType::Unicode), mavo_common::ID(1, 0));
  EXPECT_EQ(s.get_stable_position_at_event_index(2, PosType::Event), mavo_common::ID(1, 2));
  // No scalar follows the end of the text, so there is no id to return.
  EXPECT_FALSE(s.get_stable_position_at_event_index(4, PosType::Unicode));
  EXPECT_THROW(s.get_stable_position_at_event_index(0, PosType::Bytes), base::Panic);

  Typist u;
  InnerRichtextState v;
  u.type(v, 0, "abcd");
  v.mark_with_entity_index(0, 2, bold(10));
  const MavoValue value = v.get_richtext_value();
  ASSERT_TRUE(value.as_list());
  ASSERT_EQ((*value.as_list())->size(), 2u);
  mavo_common::value::MavoMap first;
  first.emplace("insert", MavoValue::from("ab"));
  // Attributes form a nested map, and an unstyled span such as "cd" has no such entry at all.
  mavo_common::value::MavoMap attrs;
  attrs.emplace("bold", MavoValue::from(true));
  first.emplace("attributes", MavoValue::from(attrs));
  mavo_common::value::MavoMap second;
  second.emplace("insert", MavoValue::from("cd"));
  EXPECT_EQ(value, MavoValue::from(std::vector<MavoValue>{MavoValue::from(first), MavoValue::from(second)}));

  // A later Null bold over the same text: no attribute left.
  v.mark_with_entity_index(1, 3, style("bold", MavoValue(), 0x84, 11));
  const MavoValue after = v.get_richtext_value();
  // The removal's lamport 11 beats the mark's 10, so ab and cd have equal attributes and come out
  // as one span.
  ASSERT_EQ((*after.as_list())->size(), 1u);
}

TEST(RichtextRead, IterRangeCutsAtStyleBoundaries) {
  Typist t;
  InnerRichtextState s;
  t.type(s, 0, "abcdef");
  s.mark_with_entity_index(2, 4, bold(10));  // ab S cd E ef
  // Entities 1 to 7 are b, Start, c, d, End, e. The anchors come out as pieces of their own and
  // count as styled, which gives lengths 1, 1, 2, 1, 1.
  auto pieces = s.iter_range(1, 7);
  std::vector<std::pair<std::size_t, bool>> got;
  for (const auto& p : pieces) got.emplace_back(p.chunk.rle_len(), !p.styles->empty());
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, bool>>{{1, false}, {1, true}, {2, true}, {1, true}, {1, false}}));
  // An empty range panics, and so does one that ends at 9 when the text has 8 entities.
  EXPECT_THROW(s.iter_range(3, 3), base::Panic);
  EXPECT_THROW(s.iter_range(0, 9), base::Panic);
}

// The style map ends in one element longer than any text, and text typed
// after a mark makes it longer still: reading into it must not cut a piece
// at a wrapped position (32-bit size_t).
TEST(RichtextRead, IterRangeIntoTheUnstyledTail) {
  struct Case {
    const char* typed_after;
    std::size_t start;
    std::vector<std::pair<std::size_t, bool>> pieces;
  };
  // The marked text takes entities 0 to 3 with End at 3, and the typed text starts at 4. The 14
  // letters from c to p give a length of 18, so starting at 3 yields End and then 14 letters, and
  // starting at 5 yields the last 13.
  const Case cases[] = {
      {"", 0, {{1, true}, {2, true}, {1, true}}},
      {"c", 0, {{1, true}, {2, true}, {1, true}, {1, false}}},
      {"cdefghijklmnop", 3, {{1, true}, {14, false}}},
      {"cdefghijklmnop", 5, {{13, false}}},
  };
  for (const Case& c : cases) {
    Typist t;
    InnerRichtextState s;
    t.type(s, 0, "ab");
    s.mark_with_entity_index(0, 2, bold(10));  // S ab E
    t.peer = 2;
    // Inserts straight after End. Asking get_entity_index_for_text_insert would place the text
    // before it and make it bold.
    t.type(s, s.len_entity(), c.typed_after);
    std::vector<std::pair<std::size_t, bool>> got;
    for (const auto& p : s.iter_range(c.start, s.len_entity())) got.emplace_back(p.chunk.rle_len(), !p.styles->empty());
    EXPECT_EQ(got, c.pieces) << c.typed_after << " from " << c.start;
  }
}

}  // namespace
