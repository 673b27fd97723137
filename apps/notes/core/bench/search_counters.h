#pragma once
#include <benchmark/benchmark.h>

#include "search_corpus.h"

namespace search_bench {

// Sets the counters mean_us, p99_us and max_us.
inline void put_stats(benchmark::State& state, const Stats& s) {
  state.counters["mean_us"] = s.mean;
  state.counters["p99_us"] = s.p99;
  state.counters["max_us"] = s.max;
}

}  // namespace search_bench
