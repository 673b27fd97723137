// Serving the page scheme: resolving a path and unpacking its asset into a
// response buffer, beside a bare BrotliDecoderDecompress of the same bytes.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop_shell/assets.h"

namespace {

// Holds four generated assets, compressed once up front. keys, packed and sizes share an index,
// while assets is sorted by key and does not follow it.
struct Table {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> packed;
  std::vector<std::size_t> sizes;
  std::vector<desktop_shell::Asset> assets;

  Table() {
    const std::pair<const char*, std::size_t> files[] = {
        {"/assets/app-AAAAAAAA.wasm", 4 << 20}, {"/assets/index-BBBBBBBB.js", 700 << 10},
        {"/assets/index-CCCCCCCC.css", 53 << 10}, {"/index.html", 1109}};
    // A fixed seed gives the same text, and so the same work, on every run.
    std::uint32_t x = 12345;
    for (auto [key, size] : files) {
      std::string text;
      text.reserve(size);
      while (text.size() < size) {
        x = x * 1103515245 + 12345;
        static const char* words[] = {"function ", "const ", "return ", "(a, b) ", "{ ", "} ", "this.", "0x1f, "};
        text += words[(x >> 16) % 8];
        // Scatters numbers among the words, so the text isn't made of eight phrases alone.
        if ((x >> 8) % 5 == 0) text += std::to_string(x % 977);
      }
      // The last word can overshoot the target, so the text is cut to its exact size.
      text.resize(size);
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(size) + 16);
      // Goes in as the buffer's capacity and comes back as the packed length.
      std::size_t n = out.size();
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size,
                            reinterpret_cast<const std::uint8_t*>(text.data()), &n, out.data());
      out.resize(n);
      keys.push_back(key);
      packed.push_back(std::move(out));
      sizes.push_back(size);
    }
    // Runs only once keys and packed are complete, so their growth can't move data an entry refers
    // to.
    for (std::size_t i = 0; i < keys.size(); ++i) assets.push_back({keys[i], packed[i]});
    std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.key < b.key; });
  }
};

const Table& table() {
  // Built on the first call, which serve_assets makes before its timed loop, so compression isn't
  // measured.
  static Table t;
  return t;
}

void unpack_all_bare(const Table& t) {
  for (std::size_t i = 0; i < t.keys.size(); ++i) {
    // Allocated inside the timed function, so the baseline also pays for its output buffer.
    std::string out(t.sizes[i], '\0');
    std::size_t n = out.size();
    BrotliDecoderDecompress(t.packed[i].size(), t.packed[i].data(), &n,
                            reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out);
  }
}

double seconds_of(void (*f)(const Table&), const Table& t) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    f(t);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  // The median of five sorted runs, so one slow run doesn't shift the baseline.
  return runs[2];
}

// Every asset resolved by its path and unpacked into a response buffer;
// x_baseline is the time against bare BrotliDecoderDecompress of the same.
void serve_assets(benchmark::State& state) {
  const auto& t = table();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // One iteration serves all four assets, matching the work of one baseline run.
    for (const auto& key : t.keys) {
      const auto* a = desktop_shell::resolve_asset(t.assets, key);
      auto body = desktop_shell::unpack(*a);
      benchmark::DoNotOptimize(body);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double per = total / static_cast<double>(state.iterations());
  // Measured after the loop, so it adds nothing to the benchmark's own time.
  const double base = seconds_of(unpack_all_bare, t);
  state.counters["ms"] = per * 1e3;
  state.counters["baseline_ms"] = base * 1e3;
  // 1.0 would mean that resolving and unpacking cost no more than bare decompression.
  state.counters["x_baseline"] = per / base;
}

BENCHMARK(serve_assets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
