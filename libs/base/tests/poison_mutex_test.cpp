#include "base/poison_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/panic.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#include <vector>
#endif

namespace {

std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

TEST(PoisonMutex, ExceptionThroughGuardPoisonsForGood) {
  base::PoisonMutex m;
  { auto g = m.lock(); EXPECT_FALSE(g.poisoned()); }
  EXPECT_FALSE(m.is_poisoned());

  try {
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  {
    auto g = m.lock();
    EXPECT_TRUE(g.poisoned());
  }
  EXPECT_EQ(panic_text([&] { m.lock_or_panic("mutex"); }), "poisoned mutex");
  // The failed attempt released its hold.
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(PoisonMutex, NormalReleaseInsideUnwindingDoesNotPoison) {
  base::PoisonMutex m;
  struct Cleanup {
    base::PoisonMutex& m;
    ~Cleanup() { auto g = m.lock(); }  // taken and released while unwinding
  };
  try {
    Cleanup c{m};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  // Explicit early release and moved-from guards never poison.
  try {
    auto g = m.lock();
    auto moved = std::move(g);
    moved.unlock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

// One watch serves every hold its frame takes: each hold still poisons only
// when an exception unwinds through it.
TEST(PoisonMutex, SharedWatchPoisonsEachHoldAlone) {
  base::PoisonMutex a, b;
  try {
    const base::UnwindWatch watch;
    auto ga = a.lock(watch);
    auto gb = b.lock(watch);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(a.is_poisoned());
  EXPECT_TRUE(b.is_poisoned());

  // Made inside a destructor that runs while unwinding, the watch counts
  // the exception already in flight: normal releases there do not poison,
  // one of a second exception thrown through the hold does.
  base::PoisonMutex kept, failed, released;
  struct Cleanup {
    base::PoisonMutex& kept;
    base::PoisonMutex& failed;
    base::PoisonMutex& released;
    ~Cleanup() {
      const base::UnwindWatch watch;
      { auto g = kept.lock(watch); }
      auto r = released.lock(watch);
      r.unlock();
      try {
        auto g = failed.lock(watch);
        throw std::logic_error("inner");
      } catch (const std::logic_error&) {
      }
    }
  };
  try {
    Cleanup c{kept, failed, released};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(kept.is_poisoned());
  EXPECT_FALSE(released.is_poisoned());
  EXPECT_TRUE(failed.is_poisoned());
}

TEST(PoisonMutex, IsLocked) {
  base::PoisonMutex m;
  EXPECT_FALSE(m.is_locked());
  {
    auto g = m.lock();
    EXPECT_TRUE(m.is_locked());  // by the holder itself
  }
  EXPECT_FALSE(m.is_locked());
  try {
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_locked());  // free but poisoned
}

TEST(PoisonSharedMutex, ReadAndWriteGuardsPoison) {
  for (bool through_reader : {false, true}) {
    base::PoisonSharedMutex m;
    { auto r1 = m.read(); auto r2 = m.read(); EXPECT_FALSE(r1.poisoned()); }
    try {
      if (through_reader) {
        auto g = m.read();
        throw std::runtime_error("boom");
      } else {
        auto g = m.write();
        throw std::runtime_error("boom");
      }
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_EQ(panic_text([&] { m.read_or_panic("rwlock"); }), "poisoned rwlock");
    EXPECT_EQ(panic_text([&] { m.write_or_panic("rwlock"); }), "poisoned rwlock");
    EXPECT_TRUE(m.write().poisoned());
  }
}

#ifndef __EMSCRIPTEN__
TEST(PoisonMutex, IsLockedSeesOtherThreadsHold) {
  base::PoisonMutex m;
  auto g = m.lock();
  bool seen = false;
  std::thread t([&] { seen = m.is_locked(); });
  t.join();
  EXPECT_TRUE(seen);
}

TEST(PoisonMutex, FailingThreadPoisonsForOthers) {
  base::PoisonMutex m;
  std::thread t([&] {
    try {
      auto g = m.lock();
      base::panic("fatal");
    } catch (const base::Panic&) {
    }
  });
  t.join();
  EXPECT_EQ(panic_text([&] { m.lock_or_panic("MavoMutex"); }), "poisoned MavoMutex");
}

// Holds short enough that the threads keep colliding: every waiter must be
// woken, and no two holds may overlap.
TEST(PoisonMutex, ContendedHoldsExcludeEachOther) {
  base::PoisonMutex m;
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  long total = 0;
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto g = m.lock();
        if (++inside != 1) overlapped = true;
        ++total;
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total, long{kThreads} * kRounds);
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_FALSE(m.is_locked());
}
#endif

}  // namespace
