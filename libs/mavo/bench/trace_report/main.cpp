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
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_engine.h"

#ifndef __EMSCRIPTEN__
#include <zlib.h>
#endif

// ---- heap counting: the same measure in both builds ----
namespace {
std::atomic<std::size_t> g_live{0}, g_peak{0};
constexpr std::size_t kHeader = 16;

void note_alloc(std::size_t n) {
  std::size_t live = g_live += n;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
}  // namespace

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
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* q) noexcept {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  g_live -= *reinterpret_cast<std::size_t*>(p);
  std::free(p);
}
void operator delete[](void* q) noexcept { operator delete(q); }
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }
void operator delete[](void* q, std::size_t) noexcept { operator delete(q); }
void operator delete(void* q, const std::nothrow_t&) noexcept { operator delete(q); }
void operator delete[](void* q, const std::nothrow_t&) noexcept { operator delete(q); }

namespace {

using Clock = std::chrono::steady_clock;

// Peak live bytes above what was live when it started.
class PeakScope {
 public:
  PeakScope() : base_(g_live.load()) { g_peak.store(base_); }
  std::size_t peak() const { return g_peak.load() - base_; }

 private:
  std::size_t base_;
};

struct Patch {
  std::size_t pos = 0;
  std::size_t del = 0;
  std::string ins;
};

struct Txn {
  std::vector<std::size_t> parents;
  std::size_t agent = 0;
  std::vector<Patch> patches;
};

struct Trace {
  std::string name;
  bool concurrent = false;
  std::size_t agents = 1;
  std::string end_content;
  std::vector<Txn> txns;
};

std::optional<std::string> read_file(const std::string& path) {
#ifndef __EMSCRIPTEN__
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string text;
    std::vector<char> buf(1 << 16);
    int n;
    while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
      text.append(buf.data(), static_cast<std::size_t>(n));
    gzclose(f);
    return text;
  }
#endif
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<Trace> load_trace(const std::string& path, std::string name) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Trace t;
  t.name = std::move(name);
  t.concurrent = j.value("kind", "") == "concurrent";
  t.agents = t.concurrent ? j.value("numAgents", std::size_t{1}) : 1;
  t.end_content = j.value("endContent", "");
  for (const auto& jt : j["txns"]) {
    Txn txn;
    if (t.concurrent) {
      for (const auto& p : jt["parents"]) txn.parents.push_back(p.get<std::size_t>());
      txn.agent = jt.value("agent", std::size_t{0});
      if (txn.agent >= t.agents) t.agents = txn.agent + 1;
    }
    for (const auto& p : jt["patches"])
      txn.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
    t.txns.push_back(std::move(txn));
  }
  return t;
}

// ---- the baseline: the same patches on one std::string ----

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code-point positions to byte offsets, remembering the last answer: edits
// stay near each other, so the walk from there is short.
class Utf8String {
 public:
  void splice(std::size_t pos, std::size_t del, const std::string& ins) {
    std::size_t b = byte_of(pos);
    std::size_t e = b;
    for (std::size_t k = 0; k < del && e < s_.size(); ++k) {
      ++e;
      while (e < s_.size() && is_cont(static_cast<unsigned char>(s_[e]))) ++e;
    }
    s_.replace(b, e - b, ins);
    cached_cp_ = pos;
    cached_byte_ = b;
  }
  const std::string& str() const { return s_; }

 private:
  std::size_t byte_of(std::size_t cp) {
    std::size_t c = cached_cp_, b = std::min(cached_byte_, s_.size());
    while (b > 0 && b < s_.size() && is_cont(static_cast<unsigned char>(s_[b]))) --b;
    while (c < cp && b < s_.size()) {
      ++b;
      while (b < s_.size() && is_cont(static_cast<unsigned char>(s_[b]))) ++b;
      ++c;
    }
    while (c > cp && b > 0) {
      --b;
      while (b > 0 && is_cont(static_cast<unsigned char>(s_[b]))) --b;
      --c;
    }
    return b;
  }

  std::string s_;
  std::size_t cached_cp_ = 0, cached_byte_ = 0;
};

std::string baseline_replay(const Trace& t) {
  Utf8String s;
  for (const auto& txn : t.txns)
    for (const auto& p : txn.patches) s.splice(p.pos, p.del, p.ins);
  return s.str();
}

// ---- the engine ----

struct Applied {
  trace_engine::Doc doc;
  std::string error;
};

Applied apply_sequential(const Trace& t) {
  Applied a{trace_engine::Doc::create(1), {}};
  for (const auto& txn : t.txns) {
    for (const auto& p : txn.patches) {
      if (auto e = a.doc.splice(p.pos, p.del, p.ins); !e.empty()) {
        a.error = e;
        return a;
      }
    }
    a.doc.commit();
  }
  return a;
}

// One document per typist; before each txn its typist imports the update
// blobs of every txn it causally follows that it has not seen yet.
Applied apply_concurrent(const Trace& t) {
  std::vector<trace_engine::Doc> docs;
  for (std::size_t i = 0; i < t.agents; ++i) docs.push_back(trace_engine::Doc::create(i + 1));
  std::vector<std::vector<std::uint8_t>> blobs(t.txns.size());
  std::vector<std::set<std::size_t>> seen(t.agents);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < t.txns.size(); ++i) {
    const Txn& txn = t.txns[i];
    auto& doc = docs[txn.agent];
    auto& known = seen[txn.agent];
    // Ancestors not yet seen, oldest first (indices only point backwards).
    order.clear();
    stack.assign(txn.parents.begin(), txn.parents.end());
    while (!stack.empty()) {
      std::size_t p = stack.back();
      stack.pop_back();
      if (!known.insert(p).second) continue;
      order.push_back(p);
      for (std::size_t q : t.txns[p].parents) stack.push_back(q);
    }
    std::sort(order.begin(), order.end());
    for (std::size_t p : order) {
      if (t.txns[p].agent == txn.agent || blobs[p].empty()) continue;
      if (auto e = doc.import(blobs[p]); !e.empty()) return {std::move(doc), "import: " + e};
    }
    auto before = doc.version();
    for (const auto& p : txn.patches) {
      if (auto e = doc.splice(p.pos, p.del, p.ins); !e.empty()) return {std::move(doc), e};
    }
    doc.commit();
    known.insert(i);
    blobs[i] = doc.export_updates_since(before);
  }
  // The last txn follows every other one.
  std::size_t last_agent = t.txns.empty() ? 0 : t.txns.back().agent;
  return {std::move(docs[last_agent]), {}};
}

Applied apply(const Trace& t) { return t.concurrent ? apply_concurrent(t) : apply_sequential(t); }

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

struct Row {
  std::string trace;
  double apply_ms = 0, baseline_apply_ms = 0, load_ms = 0, baseline_load_ms = 0;
  std::size_t snapshot_bytes = 0, peak_bytes = 0, load_peak_bytes = 0, baseline_peak_bytes = 0;
  trace_engine::Sections sections;
  std::string error;
};

Row measure(const Trace& t, int runs) {
  Row r;
  r.trace = t.name;
  std::vector<double> apply_t, base_t, load_t, base_load_t;
  std::vector<std::uint8_t> snapshot;
  for (int i = 0; i < runs; ++i) {
    std::string base;
    {
      PeakScope peak;
      base_t.push_back(time_ms([&] { base = baseline_replay(t); }));
      r.baseline_peak_bytes = std::max(r.baseline_peak_bytes, peak.peak());
    }
    if (base != t.end_content && !t.concurrent) r.error = "the string replay does not give endContent";
    {
      PeakScope peak;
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

int usage() {
  std::fprintf(stderr,
               "usage: mavo-trace-report [--json] [--runs N] [--only NAME] TRACE_DIR\n"
               "TRACE_DIR holds sequential/ and concurrent/ with NAME.json.gz (or NAME.json)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int runs = 5;
  std::string only, dir;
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
  const std::pair<const char*, const char*> kTraces[] = {
      {"sequential", "automerge-paper"},     {"sequential", "seph-blog1"},
      {"sequential", "sveltecomponent"},     {"sequential", "friendsforever_flat"},
      {"sequential", "clownschool_flat"},    {"concurrent", "friendsforever"},
      {"concurrent", "clownschool"}};
  if (!json)
    std::printf("| trace | build | apply | snapshot | load and read | peak heap |\n|---|---|---|---|---|---|\n");
  int failed = 0;
  for (const auto& [kind, name] : kTraces) {
    if (!only.empty() && only != name) continue;
    std::string base = dir + "/" + kind + "/" + name + ".json";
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
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}
