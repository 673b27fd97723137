// Encode and decode throughput of each column strategy on a million values,
// beside a plain copy of the same values (the baseline of every ratio).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/columnar.h"

namespace {

constexpr std::size_t kN = 1000000;

// Row-like data: ids with short runs, slowly rising counters, timestamps
// with jitter, flags in runs.
struct Data {
  std::vector<std::uint32_t> small;
  std::vector<std::uint64_t> rising;
  std::vector<std::int64_t> stamps;
  std::vector<bool> flags;
  Data() {
    // The seed is fixed, so each run measures the same values. The four columns draw from one
    // generator in turn, and adding or removing a draw changes them all.
    std::mt19937_64 rng(42);
    small.reserve(kN);
    rising.reserve(kN);
    stamps.reserve(kN);
    flags.reserve(kN);
    std::uint32_t cur = 0;
    std::uint64_t r = 1000;
    std::int64_t t = 1700000000;
    bool f = false;
    for (std::size_t i = 0; i < kN; ++i) {
      // A new id from 0 to 63 is drawn in about one row of four, which gives runs of roughly four
      // equal values.
      if (rng() % 4 == 0) cur = static_cast<std::uint32_t>(rng() % 64);
      small.push_back(cur);
      // Steps of 1 to 3 keep the column strictly rising with small differences.
      r += 1 + rng() % 3;
      rising.push_back(r);
      // Steps are 30 to 34, so two neighbouring steps differ by at most 4.
      t += 30 + static_cast<std::int64_t>(rng() % 5);
      stamps.push_back(t);
      // Flips in about one row of eight, so runs average eight flags.
      if (rng() % 8 == 0) f = !f;
      flags.push_back(f);
    }
  }
};

// Built once on first use and then shared, so all benchmarks see the same columns.
const Data& data() {
  static const Data d;
  return d;
}

template <class T>
void copy_baseline(benchmark::State& state, const std::vector<T>& v) {
  // Allocated before the loop, so only the copying is timed.
  std::vector<T> out(v.size());
  for (auto _ : state) {
    std::memcpy(out.data(), v.data(), v.size() * sizeof(T));
    // Together with ClobberMemory this makes the copied bytes count as used; otherwise the
    // compiler could remove the memcpy.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_Baseline_Memcpy_u32(benchmark::State& s) { copy_baseline(s, data().small); }
void BM_Baseline_Memcpy_u64(benchmark::State& s) { copy_baseline(s, data().rising); }
void BM_Baseline_Memcpy_i64(benchmark::State& s) { copy_baseline(s, data().stamps); }

void BM_Baseline_Copy_bool(benchmark::State& state) {
  const auto& v = data().flags;
  for (auto _ : state) {
    // vector<bool> offers no data() to give to memcpy, so it is copied as an object, and the
    // timing includes its allocation.
    std::vector<bool> out = v;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

// Times either enc or dec, as the flag says. Results are kept from being optimised away but not
// compared with the input, so this measures speed and does not check correctness.
template <class Encode, class Decode>
void run(benchmark::State& state, bool decode, Encode enc, Decode dec) {
  // Encoding once up front supplies the input for dec and the size reported below. It also builds
  // the shared data before timing starts.
  const auto bytes = enc();
  for (auto _ : state) {
    if (decode) {
      auto r = dec(bytes);
      benchmark::DoNotOptimize(r);
    } else {
      auto b = enc();
      benchmark::DoNotOptimize(b);
    }
  }
  // Counts values, not bytes, so the rates of columns with different widths can be set side by
  // side.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kN));
  state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
}

using namespace base::columnar;

void BM_Plain(benchmark::State& s) {
  // The benchmark's argument picks the direction: 0 encodes, 1 decodes. Decoding is also given the
  // number of values expected.
  run(s, s.range(0) == 1, [] { return encode_plain<std::uint32_t>(data().small); },
      [](const auto& b) { return decode_plain<std::uint32_t>(b, kN); });
}
void BM_Rle(benchmark::State& s) {
  run(s, s.range(0) == 1, [] { return encode_rle<std::uint32_t>(data().small); },
      [](const auto& b) { return decode_rle<std::uint32_t>(b, kN); });
}
void BM_DeltaRle(benchmark::State& s) {
  run(s, s.range(0) == 1, [] { return encode_delta_rle<std::uint64_t>(data().rising); },
      [](const auto& b) { return decode_delta_rle<std::uint64_t>(b, kN); });
}
void BM_BoolRle(benchmark::State& s) {
  run(s, s.range(0) == 1, [] { return encode_bool_rle(data().flags); },
      [](const auto& b) { return decode_bool_rle(b, kN); });
}
void BM_DeltaOfDelta(benchmark::State& s) {
  run(s, s.range(0) == 1,
      [] { return *encode_delta_of_delta(std::span<const std::int64_t>(data().stamps)); },
      [](const auto& b) { return decode_delta_of_delta_i64(b, kN); });
}

}  // namespace

// The baselines take no argument, since a copy has no direction.
BENCHMARK(BM_Baseline_Memcpy_u32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Memcpy_u64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Memcpy_i64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Copy_bool)->Unit(benchmark::kMicrosecond);
// Argument 0: encode, 1: decode.
BENCHMARK(BM_Plain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeltaRle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoolRle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeltaOfDelta)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
