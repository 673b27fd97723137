/*
 * Checks the spans of a text history, the rope that orders them and the index that finds them
 * again by id. Positions in the rope count activated atoms, so deleted spans take up no room yet
 * stay in the tree. A span may carry a diff status beside its real one; updates in diff mode
 * change just that, and get_diff reports how the two differ. The index keeps fragments per peer,
 * ordered by counter, which name the leaf of an inserted atom or the ids an op deleted. Its tests
 * use made-up leaf handles and no rope.
 */
#include <gtest/gtest.h>

#include "base/panic.h"
#include "mavo_internal/container/richtext/fugue_span.h"
#include "mavo_internal/container/richtext/tracker/crdt_rope.h"
#include "mavo_internal/container/richtext/tracker/id_to_cursor.h"

namespace {

using mavo_common::CompactId;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdSpan;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::FugueSpan;
using mavo_internal::container::richtext::RichtextChunk;
namespace rope = mavo_internal::container::richtext::tracker::crdt_rope;
namespace idx = mavo_internal::container::richtext::tracker::id_to_cursor;

// Lamport and counter get the same number, so one figure in a test tells both. Without left, the
// span's left origin keeps its default.
FugueSpan text_span(mavo_common::PeerID peer, mavo_common::Counter c, std::uint32_t start, std::uint32_t end,
                    std::optional<ID> left = std::nullopt) {
  FugueSpan s;
  s.id = IdFull(peer, static_cast<mavo_common::Lamport>(c), c);
  s.real_id = CompactId::new_(peer, c);
  s.content = RichtextChunk::new_text(start, end);
  if (left) s.origin_left = CompactId::new_(left->peer, left->counter);
  return s;
}

TEST(RichtextChunk, MergeAndSliceRules) {
  // Text joins when the ranges touch, as 0..3 and 3..6 do, and unknown runs by adding their
  // lengths. Anchors stay apart even from an equal one, and different kinds do not mix.
  struct Case {
    RichtextChunk a, b;
    bool merges;
  } cases[] = {
      {RichtextChunk::new_unknown(10), RichtextChunk::new_unknown(5), true},
      {RichtextChunk::new_text(0, 3), RichtextChunk::new_text(4, 6), false},
      {RichtextChunk::new_text(0, 3), RichtextChunk::new_text(3, 6), true},
      {RichtextChunk::new_style_anchor(1, AnchorType::Start), RichtextChunk::new_style_anchor(1, AnchorType::Start), false},
      {RichtextChunk::new_move_anchor(), RichtextChunk::new_move_anchor(), false},
      {RichtextChunk::new_text(0, 3), RichtextChunk::new_unknown(3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.can_merge(c.b), c.merges) << c.a.debug_string() << " " << c.b.debug_string();
  }
  RichtextChunk u = RichtextChunk::new_unknown(10);
  u.merge(RichtextChunk::new_unknown(5));
  EXPECT_EQ(u.len(), 15u);
  // Slice bounds are relative to the chunk: 4 + 1 and 4 + 3 give 5..7.
  EXPECT_EQ(RichtextChunk::new_text(4, 10)._slice(1, 3), RichtextChunk::new_text(5, 7));
  EXPECT_EQ(RichtextChunk::new_unknown(10)._slice(2, 9).len(), 7u);
  EXPECT_THROW((void)RichtextChunk::new_unknown(3)._slice(0, 4), base::Panic);
  EXPECT_THROW((void)RichtextChunk::new_text(0, 3)._slice(1, 5), base::Panic);
  // An anchor has length 1, so an end of 2 is out of range.
  EXPECT_THROW((void)RichtextChunk::new_move_anchor()._slice(0, 2), base::Panic);
}

TEST(FugueSpan, MergeNeedsTheLeftSpansLastAtomAsLeftOrigin) {
  FugueSpan a = text_span(1, 10, 0, 3);
  // The left span holds counters 10 to 12, so a continuation starts at 13 and names 12 as its left
  // origin. Its content and status must carry on too, and the right origins must agree.
  FugueSpan b = text_span(1, 13, 3, 5, ID(1, 12));
  EXPECT_TRUE(a.can_merge(b));
  FugueSpan c = text_span(1, 13, 3, 5, ID(1, 11));
  EXPECT_FALSE(a.can_merge(c));
  FugueSpan d = b;
  d.status.delete_times = 1;
  EXPECT_FALSE(a.can_merge(d));
  FugueSpan e = b;
  e.origin_right = CompactId::new_(2, 0);
  EXPECT_FALSE(a.can_merge(e));

  FugueSpan s = text_span(1, 10, 0, 8, ID(3, 3));
  FugueSpan p = s._slice(2, 5);
  EXPECT_EQ(p.id, IdFull(1, 12, 12));
  EXPECT_EQ(p.real_id, CompactId::new_(1, 12));
  // A slice that starts inside the span takes the atom just before it as left origin: 10 + 2 - 1 =
  // 11. One that starts at the front keeps the span's own origin, as checked below.
  EXPECT_EQ(p.origin_left, CompactId::new_(1, 11));
  EXPECT_EQ(p.content, RichtextChunk::new_text(2, 5));
  EXPECT_EQ(s._slice(0, 2).origin_left, CompactId::new_(3, 3));
}

// Spans of active lengths [3, 0 (deleted), 2].
rope::CrdtRope three_spans() {
  // With the deleted span between two live ones, position 3 is both the end of the first span and
  // the start of the third.
  rope::CrdtRope r;
  r.push(text_span(1, 0, 0, 3));
  FugueSpan del = text_span(2, 0, 10, 12);
  del.status.delete_times = 1;
  r.push(del);
  r.push(text_span(3, 0, 20, 22));
  return r;
}

TEST(CrdtRope, FindersOnBorders) {
  rope::CrdtRope r = three_spans();
  auto left = r.query_prefer_left(3);
  EXPECT_EQ(r.span(left->leaf()).id.peer, 1u);
  EXPECT_EQ(left->offset(), 3u);
  // Offset 3 is the border behind the last atom, not an atom, so the position counts as not found.
  EXPECT_FALSE(left->found);
  auto right = r.query_prefer_right(3);
  // The search to the right passes over the deleted span to the next live atom.
  EXPECT_EQ(r.span(right->leaf()).id.peer, 3u);
  EXPECT_EQ(right->offset(), 0u);
  EXPECT_TRUE(right->found);
  auto zero = r.query_prefer_left(0);
  EXPECT_EQ(r.span(zero->leaf()).id.peer, 1u);
  EXPECT_EQ(zero->offset(), 0u);
}

TEST(CrdtRope, PreferLeftAnswersAsALeftToRightWalkOverManyLevels) {
  // Runs of deleted spans, one of them long enough to cover node borders,
  // so that the search from either side meets empty children.
  rope::CrdtRope r;
  for (std::uint32_t k = 0; k < 400; ++k) {
    // A peer of its own keeps each span from merging with its neighbours. The lengths cycle
    // through 1, 2 and 3.
    FugueSpan s = text_span(100 + k, 0, 3 * k, 3 * k + 1 + k % 3);
    if (k % 7 == 3 || (k >= 150 && k < 190) || k >= 396) s.status.delete_times = 1;
    r.push(s);
  }
  // In a flatter tree the search would not have to cross inner nodes, and the test would show
  // little.
  ASSERT_GE(r.tree().depth(), 3u);
  for (std::int64_t pos = 0; pos <= r.len() + 2; ++pos) {
    // The first leaf whose active atoms up to its end reach pos; past the
    // end, the last leaf.
    std::int64_t before = 0;
    std::int64_t sum = 0;
    std::optional<btree::LeafHandle> leaf;
    for (auto it = r.tree().iter().begin(); it != r.tree().iter().end(); ++it) {
      leaf = it.leaf();
      before = sum;
      sum += it->is_activated() ? static_cast<std::int64_t>(it->rle_len()) : 0;
      // Stopping as soon as the sum reaches pos, not once it passes it, picks the left side of a
      // border.
      if (sum >= pos) break;
    }
    const FugueSpan& s = r.span(*leaf);
    const std::int64_t at = pos - before;
    // Found means there is an atom at the offset, so the end of an activated leaf does not count.
    const bool found = pos <= r.len() && (s.is_activated() ? at < static_cast<std::int64_t>(s.rle_len()) : at == 0);
    auto q = r.query_prefer_left(pos);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->leaf(), *leaf) << pos;
    // Past the end the last leaf is a deleted span, which has no active atoms to count into, so
    // the offset is 0.
    EXPECT_EQ(q->offset(), static_cast<btree::Offset>(s.is_activated() ? at : 0)) << pos;
    EXPECT_EQ(q->found, found) << pos;
  }
}

TEST(CrdtRope, DeleteSkipsDeletedSpansAndReversedDeletesFromTheEnd) {
  rope::CrdtRope r = three_spans();
  std::vector<ID> seen;
  auto note = [&](const FugueSpan& s) { seen.push_back(s.id.id()); };
  r.delete_(ID(9, 0), 2, 2, false, note);
  // Positions 2 and 3 are the last atom of the first span and the first of the third; the deleted
  // span between them is not reported again.
  EXPECT_EQ(seen, (std::vector<ID>{ID(1, 2), ID(3, 0)}));
  EXPECT_EQ(r.len(), 3);

  rope::CrdtRope r2;
  r2.push(text_span(1, 0, 0, 10));
  seen.clear();
  r2.delete_(ID(1, 20), 4, 3, true, note);
  // The reversed delete covers positions 4 to 6 and takes them one atom at a time from the back,
  // so the callback sees three pieces in falling order.
  EXPECT_EQ(seen, (std::vector<ID>{ID(1, 6), ID(1, 5), ID(1, 4)}));
  EXPECT_EQ(r2.len(), 7);
}

TEST(CrdtRope, DeleteFillsTheRealIdOfUnknownAtoms) {
  rope::CrdtRope r;
  FugueSpan u;
  u.id = IdFull(UINT64_MAX, 0, 0);
  u.content = RichtextChunk::new_unknown(10);
  r.push(u);
  r.delete_(ID(4, 20), 3, 2, false, [](const FugueSpan&) {});
  std::vector<std::optional<CompactId>> ids;
  for (const FugueSpan& s : r.tree().iter()) ids.push_back(s.real_id);
  // The ten atoms are cut into 3, 2 and 5. Just the deleted middle learns its real id, the one
  // passed to delete_, while its neighbours stay unidentified.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], CompactId::new_(4, 20));
  EXPECT_FALSE(ids[0].has_value());
}

TEST(CrdtRope, DiffStatusUpdateAndDiff) {
  rope::CrdtRope r;
  FugueSpan a = text_span(1, 0, 0, 5);
  rope::LeafHandle la = r.push(a);
  FugueSpan b = text_span(2, 0, 5, 7);
  b.status.delete_times = 1;
  b.origin_left = CompactId::new_(1, 4);
  rope::LeafHandle lb = r.push(b);
  // A span that is deleted in its real status is no difference until a diff status says otherwise.
  EXPECT_TRUE(r.get_diff().empty());
  r.update({rope::LeafUpdate{lb, IdSpan(2, 0, 2), -1, std::nullopt}}, true);
  // The update lowered the count in the diff status alone. Deleted in one and alive in the other
  // makes the span an insertion in the diff.
  EXPECT_EQ(r.span(lb).status.delete_times, 1);
  EXPECT_EQ(r.span(lb).diff_status->delete_times, 0);
  auto d = r.get_diff();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(std::get<rope::CrdtRopeDelta::Retain>(d[0].v).len, 5u);
  const auto& ins = std::get<rope::CrdtRopeDelta::Insert>(d[1].v);
  EXPECT_EQ(ins.id, ID(2, 0));
  EXPECT_EQ(ins.lamport, 0u);
  // Part of a leaf: the update cuts it.
  auto created = r.update({rope::LeafUpdate{la, IdSpan(1, 3, 1), 1, std::nullopt}}, true);
  // The reversed span from 3 down to 1 names counters 3 and 2, so the five atoms split into 2, 2
  // and 1. The old leaf keeps one part and two leaves are new.
  EXPECT_EQ(created.size(), 2u);
  d = r.get_diff();
  // Retain 2, delete 2, retain 1, and then the insertion from before, which is still pending.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(std::get<rope::CrdtRopeDelta::Retain>(d[0].v).len, 2u);
  EXPECT_EQ(std::get<rope::CrdtRopeDelta::Delete>(d[1].v).len, 2u);
  EXPECT_EQ(std::get<rope::CrdtRopeDelta::Retain>(d[2].v).len, 1u);
  r.clear_diff_status();
  EXPECT_TRUE(r.get_diff().empty());
  // The cached count of changes has to drop to zero together with the statuses.
  EXPECT_EQ(r.tree().root_cache().changed_num, 0u);
}

TEST(CrdtRope, UnknownPrefixInsertHasNoLamport) {
  rope::CrdtRope r;
  FugueSpan u;
  u.id = IdFull(UINT64_MAX, 0, 0);
  u.real_id = CompactId::new_(5, 0);
  // A span marked as future is not active yet. The update below leaves its delete count alone and
  // lifts that mark in the diff status, which turns the span into an insertion.
  u.status.future = true;
  u.content = RichtextChunk::new_unknown(4);
  rope::LeafHandle l = r.push(u);
  r.update({rope::LeafUpdate{l, IdSpan(UINT64_MAX, 0, 4), 0, false}}, true);
  auto d = r.get_diff();
  ASSERT_EQ(d.size(), 1u);
  const auto& ins = std::get<rope::CrdtRopeDelta::Insert>(d[0].v);
  EXPECT_FALSE(ins.lamport.has_value());
  // The id comes from real_id, since the span's own id has the placeholder peer; for the same
  // reason no lamport can be given.
  EXPECT_EQ(ins.id, ID(5, 0));
}

// ---- id-to-cursor index ----

rope::LeafHandle leaf(std::uint32_t n) { return rope::LeafHandle{n, 0}; }

// Lists the leaves of one fragment with their lengths. The peer must be in the index and the
// fragment must hold inserts, as std::get throws for a delete.
std::vector<idx::insert_set::Insert> pieces(const idx::IdToCursor& ix, mavo_common::PeerID peer, std::size_t frag) {
  const auto& f = (*ix.fragments(peer))[frag];
  std::vector<idx::insert_set::Insert> out;
  std::get<idx::InsertSet>(f.cursor.v).iter_range(0, f.cursor.rle_len(), [&](std::uint32_t a, std::uint32_t b, rope::LeafHandle l) {
    // Neighbouring pieces in one leaf are added up, so a comparison does not depend on where the
    // set happens to cut them.
    if (!out.empty() && out.back().leaf == l) {
      out.back().len += b - a;
    } else {
      out.push_back({l, b - a});
    }
  });
  return out;
}

TEST(IdToCursor, FragmentsMergeAndSplit) {
  idx::IdToCursor ix;
  ix.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 1)));
  ix.insert(1, 1, idx::Cursor::insert(idx::InsertSet(leaf(0), 1)));
  EXPECT_EQ(ix.fragments(1)->size(), 1u);
  ix.insert(1, 2, idx::Cursor::insert(idx::InsertSet(leaf(0), 2)));
  // Leaf and counter continue, yet an insert of two atoms starts a fragment of its own.
  EXPECT_EQ(ix.fragments(1)->size(), 2u);
  ix.insert(2, 100, idx::Cursor::insert(idx::InsertSet(leaf(3), 600)));
  const auto& f = *ix.fragments(2);
  // A fragment holds up to 256 atoms, so 600 become 256, 256 and 88, starting at 100, 356 and 612.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].counter, 100);
  EXPECT_EQ(f[1].counter, 356);
  EXPECT_EQ(f[2].counter, 612);
  EXPECT_EQ(f[2].cursor.rle_len(), 88u);
  EXPECT_EQ(ix.get_insert(ID(2, 699)), leaf(3));
  // The insert covers 100 to 699, so 700 is the first counter outside.
  EXPECT_FALSE(ix.get_insert(ID(2, 700)).has_value());

  // Reversed one-atom deletes share a fragment; another peer's target does not.
  ix.insert(5, 0, idx::Cursor::delete_(IdSpan(3, 7, 6)));
  ix.insert(5, 1, idx::Cursor::delete_(IdSpan(3, 6, 5)));
  ix.insert(5, 2, idx::Cursor::delete_(IdSpan(4, 5, 4)));
  const auto& d = *ix.fragments(5);
  ASSERT_EQ(d.size(), 2u);
  // Targets 7 and 6 join into one span that runs down from 7 and stops before 5.
  EXPECT_EQ(std::get<IdSpan>(d[0].cursor.v), IdSpan(3, 7, 5));
}

// An insert in one leaf, given as its leaf, files the same fragments as its
// cursor: joined, cut at the fragment bound, or after a gap.
TEST(IdToCursor, InsertOfALeafFilesTheFragmentsOfItsCursor) {
  struct Step {
    mavo_common::PeerID peer;
    int counter;
    std::uint32_t leaf;
    std::uint32_t len;
  };
  // Peer 1 changes leaf at counter 2 and leaves a gap from 6 to 8; peer 2 exceeds the bound of one
  // fragment. The insert of length 0 at counter 10 is followed by a real one at the same counter,
  // so it must not take up that place.
  std::vector<Step> steps = {{1, 0, 0, 1}, {1, 1, 0, 1}, {1, 2, 1, 1}, {1, 3, 1, 2}, {1, 5, 1, 1},
                             {1, 9, 1, 1}, {2, 0, 3, 600}, {2, 600, 3, 1}, {1, 10, 2, 0}, {1, 10, 2, 1}};
  // One-atom inserts into one leaf fill a fragment up to its bound.
  for (int c = 0; c < 300; ++c) steps.push_back({3, c, 4, 1});
  idx::IdToCursor by_cursor;
  idx::IdToCursor by_leaf;
  for (const Step& st : steps) {
    by_cursor.insert(st.peer, st.counter, idx::Cursor::insert(idx::InsertSet(leaf(st.leaf), st.len)));
    by_leaf.insert_leaf(st.peer, st.counter, leaf(st.leaf), st.len);
  }
  for (mavo_common::PeerID peer : {1, 2, 3}) {
    const auto& want = *by_cursor.fragments(peer);
    const auto& got = *by_leaf.fragments(peer);
    ASSERT_EQ(got.size(), want.size()) << "peer " << peer;
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(got[k].counter, want[k].counter) << "peer " << peer << ", fragment " << k;
      // The starts are compared directly, but the contents by leaf and length, so the two ways may
      // store them differently.
      EXPECT_EQ(pieces(by_leaf, peer, k), pieces(by_cursor, peer, k)) << "peer " << peer << ", fragment " << k;
    }
  }
  // 300 atoms make one full fragment of 256 and one of 44.
  EXPECT_EQ(by_leaf.fragments(3)->size(), 2u);
}

TEST(IdToCursor, GapBetweenFragmentsIsAbsent) {
  idx::IdToCursor ix;
  ix.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 3)));
  ix.insert(1, 10, idx::Cursor::insert(idx::InsertSet(leaf(1), 3)));
  EXPECT_EQ(ix.get_insert(ID(1, 2)), leaf(0));
  EXPECT_FALSE(ix.get_insert(ID(1, 5)).has_value());
  EXPECT_EQ(ix.get_insert(ID(1, 11)), leaf(1));
  // The range runs from the first fragment across the gap into the second. Counters without a
  // fragment have no leaf to replace, so the update panics instead of skipping them.
  EXPECT_THROW(ix.update_insert(IdSpan(1, 2, 11), leaf(2)), base::Panic);
}

// Fragments near the end are found without a search, the others by one:
// every id names its own fragment's leaf on either side of that border.
TEST(IdToCursor, EveryIdFindsItsFragmentWhateverItsDistanceFromTheEnd) {
  for (std::uint32_t n = 1; n <= 8; ++n) {
    idx::IdToCursor ix;
    for (std::uint32_t k = 0; k < n; ++k) {
      ix.insert(1, static_cast<int>(10 * k), idx::Cursor::insert(idx::InsertSet(leaf(k), 3)));
    }
    ASSERT_EQ(ix.fragments(1)->size(), n);
    for (std::uint32_t c = 0; c < 10 * n; ++c) {
      // Fragment k covers counters 10k to 10k + 2: counter 21 belongs to leaf 2, and 25 falls into
      // a gap.
      const std::optional<rope::LeafHandle> want = c % 10 < 3 ? std::optional(leaf(c / 10)) : std::nullopt;
      EXPECT_EQ(ix.get_insert(ID(1, static_cast<int>(c))), want) << n << " fragments, counter " << c;
    }
  }
}

TEST(IdToCursor, UpdatesRewritePieces) {
  idx::IdToCursor ix;
  ix.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 10)));
  ix.update_insert(IdSpan(1, 2, 5), leaf(1));
  // Counters 2 to 4 move to the new leaf, which cuts the ten atoms into 2, 3 and 5.
  EXPECT_EQ(pieces(ix, 1, 0), (std::vector<idx::insert_set::Insert>{{leaf(0), 2}, {leaf(1), 3}, {leaf(0), 5}}));

  idx::IdToCursor b;
  b.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 10)));
  // The two ranges overlap at counter 2, where the later entry wins: leaf 1 keeps 0 and 1, leaf 2
  // gets 2 to 5, and the rest stays in leaf 0.
  b.update_insert_batch({{IdSpan(1, 0, 3), leaf(1)}, {IdSpan(1, 2, 6), leaf(2)}});
  EXPECT_EQ(pieces(b, 1, 0), (std::vector<idx::insert_set::Insert>{{leaf(1), 2}, {leaf(2), 4}, {leaf(0), 4}}));
}

TEST(IdToCursor, ManyPiecesBecomeALargeSetWithTheSameAnswers) {
  idx::IdToCursor ix;
  // 200 atoms fit into one fragment, so all the updates below hit the same set.
  ix.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 200)));
  for (std::uint32_t k = 0; k < 40; ++k) {
    // Rewriting two atoms out of five makes the pieces alternate between a new leaf and leaf 0, 80
    // pieces in the end.
    ix.update_insert(IdSpan(1, static_cast<int>(k * 5), static_cast<int>(k * 5 + 2)), leaf(k + 1));
  }
  const auto& s = std::get<idx::InsertSet>((*ix.fragments(1))[0].cursor.v);
  // So many pieces make the set switch to its large form, and lookups and iteration must answer as
  // before.
  EXPECT_TRUE(s.is_large());
  for (std::uint32_t k = 0; k < 40; ++k) {
    EXPECT_EQ(ix.get_insert(ID(1, static_cast<int>(k * 5 + 1))), leaf(k + 1));
    EXPECT_EQ(ix.get_insert(ID(1, static_cast<int>(k * 5 + 3))), leaf(0));
  }
  std::vector<std::pair<IdSpan, rope::LeafHandle>> got;
  ix.iter(IdSpan(1, 9, 16), [&](const idx::CursorSlice& cs) {
    const auto& i = std::get<idx::CursorSlice::Insert>(cs.v);
    got.emplace_back(i.id_span, i.leaf);
  });
  // The first and last pieces are clipped to the requested range: leaf 4 holds counters 15 and 16,
  // but 16 lies outside.
  EXPECT_EQ(got, (std::vector<std::pair<IdSpan, rope::LeafHandle>>{
                     {IdSpan(1, 9, 10), leaf(0)}, {IdSpan(1, 10, 12), leaf(3)}, {IdSpan(1, 12, 15), leaf(0)},
                     {IdSpan(1, 15, 16), leaf(4)}}));
}

TEST(IdToCursor, IterOfAReversedSpanYieldsItsOps) {
  idx::IdToCursor ix;
  ix.insert(1, 0, idx::Cursor::insert(idx::InsertSet(leaf(0), 20)));
  std::vector<IdSpan> got;
  ix.iter(IdSpan(1, 9, 4), [&](const idx::CursorSlice& cs) { got.push_back(std::get<idx::CursorSlice::Insert>(cs.v).id_span); });
  // From 9 down to 5, with 4 excluded, are the counters 5 to 9, and inserts are reported in rising
  // order.
  EXPECT_EQ(got, (std::vector<IdSpan>{IdSpan(1, 5, 10)}));
  ix.insert(2, 0, idx::Cursor::delete_(IdSpan(1, 9, 4)));
  got.clear();
  ix.iter(IdSpan(2, 1, 3), [&](const idx::CursorSlice& cs) { got.push_back(std::get<idx::CursorSlice::Delete>(cs.v).span); });
  // The five ops delete 9, 8, 7, 6 and 5 in turn, so ops 1 and 2 deleted 8 and 7. The span keeps
  // its falling direction, as turning it round would pair ops with the wrong targets.
  EXPECT_EQ(got, (std::vector<IdSpan>{IdSpan(1, 8, 6)}));
}

}  // namespace
