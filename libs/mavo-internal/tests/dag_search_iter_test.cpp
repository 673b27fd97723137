/*
 * Checks which node slices the causal iterator yields and in what order. A test builds a Graph,
 * gives the wanted counters per peer, and compares the slices that walk collects with a list
 * written by hand. The random test has no such list and checks the order rules themselves on
 * generated histories.
 */
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dag_search_graph.h"
#include "mavo_internal/dag/iter.h"

namespace {

using dag_search_test::Graph;
using mavo_common::CounterSpan;
using mavo_common::ID;
using mavo_internal::dag::DagCausalIter;
using mavo_internal::dag::iter::TargetSpans;
using mavo_internal::version::Frontiers;

constexpr mavo_common::PeerID A = 1, B = 2, C = 3;

struct Yielded {
  ID start;
  // Offsets from start's counter, with to exclusive: start counter 4, from 1 and to 3 mean
  // counters 5 and 6.
  std::uint32_t from, to;
  friend bool operator==(const Yielded&, const Yielded&) = default;
};

std::vector<Yielded> walk(const Graph& g, const TargetSpans& target) {
  auto it = DagCausalIter<Graph>::try_new(g, Frontiers(), target);
  EXPECT_TRUE(it.has_value());
  std::vector<Yielded> out;
  if (!it) return out;
  while (auto s = it->next()) out.push_back({ID(s->node->peer, s->node->cnt), s->from, s->to});
  return out;
}

TargetSpans spans(std::initializer_list<std::pair<mavo_common::PeerID, CounterSpan>> l) {
  TargetSpans t;
  for (const auto& [p, s] : l) t.insert_or_assign(p, s);
  return t;
}

TEST(CausalIter, EmptyTargetEndsAtOnce) {
  Graph g;
  g.add(A, 0, 3, {});
  EXPECT_TRUE(walk(g, {}).empty());
  EXPECT_TRUE(walk(g, spans({{A, CounterSpan(2, 2)}})).empty());
}

TEST(CausalIter, SlicesFollowTheTargetSpan) {
  Graph g;
  g.add(A, 0, 10, {});
  // Starts in the middle of the node.
  EXPECT_EQ(walk(g, spans({{A, CounterSpan(3, 10)}})), (std::vector<Yielded>{{ID(A, 0), 3, 10}}));
  // Ends before the node does.
  EXPECT_EQ(walk(g, spans({{A, CounterSpan(0, 4)}})), (std::vector<Yielded>{{ID(A, 0), 0, 4}}));
}

TEST(CausalIter, OwnPeerFirstThenSmallerPeer) {
  Graph g;
  g.add(A, 0, 1, {});
  g.add(C, 0, 1, {ID(A, 0)});
  g.add(B, 0, 1, {ID(A, 0)});
  g.add(A, 1, 1, {ID(A, 0)});
  // Once A0 is out, the other three are ready together. A1 goes first because it continues the
  // same peer, then B before C by peer number, although C was added first.
  auto got = walk(g, spans({{A, CounterSpan(0, 2)}, {B, CounterSpan(0, 1)}, {C, CounterSpan(0, 1)}}));
  EXPECT_EQ(got, (std::vector<Yielded>{{ID(A, 0), 0, 1}, {ID(A, 1), 0, 1}, {ID(B, 0), 0, 1}, {ID(C, 0), 0, 1}}));
}

TEST(CausalIter, DependencyOutsideTheTargetDoesNotHoldBack) {
  Graph g;
  g.add(A, 0, 6, {});
  g.add(B, 0, 2, {ID(A, 5)});
  EXPECT_EQ(walk(g, spans({{B, CounterSpan(0, 2)}})), (std::vector<Yielded>{{ID(B, 0), 0, 2}}));
}

TEST(CausalIter, UnknownTargetNodeIsFrontiersNotFound) {
  Graph g;
  g.add(A, 0, 2, {});
  auto it = DagCausalIter<Graph>::try_new(g, Frontiers(), spans({{A, CounterSpan(0, 5)}}));
  ASSERT_FALSE(it.has_value());
  // The ID reads counter@peer. The node holds counters 0 and 1, so 2 is the first counter of the
  // span that has no node.
  EXPECT_EQ(it.error().to_string(), "The given ID (2@1) is not contained by the doc");
}

// Random histories: every node comes after the nodes of the target it
// depends on, and each target counter is yielded exactly once.
TEST(CausalIter, RandomHistoriesComeInCausalOrder) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Graph g;
    std::map<mavo_common::PeerID, mavo_common::Counter> next;
    std::vector<ID> heads;
    for (int i = 0; i < 60; ++i) {
      const mavo_common::PeerID p = 1 + rng() % 4;
      const std::uint32_t len = 1 + rng() % 3;
      std::vector<ID> deps;
      // Each node follows its peer's previous op, so a peer's counters form one chain. The extra
      // dependency is the last op of some earlier node, possibly on the same peer.
      if (next[p] > 0) deps.emplace_back(p, next[p] - 1);
      if (!heads.empty() && rng() % 2) deps.push_back(heads[rng() % heads.size()]);
      g.add(p, next[p], len, deps);
      heads.emplace_back(p, next[p] + static_cast<mavo_common::Counter>(len) - 1);
      next[p] += static_cast<mavo_common::Counter>(len);
    }
    TargetSpans target;
    // The first third of each peer stays outside the target, and the cut may fall inside a node:
    // with 10 ops the span is 3 to 10.
    for (const auto& [p, n] : next) target.insert_or_assign(p, CounterSpan(n / 3, n));
    auto got = walk(g, target);
    std::map<mavo_common::PeerID, mavo_common::Counter> done;
    for (const auto& [p, n] : next) done[p] = n / 3;
    for (const Yielded& y : got) {
      const auto node = g.find(y.start);
      // A slice must start where the peer's last one ended, which rules out gaps and repeats.
      EXPECT_EQ(done[y.start.peer], y.start.counter + static_cast<mavo_common::Counter>(y.from)) << seed;
      for (const ID d : node->deps) {
        // Dependencies below the cut are not part of the target, so nothing is asked of them. done
        // is an exclusive end, so an op that has been yielded lies strictly below it.
        if (d.counter >= next[d.peer] / 3) {
          EXPECT_GT(done[d.peer], d.counter) << seed;
        }
      }
      done[y.start.peer] = y.start.counter + static_cast<mavo_common::Counter>(y.to);
    }
    for (const auto& [p, n] : next) EXPECT_EQ(done[p], n) << seed;
  }
}

}  // namespace
