// The automerge-paper keystroke trace typed through the text handler of a
// root text, each patch a delete then an insert at Unicode positions: all in
// one transaction (op and hint merging alone), and with a commit every 20
// edits. Beside them the same patches on a std::string; each handler run
// reports its time as a multiple of that baseline (measured in the same run).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/panic.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/text.h"
#include "mavo_internal/mavo_doc.h"
#include "gzip_file.h"

namespace {

using mavo_internal::MavoDoc;
using mavo_internal::cursor::PosType;
using Clock = std::chrono::steady_clock;

struct Patch {
  std::size_t pos, del;
  std::string ins;
};

struct Trace {
  std::vector<Patch> patches;
  std::string end;
};

// Untimed. The trace is ASCII, so code points and bytes agree for the
// std::string baseline; a trace that is not would make the baseline wrong.
const Trace& trace() {
  static const Trace t = [] {
    Trace t;
    auto bytes = bench_support::read_gzip_file(VELKORA_SHARED_DATA "/traces/sequential/automerge-paper.json.gz");
    if (!bytes) base::panic("missing trace automerge-paper");
    auto json = nlohmann::json::parse(*bytes);
    t.end = json["endContent"].get<std::string>();
    for (const auto& txn : json["txns"]) {
      for (const auto& p : txn["patches"]) {
        t.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
      }
    }
    const auto ascii = [](const std::string& s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (!ascii(t.end)) base::panic("the baseline expects an ASCII trace");
    for (const Patch& p : t.patches) {
      if (!ascii(p.ins)) base::panic("the baseline expects an ASCII trace");
    }
    return t;
  }();
  return t;
}

std::string replay_on_string(const Trace& t) {
  std::string s;
  for (const Patch& p : t.patches) {
    if (p.del > 0) s.erase(p.pos, p.del);
    if (!p.ins.empty()) s.insert(p.pos, p.ins);
  }
  return s;
}

// Seconds of one std::string replay, the best of five, measured once.
double string_seconds() {
  static const double best = [] {
    double b = 1e30;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      std::string s = replay_on_string(trace());
      benchmark::DoNotOptimize(s.data());
      b = std::min(b, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return b;
  }();
  return best;
}

// Types the trace, committing every `every` edits (0: only at the end).
void type_through_handler(benchmark::State& state, std::size_t every) {
  const Trace& t = trace();
  const double baseline = string_seconds();
  double timed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::optional<MavoDoc> doc(MavoDoc::new_());
    doc->start_auto_commit();
    std::optional<mavo_internal::handler::TextHandler> text(*doc->try_get_text("text"));
    std::size_t n = 0;
    for (const Patch& p : t.patches) {
      if (p.del > 0 && !text->delete_(p.pos, p.del, PosType::Unicode)) state.SkipWithError("delete failed");
      if (!p.ins.empty() && !text->insert(p.pos, p.ins, PosType::Unicode)) state.SkipWithError("insert failed");
      if (every != 0 && ++n % every == 0) doc->commit_then_renew();
    }
    doc->commit_then_renew();
    timed += std::chrono::duration<double>(Clock::now() - start).count();

    // The check and the teardown stay out of the timing.
    state.PauseTiming();
    auto value = text->get_value();
    if (!value || value->as_string() == nullptr || value->as_string()->as_str() != t.end) {
      state.SkipWithError("the final text differs from endContent");
    }
    text.reset();
    doc.reset();
    state.ResumeTiming();
  }
  const double per_iteration = timed / static_cast<double>(state.iterations());
  state.counters["edits"] = static_cast<double>(t.patches.size());
  state.counters["ns_per_edit"] = per_iteration * 1e9 / static_cast<double>(t.patches.size());
  state.counters["x_string"] = per_iteration / baseline;
}

void BM_TextHandlerTrace_OneTxn(benchmark::State& state) { type_through_handler(state, 0); }
BENCHMARK(BM_TextHandlerTrace_OneTxn)->Unit(benchmark::kMillisecond);

void BM_TextHandlerTrace_CommitEvery20(benchmark::State& state) { type_through_handler(state, 20); }
BENCHMARK(BM_TextHandlerTrace_CommitEvery20)->Unit(benchmark::kMillisecond);

void BM_StringTrace(benchmark::State& state) {
  const Trace& t = trace();
  for (auto _ : state) {
    std::string s = replay_on_string(t);
    benchmark::DoNotOptimize(s.data());
    state.PauseTiming();
    if (s != t.end) state.SkipWithError("the final text differs from endContent");
    state.ResumeTiming();
  }
  state.counters["edits"] = static_cast<double>(t.patches.size());
}
BENCHMARK(BM_StringTrace)->Unit(benchmark::kMillisecond);

}  // namespace
