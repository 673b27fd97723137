/*
 * Checks the version vectors, the map from peer to end counter that says how much of each peer's
 * history is known. The helpers turn ordered maps into vectors and back, so most tests are tables
 * of plain entries run through merge, intersection, difference and comparison. Others pin the
 * encoded bytes, which follow the hash table's own order, and so also pin how that order comes out
 * of inserts, copies, clears and removals. The last tests hold the storage-sharing ImVersionVector
 * to the same results as VersionVector.
 */
#include "mavo_internal/version.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

using mavo_internal::version::ImVersionVector;
using mavo_internal::version::VersionVector;
using Bytes = std::vector<std::uint8_t>;
using Entries = std::map<std::uint64_t, std::int32_t>;

// Entries go in as given, non-positive counters too, so that the tables can tell a stored 0 from a
// missing peer.
VersionVector vv(const Entries& e) {
  VersionVector v;
  for (const auto& [p, c] : e) v.insert(p, c);
  return v;
}

// Copying into an ordered map takes the hash order out of the comparison but keeps non-positive
// entries visible, which operator== on the vectors would not show.
Entries entries(const VersionVector& v) {
  Entries out;
  for (const auto& [p, c] : v) out[p] = c;
  return out;
}

TEST(VersionVector, MergeAndExtendSkipNonPositive) {
  struct Case {
    Entries self, other, expected;
  };
  // The larger counter wins per peer, and a non-positive counter from the other side adds nothing:
  // {1:3} with {1:5, 2:0, 3:-1} gives {1:5}, without peers 2 and 3.
  const Case cases[] = {
      {{{1, 3}}, {{1, 5}, {2, 0}, {3, -1}}, {{1, 5}}},
      {{{1, -2}}, {{1, 1}}, {{1, 1}}},
      {{{1, 9}, {2, 0}}, {{1, 5}}, {{1, 9}, {2, 0}}},  // a present 0 stays
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    VersionVector a = vv(c.self);
    a.merge(vv(c.other));
    EXPECT_EQ(entries(a), c.expected);

    VersionVector b = vv(c.self);
    // The same extension fed from a plain list of pairs must agree with merge.
    b.extend_to_include_vv(std::vector<std::pair<std::uint64_t, std::int32_t>>(c.other.begin(),
                                                                                 c.other.end()));
    EXPECT_EQ(entries(b), c.expected);

    ImVersionVector im = ImVersionVector::from_vv(vv(c.self));
    im.extend_to_include_vv(vv(c.other));
    EXPECT_EQ(entries(im.to_vv()), c.expected);
    // Checks the length as well, since the shared form could report a count that its entries do
    // not bear out.
    EXPECT_EQ(im.len(), c.expected.size());
  }
}

TEST(VersionVector, IntersectionAndIntersectWith) {
  struct Case {
    Entries self, other, expected;
  };
  // A shared peer keeps the smaller counter, and a peer that is missing or non-positive on either
  // side drops out: of {1:5, 2:3} and {1:2, 2:0, 3:4} only {1:2} is left.
  const Case cases[] = {
      {{{1, 5}, {2, 3}}, {{1, 2}, {2, 0}, {3, 4}}, {{1, 2}}},
      {{{1, 5}}, {}, {}},
      {{{1, -1}, {2, 4}}, {{1, 3}, {2, 9}}, {{2, 4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entries(vv(c.self).intersection(vv(c.other))), c.expected);
    // The in-place form must reach the same entries as the one that returns a new vector.
    VersionVector a = vv(c.self);
    a.intersect_with(vv(c.other));
    EXPECT_EQ(entries(a), c.expected);
  }
}

using SpanMap = std::map<std::uint64_t, std::pair<std::int32_t, std::int32_t>>;

SpanMap spans(const mavo_internal::version::VersionVectorDiff::Spans& m) {
  SpanMap out;
  for (const auto& [p, s] : m) out[p] = {s.start, s.end};
  return out;
}

TEST(VersionVector, Diff) {
  struct Case {
    Entries self, other;
    SpanMap removed, added;
  };
  // Spans are half open and run between the two counters. For peer 1, going from 5 to 2 removes
  // [2, 5); peer 2 is missing on the other side and loses [0, 3); peer 3 is new and gains [0, 4).
  const Case cases[] = {
      {{{1, 5}, {2, 3}}, {{1, 2}, {3, 4}}, {{1, {2, 5}}, {2, {0, 3}}}, {{3, {0, 4}}}},
      {{{1, 5}, {2, 3}}, {{1, 5}, {2, 3}}, {}, {}},
      // Non-positive counters read as 0 on both sides.
      {{{1, -3}, {2, 0}}, {{1, 2}, {2, -1}, {4, 0}}, {}, {{1, {0, 2}}}},
      {{{1, 4}}, {{1, -2}}, {{1, {0, 4}}}, {}},
  };
  for (const auto& c : cases) {
    const auto d = vv(c.self).diff(vv(c.other));
    EXPECT_EQ(spans(d.removed), c.removed);
    EXPECT_EQ(spans(d.added), c.added);
  }
}

TEST(VersionVector, SubIter) {
  struct Case {
    Entries self, other;
    SpanMap expected;
  };
  // One direction only: what self has beyond other. Peer 1 is ahead in other (7 against 5) and
  // yields nothing, while peer 2 yields [1, 3).
  const Case cases[] = {
      {{{1, 5}, {2, 3}}, {{1, 7}, {2, 1}}, {{2, {1, 3}}}},
      {{{1, 5}, {2, 3}}, {}, {{1, {0, 5}}, {2, {0, 3}}}},
      {{{1, -1}}, {{1, -5}}, {}},
  };
  for (const auto& c : cases) {
    const auto got = vv(c.self).sub_iter(vv(c.other));
    SpanMap m;
    // emplace reports false for a key already there, so a peer listed twice fails the test.
    for (const auto& s : got) EXPECT_TRUE(m.emplace(s.peer, std::make_pair(s.counter.start, s.counter.end)).second);
    EXPECT_EQ(m, c.expected);
  }
  // The accumulating form appends, so the span already in the list must stay in front.
  std::vector<mavo_common::IdSpan> acc{mavo_common::IdSpan(9, 0, 1)};
  vv({{1, 2}}).sub_iter_into(VersionVector(), acc);
  ASSERT_EQ(acc.size(), 2u);
  EXPECT_EQ(acc[1], mavo_common::IdSpan(1, 0, 2));
}

TEST(VersionVector, EqualityAndPartialOrder) {
  struct Case {
    Entries a, b;
    std::partial_ordering order;
  };
  // A missing peer compares as 0 and so does a negative counter. {1:5} therefore equals {1:5,
  // 2:-3}, and {1:-4} is less than {1:1}. Two vectors that are each ahead on some peer are
  // unordered.
  const Case cases[] = {
      {{{1, 5}}, {{1, 5}, {2, 0}}, std::partial_ordering::equivalent},
      {{{1, 5}}, {{1, 5}, {2, -3}}, std::partial_ordering::equivalent},
      {{}, {{7, 0}}, std::partial_ordering::equivalent},
      {{}, {}, std::partial_ordering::equivalent},
      {{{1, 5}}, {{1, 3}, {2, 0}}, std::partial_ordering::greater},
      {{{1, 5}}, {{2, 1}}, std::partial_ordering::unordered},
      {{}, {{1, 1}}, std::partial_ordering::less},
      {{{1, -4}}, {{1, 1}}, std::partial_ordering::less},
      // Tables of one size: the same peers side by side, or peers that part
      // after a common first one.
      {{{1, 5}, {2, 3}}, {{1, 5}, {2, 3}}, std::partial_ordering::equivalent},
      {{{1, 5}, {2, 3}}, {{1, 3}, {2, 5}}, std::partial_ordering::unordered},
      {{{1, 5}, {2, -1}}, {{1, 5}, {2, 0}}, std::partial_ordering::equivalent},
      {{{1, 6}, {2, 3}}, {{1, 5}, {2, 3}}, std::partial_ordering::greater},
      {{{1, 5}, {2, 0}}, {{1, 5}, {3, 0}}, std::partial_ordering::equivalent},
      {{{1, 5}, {2, 3}}, {{1, 5}, {3, 1}}, std::partial_ordering::unordered},
      {{{1, 6}, {2, 3}}, {{1, 5}, {3, 0}}, std::partial_ordering::greater},
      {{{1, 5}, {2, 0}}, {{1, 6}, {3, 1}}, std::partial_ordering::less},
  };
  for (const auto& c : cases) {
    const VersionVector a = vv(c.a), b = vv(c.b);
    EXPECT_EQ(a.partial_cmp(b), c.order) << a.debug_string() << " vs " << b.debug_string();
    // Equality is checked from both sides against the same table, so that it cannot drift from
    // partial_cmp.
    EXPECT_EQ(a == b, c.order == std::partial_ordering::equivalent);
    EXPECT_EQ(b == a, c.order == std::partial_ordering::equivalent);
  }
  EXPECT_TRUE(vv({{1, 5}}) > vv({{1, 3}}));
}

TEST(VersionVector, CompactForm) {
  // The layout is a count, then a peer and a zigzag counter per entry, all as variable-length
  // integers. One entry, peer 1, counter 5 gives 01 01 0A, as zigzag turns 5 into 10 and -1 into
  // 1.
  EXPECT_EQ(vv({{1, 5}}).encode(), (Bytes{0x01, 0x01, 0x0A}));
  EXPECT_EQ(vv({{1, -1}}).encode(), (Bytes{0x01, 0x01, 0x01}));  // non-positive kept
  EXPECT_EQ(VersionVector().encode(), (Bytes{0x00}));

  // Two entries for peer 1, with counters 5 (0x0A) and then 1 (0x02): the later one replaces the
  // earlier.
  auto last_wins = VersionVector::decode(Bytes{0x02, 0x01, 0x0A, 0x01, 0x02});
  ASSERT_TRUE(last_wins.has_value());
  EXPECT_EQ(entries(*last_wins), (Entries{{1, 1}}));

  // Each of these must come back as an error. The last reads as a count of 2^64 - 1 with no entry
  // behind it.
  const Bytes bad[] = {
      {0x02, 0x01, 0x0A},                                            // ended early
      {},                                                            // no count
      {0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},              // counter too long
      {0x01, 0x01},                                                  // no counter
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // huge count
  };
  for (const auto& b : bad) EXPECT_FALSE(VersionVector::decode(b).has_value());

  // Round trip of a larger vector, in the map's own order.
  VersionVector big;
  // Counters run from -3 to 196, so the round trip covers non-positive entries and zigzag values
  // of one and two bytes.
  for (std::uint64_t p = 0; p < 200; ++p) big.insert(p * 1'000'003, static_cast<std::int32_t>(p) - 3);
  auto back = VersionVector::decode(big.encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(entries(*back), entries(big));
  EXPECT_EQ(back->encode(), big.encode());
}

// Entries are written in the map's order; the same insertions must give the
// same bytes on every build (native and WebAssembly run this same table).
TEST(VersionVector, CompactFormOrderIsTheSameOnEveryBuild) {
  VersionVector v;
  for (std::uint64_t p : {7ull, 1ull, 300ull, 42ull, 0xFFFFFFFFFFull}) {
    v.insert(p, static_cast<std::int32_t>(p % 50) - 2);
  }
  std::string hex;
  for (std::uint8_t b : v.encode()) hex += fmt::format("{:02X}", b);
  // Reads as five entries in the order 42, 7, 1, 300, 2^40 - 1, which is not the order of
  // insertion. For the first, 42 % 50 - 2 is 40, whose zigzag form is 80, or 0x50.
  EXPECT_EQ(hex, "052A50070A0101AC0203FFFFFFFFFF1F2E");
}

// Tables sized up front for up to three peers, storage kept by assignment
// and by clear, and intersections must give the order (and so the bytes) of
// tables grown by inserts, also after further inserts. Peers from a small
// range, so that home buckets collide.
TEST(VersionVector, SizedAndReusedTablesKeepTheGrownOrder) {
  // A fixed seed, so a failing round comes back on the next run.
  std::mt19937_64 rng(11);
  auto draw = [&](std::size_t n) {
    std::vector<std::pair<std::uint64_t, std::int32_t>> out;
    // Peers come from 0 to 15 and may repeat within a list, in which case the later insert
    // overwrites. Counters are 1 to 9.
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(rng() % 16, static_cast<std::int32_t>(1 + rng() % 9));
    return out;
  };
  auto grown = [](const auto& pairs) {
    VersionVector v;
    for (const auto& [p, c] : pairs) v.insert(p, c);
    return v;
  };
  // Takes the vector by value: the further inserts go into a copy, and the table under test can be
  // used again.
  auto then = [](VersionVector v, const auto& more) {
    for (const auto& [p, c] : more) v.insert(p, c);
    return v.encode();
  };
  for (int round = 0; round < 3000; ++round) {
    const auto a_pairs = draw(1 + rng() % 4), b_pairs = draw(1 + rng() % 7), more = draw(rng() % 4);
    const VersionVector a = grown(a_pairs), b = grown(b_pairs);
    const Bytes b_then = then(b, more);

    // Growth reaches four buckets by the second peer: sized for up to three,
    // a table then grows on as the grown one does.
    VersionVector sized = VersionVector::with_capacity(std::min<std::size_t>(b.len(), 3));
    for (const auto& [p, c] : b_pairs) sized.insert(p, c);
    EXPECT_EQ(sized.encode(), b.encode());
    EXPECT_EQ(then(sized, more), b_then);

    VersionVector over_other = a;
    over_other = b;
    VersionVector over_same = b;
    // 20 lies above any drawn counter, so this entry surely differs from b before the assignment.
    over_same.insert(b_pairs.front().first, 20);  // same peers, other counters
    over_same = b;
    // The same peers in the same order, but a peer erased from among them:
    // its neighbours may sit off their places, so the copy must move them.
    VersionVector over_holed;
    // Drawn from 16 to 31, outside the range of the drawn peers, so that removing it later takes
    // away no entry of b.
    const std::uint64_t gone = 16 + rng() % 16;
    over_holed.insert(gone, 1);
    for (const auto& [p, c] : b_pairs) over_holed.insert(p, c);
    over_holed.remove(gone);
    over_holed = b;
    for (const VersionVector* v : {&over_other, &over_same, &over_holed}) {
      EXPECT_EQ(v->encode(), b.encode());
      EXPECT_EQ(then(*v, more), b_then);
    }

    VersionVector cleared = a;
    cleared.clear();
    EXPECT_TRUE(cleared.is_empty());
    // A cleared table keeps its storage, so its model is an empty table sized for as many peers as
    // a held, not a new one without capacity.
    EXPECT_EQ(then(cleared, more), then(VersionVector::with_capacity(a.len()), more));

    // The model of the intersection: walk a in its own order and insert the smaller positive
    // counters. Walking b instead could give other bytes for the same entries.
    VersionVector common;
    for (const auto& [p, c] : a) {
      const std::int32_t* o = b.get(p);
      if (o != nullptr && c > 0 && *o > 0) common.insert(p, std::min(c, *o));
    }
    const VersionVector meet = a.intersection(b);
    EXPECT_EQ(meet.encode(), common.encode());
    EXPECT_EQ(then(meet, more), then(common, more));
  }
}

// Written in place, a stored entry (non-positive ones too) changes and the
// order stays; a missing peer gives null and adds nothing.
TEST(VersionVector, MutableLookupWritesInPlace) {
  VersionVector v = vv({{1, 5}, {2, -1}, {7, 0}});
  const Bytes before = v.encode();
  EXPECT_EQ(v.get_mut(3), nullptr);
  EXPECT_EQ(v.encode(), before);
  // The entries for peers 2 and 7 hold -1 and 0; they are stored all the same, so the lookup must
  // find them.
  for (const std::uint64_t p : {1, 2, 7}) *v.get_mut(p) = 9;
  EXPECT_EQ(entries(v), (Entries{{1, 9}, {2, 9}, {7, 9}}));
  VersionVector same_order = vv({{1, 5}, {2, -1}, {7, 0}});
  for (const std::uint64_t p : {1, 2, 7}) same_order.insert(p, 9);
  EXPECT_EQ(v.encode(), same_order.encode());
}

TEST(VersionVector, DebugForm) {
  EXPECT_EQ(vv({{1, 5}}).debug_string(), "VersionVector({1: 5})");
  EXPECT_EQ(VersionVector().debug_string(), "VersionVector({})");
}

TEST(ImVersionVector, CopiesShareAndConvertAsIs) {
  // Holds a 0 and a negative counter, which the conversions must carry over as they are, while
  // extend_to_include_vv skips such entries when they come from the other side.
  const VersionVector src = vv({{1, 5}, {2, 0}, {3, -2}});
  const ImVersionVector im = ImVersionVector::from_vv(src);
  EXPECT_EQ(im.len(), 3u);
  EXPECT_EQ(entries(im.to_vv()), entries(src));
  EXPECT_EQ(entries(VersionVector(im)), entries(src));

  ImVersionVector copy = im;
  EXPECT_TRUE(copy.shares_storage_with(im));
  // Peer 2 rises from 0 to 4, peer 9 is added, and peer 1 stays at 5 since 3 is lower.
  copy.extend_to_include_vv(vv({{2, 4}, {9, 1}, {1, 3}}));
  EXPECT_EQ(entries(copy.to_vv()), (Entries{{1, 5}, {2, 4}, {3, -2}, {9, 1}}));
  EXPECT_EQ(copy.len(), 4u);
  // The write to the copy must have split the storage: the first holder still reads its old
  // entries.
  EXPECT_EQ(entries(im.to_vv()), entries(src));
  EXPECT_EQ(ImVersionVector::new_().len(), 0u);
}

// Causal-graph style use: many versions, each a small extension of another.
TEST(ImVersionVector, MatchesVersionVectorModel) {
  std::mt19937 rng(99);
  // Starts with one pair of empty vectors, the root that the later versions grow from.
  std::vector<std::pair<ImVersionVector, VersionVector>> versions(1);
  for (int i = 0; i < 2000; ++i) {
    // The binding copies the chosen pair. It stays in the list as it was, and the copies are
    // extended and added as a new version.
    auto [im, model] = versions[rng() % versions.size()];
    VersionVector step;
    for (int k = 0; k < 3; ++k) {
      step.insert(rng() % 64, static_cast<std::int32_t>(rng() % 40) - 5);
    }
    im.extend_to_include_vv(step);
    model.extend_to_include_vv(step);
    versions.emplace_back(std::move(im), std::move(model));
  }
  // Checked only after the last step, so a write that leaked through shared storage into an older
  // version shows up here.
  for (const auto& [im, model] : versions) {
    ASSERT_EQ(entries(im.to_vv()), entries(model));
    ASSERT_EQ(im.len(), model.len());
  }
}

}  // namespace
