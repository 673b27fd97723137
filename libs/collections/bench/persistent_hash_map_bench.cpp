// Persistent map against the plain hash map doing the same work: keeping one
// version per step (copy, then one update) as the causal graph does, and
// plain lookups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/hash_map.h"
#include "collections/persistent_hash_map.h"

namespace {

using Persistent = collections::PersistentHashMap<std::uint64_t, std::int32_t>;
using Plain = base::HashMap<std::uint64_t, std::int32_t>;

// Keys are 0, 7919, 15838 and so on. The benchmarks build keys by the same formula, so each update
// or lookup hits an existing entry.
template <class Map>
Map filled(std::int64_t n) {
  Map m;
  for (std::int64_t i = 0; i < n; ++i) m.insert({static_cast<std::uint64_t>(i) * 7919, 1});
  return m;
}

// Needed because this map's insert takes key and value as two arguments, not as a pair.
template <>
Persistent filled<Persistent>(std::int64_t n) {
  Persistent m;
  for (std::int64_t i = 0; i < n; ++i) m.insert(static_cast<std::uint64_t>(i) * 7919, 1);
  return m;
}

void BM_CopyAndUpdate_Plain(benchmark::State& state) {
  const Plain base = filled<Plain>(state.range(0));
  std::uint64_t k = 0;
  for (auto _ : state) {
    Plain copy = base;
    // k wraps at the map size: with 8 entries, k = 9 updates key 7919, so the copy never grows.
    copy[(k++ % static_cast<std::uint64_t>(state.range(0))) * 7919] = 2;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_CopyAndUpdate_Persistent(benchmark::State& state) {
  const Persistent base = filled<Persistent>(state.range(0));
  std::uint64_t k = 0;
  for (auto _ : state) {
    Persistent copy = base;
    // The copy shares base's nodes until this insert, whose fresh edit id makes it copy each node
    // on the key's path; base stays unchanged for the next pass.
    copy.insert((k++ % static_cast<std::uint64_t>(state.range(0))) * 7919, 2);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_Lookup_Plain(benchmark::State& state) {
  const Plain m = filled<Plain>(state.range(0));
  std::uint64_t k = 0;
  for (auto _ : state) {
    auto it = m.find((k++ % static_cast<std::uint64_t>(state.range(0))) * 7919);
    benchmark::DoNotOptimize(it->second);
  }
}

void BM_Lookup_Persistent(benchmark::State& state) {
  const Persistent m = filled<Persistent>(state.range(0));
  std::uint64_t k = 0;
  for (auto _ : state) {
    const std::int32_t* v = m.get((k++ % static_cast<std::uint64_t>(state.range(0))) * 7919);
    benchmark::DoNotOptimize(v);
  }
}

// Arg becomes state.range(0), the entry count; it must not be 0, since the key formulas take a
// remainder by it.
BENCHMARK(BM_CopyAndUpdate_Plain)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_CopyAndUpdate_Persistent)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_Lookup_Plain)->Arg(64)->Arg(1024);
BENCHMARK(BM_Lookup_Persistent)->Arg(64)->Arg(1024);

}  // namespace
