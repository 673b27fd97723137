/*
 * Exercises a weight-bounded cache of shared strings: eviction order, oversized values, failed and
 * throwing loads, and concurrent loads of one key. Every test builds its own cache, so no state
 * passes between them. Loaders count their calls or record a test failure when run, which is how a
 * cached reply is told from a fresh load. The threaded test is left out of Emscripten builds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/result.h"
#include "collections/weighted_cache.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace {

struct LenWeighter {
  // Returns 0 for an empty string; the weight of one expected for it below comes from the cache,
  // not from here.
  std::uint64_t operator()(const std::string& s) const { return s.size(); }
};

using Cache = collections::WeightedCache<std::size_t, std::string, LenWeighter>;
using LoadResult = base::Result<std::shared_ptr<const std::string>, std::string>;

LoadResult make(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(WeightedCache, EvictsLeastRecentlyUsedByWeight) {
  // The second argument is the weight limit: two values of 4 fit into 10, a third would make 12
  // and forces one out.
  Cache cache(4, 10);
  cache.insert(1, std::make_shared<const std::string>("aaaa"));
  cache.insert(2, std::make_shared<const std::string>("bbbb"));
  ASSERT_NE(cache.get(1), nullptr);  // 1 is now the most recent
  cache.insert(3, std::make_shared<const std::string>("cccc"));
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_NE(cache.get(1), nullptr);
  EXPECT_NE(cache.get(3), nullptr);
  EXPECT_EQ(cache.weight(), 8u);

  // Replacing a key replaces its weight too.
  cache.insert(3, std::make_shared<const std::string>("c"));
  EXPECT_EQ(cache.weight(), 5u);

  // An empty value still weighs one, so the count stays bounded.
  cache.insert(4, std::make_shared<const std::string>(""));
  EXPECT_EQ(cache.weight(), 6u);
}

TEST(WeightedCache, HeavierThanCapacityIsHandedOutButNotKept) {
  Cache cache(4, 3);
  int loads = 0;
  for (int i = 0; i < 2; ++i) {
    // The value weighs 8 against a limit of 3, so the second round finds nothing stored and loads
    // again.
    auto r = cache.get_or_insert_with(7, [&] { ++loads; return make("too long"); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r, "too long");
  }
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(cache.len(), 0u);
}

TEST(WeightedCache, FailedLoadIsNotCachedAndIsRetried) {
  Cache cache(4, 100);
  auto bad = cache.get_or_insert_with(1, [] { return LoadResult(base::Err(std::string("boom"))); });
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "boom");
  EXPECT_EQ(cache.len(), 0u);
  auto good = cache.get_or_insert_with(1, [] { return make("ok"); });
  ASSERT_TRUE(good.has_value());
  // Key 1 is stored by now, so running this loader at all is the failure.
  auto again = cache.get_or_insert_with(1, []() -> LoadResult { ADD_FAILURE(); return make("x"); });
  EXPECT_EQ(**again, "ok");
}

TEST(WeightedCache, ThrowingLoaderReleasesTheKey) {
  Cache cache(4, 100);
  EXPECT_THROW(cache.get_or_insert_with(1, []() -> LoadResult { throw std::runtime_error("x"); }),
               std::runtime_error);
  // A claim on key 1 left behind by the throw would keep this second load from succeeding.
  auto r = cache.get_or_insert_with(1, [] { return make("ok"); });
  EXPECT_EQ(**r, "ok");
}

#ifndef __EMSCRIPTEN__
TEST(WeightedCache, ConcurrentCallersOfOneKeyShareOneLoad) {
  Cache cache(4, 1000);
  std::atomic<int> loads{0};
  // Holds the threads back until all are created, so that their calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const std::string>> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      auto r = cache.get_or_insert_with(5, [&] {
        ++loads;
        // Keeps the load in progress long enough for the other threads to ask for the same key.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return make("shared");
      });
      // Each thread writes only its own element, so the vector needs no lock.
      seen[t] = *r;
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(loads.load(), 1);
  // Compares pointers, not text: all callers must hold the same string object.
  for (auto& s : seen) EXPECT_EQ(s, seen[0]);
}
#endif

}  // namespace
