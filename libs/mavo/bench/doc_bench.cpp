// The document through the public facade on real editing traces: the
// automerge-paper trace with a commit per edit (whole, and split into its
// phases), its snapshots (bytes per section) and their loading, and the two
// concurrent traces merged by one document per typist. Each engine figure
// stands beside a std::string replay of the same edits timed in the same
// run: counters "ms" (the engine, per replay), "string_ms" and "x_string".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/leb128.h"
#include "mavo_internal/oplog.h"
#include "mavo_kv_store/compress.h"
#include "mavo_kv_store/sstable.h"
#include "trace_report/trace_replay.h"

namespace {

using Clock = std::chrono::steady_clock;
using trace_replay::Trace;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPaper = "sequential/automerge-paper";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each trace is read once per run; a missing one makes its benchmarks skip.
const Trace* trace(const std::string& name) {
  static std::map<std::string, std::optional<Trace>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    const std::string path = std::string(VELKORA_SHARED_DATA "/traces/") + name + ".json.gz";
    it = cache.emplace(name, trace_replay::load_trace(path, name)).first;
  }
  return it->second ? &*it->second : nullptr;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The baseline of every ratio: the median of five std::string replays.
double string_replay_seconds(const Trace& t) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    std::string s = trace_replay::baseline_replay(t);
    benchmark::DoNotOptimize(s);
    runs.push_back(seconds_since(start));
  }
  return median(runs);
}

void report_ratio(benchmark::State& state, double engine_seconds, const Trace& baseline) {
  const double per_run = engine_seconds / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  const double base = string_replay_seconds(baseline);
  state.counters["ms"] = per_run * 1e3;
  state.counters["string_ms"] = base * 1e3;
  state.counters["x_string"] = per_run / base;
}

// ---- automerge-paper: one document, the commit-per-edit path ----

enum class Run {
  CommitPerEdit,       // commit_then_renew after every txn of the trace
  OneTxn,              // every edit in one transaction, one commit at the end
  EmptyCommits,        // as many commits, no edits: opening and renewing only
  LocalUpdateSub,      // commit per edit, a local-update subscriber
  RootSub,             // commit per edit, a root event subscriber
};

// Replays the trace into a fresh document; the document's text, or an
// error in angle brackets.
std::string replay(const Trace& t, Run run, std::size_t& delivered) {
  auto doc = trace_engine::Doc::create(1);
  mavo_internal::MavoDoc& inner = doc.facade().inner();
  mavo_internal::utils::subscription::Subscription sub;
  if (run == Run::LocalUpdateSub) {
    sub = inner.subscribe_local_update([&delivered](const Bytes& blob) {
      delivered += blob.size();
      return true;
    });
  } else if (run == Run::RootSub) {
    sub = inner.subscribe_root(std::make_shared<const std::function<void(const mavo_internal::event::DiffEvent&)>>(
        [&delivered](const mavo_internal::event::DiffEvent& e) { delivered += e.diffs.size(); }));
  }
  for (const auto& txn : t.txns) {
    if (run != Run::EmptyCommits) {
      for (const auto& p : txn.patches) {
        if (auto e = doc.splice(p.pos, p.del, p.ins); !e.empty()) return "<" + e + ">";
      }
    }
    if (run != Run::OneTxn) doc.commit();
  }
  doc.commit();
  return doc.text();
}

void BM_AutomergePaper(benchmark::State& state, Run run) {
  const Trace* t = trace(kPaper);
  if (!t) return state.SkipWithError("missing trace");
  double engine = 0;
  std::size_t delivered = 0;
  for (auto _ : state) {
    delivered = 0;
    const auto start = Clock::now();
    std::string text = replay(*t, run, delivered);
    engine += seconds_since(start);
    state.PauseTiming();
    const bool ok = run == Run::EmptyCommits ? text.empty() : text == t->end_content;
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the document's text does not equal endContent");
  }
  report_ratio(state, engine, *t);
  state.counters["commits"] = static_cast<double>(run == Run::OneTxn ? 1 : t->txns.size());
  if (run == Run::LocalUpdateSub) state.counters["update_bytes_per_commit"] = double(delivered) / t->txns.size();
  if (run == Run::RootSub) state.counters["diffs_per_commit"] = double(delivered) / t->txns.size();
}
BENCHMARK_CAPTURE(BM_AutomergePaper, commit_per_edit, Run::CommitPerEdit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper, edits_in_one_txn, Run::OneTxn)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper, empty_commits_only, Run::EmptyCommits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper, with_local_update_subscriber, Run::LocalUpdateSub)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper, with_root_subscriber, Run::RootSub)->Unit(benchmark::kMillisecond);

// The commit-per-edit replay with clock marks: the edits, the commit up to
// its pre-commit subscribers (opening the slot, building the change), and
// the rest of the commit (insert_new_change, the state's commit, renewal).
// The marks and the subscriber add their own cost, so the parts sum to a
// little more than the plain replay.
void BM_AutomergePaper_Phases(benchmark::State& state) {
  const Trace* t = trace(kPaper);
  if (!t) return state.SkipWithError("missing trace");
  double edits = 0, pre_commit = 0, after_pre_commit = 0, engine = 0;
  // Whether a commit costs more as the history grows: the first and the
  // last tenth of the txns.
  double first_tenth = 0, last_tenth = 0;
  const std::size_t tenth = t->txns.size() / 10;
  for (auto _ : state) {
    auto doc = trace_engine::Doc::create(1);
    Clock::time_point marked;
    auto sub = doc.facade().inner().subscribe_pre_commit([&marked](const mavo_internal::txn::PreCommitCallbackPayload&) {
      marked = Clock::now();
      return true;
    });
    const auto start = Clock::now();
    for (std::size_t i = 0; i < t->txns.size(); ++i) {
      const auto& txn = t->txns[i];
      const auto t0 = Clock::now();
      for (const auto& p : txn.patches) {
        if (auto e = doc.splice(p.pos, p.del, p.ins); !e.empty()) return state.SkipWithError(e.c_str());
      }
      const auto t1 = Clock::now();
      doc.commit();
      const auto t2 = Clock::now();
      edits += std::chrono::duration<double>(t1 - t0).count();
      pre_commit += std::chrono::duration<double>(marked - t1).count();
      after_pre_commit += std::chrono::duration<double>(t2 - marked).count();
      if (i < tenth) first_tenth += std::chrono::duration<double>(t2 - t0).count();
      if (i >= t->txns.size() - tenth) last_tenth += std::chrono::duration<double>(t2 - t0).count();
    }
    engine += seconds_since(start);
    state.PauseTiming();
    const bool ok = doc.text() == t->end_content;
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the document's text does not equal endContent");
  }
  const double n = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  report_ratio(state, engine, *t);
  state.counters["edits_ms"] = edits / n * 1e3;
  state.counters["pre_commit_ms"] = pre_commit / n * 1e3;
  state.counters["after_pre_commit_ms"] = after_pre_commit / n * 1e3;
  state.counters["first_tenth_us_per_txn"] = first_tenth / n / static_cast<double>(tenth) * 1e6;
  state.counters["last_tenth_us_per_txn"] = last_tenth / n / static_cast<double>(tenth) * 1e6;
}
BENCHMARK(BM_AutomergePaper_Phases)->Unit(benchmark::kMillisecond);

// The changes of the commit-per-edit replay, as each commit parked them
// for its pre-commit subscribers, and the counter the last one ends at.
struct PaperChanges {
  std::vector<mavo_internal::change::Change> changes;
  mavo_common::Counter end = 0;
};

const PaperChanges* paper_changes() {
  static std::optional<PaperChanges> changes;
  if (changes) return &*changes;
  const Trace* t = trace(kPaper);
  if (!t) return nullptr;
  auto doc = trace_engine::Doc::create(1);
  mavo_internal::MavoDoc& inner = doc.facade().inner();
  std::vector<mavo_internal::change::Change> out;
  auto sub = inner.subscribe_pre_commit([&](const mavo_internal::txn::PreCommitCallbackPayload&) {
    auto log = inner.inner()->oplog->lock();
    if ((*log)->commit_slot()) out.push_back(*(*log)->commit_slot());
    return true;
  });
  for (const auto& txn : t->txns) {
    for (const auto& p : txn.patches) {
      if (!doc.splice(p.pos, p.del, p.ins).empty()) return nullptr;
    }
    doc.commit();
  }
  changes.emplace(PaperChanges{std::move(out), doc.version().clamped(1)});
  return &*changes;
}

// insert_new_change alone: the same changes into a fresh op log, each after
// the graph update that its transaction's first op makes.
void BM_AutomergePaper_InsertNewChange(benchmark::State& state) {
  const Trace* t = trace(kPaper);
  const auto* changes = paper_changes();
  if (!t || !changes) return state.SkipWithError("missing trace");
  double engine = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<mavo_internal::change::Change> batch = changes->changes;
    mavo_internal::SharedArena arena;
    // The text is the first container the replay registered, in both arenas.
    (void)arena.register_container(mavo_common::ContainerID::new_root("text", mavo_common::ContainerType::Text));
    auto log = std::make_unique<mavo_internal::oplog::OpLog>(arena, mavo_internal::configure::Configure());
    state.ResumeTiming();
    const auto start = Clock::now();
    for (auto& c : batch) {
      // What the transaction's first op does to the graph before the commit.
      log->dag().update_version_on_new_local_op(c.deps, c.id, c.lamport, c.atom_len());
      log->insert_new_change(std::move(c), true);
    }
    engine += seconds_since(start);
    state.PauseTiming();
    const bool ok = log->dag().vv().clamped(1) == changes->end;
    log.reset();
    batch.clear();
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the op log does not end at the last change");
  }
  report_ratio(state, engine, *t);
  state.counters["changes"] = static_cast<double>(changes->changes.size());
}
BENCHMARK(BM_AutomergePaper_InsertNewChange)->Unit(benchmark::kMillisecond);

// ---- automerge-paper: snapshots ----

struct PaperDoc {
  std::optional<trace_engine::Doc> doc;
  Bytes snapshot;
  Bytes shallow;
};

// Built once: the replayed document and its two snapshots.
PaperDoc* paper_doc() {
  static std::optional<PaperDoc> built;
  if (built) return &*built;
  const Trace* t = trace(kPaper);
  if (!t) return nullptr;
  auto a = trace_replay::apply_sequential(*t);
  if (!a.error.empty() || a.doc.text() != t->end_content) return nullptr;
  PaperDoc d;
  d.snapshot = a.doc.export_snapshot();
  auto shallow = a.doc.facade().export_(mavo::ExportMode::shallow_snapshot(a.doc.facade().oplog_frontiers()));
  if (!shallow || d.snapshot.empty()) return nullptr;
  d.shallow = std::move(*shallow);
  d.doc.emplace(std::move(a.doc));
  built.emplace(std::move(d));
  return &*built;
}

Bytes lz4(std::span<const std::uint8_t> bytes) {
  Bytes out;
  mavo_kv_store::compress::compress(out, bytes, mavo_kv_store::compress::CompressionType::LZ4);
  return out;
}

// One section written as a sorted table: what its blocks store (possibly
// LZ4-compressed), what the table adds around them, and the plain entries
// split into the text, the id rows after it and everything else.
struct TableSplit {
  std::size_t stored_blocks = 0, table_overhead = 0;
  std::size_t text = 0, id_rows = 0, entry_headers = 0, other_entries = 0, keys = 0;
  std::size_t id_rows_lz4 = 0;
  bool parsed = false;
};

// The text entry is the one holding the final text: its header, the length
// prefix and the UTF-8 bytes, then the peer table and the span columns.
TableSplit split_table(std::span<const std::uint8_t> section, const std::string& text) {
  TableSplit s;
  if (section.empty()) return s;
  auto table = mavo_kv_store::sstable::SsTable::import_all_with(
      base::BytesSlice::from_bytes(Bytes(section.begin(), section.end())), false, false);
  if (!table) return s;
  const auto& metas = (*table)->meta();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const std::size_t end = i + 1 < metas.size() ? metas[i + 1].offset : (*table)->meta_offset();
    s.stored_blocks += end - metas[i].offset;
    auto block = (*table)->read_block(i);
    if (!block) return s;
    for (std::size_t k = 0; k < (*block)->len(); ++k) {
      std::span<const std::uint8_t> value = (*block)->data().bytes();
      if (!(*block)->is_large()) {
        const auto [from, to] = (*block)->value_range(k);
        value = value.subspan(from, to - from);
      }
      s.keys += (*block)->key_at(k).size();
      const std::string_view v(reinterpret_cast<const char*>(value.data()), value.size());
      const std::size_t at = text.empty() ? std::string_view::npos : v.find(text);
      if (at == std::string_view::npos) {
        s.other_entries += value.size();
        continue;
      }
      Bytes prefix;
      base::write_uleb128(prefix, text.size());
      s.text += prefix.size() + text.size();
      s.entry_headers += at - std::min(at, prefix.size());
      s.id_rows += value.size() - at - text.size();
      s.id_rows_lz4 += lz4(value.subspan(at + text.size())).size();
    }
  }
  s.table_overhead = section.size() - s.stored_blocks;
  s.parsed = true;
  return s;
}

void size_counters(benchmark::State& state, const Bytes& blob, const std::string& text) {
  auto parsed = mavo_internal::encoding::parse_header_and_body(blob, false);
  if (!parsed) return state.SkipWithError("the snapshot does not parse");
  auto parts = mavo_internal::encoding::fast_snapshot::split_snapshot_body(base::BytesSlice::from_bytes(parsed->body));
  if (!parts) return state.SkipWithError("the snapshot body does not split");
  state.counters["bytes"] = static_cast<double>(blob.size());
  state.counters["history"] = static_cast<double>(parts->oplog_bytes.size());
  auto add = [&](const char* prefix, std::span<const std::uint8_t> section) {
    const std::string p(prefix);
    state.counters[p] = static_cast<double>(section.size());
    const TableSplit s = split_table(section, text);
    if (!s.parsed) return;
    state.counters[p + "_blocks"] = static_cast<double>(s.stored_blocks);
    state.counters[p + "_table_overhead"] = static_cast<double>(s.table_overhead);
    state.counters[p + "_plain_text"] = static_cast<double>(s.text);
    state.counters[p + "_plain_id_rows"] = static_cast<double>(s.id_rows);
    state.counters[p + "_id_rows_lz4"] = static_cast<double>(s.id_rows_lz4);
    state.counters[p + "_plain_other"] = static_cast<double>(s.entry_headers + s.other_entries + s.keys);
  };
  if (parts->state_bytes) add("state", parts->state_bytes->bytes());
  if (!parts->shallow_root_state_bytes.empty()) add("root", parts->shallow_root_state_bytes.bytes());
  state.counters["text"] = static_cast<double>(text.size());
  state.counters["text_lz4"] = static_cast<double>(
      lz4(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).size());
}

void BM_AutomergePaper_Export(benchmark::State& state, bool shallow) {
  const Trace* t = trace(kPaper);
  PaperDoc* d = paper_doc();
  if (!t || !d) return state.SkipWithError("missing trace or failed replay");
  mavo::MavoDoc& doc = d->doc->facade();
  const mavo::ExportMode mode =
      shallow ? mavo::ExportMode::shallow_snapshot(doc.oplog_frontiers()) : mavo::ExportMode::snapshot();
  double engine = 0;
  Bytes blob;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto b = doc.export_(mode);
    engine += seconds_since(start);
    if (!b) return state.SkipWithError(b.error().to_string().c_str());
    blob = std::move(*b);
  }
  report_ratio(state, engine, *t);
  size_counters(state, blob, t->end_content);
}
BENCHMARK_CAPTURE(BM_AutomergePaper_Export, snapshot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper_Export, shallow_snapshot, true)->Unit(benchmark::kMillisecond);

// A new document imports the snapshot and reads its text.
void BM_AutomergePaper_Load(benchmark::State& state, bool shallow) {
  const Trace* t = trace(kPaper);
  PaperDoc* d = paper_doc();
  if (!t || !d) return state.SkipWithError("missing trace or failed replay");
  const Bytes& blob = shallow ? d->shallow : d->snapshot;
  double engine = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::optional<trace_engine::Doc> loaded = trace_engine::Doc::create(1000);
    const std::string error = loaded->import(blob);
    std::string text = loaded->text();
    engine += seconds_since(start);
    state.PauseTiming();
    const bool ok = error.empty() && text == t->end_content;
    loaded.reset();
    state.ResumeTiming();
    if (!ok) return state.SkipWithError(("the loaded snapshot does not give endContent: " + error).c_str());
  }
  report_ratio(state, engine, *t);
  // Reading the text straight from memory instead: a copy of its bytes.
  std::vector<double> copies;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    std::string copy(t->end_content);
    benchmark::DoNotOptimize(copy);
    copies.push_back(seconds_since(start));
  }
  state.counters["copy_ms"] = median(copies) * 1e3;
  state.counters["bytes"] = static_cast<double>(blob.size());
}
BENCHMARK_CAPTURE(BM_AutomergePaper_Load, snapshot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AutomergePaper_Load, shallow_snapshot, true)->Unit(benchmark::kMillisecond);

// ---- the baselines on their own rows ----

void BM_StringReplay(benchmark::State& state, const char* name) {
  const Trace* t = trace(name);
  if (!t) return state.SkipWithError("missing trace");
  for (auto _ : state) {
    std::string s = trace_replay::baseline_replay(*t);
    benchmark::DoNotOptimize(s);
  }
  state.counters["patches"] = [&] {
    double n = 0;
    for (const auto& txn : t->txns) n += static_cast<double>(txn.patches.size());
    return n;
  }();
}
BENCHMARK_CAPTURE(BM_StringReplay, automerge_paper, kPaper)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplay, friendsforever_flat, "sequential/friendsforever_flat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplay, clownschool_flat, "sequential/clownschool_flat")->Unit(benchmark::kMillisecond);

// ---- concurrent traces: one document per typist ----

// Each txn is applied after its typist imported the update blobs of the
// txns it follows; the last typist's document must reach endContent.
void BM_Merged(benchmark::State& state, const char* name, const char* flat) {
  const Trace* t = trace(name);
  const Trace* f = trace(flat);
  if (!t || !f) return state.SkipWithError("missing trace");
  double engine = 0;
  trace_replay::ImportStats stats;
  for (auto _ : state) {
    stats = {};
    const auto start = Clock::now();
    std::optional<trace_replay::Applied> a = trace_replay::apply_concurrent(*t, &stats);
    engine += seconds_since(start);
    state.PauseTiming();
    const bool ok = a->error.empty() && a->doc.text() == t->end_content;
    const std::string error = a->error;
    a.reset();
    state.ResumeTiming();
    if (!ok) return state.SkipWithError(("the merged text does not equal endContent " + error).c_str());
  }
  report_ratio(state, engine, *f);
  state.counters["agents"] = static_cast<double>(t->agents);
  state.counters["imports"] = static_cast<double>(stats.imports);
  state.counters["ops_per_import"] = stats.imports ? double(stats.ops) / double(stats.imports) : 0.0;
}
BENCHMARK_CAPTURE(BM_Merged, friendsforever, "concurrent/friendsforever", "sequential/friendsforever_flat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merged, clownschool, "concurrent/clownschool", "sequential/clownschool_flat")
    ->Unit(benchmark::kMillisecond);

}  // namespace
