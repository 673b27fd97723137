/*
 * Seeds a tracker from hand-written richtext chunks and checks which ids survive, in which order
 * and with which lamports. The seeding tests build chunks through Fixture and style, hand them to
 * seed_tracker_from_chunks with a version vector, and read the outcome from the tracker and the
 * styles list, both filled in place. The last test covers seed_version, which picks one of two
 * version vectors.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/bytes.h"
#include "mavo_internal/diff_calc/richtext_seed.h"
#include "vv_of.h"

namespace {

using mavo_common::ID;
using mavo_common::IdFull;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::StyleOp;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::container::richtext::tracker::Tracker;
using mavo_internal::diff_calc::RichtextStyles;
using mavo_internal::diff_calc::seed_tracker_from_chunks;
using mavo_internal::diff_calc::seed_version;
using test_support::vv_of;

struct Fixture {
  base::AppendOnlyBytes arena;
  RichtextStateChunk text(const char* s, mavo_common::PeerID peer, int counter) {
    // The lamport is counter + 100, so a mix-up of the two shows: text starting at counter 2 has
    // lamport 102.
    return TextChunk::new_(arena.push_str(s), IdFull(peer, static_cast<std::uint32_t>(counter + 100), counter));
  }
  static RichtextStateChunk anchor(const std::shared_ptr<const StyleOp>& op, AnchorType t) {
    return RichtextStateChunk::Style{op, t};
  }
};

std::shared_ptr<const StyleOp> style(mavo_common::PeerID peer, int cnt) {
  auto op = std::make_shared<StyleOp>();
  op->peer = peer;
  op->cnt = cnt;
  op->lamport = static_cast<std::uint32_t>(cnt + 50);
  return op;
}

TEST(RichtextSeed, RebuildsTheDocumentOrderUnderHistoryIds) {
  Fixture f;
  auto bold = style(1, 5);
  // One style op takes two counters: the start anchor is peer 1's counter 5 and the end anchor its
  // counter 6.
  std::vector<RichtextStateChunk> chunks{f.text("abc", 2, 0), Fixture::anchor(bold, AnchorType::Start),
                                         f.text("xy", 1, 0), Fixture::anchor(bold, AnchorType::End)};
  Tracker t;
  RichtextStyles styles;
  seed_tracker_from_chunks(chunks, vv_of({{1, 10}, {2, 10}}), t, styles);
  EXPECT_EQ(t.visible_ids(), (std::vector<ID>{ID(2, 0), ID(2, 1), ID(2, 2), ID(1, 5), ID(1, 0), ID(1, 1), ID(1, 6)}));
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].second, 5u);
  // Both versions equal the vector passed in, although peer 2's chunk stops at counter 2. Counters
  // below 10 that no chunk holds still count as applied.
  EXPECT_EQ(t.applied_vv(), vv_of({{1, 10}, {2, 10}}));
  EXPECT_EQ(t.current_vv(), vv_of({{1, 10}, {2, 10}}));
  // The anchors' lamports follow their counters.
  auto leaf = t.id_to_cursor().get_insert(ID(1, 6));
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(t.rope().span(*leaf).id.lamport, 56u);
}

TEST(RichtextSeed, KeepsOnlyWhatLiesBelowTheSeedVersion) {
  Fixture f;
  auto s = style(1, 14);  // end anchor at counter 15: not below 15
  // Peer 3 keeps counters 10 to 14 of its ten characters, "late" starts at 20 and drops out whole,
  // and "zz" stays whole.
  std::vector<RichtextStateChunk> chunks{f.text("0123456789", 3, 10), Fixture::anchor(s, AnchorType::Start),
                                         f.text("late", 1, 20), f.text("zz", 4, 0), Fixture::anchor(s, AnchorType::End)};
  Tracker t;
  RichtextStyles styles;
  seed_tracker_from_chunks(chunks, vv_of({{1, 15}, {3, 15}, {4, 2}}), t, styles);
  EXPECT_EQ(t.len(), 5 + 1 + 2);
  EXPECT_EQ(t.visible_ids().front(), ID(3, 10));
  EXPECT_EQ(t.visible_ids()[5], ID(1, 14));
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].second, 5u);  // the start anchor's position
}

TEST(RichtextSeed, OverlappingItemsOfOnePeerLoseTheCoveredPart) {
  Fixture f;
  std::vector<RichtextStateChunk> chunks{f.text("cdef", 1, 2), f.text("abcd", 1, 0), f.text("bc", 1, 1)};
  Tracker t;
  RichtextStyles styles;
  seed_tracker_from_chunks(chunks, vv_of({{1, 10}}), t, styles);
  // "abcd" keeps 0..4; "cdef" keeps 4..6 and goes first; "bc" is covered.
  EXPECT_EQ(t.visible_ids(), (std::vector<ID>{ID(1, 4), ID(1, 5), ID(1, 0), ID(1, 1), ID(1, 2), ID(1, 3)}));
  auto leaf = t.id_to_cursor().get_insert(ID(1, 4));
  ASSERT_TRUE(leaf.has_value());
  // "cdef" starts at lamport 102. Cutting its first two characters moves the lamport along with
  // the counter, to 104.
  EXPECT_EQ(t.rope().span(*leaf).id.lamport, 104u);
}

TEST(RichtextSeed, SeedVersionIsTheSmallerOnlyWhenStrictlyBelow) {
  auto root = vv_of({{1, 10}});
  EXPECT_EQ(seed_version(vv_of({{1, 5}}), root), vv_of({{1, 5}}));
  EXPECT_EQ(seed_version(vv_of({{1, 10}}), root), root);
  // Neither vector contains the other here, so root is the answer, as it is for an equal or a
  // larger first argument.
  EXPECT_EQ(seed_version(vv_of({{2, 1}}), root), root);
  EXPECT_EQ(seed_version(vv_of({{1, 11}}), root), root);
}

}  // namespace
