// Ephemeral reads answer from held wrappers or from stored entries and keep
// nothing; the shallow-root store serves the op log's history cache.
#include <gtest/gtest.h>

#include "container_store_fixture.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/movable_list_state.h"

namespace container_store_test {
namespace {

using mavo_common::IdLp;
using version::Frontiers;

// Builds one table with four roots and a counter whose parent is the list. The indexes taken from
// the source arena are reused in other documents, which works only if those register the same ids
// in the same order.
struct Tables : ::testing::Test {
  Doc src;
  ContainerIdx map, list, text, tree, child;
  base::BytesSlice table;

  void SetUp() override {
    map = src.root("m", ContainerType::Map);
    list = src.root("l", ContainerType::List);
    text = src.root("t", ContainerType::Text);
    tree = src.root("tr", ContainerType::Tree);
    const ContainerID child_id = ContainerID::new_normal(ID(3, 1), ContainerType::Counter);
    child = src.child(child_id, list);
    // The list holds the child's id and a plain number, so a query for its children has to pick
    // out the id and skip the number.
    src.list_push(list, {MavoValue::from(child_id), MavoValue::from(1)});
    src.map_set(map, "k", MavoValue::from(1));
    src.text_push(text, "abc");
    src.tree_node(tree, mavo_common::TreeID(4, 0), 0);
    src.tree_node(tree, mavo_common::TreeID(4, 1), 1);
    // The counter is never edited, so its state is created here to give it an entry in the table.
    // The parent link set above has to come first, since a container without a known depth gets no
    // state.
    ASSERT_TRUE(src.store.get_or_create_mut(child));
    table = src.export_table();
  }
  // The same indexes in a fresh document holding the table lazily.
  void load(Doc& d) {
    // Each line registers an id and checks that it landed on the source's index. A failed
    // assertion returns from this helper only, and the calling test carries on.
    ASSERT_EQ(d.root("m", ContainerType::Map), map);
    ASSERT_EQ(d.root("l", ContainerType::List), list);
    ASSERT_EQ(d.root("t", ContainerType::Text), text);
    ASSERT_EQ(d.root("tr", ContainerType::Tree), tree);
    // The parent is not set here, unlike in the source document, so whatever a test learns about
    // it must come from the stored entry.
    ASSERT_EQ(*d.arena.register_container(ContainerID::new_normal(ID(3, 1), ContainerType::Counter)), child);
    ASSERT_TRUE(d.store.decode(table));
  }
};

// The map is held as a value-only wrapper while the other four exist only as stored bytes, so the
// same calls go through both ways of answering.
TEST_F(Tables, EphemeralReadsLeaveTheStoreAsItWas) {
  Doc d;
  load(d);
  // One value-only wrapper held and queued, the rest only stored.
  ASSERT_TRUE(d.store.map_len(map));
  InnerStore& in = d.store.inner();
  // Taken after the map_len call, so the baseline already counts the map. Taken earlier, it would
  // make the final comparison fail.
  const auto held = in.held_count();
  const auto queued = in.value_cache_len();
  const auto ctx = d.store.ctx();
  for (ContainerIdx idx : {map, list, text, tree, child}) {
    SCOPED_TRACE(idx.debug_string());
    auto p = in.get_parent_ephemeral(idx);
    ASSERT_TRUE(p && *p);
    // A root gives a filled outer optional with an empty inner one, meaning known to have no
    // parent. Only the counter has the inner one filled.
    EXPECT_EQ((*p)->has_value(), idx == child);
    auto v = in.try_get_value_ephemeral(idx, ctx);
    ASSERT_TRUE(v && *v);
    auto pv = in.try_get_parent_and_value_ephemeral(idx, ctx);
    ASSERT_TRUE(pv && *pv);
    // The combined call must agree with the single one, whether the value came from the held map
    // or from bytes.
    EXPECT_EQ((*pv)->second, **v);
    auto pc = in.try_get_parent_and_tree_meta_ids_ephemeral(idx, ctx);
    ASSERT_TRUE(pc && *pc);
  }
  // This includes the tree, whose value needs a decoded state. A plain get_value keeps that state
  // in the store, but the ephemeral read has to let it go.
  EXPECT_EQ(in.held_count(), held);
  EXPECT_EQ(in.value_cache_len(), queued);
  EXPECT_EQ(in.load_level(), LoadLevel::LoadNone);
  // Asking for the map's children needed more than its value, yet the held wrapper was not
  // upgraded on the way.
  EXPECT_FALSE(in.held(map)->is_state_decoded());
  EXPECT_EQ(**in.get_parent_ephemeral(child), ContainerID::new_root("l", ContainerType::List));
  EXPECT_EQ((*in.try_get_parent_and_tree_meta_ids_ephemeral(list, ctx))->second,
            std::vector<ContainerID>{ContainerID::new_normal(ID(3, 1), ContainerType::Counter)});
  // Each of the two tree nodes gives one id, although the table has no entry for either of them.
  // The ids come from the tree itself and not from a scan of stored keys.
  EXPECT_EQ((*in.try_get_parent_and_tree_meta_ids_ephemeral(tree, ctx))->second.size(), 2u);
  EXPECT_TRUE((*in.try_get_parent_and_tree_meta_ids_ephemeral(text, ctx))->second.empty());
  EXPECT_TRUE((*in.try_get_parent_and_tree_meta_ids_ephemeral(child, ctx))->second.empty());
}

// Being registered in the arena does not make a container exist. The four ephemeral reads must
// succeed with an empty outer optional, which differs from the answer for a stored root, where
// only the inner one is empty.
TEST_F(Tables, RegisteredButNeitherHeldNorStored) {
  Doc d;
  load(d);
  const ContainerIdx ghost = d.root("ghost", ContainerType::Map);
  InnerStore& in = d.store.inner();
  EXPECT_EQ(*in.get_parent_ephemeral(ghost), std::nullopt);
  EXPECT_EQ(*in.try_get_value_ephemeral(ghost, d.store.ctx()), std::nullopt);
  EXPECT_EQ(*in.try_get_parent_and_value_ephemeral(ghost, d.store.ctx()), std::nullopt);
  EXPECT_EQ(*in.try_get_parent_and_tree_meta_ids_ephemeral(ghost, d.store.ctx()), std::nullopt);
  EXPECT_EQ(in.held_count(), 0u);
  EXPECT_FALSE(*d.store.contains_id(ContainerID::new_root("ghost", ContainerType::Map)));
  // Stored but never loaded.
  EXPECT_TRUE(*d.store.contains_id(ContainerID::new_root("tr", ContainerType::Tree)));
  EXPECT_EQ(in.held_count(), 0u);
}

// The movable list is held and was never flushed, while the tree is stored and was never loaded.
// The answer has to join both sources and leave out the other kinds.
TEST_F(Tables, TreeAndMovableListIndexes) {
  Doc d;
  load(d);
  const ContainerIdx movable = d.root("ml", ContainerType::MovableList);
  ASSERT_TRUE(*d.store.get_or_create_mut(movable));
  auto idxs = d.store.inner().tree_and_movable_list_idxs();
  ASSERT_TRUE(idxs);
  // Sorted because the order in which held and stored containers are reported is not being tested.
  std::sort(idxs->begin(), idxs->end());
  EXPECT_EQ(*idxs, (std::vector<ContainerIdx>{tree, movable}));
  EXPECT_EQ(d.store.inner().held(tree), nullptr);
}

// Nothing is registered by hand here, unlike in load(), so the ids in the arena come from the two
// load steps.
TEST_F(Tables, LoadAllAndLoadRoots) {
  Doc d;
  ASSERT_TRUE(d.store.decode(table));
  // Registers the four roots from their keys alone. No wrapper is made, and the counter, which is
  // not a root, waits for load_all.
  ASSERT_TRUE(d.store.load_roots());
  EXPECT_EQ(d.store.inner().load_level(), LoadLevel::LoadRoots);
  EXPECT_EQ(d.arena.root_containers().size(), 4u);
  EXPECT_EQ(d.store.inner().held_count(), 0u);
  ASSERT_TRUE(d.store.load_all());
  EXPECT_EQ(d.store.inner().held_count(), 5u);
  std::vector<ContainerID> ids = d.store.iter_all_container_ids();
  EXPECT_EQ(ids.size(), 5u);
  // The child's parent comes from its entry through the installed resolver.
  const ContainerIdx c = *d.arena.id_to_idx(ContainerID::new_normal(ID(3, 1), ContainerType::Counter));
  // A root is at depth 1, so the counter inside the root list is at 2. This works only if its
  // parent was found.
  EXPECT_EQ(*d.arena.get_depth(c), std::optional<arena::Depth>(2));
  // Every held state is decoded and marked changed.
  std::size_t n = 0;
  // The callback changes nothing, but it is handed mutable states, so each wrapper is marked
  // unflushed and will be encoded again at the next flush.
  ASSERT_TRUE(d.store.iter_all_containers_mut([&](ContainerIdx, State&) -> state::Result<void> {
    ++n;
    return {};
  }));
  EXPECT_EQ(n, 5u);
  for (const ContainerID& id : ids) EXPECT_FALSE(d.store.inner().held(*d.arena.id_to_idx(id))->flushed);
}

// ---- The shallow root behind the op log's history cache --------------------------

TEST(GcStoreHistory, ServesTheRealHistoryCache) {
  // Fills a list and a movable list, decodes their table as a shallow root, and lets a history
  // cache built for an empty op log answer from it. Nothing is put in the log, so the answers can
  // only come from the shallow root.
  Doc src;
  const ContainerIdx list = src.root("l", ContainerType::List);
  const ContainerIdx movable = src.root("ml", ContainerType::MovableList);
  src.list_push(list, {MavoValue::from("a"), MavoValue::from("b")});  // ids 3@10, 3@11
  {
    auto* ml = src.state_mut(movable).as_movable_list();
    // The movable list is built from a handmade diff: the list part inserts one id, and the
    // elements part carries "x" under the compact form of (5, 0), the pair looked up at the end.
    delta::MovableListInnerDelta diff;
    diff.list.insert(delta::seq::IdFullVec{IdFull(5, 0, 0)});
    diff.elements.insert_or_assign(*mavo_common::CompactIdLp::try_from(IdLp(5, 0)),
                                   delta::ElementDelta{IdLp(5, 0), MavoValue::from("x"), true, IdLp(5, 0)});
    ASSERT_TRUE(ml->apply_diff(state::InternalDiff::MovableList(std::move(diff)), {src.arena, state::DiffMode::Import}));
  }
  const base::BytesSlice table = src.export_table();

  Doc d;
  ASSERT_EQ(d.root("l", ContainerType::List), list);
  ASSERT_EQ(d.root("ml", ContainerType::MovableList), movable);
  ASSERT_TRUE(d.store.decode_gc(table, Frontiers{ID(3, 11)}, d.conf));
  oplog::OpLog log{d.arena, d.conf};
  // The guard of this lock ends with the statement and leaves only a raw pointer. The lock is
  // therefore taken again below and kept for as long as the cache is used.
  auto* hooks = dynamic_cast<history_cache::OpLogHistoryCache*>(log.history_cache().lock()->get());
  ASSERT_NE(hooks, nullptr);
  auto held = log.history_cache().lock();
  history_cache::ContainerHistoryCache& cache = hooks->cache();
  // The store has to be in place before the caches are built, because building them is what reads
  // the shallow root.
  cache.set_shallow_root_store(d.store.shallow_root_store());
  cache.build_missing_caches();
  EXPECT_FALSE(cache.shallow_root_failure());
  // The end of the span is exclusive, so 10 to 12 covers counters 10 and 11, the two pushed
  // values. Each comes back as its own chunk.
  const auto chunks = cache.find_list_chunks_in(list, mavo_common::IdSpan(3, 10, 12));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(std::get<MavoValue>(chunks[1].values), MavoValue::from("b"));
  EXPECT_TRUE(cache.shallow_root_has_movable_list_elem(movable, IdLp(5, 0)));
  EXPECT_FALSE(cache.shallow_root_has_movable_list_elem(movable, IdLp(5, 1)));
  // Taken for change: the shallow-root store encodes it from its state next time.
  auto store = d.store.shallow_root_store()->store().lock();
  ASSERT_NE(store->held(movable), nullptr);
  EXPECT_FALSE(store->held(movable)->flushed);
}

}  // namespace
}  // namespace container_store_test
