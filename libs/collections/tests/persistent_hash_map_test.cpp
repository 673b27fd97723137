/*
 * Runs the map against std::map models and checks that copies stay independent. The random test
 * grows a list of versions, each made by copying an earlier one and inserting into the copy, and
 * compares them with their models only after the last update. Two shorter tests check storage
 * sharing between copies and that insertion order does not affect iteration.
 */
#include "collections/persistent_hash_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using collections::PersistentHashMap;

// Squeezes hashes into a few values so that deep chains and whole-hash
// collisions happen often.
struct TinyHash {
  // Gives only 7 distinct hashes: keys 1 and 8 agree in all 64 bits, so together they descend past
  // the last hash level into a collision node.
  std::uint64_t operator()(std::uint64_t k) const { return (k % 7) * 0x0842108421084210ULL; }
};

template <class Map>
std::map<std::uint64_t, int> contents(const Map& m) {
  std::map<std::uint64_t, int> out;
  for (const auto& [k, v] : m) EXPECT_TRUE(out.emplace(k, v).second) << "key seen twice: " << k;
  return out;
}

template <class Hash>
void check_against_model(unsigned seed) {
  std::mt19937_64 rng(seed);
  using Map = PersistentHashMap<std::uint64_t, int, Hash>;
  std::vector<std::pair<Map, std::map<std::uint64_t, int>>> versions(1);
  for (int step = 0; step < 3000; ++step) {
    // Update a random earlier version, so shared nodes are written often.
    const auto& base_version = versions[rng() % versions.size()];
    Map map = base_version.first;
    std::map<std::uint64_t, int> model = base_version.second;
    const std::uint64_t key = rng() % 400;
    const int value = static_cast<int>(rng() % 1000);
    // Must be read before model[key] is written, which adds the key and would make every insert
    // look like a replacement.
    const bool fresh = model.find(key) == model.end();
    model[key] = value;
    if (rng() % 4 == 0) {
      map.transact([&](auto& t) {
        EXPECT_EQ(t.insert(key, value), fresh);
        // k2 may equal key; the later value then wins in both the map and the model.
        const std::uint64_t k2 = rng() % 400;
        model[k2] = value + 1;
        t.insert(k2, value + 1);
      });
    } else {
      EXPECT_EQ(map.insert(key, value), fresh);
    }
    versions.emplace_back(std::move(map), std::move(model));
  }
  // An update that wrote into a shared node would show up here as a wrong older version.
  for (const auto& [map, model] : versions) {
    ASSERT_EQ(map.size(), model.size());
    ASSERT_EQ(contents(map), model);
    for (std::uint64_t k = 0; k < 400; k += 13) {
      const int* v = map.get(k);
      auto it = model.find(k);
      ASSERT_EQ(v != nullptr, it != model.end());
      if (v) {
        EXPECT_EQ(*v, it->second);
      }
    }
  }
}

TEST(PersistentHashMap, MatchesModelAcrossVersions) {
  check_against_model<collections::Hash64<std::uint64_t>>(1);
  check_against_model<TinyHash>(2);
}

TEST(PersistentHashMap, CopiesShareAndWritesCopyOnlyTheirPath) {
  PersistentHashMap<std::uint64_t, std::string> a;
  for (std::uint64_t i = 0; i < 100; ++i) a.insert(i, std::to_string(i));
  auto b = a;
  EXPECT_TRUE(b.shares_storage_with(a));
  b.insert(5, "five");
  b.insert(1000, "new");
  EXPECT_FALSE(b.shares_storage_with(a));
  EXPECT_EQ(*a.get(5), "5");
  EXPECT_EQ(a.get(1000), nullptr);
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(*b.get(5), "five");
  EXPECT_EQ(b.size(), 101u);
}

// Collision nodes keep entries in arrival order, so the equality also relies on these 500 keys
// having distinct full hashes.
TEST(PersistentHashMap, IterationOrderDependsOnlyOnContent) {
  PersistentHashMap<std::uint64_t, int> up, down;
  for (std::uint64_t i = 0; i < 500; ++i) up.insert(i * 7919, 1);
  for (std::uint64_t i = 500; i-- > 0;) down.insert(i * 7919, 1);
  std::vector<std::uint64_t> a, b;
  for (const auto& e : up) a.push_back(e.first);
  for (const auto& e : down) b.push_back(e.first);
  EXPECT_EQ(a, b);
  const PersistentHashMap<int, int> empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

}  // namespace
