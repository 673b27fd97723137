/*
 * One test follows a single op log through appends before and after the caches are built, an
 * import that is rolled back, and a reset to an empty change store. Each step relies on what the
 * one before it left in the caches and the shallow root, so their order matters. The cache is
 * reached through the hooks object that the log itself owns.
 */
#include <memory>

#include <gtest/gtest.h>

#include "history_cache_fake_store.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace {

using mavo_common::CompactIdLp;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::MavoValue;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::configure::Configure;
using mavo_internal::container::map::MapSet;
using mavo_internal::oplog::ChangeStore;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::frontiers::Frontiers;
using namespace mavo_internal::history_cache;

// The counter serves as lamport and value as well. Calls with rising counters form one line of
// history when the deps of each name the change before it.
Change write(ContainerIdx map, mavo_common::Counter counter, Frontiers deps, const char* key) {
  Change c;
  c.id = ID(1, counter);
  c.lamport = static_cast<mavo_common::Lamport>(counter);
  c.deps = std::move(deps);
  c.ops.push_back(mavo_internal::op::Op(counter, map, MapSet{key, MavoValue::from(counter)}));
  return c;
}

TEST(OpLogHistoryCache, TheOpLogOwnsAndFeedsTheCache) {
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};
  const ContainerIdx map = *arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  // This index is not registered in the arena. It serves purely as a key into the fake store.
  const ContainerIdx list = ContainerIdx::from_index_and_type(9, ContainerType::MovableList);
  // A new op log holds the real cache from the start.
  OpLogHistoryCache* hooks = dynamic_cast<OpLogHistoryCache*>(log.history_cache().lock()->get());
  // The cast gives null if the log holds another kind of cache, and everything below depends on
  // it.
  ASSERT_NE(hooks, nullptr);

  // Appended before the caches exist: found in the change store by the build.
  log.insert_new_change(write(map, 0, Frontiers(), "a"), false);
  {
    // The guard lives for this block alone, so the lock is free again before the log appends the
    // next change.
    auto held = log.history_cache().lock();
    ContainerHistoryCache& cache = hooks->cache();
    cache.build_missing_caches();
    EXPECT_EQ(cache.checkout_cache()->map.len(), 1u);
    auto root = std::make_shared<history_cache_test::FakeStore>();
    ShallowMovableListState state;
    // The element is named by peer 7 and lamport 1, which is what the presence queries below ask
    // for.
    state.elements[CompactIdLp::new_(7, 1)] = {MavoValue::from(1), IdFull(7, 1, 0)};
    root->put(list, state);
    cache.set_shallow_root_store(root);
  }
  log.insert_new_change(write(map, 1, Frontiers(ID(1, 0)), "b"), false);
  // No build is called in between: the append itself has recorded "b".
  EXPECT_EQ(hooks->cache().checkout_cache()->map.len(), 2u);

  // An undone import drops the caches and keeps the shallow root.
  log.begin_import_rollback();
  log.insert_new_change(write(map, 2, Frontiers(ID(1, 1)), "c"), false);
  log.rollback_import_keeping_arena();
  EXPECT_EQ(hooks->cache().checkout_cache(), nullptr);
  // There is no checkout cache at this point, so the answer comes from the shallow root alone.
  EXPECT_TRUE(hooks->shallow_root_has_movable_list_elem(list, IdLp(7, 1)));

  // A fresh history drops the shallow root too and reads the new store.
  ChangeStore fresh = ChangeStore::new_mem(arena, config.merge_interval);
  // The new store has no changes, so the build after the reset finds nothing, although "a" and "b"
  // had been recorded before.
  hooks->reset_to_empty(fresh);
  EXPECT_FALSE(hooks->shallow_root_has_movable_list_elem(list, IdLp(7, 1)));
  hooks->cache().build_missing_caches();
  EXPECT_EQ(hooks->cache().checkout_cache()->map.len(), 0u);
}

}  // namespace
