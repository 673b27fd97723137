/*
 * Builds resolved diffs by hand, applies them to handlers with apply_diff and reads the containers
 * back. Tests that need a document make a Doc, whose open transaction lets open_ops count what a
 * call recorded. The remap table and the created ids are passed by reference from call to call:
 * the first leads from an old container id to the child made in its place, the second holds the
 * mergeable children. The last test passes a target state through align_full_state first and
 * replays the aligned diff on the map.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavo_common/mergeable.h"
#include "mavo_internal/handler/apply_diff.h"
#include "mavo_internal/handler/full_state.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/transaction.h"
#include "handler_fixture.h"

namespace {

using handler_fixture::open_ops;
using handler_fixture::map_of;

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::TreeID;
using mavo_internal::MavoDoc;
using mavo_internal::event::Diff;
using namespace mavo_internal::handler;



// An entry with std::nullopt removes its key. The IdLp is (0, 0) for each entry, so no test here
// can depend on it.
[[gnu::noinline]] Diff map_diff(std::vector<std::pair<std::string, std::optional<ValueOrHandler>>> entries) {
  mavo_internal::delta::ResolvedMapDelta d;
  for (auto& [k, v] : entries) {
    d.updated.emplace(InternalString(k), mavo_internal::delta::ResolvedMapValue{std::move(v), IdLp(0, 0)});
  }
  return Diff::Map(std::move(d));
}

// g++ sees a false maybe-uninitialized read of the variant's other
// alternatives when a counter diff is built, even out of line.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::noinline]] Diff counter_diff(double v) { return Diff::Counter(v); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Members are initialised in the order of their declaration and the initialiser of m uses doc, so
// doc has to stay above m. Auto commit starts there too, before the first edit, because the tests
// insert through handlers without passing a transaction.
struct Doc {
  MavoDoc doc = MavoDoc::new_();
  MapHandler m = [this] {
    doc.start_auto_commit();
    return *doc.try_get_map("m");
  }();
  ContainerRemap remap;
  CreatedMergeable created;
};

TEST(ApplyDiff, MapEntriesAreWrittenEvenWhenEqual) {
  Doc d;
  ASSERT_TRUE(d.m.insert("same", MavoValue::from(1)));
  ASSERT_TRUE(d.m.insert("gone", MavoValue::from(2)));
  const int before = open_ops(d.doc);
  ASSERT_TRUE(apply_diff(Handler(d.m),
                         map_diff({{"same", ValueOrHandler(MavoValue::from(1))},
                                   {"gone", std::nullopt},
                                   {"new", ValueOrHandler(MavoValue::from("x"))}}),
                         d.remap, d.created));
  // One op for each of the three entries: writing 1 over an equal 1 is recorded as well, next to
  // the removal of "gone" and the new key.
  EXPECT_EQ(open_ops(d.doc), before + 3);
  EXPECT_EQ(*d.m.get_value(), map_of({{"same", MavoValue::from(1)}, {"new", MavoValue::from("x")}}));
  // No entry held a container, so there was no id to remap.
  EXPECT_TRUE(d.remap.empty());
}

TEST(ApplyDiff, MapChildrenAreCreatedAnewAndRemapped) {
  Doc d;
  const ContainerID old_child = ContainerID::new_normal(ID(99, 5), ContainerType::Counter);
  const ContainerID old_handler_child = ContainerID::new_normal(ID(99, 6), ContainerType::Map);
  // The two entries cover both ways a diff can carry a child: as a container id inside a plain
  // value, and as a handler that has no document. Either way the old id serves as the key in
  // remap.
  ASSERT_TRUE(apply_diff(Handler(d.m),
                         map_diff({{"a", ValueOrHandler(MavoValue::from(old_child))},
                                   {"b", ValueOrHandler(Handler::without_doc(old_handler_child))}}),
                         d.remap, d.created));
  ASSERT_EQ(d.remap.size(), 2u);
  const ContainerID new_a = d.remap.at(old_child);
  const ContainerID new_b = d.remap.at(old_handler_child);
  EXPECT_EQ(new_a.container_type(), ContainerType::Counter);
  EXPECT_EQ(new_b.container_type(), ContainerType::Map);
  // The map must refer to the new id; the old one names peer 99 and would point at nothing in this
  // document.
  EXPECT_EQ(**d.m.get("a"), MavoValue::from(new_a));
  EXPECT_EQ(**d.m.get("b"), MavoValue::from(new_b));
  // Only the child is made, not its old content.
  EXPECT_EQ(*d.m.get_deep_value(), map_of({{"a", MavoValue::from(0.0)}, {"b", map_of({})}}));
}

TEST(ApplyDiff, MergeableChildrenGetTheirMarker) {
  Doc d;
  const ContainerID other_parent = ContainerID::new_root("elsewhere", ContainerType::Map);
  const ContainerID old_id = ContainerID::new_mergeable(other_parent, "k", ContainerType::Text);
  ASSERT_TRUE(apply_diff(Handler(d.m), map_diff({{"k", ValueOrHandler(MavoValue::from(old_id))}}), d.remap,
                         d.created));
  // A mergeable id follows from the parent, the key and the type, so the expected id can be
  // computed here. The old id differs from it only in its parent, "elsewhere".
  const ContainerID new_id = ContainerID::new_mergeable(d.m.id(), "k", ContainerType::Text);
  EXPECT_EQ(d.created.count(new_id), 1u);
  EXPECT_EQ(d.remap.at(old_id), new_id);
  EXPECT_EQ(**d.m.get("k"), MavoValue::from(new_id));

  // On a detached map the parent is the placeholder id, and a plain child
  // is stored locally.
  auto detached = MapHandler::new_detached();
  // Fresh tables, so that the entries checked below can come only from the calls on the detached
  // map.
  ContainerRemap remap;
  CreatedMergeable created;
  ASSERT_TRUE(apply_map_container_diff_value(detached, "k", old_id, remap, created));
  EXPECT_EQ(created.count(ContainerID::new_mergeable(detached.id(), "k", ContainerType::Text)), 1u);
  const ContainerID plain = ContainerID::new_normal(ID(3, 3), ContainerType::Counter);
  ASSERT_TRUE(apply_map_container_diff_value(detached, "c", plain, remap, created));
  auto stored = *detached.get_("c");
  ASSERT_TRUE(stored && stored->is_handler());
  EXPECT_FALSE(stored->as_handler()->is_attached());
  // The child's id is still recorded on a detached map, but it is the id of the local handler, not
  // one given by an op.
  EXPECT_EQ(remap.at(plain), stored->as_handler()->id());
}

TEST(ApplyDiff, KindsMustMatch) {
  Doc d;
  auto c = *d.doc.try_get_counter("c");
  struct Case {
    Handler h;
    Diff diff;
    const char* text;
  };
  // A root container is identified by its name together with its type, so "l" as a list and as a
  // movable list, or "t" as a text and as a tree, are separate containers and do not clash.
  const Case cases[] = {
      {Handler(d.m), counter_diff(1), "Invalid diff type for map container"},
      {Handler(c), map_diff({}), "Invalid diff type for counter container"},
      {Handler(*d.doc.try_get_text("t")), counter_diff(1), "Invalid diff type for text container"},
      {Handler(*d.doc.try_get_list("l")), counter_diff(1), "Invalid diff type for list container"},
      {Handler(*d.doc.try_get_movable_list("l")), counter_diff(1),
       "Invalid diff type for movable list container"},
      {Handler(*d.doc.try_get_tree("t")), counter_diff(1), "Invalid diff type for tree container"},
  };
  for (const Case& k : cases) {
    auto r = apply_diff(k.h, k.diff, d.remap, d.created);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().kind(), mavo_common::error::MavoError::Kind::DecodeError);
    // Searches for the text instead of comparing the whole message, since the error puts its own
    // words around it.
    EXPECT_NE(r.error().to_string().find(k.text), std::string::npos) << r.error().to_string();
  }
  // A mismatch is found before anything is written: after six refused diffs the transaction holds
  // no op.
  EXPECT_EQ(open_ops(d.doc), 0);
  ASSERT_TRUE(apply_diff(Handler(c), counter_diff(2.5), d.remap, d.created));
  EXPECT_EQ(*c.get_value(), MavoValue::from(2.5));
  // An unknown container takes any diff and changes nothing.
  auto unknown = Handler::new_attached(ContainerID::new_normal(ID(1, 1), ContainerType::Unknown(7)), d.doc.inner());
  EXPECT_TRUE(apply_diff(*unknown, counter_diff(1), d.remap, d.created));
  // The one op is the counter's increment by 2.5 above; the unknown container added none.
  EXPECT_EQ(open_ops(d.doc), 1);
}

TEST(ApplyDiff, RemapTreeIdFollowsTheChain) {
  ContainerRemap remap;
  TreeID id(1, 1);
  remap_tree_id(id, remap);
  EXPECT_EQ(id, TreeID(1, 1));
  namespace ts = mavo_internal::state::tree_state;
  // The table is keyed by container ids, so a tree node is looked up through the id of its
  // metadata container. Two entries make the chain 1 to 2 to 3, and the lookup must go on to its
  // end instead of stopping at 2.
  remap[ts::meta_container_id(TreeID(1, 1))] = ts::meta_container_id(TreeID(2, 2));
  remap[ts::meta_container_id(TreeID(2, 2))] = ts::meta_container_id(TreeID(3, 3));
  remap_tree_id(id, remap);
  EXPECT_EQ(id, TreeID(3, 3));
  TreeID other(7, 7);
  remap_tree_id(other, remap);
  EXPECT_EQ(other, TreeID(7, 7));
  // A loop in a damaged table ends.
  remap[ts::meta_container_id(TreeID(3, 3))] = ts::meta_container_id(TreeID(1, 1));
  TreeID looped(1, 1);
  // The entries now run 1 to 2 to 3 and back to 1. The test passes by returning at all, so no
  // resulting id is asserted.
  remap_tree_id(looped, remap);
}

TEST(ApplyDiff, AlignedMapReplaysToTheTarget) {
  Doc d;
  ASSERT_TRUE(d.m.insert("keep", MavoValue::from(1)));
  ASSERT_TRUE(d.m.insert("drop", MavoValue::from(2)));
  ASSERT_TRUE(d.m.insert("change", MavoValue::from(3)));
  // Restates by hand what the three inserts put into the map. The aligned diff is relative to this
  // state, so the two must agree for the replay to end at the target.
  const Diff current = map_diff({{"keep", ValueOrHandler(MavoValue::from(1))},
                                 {"drop", ValueOrHandler(MavoValue::from(2))},
                                 {"change", ValueOrHandler(MavoValue::from(3))}});
  const Diff target = map_diff({{"keep", ValueOrHandler(MavoValue::from(1))},
                                {"change", ValueOrHandler(MavoValue::from("c"))},
                                {"add", ValueOrHandler(MavoValue::from(true))}});
  full_state::KeptContainers kept;
  auto aligned = full_state::align_full_state(Handler(d.m), target, current, kept);
  ASSERT_TRUE(aligned);
  // Of the four keys in both states only "keep" needs no entry. The three others are a removal of
  // "drop", a new value for "change" and the added "add".
  EXPECT_EQ(aligned->as_map()->updated.size(), 3u);
  ASSERT_TRUE(apply_diff(Handler(d.m), *aligned, d.remap, d.created));
  EXPECT_EQ(*d.m.get_value(),
            map_of({{"keep", MavoValue::from(1)}, {"change", MavoValue::from("c")}, {"add", MavoValue::from(true)}}));
  // With the target equal to the current state there is nothing to apply, and no diff comes back.
  EXPECT_FALSE(full_state::align_full_state(Handler(d.m), target, target, kept));
}

}  // namespace
