// The tree diff calculator over 10k nodes and 100k moves of three peers: a
// checkout across the last 100 ops beside one across the whole history.
// The cost must follow the difference, not the history.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavo_common/container_id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/diff_calc/tree/tree_diff_calculator.h"
#include "mavo_internal/oplog.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::tree::TreeDiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

// Builds one random tree history and times diffs between two of its versions. History fills an op
// log in its constructor, first with creations and then with moves, and history() shares that
// single instance between both benchmarks. Its diff() runs a whole round on a new
// TreeDiffCalculator: start tracking, calculate, finish. The benchmarks differ just in the version
// they pair with the final one, and both go there and back in one iteration.
constexpr int kNodes = 10000;
constexpr int kMoves = 100000;
// The loops step by this, so both totals must be multiples of it. BM_TreeDiffLast100Ops also
// relies on it being the exact size of the last change.
constexpr int kPerChange = 100;

// Members are initialised in this order and depend on it: the log takes the arena and config, the
// tree index comes from the arena, and the constructor body uses them all.
struct History {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log{arena, config};
  ContainerIdx tree = *arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  VersionVector all;

  History() {
    // A fixed seed, so that repeated runs of one build measure the same history.
    std::mt19937_64 rng(7);
    std::vector<TreeID> nodes;
    auto pos = [&]() {
      return mavo_fractional_index::FractionalIndex::from_vec_unterminated(
          {static_cast<std::uint8_t>(1 + rng() % 250), static_cast<std::uint8_t>(rng())});
    };
    auto commit = [&](PeerID peer, std::vector<mavo_internal::container::tree::TreeOp> ops) {
      const Counter ctr = log.next_id(peer).counter;
      Change c;
      c.id = ID(peer, ctr);
      // Depends on the log's current heads, so the history is a single line even though three
      // peers write it.
      c.deps = log.dag().frontiers();
      c.lamport = log.dag().frontiers_to_next_lamport(c.deps);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        c.push_op(Op(ctr + static_cast<Counter>(i), tree,
                     std::make_shared<const TreeOp>(std::move(ops[i]))));
      }
      log.insert_new_change(std::move(c), false);
    };
    for (int i = 0; i < kNodes; i += kPerChange) {
      std::vector<TreeOp> ops;
      // A node's id is the id of the op that creates it. The counter read here has to match the
      // one commit() reads, so nothing may be committed in between.
      const Counter ctr = log.next_id(1).counter;
      for (int k = 0; k < kPerChange; ++k) {
        const TreeID id(1, ctr + k);
        std::optional<TreeID> parent;
        // The first node and about a quarter of the others become roots. A parent may come from
        // the same change, as its creating op precedes this one.
        if (!nodes.empty() && rng() % 4 != 0) parent = nodes[rng() % nodes.size()];
        ops.push_back(TreeOp::create(id, parent, pos()));
        nodes.push_back(id);
      }
      commit(1, std::move(ops));
    }
    for (int i = 0; i < kMoves; i += kPerChange) {
      std::vector<TreeOp> ops;
      for (int k = 0; k < kPerChange; ++k) {
        std::optional<TreeID> parent;
        if (rng() % 8 != 0) parent = nodes[rng() % nodes.size()];
        // Node and parent are drawn independently, so a move can ask for a node to go under itself
        // or its own descendant.
        ops.push_back(TreeOp::move(nodes[rng() % nodes.size()], parent, pos()));
      }
      // Peers 1, 2 and 3 take turns, one change each: i = 0, 100, 200, 300 gives 1, 2, 3, 1.
      commit(1 + (i / kPerChange) % 3, std::move(ops));
    }
    all = log.dag().vv();
  }

  std::size_t diff(const VersionVector& from, const VersionVector& to) {
    TreeDiffCalculator c(tree);
    c.start_tracking(log, from, DiffMode::Checkout);
    const Frontiers ff = *log.dag().try_vv_to_frontiers(from);
    const Frontiers tf = *log.dag().try_vv_to_frontiers(to);
    DiffCalcVersionInfo info{from, to, ff, tf, from, false};
    auto r = c.calculate_diff(tree, log, info, [](const ContainerID&) {});
    c.finish_this_round();
    // The number of items in the tree diff, or 0 when there is no result.
    return r ? r->first.as_tree()->diff.size() : 0;
  }
};

History& history() {
  static History h;
  return h;
}

// Back and forth across the last change.
void BM_TreeDiffLast100Ops(benchmark::State& st) {
  History& h = history();
  // The version before the last change.
  VersionVector before = h.all;
  const ID last = *h.log.dag().frontiers().begin();
  // Moves the last writer's end back by one change: a last counter of 43399 gives the end 43300,
  // so ops 43300 to 43399 are left out.
  before.insert(last.peer, last.counter + 1 - kPerChange);
  (void)h.diff(h.all, h.all);
  std::size_t items = 0;
  for (auto _ : st) {
    items += h.diff(h.all, before);
    items += h.diff(before, h.all);
  }
  benchmark::DoNotOptimize(items);
}
BENCHMARK(BM_TreeDiffLast100Ops)->Unit(benchmark::kMillisecond);

// Baseline: back and forth across the whole history.
void BM_TreeDiffAllOps(benchmark::State& st) {
  History& h = history();
  std::size_t items = 0;
  for (auto _ : st) {
    // An empty version vector stands for the state before the first op.
    items += h.diff(h.all, VersionVector());
    items += h.diff(VersionVector(), h.all);
  }
  benchmark::DoNotOptimize(items);
}
BENCHMARK(BM_TreeDiffAllOps)->Unit(benchmark::kMillisecond);

}  // namespace
