// Snapshot checks, initialisation and reset, deep values and the alive scans.
#include "doc_state_fixture.h"

#include "base/log.h"
#include "mavo_common/mergeable.h"

namespace {

using namespace doc_state_fixture;
using version::Frontiers;

// The result points into v, which must outlive it, and v must be a map because the pointer is
// followed unchecked. A temporary argument lasts to the end of the full expression, as in
// map_of(d.deep(r)).get("k").
const mavo_common::value::ValueMap& map_of(const MavoValue& v) { return **v.as_map(); }
const mavo_common::value::ValueList& list_of(const MavoValue& v) { return **v.as_list(); }

TEST(Snapshot, ChecksBeforeDecoding) {
  Doc d;
  EXPECT_TRUE(d.st.check_before_decode_snapshot());
  EXPECT_TRUE(d.st.can_import_snapshot());
  // The document is still empty here, so the refusal comes from the transaction flag alone.
  d.st.in_txn = true;
  EXPECT_FALSE(d.st.can_import_snapshot());
  EXPECT_EQ(d.st.check_before_decode_snapshot().error().text(), "State is in txn");
  d.st.in_txn = false;
  // One character is enough to make the state count as non-empty, and the error text changes with
  // the reason.
  d.insert_text(d.root("t", ContainerType::Text), 0, "a");
  EXPECT_FALSE(d.st.can_import_snapshot());
  EXPECT_EQ(d.st.check_before_decode_snapshot().error().text(),
            "State is not empty, cannot import snapshot directly");
}

// A small document with four containers: map m holds a list under "list", the list holds a text
// "hi", and counter c stands at 2.5. The tests below rely on the count of four and on the nesting
// of three.
struct Source {
  Doc d;
  ContainerIdx m, l, t, c;
  Source() {
    m = d.root("m", ContainerType::Map);
    l = d.set_child(m, "list", ContainerType::List);
    t = d.insert_child(l, 0, ContainerType::Text);
    d.insert_text(t, 0, "hi");
    c = d.root("c", ContainerType::Counter);
    d.increment(c, 2.5);
  }
};

// The load sets the frontiers but journals nothing, and the deep read afterwards still finds the
// list and the text in the table.
TEST(Snapshot, InitialisationWithRecordingOffOnlySetsTheVersion) {
  Source s;
  Doc d;
  d.load(s.d.export_table(), Frontiers(ID(7, 9)), false);
  EXPECT_EQ(d.st.frontiers, Frontiers(ID(7, 9)));
  EXPECT_TRUE(d.st.event_recorder.journal.empty());
  // Indices belong to one arena, so the container is carried over by id and registered again in d.
  auto m = d.idx_of(*s.d.arena.get_container_id(s.m));
  MavoValue v = d.deep(m);
  const MavoValue& list = *map_of(v).get("list");
  EXPECT_EQ(list_of(list)[0], MavoValue::from("hi"));
}

// With recording on, the load makes one journal batch with a diff for each of the four containers,
// and it converts to a single import event.
TEST(Snapshot, InitialisationWithRecordingGivesEveryContainerWhole) {
  Source s;
  Doc d;
  d.load(s.d.export_table(), Frontiers(ID(7, 9)), true);
  ASSERT_EQ(d.st.event_recorder.journal.size(), 1u);
  EXPECT_EQ(d.st.event_recorder.journal[0].diffs->size(), 4u);
  d.st.convert_current_batch_diff_into_event();
  auto ev = d.st.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].trigger, EventTrigger::Import);
  ASSERT_EQ(ev[0].diffs.size(), 4u);
  // Diffs are ordered by depth, so the text at depth 3 comes last, behind the two roots and the
  // list.
  EXPECT_EQ(ev[0].diffs.back().path.size(), 3u);  // m / list / text
  EXPECT_EQ(ev[0].diffs.back().diff.as_text()->len(), 2u);
}

TEST(Snapshot, ResetAfterAFailedImport) {
  Source s;
  Doc d;
  d.st.start_recording();
  d.load(s.d.export_table(), Frontiers(ID(7, 9)), true);
  auto t = d.idx_of(*s.d.arena.get_container_id(s.t));
  // The parent has to be resolved once before the reset; otherwise the checks at the end would
  // pass without any link having been there to drop.
  ASSERT_TRUE(d.arena.resolve_parent(t));  // learnt from the stored bytes
  ASSERT_TRUE(d.arena.get_registered_parent(t));
  d.st.reset_to_empty_for_failed_snapshot_import();
  // The reset keeps the recording switch, while the journal, the batch start and the frontiers go
  // back to empty.
  EXPECT_TRUE(d.st.event_recorder.recording);
  EXPECT_TRUE(d.st.event_recorder.journal.empty());
  EXPECT_EQ(d.st.event_recorder.batch_start, Frontiers());
  EXPECT_EQ(d.st.frontiers, Frontiers());
  EXPECT_TRUE(d.st.can_import_snapshot());
  // Neither the links nor the resolver over the rejected bytes stay.
  EXPECT_FALSE(d.arena.get_registered_parent(t));
  EXPECT_FALSE(d.arena.resolve_parent(t));
}

TEST(Snapshot, EmptinessAndFullDiffs) {
  Doc d;
  auto c = d.root("c", ContainerType::Counter);
  auto l = d.root("l", ContainerType::List);
  // A counter counts as non-empty even before its first increment, whereas an untouched list is
  // empty.
  EXPECT_FALSE(*d.st.is_container_state_empty(c));
  EXPECT_TRUE(*d.st.is_container_state_empty(l));
  d.insert(l, 0, {MavoValue::from(1)});
  EXPECT_FALSE(*d.st.is_container_state_empty(l));
  EXPECT_EQ(d.st.container_full_diff(l)->as_list()->len(), 1u);
  EXPECT_FALSE(*d.st.needs_checkout_diff({}));
}

TEST(DeepValue, DefaultsChildrenAndSharing) {
  Source s;
  EXPECT_EQ(list_of(*map_of(s.d.deep(s.m)).get("list"))[0], MavoValue::from("hi"));
  EXPECT_EQ(s.d.deep(s.c), MavoValue::from(2.5));
  Doc d;
  // A root without any op still reads as the default of its type, and one of an unknown type as a
  // default-constructed value.
  EXPECT_EQ(d.deep(d.root("none", ContainerType::Map)), mavo_common::value::default_value(ContainerType::Map));
  EXPECT_EQ(d.deep(d.root("u", ContainerType::Unknown(7))), MavoValue());
  // One child held twice is expanded at both places.
  auto m = d.root("m", ContainerType::Map);
  auto t = d.set_child(m, "a", ContainerType::Text);
  d.insert_text(t, 0, "x");
  // The id of the text is stored a second time, as a plain value under another key, which gives
  // one container two holders.
  d.set(m, "b", MavoValue::from(*d.arena.get_container_id(t)));
  MavoValue v = d.deep(m);
  EXPECT_EQ(*map_of(v).get("a"), MavoValue::from("x"));
  EXPECT_EQ(*map_of(v).get("b"), MavoValue::from("x"));
}

// Each of 40 lists holds the next one twice, so expanding every occurrence anew would take about
// 2^40 visits, some 10^12. The test can finish only if a child's value is worked out once and used
// at both places.
TEST(DeepValue, AChainHoldingItsNextTwiceIsLinear) {
  Doc d;
  auto top = d.root("r", ContainerType::List);
  auto cur = top;
  for (int i = 0; i < 40; ++i) {
    auto next = d.insert_child(cur, 0, ContainerType::List);
    d.insert(cur, 1, {MavoValue::from(*d.arena.get_container_id(next))});
    cur = next;
  }
  MavoValue v = d.deep(top);
  EXPECT_EQ(list_of(v).size(), 2u);
}

TEST(DeepValue, CyclesAndNestingAreErrors) {
  {
    Doc d;
    auto m = d.root("m", ContainerType::Map);
    auto a = d.set_child(m, "a", ContainerType::Map);
    // The map holds its own id: the walk goes from m into a and meets a again under "back", which
    // has to end in an error and not in endless recursion.
    d.set(a, "back", MavoValue::from(*d.arena.get_container_id(a)));
    auto r = d.st.get_container_deep_value(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), MavoError::Kind::DecodeError);
    EXPECT_NE(r.error().text().find("holds itself"), std::string::npos);
  }
  // The root counts as the first level. Depth 1000 is the root with 999 maps below it and still
  // reads; one more map gives the error.
  for (int depth : {1000, 1001}) {
    Doc d;
    auto top = d.root("r", ContainerType::Map);
    auto cur = top;
    for (int i = 1; i < depth; ++i) cur = d.set_child(cur, "k", ContainerType::Map);
    auto r = d.st.get_container_deep_value(top);
    EXPECT_EQ(r.has_value(), depth == 1000) << depth;
    if (!r) {
      EXPECT_NE(r.error().text().find("nests deeper than 1000"), std::string::npos);
    }
  }
}

TEST(DeepValue, MergeableChildStandsUnderItsKey) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  ContainerID rid = *d.arena.get_container_id(r);
  // The child's id follows from the parent's id, the key and the type, so it can be computed
  // without creating anything.
  ContainerID child = ContainerID::new_mergeable(rid, "k", ContainerType::Text);
  // The map stores a marker here and not the child's id; the deep value puts the child's content
  // in its place.
  d.set(r, "k", mavo_common::mergeable_marker(rid, "k", ContainerType::Text));
  d.insert_text(d.idx_of(child), 0, "merged");
  EXPECT_EQ(*map_of(d.deep(r)).get("k"), MavoValue::from("merged"));
}

TEST(DeepValue, TreeNodesCarryTheirMetadata) {
  Doc d;
  auto tree = d.root("t", ContainerType::Tree);
  TreeID n = d.create_node(tree);
  // The id of the metadata map follows from the node's id, and the deep value shows that map under
  // "meta" in the node's entry.
  auto meta = d.idx_of(tree_state::meta_container_id(n));
  d.set(meta, "title", MavoValue::from("x"));
  MavoValue v = d.deep(tree);
  ASSERT_EQ(list_of(v).size(), 1u);
  EXPECT_EQ(*map_of(*map_of(list_of(v)[0]).get("meta")).get("title"), MavoValue::from("x"));
}

// ---- alive scans ----

TEST(AliveScan, RootsAndTheCachedSet) {
  Source s;
  auto alive = s.d.st.ensure_all_alive_containers();
  ASSERT_TRUE(alive) << alive.error().to_string();
  // The four are m, its list, the text in the list, and the counter root.
  EXPECT_EQ((*alive)->size(), 4u);
  auto again = s.d.st.ensure_all_alive_containers();
  // Equal pointers show that the second call hands out the cached set and does not scan again.
  EXPECT_EQ(alive->get(), again->get());
  // Inside a transaction the call builds a set of its own and leaves the cache empty, so a set
  // from the middle of an edit is not kept.
  s.d.st.in_txn = true;
  auto in_txn = s.d.st.ensure_all_alive_containers();
  EXPECT_NE(in_txn->get(), alive->get());
  EXPECT_FALSE(s.d.st.alive_containers_cache);
}

TEST(AliveScan, DeletedTreeNodeMetaIsAliveButDeleted) {
  Doc d;
  auto tree = d.root("t", ContainerType::Tree);
  TreeID n = d.create_node(tree);
  d.delete_node(tree, n);
  auto meta = d.idx_of(tree_state::meta_container_id(n));
  auto alive = d.st.ensure_all_alive_containers();
  ASSERT_TRUE(alive) << alive.error().to_string();
  // The alive set and is_deleted answer different questions: the metadata of a deleted node is
  // still reached by the scan, though the node has no place in the document.
  EXPECT_TRUE((*alive)->contains(meta));
  EXPECT_TRUE(d.st.is_deleted(meta));
}

TEST(AliveScan, ParentDisagreements) {
  Doc d;
  auto a = d.root("a", ContainerType::Map);
  auto b = d.root("b", ContainerType::Map);
  auto x = d.set_child(a, "x", ContainerType::Map);
  // b's value holds x too, while x's link says a.
  d.set(b, "x", MavoValue::from(*d.arena.get_container_id(x)));
  // Fixes the link at a, whatever the set on b just did to it, so that value and link disagree.
  d.arena.set_parent(x, a);
  // The parent encoded in the state disagrees with b, and the message names that source. With an
  // unknown encoded parent, as in the next call, the registered link is compared instead.
  auto r = DocState::validate_alive_parent_with_encoded(d.arena, x, b, EncodedParent::of(
                                                            *d.arena.get_container_id(a)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "container Normal(Map 0@7) expects parent Some(Root(\"b\" Map)), but its snapshot state "
            "encodes parent Some(Root(\"a\" Map))");
  r = DocState::validate_alive_parent_with_encoded(d.arena, x, b, EncodedParent::unknown());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "container Normal(Map 0@7) expects parent Some(Root(\"b\" Map)), but its registered "
            "parent is Some(Root(\"a\" Map))");
  // The same disagreement makes the full scan fail, and a failed scan leaves nothing in the cache.
  EXPECT_FALSE(d.st.ensure_all_alive_containers());
  EXPECT_FALSE(d.st.alive_containers_cache);
}

TEST(AliveScan, UnreachedStoredContainers) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  auto kept = d.set_child(m, "a", ContainerType::Map);
  auto gone = d.set_child(m, "b", ContainerType::List);
  auto below = d.insert_child(gone, 0, ContainerType::Text);
  // Overwriting the key cuts off the list and, with it, the text inside, though the text's own
  // parent is untouched.
  d.set(m, "b", MavoValue::from(1));
  // Both detached containers must be in the store before the query, which looks at stored ones.
  ASSERT_TRUE(d.st.store.flush());
  version::VersionVector vv;
  // An empty version vector covers no op, so no container created by one is reported. With peer 7
  // covered up to counter 100, both detached containers are.
  EXPECT_TRUE(d.st.unreached_stored_containers(vv)->empty());
  vv.insert(7, 100);
  auto keys = d.st.unreached_stored_containers(vv);
  ASSERT_TRUE(keys) << keys.error().to_string();
  std::vector<std::vector<std::uint8_t>> want{d.arena.get_container_id(gone)->to_bytes(),
                                              d.arena.get_container_id(below)->to_bytes()};
  // Both sides are sorted so that the comparison does not depend on the order in which the store
  // yields its keys.
  std::sort(keys->begin(), keys->end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*keys, want);
  (void)kept;
}

}  // namespace
