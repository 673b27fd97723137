// The search index's build and query log over the generated pages, as a
// plain program: it runs natively and under node, so the two builds'
// figures can be set side by side. Prints one JSON object.
#include <chrono>
#include <cstdio>
#include <vector>

#include "../search_corpus.h"
#include "notes_core/search/index.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

}  // namespace

int main() {
  using namespace search_bench;
  const Corpus& c = corpus();
  notes_core::search::SearchIndex index;
  const auto t = Clock::now();
  for (const Page& p : c.pages) index.upsert("nb", p.id, p.title, p.text);
  const double build_us = micros_since(t);
  std::vector<double> us;
  std::size_t hits = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& q : c.queries) {
      const auto q0 = Clock::now();
      hits += index.search(q, std::nullopt, 50).size();
      us.push_back(micros_since(q0));
    }
  }
  const Stats s = stats(us);
  std::printf(
      "{\"pages\":%zu,\"queries\":%zu,\"build_ms\":%.1f,\"bytes\":%zu,\"text_bytes\":%zu,"
      "\"query_mean_us\":%.1f,\"query_p99_us\":%.1f,\"query_max_us\":%.1f,\"hits\":%zu}\n",
      c.pages.size(), c.queries.size(), build_us / 1000, index.memory().total(), c.text_bytes, s.mean, s.p99,
      s.max, hits);
  return c.pages.empty() ? 1 : 0;
}
