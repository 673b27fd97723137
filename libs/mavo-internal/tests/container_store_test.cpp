// The container store over its key-value store: lazy loading, reads that
// build no state, the value cache, flush, the two table loads and the
// shallow root.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/panic.h"
#include "container_store_fixture.h"

namespace container_store_test {
namespace {

using version::Frontiers;

// A document of a map, a list, a text, a counter and a tree, and its table.
struct Stored {
  Doc src;
  ContainerIdx map, list, text, counter, tree;
  base::BytesSlice table;

  // The tests below count on these contents: two map keys, two list values, five characters of
  // text, a counter at 2.5 and one tree node. Changing them means changing the expected lengths
  // and values as well.
  Stored() {
    map = src.root("m", ContainerType::Map);
    list = src.root("l", ContainerType::List);
    text = src.root("t", ContainerType::Text);
    counter = src.root("c", ContainerType::Counter);
    tree = src.root("tr", ContainerType::Tree);
    src.map_set(map, "k", MavoValue::from("v"));
    src.map_set(map, "n", MavoValue::from(5));
    src.list_push(list, {MavoValue::from(1), MavoValue::from(2)});
    src.text_push(text, "hello");
    *src.state_mut(counter).as_counter() = state::CounterState(counter, 2.5);
    src.tree_node(tree, mavo_common::TreeID(1, 0), 0);
    // Comes last because the table is a copy of what was flushed; later edits to src would not
    // appear in it.
    table = src.export_table();
  }

  // The same roots at the same indexes.
  void register_roots(Doc& d) const {
    // The order is the one used in the constructor. An index is only meaningful within its own
    // arena, so a different order would make the stored indexes point at other containers.
    EXPECT_EQ(d.root("m", ContainerType::Map), map);
    EXPECT_EQ(d.root("l", ContainerType::List), list);
    EXPECT_EQ(d.root("t", ContainerType::Text), text);
    EXPECT_EQ(d.root("c", ContainerType::Counter), counter);
    EXPECT_EQ(d.root("tr", ContainerType::Tree), tree);
  }
  // A fresh document holding the table lazily.
  std::unique_ptr<Doc> load() const {
    auto d = std::make_unique<Doc>();
    register_roots(*d);
    auto fr = d->store.decode(table);
    EXPECT_TRUE(fr);
    return d;
  }
};

// Asking for a container that is registered but not stored succeeds and reports nothing: a null
// state or an empty optional, not an error, and no slot is filled by asking.
TEST(ContainerStore, MissingContainerCreatesNothing) {
  Doc d;
  const ContainerIdx m = d.root("m", ContainerType::Map);
  auto s = d.store.get_container(m);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, nullptr);
  EXPECT_EQ(*d.store.map_get(m, "k"), std::nullopt);
  EXPECT_EQ(*d.store.get_value(m), std::nullopt);
  EXPECT_EQ(d.store.inner().held_count(), 0u);
  // Created empty, it is written at the next flush though nothing changed it.
  ASSERT_TRUE(*d.store.get_or_create_imm(m));
  ASSERT_TRUE(d.store.flush());
  EXPECT_TRUE(*d.store.inner().kv().get(ContainerID::new_root("m", ContainerType::Map).to_bytes()));
}

// The stored value part of an entry can answer lookups and lengths, so these reads leave a
// value-only wrapper behind and never decode the state.
TEST(ContainerStore, ReadsFromStoredBytesBuildNoState) {
  Stored s;
  auto d = s.load();
  EXPECT_EQ(d->store.inner().load_level(), LoadLevel::LoadNone);
  EXPECT_EQ(*d->store.map_get(s.map, "k"), MavoValue::from("v"));
  EXPECT_EQ(*d->store.map_get(s.map, "missing"), std::nullopt);
  EXPECT_EQ(*d->store.map_len(s.map), 2u);
  EXPECT_EQ(*d->store.list_get(s.list, 1), MavoValue::from(2));
  EXPECT_EQ(*d->store.list_len(s.list), 2u);
  EXPECT_EQ(*d->store.text_utf8_len(s.text), 5u);
  EXPECT_EQ(*d->store.text_unicode_len(s.text), 5u);
  EXPECT_EQ(*d->store.get_value(s.counter), MavoValue::from(2.5));
  // Checked after all reads, so repeated reads of one container, such as the three on the map, are
  // shown not to build its state either.
  for (ContainerIdx idx : {s.map, s.list, s.text, s.counter}) {
    const ContainerWrapper* w = d->store.inner().held(idx);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->is_state_decoded());
    EXPECT_TRUE(w->is_value_only());
  }
  // A tree's value needs its state, which then stays.
  auto tv = d->store.get_value(s.tree);
  ASSERT_TRUE(tv && *tv);
  EXPECT_TRUE(d->store.inner().held(s.tree)->is_state_decoded());
}

// The flushed flag decides what a flush writes. Immutable access leaves it set, and taking a
// mutable state clears it at once, before any edit, because the store cannot see what the caller
// does with the pointer.
TEST(ContainerStore, ImmutableAccessWritesNothingMutableReencodes) {
  Stored s;
  auto d = s.load();
  ASSERT_TRUE(*d->store.get_or_create_imm(s.map));
  EXPECT_TRUE(d->store.inner().held(s.map)->flushed);
  // Copied before the mutable access, so the comparison below shows that the insert really reached
  // the stored bytes.
  const Bytes before = to_vec(**d->store.inner().kv().get(ContainerID::new_root("m", ContainerType::Map).to_bytes()));
  ASSERT_TRUE(d->store.flush());
  auto m = d->store.get_or_create_mut(s.map);
  ASSERT_TRUE(m && *m);
  EXPECT_FALSE(d->store.inner().held(s.map)->flushed);
  (*m)->as_map()->insert(mavo_common::InternalString("z"), {MavoValue::from(true), 9, 3});
  ASSERT_TRUE(d->store.flush());
  EXPECT_TRUE(d->store.inner().held(s.map)->flushed);
  const Bytes after = to_vec(**d->store.inner().kv().get(ContainerID::new_root("m", ContainerType::Map).to_bytes()));
  EXPECT_NE(before, after);
  // Back from the bytes, the change is there.
  Doc again;
  ASSERT_EQ(again.root("m", ContainerType::Map), s.map);
  ASSERT_TRUE(again.store.decode(*d->store.inner().kv().clone().export_()));
  EXPECT_EQ(*again.store.map_get(s.map, "z"), MavoValue::from(true));
  // The two keys from the table and the added "z" make three, so re-encoding kept the older
  // entries.
  EXPECT_EQ(*again.store.map_len(s.map), 3u);
}

// A slot is reused only when the kind it holds matches the kind in the index. Otherwise the
// factory passed in supplies the replacement.
TEST(ContainerStore, EnsureContainerReplacesAnotherKind) {
  Doc d;
  const ContainerID list_id = ContainerID::new_root("x", ContainerType::List);
  auto w = d.store.ensure_container(list_id);
  ASSERT_TRUE(w && *w);
  EXPECT_EQ((*w)->kind(), ContainerType::List);
  const ContainerIdx idx = *d.arena.id_to_idx(list_id);
  // The same slot seen through an index of another kind is replaced.
  const ContainerIdx as_map = ContainerIdx::from_index_and_type(idx.to_index(), ContainerType::Map);
  // The factory must build its state for the index it is given, since that carries the kind now
  // wanted for the slot.
  auto w2 = d.store.inner().ensure_container(as_map, [&](ContainerIdx i) {
    return ContainerWrapper::new_(state::create_state_(i, d.conf.text_style_config, 7), d.arena);
  });
  ASSERT_TRUE(w2 && *w2);
  EXPECT_EQ((*w2)->state()->kind(), state::StateKind::Map);
  // And kept when the kinds agree.
  auto w3 = d.store.inner().ensure_container(as_map, {});
  ASSERT_TRUE(w3);
  // No factory was given for this call, so it could succeed only by keeping the wrapper. The equal
  // pointers confirm that the slot was left alone.
  EXPECT_EQ(*w3, *w2);
}

// With no room at all, the wrapper goes as soon as the read has finished. The value is still
// returned, so it has to be taken before the eviction happens.
TEST(ContainerStore, ValueCacheLimitZeroEvictsAtOnce) {
  Stored s;
  auto d = s.load();
  d->store.set_decoded_value_cache_limit(0);
  EXPECT_EQ(*d->store.map_get(s.map, "n"), MavoValue::from(5));
  EXPECT_EQ(d->store.inner().held(s.map), nullptr);
  EXPECT_EQ(d->store.inner().value_cache_len(), 0u);
  EXPECT_TRUE(d->store.inner().evicted());
}

// Follows the queue with a limit of two. Map and list are queued, and the text arrives as a third:
// the list is dropped, and map and text remain.
TEST(ContainerStore, ValueCacheSecondChance) {
  Stored s;
  auto d = s.load();
  d->store.set_decoded_value_cache_limit(2);
  InnerStore& in = d->store.inner();
  ASSERT_TRUE(d->store.map_len(s.map));
  ASSERT_TRUE(d->store.list_len(s.list));
  // Touched again while queued: not queued twice.
  ASSERT_TRUE(d->store.map_len(s.map));
  EXPECT_EQ(in.value_cache_len(), 2u);
  // A third makes room: both had their bit set, the map gets it back first
  // and is queued behind the list, so the list goes.
  ASSERT_TRUE(d->store.text_utf8_len(s.text));
  EXPECT_EQ(in.value_cache_len(), 2u);
  EXPECT_EQ(in.held_count(), 2u);
  EXPECT_TRUE(in.evicted());

  // A queued wrapper whose state gets decoded leaves the queue, not the store.
  ASSERT_TRUE(*d->store.get_container(s.text));
  d->store.set_decoded_value_cache_limit(0);
  EXPECT_NE(in.held(s.text), nullptr);
  EXPECT_TRUE(in.held(s.text)->is_state_decoded());
  // Dropping the limit to 0 evicts the map, which is still value-only. The text survives because a
  // wrapper with a decoded state is no longer counted by the cache.
  EXPECT_FALSE(in.held(s.text)->in_value_cache);
  EXPECT_EQ(in.value_cache_len(), 0u);

  // After an eviction, load_all runs again and fills only the empty slots.
  State* text_state = in.held(s.text)->state();
  ASSERT_TRUE(d->store.load_all());
  EXPECT_EQ(in.load_level(), LoadLevel::LoadAll);
  EXPECT_FALSE(in.evicted());
  EXPECT_EQ(in.held_count(), 5u);
  // The same pointer as before load_all: a held container is skipped, so states handed out earlier
  // are not replaced by a fresh decode.
  EXPECT_EQ(in.held(s.text)->state(), text_state);
}

// An entry is removed at flush when its root is in the deleted set and its state is empty. For a
// counter, empty means equal to zero: -0.0 compares equal and is removed, while NaN equals nothing
// and stays.
TEST(ContainerStore, DeletedRootsAreRemovedWhenEmpty) {
  struct Case {
    const char* name;
    double counter;
    bool removed;
  };
  const Case cases[] = {
      {"zero", 0.0, true},
      {"negative zero", -0.0, true},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
      {"one", 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    const ContainerID id = ContainerID::new_root("c", ContainerType::Counter);
    const ContainerIdx idx = d.root("c", ContainerType::Counter);
    *d.state_mut(idx).as_counter() = state::CounterState(idx, 1.0);
    ASSERT_TRUE(d.store.flush());
    // The entry must exist first, or an entry that was never written would look the same as one
    // that was removed.
    ASSERT_TRUE(*d.store.inner().kv().get(id.to_bytes()));
    *d.state_mut(idx).as_counter() = state::CounterState(idx, c.counter);
    // The id is added long after the store was built and still counts at the next flush, so the
    // store reads the set live.
    d.conf.container_id_set->lock()->insert(id);
    ASSERT_TRUE(d.store.flush());
    EXPECT_EQ(d.store.inner().kv().get(id.to_bytes())->has_value(), !c.removed);
  }
}

// A flush does not decode an entry just to find out whether it is empty. Deletion alone therefore
// leaves the bytes in place until some read has brought the value in.
TEST(ContainerStore, DeletedEmptyRootNeverReadKeepsItsEntry) {
  Doc src;
  const ContainerID id = ContainerID::new_root("m", ContainerType::Map);
  const ContainerIdx m = src.root("m", ContainerType::Map);
  ASSERT_TRUE(*src.store.get_or_create_mut(m));
  const base::BytesSlice table = src.export_table();

  Doc d;
  ASSERT_EQ(d.root("m", ContainerType::Map), m);
  ASSERT_TRUE(d.store.decode(table));
  d.conf.container_id_set->lock()->insert(id);
  ASSERT_TRUE(d.store.load_all());  // held, but nothing decoded
  ASSERT_TRUE(d.store.flush());
  EXPECT_TRUE(*d.store.inner().kv().get(id.to_bytes()));
  // Once its value is read it is found empty and removed.
  ASSERT_TRUE(d.store.map_len(m));
  ASSERT_TRUE(d.store.flush());
  EXPECT_FALSE(*d.store.inner().kv().get(id.to_bytes()));
  EXPECT_TRUE(*d.store.can_import_snapshot());
}

// A newly created map counts as empty and does not stand in the way of an import. A newly created
// counter does, even though it was not edited.
TEST(ContainerStore, CanImportSnapshot) {
  Doc d;
  EXPECT_TRUE(*d.store.can_import_snapshot());
  const ContainerIdx m = d.root("m", ContainerType::Map);
  ASSERT_TRUE(*d.store.get_or_create_imm(m));
  EXPECT_TRUE(*d.store.can_import_snapshot());
  const ContainerIdx c = d.root("c", ContainerType::Counter);
  ASSERT_TRUE(*d.store.get_or_create_imm(c));
  EXPECT_FALSE(*d.store.can_import_snapshot());
}

// Covers a table without frontiers, one with them, and one where they are damaged.
TEST(ContainerStore, FrontiersUnderFr) {
  Stored s;
  // A table without "fr" gives none.
  {
    Doc d;
    auto fr = d.store.decode(s.table);
    ASSERT_TRUE(fr);
    EXPECT_FALSE(*fr);
  }
  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_TRUE(kv.import(s.table));
  const Frontiers f{ID(1, 4), ID(2, 9)};
  kv.insert(kv_store::KeyView(inner_store::kFrontiersKey), base::BytesSlice::from_bytes(f.encode()));
  {
    Doc d;
    auto fr = d.store.decode(*kv.clone().export_());
    ASSERT_TRUE(fr && *fr);
    EXPECT_EQ(**fr, f);
    // The key is taken out of the store's own data after it is read. It is not a container id, and
    // the steps that parse every key would fail on it.
    EXPECT_FALSE(*d.store.inner().kv().get(kv_store::KeyView(inner_store::kFrontiersKey)));
  }
  Bytes cut = f.encode();
  // One byte short is enough to fail. Unlike a damaged container entry, damaged frontiers are
  // reported by decode itself, because it returns them.
  cut.pop_back();
  kv.insert(kv_store::KeyView(inner_store::kFrontiersKey), slice(cut));
  {
    Doc d;
    auto fr = d.store.decode(*kv.clone().export_());
    ASSERT_FALSE(fr);
    expect_decode_error(fr.error(), "Decode Frontiers error");
  }
}

// Entries are overlaid whole, one container at a time. The map has two keys in the first table and
// one in the overlay and ends up with one, while the list, absent from the overlay, comes through
// unchanged.
TEST(ContainerStore, DecodeTwiceLetsTheOverlayWin) {
  Stored s;
  Doc over_src;
  ASSERT_EQ(over_src.root("m", ContainerType::Map), s.map);
  over_src.map_set(s.map, "k", MavoValue::from("over"));
  const base::BytesSlice overlay = over_src.export_table();

  Doc d;
  s.register_roots(d);
  ASSERT_TRUE(d.store.decode_state_by_two_bytes(s.table, overlay));
  EXPECT_EQ(d.store.inner().load_level(), LoadLevel::LoadAll);
  EXPECT_EQ(d.store.inner().held_count(), 5u);
  EXPECT_EQ(*d.store.map_get(s.map, "k"), MavoValue::from("over"));
  EXPECT_EQ(*d.store.map_len(s.map), 1u);
  EXPECT_EQ(*d.store.list_len(s.list), 2u);
  // Every parent is registered by the eager load.
  for (ContainerIdx idx : {s.map, s.list, s.text, s.counter, s.tree}) {
    // The outer level shows that a parent was registered and the empty inner one that the
    // container is a root. A container not looked at yet would have the outer level empty.
    EXPECT_EQ(d.arena.get_registered_parent(idx),
              std::optional<std::optional<ContainerIdx>>(std::in_place, std::nullopt));
  }
}

// When the frontiers passed in match those in the table, its bytes are kept exactly. When they
// differ or the table has none, the kept table is written anew with the given ones.
TEST(ContainerStore, DecodeGcKeepsOrRewritesFr) {
  Stored s;
  const Frontiers f{ID(1, 4)};
  KvWrapper with_fr = KvWrapper::new_mem();
  ASSERT_TRUE(with_fr.import(s.table));
  with_fr.insert(kv_store::KeyView(inner_store::kFrontiersKey), base::BytesSlice::from_bytes(f.encode()));
  const base::BytesSlice same = *with_fr.clone().export_();

  {
    Doc d;
    auto fr = d.store.decode_gc(same, f, d.conf);
    ASSERT_TRUE(fr && *fr);
    EXPECT_EQ(**fr, f);
    ASSERT_TRUE(d.store.shallow_root_store());
    EXPECT_EQ(to_vec(d.store.shallow_root_store()->bytes()), to_vec(same));
    // A store takes a shallow root once; a second call panics and does not replace the first.
    EXPECT_THROW((void)d.store.decode_gc(same, f, d.conf), base::Panic);
  }
  for (const base::BytesSlice& table : {s.table, same}) {
    Doc d;
    const Frontiers other{ID(5, 5)};
    auto fr = d.store.decode_gc(table, other, d.conf);
    ASSERT_TRUE(fr);
    // The result tells whether the table carried frontiers itself. Passing some in does not fill
    // it.
    EXPECT_EQ(fr->has_value(), &table == &same || table.size() == same.size());
    // The kept table carries the given frontiers.
    Doc check;
    auto kept_fr = check.store.decode(d.store.shallow_root_store()->bytes());
    ASSERT_TRUE(kept_fr && *kept_fr);
    EXPECT_EQ(**kept_fr, other);
    // The store's own kv has no "fr".
    auto exp = d.store.shallow_root_state_for_export();
    ASSERT_TRUE(exp);
    // The kept shallow-root table has the key, but the data exported for the store's own state
    // must not, so the two are checked separately.
    EXPECT_FALSE(*exp->second.get(kv_store::KeyView(inner_store::kFrontiersKey)));
  }
  Doc plain;
  EXPECT_FALSE(plain.store.shallow_root_state_for_export());
}

TEST(ContainerStore, CacheLimitReachesTheShallowRoot) {
  Stored s;
  Doc d;
  s.register_roots(d);
  ASSERT_TRUE(d.store.decode_gc(s.table, Frontiers{ID(1, 1)}, d.conf));
  {
    // The lock is confined to this block. Changing the limit below has to reach into the same
    // store to evict, and could not do so while the test held the lock.
    auto store = d.store.shallow_root_store()->store().lock();
    ASSERT_TRUE(store->with_container_for_read<std::size_t>(
        s.map, [&](ContainerWrapper& w) { return w.map_len(s.map, {d.conf, 7}); }));
    EXPECT_EQ(store->held_count(), 1u);
  }
  // The limit is set on the outer store only, yet the value-only wrapper held by the shallow root
  // has to go as well.
  d.store.set_decoded_value_cache_limit(0);
  auto store = d.store.shallow_root_store()->store().lock();
  EXPECT_EQ(store->held_count(), 0u);
}

// The first outcome is kept even when it is a failure. The second callback would succeed, but it
// is not run: the count stays at one and the second result is still the error.
TEST(ContainerStore, PrunedRootIsComputedOnce) {
  Stored s;
  Doc d;
  ASSERT_TRUE(d.store.decode_gc(s.table, Frontiers{ID(1, 1)}, d.conf));
  GcStore& gc = *d.store.shallow_root_store();
  int calls = 0;
  // Set up before the first call, because the warning is logged while the root is being computed
  // and not when the stored failure is returned.
  base::log::Capture logs;
  const auto& first = gc.pruned_root([&]() -> base::Result<PrunedRootState, MavoEncodeError> {
    ++calls;
    return base::Err(MavoEncodeError::DecodeError("bad root"));
  });
  EXPECT_FALSE(first);
  const auto& second = gc.pruned_root([&]() -> base::Result<PrunedRootState, MavoEncodeError> {
    ++calls;
    return PrunedRootState{};
  });
  EXPECT_FALSE(second);
  EXPECT_EQ(calls, 1);
  bool warned = false;
  for (const auto& r : logs.records()) {
    if (r.level != base::log::Level::Warn) continue;
    for (const auto& [k, v] : r.fields) {
      if (k == "message") warned = v == "cached shallow root cannot be checked; exporting it verbatim";
    }
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace container_store_test
