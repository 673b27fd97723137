/*
 * Writes small edit histories into op logs, has the movable list diff calculator produce deltas
 * from them, and checks those deltas by applying them to list states. A planned change goes
 * through Doc::add into a log, drive turns a pair of versions into a delta plus the mode it was
 * made in, and both are handed to the state's apply_diff. Some tests bypass the log and feed
 * hand-made ops straight to apply_change, which lets them choose peers, lamports and counters
 * freely. The random test replays one history in two causal orders and compares the resulting
 * lists as strings.
 */
#include "mavo_internal/diff_calc/movable_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "diff_calc_driver.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/movable_list_state.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::CompactIdLp;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::delta::ElementDelta;
using mavo_internal::delta::MovableListInnerDelta;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::MovableListDiffCalculator;
using mavo_internal::event::InternalDiff;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::oplog::OpLog;
using mavo_internal::state::DiffApplyContext;
using mavo_internal::state::movable_list_state::ListIndexKind;
using mavo_internal::state::movable_list_state::MovableListState;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::drive;
using test_support::DriveOptions;
using test_support::vv_of;
namespace lo = mavo_internal::container::list::list_op;

// The element id sits between the two positions, in the order of Move's own fields. Both positions
// count dead positions as well.
Op mv(ContainerIdx c, Counter ctr, std::uint32_t from, IdLp elem, std::uint32_t to) {
  return Op(ctr, c, mavo_internal::container::list::InnerListOp(lo::Move{from, elem, to}));
}
Op set(ContainerIdx c, Counter ctr, IdLp elem, MavoValue v) {
  return Op(ctr, c, mavo_internal::container::list::InnerListOp(lo::Set{elem, std::move(v)}));
}

// One change as recorded, so that several op logs can take it in different orders.
struct OpPlan {
  // The kind decides which of the other fields Doc::add reads. A Set uses elem and the first value
  // and ignores pos and to; a Delete uses pos and target.
  enum Kind { Insert, Delete, Move, Set } kind;
  std::uint32_t pos = 0;  // insert position, delete position, move source
  std::uint32_t to = 0;
  // An Insert may carry several values and then takes one counter for each. A Set reads
  // values.at(0), which throws if the plan has no value.
  std::vector<MavoValue> values{};
  ID target{};  // delete target
  IdLp elem{};  // moved or set element
};
struct ChangePlan {
  PeerID peer;
  // Counter of the first op. Doc::add derives the counters of later ops from the lengths of those
  // before them.
  Counter counter;
  std::vector<ID> deps;
  std::vector<OpPlan> ops;
};

// The log is constructed from b.arena and config, so both have to be declared before it. Ops and
// states made for a Doc must use that Doc's arena and its list index.
struct Doc {
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx list = b.root("ml", ContainerType::MovableList);

  // Expects every dependency to be in the log already, because the lamport is worked out from
  // them.
  void add(const ChangePlan& c) {
    std::vector<Op> ops;
    Counter ctr = c.counter;
    for (const OpPlan& o : c.ops) {
      switch (o.kind) {
        case OpPlan::Insert: ops.push_back(b.list_insert(list, ctr, o.pos, o.values)); break;
        // A planned delete covers a single position, and target is the id of that position, which
        // after a move is the id of the move op and not that of the element.
        case OpPlan::Delete: ops.push_back(b.text_delete(list, ctr, o.pos, 1, o.target)); break;
        case OpPlan::Move: ops.push_back(mv(list, ctr, o.pos, o.elem, o.to)); break;
        case OpPlan::Set: ops.push_back(set(list, ctr, o.elem, o.values.at(0))); break;
      }
      // Counters advance by atoms and not by ops: an insert of three values at counter 0 puts the
      // next op at counter 3.
      ctr += static_cast<Counter>(ops.back().atom_len());
    }
    const Frontiers d = Frontiers::from(c.deps);
    // The lamport comes from the dependencies and not from the order of arrival, so two logs that
    // take the same changes in different causal orders give a change the same lamport.
    log.insert_new_change(
        change_store_test::change(ID(c.peer, c.counter), log.dag().frontiers_to_next_lamport(d), d, std::move(ops), 0),
        false);
  }
};

// The state at `to`, built from empty by a fresh calculator.
MovableListState state_at(Doc& d, const VersionVector& to) {
  MovableListState s(d.list);
  MovableListDiffCalculator c;
  // Starting from the empty version makes the result independent of any earlier diff, which is why
  // other tests use this state as the expected one.
  auto r = drive(c, d.log, d.list, VersionVector(), to);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  // EXPECT_TRUE does not stop the function, so this return keeps a failed result from being
  // dereferenced below. The caller then gets an empty state.
  if (!r) return s;
  // The mode that came back with the delta is passed along with it, since the state treats the
  // same delta differently by mode.
  auto ok = s.apply_diff(std::move(r->first), DiffApplyContext{d.b.arena, r->second});
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().to_string());
  return s;
}

// An empty list gives an empty string, and values 1 and 2 give "I64(1),I64(2)". Comparing strings
// makes a mismatch readable in the test output.
std::string show(const std::vector<MavoValue>& vs) {
  std::string s;
  for (const auto& v : vs) s += (s.empty() ? "" : ",") + v.debug_string();
  return s;
}

MavoValue num(int x) { return MavoValue::from(std::int64_t{x}); }

// ---- the element table in the accumulated modes ----

struct Crafted {
  OpPlan::Kind kind;
  PeerID peer;
  // Given apart from the counter, so a case can put two peers at the same lamport and force the
  // tie to be settled by peer.
  Lamport lamport;
  Counter counter;
  int value = 0;
};

TEST(MovableListDiffCalculator, AccumulatedModesTakeTheGreatestLamportAndPeer) {
  // Every set and move below addresses this element. The insert case uses peer 1 at lamport 0 and
  // so creates this very id, which puts its entry under the same key as the move that follows.
  const IdLp e(1, 0);
  struct Case {
    const char* what;
    std::vector<Crafted> ops;
    // Set where the outcome must not depend on arrival order. The insert and move of peer 1 are
    // consecutive counters of one peer and run forwards only; a lone move has nothing to reverse.
    bool both_orders;
    // Fields are position id, value, whether the value is new, and value id. For two moves at
    // lamport 5 by peers 2 and 7 the position is (7, 5); with lamports 6 and 5 it is (1, 6),
    // though peer 9 is greater than peer 1.
    ElementDelta want;
  } cases[] = {
      {"concurrent moves at one lamport: the greater peer", {{OpPlan::Move, 2, 5, 0}, {OpPlan::Move, 7, 5, 0}}, true,
       {IdLp(7, 5), MavoValue(), false, std::nullopt}},
      {"the greater lamport before the peer", {{OpPlan::Move, 1, 6, 0}, {OpPlan::Move, 9, 5, 0}}, true,
       {IdLp(1, 6), MavoValue(), false, std::nullopt}},
      {"an older set loses", {{OpPlan::Set, 3, 8, 0, 1}, {OpPlan::Set, 2, 8, 0, 2}}, true,
       {std::nullopt, num(1), true, IdLp(3, 8)}},
      {"insert then move", {{OpPlan::Insert, 1, 0, 0, 4}, {OpPlan::Move, 1, 1, 1}}, false,
       {IdLp(1, 1), num(4), true, IdLp(1, 0)}},
      {"a move alone", {{OpPlan::Move, 5, 3, 0}}, false, {IdLp(5, 3), MavoValue(), false, std::nullopt}},
      // A new value over an entry made by a move is a new value, not a plain move.
      {"a set wins over a move's entry", {{OpPlan::Move, 5, 3, 0}, {OpPlan::Set, 6, 4, 0, 9}}, true,
       {IdLp(5, 3), num(9), true, IdLp(6, 4)}},
  };
  Doc d;
  for (const Case& k : cases) {
    for (int order = 0; order < (k.both_orders ? 2 : 1); ++order) {
      for (DiffMode mode : {DiffMode::Linear, DiffMode::ImportGreaterUpdates}) {
        std::vector<Crafted> ops = k.ops;
        if (order) std::reverse(ops.begin(), ops.end());
        MovableListDiffCalculator c;
        c.start_tracking(d.log, {}, mode);
        VersionVector to;
        for (const Crafted& o : ops) {
          // The positions are all 0, as the assertions look at the element table and not at the
          // position delta.
          Op op = o.kind == OpPlan::Insert ? d.b.list_insert(d.list, o.counter, 0, {num(o.value)})
                  : o.kind == OpPlan::Move ? mv(d.list, o.counter, 0, e, 0)
                                           : set(d.list, o.counter, e, num(o.value));
          ASSERT_TRUE(c.apply_change(d.log, RichOp(op, o.peer, o.lamport, 0, 0, op.atom_len()), nullptr)) << k.what;
          // A version holds the end of each peer's counters, one past the last op, hence the + 1.
          // Taking the maximum keeps that end from falling if a peer's ops come in descending
          // order: counters 0 and 1 give 2 either way.
          to.insert(o.peer, std::max(to.clamped(o.peer), o.counter + 1));
        }
        Frontiers none;
        VersionVector empty;
        DiffCalcVersionInfo info{empty, to, none, none, empty, false};
        auto r = c.calculate_diff(d.list, d.log, info, [](const ContainerID&) {});
        ASSERT_TRUE(r.has_value()) << k.what;
        EXPECT_EQ(r->second, mode);
        const MovableListInnerDelta& got = *r->first.as_movable_list();
        // However many ops a case has, they must fold into a single entry for the element.
        ASSERT_EQ(got.elements.size(), 1u) << k.what;
        EXPECT_EQ(got.elements.begin()->second, k.want) << k.what << " order " << order << ": "
                                                        << got.elements.begin()->second.debug_string();
        // The table was handed over.
        auto again = c.calculate_diff(d.list, d.log, info, [](const ContainerID&) {});
        // The same call without new ops finds an empty table. Entries left behind would otherwise
        // be reported a second time with the next diff.
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->first.as_movable_list()->elements.empty());
      }
    }
  }
}

// ---- the element table resolved from history ----

// Peer 1 inserts [1, 2, 3]; sets element 0 to 9 and back to 1; moves
// element 2 to the front; deletes element 1.
std::vector<ChangePlan> history() {
  // The changes form one chain from counter 0, so lamport equals counter throughout: the insert
  // takes 0 to 2, the sets 3 and 4, the move 5 and the delete 6. The ids expected in the checkout
  // test rest on this.
  std::vector<ChangePlan> h;
  h.push_back({1, 0, {}, {{OpPlan::Insert, 0, 0, {num(1), num(2), num(3)}}}});
  h.push_back({1, 3, {ID(1, 2)}, {{OpPlan::Set, 0, 0, {num(9)}, {}, IdLp(1, 0)}}});
  h.push_back({1, 4, {ID(1, 3)}, {{OpPlan::Set, 0, 0, {num(1)}, {}, IdLp(1, 0)}}});
  h.push_back({1, 5, {ID(1, 4)}, {{OpPlan::Move, 2, 0, {}, {}, IdLp(1, 2)}}});
  // After the move the order is element 2, element 0, element 1, so the element to delete is at
  // index 2, although it was inserted at index 1.
  h.push_back({1, 6, {ID(1, 5)}, {{OpPlan::Delete, 2, 0, {}, ID(1, 1)}}});
  return h;
}

TEST(MovableListDiffCalculator, CheckoutResolvesElementsAtBothVersions) {
  Doc d;
  for (const ChangePlan& c : history()) d.add(c);
  // Ends are exclusive: 3 covers just the three inserted values, and 7 covers the whole history.
  const VersionVector before = vv_of({{1, 3}});
  const VersionVector after = vv_of({{1, 7}});
  MovableListState s = state_at(d, before);
  EXPECT_EQ(show(s.iter()), "I64(1),I64(2),I64(3)");
  MovableListDiffCalculator c;
  auto r = drive(c, d.log, d.list, before, after, {DiffMode::Checkout});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const MovableListInnerDelta& got = *r->first.as_movable_list();
  // Element 0 has its old value again; element 2 moved under the move's id;
  // element 1 has no position at the target and is left out.
  ASSERT_EQ(got.elements.size(), 2u) << got.debug_string();
  const ElementDelta& e0 = got.elements.at(CompactIdLp::new_(1, 0));
  EXPECT_FALSE(e0.value_updated);
  // The value is 1 at both versions, so it is not reported as new, yet its id must still advance
  // to the second set at lamport 4. A stale id would make later comparisons of sets go wrong.
  EXPECT_EQ(e0.value_id, IdLp(1, 4));
  const ElementDelta& e2 = got.elements.at(CompactIdLp::new_(1, 2));
  EXPECT_EQ(e2.pos, IdLp(1, 5));
  EXPECT_FALSE(e2.value_updated);
  ASSERT_TRUE(s.apply_diff(std::move(r->first), DiffApplyContext{d.b.arena, r->second}));
  EXPECT_EQ(show(s.iter()), "I64(3),I64(1)");
  // Backwards, from a long-lived calculator: element 1 comes back at its
  // inserted position.
  auto back = drive(c, d.log, d.list, after, before, {DiffMode::Checkout});
  // The calculator already resolved the forward diff, so this also checks that its kept history
  // can answer for an older target.
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->first.as_movable_list()->elements.at(CompactIdLp::new_(1, 1)).pos, IdLp(1, 1));
  ASSERT_TRUE(s.apply_diff(std::move(back->first), DiffApplyContext{d.b.arena, back->second}));
  EXPECT_EQ(show(s.iter()), "I64(1),I64(2),I64(3)");
}

TEST(MovableListDiffCalculator, AContainerValueIsReportedOnce) {
  Doc d;
  // The child takes the id of the op that inserts it, here the first value of the change at
  // counter 0.
  const ContainerID child = ContainerID::new_normal(ID(1, 0), ContainerType::Map);
  d.add({1, 0, {}, {{OpPlan::Insert, 0, 0, {MavoValue::from(child), num(1)}}}});
  for (DiffMode mode : {DiffMode::Checkout, DiffMode::Linear}) {
    std::vector<ContainerID> seen;
    MovableListDiffCalculator c;
    // The insert has two atoms, so the target version ends at 2. The plain number beside the child
    // must not show up in seen.
    ASSERT_TRUE(drive(c, d.log, d.list, {}, vv_of({{1, 2}}), {mode, &seen}));
    EXPECT_EQ(seen, std::vector<ContainerID>{child}) << debug_name(mode);
  }
}

// ---- ops that do not fit ----

TEST(MovableListDiffCalculator, CraftedOpsAreErrors) {
  Doc d;
  d.add({1, 0, {}, {{OpPlan::Insert, 0, 0, {num(1)}}}});
  struct Case {
    const char* what;
    Op op;
    PeerID peer;
    // Peer and lamport lie outside the op, as apply_change receives them in the RichOp. The insert
    // of two values at UINT32_MAX - 1 gives its second value lamport 2^32 - 1, so the whole range
    // has to be checked and not just its start.
    Lamport lamport;
    DiffMode mode;
  } cases[] = {
      {"move past the end", mv(d.list, 0, 0x3FFFFFFF, IdLp(1, 0), 0), 2, 1, DiffMode::Linear},
      {"move to past the end", mv(d.list, 0, 0, IdLp(1, 0), 0x3FFFFFFF), 2, 1, DiffMode::Linear},
      {"move counter 2^31 - 1", mv(d.list, INT32_MAX, 0, IdLp(1, 0), 0), 2, 1, DiffMode::Linear},
      {"move by the reserved peer", mv(d.list, 0, 0, IdLp(1, 0), 0), UINT64_MAX, 1, DiffMode::Linear},
      {"move at lamport 2^32 - 1", mv(d.list, 0, 0, IdLp(1, 0), 0), 2, UINT32_MAX, DiffMode::Linear},
      {"insert reaching lamport 2^32 - 1", d.b.list_insert(d.list, 0, 0, {num(1), num(2)}), 2, UINT32_MAX - 1,
       DiffMode::Linear},
      {"set of an element without a compact id", set(d.list, 0, IdLp(1, UINT32_MAX), num(1)), 2, 1, DiffMode::Linear},
      {"set counter 2^31 - 1", set(d.list, INT32_MAX, IdLp(1, 0), num(1)), 2, 1, DiffMode::Linear},
      {"move of an element the list never had", mv(d.list, 0, 0, IdLp(8, 8), 0), 2, 1, DiffMode::Checkout},
      {"a text insert", d.b.text_insert(d.list, 0, 0, "x"), 2, 1, DiffMode::Linear},
      {"a map set", d.b.map_set(d.list, 0, "k", std::nullopt), 2, 1, DiffMode::Checkout},
  };
  for (const Case& k : cases) {
    // A new calculator for each case, so nothing left by a refused op can influence the next one.
    MovableListDiffCalculator c;
    c.start_tracking(d.log, {}, k.mode);
    auto r = c.apply_change(d.log, RichOp(k.op, k.peer, k.lamport, 0, 0, k.op.atom_len()), nullptr);
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error().kind(), mavo_common::MavoError::Kind::DecodeError) << k.what << ": " << r.error().to_string();
  }
}

// ---- random concurrent edits ----

// Each peer edits at the version it knows, as a handler would: positions
// count dead positions, deletes and moves address an element's position.
std::vector<ChangePlan> random_history(unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  // Edits are tried out in a private log. The returned plans hold no pointers into it and can be
  // replayed in any other Doc.
  Doc d;
  std::vector<ChangePlan> out;
  const PeerID peers[] = {1, 2, 3};
  // What each peer has seen so far, starting as the empty version on first access. Peers that have
  // not synced edit concurrently.
  std::map<PeerID, VersionVector> known;
  int next_value = 100;
  for (int i = 0; i < rounds; ++i) {
    const PeerID p = peers[rng() % 3];
    VersionVector& kv = known[p];
    if (rng() % 3 == 0) kv = d.log.dag().vv();  // sync with everyone
    MovableListState s = state_at(d, kv);
    std::vector<std::pair<CompactIdLp, IdFull>> live;
    // The k-th pair has to belong to the k-th visible element, because k is used below both as an
    // index into live and as a user index.
    s.iter_with_last_move_id_and_elem_id([&](CompactIdLp e, const IdFull& pos, const auto&) { live.emplace_back(e, pos); });
    const std::size_t dead_len = s.include_dead_len();
    OpPlan op{OpPlan::Insert};
    // Without a live element there is nothing to delete, move or set, so the edit has to be an
    // insert.
    const unsigned kind = live.empty() ? 0 : rng() % 4;
    if (kind == 0) {
      // One more than the length, so that appending is possible: with 3 positions the index runs
      // from 0 to 3.
      op.pos = static_cast<std::uint32_t>(rng() % (dead_len + 1));
      op.values = {num(next_value++)};
      if (rng() % 2) op.values.push_back(num(next_value++));
    } else {
      const std::size_t k = rng() % live.size();
      // Ops count dead positions too. With a list of dead, Y, X, the visible index 0 becomes 1.
      const std::size_t at = *s.convert_index(k, ListIndexKind::User, ListIndexKind::IncludeDead);
      if (kind == 1) {
        op = {OpPlan::Delete, static_cast<std::uint32_t>(at), 0, {}, live[k].second.id(), {}};
      } else if (kind == 2) {
        // The target is taken modulo the length without + 1, since the moved element already
        // occupies one of the positions.
        op = {OpPlan::Move, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(rng() % dead_len), {}, {},
              live[k].first.to_id_lp()};
      } else {
        op = {OpPlan::Set, 0, 0, {num(next_value++)}, {}, live[k].first.to_id_lp()};
      }
    }
    const Counter ctr = d.log.next_id(p).counter;
    // Dependencies are the heads of what the peer knows and not of the whole log; this is what
    // makes the change concurrent with edits it has not seen.
    auto f = d.log.dag().try_vv_to_frontiers(kv);
    const std::vector<ID> deps = f->to_vec();
    ChangePlan c{p, ctr, deps, {op}};
    d.add(c);
    out.push_back(c);
    // The peer must know its own change at once, or its next edit would be planned on a state
    // without it. An insert advances the counter by its number of values, the other kinds by 1.
    kv.insert(p, ctr + static_cast<Counter>(op.kind == OpPlan::Insert ? op.values.size() : 1));
  }
  return out;
}

TEST(MovableListDiffCalculator, RandomConcurrentEditsConvergeAndDiffsApply) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::vector<ChangePlan> h = random_history(seed, 40);
    // The same changes in another causal order: a peer's changes as late as
    // their dependents allow.
    Doc a, b;
    for (const ChangePlan& c : h) a.add(c);
    std::vector<ChangePlan> rest = h;
    while (!rest.empty()) {
      // Searches from the newest change down and starts over after each one added. It always finds
      // one, because the plans are in causal order and the first of those left has all its
      // dependencies in b.
      for (std::size_t i = rest.size(); i-- > 0;) {
        bool ready = true;
        // A dependency is present when the peer's end lies beyond its counter: for (2, 4) the end
        // must be at least 5.
        for (ID dep : rest[i].deps) ready = ready && b.log.dag().vv().clamped(dep.peer) > dep.counter;
        if (!ready) continue;
        b.add(rest[i]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    const VersionVector all = a.log.dag().vv();
    const std::string want = show(state_at(a, all).iter());
    EXPECT_EQ(show(state_at(b, all).iter()), want) << "seed " << seed;
    // diff(x, y) applied at x gives y, with fresh and with long-lived calculators.
    std::vector<VersionVector> versions{VersionVector(), all};
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i) {
      VersionVector v;
      for (PeerID p : {1, 2, 3}) {
        // Each peer's end is picked on its own, so the version may lack something that its ops
        // depend on, and it may cut an insert of two values in half.
        if (rng() % 2) v.insert(p, all.clamped(p) > 0 ? static_cast<Counter>(rng() % (all.clamped(p) + 1)) : 0);
      }
      auto f = a.log.dag().try_vv_to_frontiers(v);
      // Going to frontiers and back adds whatever the heads depend on, so the version is one that
      // a document can really be at.
      auto closed = a.log.dag().try_frontiers_to_vv(*f);
      versions.push_back(**closed);
    }
    // Shared by all 36 ordered pairs of the six versions, so its history is used forwards,
    // backwards and between concurrent versions.
    MovableListDiffCalculator persistent;
    for (const VersionVector& x : versions) {
      for (const VersionVector& y : versions) {
        // A long-lived calculator, a fresh one as checkouts use it (both
        // give the very same positions; the long-lived one's elements also
        // hold earlier rounds' keys), and for an import (x <= y) one in the
        // op log's own mode.
        std::string kept;
        for (int way = 0; way < 3; ++way) {
          // The third way is an import, which can only add ops. Pairs that go back or sideways are
          // left to the two checkout ways.
          if (way == 2 && x.partial_cmp(y) != std::partial_ordering::less &&
              x.partial_cmp(y) != std::partial_ordering::equivalent) {
            continue;
          }
          // Rebuilt for each way, since applying the delta changes the state.
          MovableListState s = state_at(a, x);
          MovableListDiffCalculator fresh;
          auto r = way == 0   ? drive(persistent, a.log, a.list, x, y, {DiffMode::Checkout})
                   : way == 1 ? drive(fresh, a.log, a.list, x, y, {DiffMode::Checkout})
                              : drive(fresh, a.log, a.list, x, y);
          ASSERT_TRUE(r.has_value()) << r.error().to_string();
          // Has to be read before apply_diff below takes the delta by move.
          const std::string positions = r->first.as_movable_list()->list.debug();
          if (way == 0) kept = positions;
          if (way == 1) {
            EXPECT_EQ(positions, kept) << x.debug_string() << " -> " << y.debug_string();
          }
          ASSERT_TRUE(s.apply_diff(std::move(r->first), DiffApplyContext{a.b.arena, r->second}));
          EXPECT_EQ(show(s.iter()), show(state_at(a, y).iter()))
              << "seed " << seed << " " << x.debug_string() << " -> " << y.debug_string() << " way " << way;
        }
      }
    }
  }
}

}  // namespace
