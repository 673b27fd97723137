// Opening a large notebook folder and switching pages, each beside the
// plain work it stands on, in the same run; "x_baseline" is the ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "notes_core/host/host.h"
#include "notes_core/store/folder_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using notes_core::effects::Bytes;
using notes_core::host::NotesHost;
using notes_core::store::FolderStore;

// 50 sections of 200 pages make the 10,000 pages. The built folder is reused between runs, so a
// change to these constants shows only after the old folder is deleted.
constexpr int kSections = 50;
constexpr int kPagesPerSection = 200;
constexpr int kLoggedPages = 20;
constexpr int kLogRecords = 100;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Repeats a phrase until the text has at least 2000 characters; for page 7 the phrase is 45 long,
// so 45 repeats give 2025. The number in the phrase makes each page's text different.
std::string filler(int i) {
  std::string s;
  while (s.size() < 2000) s += "note " + std::to_string(i) + " about lunar gardens and quiet rivers; ";
  return s;
}

// The extra pair of braces around the text node matters: it makes "content" an array holding one
// object, where one pair fewer would make it the object itself.
nlohmann::json para(const std::string& t) {
  return nlohmann::json{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", t}}}}};
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Builds the folder once per run: 10,000 pages of ~2 KB text, 20 of them
// with 100-record logs.
const fs::path& folder_10k() {
  // The static initializer runs the builder at most once per process, and later callers get the
  // same path. Setup failures abort, since there is no benchmark state here to report them to.
  static fs::path root = [] {
    const char* base = std::getenv("NOTES_BENCH_DIR");
    fs::path r = fs::path(base ? base : fs::temp_directory_path().string()) / "notes-bench-10k";
    // The marker is written after everything else, so a folder left by an interrupted build lacks
    // it and is removed and built anew.
    if (fs::exists(r / "ready")) return r;
    fs::remove_all(r);
    // Has to come before the writes below, because an ofstream does not create missing
    // directories.
    auto store = FolderStore::create(r, "nb", "Bench");
    if (!store) std::abort();
    NotesHost h = NotesHost::with_peers("bench", 11, 12);
    h.now = 1700000000000;
    if (!h.create_notebook("Bench", std::string("nb"))) std::abort();
    auto* nb = *h.notebook_doc("nb");
    int n = 0;
    for (int s = 0; s < kSections; ++s) {
      auto section = nb->create_section(std::nullopt, std::nullopt, "Section " + std::to_string(s), h.now);
      for (int p = 0; p < kPagesPerSection; ++p, ++n) {
        auto page = nb->create_page_with_doc(*section, std::nullopt, "Page " + std::to_string(n), std::nullopt, h.now);
        auto doc = model_notes::PageDoc::from_bytes({}, {});
        if (!page || !doc) std::abort();
        (void)notes_core::host::own(doc->doc, 11);
        (void)doc->import_blocks({para(filler(n))}, h.now);
        doc->doc.commit();
        // The snapshot is taken before the logged edits, so those edits exist only in the log and
        // loading the page has to replay them.
        write_file(r / "docs" / (page->doc_id + ".snapshot"), *notes_core::host::snapshot_of(doc->doc));
        // n counts pages across sections, so the logged pages are the first 20 of the first
        // section.
        if (n < kLoggedPages) {
          Bytes log;
          for (int k = 0; k < kLogRecords; ++k) {
            // Taken anew for each record, so that a record holds one edit alone and the 100
            // records follow on from each other.
            mavo::VersionVector from = doc->doc.oplog_vv();
            (void)doc->import_blocks({para("edit " + std::to_string(k))}, h.now + k);
            doc->doc.commit();
            notes_core::effects::append_log_record(log, *doc->doc.export_(mavo::ExportMode::updates(from)));
          }
          write_file(r / "docs" / (page->doc_id + ".log"), log);
        }
      }
    }
    // Written after the loops, so the notebook document lists every page. Its stem "nb" is what
    // the baseline in BM_open_10k uses to tell it from the pages.
    write_file(r / "docs" / "nb.snapshot", *nb->snapshot());
    std::ofstream(r / "ready") << "ok";
    return r;
  }();
  return root;
}

// The highest resident size the process has reached, in KiB on Linux. It never falls, so it also
// counts building the folder, if this run did that, and any benchmark that ran earlier.
long peak_kib() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Bytes plain_read(const fs::path& p) {
  Bytes out(fs::file_size(p));
  int fd = ::open(p.c_str(), O_RDONLY);
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so the loop goes on from the offset reached until
  // the buffer is full or read returns zero or an error.
  while (got < out.size()) {
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return out;
}

void BM_open_10k(benchmark::State& state) {
  const fs::path& root = folder_10k();
  double read_ours = 0, load_ours = 0, read_base = 0, load_base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto store = FolderStore::open(root);
    auto docs = store->read_docs();
    auto t1 = Clock::now();
    NotesHost h = NotesHost::with_peers("bench", 21, 22);
    // Each snapshot is moved into the host, so docs is spent after this loop. It is local to the
    // iteration, and the next one reads the folder again.
    for (auto& d : docs->docs) (void)h.load_doc("nb", d.id, std::move(d.snapshot), d.log);
    auto opened = h.open_notebook("nb");
    auto t2 = Clock::now();
    if (!opened) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened);
    // Baseline: the reads alone, then each page built, indexed and entered.
    auto t3 = Clock::now();
    std::vector<std::pair<std::string, Bytes>> files;
    // The plain reads take in every file under docs, logs included, and keep the stem as the id.
    for (const auto& e : fs::directory_iterator(root / "docs")) files.emplace_back(e.path().stem().string(), plain_read(e.path()));
    auto t4 = Clock::now();
    notes_core::search::SearchIndex entries;
    for (auto& [id, bytes] : files) {
      // The notebook document is not a page and is left out of the index; files that from_bytes
      // does not accept are passed over as well.
      if (id == "nb") continue;
      auto page = model_notes::PageDoc::from_bytes(bytes, {});
      if (!page) continue;
      auto data = page->index_data();
      entries.upsert_if_changed("nb", id, id, data.text);
    }
    auto t5 = Clock::now();
    read_ours += secs(t1 - t0);
    load_ours += secs(t2 - t1);
    read_base += secs(t4 - t3);
    load_base += secs(t5 - t4);
    state.SetIterationTime(secs(t2 - t0));
  }
  // A ratio of sums over all iterations, so a slow iteration weighs by its length. The next
  // counter compares the reading part alone.
  state.counters["x_baseline"] = (read_ours + load_ours) / (read_base + load_base);
  state.counters["read_docs_x_reads"] = read_ours / read_base;
  state.counters["read_docs_s"] = read_ours / static_cast<double>(state.iterations());
  state.counters["load_open_s"] = load_ours / static_cast<double>(state.iterations());
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_open_10k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_switch_page(benchmark::State& state) {
  const fs::path& root = folder_10k();
  auto store = FolderStore::open(root);
  auto docs = store->read_docs();
  NotesHost h = NotesHost::with_peers("bench", 31, 32);
  for (const auto& d : docs->docs) (void)h.load_doc("nb", d.id, d.snapshot, d.log);
  if (!h.open_notebook("nb")) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<std::string> ids;
  for (const auto& [id, slot] : h.notebooks.at("nb")->slots) {
    // Takes the first two pages whose slots have no log, so that neither side of a switch carries
    // log records.
    if (ids.size() < 2 && slot.log.empty()) ids.push_back(id);
  }
  std::string a = ids[0], b = ids[1];
  // The loop relies on a being open and b closed at the start of each iteration; this call sets
  // that up for the first one.
  if (!h.open_page(a)) state.SkipWithError("open_page failed");
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto closed = h.close_page(a);
    auto opened = h.open_page(b);
    auto t1 = Clock::now();
    if (!closed || !opened) {
      state.SkipWithError("switch failed");
      break;
    }
    // Baseline: the first page's snapshot out, the second page built.
    auto& slot = h.notebooks.at("nb")->slots.at(b);
    auto snap = notes_core::host::snapshot_of(slot.open->doc);
    auto built = model_notes::PageDoc::from_bytes(*snap, {});
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(built);
    ours += secs(t1 - t0);
    base += secs(t3 - t1);
    state.SetIterationTime(secs(t1 - t0));
    // Page b is now the open one, so swapping the names restores the rule that a is open and b
    // closed. The 200 iterations go back and forth between the same two pages.
    std::swap(a, b);
  }
  state.counters["x_baseline"] = ours / base;
}
BENCHMARK(BM_switch_page)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
