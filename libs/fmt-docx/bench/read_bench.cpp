// Reading a generated 100-page document beside inflating the same package:
// the goal is a read that costs at most about ten unzips.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>

#include "corpus.h"
#include "generated_docx.h"
#include "fmt_docx/read.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/xml.h"

namespace {

using fmt_ooxml::PartName;

const std::vector<std::uint8_t>& package() { return fmt_docx::bench::generated_package(); }

void BM_UnzipAll(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state) {
    auto pkg = fmt_ooxml::Package::open(p);
    benchmark::DoNotOptimize(pkg);
  }
  // Throughput counts the zipped size, here and in BM_ReadWithContext, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}

void BM_OpenAndParseXml(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state) {
    auto pkg = fmt_ooxml::Package::open(p);
    for (const auto& [name, part] : pkg->parts()) {
      // Pictures are inflated by open but not parsed; "image/png" lacks the "xml" that the other
      // content types contain.
      if (part.content_type.find("xml") == std::string::npos) continue;
      auto el = fmt_ooxml::xml::parse(std::span<const std::uint8_t>(part.data), name.as_str());
      benchmark::DoNotOptimize(el);
    }
  }
}

void BM_ReadWithContext(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state) {
    auto r = fmt_docx::read::read_with_context(p);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
  state.counters["package_MB"] = static_cast<double>(p.size()) / (1 << 20);
  // The peak belongs to the process and never falls, so it includes building the package and any
  // benchmark run earlier.
  state.counters["peak_rss_MB"] = static_cast<double>(fmt_docx::bench::peak_rss_kb()) / 1024;
}

void BM_Normalize(benchmark::State& state) {
  auto r = fmt_docx::read::read_with_context(package());
  for (auto _ : state) {
    state.PauseTiming();
    // Each round normalizes a new copy, since a document already normalized could leave less to
    // do. The copy is made with the timer paused.
    auto doc = r->document;
    state.ResumeTiming();
    benchmark::DoNotOptimize(doc.normalize());
  }
}

}  // namespace

namespace fmt_docx::bench {

const std::vector<std::uint8_t>& generated_package() {
  // Built on the first call and then shared. Benchmarks fetch it before their loops, so generation
  // is not timed. The 20 pictures take 20 * 200 KiB, about 3.9 MiB.
  static const std::vector<std::uint8_t> p = build_generated(3000, 200 * 1024);
  return p;
}

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace fmt_docx::bench

namespace {

BENCHMARK(BM_UnzipAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndParseXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWithContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
