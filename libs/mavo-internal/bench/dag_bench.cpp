// Graph searches on a history of 100k changes from 10 peers with random
// merges, each beside a plain walk over the whole graph doing the same job.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/dag_search_graph.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/dag/iter.h"

namespace {

using dag_search_test::Graph;
using dag_search_test::NodePtr;
using mavo_common::Counter;
using mavo_common::CounterSpan;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_internal::dag::DagCausalIter;
using mavo_internal::dag::DagUtils;
using mavo_internal::dag::iter::TargetSpans;
using mavo_internal::version::Frontiers;

// The graph and the marks the benchmarks need: how far each peer had come at two moments, and the
// two heads to compare.
struct History {
  Graph graph;
  std::map<PeerID, Counter> end;       // per peer, at the end
  std::map<PeerID, Counter> end_at_90; // per peer, after 90% of the changes
  Frontiers left, right;               // two concurrent heads at the end
};

// Built once from a fixed seed, so every benchmark sees the same graph. DAG_BENCH_CHANGES in the
// environment overrides the number of changes.
const History& history() {
  static const History h = [] {
    History h;
    std::mt19937_64 rng(42);
    // The next free counter of each peer; 0 means the peer has made no change yet.
    std::map<PeerID, Counter> next;
    const int kChanges = std::getenv("DAG_BENCH_CHANGES") ? std::atoi(std::getenv("DAG_BENCH_CHANGES")) : 100000;
    for (int i = 0; i < kChanges; ++i) {
      const PeerID p = 1 + rng() % 10;
      const std::uint32_t len = 1 + static_cast<std::uint32_t>(rng() % 4);
      std::vector<ID> deps;
      // Every change after a peer's first depends on that peer's own last op.
      if (next[p] > 0) deps.emplace_back(p, next[p] - 1);
      // A peer joins by importing what exists, so the history has one root.
      if (rng() % 10 < 3 || (next[p] == 0 && i > 0)) {
        // Drawing the same peer or one without ops means no merge. A joining peer instead redraws
        // below until it finds another peer with ops, which must exist once i is above 0.
        PeerID q = 1 + rng() % 10;
        while (i > 0 && next[p] == 0 && (q == p || next[q] == 0)) q = 1 + rng() % 10;
        if (q != p && next[q] > 0) deps.emplace_back(q, next[q] - 1);
      }
      h.graph.add(p, next[p], len, deps);
      next[p] += static_cast<Counter>(len);
      // Taken between whole changes, after change i has been counted.
      if (i == kChanges * 9 / 10) h.end_at_90 = next;
    }
    h.end = next;
    // A head is the last op of a peer, one below its next free counter.
    h.left = Frontiers{ID(1, next[1] - 1)};
    h.right = Frontiers{ID(2, next[2] - 1)};
    return h;
  }();
  return h;
}

// Every node start reachable from the heads.
std::set<ID> ancestors(const Graph& g, const Frontiers& heads) {
  // Holds an ID for each op reached, not just for node starts. Every head must be in the graph, as
  // the node found is used without a check.
  std::set<ID> seen;
  // An explicit stack, since recursion could go as deep as the history is long.
  std::vector<ID> stack(heads.begin(), heads.end());
  while (!stack.empty()) {
    const ID id = stack.back();
    stack.pop_back();
    NodePtr n = g.find(id);
    // Takes a node only up to the op that was reached. For counter 7 in a node starting at 5 it
    // adds 5, 6 and 7, pushes the node's deps, and also pushes 5 and 6, which are later found
    // already seen.
    for (Counter c = n->cnt; c <= id.counter; ++c) {
      if (!seen.insert(ID(n->peer, c)).second) continue;
      if (c == n->cnt) {
        for (const ID d : n->deps) stack.push_back(d);
      } else {
        stack.emplace_back(n->peer, c - 1);
      }
    }
  }
  return seen;
}

void BM_Meet_Search(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    auto r = DagUtils::try_find_meet_and_mode(h.graph, h.left, h.right);
    benchmark::DoNotOptimize(r);
  }
}

// The shared ops of both histories, and of them the greatest per peer.
void BM_Meet_NaiveWalk(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    auto a = ancestors(h.graph, h.left);
    auto b = ancestors(h.graph, h.right);
    Frontiers meet;
    for (const ID& id : a) {
      if (b.count(id)) meet.push(id);
    }
    benchmark::DoNotOptimize(meet);
  }
}

// For each peer, the ops made after the 90% mark, as a span without its end. A peer missing at
// that mark counts from 0.
TargetSpans last_tenth() {
  const History& h = history();
  TargetSpans t;
  for (const auto& [p, e] : h.end) {
    auto it = h.end_at_90.find(p);
    t.insert_or_assign(p, CounterSpan(it == h.end_at_90.end() ? 0 : it->second, e));
  }
  return t;
}

void BM_CausalIter(benchmark::State& state) {
  const History& h = history();
  const TargetSpans target = last_tenth();
  for (auto _ : state) {
    // Starts from empty frontiers, so nothing counts as already visited.
    auto it = DagCausalIter<Graph>::try_new(h.graph, Frontiers(), target);
    std::size_t n = 0;
    while (auto s = it->next()) n += s->to - s->from;
    benchmark::DoNotOptimize(n);
  }
}

// Kahn's order over the nodes of the target, found by scanning the graph.
void BM_CausalIter_NaiveWalk(benchmark::State& state) {
  const History& h = history();
  const TargetSpans target = last_tenth();
  auto in_target = [&](ID id) {
    auto s = target.find(id.peer);
    return s != target.end() && s->second.start <= id.counter && id.counter < s->second.end;
  };
  for (auto _ : state) {
    std::vector<NodePtr> nodes;
    // A node is chosen by its last op, cnt + len - 1.
    for (const auto& [start, n] : h.graph.nodes()) {
      if (in_target(ID(n->peer, n->cnt + static_cast<Counter>(n->len) - 1))) nodes.push_back(n);
    }
    std::map<ID, int> preds;
    std::map<ID, std::vector<ID>> succ;
    for (const auto& n : nodes) {
      const ID start(n->peer, n->cnt);
      // Creates a zero entry, so that a node with no dependency inside the target still gets into
      // the ready queue.
      preds[start];
      for (const ID d : n->deps) {
        // A dependency outside the target is never visited here; counting it would keep the node
        // from ever becoming ready.
        if (!in_target(d)) continue;
        // A dependency can name any op of a node, so it is mapped to the node's start, the key
        // used in both maps.
        const ID dep_start(d.peer, h.graph.find(d)->cnt);
        ++preds[start];
        succ[dep_start].push_back(start);
      }
    }
    std::deque<ID> ready;
    for (const auto& [id, c] : preds) {
      if (c == 0) ready.push_back(id);
    }
    std::size_t n = 0;
    while (!ready.empty()) {
      const ID id = ready.front();
      ready.pop_front();
      // Adds up op lengths, the same total that BM_CausalIter builds from its spans.
      n += h.graph.find(id)->len;
      for (const ID& s : succ[id]) {
        // Only the last outstanding dependency brings the count to 0, so each node is queued once.
        if (--preds[s] == 0) ready.push_back(s);
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_Meet_Search);
BENCHMARK(BM_Meet_NaiveWalk);
BENCHMARK(BM_CausalIter);
BENCHMARK(BM_CausalIter_NaiveWalk);

}  // namespace
