/*
 * The tests drive the container history cache through its life: built from a change source, fed
 * with new changes, seeded from a shallow root and dropped. Changes that come before a build are
 * picked up from the source, and later ones have to be handed to the cache as they are appended.
 * Map states of the shallow root are read on demand, once for each store that is set.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/container/map/map_content.h"
#include "history_cache_fake_store.h"
#include "mavo_internal/history_cache.h"

namespace {

using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::map::MapSet;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::op::Op;
using mavo_internal::version::VersionVector;
using namespace mavo_internal::history_cache;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);
const ContainerIdx kTree = ContainerIdx::from_index_and_type(2, ContainerType::Tree);
const ContainerIdx kText = ContainerIdx::from_index_and_type(3, ContainerType::Text);

// The cache holds this object by pointer, so a test can append to the vector after the cache has
// been made and a later build will visit the new change.
struct FakeChanges : ChangeSource {
  std::vector<Change> changes;
  void visit_all_changes(const std::function<void(const Change&)>& visit) const override {
    for (const Change& c : changes) visit(c);
  }
};

// A store with one map of one entry.
std::shared_ptr<history_cache_test::FakeStore> map_root() {
  auto root = std::make_shared<history_cache_test::FakeStore>();
  // The entry has lamport 0 and peer 9.
  root->put(kMap, ShallowMapState{{{"k", MapValue{MavoValue::from(1), 0, 9}}}});
  return root;
}

Change change(std::uint64_t peer, std::int32_t ctr, std::uint32_t lamport, std::vector<Op> ops) {
  Change c;
  c.id = ID(peer, ctr);
  c.lamport = lamport;
  for (auto& o : ops) c.ops.push_back(std::move(o));
  return c;
}

Op tree_op(std::int32_t ctr, int target) {
  // The target is the only thing that differs between two such ops, apart from the counter.
  return Op(ctr, kTree, std::make_shared<const TreeOp>(TreeOp::delete_(TreeID(1, target))));
}

TEST(ContainerHistoryCache, ChangesBeforeTheBuildComeThroughTheSlowBuild) {
  auto store = std::make_shared<FakeChanges>();
  // The second op belongs to a text container and must not be counted as a map entry, so the build
  // yields a length of 1.
  store->changes.push_back(change(1, 0, 0, {Op(0, kMap, MapSet{"a", MavoValue::from(1)}), Op(1, kText, MapSet{})}));
  ContainerHistoryCache cache(store);
  cache.insert_by_new_change(store->changes[0], true, true);  // no caches yet: nothing
  EXPECT_EQ(cache.checkout_cache(), nullptr);
  cache.build_missing_caches();
  ASSERT_NE(cache.checkout_cache(), nullptr);
  EXPECT_EQ(cache.checkout_cache()->map.len(), 1u);
  // Built caches record appended changes; a second build runs nothing.
  Change next = change(1, 2, 2, {Op(2, kMap, MapSet{"b", MavoValue::from(2)})});
  // The change is in the source as well as handed to the cache. The length of 2 shows that it was
  // recorded once.
  store->changes.push_back(next);
  cache.insert_by_new_change(next, true, true);
  cache.build_missing_caches();
  EXPECT_EQ(cache.checkout_cache()->map.len(), 2u);
  cache.drop_caches();
  EXPECT_EQ(cache.checkout_cache(), nullptr);
}

// Tree ops are keyed by peer and lamport. Both changes have peer 1 and lamport 5, so the op at
// counter 7 takes the place of the one at counter 0. Map entries behave the other way round: the
// first of two equal ones stays.
TEST(ContainerHistoryCache, TreeOpsWithTheSamePeerAndLamportReplace) {
  auto store = std::make_shared<FakeChanges>();
  ContainerHistoryCache cache(store);
  // Only the importing cache is built, and the changes below must be recorded although there is no
  // checkout cache.
  cache.build_missing_importing_cache();
  EXPECT_EQ(cache.checkout_cache(), nullptr);
  cache.insert_by_new_change(change(1, 0, 5, {tree_op(0, 1)}), true, true);
  cache.insert_by_new_change(change(1, 7, 5, {tree_op(7, 2)}), true, true);
  const auto& ops = cache.importing_cache()->at(kTree).tree_ops;
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops.at(IdLp(1, 5)).counter, 7);
}

// The second call finds the map already seeded and decodes nothing. Setting a store forgets that,
// even when it is the same store, so the third call decodes again, and the map still ends with one
// entry. No build is called: seeding creates the checkout cache by itself.
TEST(ContainerHistoryCache, ShallowMapsSeedOncePerStore) {
  ContainerHistoryCache cache(std::make_shared<FakeChanges>());
  auto root = map_root();
  cache.set_shallow_root_store(root);
  cache.ensure_shallow_map_seeded(kMap);
  cache.ensure_shallow_map_seeded(kMap);
  ASSERT_EQ(root->decodes.size(), 1u);
  EXPECT_TRUE(root->decodes[0].take_for_change);
  EXPECT_FALSE(root->held);
  // Index 0 is "k", the only key this cache has met.
  const auto* e = cache.checkout_cache()->map.latest_entry_at_vv(kMap, 0, VersionVector());
  ASSERT_NE(e, nullptr);
  cache.set_shallow_root_store(root);
  cache.ensure_shallow_map_seeded(kMap);
  EXPECT_EQ(root->decodes.size(), 2u);
  EXPECT_EQ(cache.checkout_cache()->map.len(), 1u);
}

// A failed decode leaves an empty but existing checkout cache. The caller gets no error from the
// call and has to ask shallow_root_failure().
TEST(ContainerHistoryCache, UndecodableShallowStateIsAbsentAndRecorded) {
  ContainerHistoryCache cache(std::make_shared<FakeChanges>());
  auto root = std::make_shared<history_cache_test::FakeStore>();
  root->put_broken(kMap);
  cache.set_shallow_root_store(root);
  cache.ensure_shallow_map_seeded(kMap);
  EXPECT_EQ(cache.checkout_cache()->map.len(), 0u);
  ASSERT_TRUE(cache.shallow_root_failure().has_value());
  EXPECT_EQ(cache.shallow_root_failure()->to_string(), "Decode error: (bad state)");
}

}  // namespace
