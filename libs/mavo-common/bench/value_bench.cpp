// Values and interned strings beside the plain standard types doing the same
// work: copying a list value (a reference count) against copying a vector of
// strings, and making an existing long name against making a std::string.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"

namespace {

using mavo_common::InternalString;
using mavo_common::MavoListValue;
using mavo_common::MavoValue;

constexpr int kItems = 1000;

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (int i = 0; i < kItems; ++i) out.push_back(fmt::format("list element number {:06}", i));
  return out;
}

void BM_CopyVectorOfStringsBaseline(benchmark::State& state) {
  const auto v = texts();
  for (auto _ : state) {
    auto copy = v;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyVectorOfStringsBaseline);

void BM_CopyListValue(benchmark::State& state) {
  const MavoValue v = MavoValue::from(texts());
  for (auto _ : state) {
    MavoValue copy = v;
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_CopyListValue);

void BM_CopyListValueThenMakeMut(benchmark::State& state) {
  // Copy on write: the first change pays for the copy of the elements.
  const MavoValue v = MavoValue::from(texts());
  for (auto _ : state) {
    MavoListValue copy = *v.as_list();
    benchmark::DoNotOptimize(&copy.make_mut());
  }
}
BENCHMARK(BM_CopyListValueThenMakeMut);

void BM_MakeStdStringBaseline(benchmark::State& state) {
  const std::string text = "a root container name";
  for (auto _ : state) {
    std::string s(text);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_MakeStdStringBaseline);

void BM_InternExistingLongName(benchmark::State& state) {
  const std::string text = "a root container name";
  const InternalString held(text);
  for (auto _ : state) {
    InternalString s(text);
    benchmark::DoNotOptimize(&s);
  }
}
BENCHMARK(BM_InternExistingLongName);

void BM_CopyInternedName(benchmark::State& state) {
  const InternalString held("a root container name");
  for (auto _ : state) {
    InternalString s = held;
    benchmark::DoNotOptimize(&s);
  }
}
BENCHMARK(BM_CopyInternedName);

void BM_MakeShortName(benchmark::State& state) {
  const std::string text = "bold";
  for (auto _ : state) {
    InternalString s(text);
    benchmark::DoNotOptimize(&s);
  }
}
BENCHMARK(BM_MakeShortName);

}  // namespace
