// Desktop commands through the handler (framing, locks, reply) on real
// files in a temporary folder, each beside the bare operation it wraps.
// Counter x_baseline: the command's time over the baseline's.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <benchmark/benchmark.h>

#include "../tests/commands_harness.h"
#include "notes_core/dispatch/binary.h"
#include "notes_core/dispatch/dispatch.h"
#include "notes_core/store/folder_store.h"

namespace {

using namespace app_notes_test;
using Clock = std::chrono::steady_clock;
using notes_core::effects::Bytes;
using notes_core::effects::PersistEffect;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The command's ratio, and the longest hold of the engine's and the
// registry's locks during the run, in microseconds.
void report(benchmark::State& state, double ours, double theirs) {
  // Both arguments are totals over the same iterations, so their ratio needs no division by the
  // count: 3 s against 2 s gives 1.5.
  state.counters["x_baseline"] = ours / theirs;
  state.counters["notes_hold_us"] = double(app_notes_lib::longest_hold_ns(app_notes_lib::Held::Notes)) / 1e3;
  state.counters["folder_hold_us"] = double(app_notes_lib::longest_hold_ns(app_notes_lib::Held::Folders)) / 1e3;
}

// Borrows the string's bytes without copying them, so the string must outlive the view.
notes_core::effects::ByteView view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Small updates of one notebook document, one per change, after its whole history.
std::vector<std::string> updates(std::size_t n) {
  notes_core::host::NotesHost src("bench");
  notes_core::dispatch::dispatch_with(src, R"({"type":"createNotebook","name":"B","id":"nb-1","now":1})");
  std::vector<std::string> out;
  // An empty version vector asks for everything, so entry 0 is the whole history and the later
  // entries build on it. For n = 2000 the result has 2001 entries.
  out.push_back(chars(*src.export_updates("nb-1", {})));
  for (std::size_t i = 0; i < n; ++i) {
    // Read before the rename, so the export after it carries that one change and nothing older.
    Bytes before = *src.version_vector("nb-1");
    notes_core::dispatch::dispatch_with(
        src, R"({"type":"renameNotebook","notebook":"nb-1","name":"B)" + std::to_string(i) + R"(","now":2})");
    out.push_back(chars(*src.export_updates("nb-1", before)));
  }
  return out;
}

// Feeds the same updates to two separate hosts, one behind the command handler and one called
// directly. Neither sees the other's imports, so both do comparable work at each step.
void import_keystroke(benchmark::State& state) {
  auto ups = updates(2000);
  Harness h("bench");
  h.ask(R"({"type":"createNotebook","name":"B","id":"nb-1","now":1})");
  notes_core::host::NotesHost base("base");
  notes_core::dispatch::dispatch_with(base, R"({"type":"createNotebook","name":"B","id":"nb-1","now":1})");
  // Both hosts take the full history first, outside the clock, because each later update depends
  // on it.
  h.call_bytes("import_updates", frame(R"({"doc":"nb-1"})", ups[0]));
  notes_core::dispatch::binary::import_updates(base, "nb-1", view(ups[0]));
  double ours = 0, theirs = 0;
  // Placed after the setup so that the reported lock holds come from the measured loop and not
  // from the preparation.
  app_notes_lib::reset_longest_holds();
  std::size_t i = 1;
  for (auto _ : state) {
    // Wraps to 1, not 0, so the large first entry stays out of the timing.
    if (i == ups.size()) i = 1;  // re-imports are known updates: still the full road
    auto t = Clock::now();
    // The framed body is built inside the timed span, so its cost counts towards the command.
    benchmark::DoNotOptimize(h.call_bytes("import_updates", frame(R"({"doc":"nb-1"})", ups[i])));
    ours += since(t);
    t = Clock::now();
    benchmark::DoNotOptimize(notes_core::dispatch::binary::import_updates(base, "nb-1", view(ups[i])));
    theirs += since(t);
    ++i;
  }
  report(state, ours, theirs);
}
BENCHMARK(import_keystroke)->Unit(benchmark::kMicrosecond);

// 40 appends on 2 documents, beside write + fdatasync of the same records.
void store_apply_burst(benchmark::State& state) {
  Harness h("bench");
  std::vector<PersistEffect> burst;
  // Odd i goes to d1 and even i to d2, 20 records each. The baseline splits its records over two
  // files by the same parity.
  for (int i = 0; i < 40; ++i) burst.push_back(PersistEffect::append("nb-1", i % 2 ? "d1" : "d2", Bytes(60, 'k')));
  std::string body = frame("{}", chars(notes_core::effects::encode_effects(burst)));
  // One call outside the clock, before the holds are reset, so the first write to this notebook is
  // not part of the measurement.
  h.call_bytes("store_apply", body);
  fs::path raw = h.dir / "raw";
  fs::create_directories(raw);
  int fds[2] = {::open((raw / "a").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644),
                ::open((raw / "b").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)};
  double ours = 0, theirs = 0;
  app_notes_lib::reset_longest_holds();
  for (auto _ : state) {
    auto t = Clock::now();
    auto a = h.call_bytes("store_apply", body);
    ours += since(t);
    if (!a.ok()) state.SkipWithError(a.data.c_str());
    t = Clock::now();
    // Each record is encoded within the baseline's time as well. The sync comes once per file
    // after all 40 writes, so a burst costs the baseline two syncs and not 40.
    for (int i = 0; i < 40; ++i) {
      auto rec = notes_core::effects::log_record(burst[i].bytes);
      if (::write(fds[i % 2], rec.data(), rec.size()) < 0) state.SkipWithError("write");
    }
    ::fdatasync(fds[0]);
    ::fdatasync(fds[1]);
    theirs += since(t);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  report(state, ours, theirs);
}
BENCHMARK(store_apply_burst)->Unit(benchmark::kMillisecond)->Iterations(20);

// 500 new 64 KB blobs, beside write_atomic of the same bytes.
void store_apply_blobs(benchmark::State& state) {
  Harness h("bench");
  double ours = 0, theirs = 0;
  app_notes_lib::reset_longest_holds();
  std::uint32_t round = 0;
  for (auto _ : state) {
    std::vector<PersistEffect> blobs;
    for (int i = 0; i < 500; ++i) {
      // The fill byte repeats every 256 blobs: i = 0 and i = 256 would hold equal bytes without
      // the tag written over the start.
      Bytes b(64 * 1024, static_cast<std::uint8_t>(i));
      // Unique across rounds as long as i stays below 1000: blob 7 of round 1 gets 1007. blob_id
      // sees only the bytes, so equal content would give an equal id and no longer a new blob.
      std::uint32_t tag = round * 1000 + static_cast<std::uint32_t>(i);
      std::memcpy(b.data(), &tag, sizeof tag);
      // The id has to be computed before the next statement moves the bytes away.
      std::string id = notes_core::effects::blob_id(b);
      blobs.push_back(PersistEffect::put_blob("nb-1", id, std::move(b)));
    }
    ++round;
    std::string body = frame("{}", chars(notes_core::effects::encode_effects(blobs)));
    auto t = Clock::now();
    auto a = h.call_bytes("store_apply", body);
    ours += since(t);
    if (!a.ok()) state.SkipWithError(a.data.c_str());
    // round has been raised already, so the first folder is raw1. A new folder for each round
    // keeps the baseline creating files instead of replacing them.
    fs::path raw = h.dir / ("raw" + std::to_string(round));
    fs::create_directories(raw);
    t = Clock::now();
    for (const auto& e : blobs) (void)notes_core::store::write_atomic(raw / e.doc, e.bytes);
    theirs += since(t);
  }
  report(state, ours, theirs);
}
// The count is fixed because each round writes 500 blobs of 65,536 bytes twice, about 62.5 MiB in
// all.
BENCHMARK(store_apply_blobs)->Unit(benchmark::kMillisecond)->Iterations(2);

// store_load of a folder of 10,001 documents (about 4 KB snapshot and 20
// log records each), beside reading the same files into one buffer.
void store_load_10k(benchmark::State& state) {
  Harness h("bench");
  const int docs = static_cast<int>(state.range(0));
  std::vector<PersistEffect> fill;
  for (int d = 0; d < docs; ++d) {
    std::string id = "doc-" + std::to_string(d);
    fill.push_back(PersistEffect::replace("nb-1", id, Bytes(4096, 's')));
    for (int r = 0; r < 20; ++r) fill.push_back(PersistEffect::append("nb-1", id, Bytes(40, 'u')));
  }
  // Fills the folder through the registry directly, without framing or a command; only the loads
  // below are measured.
  h.app.folders->folders.apply(std::move(fill), nullptr);
  fs::path folder = h.app.folders->folders.registry().at("nb-1");
  // The paths are gathered once before the loop, so the baseline's time holds opening, reading and
  // closing, but no directory walk.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  double ours = 0, theirs = 0;
  app_notes_lib::reset_longest_holds();
  for (auto _ : state) {
    // A fresh registry each time, so the folder is opened and read whole.
    h.app.open_states(h.dir / "app", h.dir / "notes");
    auto t = Clock::now();
    auto a = h.call("store_load", R"({"notebook":"nb-1"})");
    ours += since(t);
    // The snapshots alone come to 10,001 × 4096 = 40,964,096 bytes, so a shorter reply cannot hold
    // every document and its time would mean nothing.
    if (!a.ok() || a.data.size() < static_cast<std::size_t>(docs) * 4096) state.SkipWithError("store_load answered short");
    t = Clock::now();
    std::string all;
    char buf[1 << 16];
    for (const auto& f : files) {
      int fd = ::open(f.c_str(), O_RDONLY);
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    theirs += since(t);
    benchmark::DoNotOptimize(all);
  }
  report(state, ours, theirs);
}
BENCHMARK(store_load_10k)->Arg(10001)->Unit(benchmark::kMillisecond)->Iterations(3);

// export_update_chunks of a 10,000-edit document at 512 KiB, beside the host alone.
void export_chunks(benchmark::State& state) {
  Harness h("bench");
  h.ask(R"({"type":"createNotebook","name":"B","id":"nb-1","now":1})");
  for (int i = 0; i < 10000; ++i) {
    // The edits go straight to the harness's own host, which skips the handler during setup and
    // leaves the document where the command will find it.
    notes_core::dispatch::dispatch_with(
        *h.app.notes.host, R"({"type":"renameNotebook","notebook":"nb-1","name":"N)" + std::to_string(i) + R"(","now":2})");
  }
  double ours = 0, theirs = 0;
  app_notes_lib::reset_longest_holds();
  for (auto _ : state) {
    auto t = Clock::now();
    auto a = h.call_bytes("export_update_chunks", frame(R"({"doc":"nb-1","maxBytes":524288})"));
    ours += since(t);
    benchmark::DoNotOptimize(a);
    t = Clock::now();
    // Runs on the same host and document as the command. 512 * 1024 equals the 524288 in the
    // request; change both together, or the two sides cut different chunks.
    auto b = h.app.notes.host->export_update_chunks("nb-1", {}, 512 * 1024);
    theirs += since(t);
    benchmark::DoNotOptimize(b);
  }
  report(state, ours, theirs);
}
BENCHMARK(export_chunks)->Unit(benchmark::kMillisecond);

}  // namespace

