// Everyday host operations beside the plain engine and notes-model work they
// stand on, in the same run; "x_baseline" is the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "notes_core/host/host.h"

namespace {

using Clock = std::chrono::steady_clock;
using notes_core::effects::Bytes;
using notes_core::host::NotesHost;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keystrokes of the front end's replica, each one update blob.
std::vector<Bytes> keystrokes(mavo::MavoDoc& replica, int n) {
  std::vector<Bytes> out;
  out.reserve(static_cast<std::size_t>(n));
  auto text = *replica.get_text("typing");
  for (int i = 0; i < n; ++i) {
    mavo::VersionVector from = replica.oplog_vv();
    (void)text.insert(static_cast<std::size_t>(i), "k");
    replica.commit();
    out.push_back(*replica.export_(mavo::ExportMode::updates(from)));
  }
  return out;
}

void BM_per_edit(benchmark::State& state) {
  constexpr int kHistory = 10000;
  NotesHost h = NotesHost::with_peers("bench", 11, 12);
  h.now = 1700000000000;
  (void)h.create_notebook("Bench", std::string("nb"));
  auto section = h.create_section("nb", std::nullopt, std::nullopt, "S");
  auto page = h.create_page("nb", *section, std::nullopt, "P");
  const std::string doc = page->doc_id;
  mavo::MavoDoc replica;
  replica.start_auto_commit();
  (void)replica.import(*h.export_updates(doc, {}));
  (void)replica.set_peer_id(h.mirror_peer);
  std::vector<Bytes> history = keystrokes(replica, kHistory);
  std::vector<Bytes> steps = keystrokes(replica, 20000);
  mavo::MavoDoc plain;
  plain.start_auto_commit();
  (void)plain.import(*h.export_updates(doc, {}));
  for (const auto& b : history) {
    (void)h.import_updates(doc, b);
    (void)plain.import(b);
  }
  (void)h.take_effects();
  std::size_t i = 0;
  double ours = 0, base = 0;
  for (auto _ : state) {
    if (i == steps.size()) {
      state.SkipWithError("out of keystrokes");
      break;
    }
    const Bytes& b = steps[i++];
    auto t0 = Clock::now();
    auto r = h.import_updates(doc, b);
    Bytes queue = notes_core::effects::encode_effects(h.take_effects());
    auto t1 = Clock::now();
    mavo::VersionVector from = plain.oplog_vv();
    (void)plain.import(b);
    auto flushed = plain.export_(mavo::ExportMode::updates(from));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(queue);
    benchmark::DoNotOptimize(flushed);
    ours += secs(t1 - t0);
    base += secs(t2 - t1);
    state.SetIterationTime(secs(t1 - t0));
  }
  state.counters["x_baseline"] = ours / base;
}
BENCHMARK(BM_per_edit)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_structure_10k(benchmark::State& state) {
  constexpr int kPages = 10000;
  NotesHost h = NotesHost::with_peers("bench", 21, 22);
  h.now = 1700000000000;
  (void)h.create_notebook("Bench", std::string("nb"));
  std::vector<std::string> sections;
  auto* nbdoc = *h.notebook_doc("nb");
  for (int s = 0; s < 50; ++s) {
    sections.push_back(*nbdoc->create_section(std::nullopt, std::nullopt, "S" + std::to_string(s), h.now));
    for (int p = 0; p < kPages / 50; ++p) {
      (void)nbdoc->create_page_with_doc(sections.back(), std::nullopt, "Page", std::nullopt, h.now);
    }
  }
  (void)h.after_notebook_change("nb");
  auto open = h.create_page("nb", sections[0], std::nullopt, "Open");
  (void)h.open_page(open->doc_id);

  // The same notebook bare, with its own open page.
  model_notes::NotebookDoc bare = model_notes::NotebookDoc::from_doc([&] {
    mavo::MavoDoc d;
    d.start_auto_commit();
    (void)d.import(*h.export_updates("nb", {}));
    (void)d.set_peer_id(31);
    return d;
  }());
  mavo::MavoDoc bare_page_doc;
  bare_page_doc.start_auto_commit();
  (void)bare_page_doc.set_peer_id(31);
  model_notes::PageDoc bare_page = model_notes::PageDoc::create_in(std::move(bare_page_doc), "Open", h.now);
  auto bare_open = *bare.create_page_with_doc(sections[0], std::nullopt, "Open", std::string("pg-bare"), h.now);
  (void)h.take_effects();

  int n = 0;
  double ours = 0, base = 0;
  for (auto _ : state) {
    ++n;
    h.now += 1000;
    const std::string title = "T" + std::to_string(n);
    auto t0 = Clock::now();
    (void)h.rename("nb", open->node, title);
    auto created = h.create_page("nb", sections[1], std::nullopt, title);
    (void)h.move_node("nb", created->node, sections[2], 0);
    auto t1 = Clock::now();
    mavo::VersionVector nb_from = bare.doc.oplog_vv();
    mavo::VersionVector page_from = bare_page.doc.oplog_vv();
    (void)bare.rename(bare_open.node, title, h.now);
    (void)bare_page.set_title(title, h.now);
    auto made = bare.create_page_with_doc(sections[1], std::nullopt, title, "pg-b" + std::to_string(n), h.now);
    mavo::MavoDoc fresh;
    fresh.start_auto_commit();
    model_notes::PageDoc new_page = model_notes::PageDoc::create_in(std::move(fresh), title, h.now);
    (void)bare.move_node(made->node, sections[2], 0, h.now);
    auto walk = bare.pages();
    auto e1 = bare.doc.export_(mavo::ExportMode::updates(nb_from));
    auto e2 = bare_page.doc.export_(mavo::ExportMode::updates(page_from));
    auto e3 = new_page.doc.export_(mavo::ExportMode::updates({}));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(walk);
    benchmark::DoNotOptimize(e1);
    benchmark::DoNotOptimize(e2);
    benchmark::DoNotOptimize(e3);
    (void)h.take_effects();
    ours += secs(t1 - t0);
    base += secs(t2 - t1);
    state.SetIterationTime(secs(t1 - t0));
  }
  state.counters["x_baseline"] = ours / base;
  state.counters["ms_three_ops"] = ours / static_cast<double>(state.iterations()) * 1000.0;
}
BENCHMARK(BM_structure_10k)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
