// Ordered keys with a non-additive cache (first and last key): insertion at
// the place a binary-searching finder picks, removal by handle, and
// positions by prefix sums, against std::set.
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash_map.h"
#include "test_traits.h"

namespace {

using btree::LeafHandle;
using btree_test::KeyCache;
using btree_test::KeyQuery;
using btree_test::KeyTree;

std::size_t index_of(const KeyTree& t, LeafHandle h) {
  std::size_t n = 0;
  t.visit_previous_caches(h, [&](const KeyCache& c) { n += c.len; });
  return n;
}

TEST(KeyTree, SortedInsertAndRemoveMatchASet) {
  KeyTree tree;
  std::set<int> model;
  base::HashMap<int, LeafHandle> leaf_of;
  std::mt19937 rng(5);
  for (int step = 0; step < 4000; ++step) {
    int key = std::uniform_int_distribution<int>(0, 3000)(rng);
    if (model.count(key) == 0 && (step % 3 != 0 || model.empty())) {
      KeyQuery q{key};
      std::optional<btree::QueryResult> found = tree.query(q);
      ASSERT_FALSE(found && q.equal);
      leaf_of[key] = tree.insert(KeyQuery{key}, key).leaf;
      model.insert(key);
    } else if (!model.empty()) {
      auto it = model.lower_bound(key);
      if (it == model.end()) it = model.begin();
      EXPECT_EQ(tree.remove(leaf_of.at(*it)), *it);
      leaf_of.erase(*it);
      model.erase(it);
    }
    if (step % 50 == 0 || step > 3900) {
      tree.check();
      std::vector<int> got(tree.iter().begin(), tree.iter().end());
      ASSERT_EQ(got, std::vector<int>(model.begin(), model.end()));
      std::size_t i = 0;
      for (int k : model) ASSERT_EQ(index_of(tree, leaf_of.at(k)), i++);
    }
  }
  ASSERT_FALSE(model.empty());
  // The place of an absent key: the number of keys before it.
  for (int key : {-1, 1500, 5000}) {
    KeyQuery q{key};
    btree::QueryResult r = *tree.query(q);
    std::size_t place = index_of(tree, r.leaf()) + r.offset();
    EXPECT_EQ(place, static_cast<std::size_t>(std::distance(model.begin(), model.lower_bound(key))));
  }
}

TEST(KeyTree, ReverseOrderAndFilteredVisit) {
  KeyTree tree;
  for (int k = 999; k >= 0; --k) tree.prepend(k);
  tree.check();
  EXPECT_EQ(tree.root_cache().range, std::make_pair(0, 999));
  // Only subtrees that can hold keys in [500, 520).
  std::vector<int> seen;
  tree.visit_filtered(
      [](const KeyCache& c) { return c.range->second >= 500 && c.range->first < 520; },
      [&](LeafHandle, const int& k) { seen.push_back(k); });
  ASSERT_EQ(seen.size(), 20u);
  EXPECT_EQ(seen.front(), 500);
  EXPECT_EQ(seen.back(), 519);
}

}  // namespace
