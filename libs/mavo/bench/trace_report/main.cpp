// mavo-trace-report: replays real editing traces through the document API
// and prints, per trace, the time to apply them, the snapshot size, the time
// to load and read it back and the heap high-water mark, each beside a plain
// std::string replay of the same patches measured in the same run.
//
// A plain program (no benchmark framework), so it builds for WebAssembly
// too: natively it reads the gzipped traces, under node the unzipped copies
// that the run script makes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages.h"
#include "trace_replay.h"

// ---- heap counting: the same measure in both builds ----
namespace {
// Both counters hold the sizes callers asked for; the header added to each block and malloc's own
// overhead are left out.
std::atomic<std::size_t> g_live{0}, g_peak{0};
// Each block starts with its size. Only a size_t is stored, but the full 16 bytes keep the
// returned pointer as aligned as malloc's, up to 16.
constexpr std::size_t kHeader = 16;

// Raises the peak without a lock. A failed exchange reloads peak with the current value, so the
// loop ends once this thread has stored its figure or another has stored one at least as high.
void note_alloc(std::size_t n) {
  std::size_t live = g_live += n;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
}  // namespace

// Every replaced form of new ends up here and every replaced delete in the plain one below, so
// each block has a header to read back. The forms taking std::align_val_t are not replaced, so
// over-aligned blocks bypass the counters.
void* operator new(std::size_t n) {
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return p + kHeader;
}
void* operator new[](std::size_t n) { return operator new(n); }
// The standard library's temporary buffers come through the nothrow forms.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // Going through the throwing form gives the block the same header and count; the catch turns its
  // bad_alloc into the null that nothrow callers expect.
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Steps back over the header to find the size and the address malloc returned. The size must be
// read before the block is freed.
void operator delete(void* q) noexcept {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  g_live -= *reinterpret_cast<std::size_t*>(p);
  std::free(p);
}
void operator delete[](void* q) noexcept { operator delete(q); }
// The size argument is ignored, since the header already holds it.
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }
void operator delete[](void* q, std::size_t) noexcept { operator delete(q); }
void operator delete(void* q, const std::nothrow_t&) noexcept { operator delete(q); }
void operator delete[](void* q, const std::nothrow_t&) noexcept { operator delete(q); }

namespace {

using Clock = std::chrono::steady_clock;

// Peak live bytes above what was live when it started.
class PeakScope {
 public:
  // Resets the global peak to the present live count, so scopes must follow one another and not
  // nest: an inner one would wipe the outer one's peak. With 10 MB live at the start and a high of
  // 14 MB, peak() gives 4 MB.
  PeakScope() : base_(g_live.load()) { g_peak.store(base_); }
  std::size_t peak() const { return g_peak.load() - base_; }

 private:
  std::size_t base_;
};

using trace_replay::apply;
using trace_replay::Applied;
using trace_replay::baseline_replay;
using trace_replay::load_trace;
using trace_replay::Trace;

// Takes its argument by value because it sorts it. An even count yields the upper of the two
// middle values: four runs give index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A non-empty error marks the row as failed; figures not reached by then stay zero.
struct Row {
  std::string trace;
  double apply_ms = 0, baseline_apply_ms = 0, load_ms = 0, baseline_load_ms = 0;
  std::size_t snapshot_bytes = 0, peak_bytes = 0, load_peak_bytes = 0, baseline_peak_bytes = 0;
  trace_engine::Sections sections;
  std::string error;
};

// Times are medians over the runs, peaks the highest of any run. The medians are filled in only
// after the last run, so an early return leaves them zero.
Row measure(const Trace& t, int runs) {
  Row r;
  r.trace = t.name;
  std::vector<double> apply_t, base_t, load_t, base_load_t;
  std::vector<std::uint8_t> snapshot;
  for (int i = 0; i < runs; ++i) {
    // Lives until the end of the run, so its bytes belong to the starting level of the later
    // scopes and do not count towards the document's peak.
    std::string base;
    {
      PeakScope peak;
      base_t.push_back(time_ms([&] { base = baseline_replay(t); }));
      r.baseline_peak_bytes = std::max(r.baseline_peak_bytes, peak.peak());
    }
    // A mismatch here is recorded without returning, so the document is still measured. Concurrent
    // traces are exempt from the comparison.
    if (base != t.end_content && !t.concurrent) r.error = "the string replay does not give endContent";
    {
      PeakScope peak;
      // The optional lets the result be built inside the timed call yet outlive it, so tearing it
      // down is not timed. The peak is read before text() and the export, which keeps their
      // allocations out of it.
      std::optional<Applied> a;
      apply_t.push_back(time_ms([&] { a.emplace(apply(t)); }));
      r.peak_bytes = std::max(r.peak_bytes, peak.peak());
      if (!a->error.empty()) {
        r.error = a->error;
        return r;
      }
      if (a->doc.text() != t.end_content) {
        r.error = "the document's text does not equal endContent";
        return r;
      }
      snapshot = a->doc.export_snapshot();
    }
    {
      PeakScope peak;
      std::string text;
      std::string load_error;
      // The loaded document is local to the lambda, so its destruction is timed along with the
      // import and the read. The peak still includes it, because g_peak keeps its high mark after
      // the memory is freed.
      load_t.push_back(time_ms([&] {
        auto loaded = trace_engine::Doc::create(1000);
        load_error = loaded.import(snapshot);
        text = loaded.text();
      }));
      r.load_peak_bytes = std::max(r.load_peak_bytes, peak.peak());
      if (!load_error.empty() || text != t.end_content) {
        r.error = "the loaded snapshot does not give endContent: " + load_error;
        return r;
      }
    }
    // Baseline of load and read: a copy of the text's bytes.
    base_load_t.push_back(time_ms([&] {
      std::string copy(t.end_content);
      if (copy.size() != t.end_content.size()) std::abort();
    }));
  }
  r.apply_ms = median(apply_t);
  r.baseline_apply_ms = median(base_t);
  r.load_ms = median(load_t);
  r.baseline_load_ms = median(base_load_t);
  r.snapshot_bytes = snapshot.size();
  r.sections = trace_engine::snapshot_sections(snapshot);
  return r;
}

#ifdef __EMSCRIPTEN__
constexpr const char* kBuild = "wasm";
#else
constexpr const char* kBuild = "native";
#endif

// A failed row keeps its figures in JSON, with an error field added, while the table shows only
// the message. JSON output is one object per line.
void print_row(const Row& r, bool json) {
  if (json) {
    nlohmann::json j = {{"trace", r.trace},
                        {"build", kBuild},
                        {"apply_ms", r.apply_ms},
                        {"baseline_apply_ms", r.baseline_apply_ms},
                        {"snapshot_bytes", r.snapshot_bytes},
                        {"load_ms", r.load_ms},
                        {"peak_bytes", r.peak_bytes},
                        {"baseline_peak_bytes", r.baseline_peak_bytes}};
    if (!r.error.empty()) j["error"] = r.error;
    std::printf("%s\n", j.dump().c_str());
    return;
  }
  if (!r.error.empty()) {
    std::printf("| %s | %s | FAILED: %s |\n", r.trace.c_str(), kBuild, r.error.c_str());
    return;
  }
  std::printf(
      "| %s | %s | %.1f ms (string %.2f ms, x%.0f) | %zu B (history %zu, state %zu, root %zu) | %.2f ms (copy %.3f ms) "
      "| apply %.1f MB, load %.1f MB (string %.2f MB) |\n",
      r.trace.c_str(), kBuild, r.apply_ms, r.baseline_apply_ms,
      r.baseline_apply_ms > 0 ? r.apply_ms / r.baseline_apply_ms : 0.0, r.snapshot_bytes, r.sections.history,
      r.sections.state, r.sections.shallow_root, r.load_ms, r.baseline_load_ms, r.peak_bytes / 1e6,
      r.load_peak_bytes / 1e6, r.baseline_peak_bytes / 1e6);
}

// ---- small pages: many documents, each imported and read ----

struct PageRow {
  std::string trace;
  double import_us = 0, import_deep_us = 0, json_us = 0;
  std::size_t snapshot_bytes = 0, held_bytes = 0;
  std::string error;
};

// Pages are imported into fresh documents that stay held in batches of
// `hold`; the batch's live bytes give the held cost of one page. The
// baseline parses the page's deep value written as JSON.
PageRow measure_pages(const char* name, std::size_t n, std::size_t history, std::size_t count) {
  constexpr std::size_t kHold = 1000;
  PageRow r;
  r.trace = name;
  auto page = pages::make_page(n, history);
  if (!page) {
    r.error = "the page could not be built";
    return r;
  }
  r.snapshot_bytes = page->snapshot.size();
  // The first pass only imports, the second also reads; the held size comes from the second alone.
  for (bool deep : {false, true}) {
    double total_ms = 0;
    std::vector<mavo::MavoDoc> held;
    // Reserving before base is read keeps the vector's own buffer out of the held size, and no
    // document is moved by growth during a timed call.
    held.reserve(kHold);
    std::size_t base = g_live.load();
    for (std::size_t i = 0; i < count; ++i) {
      if (held.size() == kHold) {
        // Runs before the batch is dropped, and stores a figure only while none is set: with 10000
        // pages it measures pages 0 to 999 when i reaches 1000. Clearing happens outside the timed
        // call.
        if (deep && r.held_bytes == 0) r.held_bytes = (g_live.load() - base) / kHold;
        held.clear();
        base = g_live.load();
      }
      bool ok = true;
      total_ms += time_ms([&] {
        held.emplace_back();
        mavo::MavoDoc& doc = held.back();
        ok = static_cast<bool>(doc.import(page->snapshot));
        if (ok && deep) {
          auto root = doc.get_map("doc");
          auto meta = doc.get_map("meta");
          // The deep values are temporaries freed within this statement, so their cost is timed
          // but their bytes are not part of the held size.
          ok = root && meta && root->get_deep_value() && meta->get_deep_value();
        }
      });
      if (!ok) {
        r.error = "a page did not import or read";
        return r;
      }
    }
    // Covers counts that never reach the check in the loop. With 1000 pages the batch fills on the
    // last pass and is divided here by 1000; with 500, by 500.
    if (deep && r.held_bytes == 0 && !held.empty()) r.held_bytes = (g_live.load() - base) / held.size();
    (deep ? r.import_deep_us : r.import_us) = total_ms * 1e3 / static_cast<double>(count);
  }
  std::vector<double> json_t;
  for (int i = 0; i < 5; ++i) {
    // Milliseconds for 100 parses times 10 gives microseconds for one: 2.5 ms becomes 25 us.
    json_t.push_back(time_ms([&] {
      for (int k = 0; k < 100; ++k) {
        auto j = nlohmann::json::parse(page->json);
        if (j.empty()) std::abort();
      }
    }) * 10.0);
  }
  r.json_us = median(json_t);
  return r;
}

void print_page_row(const PageRow& r, std::size_t count, bool json) {
  if (json) {
    nlohmann::json j = {{"trace", r.trace},          {"build", kBuild},
                        {"pages", count},            {"snapshot_bytes", r.snapshot_bytes},
                        {"import_us", r.import_us},  {"import_deep_us", r.import_deep_us},
                        {"held_bytes", r.held_bytes}, {"baseline_json_us", r.json_us}};
    if (!r.error.empty()) j["error"] = r.error;
    std::printf("%s\n", j.dump().c_str());
    return;
  }
  if (!r.error.empty()) {
    std::printf("| %s | %s | FAILED: %s |\n", r.trace.c_str(), kBuild, r.error.c_str());
    return;
  }
  std::printf("| %s | %s | %zu pages of %zu B | import %.1f us | import and deep read %.1f us (JSON parse %.1f us, x%.1f) "
              "| held %zu B a page |\n",
              r.trace.c_str(), kBuild, count, r.snapshot_bytes, r.import_us, r.import_deep_us, r.json_us,
              r.json_us > 0 ? r.import_deep_us / r.json_us : 0.0, r.held_bytes);
}

// Returns 2 so that main can pass it straight on, distinct from the 1 that reports failed rows.
int usage() {
  std::fprintf(stderr,
               "usage: mavo-trace-report [--json] [--runs N] [--only NAME] TRACE_DIR\n"
               "TRACE_DIR holds sequential/ and concurrent/ with NAME.json.gz (or NAME.json);\n"
               "--only pages runs just the small-page rows\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int runs = 5;
  std::string only, dir;
  // An option missing its value falls through to usage, as does a second directory. A --runs value
  // that atoi reads as 0 or less becomes 1.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  // The first name is the subdirectory of TRACE_DIR; the second is the file's base name and what
  // --only must match exactly.
  const std::pair<const char*, const char*> kTraces[] = {
      {"sequential", "automerge-paper"},     {"sequential", "seph-blog1"},
      {"sequential", "sveltecomponent"},     {"sequential", "friendsforever_flat"},
      {"sequential", "clownschool_flat"},    {"concurrent", "friendsforever"},
      {"concurrent", "clownschool"}};
  if (!json && only != "pages")
    std::printf("| trace | build | apply | snapshot | load and read | peak heap |\n|---|---|---|---|---|---|\n");
  int failed = 0;
  for (const auto& [kind, name] : kTraces) {
    if (!only.empty() && only != name) continue;
    std::string base = dir + "/" + kind + "/" + name + ".json";
    // The gzipped file is tried first, then the plain one. If neither loads, the trace counts as
    // failed and the rest still run.
    auto t = load_trace(base + ".gz", name);
    if (!t) t = load_trace(base, name);
    if (!t) {
      std::fprintf(stderr, "cannot read %s(.gz)\n", base.c_str());
      ++failed;
      continue;
    }
    Row r = measure(*t, runs);
    if (!r.error.empty()) ++failed;
    print_row(r, json);
    // Flushing after each row makes finished results visible during a long run, even through a
    // pipe.
    std::fflush(stdout);
  }
  if (only.empty() || only == "pages") {
    constexpr std::size_t kPages = 10000;
    if (!json) std::printf("\n| page | build | pages | import | import and deep read | held |\n|---|---|---|---|---|---|\n");
    const struct {
      const char* name;
      std::size_t n, history;
    } kShapes[] = {{"page-20", 20, 0}, {"page-200", 200, 0}, {"page-20-history", 20, 10000}};
    for (const auto& s : kShapes) {
      PageRow r = measure_pages(s.name, s.n, s.history, kPages);
      if (!r.error.empty()) ++failed;
      print_page_row(r, kPages, json);
      std::fflush(stdout);
    }
  }
  // Any unreadable trace or row with an error makes the exit status 1, after all selected rows
  // have been tried.
  return failed == 0 ? 0 : 1;
}
