/*
 * Feeds hand-built ops to the map and counter diff calculators and checks the diffs they return
 * between two version vectors. A map test picks a mode with start_tracking, passes ops through
 * apply_change, then lets calc compute the diff and close the round. In the checkout tests the ops
 * merely mark keys, and the values come from the changes that Doc::add put into the log. The
 * counter calculator is used without start_tracking and with an empty log.
 */
#include "mavo_internal/diff_calc/map_counter.h"

#include <gtest/gtest.h>

#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::diff_calc::CounterDiffCalculator;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::MapDiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::vv_of;

// Member order matters: log is constructed from b.arena and config, so both have to be declared
// before it.
struct Doc {
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx map = b.root("m", ContainerType::Map);
  ContainerIdx counter = b.root("c", ContainerType::Counter);

  // The change starts at the peer's next free counter in the log, so the counters inside ops must
  // continue from there: after a change with counters 0 and 1, the next op is built with 2. The
  // lamport is derived from deps through the dag, so changes are added after the ones they depend
  // on.
  void add(mavo_common::PeerID peer, std::vector<ID> deps, std::vector<Op> ops) {
    const Counter ctr = log.next_id(peer).counter;
    const Frontiers d = Frontiers::from(deps);
    log.insert_new_change(
        change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d, std::move(ops), 0), false);
  }
};

// Just from and to describe the versions; the frontiers and the base vector are passed empty. The
// optional outputs receive the mode the calculator reports and the child containers it announces
// through the callback.
mavo_internal::event::InternalDiff calc(mavo_internal::diff_calc::DiffCalculatorTrait& c, Doc& d, ContainerIdx idx,
                                        const VersionVector& from, const VersionVector& to, DiffMode* mode = nullptr,
                                        std::vector<ContainerID>* created = nullptr) {
  Frontiers none;
  VersionVector base;
  DiffCalcVersionInfo info{from, to, none, none, base, false};
  auto r = c.calculate_diff(idx, d.log, info, [&](const ContainerID& id) {
    if (created) created->push_back(id);
  });
  EXPECT_TRUE(r.has_value());
  if (mode) *mode = r->second;
  // Ends the round before the diff is returned, so keys marked for this call do not leak into the
  // next one on the same calculator.
  c.finish_this_round();
  return std::move(r->first);
}

TEST(MapDiffCalculator, IncrementalModesKeepTheGreatestWrite) {
  Doc d;
  // The two writes differ in value and peer alone, so the greater peer, 9 over 2, must win
  // whichever of them arrives first.
  for (bool nine_first : {true, false}) {
    MapDiffCalculator c(d.map);
    c.start_tracking(d.log, {}, DiffMode::ImportGreaterUpdates);
    RichOp two(d.b.map_set(d.map, 0, "k", MavoValue::from(2)), 2, 5, 0, 0, 1);
    RichOp nine(d.b.map_set(d.map, 0, "k", MavoValue::from(9)), 9, 5, 0, 0, 1);
    ASSERT_TRUE(c.apply_change(d.log, nine_first ? nine : two, nullptr));
    ASSERT_TRUE(c.apply_change(d.log, nine_first ? two : nine, nullptr));
    ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.map_set(d.map, 0, "gone", std::nullopt), 3, 1, 0, 0, 1), nullptr));
    DiffMode mode;
    auto diff = calc(c, d, d.map, {}, vv_of({{2, 1}, {9, 1}}), &mode);
    EXPECT_EQ(mode, DiffMode::ImportGreaterUpdates);
    const auto& up = diff.as_map()->updated;
    EXPECT_EQ(up.at(InternalString("k"))->peer, 9u);
    // A deletion is itself a write: the key maps to an entry whose value is empty. A key without
    // any write at the target maps to no entry at all, as the backward diff in the next test
    // shows.
    ASSERT_TRUE(up.at(InternalString("gone")).has_value());
    EXPECT_FALSE(up.at(InternalString("gone"))->value.has_value());
    // The mode is back at Checkout after the round, so a caller that wants another one has to call
    // start_tracking again.
    EXPECT_EQ(c.mode(), DiffMode::Checkout);
  }
}

TEST(MapDiffCalculator, CheckoutModeAsksTheHistoryForWinners) {
  Doc d;
  // The child's id is the id of the op that writes it, here the second op of the first change,
  // counter 1.
  const ContainerID child = ContainerID::new_normal(ID(1, 1), ContainerType::Text);
  d.add(1, {}, {d.b.map_set(d.map, 0, "a", MavoValue::from(1)), d.b.map_set(d.map, 1, "c", MavoValue::from(child))});
  d.add(1, {ID(1, 1)}, {d.b.map_set(d.map, 2, "a", MavoValue::from(1))});
  d.add(1, {ID(1, 2)}, {d.b.map_set(d.map, 3, "b", MavoValue::from(3))});
  MapDiffCalculator c(d.map);
  c.start_tracking(d.log, {}, DiffMode::Checkout);
  // These ops carry no value and still "b" comes out as 3 below, because in this mode an op just
  // names a key to look up.
  for (const char* k : {"a", "b", "c"}) {
    ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.map_set(d.map, 0, k, std::nullopt), 1, 0, 0, 0, 1), nullptr));
  }
  std::vector<ContainerID> created;
  DiffMode mode;
  // The start covers counters 0 and 1, the target also 2 and 3. So the winner of "a" moves from
  // counter 0 to 2, "b" gets its first write at 3, and "c" keeps the write at 1.
  auto diff = calc(c, d, d.map, vv_of({{1, 2}}), vv_of({{1, 4}}), &mode, &created);
  EXPECT_EQ(mode, DiffMode::Checkout);
  const auto& up = diff.as_map()->updated;
  // "a" was rewritten with the same value, but by another write.
  EXPECT_EQ(up.count(InternalString("a")), 1u);
  EXPECT_EQ(up.at(InternalString("b"))->value, MavoValue::from(3));
  EXPECT_EQ(up.count(InternalString("c")), 0u);  // the same winner at both versions
  EXPECT_TRUE(created.empty());

  // A second round on the same calculator, now backwards from {1:4} to {1:2}.
  c.start_tracking(d.log, {}, DiffMode::Import);
  ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.map_set(d.map, 0, "c", std::nullopt), 1, 0, 0, 0, 1), nullptr));
  ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.map_set(d.map, 0, "b", std::nullopt), 1, 0, 0, 0, 1), nullptr));
  auto back = calc(c, d, d.map, vv_of({{1, 4}}), vv_of({{1, 2}}), &mode, &created);
  EXPECT_FALSE(back.as_map()->updated.at(InternalString("b")).has_value());  // no write at the target
  EXPECT_EQ(back.as_map()->updated.count(InternalString("c")), 0u);
  // From the empty version to {1:2} the child under "c" would be a new winner, but no key was
  // marked since the last round ended.
  auto fresh = calc(c, d, d.map, {}, vv_of({{1, 2}}), &mode, &created);
  (void)fresh;
  EXPECT_TRUE(created.empty());  // nothing was touched in this round
}

TEST(MapDiffCalculator, AChildContainerWinnerIsReported) {
  Doc d;
  const ContainerID child = ContainerID::new_normal(ID(1, 0), ContainerType::Text);
  d.add(1, {}, {d.b.map_set(d.map, 0, "c", MavoValue::from(child))});
  MapDiffCalculator c(d.map);
  c.start_tracking(d.log, {}, DiffMode::Checkout);
  ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.map_set(d.map, 0, "c", std::nullopt), 1, 0, 0, 0, 1), nullptr));
  std::vector<ContainerID> created;
  // With an empty start there is no earlier winner, so the child written at counter 0 is new and
  // reaches the callback.
  calc(c, d, d.map, {}, vv_of({{1, 1}}), nullptr, &created);
  EXPECT_EQ(created, (std::vector<ContainerID>{child}));
}

TEST(CounterDiffCalculator, SumsWhatOneVersionHasAndTheOtherLacks) {
  Doc d;
  CounterDiffCalculator c(d.counter);
  auto inc = [&](mavo_common::PeerID peer, Counter ctr, double v) {
    ASSERT_TRUE(c.apply_change(d.log, RichOp(d.b.counter_op(d.counter, ctr, v), peer, 0, 0, 0, 1), nullptr));
  };
  // A version vector holds exclusive ends: {1:3} lacks the op at counter 3, and {1:5} has both of
  // peer 1's ops.
  inc(1, 3, 2.5);
  inc(1, 4, -1);
  inc(2, 1, 10);
  struct Case {
    VersionVector from, to;
    double want;
  } cases[] = {
      {vv_of({{1, 3}}), vv_of({{1, 5}}), 1.5},
      {vv_of({{1, 5}}), vv_of({{1, 3}}), -1.5},
      {vv_of({{1, 5}, {2, 1}}), vv_of({{1, 4}, {2, 2}}), 11},
      {vv_of({{1, 4}}), vv_of({{1, 4}}), 0},
  };
  // One calculator serves all four cases, so the recorded increments must survive
  // finish_this_round. Ops gained are added and ops lost are subtracted: in the third case counter
  // 4 of peer 1 is lost (minus -1) and counter 1 of peer 2 gained (10), which gives 11.
  for (const Case& k : cases) {
    DiffMode mode;
    auto diff = calc(c, d, d.counter, k.from, k.to, &mode);
    // Exact comparison works because 2.5, -1 and 10 and their sums have exact double
    // representations.
    EXPECT_EQ(*diff.as_counter(), k.want);
    EXPECT_EQ(mode, DiffMode::Linear);
  }
}

}  // namespace
