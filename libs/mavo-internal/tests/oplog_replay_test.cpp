#include "mavo_internal/oplog/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <set>
#include <string>
#include <vector>

#include "base/panic.h"
#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::ContainerSet;
using mavo_internal::change::Change;
using mavo_internal::configure::Configure;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::debug_name;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::oplog::ReplayPlan;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

using test_support::vv_of;

// One step of the walk, copied out so that the shared vector is released.
struct Seen {
  ID change;
  Counter start = 0;
  Counter end = 0;
  VersionVector vv;
  friend bool operator==(const Seen& a, const Seen& b) {
    return a.change == b.change && a.start == b.start && a.end == b.end && a.vv == b.vv;
  }
};

std::string describe(const std::vector<Seen>& steps) {
  std::string s;
  for (const Seen& x : steps) {
    s += x.change.to_string() + " [" + std::to_string(x.start) + ", " + std::to_string(x.end) + ") " +
         x.vv.debug_string() + "; ";
  }
  return s;
}

// An op log over remote changes on three root containers, each change after
// the ids it is given.
struct Doc {
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx map = b.root("m", ContainerType::Map);
  ContainerIdx counter = b.root("c", ContainerType::Counter);
  ContainerIdx text = b.root("t", ContainerType::Text);

  Op op_on(ContainerIdx c, Counter ctr) {
    if (c == map) return b.map_set(c, ctr, "k", mavo_common::MavoValue::from(ctr));
    if (c == counter) return b.counter_op(c, ctr, 1.0);
    return b.text_insert(c, ctr, 0, "a");
  }
  // One op per listed container, in turn, `len` ops in all. Returns the
  // change's last id.
  ID add(PeerID peer, std::vector<ID> deps, std::vector<ContainerIdx> on, int len = 1, std::int64_t ts = 0) {
    const Counter ctr = log.next_id(peer).counter;
    const Frontiers d = Frontiers::from(deps);
    std::vector<Op> ops;
    for (int i = 0; i < len; ++i) ops.push_back(op_on(on[static_cast<std::size_t>(i) % on.size()], ctr + i));
    log.insert_new_change(change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d,
                                                    std::move(ops), ts),
                          false);
    return ID(peer, ctr + len - 1);
  }
  VersionVector vv(const Frontiers& f) const { return *log.dag().try_frontiers_to_vv(f).value(); }
  ReplayPlan plan(const Frontiers& from, const Frontiers& to, bool held = false) const {
    auto p = log.try_iter_from_replay_base_causally(vv(from), from, vv(to), to, held);
    if (!p) base::panic(p.error().to_string());
    return std::move(*p);
  }
};

std::vector<Seen> walk(ReplayPlan& plan) {
  std::vector<Seen> out;
  while (auto step = plan.changes.next()) {
    EXPECT_TRUE(step->has_value()) << step->error().to_string();
    if (!step->has_value()) break;
    out.push_back(Seen{(*step)->change->id, (*step)->start, (*step)->end, *(*step)->vv});
  }
  return out;
}

// ---- the import shortcut and the mode ----

struct ModeCase {
  const char* name;
  Frontiers from, to;
  DiffMode mode;
  VersionVector start_vv;
  bool exact;
};

// 1@0 (map) <- 2@0 (map), 1@0 <- 3@0 (map, text), 3@0 <- 4@0 (map)
TEST(ReplayBase, ModeAndBaseWithoutTheShortcut) {
  Doc d;
  const ID root = d.add(1, {}, {d.map});
  const ID b = d.add(2, {root}, {d.map});
  const ID c = d.add(3, {root}, {d.map, d.text}, 2);
  const ID e = d.add(4, {c}, {d.map});
  const ModeCase cases[] = {
      // No meet: the common version is narrowed to the root, which 3@0 saw.
      {"to below from", Frontiers{b, c}, Frontiers(b), DiffMode::Checkout, vv_of({{1, 1}}), true},
      {"to equal to from", Frontiers(c), Frontiers(c), DiffMode::Checkout, vv_of({{1, 1}, {3, 2}}), false},
      // Every new change builds on the old heads: no fork point, the meet's mode.
      {"on top of from", Frontiers(c), Frontiers(e), DiffMode::ImportGreaterUpdates, vv_of({{1, 1}, {3, 2}}), false},
      {"empty to", Frontiers{b, c}, Frontiers(), DiffMode::Checkout, VersionVector(), true},
  };
  for (const ModeCase& k : cases) {
    ReplayPlan p = d.plan(k.from, k.to);
    EXPECT_FALSE(p.containers.has_value()) << k.name;
    EXPECT_EQ(p.mode, k.mode) << k.name << ": " << debug_name(p.mode);
    EXPECT_EQ(p.start_vv, k.start_vv) << k.name << ": " << p.start_vv.debug_string();
    EXPECT_EQ(p.base_is_exact, k.exact) << k.name;
    // Whatever the base, the walk covers the union of both versions beyond it.
    VersionVector replayed = p.start_vv;
    for (const Seen& s : walk(p)) replayed.insert(s.change.peer, s.end);
    VersionVector both = d.vv(k.from);
    both.merge(d.vv(k.to));
    EXPECT_EQ(replayed, both) << k.name;
  }
}

// New changes that fork below the old version: the import may start at the
// old version only when what both sides touch is maps and counters.
TEST(ReplayBase, ForkBelowFromTakesTheShortcutOnlyOverMapsAndCounters) {
  struct Case {
    const char* name;
    std::vector<ContainerIdx Doc::*> old_side;
    bool shortcut;
  };
  const Case cases[] = {
      {"map and counter", {&Doc::map, &Doc::counter}, true},
      {"text on both sides", {&Doc::map, &Doc::text}, false},
  };
  for (const Case& k : cases) {
    Doc d;
    const ID root = d.add(1, {}, {d.text});
    std::vector<ContainerIdx> old_side;
    for (auto m : k.old_side) old_side.push_back(d.*m);
    const ID b = d.add(2, {root}, old_side, 2);
    const ID c = d.add(3, {root}, {d.map, d.text}, 2);
    const Frontiers from(b), to{b, c};
    ReplayPlan p = d.plan(from, to);
    const std::vector<Seen> steps = walk(p);
    if (k.shortcut) {
      ASSERT_TRUE(p.containers.has_value()) << k.name;
      EXPECT_EQ(*p.containers, (ContainerSet{d.map, d.counter})) << k.name;
      EXPECT_EQ(p.mode, DiffMode::ImportGreaterUpdates) << k.name;
      EXPECT_EQ(p.start_vv, d.vv(from)) << k.name;
      EXPECT_FALSE(p.base_is_exact) << k.name;
      EXPECT_EQ(steps, (std::vector<Seen>{{ID(3, 0), 0, 2, vv_of({{1, 1}})}})) << describe(steps);
    } else {
      EXPECT_FALSE(p.containers.has_value()) << k.name;
      // No meet either (3@0 does not build on the old head): the common
      // version narrows to the root.
      EXPECT_EQ(p.mode, DiffMode::Import) << k.name << ": " << debug_name(p.mode);
      EXPECT_EQ(p.start_vv, vv_of({{1, 1}})) << k.name << ": " << p.start_vv.debug_string();
      EXPECT_TRUE(p.base_is_exact) << k.name;
      EXPECT_EQ(steps.size(), 2u) << describe(steps);
    }
  }
}

// Each new change forks off a different old head: the lower bound lies below
// both, so the containers of both old branches count.
TEST(ReplayBase, EveryForkPointLowersTheBound) {
  Doc d;
  const ID root = d.add(1, {}, {d.text});
  const ID b = d.add(2, {root}, {d.counter});
  const ID c = d.add(3, {root}, {d.map});
  const ID e = d.add(4, {b}, {d.map, d.text}, 2);
  const ID f = d.add(5, {c}, {d.counter});
  ReplayPlan p = d.plan(Frontiers{b, c}, Frontiers{b, c, e, f});
  ASSERT_TRUE(p.containers.has_value());
  EXPECT_EQ(*p.containers, (ContainerSet{d.map, d.counter}));
  EXPECT_EQ(p.mode, DiffMode::ImportGreaterUpdates);
  EXPECT_EQ(p.start_vv, d.vv(Frontiers{b, c}));
  const std::vector<Seen> steps = walk(p);
  EXPECT_EQ(steps.size(), 2u) << describe(steps);
}

// ---- without a meet ----

TEST(ReplayBase, IndependentRootsReplayFromEmpty) {
  Doc d;
  const ID a = d.add(1, {}, {d.text}, 2);
  const ID b = d.add(2, {}, {d.text});
  ReplayPlan p = d.plan(Frontiers(a), Frontiers(b));
  EXPECT_FALSE(p.containers.has_value());
  EXPECT_EQ(p.mode, DiffMode::Import) << debug_name(p.mode);
  EXPECT_TRUE(p.start_vv.is_empty());
  EXPECT_TRUE(p.base_is_exact);
  const std::vector<Seen> steps = walk(p);
  ASSERT_EQ(steps.size(), 2u) << describe(steps);
  EXPECT_EQ(std::set<ID>({steps[0].change, steps[1].change}), std::set<ID>({ID(1, 0), ID(2, 0)}));
}

// The new version holds the old one, but a new change depends on only one of
// the old heads: the common version is narrowed to what every change beyond
// it has seen.
TEST(ReplayBase, CommonVersionNarrowsToWhatEveryLaterChangeSaw) {
  Doc d;
  const ID root = d.add(1, {}, {d.text});
  const ID b = d.add(2, {root}, {d.text});
  const ID c = d.add(3, {root}, {d.text});
  const ID e = d.add(4, {b}, {d.text});
  ReplayPlan p = d.plan(Frontiers{b, c}, Frontiers{c, e});
  EXPECT_FALSE(p.containers.has_value());
  EXPECT_EQ(p.mode, DiffMode::Import) << debug_name(p.mode);
  EXPECT_EQ(p.start_vv, vv_of({{1, 1}})) << p.start_vv.debug_string();
  EXPECT_TRUE(p.base_is_exact);
  const std::vector<Seen> steps = walk(p);
  ASSERT_EQ(steps.size(), 3u) << describe(steps);
  std::vector<ID> order;
  for (const Seen& s : steps) order.push_back(s.change);
  EXPECT_LT(std::find(order.begin(), order.end(), ID(2, 0)), std::find(order.begin(), order.end(), ID(4, 0)));
}

// Every change the walk brings has the base in its past: a base that some
// change beyond it does not include would give that change's ops a place
// among ops the replay never saw. Shapes where a change's deps are
// concurrent with the first common version (3@0 saw 4@0 but not 2@0) as well
// as below it.
TEST(ReplayBase, EveryChangeBeyondTheBaseIncludesIt) {
  struct Case {
    const char* name;
    std::vector<ID> from, to;
  };
  Doc d;
  const ID a = d.add(1, {}, {d.text});
  const ID b = d.add(2, {}, {d.text});
  const ID e = d.add(4, {a}, {d.text});
  const ID c = d.add(3, {e}, {d.text});
  const ID f = d.add(1, {a, b}, {d.text});
  const ID g = d.add(5, {f}, {d.text});
  const Case cases[] = {
      {"deps concurrent with the common version", {a, b}, {b, c}},
      {"back to one root", {b, c}, {a}},
      {"across roots", {c}, {g}},
      {"fork of a merge", {g}, {f, c}},
  };
  for (const Case& k : cases) {
    const Frontiers from = Frontiers::from(k.from), to = Frontiers::from(k.to);
    ReplayPlan p = d.plan(from, to);
    const VersionVector base = p.start_vv;
    for (const Seen& s : walk(p)) {
      VersionVector before = s.vv;
      before.insert(s.change.peer, std::max(before.clamped(s.change.peer), s.start));
      const auto o = base.partial_cmp(before);
      EXPECT_TRUE(o == std::partial_ordering::less || o == std::partial_ordering::equivalent)
          << k.name << ": base " << base.debug_string() << ", " << s.change.to_string() << " after "
          << before.debug_string();
    }
  }
}

// Calculators that hold the whole history need no base every later change
// includes: without a meet the walk starts where both versions meet and
// brings exactly what one has and the other lacks.
TEST(ReplayBase, HeldHistoryStartsAtTheIntersection) {
  struct Case {
    const char* name;
    std::vector<ID> from, to;
    VersionVector start;
  };
  Doc d;
  const ID a = d.add(1, {}, {d.text});
  const ID b = d.add(2, {}, {d.text}, 2);
  const ID a2 = d.add(1, {a, b}, {d.text});
  const ID a3 = d.add(1, {a2}, {d.text});
  const ID b2 = d.add(2, {b}, {d.text});
  const Case cases[] = {
      // No meet: the walk down from a3 ends at 2@1, which a does not include.
      {"ancestor over another root", {a3}, {a}, vv_of({{1, 1}})},
      {"ancestor across roots", {a3, b2}, {a2}, vv_of({{1, 2}, {2, 2}})},
      {"concurrent across roots", {a3}, {b2}, vv_of({{2, 2}})},
      {"disjoint roots", {a}, {b}, VersionVector()},
  };
  for (const Case& k : cases) {
    const Frontiers from = Frontiers::from(k.from), to = Frontiers::from(k.to);
    ReplayPlan p = d.plan(from, to, true);
    EXPECT_EQ(p.start_vv, k.start) << k.name << ": " << p.start_vv.debug_string();
    VersionVector replayed = p.start_vv;
    for (const Seen& s : walk(p)) replayed.insert(s.change.peer, std::max(replayed.clamped(s.change.peer), s.end));
    VersionVector both = d.vv(from);
    both.merge(d.vv(to));
    EXPECT_EQ(replayed, both) << k.name;
    // The mode does not depend on the base.
    EXPECT_EQ(p.mode, d.plan(from, to).mode) << k.name;
  }
}

// ---- the steps ----

// One node of three changes (distinct timestamps keep them apart in the store).
TEST(ReplayWalk, OneStepPerChangeOfANodeStartingInsideTheBase) {
  Doc d;
  d.add(1, {}, {d.text}, 2, 0);
  d.add(1, {ID(1, 1)}, {d.text}, 2, 100);
  const ID last = d.add(1, {ID(1, 3)}, {d.text}, 1, 200);
  auto node = d.log.dag().try_get(ID(1, 0)).value();
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->len(), 5u) << "the three changes make one node";

  struct Case {
    const char* name;
    Frontiers from;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"from empty",
       Frontiers(),
       {{ID(1, 0), 0, 5, VersionVector()}, {ID(1, 2), 2, 5, vv_of({{1, 2}})}, {ID(1, 4), 4, 5, vv_of({{1, 4}})}}},
      // The base cuts through the second change.
      {"from inside a change", Frontiers(ID(1, 2)), {{ID(1, 2), 3, 5, vv_of({{1, 2}})}, {ID(1, 4), 4, 5, vv_of({{1, 4}})}}},
  };
  for (const Case& k : cases) {
    ReplayPlan p = d.plan(k.from, Frontiers(last));
    EXPECT_EQ(p.mode, DiffMode::Linear) << k.name << ": " << debug_name(p.mode);
    const std::vector<Seen> steps = walk(p);
    EXPECT_EQ(steps, k.want) << k.name << ": " << describe(steps);
  }

  // The consumer must let go of a step's vector before asking for the next.
  ReplayPlan p = d.plan(Frontiers(), Frontiers(last));
  auto held = p.changes.next();
  ASSERT_TRUE(held && held->has_value());
  EXPECT_THROW((void)p.changes.next(), base::Panic);
}

TEST(ReplayWalk, DamagedBlockIsReportedOnceAndEndsTheWalk) {
  Doc d;
  const ID root = d.add(1, {}, {d.text});
  const ID b = d.add(2, {root}, {d.text});
  const ID c = d.add(3, {root}, {d.text});
  {
    auto store = d.log.change_store();
    store.flush_and_compact(d.log.dag().vv(), d.log.dag().frontiers());
    auto kv = store.external_kv()->lock();
    const auto key = ID(3, 0).to_bytes();
    auto v = (*kv)->get(key);
    ASSERT_TRUE(v.has_value() && v->has_value());
    std::vector<std::uint8_t> bytes((*v)->bytes().begin(), (*v)->bytes().end());
    bytes.back() = 0xff;  // the inserted character is no longer UTF-8
    (*kv)->set(key, base::BytesSlice::from_bytes(bytes));
    auto inner = store.inner().lock();
    inner->mem_parsed_kv.clear();
    inner->stored_blocks_in_memory = false;  // emptied by hand: read the stored blocks again
  }
  // The walk meets the block.
  ReplayPlan p = d.plan(Frontiers{b, c}, Frontiers(root));
  int errors = 0;
  std::size_t items = 0;
  bool last_was_error = false;
  while (auto step = p.changes.next()) {
    ++items;
    last_was_error = !step->has_value();
    if (last_was_error) {
      ++errors;
      EXPECT_EQ(step->error().to_string().rfind("Decode error: (cannot parse change block 0@3: ", 0), 0u)
          << step->error().to_string();
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(last_was_error);
  EXPECT_LE(items, 2u);
  EXPECT_FALSE(p.changes.next().has_value());

  // Choosing the base reads the block: the error comes from the construction.
  auto failed = d.log.try_iter_from_replay_base_causally(d.vv(Frontiers(b)), Frontiers(b), d.vv(Frontiers{b, c}),
                                                         Frontiers{b, c});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string().rfind("Decode error: (cannot parse change block 0@3: ", 0), 0u)
      << failed.error().to_string();
}

// A history that starts at a version: a base below it is replaced by the
// shallow root.
TEST(ReplayWalk, BaseBelowTheShallowRootStartsAtTheRoot) {
  Doc src;
  src.add(1, {}, {src.text}, 4);
  src.add(2, {ID(1, 3)}, {src.text}, 3);
  src.add(1, {ID(1, 3), ID(2, 2)}, {src.text}, 2);
  const ID head = src.add(2, {ID(1, 5)}, {src.text}, 2);
  const VersionVector latest = src.log.dag().vv();
  auto bytes = src.log.change_store().export_from(vv_of({{1, 4}, {2, 3}}), Frontiers(ID(1, 4)), latest,
                                                  src.log.dag().frontiers());
  ASSERT_TRUE(bytes.has_value());
  Doc d;
  ASSERT_TRUE(d.log.decode_change_store(*bytes).has_value());
  ASSERT_EQ(d.log.dag().shallow_root_frontiers(), Frontiers(ID(1, 4)));

  auto p = d.log.try_iter_from_replay_base_causally(VersionVector(), Frontiers(), latest, Frontiers(head));
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->start_vv, vv_of({{1, 5}, {2, 3}})) << p->start_vv.debug_string();
  EXPECT_FALSE(p->base_is_exact);
  const std::vector<Seen> steps = walk(*p);
  const std::vector<Seen> want = {{ID(1, 4), 5, 6, vv_of({{1, 4}, {2, 3}})},
                                  {ID(2, 3), 3, 5, vv_of({{1, 6}, {2, 3}})}};
  EXPECT_EQ(steps, want) << describe(steps);
}

}  // namespace
