// Stored bytes are outside input: a damaged entry or key is a decode error
// through every read and leaves nothing behind.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "container_store_fixture.h"

namespace container_store_test {
namespace {

// One root for each kind of damage. The fixture stores one broken entry under each id: the
// counter, the map and the list fail every read tried here, while the last one fails only the
// reads that need its state part.
const ContainerID kCounter = ContainerID::new_root("c", ContainerType::Counter);
const ContainerID kMap = ContainerID::new_root("m", ContainerType::Map);
const ContainerID kList = ContainerID::new_root("l", ContainerType::List);
const ContainerID kMapBadState = ContainerID::new_root("s", ContainerType::Map);

// Puts raw key and value bytes straight into a key-value store, going round ContainerStore, so a
// test can store keys that are no container ids and values that no state would encode to.
base::BytesSlice table_of(const std::vector<std::pair<Bytes, Bytes>>& entries) {
  KvWrapper kv = KvWrapper::new_mem();
  for (const auto& [k, v] : entries) kv.insert(k, slice(v));
  return *kv.export_();
}

// The ids are registered before the table is decoded, so each test has an index to read through
// without any entry having been looked at yet.
struct Damaged : ::testing::Test {
  Doc d;
  ContainerIdx counter, map, list, map_bad_state;
  void SetUp() override {
    counter = *d.arena.register_container(kCounter);
    map = *d.arena.register_container(kMap);
    list = *d.arena.register_container(kList);
    map_bad_state = *d.arena.register_container(kMapBadState);
    const base::BytesSlice table = table_of({
        {kCounter.to_bytes(), {0x05}},                             // header cut short
        {kMap.to_bytes(), {0x05, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},  // a counter under a map key
        {kList.to_bytes(), {0x01, 0x01, 0x00, 0x7F}},              // 127 values, no bytes
        {kMapBadState.to_bytes(), {0x00, 0x01, 0x00, 0x00, 0xFF}},  // empty value, state cut
    });
    // Decoding the table has to succeed: the entries are kept as bytes and the damage shows only
    // when a read reaches them. If this load checked entries, the tests below would not get as far
    // as their reads.
    ASSERT_TRUE(d.store.decode(table));
  }
};

using Read = std::function<MavoError(ContainerStore&, ContainerIdx)>;

// Reduces results of different value types to their error, so that unlike calls fit in one table
// of Read functions. When the call did succeed, r.error() may not be used; the failure is
// recorded, and the Unknown error returned in its place also fails the caller's check for
// DecodeError.
template <class R>
MavoError err(R r) {
  EXPECT_FALSE(r.has_value());
  return r ? MavoError::Unknown("no error") : r.error();
}

// Reads that need more of an entry than its value part. They are kept apart from the value reads
// because a map with a readable value and a cut state must fail all of these and still answer
// map_len.
const std::pair<const char*, Read> kStateReads[] = {
    {"get_container", [](ContainerStore& s, ContainerIdx i) { return err(s.get_container(i)); }},
    {"get_container_mut", [](ContainerStore& s, ContainerIdx i) { return err(s.get_container_mut(i)); }},
    {"get_or_create_imm", [](ContainerStore& s, ContainerIdx i) { return err(s.get_or_create_imm(i)); }},
    {"get_or_create_mut", [](ContainerStore& s, ContainerIdx i) { return err(s.get_or_create_mut(i)); }},
    {"children", [](ContainerStore& s, ContainerIdx i) {
       // Asking for children goes to the inner store and is meant to keep nothing even when it
       // succeeds, yet it belongs here: for the map with the cut state it fails with the same
       // state error as get_container.
       return err(s.inner().try_get_parent_and_tree_meta_ids_ephemeral(i, s.ctx()));
     }},
};

// These are run on each damaged container whatever its kind, for example text_utf8_len on a
// counter. The entry must be found unreadable either way, so a decode error is expected instead of
// an empty answer for the wrong kind.
const std::pair<const char*, Read> kValueReads[] = {
    {"get_value", [](ContainerStore& s, ContainerIdx i) { return err(s.get_value(i)); }},
    {"map_get", [](ContainerStore& s, ContainerIdx i) { return err(s.map_get(i, "k")); }},
    {"map_len", [](ContainerStore& s, ContainerIdx i) { return err(s.map_len(i)); }},
    {"list_get", [](ContainerStore& s, ContainerIdx i) { return err(s.list_get(i, 0)); }},
    {"list_len", [](ContainerStore& s, ContainerIdx i) { return err(s.list_len(i)); }},
    {"text_utf8_len", [](ContainerStore& s, ContainerIdx i) { return err(s.text_utf8_len(i)); }},
    {"text_utf16_len", [](ContainerStore& s, ContainerIdx i) { return err(s.text_utf16_len(i)); }},
    {"text_unicode_len", [](ContainerStore& s, ContainerIdx i) { return err(s.text_unicode_len(i)); }},
    {"value_ephemeral", [](ContainerStore& s, ContainerIdx i) {
       return err(s.inner().try_get_value_ephemeral(i, s.ctx()));
     }},
    {"parent_and_value_ephemeral", [](ContainerStore& s, ContainerIdx i) {
       return err(s.inner().try_get_parent_and_value_ephemeral(i, s.ctx()));
     }},
};

// Five state reads and ten value reads run on each of three containers, 45 reads against one
// store. Sharing the store is deliberate in effect: a read that left a wrapper behind would change
// what the next read meets.
TEST_F(Damaged, EveryReadFailsAndKeepsNothing) {
  struct Case {
    const char* name;
    ContainerIdx idx;
    std::string text;  // empty: any decode error
  };
  const Case cases[] = {
      {"header", counter, "Decode container state failed"},
      {"kind", map, "Decode container state failed"},
      {"value", list, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<const char*, Read>> reads(std::begin(kStateReads), std::end(kStateReads));
    reads.insert(reads.end(), std::begin(kValueReads), std::end(kValueReads));
    {
      for (const auto& [name, read] : reads) {
        SCOPED_TRACE(std::string(c.name) + " / " + name);
        const MavoError e = read(d.store, c.idx);
        EXPECT_EQ(e.kind(), MavoError::Kind::DecodeError);
        // The list's header is readable and its value is not, so only the error kind is pinned for
        // it. The other two cases must stop with the same general message whichever read came
        // first.
        if (!c.text.empty()) {
          EXPECT_EQ(e.text(), c.text);
        }
        // Checked after each read and not once at the end, so the trace names the read that kept
        // something.
        EXPECT_EQ(d.store.inner().held_count(), 0u);
      }
    }
  }
  // The parent is part of what is cut off in the counter's entry, so even this narrow read fails.
  // The list shows the contrast: its payload is damaged, but the parent can be read without
  // touching it.
  auto p = d.store.inner().get_parent_ephemeral(counter);
  ASSERT_FALSE(p);
  expect_decode_error(p.error(), "Decode container state failed");
  // The header of the list reads: its parent is known without the payload.
  EXPECT_EQ(*d.store.inner().get_parent_ephemeral(list),
            std::optional<std::optional<ContainerID>>(std::in_place, std::nullopt));
}

// Walks one entry through three stages: state reads fail and hold nothing, a value read succeeds
// and holds a value-only wrapper, and a state read on that held wrapper fails without dropping or
// altering it.
TEST_F(Damaged, ABadStatePartFailsOnlyTheStateReads) {
  for (const auto& [name, read] : kStateReads) {
    SCOPED_TRACE(name);
    const MavoError e = read(d.store, map_bad_state);
    EXPECT_EQ(e.kind(), MavoError::Kind::DecodeError);
    EXPECT_EQ(e.text(), "Decode map keys_with_none_value failed");
    // This also covers the two get_or_create reads: a stored entry that fails to decode is
    // reported and is not replaced by a new empty state, which a later flush would write over the
    // stored bytes.
    EXPECT_EQ(d.store.inner().held(map_bad_state), nullptr);
  }
  // The value part alone answers.
  EXPECT_EQ(*d.store.map_len(map_bad_state), 0u);
  ASSERT_NE(d.store.inner().held(map_bad_state), nullptr);
  // A held value-only wrapper that fails to decode stays as it was.
  EXPECT_FALSE(d.store.get_container(map_bad_state));
  ASSERT_NE(d.store.inner().held(map_bad_state), nullptr);
  EXPECT_TRUE(d.store.inner().held(map_bad_state)->is_value_only());
}

// Lazy and eager loading must both report the damage. The scan between them succeeds because it
// visits held containers, and the failed load_all has left none.
TEST_F(Damaged, LoadingAndScansFail) {
  auto all = d.store.load_all();
  ASSERT_FALSE(all);
  expect_decode_error(all.error(), "Decode container state failed");
  auto it = d.store.iter_all_containers_mut([](ContainerIdx, State&) -> state::Result<void> { return {}; });
  EXPECT_TRUE(it);  // nothing of the damage is held

  // One readable list stands beside a cut map entry. After the failure the list is not held either
  // and the arena has no container registered, so an eager load that fails takes over nothing from
  // the table.
  Doc eager;
  auto two = eager.store.decode_state_by_two_bytes(table_of({{kList.to_bytes(), {0x01, 0x01, 0x00, 0x00}},
                                                             {kMap.to_bytes(), {0x05, 0x01}}}),
                                                   base::BytesSlice());
  ASSERT_FALSE(two);
  expect_decode_error(two.error(), "Decode container state failed");
  EXPECT_EQ(eager.store.inner().held_count(), 0u);
  EXPECT_EQ(eager.arena.container_count(), 0u);
}

// Here the keys are bad and the value bytes are the same for each. The lazy decode accepts the
// table because it does not parse keys; each later step that turns a key into an id must then
// fail.
TEST(ContainerStoreDamage, KeysThatAreNoContainerIds) {
  const Bytes bad_keys[] = {{0x09, 0x01}, {0x03, 0x01}, {0x84, 0x05, 'a'}};
  for (const Bytes& key : bad_keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    const base::BytesSlice table = table_of({{key, {0x03, 0x01, 0x00}}});
    Doc d;
    ASSERT_TRUE(d.store.decode(table));
    // Both calls run before the loop body starts, in the order written, so load_roots is tried on
    // a store whose load_all has already failed and must still report the key itself.
    for (auto r : {d.store.load_all(), d.store.load_roots()}) {
      ASSERT_FALSE(r);
      expect_decode_error(r.error(), "Decode container id failed");
    }
    auto idxs = d.store.inner().tree_and_movable_list_idxs();
    // The scan looks only at key ranges that can belong to trees and movable lists. The first key
    // falls outside them and is not parsed, while the other two fall inside and turn the scan into
    // an error.
    if (key[0] == 0x09) {
      EXPECT_TRUE(idxs);  // outside the tree and movable-list ranges
    } else {
      ASSERT_FALSE(idxs);
      expect_decode_error(idxs.error(), "Decode container id failed");
    }
    Doc eager;
    // The eager load parses every key at once, so here the call that takes the table fails, where
    // the lazy decode above succeeded.
    auto two = eager.store.decode_state_by_two_bytes(table, base::BytesSlice());
    ASSERT_FALSE(two);
    expect_decode_error(two.error(), "Decode container id failed");
  }
}

// Three lists are stored: one names the root map as its parent, one is cut short, and one has an
// entry whose first byte is not the one used for a list. The resolver may draw a parent only from
// the first.
TEST(ContainerStoreDamage, ParentResolverFindsNoParentInAnUnreadableEntry) {
  const ContainerID good = ContainerID::new_normal(ID(1, 1), ContainerType::List);
  const ContainerID bad = ContainerID::new_normal(ID(1, 2), ContainerType::List);
  const ContainerID wrong_kind = ContainerID::new_normal(ID(1, 3), ContainerType::List);
  Bytes good_entry = {0x01, 0x02, 0x01, 0x00};
  good_entry.push_back(static_cast<std::uint8_t>(1 + 'm' - 'm'));  // name length 1
  good_entry.push_back('m');
  good_entry.push_back(0x01);  // the map's compact byte
  good_entry.push_back(0x00);  // empty list value
  good_entry.push_back(0x00);  // no peers
  Doc d;
  ASSERT_TRUE(d.store.decode(table_of({{good.to_bytes(), good_entry},
                                       {bad.to_bytes(), {0x01, 0x02}},
                                       {wrong_kind.to_bytes(), {0x00, 0x02, 0x00, 0x00}}})));
  const ContainerIdx g = *d.arena.register_container(good);
  const auto parent = d.arena.resolve_parent(g);
  // Two levels are checked: the outer optional says the question was answered, the inner one that
  // there is a parent. A root would have the outer level filled and the inner one empty.
  ASSERT_TRUE(parent && *parent);
  EXPECT_EQ(d.arena.get_container_id(**parent), ContainerID::new_root("m", ContainerType::Map));
  for (const ContainerID& id : {bad, wrong_kind}) {
    const ContainerIdx i = *d.arena.register_container(id);
    // The comparison is with the outer level, so an unreadable entry leaves the parent unknown and
    // does not pass the container off as a root.
    EXPECT_EQ(d.arena.resolve_parent(i), std::nullopt);
  }
}

}  // namespace
}  // namespace container_store_test

namespace container_store_test {
namespace {

TEST(ContainerStoreDamage, AContainerWithoutKnownDepthGetsNoState) {
  // A parent named by a stored entry that is itself nowhere.
  Doc d;
  const ContainerID lost = ContainerID::new_normal(ID(9, 9), ContainerType::Map);
  const ContainerID child = ContainerID::new_normal(ID(9, 10), ContainerType::List);
  // This container is registered but has neither a parent nor a stored entry. The child linked to
  // it below therefore has a chain that never reaches a root, and no depth can be worked out for
  // it.
  const ContainerIdx p = *d.arena.register_container(lost);
  const ContainerIdx c = d.child(child, p);
  auto s = d.store.get_or_create_mut(c);
  ASSERT_FALSE(s);
  expect_decode_error(s.error(), "container " + child.debug_string() + " has no known depth");
  // The refusal comes before anything is put in a slot, so neither the child nor its parent is
  // held afterwards.
  EXPECT_EQ(d.store.inner().held_count(), 0u);
}

}  // namespace
}  // namespace container_store_test
