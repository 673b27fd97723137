/*
 * Drives a rope-based Tracker through concurrent inserts, deletes and moves, and checks the order
 * of visible atom ids and the diffs between versions. An edit gives its position as counted in the
 * version it saw, so a tracker is first brought to that version with a checkout and then edited.
 * The first tests use small histories worked out by hand. The later ones draw seeded random
 * histories, replay them in random causal orders and compare the Tracker with a simple model, or
 * compare two Trackers that reach the same version by different paths. Versions map a peer to an
 * exclusive end counter: an end of 2 covers counters 0 and 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/panic.h"
#include "mavo_internal/container/richtext/tracker.h"
#include "naive_sequence.h"
#include "vv_of.h"

namespace {

using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::PeerID;
using mavo_internal::container::richtext::RichtextChunk;
using mavo_internal::container::richtext::tracker::CrdtRopeDelta;
using mavo_internal::container::richtext::tracker::Tracker;
using mavo_internal::version::VersionVector;
using test_support::vv_of;

// Shared by the tests in this process and not reset, so the content range a chunk gets depends on
// what ran before it. The tests that use text() therefore assert on ids and lengths, not on
// content offsets.
std::uint32_t g_content = 0;
RichtextChunk text(std::uint32_t n) {
  RichtextChunk c = RichtextChunk::new_text(g_content, g_content + n);
  g_content += n;
  return c;
}

// Spells out an expected sequence as peer and counter pairs, in document order.
std::vector<ID> ids(std::initializer_list<std::pair<PeerID, int>> l) {
  std::vector<ID> out;
  for (auto [p, c] : l) out.emplace_back(p, c);
  return out;
}

// Inserts one atom at `pos` on top of version `vv`.
void ins(Tracker& t, const VersionVector& vv, PeerID peer, int counter, std::size_t pos) {
  // The checkout must come first: `pos` counts the atoms visible at `vv`, not those of concurrent
  // edits applied earlier. The lamport is set equal to the counter, so concurrent first atoms of
  // two peers carry the same lamport.
  t._checkout(vv, false);
  t._insert_inner(pos, text(1), IdFull(peer, static_cast<std::uint32_t>(counter), counter), true);
}

TEST(Tracker, ConcurrentInsertsAtOnePlaceOrderBySmallerPeerFirst) {
  // Both orders of application must give the same sequence. Peers 1 and 2 each saw only X Z and
  // inserted at 1, so the result is X, 1@0, 2@0, Z whichever came first.
  for (bool a_first : {true, false}) {
    Tracker t;
    ins(t, {}, 9, 0, 0);  // X
    ins(t, vv_of({{9, 1}}), 9, 1, 1);  // Z
    auto base = vv_of({{9, 2}});
    if (a_first) {
      ins(t, base, 1, 0, 1);
      ins(t, base, 2, 0, 1);
    } else {
      ins(t, base, 2, 0, 1);
      ins(t, base, 1, 0, 1);
    }
    t._checkout(vv_of({{9, 2}, {1, 1}, {2, 1}}), false);
    EXPECT_EQ(t.visible_ids(), ids({{9, 0}, {1, 0}, {2, 0}, {9, 1}}));
  }
}

// Base X Z; peer 1 puts W between them and then A between X and W; a
// concurrent N lands after W when its peer is greater than 1, else before A.
TEST(Tracker, FugueInterleavingOfXAWNZ) {
  // Peers 0 and 2 lie on either side of peer 1, so the tie between N and W is decided both ways.
  for (PeerID n_peer : {PeerID{0}, PeerID{2}}) {
    for (bool n_first : {true, false}) {
      Tracker t;
      ins(t, {}, 9, 0, 0);
      ins(t, vv_of({{9, 1}}), 9, 1, 1);
      auto base = vv_of({{9, 2}});
      auto peer1 = [&] {
        ins(t, base, 1, 0, 1);                    // W
        // A's version includes W but not N, so position 1 means between X and W even if N is
        // already in the rope. W has to be applied before A for that version to exist.
        ins(t, vv_of({{9, 2}, {1, 1}}), 1, 1, 1);  // A
      };
      if (n_first) {
        ins(t, base, n_peer, 0, 1);
        peer1();
      } else {
        peer1();
        ins(t, base, n_peer, 0, 1);
      }
      t._checkout(vv_of({{9, 2}, {1, 2}, {n_peer, 1}}), false);
      std::vector<ID> want = n_peer > 1 ? ids({{9, 0}, {1, 1}, {1, 0}, {n_peer, 0}, {9, 1}})
                                        : ids({{9, 0}, {n_peer, 0}, {1, 1}, {1, 0}, {9, 1}});
      EXPECT_EQ(t.visible_ids(), want) << n_peer << " " << n_first;
    }
  }
}

TEST(Tracker, SplittingASpanMovesItsIdsInTheIndex) {
  Tracker t;
  t._insert_inner(0, text(10), IdFull(1, 0, 0), true);
  // Position 4 falls inside the ten-atom span and cuts it into counters 0..4 and 4..10, ends
  // exclusive, with peer 2's two atoms between them.
  t._insert_inner(4, text(2), IdFull(2, 0, 0), true);
  EXPECT_EQ(t.visible_ids().size(), 12u);
  auto l5 = t.id_to_cursor().get_insert(ID(1, 5));
  auto l3 = t.id_to_cursor().get_insert(ID(1, 3));
  ASSERT_TRUE(l5 && l3);
  EXPECT_NE(*l5, *l3);
  // Counter 5 must now be found in the right half, whose span starts at counter 4. An index entry
  // still pointing at the old leaf would return the leaf that holds counter 3.
  EXPECT_EQ(t.rope().span(*l5).id.counter, 4);
}

TEST(Tracker, PartlyReappliedDeleteDeletesOnlyTheRest) {
  for (bool reversed : {false, true}) {
    Tracker t;
    t._insert_inner(0, text(10), IdFull(1, 0, 0), true);
    // Counters 0..3 of peer 2 remove three atoms: 10 becomes 7.
    t.delete_(ID(2, 0), ID(1, 2), 2, 3, reversed);
    EXPECT_EQ(t.len(), 7);
    // The whole op: counters 0..5 of peer 2, of which 0..3 are known.
    t.delete_(ID(2, 0), ID(1, 2), 2, 5, reversed);
    // Only counters 3 and 4 are new, so two more atoms go: 7 becomes 5. Counting the known part
    // again would remove too many.
    EXPECT_EQ(t.len(), 5);
    EXPECT_EQ(*t.applied_vv().get(2), 5);
    EXPECT_EQ(*t.current_vv().get(2), 5);
    const auto& frags = *t.id_to_cursor().fragments(2);
    // The last index fragment of peer 2 must end exactly at counter 5, so the two calls together
    // leave neither a missing tail nor an overrun.
    EXPECT_EQ(frags.back().counter + static_cast<int>(frags.back().cursor.rle_len()), 5);
    // Applying it again only makes it visible.
    t._checkout(vv_of({{1, 10}}), false);
    EXPECT_EQ(t.len(), 10);
    t.delete_(ID(2, 0), ID(1, 2), 2, 5, reversed);
    EXPECT_EQ(t.len(), 5);
  }
}

TEST(Tracker, RetreatUndoesInsertDeleteAndMove) {
  Tracker t;
  t._insert_inner(0, text(3), IdFull(1, 0, 0), true);  // a b c
  VersionVector v1 = vv_of({{1, 3}});
  t.delete_(ID(2, 0), ID(1, 1), 1, 1, false);  // a c
  // The target position is counted without the moved atom: taking a out of "a c" leaves "c", and
  // place 1 is after it. The atom reappears under the id of the move, 3@0, and its old id 1@0 is
  // hidden.
  t.move_item(IdFull(3, 5, 0), ID(1, 0), 0, 1);  // c a'
  EXPECT_EQ(t.visible_ids(), ids({{1, 2}, {3, 0}}));
  t._checkout(v1, false);
  EXPECT_EQ(t.visible_ids(), ids({{1, 0}, {1, 1}, {1, 2}}));
  // Two concurrent deletions of one atom.
  t._checkout(vv_of({{1, 3}, {2, 1}}), false);
  // Going back to v1 makes b visible again, so peer 4's delete is applied as an op that did not
  // see peer 2's.
  t._checkout(v1, false);
  t.delete_(ID(4, 0), ID(1, 1), 1, 1, false);
  t._checkout(vv_of({{1, 3}, {2, 1}, {4, 1}}), false);
  EXPECT_EQ(t.len(), 2);
  t._checkout(vv_of({{1, 3}, {4, 1}}), false);
  // Taking back one of two deletions must not revive the atom. Peer 4's delete still holds, so the
  // length stays 2; a plain deleted flag cleared by peer 2's retreat would give 3.
  EXPECT_EQ(t.len(), 2);
}

TEST(Tracker, DiffLeavesTheTrackerAtFromAndClearsOldMarks) {
  Tracker t;
  t._insert_inner(0, text(3), IdFull(1, 0, 0), true);
  t._insert_inner(3, text(2), IdFull(1, 3, 3), true);
  // Going from end 3 to end 5 keeps the first three atoms and adds those from 1@3 on.
  auto d = t.diff(vv_of({{1, 3}}), vv_of({{1, 5}}));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(std::get<CrdtRopeDelta::Retain>(d[0].v).len, 3u);
  EXPECT_EQ(std::get<CrdtRopeDelta::Insert>(d[1].v).id, ID(1, 3));
  // Diffing has to visit both versions, yet the tracker must end at the first one.
  EXPECT_EQ(t.current_vv(), vv_of({{1, 3}}));
  // Equal versions give no items, so marks left in the spans by the diff before must not show up
  // here.
  EXPECT_TRUE(t.diff(vv_of({{1, 5}}), vv_of({{1, 5}})).empty());
  // Adjacent deletes of two leaves stay two items.
  auto back = t.diff(vv_of({{1, 5}}), vv_of({{1, 2}}));
  // End 2 lies inside the first leaf. One atom of that leaf and both atoms of the second go:
  // retain 2, delete 1, delete 2.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(std::get<CrdtRopeDelta::Retain>(back[0].v).len, 2u);
  EXPECT_EQ(std::get<CrdtRopeDelta::Delete>(back[1].v).len, 1u);
  EXPECT_EQ(std::get<CrdtRopeDelta::Delete>(back[2].v).len, 2u);
}

TEST(Tracker, InsertAtTheStartComparesWithFutureSpans) {
  Tracker t;
  ins(t, {}, 5, 0, 0);
  // At the empty version the atom 5@0 is in the rope but not visible, so position 0 could be on
  // either side of it. The insert has to compare itself with such spans rather than stop at the
  // first place that fits; 7@0 must pass both 3@0 and 5@0.
  ins(t, {}, 3, 0, 0);
  ins(t, {}, 7, 0, 0);
  t._checkout(vv_of({{3, 1}, {5, 1}, {7, 1}}), false);
  EXPECT_EQ(t.visible_ids(), ids({{3, 0}, {5, 0}, {7, 0}}));
}

TEST(Tracker, EditsThatDoNotFitTheActiveLengthChangeNothing) {
  Tracker t;
  EXPECT_FALSE(t._insert_inner(1, text(1), IdFull(1, 0, 0), true));
  EXPECT_TRUE(t._insert_inner(0, text(3), IdFull(1, 0, 0), true));
  // The braced list is evaluated in order, so the edits have all been tried by the time the first
  // result is checked. With three atoms, an insert may go at 0..3 and a delete must satisfy pos +
  // len <= 3. A move takes both positions from 0..2, since only two atoms remain once the moved
  // one is out.
  struct Case {
    const char* what;
    bool ok;
  } cases[] = {
      {"insert past the end", t._insert_inner(4, text(1), IdFull(2, 0, 0), true)},
      {"delete past the end", t.delete_(ID(3, 0), ID(1, 0), 2, 2, false)},
      {"reversed delete past the end", t.delete_(ID(3, 0), ID(1, 0), 1, 3, true)},
      {"move from past the end", t.move_item(IdFull(4, 9, 0), ID(1, 0), 3, 0)},
      {"move to past the end", t.move_item(IdFull(4, 9, 0), ID(1, 0), 0, 3)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_EQ(t.visible_ids(), ids({{1, 0}, {1, 1}, {1, 2}}));
  // A refused edit must not record its counters either, or a later op with the same id would be
  // taken as known.
  EXPECT_EQ(t.applied_vv(), vv_of({{1, 3}}));
}

// ---- differential test against a naive model ----

using test_support::Naive;

// One edit in a form both the Tracker and the model can replay. `vv` is the version its author
// saw, and `pos` and `to` are counted in it; `to` is used by moves, `reversed` by deletes and
// `content` by inserts.
struct Op {
  enum Kind { Insert, Delete, Move } kind;
  PeerID peer;
  int counter;
  std::uint32_t lamport;
  VersionVector vv;
  std::size_t pos, len, to;
  bool reversed;
  std::size_t content;
  // The number of counters the op uses up. A move takes one, though its `len` stays 0 from the
  // value-initialised Op.
  int atoms() const { return kind == Move ? 1 : static_cast<int>(len); }
};

// Builds a concurrent history by letting random peers edit what they know. A peer learns of the
// others' ops only through the occasional merge, so many ops do not see each other. The model
// supplies the visible length at the author's version, which keeps the drawn positions in range.
std::vector<Op> random_history(std::mt19937& rng, int peers, int steps) {
  std::vector<VersionVector> known(static_cast<std::size_t>(peers));
  std::vector<Op> ops;
  Naive model;
  std::uint32_t lamport = 0;
  std::size_t content = 0;
  for (int s = 0; s < steps; ++s) {
    const std::size_t p = rng() % static_cast<std::size_t>(peers);
    if (rng() % 4 == 0) {
      known[p].merge(known[rng() % static_cast<std::size_t>(peers)]);
    }
    Op op{};
    op.peer = p + 1;
    // A peer knows all its own ops, so the end of its own entry is its next free counter.
    op.counter = known[p].clamped(op.peer);
    // One lamport clock runs over the whole history in creation order, so an op's lamport is above
    // that of any op it has seen.
    op.lamport = lamport;
    op.vv = known[p];
    const std::size_t n = model.vis(op.vv).size();
    const unsigned r = rng() % 10;
    // With nothing visible there is nothing to delete or move, so the op must be an insert.
    if (n == 0 || r < 5) {
      op.kind = Op::Insert;
      op.pos = n == 0 ? 0 : rng() % (n + 1);
      op.len = 1 + rng() % 4;
      op.content = content;
      content += op.len;
      model.insert(op.vv, op.pos, ID(op.peer, op.counter), op.len);
    } else if (r < 8) {
      op.kind = Op::Delete;
      op.pos = rng() % n;
      // The length is capped at what follows `pos`: with n = 5 and pos = 4 it can only be 1.
      op.len = 1 + rng() % std::min<std::size_t>(3, n - op.pos);
      op.reversed = rng() % 2 == 0;
      model.del(ID(op.peer, op.counter), model.targets(op.vv, op.pos, op.len));
    } else {
      op.kind = Op::Move;
      op.pos = rng() % n;
      // Without the moved atom n - 1 atoms are left, which gives n places, 0..n-1.
      op.to = rng() % n;
      auto t = model.targets(op.vv, op.pos, 1);
      model.del(ID(op.peer, op.counter), t);
      // The deletion of the old atom and the new atom share the op's single id. The old atom's id
      // is passed along as well.
      model.insert(op.vv, op.to, ID(op.peer, op.counter), 1, t[0]);
    }
    lamport += static_cast<std::uint32_t>(op.atoms());
    known[p].insert(op.peer, op.counter + op.atoms());
    ops.push_back(op);
  }
  return ops;
}

// A random causal order of the ops.
std::vector<std::size_t> causal_order(std::mt19937& rng, const std::vector<Op>& ops) {
  std::vector<std::size_t> out;
  std::vector<bool> done(ops.size());
  VersionVector have;
  while (out.size() < ops.size()) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      // An op is ready when its peer's earlier ops are all placed and its whole version is
      // covered. The history was created in a causal order, so the earliest op not yet placed is
      // always ready and `ready` is never empty at the modulo below.
      if (done[i] || have.clamped(ops[i].peer) != ops[i].counter) continue;
      bool ok = true;
      for (const auto& [peer, c] : ops[i].vv) ok = ok && have.clamped(peer) >= c;
      if (ok) ready.push_back(i);
    }
    std::size_t pick = ready[rng() % ready.size()];
    done[pick] = true;
    have.insert(ops[pick].peer, ops[pick].counter + ops[pick].atoms());
    out.push_back(pick);
  }
  return out;
}

// Applies one op to the tracker and the model alike. Pass `checkout` as false only when the
// tracker already stands, or acts as if it stood, at `op.vv`.
void apply(Tracker& t, Naive& m, const Op& op, bool checkout = true) {
  if (checkout) t._checkout(op.vv, false);
  const ID id(op.peer, op.counter);
  switch (op.kind) {
    case Op::Insert:
      t._insert_inner(op.pos, RichtextChunk::new_text(static_cast<std::uint32_t>(op.content), static_cast<std::uint32_t>(op.content + op.len)),
                      IdFull(op.peer, op.lamport, op.counter), true);
      m.insert(op.vv, op.pos, id, op.len);
      break;
    case Op::Delete: {
      auto tg = m.targets(op.vv, op.pos, op.len);
      // The tracker gets the first target, a position and a length, while the model gets the full
      // list of ids, as neighbours may come from different peers. The model is not told of
      // `reversed`: direction matters only to a version holding part of a delete, and the versions
      // used with it hold whole ops.
      t.delete_(id, tg[0], op.pos, op.len, op.reversed);
      m.del(id, tg);
      break;
    }
    case Op::Move: {
      auto tg = m.targets(op.vv, op.pos, 1);
      t.move_item(IdFull(op.peer, op.lamport, op.counter), tg[0], op.pos, op.to);
      m.del(id, tg);
      m.insert(op.vv, op.to, id, 1, tg[0]);
      break;
    }
  }
}

// Replays a diff on a list of ids. Retain copies, Delete skips, and an Insert yields consecutive
// counters from its id. Atoms after the last item are kept, since a diff need not end in a Retain.
// For example, retain 3 and a two-atom insert at 1@3 turn 1@0..1@2 into 1@0..1@4.
std::vector<ID> apply_delta(const std::vector<ID>& from, const std::vector<CrdtRopeDelta>& d) {
  std::vector<ID> out;
  std::size_t i = 0;
  for (const CrdtRopeDelta& x : d) {
    if (const auto* r = std::get_if<CrdtRopeDelta::Retain>(&x.v)) {
      // `at` throws when a diff retains more than the old list holds, so that error fails the
      // test.
      for (std::size_t k = 0; k < r->len; ++k) out.push_back(from.at(i++));
    } else if (const auto* ins = std::get_if<CrdtRopeDelta::Insert>(&x.v)) {
      for (std::size_t k = 0; k < ins->chunk.len(); ++k) out.emplace_back(ins->id.peer, ins->id.counter + static_cast<int>(k));
    } else {
      i += std::get<CrdtRopeDelta::Delete>(x.v).len;
    }
  }
  while (i < from.size()) out.push_back(from[i++]);
  return out;
}

TEST(TrackerDifferential, RandomConcurrentEditsConvergeAndDiffsApply) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Op> ops = random_history(rng, 3, 60);
    VersionVector all;
    for (const Op& op : ops) all.insert(op.peer, std::max(all.clamped(op.peer), op.counter + op.atoms()));
    std::vector<ID> first;
    for (int order = 0; order < 4; ++order) {
      // Each round replays the same ops in a fresh causal order. The result must match the model
      // and also the result of round 0.
      std::vector<std::size_t> ord = causal_order(rng, ops);
      Tracker t;
      Naive m;
      std::vector<VersionVector> versions{VersionVector()};
      VersionVector have;
      for (std::size_t i : ord) {
        apply(t, m, ops[i]);
        have.insert(ops[i].peer, ops[i].counter + ops[i].atoms());
        versions.push_back(have);
      }
      t._checkout(all, false);
      std::vector<ID> got = t.visible_ids();
      ASSERT_EQ(got, m.seq(all)) << "seed " << seed << " order " << order;
      if (order == 0) {
        first = got;
      } else {
        ASSERT_EQ(got, first) << "seed " << seed << " order " << order;
      }
      for (int k = 0; k < 10; ++k) {
        const VersionVector& a = versions[rng() % versions.size()];
        // An op's version may be concurrent with `a`, and on odd rounds a merge makes one that
        // perhaps no peer ever had. Both directions are checked against the model.
        VersionVector b = ops[rng() % ops.size()].vv;
        if (k % 2) b.merge(versions[rng() % versions.size()]);
        auto d = t.diff(a, b);
        ASSERT_EQ(apply_delta(m.seq(a), d), m.seq(b)) << "seed " << seed;
        auto back = t.diff(b, a);
        ASSERT_EQ(apply_delta(m.seq(b), back), m.seq(a)) << "seed " << seed;
      }
      // Re-applying ops after a retreat only makes them visible again.
      for (int k = 0; k < 5; ++k) {
        const Op& op = ops[rng() % ops.size()];
        if (op.kind == Op::Insert) {
          // Only one-atom inserts are replayed here, to match the one-atom chunk passed below.
          if (op.len != 1) continue;
          t._checkout(op.vv, false);
          t.insert(IdFull(op.peer, op.lamport, op.counter), op.pos, RichtextChunk::new_text(0, 1));
        } else {
          // apply also edits the model it is given. The copy takes that second edit, so `m` stays
          // the reference for later rounds.
          Naive copy = m;
          apply(t, copy, op);
        }
        VersionVector after = op.vv;
        after.insert(op.peer, op.counter + op.atoms());
        t._checkout(after, false);
        ASSERT_EQ(t.visible_ids(), m.seq(after)) << "seed " << seed;
      }
      t.rope().tree().check();
    }
  }
}

// The spans in order, with everything a later checkout or diff reads.
struct SpanState {
  ID id;
  std::size_t len;
  mavo_internal::container::richtext::fugue_span::Status status;
  std::optional<mavo_internal::container::richtext::fugue_span::Status> diff_status;
  bool operator==(const SpanState&) const = default;
};

// Neither lamports nor text are copied, so two equal lists mean the same ids, cuts and statuses,
// nothing more.
std::vector<SpanState> spans_of(const Tracker& t) {
  std::vector<SpanState> out;
  for (const auto& s : t.rope().tree().iter()) out.push_back({s.id.id(), s.rle_len(), s.status, s.diff_status});
  return out;
}

// Two trackers, each with its model, to take one random history in one
// causal order.
struct Twins {
  Twins(unsigned seed, int steps) : rng(seed), ops(random_history(rng, 3, steps)), ord(causal_order(rng, ops)) {}
  // The order of the members matters twice. The constructor fills `rng`, `ops` and `ord` in this
  // order, each from the ones before, and the tests unpack the struct by position with structured
  // bindings.
  std::mt19937 rng;
  std::vector<Op> ops;
  std::vector<std::size_t> ord;
  Tracker a;
  Tracker b;
  Naive ma;
  Naive mb;
  std::vector<VersionVector> versions{VersionVector()};
  VersionVector have;
};

// diff_to cuts and updates the rope in one pass; the reference takes the
// two checkouts in turn. Between the diffs both trackers take the same ops,
// so later cuts and integrations also start from the spans diff_to left.
TEST(TrackerDifferential, DiffToMatchesTwoCheckoutsInTurn) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    Twins tw(seed, 60);
    auto& [rng, ops, ord, one_pass, in_turn, m1, m2, versions, have] = tw;
    for (std::size_t i : ord) {
      apply(one_pass, m1, ops[i]);
      apply(in_turn, m2, ops[i]);
      have.insert(ops[i].peer, ops[i].counter + ops[i].atoms());
      versions.push_back(have);
      // The version an applied op saw: often concurrent with the others.
      versions.push_back(ops[i].vv);
      if (rng() % 3 != 0) continue;
      // Forward, backward, concurrent, equal and current versions.
      const VersionVector& a = rng() % 2 ? have : versions[rng() % versions.size()];
      // A copy, because the merge below would otherwise change a stored version.
      VersionVector b = rng() % 3 ? have : versions[rng() % versions.size()];
      if (rng() % 4 == 0) b.merge(versions[rng() % versions.size()]);
      const std::vector<CrdtRopeDelta> expected = in_turn.diff(a, b);
      // diff leaves its tracker at `a`, while diff_to ends at `b`; this second step brings the two
      // to the same version before their spans are compared.
      in_turn._checkout(b, false);
      ASSERT_EQ(one_pass.diff_to(a, b), expected) << "seed " << seed;
      // Compared without joining, so the one pass must also cut the leaves in the same places.
      ASSERT_EQ(spans_of(one_pass), spans_of(in_turn)) << "seed " << seed;
      ASSERT_EQ(one_pass.current_vv(), in_turn.current_vv()) << "seed " << seed;
      // Checks the reference itself against the model, so that two trackers agreeing on a wrong
      // diff would still fail.
      ASSERT_EQ(apply_delta(m1.seq(a), expected), m1.seq(b)) << "seed " << seed;
    }
    one_pass.rope().tree().check();
  }
}

// Adjacent spans that one leaf could hold, joined: the leaves a put-off
// checkout leaves may be cut differently, never with other statuses.
std::vector<SpanState> joined_spans_of(const Tracker& t) {
  std::vector<SpanState> out;
  for (const SpanState& s : spans_of(t)) {
    if (!out.empty()) {
      SpanState& l = out.back();
      // Spans 2@0 and 2@2 of two atoms each become one of four if both statuses agree; a
      // difference in either status keeps them apart.
      if (l.id.peer == s.id.peer && l.id.counter + static_cast<int>(l.len) == s.id.counter &&
          l.status == s.status && l.diff_status == s.diff_status) {
        l.len += s.len;
        continue;
      }
    }
    out.push_back(s);
  }
  return out;
}

// The catch-up's checkout before each op may be put off; the reference
// checks out first. Ops that follow one another without a checkout stand
// for the ops of one change, or for a delete or move right after an insert.
TEST(TrackerDifferential, PutOffCheckoutMatchesCheckingOutFirst) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    Twins tw(seed, 80);
    auto& [rng, ops, ord, lazy, ref, m1, m2, versions, have] = tw;
    // The version right after the last op. It starts empty, like a new tracker, so a first op made
    // on the empty version needs no checkout.
    VersionVector after_last;
    for (std::size_t i : ord) {
      const Op& op = ops[i];
      if (!(op.vv == after_last)) lazy.checkout_for_op(op.vv);
      ref._checkout(op.vv, false);
      // The length must already be that of `op.vv`, even while the checkout is still put off.
      ASSERT_EQ(lazy.len(), ref.len()) << "seed " << seed;
      // A checkout inside apply would do the very work that is being put off, so it is turned off
      // here.
      apply(lazy, m1, op, false);
      apply(ref, m2, op, false);
      ASSERT_EQ(lazy.len(), ref.len()) << "seed " << seed;
      have.insert(op.peer, op.counter + op.atoms());
      after_last = op.vv;
      after_last.insert(op.peer, op.counter + op.atoms());
      versions.push_back(have);
      versions.push_back(op.vv);
      // Half of the rounds neither settle nor diff, so put-off work can carry over into the next
      // ops.
      const unsigned r = rng() % 4;
      if (r == 0) {
        lazy.settle();
        ASSERT_EQ(joined_spans_of(lazy), joined_spans_of(ref)) << "seed " << seed;
        ASSERT_EQ(lazy.current_vv(), ref.current_vv()) << "seed " << seed;
        ASSERT_EQ(lazy.visible_ids(), ref.visible_ids()) << "seed " << seed;
      } else if (r == 1) {
        // As a kept tracker does after its catch-up: on to every op.
        const VersionVector& a = versions[rng() % versions.size()];
        const std::vector<CrdtRopeDelta> expected = ref.diff_to(a, have);
        ASSERT_EQ(lazy.diff_to(a, have), expected) << "seed " << seed;
        ASSERT_EQ(joined_spans_of(lazy), joined_spans_of(ref)) << "seed " << seed;
        ASSERT_EQ(lazy.current_vv(), ref.current_vv()) << "seed " << seed;
        // diff_to moved both trackers on to `have`, so an op can skip its checkout only if it saw
        // exactly that.
        after_last = have;
      }
    }
    lazy._checkout(have, false);
    ref._checkout(have, false);
    ASSERT_EQ(lazy.visible_ids(), m1.seq(have)) << "seed " << seed;
    ASSERT_EQ(joined_spans_of(lazy), joined_spans_of(ref)) << "seed " << seed;
    lazy.rope().tree().check();
  }
}


// Keystrokes of one peer against the same concurrent ops retreat those ops
// again and again, as the catch-up does; a cut of one of their leaves
// since the last retreat must be seen. Each step is checked against a
// tracker that checks out first.
TEST(Tracker, RepeatedRetreatsMatchCheckingOutFirst) {
  std::size_t leaves[2] = {0, 0};
  for (const bool cut : {false, true}) {
    Tracker lazy;
    Tracker ref;
    // Peer 2's text, concurrent with every keystroke of peer 1.
    for (Tracker* t : {&lazy, &ref}) {
      t->_checkout(VersionVector(), false);
      t->_insert_inner(0, RichtextChunk::new_text(0, 4), IdFull(2, 0, 0), true);
    }
    VersionVector have = vv_of({{2, 4}});
    for (int k = 0; k < 4; ++k) {
      // Keystroke k knows the k earlier atoms of peer 1 and nothing of peer 2, so peer 2's text
      // has to be hidden again at each step.
      const VersionVector before = k == 0 ? VersionVector() : vv_of({{1, k}});
      const VersionVector from = have;
      lazy.checkout_for_op(before);
      ref._checkout(before, false);
      for (Tracker* t : {&lazy, &ref}) {
        t->_insert_inner(static_cast<std::size_t>(k), RichtextChunk::new_text(10 + k, 11 + k),
                         IdFull(1, static_cast<std::uint32_t>(4 + k), k), true);
      }
      have.insert(1, k + 1);
      // Ending at `have` makes peer 2's text visible again, which sets up the retreat of the next
      // step.
      ASSERT_EQ(lazy.diff_to(from, have), ref.diff_to(from, have)) << "step " << k;
      if (cut && k == 1) {
        // A change that turns nothing still cuts peer 2's leaf in two.
        for (Tracker* t : {&lazy, &ref}) {
          std::vector<mavo_internal::container::richtext::tracker::LeafUpdate> ups;
          // Counters 0..2 of peer 2 are in effect already, so no status changes, but the range
          // ends inside the four-atom leaf and cuts it into 2 and 2.
          t->forward(mavo_common::IdSpan(2, 0, 2), ups);
          t->batch_update(ups, false);
        }
      }
      ASSERT_EQ(joined_spans_of(lazy), joined_spans_of(ref)) << "step " << k;
      ASSERT_EQ(lazy.visible_ids(), ref.visible_ids()) << "step " << k;
    }
    leaves[cut ? 1 : 0] = spans_of(lazy).size();
    EXPECT_EQ(lazy.visible_ids(), ids({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));
    lazy.rope().tree().check();
  }
  // Shows that the cut really took place: without an additional leaf, the second run would only
  // repeat the first.
  EXPECT_GT(leaves[1], leaves[0]);
}

}  // namespace
