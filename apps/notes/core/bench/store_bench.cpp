// The folder store beside plain system calls doing the same work in the same
// run; "x_baseline" is the case's time over the baseline's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "notes_core/effects.h"
#include "notes_core/store/folder_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using notes_core::effects::Bytes;
using notes_core::effects::PersistEffect;
using notes_core::store::FolderStore;

fs::path scratch(const char* name) {
  const char* base = std::getenv("NOTES_BENCH_DIR");
  fs::path p = fs::path(base ? base : fs::temp_directory_path().string()) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// One Append of a typical edit (a few hundred bytes) against write +
// fdatasync of the same record on an open file.
void BM_append(benchmark::State& state) {
  fs::path dir = scratch("notes-bench-append");
  auto store = FolderStore::create(dir / "nb", "nb", "bench");
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  Bytes update(300, 0x5a);
  Bytes record = notes_core::effects::log_record(update);
  int fd = ::open((dir / "plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  std::vector<PersistEffect> batch{PersistEffect::append("nb", "pg-1", update)};
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = store->apply(batch);
    auto t1 = Clock::now();
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) || ::fdatasync(fd) != 0) {
      state.SkipWithError("plain write failed");
      break;
    }
    auto t2 = Clock::now();
    if (!r) {
      state.SkipWithError("apply failed");
      break;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
    base += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  ::close(fd);
  state.counters["x_baseline"] = base > 0 ? ours / base : 0;
  state.counters["baseline_us"] = benchmark::Counter(base * 1e6 / static_cast<double>(state.iterations()));
  fs::remove_all(dir);
}
BENCHMARK(BM_append)->UseManualTime()->Iterations(2000);

}  // namespace

