#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop_shell/runtime.h"

namespace {

using desktop_shell::Handoff;
using desktop_shell::Job;
using desktop_shell::Pool;
using desktop_shell::TaskRuntime;
using namespace std::chrono_literals;

// Counts the live copies of a capture, so a job that leaks or frees twice shows.
struct Tracked {
  static inline std::atomic<int> live{0};
  std::unique_ptr<int> value;
  explicit Tracked(int v) : value(std::make_unique<int>(v)) { ++live; }
  Tracked(Tracked&& o) noexcept : value(std::move(o.value)) { ++live; }
  ~Tracked() { --live; }
};

// Holds a one-thread pool's worker until `open`.
struct Gate {
  Handoff entered;
  Handoff release;
  Job job() {
    return [this] {
      entered.open();
      release.wait();
    };
  }
};

TEST(Job, RunsAndFreesSmallAndLargeCaptures) {
  int ran = 0;
  {
    Tracked small(1);
    std::array<char, 200> big{};
    big[0] = 2;
    Job a([&ran, t = std::move(small)] { ran += *t.value; });
    Job b([&ran, t = Tracked(10), big] { ran += *t.value + big[0]; });
    Job moved = std::move(b);
    EXPECT_FALSE(b);
    a();
    moved();
    Job reassigned([] {});
    reassigned = std::move(a);
    reassigned();
    EXPECT_EQ(Tracked::live.load(), 3);  // `small`, emptied, and the two captures
  }
  EXPECT_EQ(ran, 1 + 12 + 1);
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(Pool, ManySubmittersEveryJobRunsOnce) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::atomic<int>> runs(kThreads * kEach);
  {
    Pool pool(4);
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
      submitters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          ASSERT_TRUE(pool.submit([&runs, n = t * kEach + i, keep = Tracked(t * kEach + i)] { runs[n].fetch_add(1); }));
          if (i % 64 == 0) std::this_thread::sleep_for(100us);  // let workers park between bursts
        }
      });
    }
    for (auto& s : submitters) s.join();
    EXPECT_TRUE(pool.close_and_drain(30s));
    EXPECT_EQ(pool.busy(), 0u);
  }
  for (auto& r : runs) ASSERT_EQ(r.load(), 1);
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(Pool, ShutdownWhileQueuedDrainsInOrderAndRefusesMore) {
  Pool pool(1);
  Gate gate;
  ASSERT_TRUE(pool.submit(gate.job()));
  gate.entered.wait();
  // More than the ring holds at first, all behind the busy worker.
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.submit([&order, i, t = Tracked(i)] { order.push_back(i); }));
  EXPECT_EQ(pool.busy(), 101u);
  EXPECT_FALSE(pool.close_and_drain(5ms));
  bool late_ran = false;
  EXPECT_FALSE(pool.submit([&late_ran, t = Tracked(-1)] { late_ran = true; }));
  EXPECT_EQ(Tracked::live.load(), 100);  // the refused job's capture is gone
  gate.release.open();
  EXPECT_TRUE(pool.close_and_drain(30s));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(Pool, DestroyedWithQueuedJobsRunsThem) {
  std::atomic<int> ran{0};
  {
    Pool pool(2);
    for (int i = 0; i < 50; ++i) pool.submit([&ran] {
        std::this_thread::sleep_for(50us);
        ++ran;
      });
  }
  EXPECT_EQ(ran.load(), 50);
}

// One job after another, with pauses long enough to park, stays on one
// worker: the last one parked is woken first, its caches still warm.
TEST(Pool, SequentialJobsStayOnTheLastWorker) {
  Pool pool(4);
  std::vector<std::thread::id> ran;
  {
    // Every worker started: four jobs that wait for one another.
    std::atomic<int> in{0};
    for (int i = 0; i < 4; ++i) pool.submit([&in] {
        ++in;
        while (in.load() < 4) std::this_thread::yield();
      });
    while (in.load() < 4 || pool.busy() != 0) std::this_thread::yield();
    std::this_thread::sleep_for(1ms);
  }
  for (int round = 0; round < 20; ++round) {
    Handoff done;
    ASSERT_TRUE(pool.submit([&] {
      ran.push_back(std::this_thread::get_id());
      done.open();
    }));
    done.wait();
    while (pool.busy() != 0) std::this_thread::yield();
    if (round % 2 == 1) std::this_thread::sleep_for(1ms);  // past the spin: parked
  }
  for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], ran.front()) << "round " << i;
}

TEST(Handoff, OpenedBeforeDuringAndAfterTheWaitersPark) {
  // Opened at once (the waiter may still spin) and after it has parked.
  for (auto delay : {0us, 1us, 200us, 3000us}) {
    for (int round = 0; round < 20; ++round) {
      int reply = 0;
      Handoff done;  // on the stack: gone as soon as wait returns
      std::thread t([&, delay] {
        std::this_thread::sleep_for(delay);
        reply = round + 1;
        done.open();
      });
      done.wait();
      EXPECT_EQ(reply, round + 1);
      t.join();
    }
  }
  Handoff early;
  early.open();
  early.wait();
}

TEST(TaskRuntime, BlockingAnswersValuesFailuresAndClosing) {
  TaskRuntime rt(2, 2);
  EXPECT_EQ(*rt.blocking([] { return 7; }), 7);
  auto moved = rt.blocking([p = std::make_unique<int>(3)]() mutable { return std::move(p); });
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(**moved, 3);
  int side = 0;
  EXPECT_TRUE(rt.blocking([&side] { side = 1; }).has_value());
  EXPECT_EQ(side, 1);
  // A quick throw reaches a waiter still spinning; a slow one a parked waiter.
  auto quick = rt.blocking([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(quick.has_value());
  EXPECT_EQ(quick.error(), "task panicked: boom");
  auto slow = rt.blocking([] {
    std::this_thread::sleep_for(3ms);
    throw 5;
  });
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "task panicked: unknown exception");
  auto parked = rt.blocking([] {
    std::this_thread::sleep_for(3ms);
    return std::string(100, 'x');
  });
  EXPECT_EQ(*parked, std::string(100, 'x'));
  EXPECT_TRUE(rt.shutdown(10s));
  auto late = rt.blocking([] { return 1; });
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "task cancelled: the application is closing");
  EXPECT_FALSE(rt.spawn([] {}));
}

TEST(TaskRuntime, TasksWaitingOnMoreBlockingJobsThanThreads) {
  TaskRuntime rt(4, 2);
  constexpr int kTasks = 64;
  std::atomic<int> sum{0};
  Handoff all_done;
  std::atomic<int> left{kTasks};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(rt.spawn([&, i] {
      auto r = rt.blocking([i] {
        if (i % 7 == 0) std::this_thread::sleep_for(200us);
        if (i % 5 == 0) throw std::runtime_error("no");
        return i;
      });
      sum += r.has_value() ? *r : 0;
      if (--left == 0) all_done.open();
    }));
  }
  all_done.wait();
  int want = 0;
  for (int i = 0; i < kTasks; ++i) want += i % 5 == 0 ? 0 : i;
  EXPECT_EQ(sum.load(), want);
  EXPECT_TRUE(rt.shutdown(10s));
}

}  // namespace
