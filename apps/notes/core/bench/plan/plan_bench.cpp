// Imports, frame reading and exports through the conversion wire, each
// beside the converter alone on the same input in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "fmt_onenote/read.h"
#include "notes_convert/docx.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "notes_convert/onenote.h"
#include "notes_core/plan/frame.h"
#include "notes_core/plan/wire.h"

namespace {

using namespace notes_core::plan;
namespace nc = notes_convert;
using Clock = std::chrono::steady_clock;

// Times f runs times and keeps the shortest, since other load on the machine can lengthen a run
// but hardly shorten it. With runs at 0 the starting 1e300 comes back.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// Finds the line that starts with key and reads the number after it: for "VmRSS:    5120 kB" stol
// skips the blanks, stops at the unit and gives 5120. Without /proc or without such a line the
// result is 0.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

// Peak resident growth of one call, in bytes.
template <class F>
double peak_bytes(F&& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // The write of 5 to clear_refs sets the kernel's peak mark back to the present resident size,
  // and its stream is closed by now. VmHWM read after f therefore covers f's own peak and not an
  // earlier one. The figures are in kB, hence the factor 1024.
  long before = status_kb("VmRSS:");
  f();
  return static_cast<double>(status_kb("VmHWM:") - before) * 1024.0;
}

// Built on the first call and kept, so the benchmarks that use it share the same bytes. The fixed
// seed gives the same picture data in each run of the program.
const Bytes& big_markdown() {
  static const Bytes bytes = [] {
    std::mt19937 rng(11);
    std::string md;
    const std::size_t target = 20u << 20;
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int pic = 0; pic < 200; ++pic) {
      std::string img = png;
      for (int i = 0; i < 37000; ++i) img += static_cast<char>(rng());
      Bytes b(img.begin(), img.end());
      md += "## Picture " + std::to_string(pic) + "\n\n![p](" + nc::pm::data_uri("image/png", b) + ")\n\n";
      // Text fills up whatever the picture left of its share: after picture 0 the note reaches at
      // least 20,971,520 * 1 / 200 = 104,857 bytes, after picture 199 the full 20 MiB. Multiplying
      // before dividing keeps the rounding from adding up over the pictures.
      while (md.size() < target * (pic + 1) / 200) {
        md += "Some *words* of a long note with a [link](https://example.org) and `code`, repeated.\n\n";
      }
    }
    return Bytes(md.begin(), md.end());
  }();
  return bytes;
}

// Reads the whole file unchanged; a path that can't be opened gives empty bytes, not an error.
Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Argument 1 imports a OneNote section, 0 the generated markdown. The wire call and the bare
// converter get the same bytes, so x_converter is the wire's time as a multiple of the
// converter's, and x_peak_file the peak growth as a multiple of the input's size.
void plan_import(benchmark::State& state) {
  const bool onenote = state.range(0) == 1;
  const Bytes bytes = onenote ? load(std::string(VELKORA_SHARED_DATA) + "/onenote/non-legacy/New Section 1 2.one")
                              : big_markdown();
  const std::string req = onenote ? R"({"kind":"oneNote","fileName":"s.one"})" : R"({"kind":"markdown","fileName":"b.md"})";
  const int runs = onenote ? 20 : 3;
  double ours = 0, base = 0, peak = 0;
  for (auto _ : state) {
    ours = best_ms(runs, [&] { benchmark::DoNotOptimize(convert::wire::import_file(req, bytes)); });
    base = best_ms(runs, [&] {
      if (onenote) {
        auto r = fmt_onenote::read_section(bytes, "s.one");
        nc::onenote::OneNoteContext ctx;
        // The pages are moved out of the section, which leaves nothing to convert a second time.
        // That is why read_section and a fresh context belong inside the timed call.
        for (auto& p : r->value.pages) benchmark::DoNotOptimize(nc::onenote::page(std::move(p), ctx));
      } else {
        benchmark::DoNotOptimize(nc::markdown::import_bytes(bytes, nc::ExportContext{}));
      }
    });
    // A further call, kept apart from the timed ones so that reading /proc doesn't count towards
    // ours.
    peak = peak_bytes([&] { benchmark::DoNotOptimize(convert::wire::import_file(req, bytes)); });
  }
  // Where the time goes: the driver, the plan's JSON, the frame.
  const auto kind = onenote ? ImportKind::OneNote : ImportKind::Markdown;
  auto imported = convert::build_import(kind, "f", bytes, {}, 0);
  state.counters["driver_ms"] = best_ms(runs, [&] {
    benchmark::DoNotOptimize(convert::build_import(kind, "f", bytes, {}, 0));
  });
  std::string text;
  // Besides being timed, this fills text, which the frame_ms step below encodes together with the
  // blobs. The two can't change places.
  state.counters["json_ms"] = best_ms(runs, [&] { text = to_json_text(imported->plan); });
  state.counters["frame_ms"] = best_ms(runs, [&] { benchmark::DoNotOptimize(encode_frame(text, imported->blobs)); });
  state.counters["ms"] = ours;
  state.counters["converter_ms"] = base;
  state.counters["x_converter"] = ours / base;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["x_peak_file"] = peak / static_cast<double>(bytes.size());
}
// One iteration is enough because best_ms already repeats the work inside it.
BENCHMARK(plan_import)->Arg(0)->Arg(1)->ArgName("onenote")->Iterations(1)->Unit(benchmark::kMillisecond);

void plan_read(benchmark::State& state) {
  // The frame is made once, ahead of the clock, so only reading is timed: decoding the frame and
  // building the plan, against a strict parse of the JSON alone.
  auto frame = *convert::wire::import_file(R"({"kind":"markdown","fileName":"b.md"})", big_markdown());
  double ours = 0, base = 0;
  std::string_view text = decode_frame(frame)->json;
  for (auto _ : state) {
    ours = best_ms(3, [&] {
      auto f = decode_frame(frame);
      benchmark::DoNotOptimize(read_import_plan(f->json));
    });
    base = best_ms(3, [&] { benchmark::DoNotOptimize(strict_json::parse(text)); });
  }
  state.counters["ms"] = ours;
  state.counters["strict_ms"] = base;
  state.counters["x_strict"] = ours / base;
}
BENCHMARK(plan_read)->Iterations(1)->Unit(benchmark::kMillisecond);

void plan_export(benchmark::State& state) {
  static const char* kFormats[] = {"md", "html", "docx"};
  // The same number picks the name in kFormats and is cast to the enum, so the names must stand in
  // the order of the enumerators. Otherwise the wire and the bare exporter would write different
  // formats.
  const auto format = static_cast<nc::ExportFormat>(state.range(0));
  std::mt19937 rng(5);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 20000; ++i) png.push_back(static_cast<std::uint8_t>(rng()));
  const std::string png_id = nc::pm::blob_id(png);
  ExportSource source;
  source.section = true;
  source.title = "Section";
  for (int p = 0; p < 200; ++p) {
    nlohmann::json content = nlohmann::json::array();
    content.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", {{{"type", "text"}, {"text", "Part"}}}}});
    for (int i = 0; i < 40; ++i) {
      content.push_back({{"type", "paragraph"},
                         {"content", {{{"type", "text"}, {"text", "Words of page " + std::to_string(p) + ", a line of it."}},
                                      {{"type", "text"}, {"text", " bold"}, {"marks", {{{"type", "bold"}}}}}}}});
    }
    // All 200 pages point to one picture by its id, so its bytes are needed just once in records
    // and once in map.
    content.push_back({{"type", "image"}, {"attrs", {{"blob", png_id}, {"mime", "image/png"}}}});
    source.pages.push_back({"Page " + std::to_string(p), {{"type", "doc"}, {"content", content}}, 0});
  }
  const std::string req = std::string("{\"format\":\"") + kFormats[state.range(0)] + "\",\"source\":" + to_json_text(source) + "}";
  // The picture's length goes ahead of its bytes, lowest byte first. It has 8 + 20,000 = 20,008
  // bytes, 0x4E28, which gives 28 4E 00 00. The two fixed zeros hold as long as the picture stays
  // below 65,536 bytes.
  Bytes records = {static_cast<std::uint8_t>(png.size()), static_cast<std::uint8_t>(png.size() >> 8), 0, 0};
  records.insert(records.end(), png.begin(), png.end());
  base::HashMap<std::string, Bytes> map{{png_id, png}};
  convert::Blobs blobs(map);
  nc::ExportContext ctx;
  std::vector<nc::ExportPage> pages;
  // The bare exporter takes pages that are already trees, made here outside the clock. Reading the
  // request's JSON thus counts for the wire call and not for base.
  for (const auto& p : source.pages) pages.push_back({p.title, p.doc, p.level});
  double ours = 0, base = 0;
  // The request's read alone beside the whole call: in one pass with every
  // doc built, with the docs only stepped over (check_ms), then each doc read
  // over the last one's tree as the export reads them (build_ms), and as a tree.
  state.counters["reader_ms"] = best_ms(5, [&] { benchmark::DoNotOptimize(convert::wire::read_export_request_direct(req)); });
  state.counters["check_ms"] = best_ms(5, [&] { benchmark::DoNotOptimize(convert::wire::read_export_request_deferred(req)); });
  state.counters["build_ms"] = best_ms(5, [&] {
    // The deferred read is repeated in here, so build_ms includes the work of check_ms; the
    // difference between the two is roughly the cost of building the docs.
    auto d = convert::wire::read_export_request_deferred(req);
    convert::wire::DeferredPages pages(d->pages);
    for (std::size_t i = 0; i < pages.size(); ++i) benchmark::DoNotOptimize(pages.page(i));
  });
  state.counters["tree_reader_ms"] = best_ms(5, [&] { benchmark::DoNotOptimize(convert::wire::read_export_request_tree(req)); });
  for (auto _ : state) {
    ours = best_ms(5, [&] { benchmark::DoNotOptimize(convert::wire::export_(req, records)); });
    base = best_ms(5, [&] {
      switch (format) {
        case nc::ExportFormat::Markdown: benchmark::DoNotOptimize(nc::markdown::export_section(pages, blobs, ctx)); break;
        case nc::ExportFormat::Html: benchmark::DoNotOptimize(nc::html::export_section("Section", pages, blobs, ctx)); break;
        case nc::ExportFormat::Docx: benchmark::DoNotOptimize(nc::docx::export_(pages, blobs, ctx)); break;
      }
    });
  }
  state.counters["ms"] = ours;
  state.counters["exporter_ms"] = base;
  state.counters["x_exporter"] = ours / base;
}
BENCHMARK(plan_export)->Arg(0)->Arg(1)->Arg(2)->ArgName("format")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
