// Random inserts and position queries: the tree against std::vector doing
// the same work in the same run.
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "btree/btree.h"

namespace {

struct CountTrait {
  using Elem = std::int32_t;
  using Cache = std::int64_t;
  static Cache leaf_cache(const Elem&) { return 1; }
  static Cache calc_cache_internal(std::span<const Cache> cs) {
    Cache c = 0;
    for (Cache x : cs) c += x;
    return c;
  }
};

using CountTree = btree::BTree<CountTrait>;

// The element at index i; i = length lands after the last one.
struct IndexFinder {
  std::int64_t i;
  btree::FindResult find_node(std::span<const std::int64_t> cs) {
    for (std::size_t k = 0; k < cs.size(); ++k) {
      if (i < cs[k]) return {k, true};
      i -= cs[k];
    }
    i += cs.back();
    return {cs.size() - 1, false};
  }
  btree::FindResult find_elem(const std::int32_t&) {
    return {i > 0 ? 1u : 0u, i == 0};
  }
};

std::int64_t pick(std::mt19937_64& rng, std::int64_t n) {
  return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n + 1));
}

// A container of n elements, then one random insert and one random position
// query per iteration.
void BM_TreeInsertQuery(benchmark::State& state) {
  std::int64_t n = state.range(0);
  CountTree t = CountTree::from_elems(std::vector<std::int32_t>(static_cast<std::size_t>(n), 7));
  std::mt19937_64 rng(1);
  std::int64_t sum = 0;
  for (auto _ : state) {
    std::int64_t len = t.root_cache();
    t.insert(IndexFinder{pick(rng, len)}, static_cast<std::int32_t>(len));
    btree::QueryResult q = *t.query(IndexFinder{pick(rng, len)});
    sum += t.elem(q.leaf());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_VectorInsertQuery(benchmark::State& state) {
  std::int64_t n = state.range(0);
  std::vector<std::int32_t> v(static_cast<std::size_t>(n), 7);
  std::mt19937_64 rng(1);
  std::int64_t sum = 0;
  for (auto _ : state) {
    std::int64_t len = static_cast<std::int64_t>(v.size());
    v.insert(v.begin() + pick(rng, len), static_cast<std::int32_t>(len));
    sum += v[static_cast<std::size_t>(pick(rng, len))];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// From empty to n elements by random inserts, each followed by a query.
void BM_TreeBuildByRandomInserts(benchmark::State& state) {
  std::int64_t n = state.range(0);
  std::int64_t sum = 0;
  for (auto _ : state) {
    CountTree t;
    std::mt19937_64 rng(2);
    for (std::int64_t k = 0; k < n; ++k) {
      t.insert(IndexFinder{pick(rng, k)}, static_cast<std::int32_t>(k));
      sum += t.elem(t.query(IndexFinder{pick(rng, k)})->leaf());
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorBuildByRandomInserts(benchmark::State& state) {
  std::int64_t n = state.range(0);
  std::int64_t sum = 0;
  for (auto _ : state) {
    std::vector<std::int32_t> v;
    std::mt19937_64 rng(2);
    for (std::int64_t k = 0; k < n; ++k) {
      v.insert(v.begin() + pick(rng, k), static_cast<std::int32_t>(k));
      sum += v[static_cast<std::size_t>(pick(rng, k))];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
  // Per size, the iterations add a twentieth of the elements, so the size
  // stays close to its nominal value.
  for (std::int64_t n : {10000, 100000, 1000000}) {
    benchmark::RegisterBenchmark("BM_TreeInsertQuery", BM_TreeInsertQuery)->Arg(n)->Iterations(n / 20)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_VectorInsertQuery", BM_VectorInsertQuery)->Arg(n)->Iterations(n / 20)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("BM_TreeBuildByRandomInserts", BM_TreeBuildByRandomInserts)
      ->Arg(100000)
      ->Arg(1000000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_VectorBuildByRandomInserts", BM_VectorBuildByRandomInserts)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
