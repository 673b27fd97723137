// Everyday host operations beside the plain engine and notes-model work they
// stand on, in the same run; "x_baseline" is the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "notes_core/host/host.h"
#include "notes_core/plan/plan.h"
#include "notes_core/store/folder_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using notes_core::effects::Bytes;
using notes_core::host::NotesHost;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keystrokes of the front end's replica, each one update blob.
std::vector<Bytes> keystrokes(mavo::MavoDoc& replica, int n) {
  // Types n characters at positions 0 to n - 1 and returns one update for each. Each insertion
  // position is valid because the previous one made the text longer. An update holds only its own
  // character, so a receiver also needs the ones before it, in this order. A second call on the
  // same replica starts again at position 0 and its updates build on those of the first.
  std::vector<Bytes> out;
  out.reserve(static_cast<std::size_t>(n));
  auto text = *replica.get_text("typing");
  for (int i = 0; i < n; ++i) {
    // Recorded before the insertion so that the export covers this step and nothing older.
    mavo::VersionVector from = replica.oplog_vv();
    (void)text.insert(static_cast<std::size_t>(i), "k");
    replica.commit();
    out.push_back(*replica.export_(mavo::ExportMode::updates(from)));
  }
  return out;
}

// A page of notebook "nb" and the front end's replica of it, typing as the
// host's mirror peer.
struct EditedPage {
  NotesHost h;
  std::string doc;
  mavo::MavoDoc replica;

  // Builds the host first, then the page, then the replica from an export with an empty version
  // vector, meaning the page's full history. The replica shares that history, so the host can take
  // its updates. The peer id is set after the import and before any typing, so every keystroke
  // carries mirror_peer.
  EditedPage(mavo::PeerID peer, mavo::PeerID mirror) : h(NotesHost::with_peers("bench", peer, mirror)) {
    h.now = 1700000000000;
    (void)h.create_notebook("Bench", std::string("nb"));
    auto section = h.create_section("nb", std::nullopt, std::nullopt, "S");
    doc = h.create_page("nb", *section, std::nullopt, "P")->doc_id;
    replica.start_auto_commit();
    (void)replica.import(*h.export_updates(doc, {}));
    (void)replica.set_peer_id(h.mirror_peer);
  }
};

void BM_per_edit(benchmark::State& state) {
  constexpr int kHistory = 10000;
  EditedPage e(11, 12);
  NotesHost& h = e.h;
  const std::string& doc = e.doc;
  mavo::MavoDoc& replica = e.replica;
  std::vector<Bytes> history = keystrokes(replica, kHistory);
  // Generated up front so that typing is not timed. These updates follow on from the history, so
  // both documents must have imported all of it before the loop starts. The 20,000 cover the 5000
  // iterations set below.
  std::vector<Bytes> steps = keystrokes(replica, 20000);
  // The plain document starts from the same page and takes the same history as the host, so both
  // sides handle each keystroke at equal document size.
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
    // Stops when the updates run out, which could happen if the registered iteration count were
    // raised above 20,000.
    if (i == steps.size()) {
      state.SkipWithError("out of keystrokes");
      break;
    }
    const Bytes& b = steps[i++];
    auto t0 = Clock::now();
    auto r = h.import_updates(doc, b);
    // Our span includes draining and encoding the effects, so each iteration also leaves the
    // host's queue empty for the next.
    Bytes queue = notes_core::effects::encode_effects(h.take_effects());
    auto t1 = Clock::now();
    // The baseline imports the same update and exports what it added, the plain counterpart of
    // applying an edit and handing on its bytes.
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

// The whole road of one keystroke on a page with 10,000 changes of history:
// the host's import, its persist effects, and the notebook folder writing
// them with one data sync. Reported in microseconds; no baseline.
void BM_per_edit_road(benchmark::State& state) {
  EditedPage e(13, 14);
  NotesHost& h = e.h;
  const std::string& doc = e.doc;
  for (const auto& b : keystrokes(e.replica, 10000)) (void)h.import_updates(doc, b);
  std::vector<Bytes> steps = keystrokes(e.replica, 1000);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "notes-bench-road";
  // The directory name is fixed, so whatever an earlier run left there is removed before the store
  // is created.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto store = notes_core::store::FolderStore::create(dir / "nb", "nb", "bench");
  // Writes out the effects of creating the page and of the 10,000 changes before timing starts, so
  // that the first timed apply handles a single keystroke.
  if (!store || !store->apply(h.take_effects())) {
    state.SkipWithError("no store");
    return;
  }
  std::size_t i = 0;
  double total = 0;
  for (auto _ : state) {
    if (i == steps.size()) {
      state.SkipWithError("out of keystrokes");
      break;
    }
    auto t0 = Clock::now();
    auto r = h.import_updates(doc, steps[i++]);
    auto written = store->apply(h.take_effects());
    auto t1 = Clock::now();
    // Both results are checked after t1, so a failed import or write ends the run without adding
    // to the total.
    if (!r || !written) {
      state.SkipWithError("keystroke failed");
      break;
    }
    total += secs(t1 - t0);
    state.SetIterationTime(secs(t1 - t0));
  }
  // The divisor is held at one or more, so the mean is defined even if no iteration was counted.
  state.counters["road_us"] = total / static_cast<double>(std::max<std::int64_t>(1, state.iterations())) * 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_per_edit_road)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// Notebook "nb" of 10,000 pages in 50 sections; answers the sections.
std::vector<std::string> notebook_10k(NotesHost& h) {
  constexpr int kPages = 10000;
  h.now = 1700000000000;
  (void)h.create_notebook("Bench", std::string("nb"));
  std::vector<std::string> sections;
  // Edits the notebook document directly and reports the change to the host once at the end,
  // instead of going through the host's own operation 10,000 times.
  auto* nbdoc = *h.notebook_doc("nb");
  for (int s = 0; s < 50; ++s) {
    sections.push_back(*nbdoc->create_section(std::nullopt, std::nullopt, "S" + std::to_string(s), h.now));
    for (int p = 0; p < kPages / 50; ++p) {
      (void)nbdoc->create_page_with_doc(sections.back(), std::nullopt, "Page", std::nullopt, h.now);
    }
  }
  (void)h.after_notebook_change("nb");
  return sections;
}

// The notebook document of "nb" on its own, as another peer.
model_notes::NotebookDoc bare_copy(NotesHost& h, mavo::PeerID peer) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  (void)d.import(*h.export_updates("nb", {}));
  (void)d.set_peer_id(peer);
  return model_notes::NotebookDoc::from_doc(std::move(d));
}

void BM_structure_10k(benchmark::State& state) {
  NotesHost h = NotesHost::with_peers("bench", 21, 22);
  const std::vector<std::string> sections = notebook_10k(h);
  // This page stays open throughout and is the one renamed on each step, so the rename works on an
  // open page and not just on a notebook entry.
  auto open = h.create_page("nb", sections[0], std::nullopt, "Open");
  (void)h.open_page(open->doc_id);

  // The same notebook bare, with its own open page.
  model_notes::NotebookDoc bare = bare_copy(h, 31);
  mavo::MavoDoc bare_page_doc;
  bare_page_doc.start_auto_commit();
  (void)bare_page_doc.set_peer_id(31);
  model_notes::PageDoc bare_page = model_notes::PageDoc::create_in(std::move(bare_page_doc), "Open", h.now);
  // The baseline's page entry gets an explicit document id, and bare_page stands beside it as that
  // page's document; the loop changes the title in both.
  auto bare_open = *bare.create_page_with_doc(sections[0], std::nullopt, "Open", std::string("pg-bare"), h.now);
  (void)h.take_effects();

  int n = 0;
  double ours = 0, base = 0;
  for (auto _ : state) {
    ++n;
    h.now += 1000;
    // A new title on every step, so that each rename is a real change. Both sides use the same
    // titles and the same h.now.
    const std::string title = "T" + std::to_string(n);
    auto t0 = Clock::now();
    (void)h.rename("nb", open->node, title);
    auto created = h.create_page("nb", sections[1], std::nullopt, title);
    (void)h.move_node("nb", created->node, sections[2], 0);
    auto t1 = Clock::now();
    // Versions from before the three operations, so that the exports below hold just this step's
    // changes.
    mavo::VersionVector nb_from = bare.doc.oplog_vv();
    mavo::VersionVector page_from = bare_page.doc.oplog_vv();
    (void)bare.rename(bare_open.node, title, h.now);
    (void)bare_page.set_title(title, h.now);
    auto made = bare.create_page_with_doc(sections[1], std::nullopt, title, "pg-b" + std::to_string(n), h.now);
    // The plain side builds a document for the created page too and exports it whole, as it has no
    // earlier version to start from.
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
  // Average milliseconds for rename, create and move together, not for each one.
  state.counters["ms_three_ops"] = ours / static_cast<double>(state.iterations()) * 1000.0;
}
BENCHMARK(BM_structure_10k)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// A plan of 10 sections of 100 pages, each page five paragraphs, every
// tenth page with a picture of its own (100 blobs of 16 KiB).
struct Plan1k {
  notes_core::plan::ImportPlan plan;
  std::vector<Bytes> blobs;
};

Plan1k plan_1k() {
  Plan1k out;
  const std::string words = "the quick brown fox jumps over the lazy dog while notes pile up in the section ";
  for (int s = 0; s < 10; ++s) {
    notes_core::plan::PlanItem::Section section;
    section.name = "Imported " + std::to_string(s);
    for (int p = 0; p < 100; ++p) {
      notes_core::plan::PlanPage page;
      // Numbers pages across sections, from 0 to 999: section 3, page 40 is "Page 340".
      page.title = "Page " + std::to_string(s * 100 + p);
      for (int b = 0; b < 5; ++b) {
        page.blocks.push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", words + std::to_string(b)}}}}});
      }
      if (p % 10 == 0) {
        // The fill byte runs from 0 to 99 (section 3, page 40 gives 30 + 4 = 34), so all 100
        // pictures differ in content and none can stand in for another.
        Bytes png(16384, static_cast<std::uint8_t>(s * 10 + p / 10));
        // The block refers to its picture by blob_id, so the id has to be computed before the
        // bytes are moved into blobs.
        page.blocks.push_back({{"type", "image"}, {"attrs", {{"blob", notes_core::effects::blob_id(png)}}}});
        out.blobs.push_back(std::move(png));
      }
      section.pages.push_back(std::move(page));
    }
    out.plan.items.push_back(notes_core::plan::PlanItem{std::move(section)});
  }
  return out;
}

void BM_import_1k(benchmark::State& state) {
  NotesHost h = NotesHost::with_peers("bench", 51, 52);
  (void)notebook_10k(h);
  model_notes::NotebookDoc bare = bare_copy(h, 61);
  (void)h.take_effects();
  // Kept const as the master plan: each iteration imports a copy of it, and the baseline reads it
  // directly.
  const Plan1k made = plan_1k();
  double ours = 0, base = 0;
  for (auto _ : state) {
    h.now += 1000;
    // apply_import is handed the plan and blobs by move, so every iteration needs a fresh copy. It
    // is made before t0 to keep copying out of the time.
    Plan1k copy = made;
    auto t0 = Clock::now();
    auto r = h.apply_import(notes_core::host::ImportTarget{std::string("nb"), std::nullopt, std::nullopt},
                            std::move(copy.plan), std::move(copy.blobs));
    auto t1 = Clock::now();
    // Also checks the page count, so an import that brought in part of the plan would not be
    // reported as a fast one.
    if (!r || r->pages.size() != 1000) {
      state.SkipWithError("import failed");
      break;
    }
    // Adding up the snapshot sizes gives the exports a use, and DoNotOptimize below keeps the sum
    // alive.
    std::size_t bytes = 0;
    for (const auto& item : made.plan.items) {
      const auto& section = std::get<notes_core::plan::PlanItem::Section>(item.value);
      // The baseline adds the same sections and pages to its own notebook, so both notebooks grow
      // by 1000 pages per iteration and stay comparable. It does no work on the picture bytes.
      auto id = bare.create_section(std::nullopt, std::nullopt, section.name, h.now);
      for (const auto& page : section.pages) {
        mavo::MavoDoc d;
        d.start_auto_commit();
        (void)d.set_peer_id(61);
        auto built = model_notes::PageDoc::create_in(std::move(d), page.title, h.now);
        (void)built.import_blocks(page.blocks, h.now);
        bytes += built.doc.export_(mavo::ExportMode::snapshot())->size();
        (void)bare.create_page_with_doc(*id, std::nullopt, page.title, std::nullopt, h.now);
      }
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(bytes);
    (void)h.take_effects();
    ours += secs(t1 - t0);
    base += secs(t2 - t1);
    state.SetIterationTime(secs(t1 - t0));
  }
  state.counters["x_baseline"] = ours / base;
}
BENCHMARK(BM_import_1k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
