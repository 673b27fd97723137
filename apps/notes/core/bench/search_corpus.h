#pragma once
// The generated pages and query log that the search benchmarks share, in
// the native benchmark and in the report program that also runs under node.
#include <cstddef>
#include <string>
#include <vector>

namespace search_bench {

struct Page {
  std::string id, title, text;
};

struct Corpus {
  std::vector<Page> pages;
  std::vector<std::string> queries;
  std::size_t text_bytes = 0;
};

// 10,000 pages, built once per run with a fixed seed.
const Corpus& corpus();

struct Stats {
  double mean = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> us);

}  // namespace search_bench
