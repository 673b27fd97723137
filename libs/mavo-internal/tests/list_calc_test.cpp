/*
 * Builds small op logs by hand or at random and checks the list deltas that a calculator computes
 * between two versions. A log is filled through Doc, a calculator is asked for a diff directly or
 * through drive, and show turns the delta into text that can be compared with a literal. Two paths
 * are exercised: a calculator with no usable tracker, which works from the log, and one that is
 * started at a base and fed ops before it is asked. The random test compares a reused calculator
 * with a new one and also replays each delta on element ids. The last test covers the store of
 * value slices on its own.
 */
#include "mavo_internal/diff_calc/list.h"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "diff_calc_driver.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::ListDiffCalculator;
using mavo_internal::diff_calc::TrackerValues;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::op::ValueSlice;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::drive;
using test_support::vv_of;

struct Doc {
  Builder b;
  Configure config;
  // The log is constructed from b.arena and config, so both must stay declared above it; members
  // are initialised in declaration order.
  OpLog log{b.arena, config};
  ContainerIdx list = b.root("l", ContainerType::List);
  std::vector<std::pair<Op, mavo_common::PeerID>> ops;  // with their peers, as stored

  void add(mavo_common::PeerID peer, std::vector<ID> deps, std::vector<Op> change_ops) {
    // The change starts at the peer's next free counter, while the ops in change_ops already carry
    // counters chosen by the caller. The two must agree: in build, peer 1 first uses counters 0
    // and 1, so its delete is made with counter 2.
    const Counter ctr = log.next_id(peer).counter;
    const Frontiers d = Frontiers::from(deps);
    log.insert_new_change(
        change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d, std::move(change_ops), 0),
        false);
  }
  Op del(Counter ctr, std::int64_t pos, std::int64_t len, ID start) { return b.text_delete(list, ctr, pos, len, start); }
};

// The delta written out: "r2 d1 +0@1[I64(1),I64(2)]".
std::string show(const mavo_internal::event::ListRawDelta& d) {
  std::string s;
  for (const auto& item : d.vec) {
    // The separator is written only once something precedes it, so an empty delta gives an empty
    // string, which is how the tests express no change.
    if (!s.empty()) s += " ";
    if (const auto* r = item.as_retain()) {
      s += "r" + std::to_string(r->retain);
    } else if (const auto* x = item.as_delete()) {
      s += "d" + std::to_string(x->delete_);
    } else {
      const auto& ins = item.as_insert()->insert;
      s += "+" + ins.id.id().to_string() + "[";
      const auto& vs = std::get<ValueSlice>(ins.values);
      for (std::size_t i = 0; i < vs.len(); ++i) s += (i ? "," : "") + vs.at(i).debug_string();
      s += "]";
    }
  }
  return s;
}

mavo_internal::event::ListRawDelta diff(ListDiffCalculator& c, Doc& d, const VersionVector& from, const VersionVector& to,
                                        const VersionVector& base) {
  Frontiers none;
  // The versions are given as version vectors only; both frontiers are left empty.
  DiffCalcVersionInfo info{from, to, none, none, base, false};
  auto r = c.calculate_diff(d.list, d.log, info, [](const ContainerID&) {});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  // The mode is expected to be Checkout even when the tracker was started with Import, as in the
  // incremental test.
  EXPECT_EQ(r->second, DiffMode::Checkout);
  return std::move(*r->first.as_list_raw());
}

// Peer 1 inserts [1, 2], peer 2 concurrently [3]; then peer 1 deletes its 1.
void build(Doc& d) {
  d.add(1, {}, {d.b.list_insert(d.list, 0, 0, {MavoValue::from(1), MavoValue::from(2)})});
  d.add(2, {}, {d.b.list_insert(d.list, 0, 0, {MavoValue::from(3)})});
  // The delete depends only on 1@1, so it does not know peer 2's insert. Position 0 therefore
  // refers to the list [1, 2], and the element removed is 0@1.
  d.add(1, {ID(1, 1)}, {d.del(2, 0, 1, ID(1, 0))});
}

TEST(ListDiffCalculator, RebuildsFromHistoryWhenTheTrackerCannotServe) {
  Doc d;
  build(d);
  ListDiffCalculator c;
  // At this version the list is [2, 3]: 0@1 is deleted, and peer 1's remaining element stands
  // before peer 2's concurrent one.
  auto all = vv_of({{1, 3}, {2, 1}});
  EXPECT_EQ(show(diff(c, d, {}, all, vv_of({{9, 1}}))), "+1@1[I64(2)] +0@2[I64(3)]");
  // The old list is [1, 2], so the delta drops 1, keeps 2 and appends 3. Peer 9 in the base has
  // written nothing in this log, and no tracking was started.
  EXPECT_EQ(show(diff(c, d, vv_of({{1, 2}}), all, vv_of({{9, 1}}))), "d1 r1 +0@2[I64(3)]");
  EXPECT_EQ(show(diff(c, d, all, vv_of({{2, 1}}), vv_of({{9, 1}}))), "d1");
  EXPECT_EQ(show(diff(c, d, all, all, vv_of({{9, 1}}))), "");
}

TEST(ListDiffCalculator, IncrementalOpsFromTheReplayBase) {
  Doc d;
  build(d);
  // Peer 3 has seen only [1, 2], so position 2 is the end of the list as that peer knows it, even
  // though peer 1 deletes an element concurrently.
  d.add(3, {ID(1, 1)}, {d.b.list_insert(d.list, 0, 2, {MavoValue::from(7)})});
  ListDiffCalculator c;
  const auto base = vv_of({{1, 2}});
  c.start_tracking(d.log, base, DiffMode::Import);
  // The ops after the base, each at its own version; the unknown prefix
  // stands for the elements at the base.
  Op del = d.del(2, 0, 1, ID(1, 0));
  ASSERT_TRUE(c.apply_change(d.log, RichOp(del, 1, 2, 0, 0, 1), &base));
  Op ins = d.b.list_insert(d.list, 0, 2, {MavoValue::from(7)});
  // This op is applied at the base version too, not after the delete. Position 2 is valid only
  // there; with 0@1 gone the list would have just one element.
  ASSERT_TRUE(c.apply_change(d.log, RichOp(ins, 3, 2, 0, 0, 1), &base));
  EXPECT_EQ(show(diff(c, d, base, vv_of({{1, 3}, {3, 1}}), base)), "d1 r1 +0@3[I64(7)]");
  // The same tracker serves a later round that starts where this one did.
  c.start_tracking(d.log, base, DiffMode::Import);
  // Peer 3's insert was applied in the first round but lies outside the target version here, so it
  // must not show up in the delta.
  EXPECT_EQ(show(diff(c, d, base, vv_of({{1, 3}}), base)), "d1");
}

TEST(ListDiffCalculator, CraftedOpsAreErrors) {
  Doc d;
  struct Case {
    const char* what;
    Op op;
    mavo_common::PeerID peer;
  } cases[] = {
      {"insert past the end", d.b.list_insert(d.list, 0, 0x3FFFFFFF + 1u, {MavoValue::from(1)}), 1},
      {"delete past the end", d.del(0, 0x3FFFFFFE, 2, ID(3, 0)), 1},
      {"counter 2^31 - 1", d.b.list_insert(d.list, INT32_MAX, 0, {MavoValue::from(1)}), 1},
      {"counters running past 2^31 - 1", d.b.list_insert(d.list, INT32_MAX - 1, 0, {MavoValue::from(1), MavoValue::from(2)}), 1},
      {"reserved peer", d.b.list_insert(d.list, 0, 0, {MavoValue::from(1)}), UINT64_MAX},
      {"delete target with the reserved peer", d.del(0, 0, 1, ID(UINT64_MAX, 0)), 1},
      {"delete target counter 2^31 - 1", d.del(0, 0, 1, ID(5, INT32_MAX)), 1},
  };
  // Each case gets a new calculator, so a rejected op cannot influence the next case. The two
  // delete target cases keep the op's own peer and counter ordinary, which leaves the target as
  // the only odd part.
  for (const Case& k : cases) {
    ListDiffCalculator c;
    c.start_tracking(d.log, {}, DiffMode::Checkout);
    auto r = c.apply_change(d.log, RichOp(k.op, k.peer, 0, 0, 0, k.op.atom_len()), nullptr);
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error().kind(), mavo_common::MavoError::Kind::DecodeError) << k.what;
  }
}

// The element ids of the list at a version, from a fresh calculator.
std::vector<ID> ids_at(Doc& d, const VersionVector& v) {
  ListDiffCalculator c;
  auto r = drive(c, d.log, d.list, {}, v, {DiffMode::Checkout});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  std::vector<ID> out;
  // EXPECT_TRUE lets the function go on after a failure, so this return keeps the loop from
  // reading a result that is not there.
  if (!r) return out;
  for (const auto& item : r->first.as_list_raw()->vec) {
    if (const auto* ins = item.as_insert()) {
      for (std::size_t k = 0; k < ins->insert.len(); ++k) {
        // An insert carries only the id of its first element; the rest follow by counter. A run of
        // 2 that starts at 4@1 gives 4@1 and 5@1.
        out.emplace_back(ins->insert.id.peer, ins->insert.id.counter + static_cast<Counter>(k));
      }
    }
  }
  return out;
}

// Replays a delta on ids: a retain copies, a delete skips old entries and an insert adds new ids
// without moving through the old list. With old [a, b, c], the delta r1 d1 gives [a, c].
std::vector<ID> applied(const std::vector<ID>& old, const mavo_internal::event::ListRawDelta& d) {
  std::vector<ID> out;
  std::size_t i = 0;
  for (const auto& item : d.vec) {
    if (const auto* r = item.as_retain()) {
      for (std::size_t k = 0; k < r->retain && i < old.size(); ++k) out.push_back(old[i++]);
    } else if (const auto* x = item.as_delete()) {
      i += x->delete_;
    } else {
      const auto& ins = item.as_insert()->insert;
      for (std::size_t k = 0; k < ins.len(); ++k) out.emplace_back(ins.id.peer, ins.id.counter + static_cast<Counter>(k));
    }
  }
  // A delta does not mention an unchanged tail, so it is copied here. The clamp matters because a
  // delete may move i beyond the end, and an iterator past end() would be undefined behaviour.
  out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(std::min(i, old.size())), old.end());
  return out;
}

// Three peers insert and delete (runs forward and backward) at versions they
// know. A long-lived calculator, serving checkouts back and forth from what
// it holds, gives the very diffs a fresh one rebuilds.
TEST(ListDiffCalculator, LongLivedCalculatorDiffsAsAFreshOneInEitherDirection) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Doc d;
    std::map<mavo_common::PeerID, VersionVector> known;
    for (int i = 0; i < 40; ++i) {
      const mavo_common::PeerID p = 1 + rng() % 3;
      VersionVector& kv = known[p];
      // One time in three the peer catches up with the whole log; otherwise it goes on from its
      // older version, which is what creates concurrent edits.
      if (rng() % 3 == 0) kv = d.log.dag().vv();
      const std::vector<ID> ids = ids_at(d, kv);
      const auto n = static_cast<std::int64_t>(ids.size());
      const Counter ctr = d.log.next_id(p).counter;
      Op op = d.b.list_insert(d.list, ctr, rng() % (n + 1), {MavoValue::from(i), MavoValue::from(-i)});
      if (n > 0 && rng() % 3 == 0) {
        const std::int64_t k = static_cast<std::int64_t>(rng() % n);
        // A delete op names one start id and a length, so the run may grow only while the next id
        // is from the same peer with the next counter. It stops at 3 elements.
        std::int64_t l = 1;
        while (l < 3 && k + l < n && ids[k + l].peer == ids[k].peer && ids[k + l].counter == ids[k].counter + l) ++l;
        // Both forms remove the same elements and name the lowest id. With k = 4 and l = 3, the
        // forward one is position 4, length 3 and the backward one is position 6, length -3.
        op = rng() % 2 ? d.del(ctr, k, l, ids[k]) : d.del(ctr, k + l - 1, -l, ids[k]);
      }
      d.add(p, d.log.dag().try_vv_to_frontiers(kv)->to_vec(), {std::move(op)});
      // The peer must know its own new op, or its next change would be built on a list without it.
      kv.insert(p, d.log.dag().vv().clamped(p));
    }
    const VersionVector all = d.log.dag().vv();
    std::vector<VersionVector> versions{VersionVector(), all};
    for (int i = 0; i < 4; ++i) {
      VersionVector v;
      for (mavo_common::PeerID p : {1, 2, 3}) {
        if (rng() % 2 && all.clamped(p) > 0) v.insert(p, static_cast<Counter>(rng() % (all.clamped(p) + 1)));
      }
      // The counters were drawn separately for each peer and may leave out ops that others depend
      // on. Going through frontiers and back yields a version that includes those dependencies.
      versions.push_back(**d.log.dag().try_frontiers_to_vv(*d.log.dag().try_vv_to_frontiers(v)));
    }
    ListDiffCalculator persistent;
    // Six versions give 36 ordered pairs per seed, equal ones included, and the persistent
    // calculator goes through them without a reset.
    for (const VersionVector& x : versions) {
      for (const VersionVector& y : versions) {
        ListDiffCalculator fresh;
        auto kept = drive(persistent, d.log, d.list, x, y, {DiffMode::Checkout});
        auto rebuilt = drive(fresh, d.log, d.list, x, y, {DiffMode::Checkout});
        ASSERT_TRUE(kept.has_value() && rebuilt.has_value());
        const std::string at = "seed " + std::to_string(seed) + " " + x.debug_string() + " -> " + y.debug_string();
        EXPECT_EQ(show(*kept->first.as_list_raw()), show(*rebuilt->first.as_list_raw())) << at;
        // This check does not rest on the two calculators agreeing: the delta must really turn the
        // ids at x into the ids at y.
        EXPECT_EQ(applied(ids_at(d, x), *kept->first.as_list_raw()), ids_at(d, y)) << at;
      }
    }
  }
}

TEST(TrackerValues, PushMergesAdjacentRangesOfOneArrayAndReadsPieces) {
  TrackerValues v;
  auto arr = std::make_shared<std::vector<MavoValue>>(std::vector<MavoValue>{MavoValue::from(1), MavoValue::from(2),
                                                                             MavoValue::from(3), MavoValue::from(4)});
  EXPECT_EQ(*v.push(ValueSlice::shared(arr, 0, 0)), (TrackerValues::Range{0, 0}));
  EXPECT_EQ(*v.push(ValueSlice::shared(arr, 0, 2)), (TrackerValues::Range{0, 2}));
  EXPECT_EQ(*v.push(ValueSlice::shared(arr, 2, 3)), (TrackerValues::Range{2, 3}));
  // The ranges 0 to 2 and 2 to 3 touch within the same array and become one slice; the empty push
  // left no slice behind.
  EXPECT_EQ(v.slice_count(), 1u);
  ASSERT_TRUE(v.push(ValueSlice::new_({MavoValue::from(9)})));
  ASSERT_TRUE(v.push(ValueSlice::shared(arr, 0, 4)));
  // The lone 9 separates the two ranges of arr, so they cannot merge. The slices now cover
  // positions 0 to 3, 3 to 4 and 4 to 8.
  EXPECT_EQ(v.slice_count(), 3u);
  std::vector<std::pair<std::size_t, std::uint32_t>> got;
  v.for_each_slice(1, 6, [&](const ValueSlice& s, std::uint32_t off) { got.emplace_back(s.len(), off); });
  // Offsets count from the start of the requested range, not from the store. Positions 1 to 6
  // split into 2 values at offset 0, 1 at offset 2 and 2 at offset 3.
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::uint32_t>>{{2, 0}, {1, 2}, {2, 3}}));
  got.clear();
  v.for_each_slice(4, 4, [&](const ValueSlice& s, std::uint32_t off) { got.emplace_back(s.len(), off); });
  EXPECT_TRUE(got.empty());
}

}  // namespace
