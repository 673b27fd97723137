// Reading a framed 16 MiB body into its record and payload, beside one
// memcpy of the payload.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <string>

#include <benchmark/benchmark.h>

#include "app_notes_lib/args.h"

namespace {

std::string framed() {
  std::string json = R"({"notebook":"nb-0123456789abcdef","doc":"pg-0123456789abcdef"})";
  std::string body;
  auto n = static_cast<std::uint32_t>(json.size());
  // Writes the length lowest byte first: the JSON is 62 bytes long, so the header is 3e 00 00 00.
  for (int i = 0; i < 4; ++i) body += static_cast<char>((n >> (8 * i)) & 0xff);
  body += json;
  body.append(16 << 20, '\x5a');
  return body;
}

// Returns the median of five runs, so one slow or fast outlier does not move the baseline. Each
// timed span also covers allocating and zero-filling the destination string.
double memcpy_seconds(const std::string& body) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string copy(body.size() - 70, '\0');
    std::memcpy(copy.data(), body.data() + 70, copy.size());
    benchmark::DoNotOptimize(copy);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

// x_baseline: the reader against one memcpy of the payload.
void args_16mib(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the body is built once.
  static const std::string body = framed();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = app_notes_lib::args<app_notes_lib::NbDoc>(app_notes_lib::Body::bytes(body));
    benchmark::DoNotOptimize(r);
    // The clock is read before r goes out of scope, so releasing the result is not counted.
    // memcpy_seconds leaves out the release of its copy in the same way.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double per = total / static_cast<double>(state.iterations());
  const double base = memcpy_seconds(body);
  state.counters["ms"] = per * 1e3;
  state.counters["baseline_ms"] = base * 1e3;
  state.counters["x_baseline"] = per / base;
}

BENCHMARK(args_16mib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
