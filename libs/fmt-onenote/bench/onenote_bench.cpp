// Reading sections and packages, each beside a baseline in the same run: a
// copy of the same bytes, and the cabinet extraction alone. Peak heap bytes
// per input byte are reported as a counter.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "fmt_onenote/read.h"
#include "onenote_reader/cabinet.h"
#include "onenote_reader/one_ids.h"

namespace {
// Times section and package reads on inputs that are built once and cached in function-local
// statics, so building them stays out of the timed loops. The replaced global operator new and
// delete keep the live heap total and its peak in two atomics. The read benchmarks fetch their
// input, note the live total, set the peak down to it, run, and then hand the difference to
// peak_counter. That order matters, since building an input allocates too and must not be charged
// to the read.
std::atomic<std::size_t> g_live{0}, g_peak{0};
}

void* operator new(std::size_t n) {
  // The size sits in a 16-byte header, wider than the number itself, so the address handed out
  // keeps malloc's 16-byte alignment on 64-bit platforms.
  auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
  if (!p) throw std::bad_alloc();
  *p = n;
  std::size_t live = g_live += n;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has set one at least as high: with live 120 and peak 100, a rival's 150 ends it.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
  return reinterpret_cast<char*>(p) + 16;
}
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
  g_live -= *p;
  std::free(p);
}
// The header already holds the size, so the one passed in is not needed.
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

using namespace onenote_fixture;
namespace p = onenote_reader::prop;

// Gives each page 20 two-run paragraphs and a 3 by 3 table in one outline, plus the same
// 20,000-byte picture, so the content grows evenly with the page count.
Fixture large_section(int pages) {
  SectionBuilder sb;
  Bytes picture(20000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31);
  picture[0] = 0xFF; picture[1] = 0xD8; picture[2] = 0xFF;
  for (int n = 0; n < pages; ++n) {
    auto& pg = sb.page("Page " + std::to_string(n));
    Props bold;
    bold.flag(p::kBold).text(p::kFont, "Calibri").uint(p::kFontSize, 22);
    Props plain;
    plain.text(p::kFont, "Calibri").uint(p::kFontSize, 22);
    std::vector<std::uint32_t> els;
    for (int k = 0; k < 20; ++k)
      els.push_back(pg.element({pg.paragraph({{u"Some bold words ", bold},
                                              {u"and a longer stretch of plain text that follows them.", plain}})}));
    std::vector<std::vector<std::vector<std::uint32_t>>> rows;
    for (int r = 0; r < 3; ++r) {
      rows.emplace_back();
      for (int c = 0; c < 3; ++c) rows.back().push_back({pg.element({pg.text("cell text")})});
    }
    els.push_back(pg.element({pg.table(rows)}));
    pg.place(pg.outline(els, Props().f32(p::kOffsetHoriz, 1).f32(p::kOffsetVert, 1)));
    pg.place(pg.picture(picture, ".jpg", Props().f32(p::kOffsetHoriz, 2).f32(p::kOffsetVert, 9)));
  }
  return sb.fixture();
}

// The sections OneNote wrote, from the shared test data.
const char* const kSamples[] = {"New Section 1.one", "New Section Group/New Section 1.one",
                                "New Section Group/New Section 2.one", "non-legacy/New Section 1 2.one",
                                "non-legacy/New Section 2.one", "non-legacy/New Section 3.one"};

const Bytes& sample(std::size_t i) {
  static std::vector<Bytes> all = [] {
    std::vector<Bytes> out;
    for (const char* name : kSamples) {
      std::ifstream in(std::string(VELKORA_SHARED_DATA "/onenote/") + name, std::ios::binary);
      // A file that cannot be opened still adds an empty entry, which keeps the positions in step
      // with kSamples.
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return all[i];
}

// Numbers from 3 up are samples, so 8 is sample(5). The first call below 3 builds all three
// generated inputs, whichever one is asked for.
const Bytes& input(int which) {
  if (which >= 3) return sample(static_cast<std::size_t>(which - 3));
  static const Bytes typical_pk = [] {
    return write_packaged(large_section(3));
  }();
  static const Bytes large_pk = write_packaged(large_section(300));
  static const Bytes large_rs = write_revision_store(large_section(300));
  switch (which) {
    case 0: return typical_pk;
    case 1: return large_pk;
    default: return large_rs;
  }
}

const Bytes& package() {
  // Built once per process. An empty result means gcab failed, and it is cached too, so callers
  // test for it and report an error.
  static const Bytes cab = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("onenote-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto put = [&](const std::string& name, const Bytes& b) {
      // The temporary stream closes at the end of this statement, so the file is complete on disk
      // before gcab reads it.
      std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                          static_cast<std::streamsize>(b.size()));
    };
    put("Open Notebook.onetoc2", write_packaged(toc_fixture({"A.one", "B.one"})));
    put("A.one", write_packaged(large_section(100)));
    put("B.one", write_revision_store(large_section(100)));
    std::string out = (dir / "n.onepkg").string();
    std::string cmd = "cd '" + dir.string() + "' && gcab -c -z n.onepkg 'Open Notebook.onetoc2' A.one B.one";
    Bytes bytes;
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(out, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return bytes;
  }();
  return cab;
}

void peak_counter(benchmark::State& state, std::size_t base, std::size_t input_size) {
  // The callers set g_peak to base and it can then only rise, so the difference cannot go below
  // zero. A base of 100, a peak of 500 and 200 input bytes give 2; an empty input divides by 1.
  state.counters["peak_per_input_byte"] =
      static_cast<double>(g_peak.load() - base) / static_cast<double>(input_size ? input_size : 1);
}

void BM_CopySection(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Bytes copy(in.size());
    std::memcpy(copy.data(), in.data(), in.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_ReadSection(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  std::size_t base = g_live.load();
  // Drops the peak left by earlier work. It is not reset between iterations, so the counter shows
  // the highest of them.
  g_peak = base;
  for (auto _ : state) {
    auto r = fmt_onenote::read_section(in, "bench.one");
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  peak_counter(state, base, in.size());
}

void BM_ExtractPackage(benchmark::State& state) {
  const Bytes& cab = package();
  if (cab.empty()) return state.SkipWithError("gcab did not make the package");
  for (auto _ : state) {
    auto files = onenote_reader::extract_cabinet(cab, {});
    if (!files) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(files);
  }
}

void BM_ReadPackage(benchmark::State& state) {
  const Bytes& cab = package();
  if (cab.empty()) return state.SkipWithError("gcab did not make the package");
  std::size_t base = g_live.load();
  g_peak = base;
  for (auto _ : state) {
    auto r = fmt_onenote::read_package(cab, "bench.onepkg");
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  peak_counter(state, base, cab.size());
}

// 0: a small section (packaged), 1: 300 pages packaged, 2: 300 pages revision
// store, 3 to 8: the samples in the order of kSamples
BENCHMARK(BM_CopySection)->DenseRange(0, 8);
BENCHMARK(BM_ReadSection)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPackage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
