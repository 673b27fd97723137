// Diff batches (building from events, composing, transforming, the inverse
// of a run of spans) and the undo stacks' segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "list_diff_apply.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/undo/stack.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::undo;
using delta::ListDeltaBuilder;
using event::ContainerDiff;
using event::DocDiff;
using event::KeptChange;
using event::ListDeltaMeta;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using test_support::apply_list_diff;

ContainerID root(const char* name, ContainerType t = ContainerType::List) {
  return ContainerID::new_root(mavo_common::InternalString(name), t);
}

std::vector<MavoValue> strs(std::initializer_list<const char*> v) {
  std::vector<MavoValue> out;
  for (const char* s : v) out.push_back(MavoValue::from(s));
  return out;
}

// A list diff written as ops: "r2" retains 2, "d1" deletes 1, anything
// else inserts that string.
Diff list(std::initializer_list<const char*> ops) {
  ListDeltaBuilder b;
  for (std::string op : ops) {
    if (op.size() > 1 && op[0] == 'r' && isdigit(op[1])) {
      b.retain(std::stoul(op.substr(1)), ListDeltaMeta{});
    } else if (op.size() > 1 && op[0] == 'd' && isdigit(op[1])) {
      b.delete_(std::stoul(op.substr(1)));
    } else {
      b.insert_many(std::vector<handler::ValueOrHandler>{MavoValue::from(op)}, ListDeltaMeta{});
    }
  }
  return Diff::List(b.build());
}

// Built in place: moving a fresh counter variant trips g++ 12's
// maybe-uninitialized check.
Diff counter(double by) {
  Diff d;
  d.v().emplace<4>(by);
  return d;
}

std::vector<MavoValue> applied(const std::vector<MavoValue>& old, const Diff* d) {
  EXPECT_NE(d, nullptr);
  return d ? apply_list_diff(old, *d->as_list()) : old;
}

ContainerDiff change(const ContainerID& id, const Diff& d, const std::optional<KeptChange>& kept = std::nullopt) {
  ContainerDiff c;
  c.id = id;
  c.diff = d;
  c.kept_change = kept;
  return c;
}

DiffBatch batch_of(std::vector<std::pair<ContainerID, Diff>> entries) {
  DiffBatch b;
  for (auto& [id, d] : entries) b.compose_diff(id, d);
  return b;
}

const ContainerID A = root("a");
const ContainerID B = root("b");
const ContainerID C = root("c", ContainerType::Counter);
const ContainerID D = root("d", ContainerType::Counter);

TEST(DiffBatchFromChanges, KeptChangeForms) {
  struct Case {
    const char* name;
    std::vector<DocDiff> events;
    std::vector<ContainerID> order;
    std::vector<double> counters;  // by order
  };
  auto doc = [](std::vector<ContainerDiff> diffs) {
    DocDiff d;
    d.diffs = std::move(diffs);
    return d;
  };
  std::vector<Case> cases;
  cases.push_back({"no events", {}, {}, {}});
  cases.push_back({"events without diffs", {}, {}, {}});
  cases.back().events.push_back(doc({}));
  cases.back().events.push_back(doc({}));
  cases.push_back({"own diff, two events", {}, {C, D}, {1, 2}});
  cases.back().events.push_back(doc({change(C, counter(1))}));
  cases.back().events.push_back(doc({change(D, counter(2))}));
  cases.push_back({"kept change empty is left out", {}, {D}, {2}});
  cases.back().events.push_back(doc({change(C, counter(1), KeptChange::Empty()), change(D, counter(2))}));
  cases.push_back({"kept change replaces the diff", {}, {C}, {7}});
  cases.back().events.push_back(doc({change(C, counter(1), KeptChange::of(counter(7)))}));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiffBatch b = DiffBatch::from_changes(std::move(c.events));
    EXPECT_EQ(b.order, c.order);
    ASSERT_EQ(b.diffs.size(), c.order.size());
    for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(b.get(c.order[i])->as_counter(), c.counters[i]);
  }
}

TEST(DiffBatchFromChanges, DuplicateContainerStops) {
  std::vector<DocDiff> events(2);
  events[0].diffs.push_back(change(C, counter(1)));
  events[1].diffs.push_back(change(C, counter(1)));
  try {
    DiffBatch::from_changes(std::move(events));
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "Duplicate container ID in diff events");
  }
}

TEST(DiffBatchCompose, OrderAndPerContainerComposition) {
  const DiffBatch first = batch_of({{A, list({"x", "y"})}, {C, counter(1)}});
  DiffBatch b = first;
  b.compose(DiffBatch());
  EXPECT_EQ(b.order, first.order);
  EXPECT_EQ(*b.get(A), *first.get(A));

  DiffBatch empty;
  empty.compose(first);
  EXPECT_EQ(empty.order, first.order);
  EXPECT_EQ(*empty.get(A), *first.get(A));
  // A deep copy: changing it leaves the source alone.
  empty.compose(batch_of({{C, counter(5)}}));
  EXPECT_EQ(first.get(C)->as_counter(), 1.0);

  // The second touches A and, first, the new D and B.
  b.compose(batch_of({{D, counter(3)}, {A, list({"r1", "d1", "z"})}, {B, list({"q"})}}));
  EXPECT_EQ(b.order, (std::vector<ContainerID>{A, C, D, B}));
  EXPECT_EQ(applied(strs({"o"}), b.get(A)), strs({"x", "z", "o"}));
  EXPECT_EQ(b.get(C)->as_counter(), 1.0);
  EXPECT_EQ(b.get(D)->as_counter(), 3.0);
}

TEST(DiffBatchTransform, SharedAndDisjointContainers) {
  // Concurrent: mine inserts "m" at 1, theirs deletes position 0.
  DiffBatch mine = batch_of({{A, list({"r1", "m"})}, {C, counter(1)}});
  const DiffBatch before = mine;
  mine.transform(batch_of({{B, list({"d1"})}, {D, counter(2)}}), true);
  EXPECT_EQ(*mine.get(A), *before.get(A));
  EXPECT_EQ(mine.order, before.order);

  mine.transform(batch_of({{A, list({"d1"})}}), true);
  EXPECT_EQ(applied(strs({"p", "q"}), batch_of({{A, list({"d1"})}}).get(A)), strs({"q"}));
  EXPECT_EQ(applied(strs({"q"}), mine.get(A)), strs({"m", "q"}));

  // An empty batch is left alone.
  DiffBatch none;
  none.transform(mine, false);
  EXPECT_TRUE(none.is_empty());
}

TEST(DiffBatchIter, OrderWithoutDiffStops) {
  DiffBatch b = batch_of({{C, counter(1)}});
  b.order.push_back(D);
  EXPECT_THROW(b.iter(), base::Panic);
  DiffBatch into;
  EXPECT_THROW(into.compose(b), base::Panic);
  b.order.pop_back();
  const auto pairs = b.iter();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(*pairs[0].first, C);
}

// The inverse of spans: every call to the diff callback is answered from a
// table, in the order the algorithm must ask.
struct FakeHistory {
  struct Row {
    Frontiers from, to;
    DiffBatch diff;
  };
  std::vector<Row> rows;
  std::vector<std::pair<Frontiers, Frontiers>> asked;
  CalcDiff calc() {
    return [this](const Frontiers& from, const Frontiers& to) -> base::Result<DiffBatch, MavoError> {
      asked.emplace_back(from, to);
      for (const Row& r : rows) {
        if (r.from == from && r.to == to) return r.diff;
      }
      return base::Err(MavoError::NotFoundError("no such version"));
    };
  }
};

TEST(UndoSpans, OneSpanMovedPastLaterChanges) {
  // [] --1@0 inserts a, b--> [a b] --later: x at 0--> [x a b]
  FakeHistory h;
  const Frontiers v0(ID(1, 1)), latest(ID(2, 0));
  h.rows.push_back({v0, Frontiers(), batch_of({{A, list({"d2"})}})});
  h.rows.push_back({v0, latest, batch_of({{A, list({"x"})}})});
  std::vector<DiffBatch> last;
  const std::vector<std::pair<IdSpan, Frontiers>> spans{{IdSpan(1, 0, 2), Frontiers()}};

  auto r = undo::undo(spans, AfterLastSpan(latest), h.calc(), [&](const DiffBatch& b) { last.push_back(b); });
  ASSERT_TRUE(r);
  EXPECT_EQ(applied(strs({"x", "a", "b"}), r->get(A)), strs({"x"}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(applied(strs({"a", "b"}), last[0].get(A)), strs({}));
  EXPECT_EQ(h.asked, (std::vector<std::pair<Frontiers, Frontiers>>{{v0, Frontiers()}, {v0, latest}}));

  // A remote batch stands for the later changes: only the inverse is asked.
  h.asked.clear();
  auto with_batch = undo::undo(spans, AfterLastSpan(batch_of({{A, list({"x"})}})), h.calc(), [](const DiffBatch&) {});
  ASSERT_TRUE(with_batch);
  EXPECT_EQ(*with_batch->get(A), *r->get(A));
  EXPECT_EQ(h.asked.size(), 1u);

  // A callback failure is the result.
  h.rows.clear();
  auto failed = undo::undo(spans, AfterLastSpan(latest), h.calc(), [](const DiffBatch&) { FAIL(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MavoError::Kind::NotFoundError);
}

TEST(UndoSpans, ThreeSpansBetweenRemoteEdits) {
  // Local peer 1, remote peer 2:
  //   span 0 (1@0) inserts a          -> [a]
  //   2@0 inserts x at 0              -> [x a]
  //   span 1 (1@1) appends b          -> [x a b]
  //   2@1 appends y                   -> [x a b y]
  //   span 2 (1@2) deletes x          -> [a b y]
  //   later, 2@2 appends z            -> [a b y z]
  const Frontiers v0(ID(1, 0)), v1(ID(1, 1)), v2(ID(1, 2)), latest(ID(2, 2));
  const Frontiers deps1{ID(1, 0), ID(2, 0)}, deps2{ID(1, 1), ID(2, 1)};
  FakeHistory h;
  h.rows.push_back({v0, Frontiers(), batch_of({{A, list({"d1"})}})});
  h.rows.push_back({v0, v1, batch_of({{A, list({"x", "r1", "b"})}})});
  h.rows.push_back({v1, deps1, batch_of({{A, list({"r2", "d1"})}})});
  h.rows.push_back({v1, v2, batch_of({{A, list({"d1", "r2", "y"})}})});
  h.rows.push_back({v2, deps2, batch_of({{A, list({"x"})}})});
  h.rows.push_back({v2, latest, batch_of({{A, list({"r3", "z"})}})});
  const std::vector<std::pair<IdSpan, Frontiers>> spans{
      {IdSpan(1, 0, 1), Frontiers()}, {IdSpan(1, 1, 2), deps1}, {IdSpan(1, 2, 3), deps2}};
  std::vector<DiffBatch> last;

  auto r = undo::undo(spans, AfterLastSpan(latest), h.calc(), [&](const DiffBatch& b) { last.push_back(b); });
  ASSERT_TRUE(r);
  // Only the remote peer's edits are left.
  EXPECT_EQ(applied(strs({"a", "b", "y", "z"}), r->get(A)), strs({"x", "y", "z"}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(applied(strs({"a", "b", "y"}), last[0].get(A)), strs({"x", "y"}));
  // A_i before B_i, span by span.
  EXPECT_EQ(h.asked, (std::vector<std::pair<Frontiers, Frontiers>>{
                         {v0, Frontiers()}, {v0, v1}, {v1, deps1}, {v1, v2}, {v2, deps2}, {v2, latest}}));
}

// ---- stacks ----

std::vector<CounterSpan> items_of(const Stack& s) {
  std::vector<CounterSpan> out;
  for (const auto& seg : s.segments()) {
    for (const auto& it : seg.items) out.push_back(it.span);
  }
  return out;
}

std::vector<const ContainerDiff*> event_of(const std::vector<ContainerDiff>& diffs) {
  std::vector<const ContainerDiff*> out;
  for (const auto& d : diffs) out.push_back(&d);
  return out;
}

void remote(Stack& s, const ContainerID& id, double by) {
  const std::vector<ContainerDiff> diffs{change(id, counter(by))};
  s.compose_remote_event(event_of(diffs));
}

double remote_counter(const RemoteBatch& b, const ContainerID& id) {
  auto g = b->lock();
  const Diff* d = g->get(id);
  return d ? *d->as_counter() : 0.0;
}

TEST(UndoStack, PushAndMerge) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pushes;
    bool can_merge;
    std::vector<CounterSpan> items;
  };
  const Case cases[] = {
      {"touching spans merge", {{0, 5}, {5, 9}}, true, {{0, 9}}},
      {"a gap does not", {{0, 5}, {6, 9}}, true, {{0, 5}, {6, 9}}},
      {"merging not allowed", {{0, 5}, {5, 9}}, false, {{0, 5}, {5, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    for (auto [a, b] : c.pushes) s.push_with_merge(a, b, c.can_merge);
    EXPECT_EQ(items_of(s), c.items);
    EXPECT_EQ(s.size(), c.items.size());
    EXPECT_EQ(s.segments().size(), 1u);
  }

  // After a remote change the next step opens a segment, even when it could merge.
  Stack s;
  s.push_with_merge(0, 5, true);
  remote(s, C, 1);
  s.push_with_merge(5, 9, true);
  EXPECT_EQ(items_of(s), (std::vector<CounterSpan>{{0, 5}, {5, 9}}));
  EXPECT_EQ(s.segments().size(), 2u);
  EXPECT_EQ(s.size(), 2u);
  // The new segment's batch is empty, so the next one merges there.
  s.push_with_merge(9, 12, true);
  EXPECT_EQ(items_of(s), (std::vector<CounterSpan>{{0, 5}, {5, 12}}));
}

TEST(UndoStack, RemoteEventsReachTheNewestSegmentOnly) {
  Stack s;
  remote(s, C, 1);  // nothing to undo: not kept
  EXPECT_TRUE(s.segments().back().remote->lock()->is_empty());
  s.push_with_merge(0, 1, false);
  remote(s, C, 1);
  remote(s, C, 2);
  const std::vector<ContainerDiff> skipped{change(D, counter(4), KeptChange::Empty()),
                                           change(A, list({"q"}), KeptChange::of(list({"k"})))};
  s.compose_remote_event(event_of(skipped));
  const RemoteBatch& b = s.segments().back().remote;
  EXPECT_EQ(remote_counter(b, C), 3.0);
  EXPECT_EQ(b->lock()->get(D), nullptr);
  EXPECT_EQ(applied({}, b->lock()->get(A)), strs({"k"}));
  EXPECT_EQ(b->lock()->order, (std::vector<ContainerID>{C, A}));

  // Moving the remote batch past an applied undo.
  s.transform_based_on_this_delta(batch_of({{A, list({"u"})}}));
  EXPECT_EQ(applied(strs({"u"}), b->lock()->get(A)), strs({"u", "k"}));
}

TEST(UndoStack, PopAcrossEmptiedSegments) {
  Stack s;
  EXPECT_FALSE(s.pop());
  EXPECT_EQ(s.segments().size(), 1u);

  s.push_with_merge(0, 1, false);
  remote(s, C, 1);  // after item 0..1
  s.push_with_merge(1, 2, false);
  remote(s, C, 10);  // after item 1..2
  s.push_with_merge(2, 3, false);
  ASSERT_EQ(s.segments().size(), 3u);

  auto p = s.pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->item.span, CounterSpan(2, 3));
  EXPECT_EQ(remote_counter(p->remote, C), 0.0);
  auto q = s.pop();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->item.span, CounterSpan(1, 2));
  EXPECT_EQ(remote_counter(q->remote, C), 10.0);
  // The emptied segments are removed and their batches composed below.
  auto r = s.pop();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->item.span, CounterSpan(0, 1));
  EXPECT_EQ(remote_counter(r->remote, C), 11.0);
  EXPECT_EQ(s.segments().size(), 1u);
  EXPECT_EQ(s.size(), 0u);
  // The popped batch outlives its segment; the last pop empties the bottom batch.
  EXPECT_EQ(remote_counter(q->remote, C), 10.0);
  EXPECT_FALSE(s.pop());
  EXPECT_TRUE(s.segments().front().remote->lock()->is_empty());
}

TEST(UndoStack, RestorePopped) {
  Stack s;
  s.push_with_merge(0, 1, false);
  remote(s, C, 1);
  s.push_with_merge(1, 2, false);
  auto p = s.pop();
  ASSERT_TRUE(p);
  s.restore_popped(p->item, p->remote);
  EXPECT_EQ(items_of(s), (std::vector<CounterSpan>{{0, 1}, {1, 2}}));
  EXPECT_EQ(s.size(), 2u);

  // A batch that is not the newest segment's.
  auto q = s.pop();
  auto r = s.pop();  // removes the emptied top segment
  ASSERT_TRUE(q && r);
  try {
    s.restore_popped(q->item, q->remote);
    FAIL();
  } catch (const base::Panic& e) {
    EXPECT_STREQ(e.what(), "failed undo lost its remote-diff row");
  }
}

TEST(UndoStack, TrimAndClear) {
  Stack one;
  one.push_with_merge(0, 1, false);
  one.pop_front();
  EXPECT_EQ(one.size(), 0u);
  ASSERT_EQ(one.segments().size(), 1u);
  EXPECT_TRUE(one.segments().front().items.empty());

  Stack s;
  s.push_with_merge(0, 1, false);
  remote(s, C, 1);
  s.push_with_merge(1, 2, false);
  s.push_with_merge(2, 3, false);
  s.pop_front();  // the bottom segment goes with its remote changes
  EXPECT_EQ(items_of(s), (std::vector<CounterSpan>{{1, 2}, {2, 3}}));
  EXPECT_EQ(s.segments().size(), 1u);
  s.pop_front();
  EXPECT_EQ(items_of(s), (std::vector<CounterSpan>{{2, 3}}));
  EXPECT_EQ(s.size(), 1u);

  auto held = s.pop();
  s.push_with_merge(5, 6, false);
  remote(s, C, 1);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.segments().size(), 1u);
  EXPECT_TRUE(s.segments().front().remote->lock()->is_empty());
  // The popped item's batch lives on apart from the new segment's.
  EXPECT_EQ(remote_counter(held->remote, C), 1.0);
  EXPECT_NE(s.segments().front().remote, held->remote);
}

}  // namespace
