// Applying batches of resolved diffs: all or nothing, parents first,
// revival, the dead-container cache and containers of unknown depth.
#include "doc_state_fixture.h"

#include "base/log.h"

namespace {

using namespace doc_state_fixture;
using event::DiffVariant;
using event::InternalContainerDiff;
using event::InternalDiff;
using event::InternalDocDiff;
using version::Frontiers;

// Each value is written as peer 9, so the lamport alone tells two writes to a key apart.
InternalDiff map_set(std::string_view key, MavoValue v, mavo_common::Lamport lamport) {
  delta::MapDelta d;
  d.updated.emplace(InternalString(key), delta::MapValue{std::move(v), lamport, 9});
  return InternalDiff::Map(std::move(d));
}

// The lamport doubles as the counter of the first value's id. Inserts in one test need lamports
// far enough apart that their ids don't overlap.
InternalDiff list_insert(std::vector<MavoValue> values, mavo_common::Lamport lamport) {
  event::ListRawDelta d;
  op::SliceWithId s;
  s.values = op::ValueSlice::new_(std::move(values));
  s.id = mavo_common::IdFull(9, lamport, static_cast<mavo_common::Counter>(lamport));
  d.insert(std::move(s));
  return InternalDiff::ListRaw(std::move(d));
}

// n is not checked against any list, which lets a test ask for more than the list holds.
InternalDiff list_delete(std::size_t n) {
  event::ListRawDelta d;
  d.delete_(n);
  return InternalDiff::ListRaw(std::move(d));
}

// Each record is marked Import, whatever mode the test later passes to apply_diff. The default
// target version differs from a new document's empty frontiers, so a test can tell whether the
// batch took effect.
InternalDocDiff batch(std::vector<std::pair<ContainerIdx, InternalDiff>> diffs,
                      EventTrigger trigger = EventTrigger::Import, Frontiers to = Frontiers(ID(9, 5))) {
  std::vector<InternalContainerDiff> list;
  for (auto& [idx, d] : diffs) {
    InternalContainerDiff c;
    c.idx = idx;
    c.diff = DiffVariant(std::move(d));
    c.mode = DiffMode::Import;
    list.push_back(std::move(c));
  }
  InternalDocDiff out;
  out.trigger = trigger;
  out.diffs = std::move(list);
  out.version = std::move(to);
  return out;
}

// Gives a null value if the container has none. A failed read is reported by EXPECT_TRUE, and the
// test goes on with null.
MavoValue value_of(Doc& d, ContainerIdx idx) {
  auto v = d.st.store.get_value(idx);
  EXPECT_TRUE(v);
  return v && *v ? **v : MavoValue();
}

TEST(ApplyDiff, RefusedInATransaction) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  d.st.in_txn = true;
  auto r = d.st.apply_diff(batch({{m, map_set("k", MavoValue::from(1), 1)}}), DiffMode::Import);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::TransactionError);
  EXPECT_NE(r.error().to_string().find("apply_diff should not be called in a transaction"),
            std::string::npos);
  // The store holds nothing for m, so the refusal comes before any container is created.
  EXPECT_EQ(d.st.store.inner().held(m), nullptr);
  EXPECT_EQ(d.st.frontiers, Frontiers());
}

TEST(ApplyDiff, FailedValidationChangesNothing) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  auto l = d.root("l", ContainerType::List);
  d.st.start_recording();
  // The map diff comes first and is valid, while deleting 5 items from an empty list is not. The
  // failure must therefore be found before the map is written.
  auto r = d.st.apply_diff(batch({{m, map_set("k", MavoValue::from(1), 1)}, {l, list_delete(5)}}), DiffMode::Import);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::Unknown);
  EXPECT_EQ(d.st.frontiers, Frontiers());
  EXPECT_TRUE(d.st.event_recorder.journal.empty());
  auto s = d.st.store.get_container(m);
  ASSERT_TRUE(s);
  // Validation may create the map's state, so both a missing and an empty one pass.
  EXPECT_TRUE(*s == nullptr || (*s)->is_state_empty());
}

TEST(ApplyDiff, ParentsFirstAndTheChildShowsItsWholeState) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  ContainerID lid = ContainerID::new_normal(ID(9, 0), ContainerType::List);
  auto l = d.idx_of(lid);
  // The parent link gives the list its depth, by which the batch is sorted. Without it the depth
  // would be unknown and the batch would fail.
  d.arena.set_parent(l, m);
  d.st.start_recording();
  // Child first in the batch.
  auto r = d.st.apply_diff(batch({{l, list_insert({MavoValue::from(1), MavoValue::from(2)}, 1)},
                                  {m, map_set("k", MavoValue::from(lid), 3)}}),
                           DiffMode::Import);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(d.st.frontiers, Frontiers(ID(9, 5)));
  ASSERT_EQ(d.st.event_recorder.journal.size(), 1u);
  const auto& out = *d.st.event_recorder.journal[0].diffs;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].idx, m);
  EXPECT_EQ(out[1].idx, l);
  // The list has a diff of its own, so it is not marked revived, and its event still carries both
  // elements.
  EXPECT_FALSE(out[1].revived);
  ASSERT_TRUE(out[1].diff.as_external());
  EXPECT_EQ(out[1].diff.as_external()->as_list()->len(), 2u);
  // The deep value follows the reference in the map down to the list's two elements.
  EXPECT_EQ((*(*d.deep(m).as_map())->get("k")->as_list())->size(), 2u);
}

TEST(ApplyDiff, AChildWithoutADiffOfItsOwnIsRevived) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  // The children start out below another root with state of their own. The batch then only makes m
  // refer to them and holds no diff for any of them.
  auto side = d.root("side", ContainerType::List);
  auto l = d.insert_child(side, 0, ContainerType::List);
  d.insert(l, 0, {MavoValue::from(5)});
  auto empty = d.insert_child(side, 1, ContainerType::List);
  auto counter = d.insert_child(side, 2, ContainerType::Counter);
  ContainerID lid = *d.arena.get_container_id(l);
  d.st.start_recording();
  // Three separate records for the same map, each setting another key, and all of them have to
  // take effect.
  auto r = d.st.apply_diff(batch({{m, map_set("a", MavoValue::from(lid), 10)},
                                  {m, map_set("b", MavoValue::from(*d.arena.get_container_id(empty)), 11)},
                                  {m, map_set("c", MavoValue::from(*d.arena.get_container_id(counter)), 12)}}),
                           DiffMode::Import);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& out = *d.st.event_recorder.journal[0].diffs;
  std::vector<ContainerIdx> revived;
  for (const auto& c : out) {
    if (c.revived) revived.push_back(c.idx);
  }
  // The empty list brings nothing back; a counter always comes with its value.
  ASSERT_EQ(revived.size(), 2u);
  EXPECT_TRUE(std::find(revived.begin(), revived.end(), l) != revived.end());
  EXPECT_TRUE(std::find(revived.begin(), revived.end(), counter) != revived.end());
}

// Recording was never started, so the state changes but no event is kept.
TEST(ApplyDiff, NotRecordingAppliesAndDrops) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  ASSERT_TRUE(d.st.apply_diff(batch({{m, map_set("k", MavoValue::from(1), 1)}}), DiffMode::Import));
  EXPECT_EQ(*(*value_of(d, m).as_map())->get("k"), MavoValue::from(1));
  EXPECT_TRUE(d.st.event_recorder.journal.empty());
}

TEST(ApplyDiff, DeadContainerCacheTable) {
  struct Case {
    const char* name;
    DiffMode mode;
    EventTrigger trigger;
    bool touch_tree;
    bool map_set_kept;
    bool tree_set_kept;
  };
  // Import keeps both sets unless the batch holds a tree diff, which clears only the second.
  // Checkout clears both, and either the mode or the trigger is enough, which is why the last two
  // rows set just one of them.
  const Case cases[] = {
      {"import of maps", DiffMode::Import, EventTrigger::Import, false, true, true},
      {"import touching a tree", DiffMode::Import, EventTrigger::Import, true, true, false},
      {"checkout mode", DiffMode::Checkout, EventTrigger::Import, false, false, false},
      {"checkout trigger", DiffMode::Linear, EventTrigger::Checkout, false, false, false},
  };
  for (const Case& c : cases) {
    Doc d;
    auto m = d.root("m", ContainerType::Map);
    auto tree = d.root("t", ContainerType::Tree);
    // These indexes only mark the cache and belong to no container of the document, so a change in
    // the sets comes from the clearing rule alone.
    auto dead_a = ContainerIdx::from_index_and_type(100, ContainerType::Map);
    auto dead_b = ContainerIdx::from_index_and_type(101, ContainerType::Map);
    d.st.dead_containers_cache.map_and_list.insert(dead_a);
    d.st.dead_containers_cache.tree_and_movable_list.insert(dead_b);
    std::vector<std::pair<ContainerIdx, InternalDiff>> diffs;
    diffs.emplace_back(m, map_set("k", MavoValue::from(1), 1));
    // An empty tree delta is enough: what counts is that the batch has a diff for a tree, not what
    // it changes.
    if (c.touch_tree) diffs.emplace_back(tree, InternalDiff::Tree({}));
    auto r = d.st.apply_diff(batch(std::move(diffs), c.trigger), c.mode);
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(d.st.dead_containers_cache.map_and_list.contains(dead_a), c.map_set_kept) << c.name;
    EXPECT_EQ(d.st.dead_containers_cache.tree_and_movable_list.contains(dead_b), c.tree_set_kept) << c.name;
  }
}

TEST(ApplyDiff, UnknownDepthFailsBeforeAnyChange) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  // Registered without a parent. It is not a root either, so its depth cannot be worked out.
  auto orphan = d.idx_of(ContainerID::new_normal(ID(99, 3), ContainerType::Map));
  auto r = d.st.apply_diff(batch({{m, map_set("k", MavoValue::from(1), 1)}, {orphan, map_set("x", MavoValue::from(1), 2)}}),
                           DiffMode::Import);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::DecodeError);
  EXPECT_EQ(r.error().text(), "container Normal(Map 3@99) has no known depth");
  // The map's valid diff stands before the orphan in the batch and still leaves no trace, so
  // depths are settled for the whole batch first.
  EXPECT_EQ(d.st.store.inner().held(m), nullptr);
  EXPECT_EQ(d.st.frontiers, Frontiers());
}

// Each root's stored entry in turn is garbage: the batch changes nothing.
TEST(ApplyDiff, ACorruptEntryAnywhereInTheBatchChangesNothing) {
  // Rounds 0 to 2 damage one root each. Round 3 damages the child list, which has no diff in the
  // batch and is reached only through the value set in the third map.
  for (int bad = 0; bad < 4; ++bad) {
    Doc d;
    std::vector<ContainerIdx> roots;
    for (int i = 0; i < 3; ++i) roots.push_back(d.root("m" + std::to_string(i), ContainerType::Map));
    ContainerID child = ContainerID::new_normal(ID(9, 1), ContainerType::List);
    auto c = d.idx_of(child);
    d.arena.set_parent(c, roots[2]);
    ContainerIdx target = bad < 3 ? roots[static_cast<std::size_t>(bad)] : c;
    // Goes straight into the key-value layer under the container's id, past the store's own
    // writing, so the bytes are first decoded while the batch is being applied.
    d.st.store.inner().kv().insert(d.arena.get_container_id(target)->to_bytes(),
                                   base::BytesSlice::from_bytes(std::vector<std::uint8_t>{0xFF, 0x01}));
    d.st.start_recording();
    auto r = d.st.apply_diff(batch({{roots[0], map_set("k", MavoValue::from(1), 1)},
                                    {roots[1], map_set("k", MavoValue::from(2), 2)},
                                    {roots[2], map_set("k", MavoValue::from(child), 3)}}),
                             DiffMode::Import);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), MavoError::Kind::DecodeError) << bad;
    for (int i = 0; i < 3; ++i) {
      // The damaged root has no state to compare. In round 3 the target is the child, so all three
      // roots are checked.
      if (roots[static_cast<std::size_t>(i)] == target) continue;
      const auto* w = d.st.store.inner().held(roots[static_cast<std::size_t>(i)]);
      // A wrapper may exist because its entry was looked up, but it must hold no state or an empty
      // one. With bad at 2, the first two maps could be read and still must not show their new
      // keys.
      EXPECT_TRUE(w == nullptr || !w->state() || w->state()->is_state_empty()) << bad << " " << i;
    }
    EXPECT_EQ(d.st.frontiers, Frontiers()) << bad;
    EXPECT_TRUE(d.st.event_recorder.journal.empty()) << bad;
  }
}

}  // namespace
