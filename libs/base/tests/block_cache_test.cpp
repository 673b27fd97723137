#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/hash_map.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace {

template <class Map>
std::vector<std::pair<std::uint64_t, int>> entries_after(std::size_t n, std::size_t erase_every) {
  Map m;
  for (std::size_t i = 0; i < n; ++i) m.insert_or_assign(i * 0x9e37 + 5, static_cast<int>(i));
  if (erase_every != 0) {
    for (std::size_t i = 0; i < n; i += erase_every) m.erase(i * 0x9e37 + 5);
  }
  for (std::size_t i = 0; i < n / 2; ++i) m.insert_or_assign(i * 0x51 + 3, -static_cast<int>(i));
  return {m.begin(), m.end()};
}

// Where a table's block came from never moves an entry: a recycled block
// holds what the table left in it.
TEST(CachedHashMap, IteratesAsHashMapDoes) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {3, 0}, {3, 2}, {40, 3}, {300, 7}};
  for (auto [n, erase_every] : cases) {
    // Twice, so that the second run takes the blocks the first freed.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ((entries_after<base::CachedHashMap<std::uint64_t, int>>(n, erase_every)),
                (entries_after<base::HashMap<std::uint64_t, int>>(n, erase_every)))
          << n << " " << erase_every << " round " << round;
    }
  }
}

#ifndef __EMSCRIPTEN__
// Blocks kept by a thread are freed when it ends (the leak check of the
// sanitizer build sees any left), more than the cache holds included.
TEST(CachedHashMap, ThreadEndFreesKeptBlocks) {
  std::thread t([] {
    std::vector<base::CachedHashMap<std::uint64_t, int>> maps(20);
    for (std::size_t i = 0; i < maps.size(); ++i) maps[i].emplace(i, 1);
    maps.clear();
    base::CachedHashMap<std::uint64_t, int> again;
    again.emplace(7, 7);
    EXPECT_EQ(again.at(7), 7);
  });
  t.join();
}
#endif

}  // namespace
