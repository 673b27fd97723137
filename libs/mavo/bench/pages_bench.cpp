// Small documents, the ones a notebook holds by the thousand: importing a
// page's snapshot (and reading its deep value) beside parsing the same
// content as JSON, creating an empty document beside a small std::map, and
// walking the metadata maps of a notebook-like tree beside a vector of maps.
// Each baseline is timed in the same run; counters "us" (the engine, per
// iteration), the baseline's own "..._us" and the ratio "x_...".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_report/pages.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median over five runs of `reps` calls, per call.
template <class F>
double baseline_seconds(int reps, F&& f) {
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i) f();
    runs.push_back(seconds_since(start) / reps);
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

// Built once per shape: (paragraphs, history commits).
const pages::Page* page(std::size_t n, std::size_t history) {
  static std::map<std::pair<std::size_t, std::size_t>, std::optional<pages::Page>> built;
  auto it = built.find({n, history});
  if (it == built.end()) it = built.emplace(std::make_pair(n, history), pages::make_page(n, history)).first;
  return it->second ? &*it->second : nullptr;
}

void page_import(benchmark::State& state, bool deep) {
  const pages::Page* p = page(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  if (!p) return state.SkipWithError("the page could not be built");
  double engine = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = pages::import_page(p->snapshot, deep);
    engine += seconds_since(start);
    if (!ok) return state.SkipWithError("the page did not import");
  }
  const double per = engine / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  const double json = baseline_seconds(200, [&] {
    auto j = nlohmann::json::parse(p->json);
    benchmark::DoNotOptimize(j);
  });
  state.counters["us"] = per * 1e6;
  state.counters["json_us"] = json * 1e6;
  state.counters["x_json"] = per / json;
  state.counters["bytes"] = static_cast<double>(p->snapshot.size());
}

void SmallPageImport(benchmark::State& state) { page_import(state, false); }
void SmallPageImportDeep(benchmark::State& state) { page_import(state, true); }
BENCHMARK(SmallPageImport)->Args({20, 0})->Args({200, 0})->Args({20, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallPageImportDeep)->Args({20, 0})->Args({200, 0})->Args({20, 10000})->Unit(benchmark::kMicrosecond);

void SmallPageCreate(benchmark::State& state) {
  double engine = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      mavo::MavoDoc doc;
      benchmark::DoNotOptimize(doc);
    }
    engine += seconds_since(start);
  }
  const double per = engine / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  const double map = baseline_seconds(2000, [] {
    std::map<std::string, std::string> m{{"nodeName", "paragraph"},
                                         {"title", "A page of the notebook"},
                                         {"icon", "page"},
                                         {"created", "1700000000"}};
    benchmark::DoNotOptimize(m);
  });
  state.counters["us"] = per * 1e6;
  state.counters["map_us"] = map * 1e6;
  state.counters["x_map"] = per / map;
}
BENCHMARK(SmallPageCreate)->Unit(benchmark::kMicrosecond);

// Import, then read every node's metadata map twice. The plain walk copies
// the same four fields out of a vector of maps.
void NotebookTreeWalk(benchmark::State& state) {
  static const std::optional<pages::Notebook> nb = pages::make_notebook(100, 99);
  if (!nb) return state.SkipWithError("the notebook could not be built");
  double import_s = 0, first_s = 0, second_s = 0;
  std::size_t fields = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    mavo::MavoDoc doc;
    if (!doc.import(nb->snapshot)) return state.SkipWithError("the notebook did not import");
    auto tree = doc.get_tree("notebook");
    import_s += seconds_since(start);
    for (int pass = 0; pass < 2; ++pass) {
      start = Clock::now();
      fields = 0;
      for (const auto& id : nb->nodes) {
        auto meta = tree->get_meta(id);
        if (!meta) return state.SkipWithError("a node has no metadata map");
        auto v = meta->get_value();
        if (!v) return state.SkipWithError("a metadata map does not read");
        fields += (*v->as_map())->size();
      }
      (pass == 0 ? first_s : second_s) += seconds_since(start);
    }
    if (fields != nb->nodes.size() * 4) return state.SkipWithError("a metadata map lost a field");
  }
  std::vector<std::map<std::string, mavo::MavoValue>> plain(nb->nodes.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = {{"title", mavo::MavoValue::from("Page " + std::to_string(i))},
                {"icon", mavo::MavoValue::from("page")},
                {"created", mavo::MavoValue::from(static_cast<std::int64_t>(1700000000 + i))},
                {"archived", mavo::MavoValue::from(false)}};
  }
  const double plain_s = baseline_seconds(3, [&] {
    std::size_t n = 0;
    for (const auto& m : plain) {
      std::map<std::string, mavo::MavoValue> copy = m;
      n += copy.size();
    }
    benchmark::DoNotOptimize(n);
  });
  const double iters = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.counters["import_ms"] = import_s / iters * 1e3;
  state.counters["first_walk_ms"] = first_s / iters * 1e3;
  state.counters["second_walk_ms"] = second_s / iters * 1e3;
  state.counters["plain_walk_ms"] = plain_s * 1e3;
  state.counters["x_plain"] = second_s / iters / plain_s;
}
BENCHMARK(NotebookTreeWalk)->Unit(benchmark::kMillisecond);

// A long page read block by block, as the page editor's binding once did:
// each paragraph's attribute map by its own deep read, beside one deep read
// of the whole page. A read of one container must cost what it reads, not
// what the document holds ("x_whole" stays near 1).
void LongPageBlockReads(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const pages::Page* p = page(n, 0);
  if (!p) return state.SkipWithError("the page could not be built");
  double blocks_s = 0, whole_s = 0;
  for (auto _ : state) {
    mavo::MavoDoc doc;
    if (!doc.import(p->snapshot)) return state.SkipWithError("the page did not import");
    auto root = doc.get_map("doc");
    auto children = root->get("children");
    auto& list = std::get<mavo::MavoList>(std::get<mavo::Container>(**children));
    auto start = Clock::now();
    std::size_t read = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto para = list.handler().get_(i);
      auto m = mavo::to_container(*(*para)->as_handler());
      auto attrs = std::get<mavo::MavoMap>(m).get("attributes");
      auto v = std::get<mavo::MavoMap>(std::get<mavo::Container>(**attrs)).get_deep_value();
      if (!v) return state.SkipWithError("a block did not read");
      ++read;
    }
    blocks_s += seconds_since(start);
    start = Clock::now();
    auto whole = root->get_deep_value();
    whole_s += seconds_since(start);
    if (!whole || read != n) return state.SkipWithError("the page did not read");
  }
  const double iters = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.counters["blocks_ms"] = blocks_s / iters * 1e3;
  state.counters["whole_ms"] = whole_s / iters * 1e3;
  state.counters["x_whole"] = blocks_s / whole_s;
}
BENCHMARK(LongPageBlockReads)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
