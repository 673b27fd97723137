/*
 * Runs `DiffCalculator` over small hand-built op logs and checks which container records come out,
 * in which mode and with what content. Each test fills a `Doc` through `add`, which appends
 * changes to its log, then asks `calc` for the diff between two version vectors and often looks up
 * a record with `find`. Changes have to be added before the call, since `calc` turns the versions
 * into frontiers through the log. A calculator built with false serves a single diff between
 * differing versions, one built with true can be asked again.
 */
#include "mavo_internal/diff_calc/diff_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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
using mavo_common::MavoError;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::diff_calc::DiffCalculator;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::event::InternalContainerDiff;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::vv_of;

struct Doc {
  Builder b;
  Configure config;
  // `log` takes `b.arena` and `config` at construction, so both must stay declared before it.
  OpLog log{b.arena, config};
  ContainerIdx map = b.root("m", ContainerType::Map);
  ContainerIdx map2 = b.root("m2", ContainerType::Map);
  ContainerIdx list = b.root("l", ContainerType::List);
  ContainerIdx counter = b.root("c", ContainerType::Counter);
  ContainerIdx text = b.root("x", ContainerType::Text);

  // One change after `deps` and the peer's own last change; the ops are
  // made from their counters.
  ID add(PeerID peer, std::vector<ID> deps, std::vector<std::function<Op(Counter)>> ops) {
    const Counter ctr = log.next_id(peer).counter;
    // Chains the peer's changes: if peer 1 has used counters 0 to 4, its next change starts at 5
    // and depends on ID(1, 4).
    if (ctr > 0) deps.push_back(ID(peer, ctr - 1));
    std::vector<Op> built;
    Counter at = ctr;
    // Counters run on through the ops of a change. An insert of "hello" at 0 ends at 5, which is
    // the counter handed to the next function.
    for (auto& f : ops) {
      built.push_back(f(at));
      at = built.back().ctr_end();
    }
    const Frontiers d = Frontiers::from(deps);
    log.insert_new_change(
        change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d, std::move(built), 0), false);
    return ID(peer, at - 1);
  }

  base::Result<std::pair<std::vector<InternalContainerDiff>, DiffMode>, MavoError> calc(
      DiffCalculator& c, const VersionVector& from, const VersionVector& to,
      const mavo_internal::diff_calc::ContainerFilter* filter = nullptr) {
    // Both versions have to be covered by the log, or there are no frontiers to dereference.
    return c.try_calc_diff_internal(log, from, *log.dag().try_vv_to_frontiers(from), to,
                                    *log.dag().try_vv_to_frontiers(to), filter);
  }
};

// Returns a pointer into `diffs`, good as long as that vector lives unchanged, or null when the
// container has no record.
const InternalContainerDiff* find(const std::vector<InternalContainerDiff>& diffs, ContainerIdx idx) {
  for (const auto& d : diffs) {
    if (d.idx == idx) return &d;
  }
  return nullptr;
}

TEST(DiffCalculator, EqualVersionsAndTheOnceRule) {
  Doc d;
  d.add(1, {}, {[&](Counter c) { return d.b.map_set(d.map, c, "k", MavoValue::from(1)); }});
  DiffCalculator once(false);
  // The numbers in a version vector are exclusive ends: {1, 1} covers one op of peer 1, the one
  // with counter 0.
  auto first = d.calc(once, {}, vv_of({{1, 1}}));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->first.size(), 1u);
  EXPECT_EQ(first->first[0].idx, d.map);
  auto again = d.calc(once, {}, vv_of({{1, 1}}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), MavoError::Unknown("DiffCalculator with retain_mode Once can only be used once").to_string());
  // Equal versions answer before the rule is looked at.
  auto same = d.calc(once, vv_of({{1, 1}}), vv_of({{1, 1}}));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->first.empty());
  EXPECT_EQ(same->second, DiffMode::Linear);
}

TEST(DiffCalculator, EmptyDiffsAreLeftOut) {
  struct Case {
    const char* what;
    std::vector<double> increments;
    // Whether a record is expected. 2.0 and -2.0 sum to 0 and the diff is dropped; a NaN sum does
    // not equal 0 and has to stay.
    bool present;
  } cases[] = {
      {"increments that cancel", {2.0, -2.0}, false},
      {"a NaN sum", {NAN}, true},
      {"a plain sum", {1.5}, true},
  };
  for (const Case& k : cases) {
    Doc d;
    std::vector<std::function<Op(Counter)>> ops;
    // `x` is captured by value because the functions run later, inside `add`, when the loop
    // variable is gone.
    for (double x : k.increments) ops.push_back([&d, x](Counter c) { return d.b.counter_op(d.counter, c, x); });
    d.add(1, {}, ops);
    DiffCalculator c(false);
    auto r = d.calc(c, {}, vv_of({{1, static_cast<Counter>(k.increments.size())}}));
    ASSERT_TRUE(r.has_value()) << k.what;
    EXPECT_EQ(find(r->first, d.counter) != nullptr, k.present) << k.what;
  }
}

TEST(DiffCalculator, ChildrenPlacedByADiffAreRevived) {
  for (bool child_has_ops : {false, true}) {
    Doc d;
    // The child's id is that of the op that places it: the `map_set` is counter 0 of peer 1.
    const ContainerID child = ContainerID::new_normal(ID(1, 0), ContainerType::List);
    std::vector<std::function<Op(Counter)>> ops{
        [&](Counter c) { return d.b.map_set(d.map, c, "child", MavoValue::from(child)); }};
    ContainerIdx child_idx = *d.b.arena.register_container(child);
    if (child_has_ops) {
      ops.push_back([&](Counter c) { return d.b.list_insert(child_idx, c, 0, {MavoValue::from(7)}); });
    }
    d.add(1, {}, ops);
    // Checkout tracking: an incremental map diff reports no children.
    DiffCalculator c(true);
    auto r = d.calc(c, {}, vv_of({{1, child_has_ops ? 2 : 1}}));
    ASSERT_TRUE(r.has_value());
    // Both records are expected even when the child has no ops of its own. Its record then has no
    // diff and is there to say that the child is revived.
    ASSERT_EQ(r->first.size(), 2u) << child_has_ops;
    const InternalContainerDiff* m = find(r->first, d.map);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->revived);
    const InternalContainerDiff* l = find(r->first, child_idx);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->revived);
    EXPECT_EQ(l->diff.is_none(), !child_has_ops);
    if (!child_has_ops) {
      EXPECT_EQ(l->mode, DiffMode::Checkout);
    }
  }
}

TEST(DiffCalculator, TheFilterKeepsOnlyAcceptedContainers) {
  Doc d;
  d.add(1, {}, {[&](Counter c) { return d.b.map_set(d.map, c, "k", MavoValue::from(1)); },
                [&](Counter c) { return d.b.map_set(d.map2, c, "k", MavoValue::from(2)); },
                [&](Counter c) { return d.b.counter_op(d.counter, c, 3.0); }});
  // The second entry is listed and still refused: the filter does not accept the raw index that
  // has just its top bit set.
  const auto filter = DiffCalculator::only({d.map2, ContainerIdx::from_raw(0x80000000u)});
  EXPECT_FALSE(filter(ContainerIdx::from_raw(0x80000000u)));
  DiffCalculator c(false);
  auto r = d.calc(c, {}, vv_of({{1, 3}}), &filter);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->first.size(), 1u);
  EXPECT_EQ(r->first[0].idx, d.map2);
}

TEST(DiffCalculator, OpsAreCutToTheRequestedCounters) {
  Doc d;
  // One op with three values covers counters 0 to 2. Between versions 1 and 2 just counter 1 is
  // new, so the delta has to retain one element and insert a single value with id (1, 1).
  d.add(1, {}, {[&](Counter c) {
          return d.b.list_insert(d.list, c, 0, {MavoValue::from(1), MavoValue::from(2), MavoValue::from(3)});
        }});
  DiffCalculator c(true);
  auto r = d.calc(c, vv_of({{1, 1}}), vv_of({{1, 2}}));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->first.size(), 1u);
  const auto& delta = *r->first[0].diff.as_internal()->as_list_raw();
  ASSERT_EQ(delta.vec.size(), 2u);
  EXPECT_EQ(delta.vec[0].as_retain()->retain, 1u);
  const auto& ins = delta.vec[1].as_insert()->insert;
  EXPECT_EQ(ins.id.id(), ID(1, 1));
  EXPECT_EQ(std::get<mavo_internal::op::ValueSlice>(ins.values).len(), 1u);
}

TEST(DiffCalculator, FailuresAreErrorsAndDropTheCalculator) {
  Doc e;
  // These two ops take counters 0 and 1, and the bad one below is counter 2. So the diff to {1, 3}
  // meets it, while the diff to {1, 2} does not.
  e.add(1, {}, {[&](Counter c) { return e.b.list_insert(e.list, c, 0, {MavoValue::from(1)}); },
                [&](Counter c) { return e.b.map_set(e.map, c, "k", MavoValue::from(1)); }});
  e.add(1, {}, {[&](Counter c) { return e.b.list_insert(e.list, c, 0x7FFFFFF0u, {MavoValue::from(2)}); }});  // past the end
  DiffCalculator c(true);
  auto r = e.calc(c, {}, vv_of({{1, 3}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), MavoError::Kind::DecodeError);
  // The list's calculator is gone and the map's stays. The later call still has to return a list
  // record, so the dropped calculator must be built anew from the log.
  EXPECT_FALSE(c.has_calculator(e.list));
  EXPECT_TRUE(c.has_calculator(e.map));
  // The persistent calculator serves the versions before the bad op.
  auto ok = e.calc(c, {}, vv_of({{1, 2}}));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->first.size(), 2u);
}

TEST(DiffCalculator, TextAndMovableListsThroughTheCore) {
  Doc d;
  const ContainerIdx ml = *d.b.arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
  namespace lo = mavo_internal::container::list::list_op;
  auto ml_op = [&](Counter c, lo::InnerListOpVariant v) {
    return Op(c, ml, mavo_internal::container::list::InnerListOp(std::move(v)));
  };
  // Text counters 0..4 (lamports 0..4), the two elements 5 and 6.
  const ID first = d.add(1, {}, {[&](Counter c) { return d.b.text_insert(d.text, c, 0, "hello"); },
                                 [&](Counter c) { return d.b.list_insert(ml, c, 0, {MavoValue::from(1), MavoValue::from(2)}); }});
  // These ops take counters 7 to 9. Move and Set name their element by peer and lamport, here 5
  // and 6, which equal the counters because a single peer wrote the log.
  d.add(1, {first}, {[&](Counter c) { return ml_op(c, lo::Move{0, mavo_common::IdLp(1, 5), 1}); },
                     [&](Counter c) { return ml_op(c, lo::Set{mavo_common::IdLp(1, 6), MavoValue::from(9)}); },
                     [&](Counter c) { return d.b.text_delete(d.text, c, 0, 1, ID(1, 0)); }});
  const VersionVector all = d.log.dag().vv();
  auto check = [&](const std::vector<InternalContainerDiff>& diffs, bool forward) {
    const InternalContainerDiff* t = find(diffs, d.text);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->diff.as_internal(), nullptr);
    EXPECT_FALSE(t->diff.as_internal()->as_richtext_raw()->is_empty());
    const InternalContainerDiff* m = find(diffs, ml);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->diff.as_internal(), nullptr);
    const auto& delta = *m->diff.as_internal()->as_movable_list();
    EXPECT_FALSE(delta.list.vec.empty());
    // Going back only removes positions.
    EXPECT_EQ(delta.elements.empty(), !forward) << m->diff.as_internal()->debug_string();
  };
  DiffCalculator once(false);
  auto r = d.calc(once, {}, all);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  check(r->first, true);
  DiffCalculator persistent(true);
  // Forward, back and forward again on one calculator, so wrong state left by one round would show
  // in the next.
  for (const auto& [from, to] : {std::pair(VersionVector(), all), std::pair(all, VersionVector()),
                                 std::pair(VersionVector(), all)}) {
    auto p = d.calc(persistent, from, to);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    check(p->first, !to.is_empty());
  }
}

// One peer's next changes on one text take a shortcut past the graph walk;
// a filter accepting everything keeps the general walk. Both must give the
// same records, in the same order and shape, and the same mode, also where
// the shortcut declines.
TEST(DiffCalculator, LinearChangesOfOneTextAsTheGeneralWalk) {
  Doc d;
  const ContainerIdx text2 = d.b.root("y", ContainerType::Text);
  // `after[i]` is the version right after change i + 1. Peer 1's ends are 5, 14, 16, 18, 20, 21
  // and 25, since a delete takes one counter per character.
  std::vector<VersionVector> after;
  auto add = [&](std::vector<std::function<Op(Counter)>> ops) {
    d.add(1, {}, std::move(ops));
    after.push_back(d.log.dag().vv());
  };
  add({[&](Counter c) { return d.b.text_insert(d.text, c, 0, "hello"); }});
  add({[&](Counter c) { return d.b.text_insert(d.text, c, 2, "abc"); },
       [&](Counter c) { return d.b.text_delete(d.text, c, 0, 3, ID(1, 0)); },
       [&](Counter c) { return d.b.text_insert(d.text, c, 1, "\xC3\xA9t\xC3\xA9"); }});
  // The length -2 makes this the reversed delete; it still takes two counters, 14 and 15.
  add({[&](Counter c) { return d.b.text_delete(d.text, c, 4, -2, ID(1, 3)); }});
  add({[&](Counter c) { return d.b.map_set(d.map, c, "k", MavoValue::from(1)); },
       [&](Counter c) { return d.b.text_insert(d.text, c, 0, "x"); }});
  add({[&](Counter c) { return d.b.text_insert(d.text, c, 0, "y"); },
       [&](Counter c) { return d.b.text_insert(text2, c, 0, "z"); }});
  add({[&](Counter c) { return d.b.text_insert(d.text, c, 1, "w"); }});
  // The two characters get ids 21 and 22, which is why the delete that follows names ID(1, 21).
  add({[&](Counter c) { return d.b.text_insert(d.text, c, 0, "ab"); },
       [&](Counter c) { return d.b.text_delete(d.text, c, 0, 2, ID(1, 21)); }});
  // Another peer's change after the sixth splits peer 1's run into two nodes.
  const Counter sixth_last = after[5].clamped(1) - 1;
  d.add(2, {ID(1, sixth_last)}, {[&](Counter c) { return d.b.map_set(d.map2, c, "k", MavoValue::from(2)); }});

  // Version {1, 7} falls within "abc", which has counters 5 to 7, so that insert is cut after two
  // of its three characters.
  const struct {
    const char* name;
    VersionVector from, to;
  } cases[] = {
      {"inserts and deletes in one change", after[0], after[1]},
      {"several changes", after[0], after[3]},
      {"from inside a change", vv_of({{1, 7}}), after[2]},
      {"a reversed delete", after[1], after[2]},
      {"a map op beside the text", after[2], after[3]},
      {"two texts in one change", after[3], after[4]},
      {"after a change the shortcut declined", after[4], after[5]},
      {"an insert deleted in its own change", after[5], after[6]},
      {"from the empty version", VersionVector(), after[1]},
      {"heads in two nodes", after[4], after[6]},
  };
  const mavo_internal::diff_calc::ContainerFilter all = [](ContainerIdx) { return true; };
  // Puts the overall mode and each record's index, revived flag, mode and content into one string,
  // so a single comparison also covers their order. A record without an internal diff shows "-".
  auto shown = [](const std::pair<std::vector<InternalContainerDiff>, DiffMode>& r) {
    std::string s = std::to_string(static_cast<int>(r.second));
    for (const InternalContainerDiff& c : r.first) {
      s += " | " + c.idx.debug_string() + (c.revived ? " revived " : " ") + std::to_string(static_cast<int>(c.mode)) +
           " " + (c.diff.as_internal() ? c.diff.as_internal()->debug_string() : std::string("-"));
    }
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are single-use, so each case needs a fresh pair.
    DiffCalculator quick(false);
    DiffCalculator general(false);
    auto a = d.calc(quick, c.from, c.to);
    auto b = d.calc(general, c.from, c.to, &all);
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    EXPECT_EQ(shown(*a), shown(*b));
    // Sorted on both sides, so the containers are compared without regard to the order in which
    // they are reported.
    auto touched_a = quick.touched_containers(), touched_b = general.touched_containers();
    std::sort(touched_a.begin(), touched_a.end());
    std::sort(touched_b.begin(), touched_b.end());
    EXPECT_EQ(touched_a, touched_b);
  }
}

}  // namespace
