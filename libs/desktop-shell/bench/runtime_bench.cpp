// The task run time's hand-off alone: a no-op job posted to a pool and its
// reply awaited, beside calling the job on the same thread.
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>
#include <memory>

#include <benchmark/benchmark.h>

#include "desktop_shell/runtime.h"

namespace {

using desktop_shell::Pool;

// Post, then wait for the job's reply as the command tests do (a future).
void pool_round_trip(benchmark::State& state) {
  Pool pool(4);
  for (auto _ : state) {
    auto reply = std::make_shared<std::promise<int>>();
    auto got = reply->get_future();
    pool.submit([reply] { reply->set_value(1); });
    benchmark::DoNotOptimize(got.get());
  }
}
BENCHMARK(pool_round_trip)->Unit(benchmark::kMicrosecond);

// The same with the runtime's own hand-back of the reply.
void pool_handoff(benchmark::State& state) {
  Pool pool(4);
  for (auto _ : state) {
    desktop_shell::Handoff done;
    int reply = 0;
    pool.submit([&] {
      reply = 1;
      done.open();
    });
    done.wait();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(pool_handoff)->Unit(benchmark::kMicrosecond);

// A blocking job awaited by the runtime itself.
void blocking_round_trip(benchmark::State& state) {
  desktop_shell::TaskRuntime runtime(4, 8);
  for (auto _ : state) {
    auto r = runtime.blocking([] { return 1; });
    benchmark::DoNotOptimize(r);
  }
  runtime.shutdown(std::chrono::seconds(5));
}
BENCHMARK(blocking_round_trip)->Unit(benchmark::kMicrosecond);

double process_cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// What idle pools cost: the process's CPU time over 20 ms after a job,
// counter idle_cpu_us (a few tens of microseconds of waiting awake, then nothing).
void pool_idle_cpu(benchmark::State& state) {
  desktop_shell::TaskRuntime runtime(4, 8);
  double idle = 0;
  for (auto _ : state) {
    desktop_shell::Handoff done;
    runtime.spawn([&done] { done.open(); });
    done.wait();
    double before = process_cpu_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idle += process_cpu_us() - before;
  }
  state.counters["idle_cpu_us"] = idle / double(state.iterations());
  runtime.shutdown(std::chrono::seconds(5));
}
BENCHMARK(pool_idle_cpu)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
