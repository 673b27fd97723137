/*
 * Checks how ReplayIter turns the slices of a causal walk into one step per stored change. A Graph
 * supplies the order, FakeStore supplies the changes, and the iterator built from the graph is
 * moved into the replay together with a start and an end version. The tests then call next until
 * it returns nothing.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "dag_search_graph.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/dag/replay.h"

namespace {

using dag_search_test::Graph;
using mavo_common::CounterSpan;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::map::MapSet;
using mavo_internal::dag::DagCausalIter;
using mavo_internal::dag::ReplayIter;
using mavo_internal::dag::iter::TargetSpans;
using mavo_internal::op::Op;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

struct FakeStore {
  std::vector<Change> changes;
  bool corrupt = false;
  std::optional<const Change*> get_change(ID id) const {
    for (const Change& c : changes) {
      // The pointer leads into changes, so the vector must not grow or move while a step still
      // uses it.
      if (c.id.peer == id.peer && c.id.counter <= id.counter && id.counter < c.ctr_end()) return &c;
    }
    return std::nullopt;
  }
  base::Result<void, MavoError> corrupt_block_error() const {
    if (corrupt) return base::Err(MavoError::DecodeError("cannot parse change block 3@1: bad"));
    return {};
  }
};

Change change(std::uint64_t peer, std::int32_t ctr, int len) {
  Change c;
  c.id = ID(peer, ctr);
  // One op per counter without gaps, so change(1, 3, 3) holds ops 3, 4 and 5.
  for (int i = 0; i < len; ++i) c.ops.push_back(Op(ctr + i, ContainerIdx(), MapSet{"k", MavoValue::from(i)}));
  return c;
}

VersionVector vv_of(std::uint64_t p, std::int32_t c) {
  VersionVector v;
  v.insert(p, c);
  return v;
}

TEST(Replay, OneStepPerChangeWithTheVersionBeforeIt) {
  Graph g;
  g.add(1, 0, 6, {});
  g.add(2, 0, 1, {ID(1, 5)});
  FakeStore store{{change(1, 0, 3), change(1, 3, 3), change(2, 0, 1)}};
  TargetSpans target;
  target.insert_or_assign(1, CounterSpan(1, 6));
  target.insert_or_assign(2, CounterSpan(0, 1));
  auto it = DagCausalIter<Graph>::try_new(g, Frontiers(), target);
  ASSERT_TRUE(it.has_value());
  VersionVector end = vv_of(1, 6);
  end.insert(2, 1);
  ReplayIter<Graph, FakeStore> replay(g, store, std::move(*it), vv_of(1, 1), end);

  struct Want { ID change; std::int32_t start, end; VersionVector vv; };
  // The one node of peer 1 holds two changes, so it gives two steps. vv is the version before the
  // change's first op, not before start: the first step starts at counter 1 of a change at 0, so
  // its vv is empty. end stays at 6, the end of the span, even for the change that stops at 3.
  const Want want[] = {{ID(1, 0), 1, 6, VersionVector()}, {ID(1, 3), 3, 6, vv_of(1, 3)}, {ID(2, 0), 0, 1, vv_of(1, 6)}};
  for (const Want& w : want) {
    auto step = replay.next();
    // Two layers to check: an empty step means the walk is over, and a step without a value
    // carries an error.
    ASSERT_TRUE(step && step->has_value());
    EXPECT_EQ((*step)->change->id, w.change);
    EXPECT_EQ((*step)->start, w.start);
    EXPECT_EQ((*step)->end, w.end);
    EXPECT_EQ(*(*step)->vv, w.vv) << (*step)->vv->debug_string();
  }
  EXPECT_FALSE(replay.next().has_value());
}

TEST(Replay, DamagedBlockEndsTheWalkWithItsError) {
  Graph g;
  g.add(1, 0, 6, {});
  FakeStore store{{change(1, 0, 3)}, true};
  TargetSpans target;
  target.insert_or_assign(1, CounterSpan(0, 6));
  auto it = DagCausalIter<Graph>::try_new(g, Frontiers(), target);
  ReplayIter<Graph, FakeStore> replay(g, store, std::move(*it), VersionVector(), vv_of(1, 6));
  // The store is marked corrupt from the start, yet this step works because ops 0 to 2 are held.
  // The error comes only when the walk needs op 3, which no change covers.
  ASSERT_TRUE(replay.next()->has_value());
  auto bad = replay.next();
  ASSERT_TRUE(bad && !bad->has_value());
  EXPECT_EQ(bad->error().to_string(), "Decode error: (cannot parse change block 3@1: bad)");
  EXPECT_FALSE(replay.next().has_value());
}

TEST(Replay, NoCriticalVersionMeansAFullReplay) {
  // An empty base lies before the first op, so replaying from it takes in the whole history.
  EXPECT_TRUE(mavo_internal::dag::replay_base_or_empty(std::nullopt).is_empty());
  EXPECT_EQ(mavo_internal::dag::replay_base_or_empty(ID(1, 2)), Frontiers{ID(1, 2)});
}

}  // namespace
