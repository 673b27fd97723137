// Writing the generated 100-page document beside the ZIP step alone for the
// same parts (goal: about twice the ZIP step), the read-and-write round trip
// beside unzipping (BM_UnzipAll), and the time per hyperlink at 1,000 and
// 10,000 links, which should stay about the same.
#include <benchmark/benchmark.h>

#include "corpus.h"
#include "fmt_docx/read.h"
#include "fmt_docx/write.h"
#include "fmt_ooxml/package.h"

namespace {

const fmt_docx::read::ReadResult& generated() {
  static const fmt_docx::read::ReadResult r = *fmt_docx::read::read_with_context(fmt_docx::bench::generated_package());
  return r;
}

void counters(benchmark::State& state, std::size_t out) {
  state.counters["output_MB"] = static_cast<double>(out) / (1 << 20);
  state.counters["peak_rss_MB"] = static_cast<double>(fmt_docx::bench::peak_rss_kb()) / 1024;
}

void BM_WriteWithContext(benchmark::State& state) {
  const auto& r = generated();
  std::size_t out = 0;
  for (auto _ : state) {
    auto bytes = fmt_docx::write::write_with_context(r.document, r.context);
    if (!bytes) state.SkipWithError(bytes.error().to_string().c_str());
    out = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  counters(state, out);
}

// Baseline: the ZIP step of the parts the writer produces.
void BM_ZipSameParts(benchmark::State& state) {
  const auto& r = generated();
  auto pkg = fmt_ooxml::Package::open(*fmt_docx::write::write_with_context(r.document, r.context));
  std::size_t out = 0;
  for (auto _ : state) {
    auto bytes = pkg->write();
    out = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  counters(state, out);
}

void BM_ReadWriteRoundTrip(benchmark::State& state) {
  const auto& p = fmt_docx::bench::generated_package();
  for (auto _ : state) {
    auto r = fmt_docx::read::read_with_context(p);
    auto bytes = fmt_docx::write::write_with_context(r->document, r->context);
    if (!bytes) state.SkipWithError(bytes.error().to_string().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}

model_text::document::Document linked(std::int64_t links) {
  namespace mi = model_text::inline_;
  auto d = model_text::document::Document::new_();
  d.body.clear();
  for (std::int64_t i = 0; i < links; ++i) {
    mi::Run r;
    r.text = "link " + std::to_string(i);
    r.hyperlink = model_text::link::Hyperlink{};
    r.hyperlink->target = model_text::link::LinkTarget::from_url("https://example.org/" + std::to_string(i));
    model_text::block::Paragraph p;
    p.id = static_cast<model_text::block::NodeId>(i + 1);
    p.content = {mi::Inline(std::move(r))};
    d.body.emplace_back(std::move(p));
  }
  return d;
}

void BM_WriteHyperlinks(benchmark::State& state) {
  const auto d = linked(state.range(0));
  for (auto _ : state) {
    auto bytes = fmt_docx::write::write(d);
    benchmark::DoNotOptimize(bytes);
  }
  // items_per_second is links per second: the same at both sizes is linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WriteWithContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipSameParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHyperlinks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
