// The memory store over its sorted table against a std::map holding the same
// million entries: build, point lookups, full scan, and the exported size.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "mavo_kv_store/mem_store.h"

namespace {

using namespace mavo_kv_store;
using mem_store::MemKvStore;
using compress::CompressionType;

// Times the store and a std::map on one shared dataset, so that a difference in the figures comes
// from the container and not from the input. The dataset, the imported store and the map are
// function-local statics, each built on first use from the one before it or from the dataset, then
// kept until exit. The lookup and scan benchmarks fetch them ahead of their loops, which keeps
// that setup out of the timing. The export benchmarks work on clones, because the imported store
// is shared.
constexpr std::size_t kEntries = 1'000'000;

struct Data {
  std::vector<std::string> keys;  // ascending
  std::vector<std::string> values;
  std::vector<std::size_t> probes;  // random indexes
  std::size_t raw_bytes = 0;
};

// Keys shaped like change-block keys: 8-byte peer, 4-byte counter, big-endian.
const Data& data() {
  static const Data d = [] {
    Data d;
    // The fixed seed gives the same entries and probes on every run, so results can be compared
    // between runs.
    std::mt19937_64 rng(42);
    const char* words[] = {"note ", "page ", "the ", "section ", "tag ", "link ", "ink ", "todo "};
    for (std::size_t i = 0; i < kEntries; ++i) {
      // The peer moves on every 50,000 entries while the counter restarts: entry 49,999 has peer
      // 1000 and counter 349,993, entry 50,000 has peer 1001 and counter 0. Keys are therefore
      // distinct and ascending.
      const std::uint64_t peer = 1000 + i / 50000;
      const std::uint32_t counter = static_cast<std::uint32_t>((i % 50000) * 7);
      std::string k(12, '\0');
      // The high byte goes first so that byte order equals numeric order. Counter 252 ends in 00
      // FC and 259 in 01 03; with the low byte first, 259 would sort before 252.
      for (int b = 0; b < 8; ++b) k[b] = static_cast<char>(peer >> (56 - 8 * b));
      for (int b = 0; b < 4; ++b) k[8 + b] = static_cast<char>(counter >> (24 - 8 * b));
      std::string v;
      const std::size_t n = 2 + rng() % 6;
      for (std::size_t w = 0; w < n; ++w) v += words[rng() % 8];
      v += std::to_string(rng() % 100000);
      d.raw_bytes += k.size() + v.size();
      d.keys.push_back(std::move(k));
      d.values.push_back(std::move(v));
    }
    // Taken modulo kEntries, so each probe is a valid index into keys; repeats are possible.
    for (int i = 0; i < 4096; ++i) d.probes.push_back(rng() % kEntries);
    return d;
  }();
  return d;
}

// Built on the string's own buffer, so the string must outlive the view. Callers pass keys of the
// static dataset.
KeyView kv(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

MemKvStore build_store(CompressionType c) {
  const Data& d = data();
  MemKvStore s(4096, c, false);
  for (std::size_t i = 0; i < kEntries; ++i) s.set(kv(d.keys[i]), Bytes::from_string(d.values[i]));
  return s;
}

// An imported table, as a snapshot leaves it.
const MemKvStore& imported_store() {
  static const MemKvStore s = [] {
    MemKvStore b = build_store(CompressionType::LZ4);
    // The trip through exported bytes makes the reads below hit a table instead of entries still
    // held as single writes.
    Bytes bytes = *b.export_all();
    MemKvStore out(4096, CompressionType::LZ4, false);
    (void)out.import_all(bytes);
    return out;
  }();
  return s;
}

const std::map<std::string, std::string>& std_map() {
  static const std::map<std::string, std::string> m = [] {
    const Data& d = data();
    std::map<std::string, std::string> m;
    for (std::size_t i = 0; i < kEntries; ++i) m.emplace(d.keys[i], d.values[i]);
    return m;
  }();
  return m;
}

void BM_Build_MemKvStoreExport(benchmark::State& state) {
  const auto c = static_cast<CompressionType>(state.range(0));
  for (auto _ : state) {
    MemKvStore s = build_store(c);
    auto bytes = s.export_all();
    benchmark::DoNotOptimize(bytes->size());
    // Counters are assigned, not added up, so they show the last iteration.
    state.counters["exported_bytes"] = static_cast<double>(bytes->size());
    state.counters["raw_bytes"] = static_cast<double>(data().raw_bytes);
    state.counters["exported_over_raw"] = static_cast<double>(bytes->size()) / static_cast<double>(data().raw_bytes);
  }
}
BENCHMARK(BM_Build_MemKvStoreExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Build_StdMap(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    // The map is local to the loop body, so its destruction is timed along with the inserts.
    std::map<std::string, std::string> m;
    for (std::size_t i = 0; i < kEntries; ++i) m.emplace(d.keys[i], d.values[i]);
    benchmark::DoNotOptimize(m.size());
  }
}
BENCHMARK(BM_Build_StdMap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Get_ImportedTable(benchmark::State& state) {
  const MemKvStore& s = imported_store();
  const Data& d = data();
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 4096 lookups. The std::map benchmark follows the same probe order.
    auto v = s.get(kv(d.keys[d.probes[i++ % d.probes.size()]]));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Get_ImportedTable);

void BM_Get_StdMap(benchmark::State& state) {
  const auto& m = std_map();
  const Data& d = data();
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = m.find(d.keys[d.probes[i++ % d.probes.size()]]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_Get_StdMap);

void BM_Scan_ImportedTable(benchmark::State& state) {
  const MemKvStore& s = imported_store();
  for (auto _ : state) {
    auto it = s.scan(Bound::unbounded(), Bound::unbounded());
    std::size_t n = 0;
    while (auto e = it->next()) {
      // A false outer value ends the scan; a false inner one holds no entry to read, so it must be
      // tested before the value is used.
      if (!*e) break;
      n += (*e)->value.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_Scan_ImportedTable)->Unit(benchmark::kMillisecond);

void BM_Scan_StdMap(benchmark::State& state) {
  const auto& m = std_map();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& [k, v] : m) n += v.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_Scan_StdMap)->Unit(benchmark::kMillisecond);

// A snapshot store after a few edits: blocks no write touched are copied as
// they are stored, against merging and recompressing every entry.
void write_a_few(MemKvStore& s) {
  const Data& d = data();
  // Probes name existing keys, so these writes replace values and add no entries.
  for (std::size_t i = 0; i < 10; ++i) s.set(kv(d.keys[d.probes[i]]), Bytes::from_string("edited"));
}

void BM_Export_OneTableFewWrites(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh clone per iteration keeps the edits out of the shared store; cloning is part of the
    // measured time.
    MemKvStore s = imported_store().clone_store();
    write_a_few(s);
    auto bytes = s.export_all();
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_Export_OneTableFewWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Export_FullRebuild(benchmark::State& state) {
  for (auto _ : state) {
    MemKvStore s = imported_store().clone_store();
    // A second copy of the same table forces the merging way.
    (void)s.import_all(imported_store().ss_table().front()->data());
    write_a_few(s);
    auto bytes = s.export_all();
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_Export_FullRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
