// The one entry point of this library's benchmark binary.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
