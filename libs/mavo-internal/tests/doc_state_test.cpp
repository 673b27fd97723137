// The document state: its event journal, local ops and rollback scopes,
// paths and deletion.
#include "doc_state_fixture.h"

#include "base/log.h"
#include "base/panic.h"
#include "mavo_common/mergeable.h"

namespace {

using namespace doc_state_fixture;
using event::Diff;
using event::DiffVariant;
using event::InternalContainerDiff;
using event::InternalDocDiff;
using version::Frontiers;

// A diff that sets one key. Callers pass rising lamports for successive writes, so that a later
// diff also counts as the later write.
Diff map_diff(std::string_view key, MavoValue v, mavo_common::Lamport lamport) {
  delta::ResolvedMapDelta d;
  d.updated.emplace(InternalString(key), delta::ResolvedMapValue{handler::ValueOrHandler(std::move(v)),
                                                                mavo_common::IdLp(7, lamport)});
  return Diff::Map(std::move(d));
}

InternalDocDiff batch(std::string_view origin, EventTrigger trigger, Frontiers version,
                      std::vector<std::pair<ContainerIdx, Diff>> diffs) {
  std::vector<InternalContainerDiff> list;
  // The vector was taken by value, so its diffs can be moved out without touching the caller's
  // copy.
  for (auto& [idx, d] : diffs) {
    InternalContainerDiff c;
    c.idx = idx;
    c.diff = DiffVariant(std::move(d));
    list.push_back(std::move(c));
  }
  InternalDocDiff out;
  out.origin = InternalString(origin);
  out.trigger = trigger;
  out.diffs = std::move(list);
  out.version = std::move(version);
  return out;
}

// ---- the journal ----

TEST(EventJournal, OneOriginIsOneBatchComposedPerContainer) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  d.st.start_recording();
  // Origin and trigger stay the same over three commits, so no pre_txn closes the batch and
  // nothing is pending until the explicit conversion.
  for (int i = 0; i < 3; ++i) {
    d.st.pre_txn(InternalString("a"), EventTrigger::Local);
    d.st.commit_txn(Frontiers(ID(7, i)),
                    batch("a", EventTrigger::Local, Frontiers(ID(7, i)),
                          {{m, map_diff("k" + std::to_string(i), MavoValue::from(i), i)}}));
  }
  EXPECT_TRUE(d.st.event_recorder.pending_events.empty());
  d.st.convert_current_batch_diff_into_event();
  auto events = d.st.take_events();
  ASSERT_EQ(events.size(), 1u);
  // The event spans the whole batch: it starts at the empty frontiers where recording began and
  // ends at the version of the last commit, counter 2.
  EXPECT_EQ(events[0].from_frontiers, Frontiers());
  EXPECT_EQ(events[0].to_frontiers, Frontiers(ID(7, 2)));
  ASSERT_EQ(events[0].diffs.size(), 1u);
  // The three one-key diffs for k0, k1 and k2 are composed into one diff for the map.
  EXPECT_EQ(events[0].diffs[0].diff.as_map()->updated.size(), 3u);
  ASSERT_EQ(events[0].diffs[0].path.size(), 1u);
  // The next batch starts where this one ended; an empty journal converts to nothing.
  EXPECT_EQ(d.st.event_recorder.batch_start, Frontiers(ID(7, 2)));
  d.st.convert_current_batch_diff_into_event();
  EXPECT_TRUE(d.st.event_recorder.pending_events.empty());
}

TEST(EventJournal, AnotherOriginOrTriggerClosesTheBatchFirst) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  d.st.start_recording();
  d.st.record_diff(batch("", EventTrigger::Import, Frontiers(ID(9, 0)), {{m, map_diff("x", MavoValue::from(1), 1)}}));
  d.st.pre_txn(InternalString(""), EventTrigger::Import);  // same: stays open
  EXPECT_TRUE(d.st.event_recorder.pending_events.empty());
  // Both origin and trigger differ from the open import batch, so that batch becomes a pending
  // event before the local diff is recorded.
  d.st.pre_txn(InternalString("user"), EventTrigger::Local);
  d.st.commit_txn(Frontiers(ID(7, 0)), batch("user", EventTrigger::Local, Frontiers(ID(7, 0)),
                                              {{m, map_diff("y", MavoValue::from(2), 2)}}));
  // Here the trigger is the same and the origin alone differs, which is enough to close the second
  // batch.
  d.st.pre_txn(InternalString("other"), EventTrigger::Local);
  auto events = d.st.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].trigger, EventTrigger::Import);
  EXPECT_EQ(events[1].trigger, EventTrigger::Local);
  // The second event starts at the version where the import ended, so the events join without a
  // gap.
  EXPECT_EQ(events[1].from_frontiers, Frontiers(ID(9, 0)));
  // A diff of another trigger without the boundary is a broken invariant.
  d.st.record_diff(batch("o", EventTrigger::Local, Frontiers(ID(7, 1)), {{m, map_diff("z", MavoValue::from(3), 3)}}));
  EXPECT_THROW(d.st.record_diff(batch("", EventTrigger::Checkout, Frontiers(), {{m, map_diff("z", MavoValue::from(4), 4)}})),
               base::Panic);
}

TEST(EventJournal, EmptyOrUnrecordedDiffsLeaveNoTrace) {
  Doc d;
  auto m = d.root("m", ContainerType::Map);
  // Recording has not been started, so the diff is dropped and does not appear once it is.
  d.st.record_diff(batch("", EventTrigger::Local, Frontiers(), {{m, map_diff("x", MavoValue::from(1), 1)}}));
  EXPECT_TRUE(d.st.event_recorder.journal.empty());  // not recording
  d.st.start_recording();
  // A commit without diffs adds no journal entry but still moves the frontiers.
  d.st.commit_txn(Frontiers(ID(7, 0)), batch("", EventTrigger::Local, Frontiers(ID(7, 0)), {}));
  EXPECT_TRUE(d.st.event_recorder.journal.empty());
  EXPECT_EQ(d.st.frontiers, Frontiers(ID(7, 0)));
}

TEST(EventJournal, ParentsFirstThenRootsThenCounters) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  auto r2 = d.root("s", ContainerType::Map);
  auto l = d.root("l", ContainerType::List);
  // The counter is set by hand so that the creation counters run against the order of creation: a
  // gets 7, b gets 3 and u gets 1. Sorting by counter must then give u, b, a.
  d.next = 7;
  auto a = d.insert_child(l, 0, ContainerType::Map);  // counter 7
  d.next = 3;
  auto b = d.insert_child(l, 0, ContainerType::Map);  // counter 3
  auto g = d.set_child(a, "g", ContainerType::Counter);  // depth 3
  d.next = 1;
  auto u = d.insert_child(l, 0, ContainerType::Unknown(9));
  d.st.start_recording();
  // The batch lists the deepest container first and mixes in the roots, so the expected order
  // cannot come from leaving the batch as it is.
  d.st.record_diff(batch("", EventTrigger::Import, Frontiers(),
                         {{g, Diff::Counter(1)},
                          {a, map_diff("k", MavoValue::from(1), 1)},
                          {r2, map_diff("k", MavoValue::from(1), 1)},
                          {b, map_diff("k", MavoValue::from(1), 1)},
                          {r, map_diff("k", MavoValue::from(1), 1)},
                          {u, Diff::Unknown()}}));
  d.st.convert_current_batch_diff_into_event();
  auto ev = d.st.take_events();
  ASSERT_EQ(ev.size(), 1u);
  std::vector<ContainerIdx> order;
  for (const auto& c : ev[0].diffs) order.push_back(c.idx);
  // Depth 1 roots in batch order, then depth 2 by creating counter, then depth 3.
  ASSERT_EQ(order.size(), 6u);
  // The roots tie at depth 1 and keep their batch order: r2 comes first although r was registered
  // first.
  EXPECT_EQ(order[0], r2);
  EXPECT_EQ(order[1], r);
  EXPECT_EQ(order[2], u);  // created at counter 1
  EXPECT_EQ(order[3], b);
  EXPECT_EQ(order[4], a);
  EXPECT_EQ(order[5], g);
  // Entry 2 is u, whose container type is unknown; the flag is set for it and not for the root map
  // at entry 0.
  EXPECT_TRUE(ev[0].diffs[2].unknown_type);
  EXPECT_FALSE(ev[0].diffs[0].unknown_type);
}

TEST(EventJournal, ContainerWithoutPathIsLeftOut) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  auto t = d.set_child(r, "k", ContainerType::Map);
  d.st.start_recording();
  d.st.record_diff(batch("", EventTrigger::Local, Frontiers(), {{t, map_diff("a", MavoValue::from(1), 1)}}));
  // Paths are looked up when the batch converts and not when a diff is recorded. Overwriting the
  // key in between leaves t without a path, so both of its diffs are dropped and the event carries
  // r alone.
  d.set(r, "k", MavoValue::from(1));  // t is gone before the batch converts
  d.st.record_diff(batch("", EventTrigger::Local, Frontiers(), {{t, map_diff("b", MavoValue::from(1), 2)}, {r, map_diff("k", MavoValue::from(1), 3)}}));
  base::log::Capture cap;
  d.st.convert_current_batch_diff_into_event();
  auto ev = d.st.take_events();
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].diffs.size(), 1u);
  EXPECT_EQ(ev[0].diffs[0].idx, r);
}

// ---- local ops and rollback scopes ----

TEST(LocalOps, NewChildGetsParentDepthAndState) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  // Applying the set also links the child to its parent and creates its state, before any op
  // addresses the child itself. A root has depth 1, so the list has depth 2.
  auto list = d.set_child(r, "k", ContainerType::List);
  EXPECT_EQ(d.arena.get_parent(list), std::optional<ContainerIdx>(r));
  EXPECT_EQ(*d.arena.get_depth(list), std::optional<arena::Depth>(2));
  auto s = d.st.store.get_container(list);
  ASSERT_TRUE(s);
  ASSERT_NE(*s, nullptr);
  EXPECT_EQ((*s)->kind(), StateKind::List);
  EXPECT_TRUE((*s)->is_state_empty());
}

TEST(LocalOps, CounterSavedOncePerScopeAndRestored) {
  Doc d;
  auto c = d.root("c", ContainerType::Counter);
  d.increment(c, 1.0);
  // The number names the scope, and the call that ends or rolls it back must give the same one.
  d.st.begin_local_rollback_scope(41);
  d.increment(c, 2.0);
  // The value before the scope, 1.0, was saved by the first increment. This one must not save
  // again, or the rollback would return to 3.0 instead of 1.0.
  d.increment(c, 3.0);
  ASSERT_EQ(d.st.local_rollback->counters.size(), 1u);
  EXPECT_EQ(d.st.local_rollback->counters.at(c), 1.0);
  // A container created inside the scope has to disappear on rollback, both its held state and its
  // registered parent link.
  auto made = d.set_child(d.root("m", ContainerType::Map), "x", ContainerType::Text);
  ASSERT_TRUE(d.st.store.inner().held(made));
  d.st.finish_local_rollback(41, ID(7, 3));
  EXPECT_EQ((*d.st.store.get_container(c))->as_counter()->value(), 1.0);
  EXPECT_EQ(d.st.store.inner().held(made), nullptr);
  EXPECT_FALSE(d.st.local_rollback);
  EXPECT_FALSE(d.arena.get_registered_parent(made));
  // Another scope's finish stops the program.
  d.st.begin_local_rollback_scope(42);
  // The open scope is 42, so finishing 43 panics.
  EXPECT_THROW(d.st.finish_local_rollback(43, ID(7, 0)), base::Panic);
  // A normal end closes only the open scope.
  d.st.begin_local_rollback_scope(44);
  // Ending with another number is ignored, unlike finishing, and the scope stays open until 44 is
  // ended.
  d.st.end_local_rollback_scope(45);
  EXPECT_TRUE(d.st.local_rollback);
  d.st.end_local_rollback_scope(44);
  EXPECT_FALSE(d.st.local_rollback);
  EXPECT_FALSE(d.st.store.inner().created_in_scope());
}

TEST(LocalOps, TextLengths) {
  Doc d;
  auto t = d.root("t", ContainerType::Text);
  // The length of an untouched text in UTF-16 units is answered as 0 without creating a state.
  // Asking in entity units creates one, as the held checks on both sides show.
  EXPECT_EQ(*d.st.get_text_len(t, cursor::PosType::Utf16), 0u);
  EXPECT_EQ(d.st.store.inner().held(t), nullptr);
  EXPECT_EQ(*d.st.get_text_len(t, cursor::PosType::Entity), 0u);
  EXPECT_NE(d.st.store.inner().held(t), nullptr);
  d.insert_text(t, 0, "hello");
  // "hello" is plain ASCII without styles, so the five units all agree on 5.
  for (auto unit : {cursor::PosType::Bytes, cursor::PosType::Unicode, cursor::PosType::Utf16,
                    cursor::PosType::Event, cursor::PosType::Entity}) {
    EXPECT_EQ(*d.st.get_text_len(t, unit), 5u);
  }
  auto m = d.root("m", ContainerType::Map);
  // An index of another container type is a caller's mistake and panics; it does not come back as
  // an error.
  EXPECT_THROW((void)d.st.get_text_len(m, cursor::PosType::Entity), base::Panic);
}

// ---- paths and deletion ----

TEST(Liveness, PathsAndDeletionUnderMaps) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  auto path = d.st.get_path(r);
  ASSERT_TRUE(path);
  ASSERT_EQ(path->size(), 1u);
  // A root's path is a single step, keyed by the root's own name.
  EXPECT_EQ(*(*path)[0].second.as_key(), InternalString("r"));

  auto m = d.set_child(r, "K", ContainerType::Map);
  auto l = d.set_child(m, "K2", ContainerType::List);
  auto t = d.insert_child(l, 0, ContainerType::Text);
  path = d.st.get_path(t);
  ASSERT_TRUE(path);
  // The four steps are r, "K", "K2" and position 0. Each pairs a container with the index at which
  // its parent holds it.
  ASSERT_EQ(path->size(), 4u);
  EXPECT_EQ((*path)[1].second, event::Index::Key(InternalString("K")));
  EXPECT_EQ((*path)[3].second, event::Index::Position(0));
  EXPECT_FALSE(d.st.is_deleted(t));

  // Replacing the value detaches m; l and t still sit in their own parents but are cut off from
  // the root.
  d.set(r, "K", MavoValue::from(1));
  {
    base::log::Capture cap;
    // The path of l breaks one level up, where r no longer holds m, and the failure is logged as a
    // warning.
    EXPECT_FALSE(d.st.get_path(l));
    auto recs = cap.records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().message, "Missing in parent's children");
    EXPECT_EQ(recs.back().level, base::log::Level::Warn);
  }
  EXPECT_TRUE(d.st.is_deleted(l));
  EXPECT_TRUE(d.st.dead_containers_cache.map_and_list.contains(l));
  // The check on l climbs through m, and both are remembered as dead. The root r, where the climb
  // ends, is not.
  EXPECT_TRUE(d.st.dead_containers_cache.map_and_list.contains(m));
  EXPECT_FALSE(d.st.dead_containers_cache.contains(r));
  EXPECT_FALSE(d.st.get_reachable(*d.arena.get_container_id(t)));
  // Clearing forgets the cached answers and changes nothing about which containers are deleted.
  d.st.clear_dead_containers_cache();
  EXPECT_FALSE(d.st.dead_containers_cache.contains(l));
}

TEST(Liveness, TreeMetaMapsAndTheTreeSet) {
  Doc d;
  auto tree = d.root("tree", ContainerType::Tree);
  TreeID n = d.create_node(tree);
  auto meta = d.idx_of(tree_state::meta_container_id(n));
  auto path = d.st.get_path(meta);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->back().second, event::Index::Node(n));
  d.delete_node(tree, n);
  {
    base::log::Capture cap;
    EXPECT_FALSE(d.st.get_path(meta));
  }
  EXPECT_TRUE(d.st.is_deleted(meta));
  // Metadata maps of deleted nodes go to a separate set from children of maps and lists, so that
  // tree ops can clear theirs alone.
  EXPECT_TRUE(d.st.dead_containers_cache.tree_and_movable_list.contains(meta));
  // A create leaves the set, a move clears it.
  d.create_node(tree);
  EXPECT_TRUE(d.st.dead_containers_cache.contains(meta));
  TreeID n2 = d.create_node(tree);
  // The moved node is n2, yet the entry for n's metadata goes as well: a move drops the whole set.
  // That costs a new lookup, while keeping it could leave a revived node marked dead.
  d.move_node(tree, n2);
  EXPECT_FALSE(d.st.dead_containers_cache.contains(meta));
}

TEST(Liveness, MergeableChildrenFollowTheirMarker) {
  Doc d;
  auto r = d.root("r", ContainerType::Map);
  ContainerID rid = *d.arena.get_container_id(r);
  ContainerID child = ContainerID::new_mergeable(rid, "k", ContainerType::Map);
  auto c = d.idx_of(child);
  EXPECT_TRUE(is_mergeable(d.arena, c));
  // The child is registered, but its parent holds no marker for it yet, so it counts as deleted.
  EXPECT_TRUE(d.st.is_deleted(c));
  d.set(r, "k", mavo_common::mergeable_marker(rid, "k", ContainerType::Map));
  EXPECT_FALSE(d.st.is_deleted(c));
  EXPECT_TRUE(d.st.get_reachable(child));
  // A marker of another kind, under another key, or of another parent does not count.
  ContainerID as_list = ContainerID::new_mergeable(rid, "k", ContainerType::List);
  // The key matches but the type does not; the type is part of the id, so the list is another
  // child than the marked map.
  EXPECT_FALSE(d.st.contains_logical_child(r, as_list));
  // This marker was made for "k" and is stored under "j", so it names no child. The map now has
  // two markers and yields one child.
  d.set(r, "j", mavo_common::mergeable_marker(rid, "k", ContainerType::Map));
  auto kids = DocState::mergeable_children_from_value(rid, *(*d.st.store.get_value(r))->as_map());
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0].second, child);

  d.set(r, "k", MavoValue::from(1));
  EXPECT_TRUE(d.st.is_deleted(c));
  // A dead mergeable child is not put in the cache. Writing the marker again can bring it back,
  // and the next check sees that without any clearing.
  EXPECT_FALSE(d.st.dead_containers_cache.contains(c));
  d.set(r, "k", mavo_common::mergeable_marker(rid, "k", ContainerType::Map));
  EXPECT_FALSE(d.st.is_deleted(c));

  // A list parent never holds a mergeable child.
  auto l = d.root("l", ContainerType::List);
  // The id was built from r, and a list has no keys for a marker to stand under.
  EXPECT_FALSE(d.st.contains_logical_child(l, child));
}

TEST(Liveness, ExistenceAndReachability) {
  Doc d;
  ContainerID root = ContainerID::new_root(InternalString("never"), ContainerType::List);
  // A root exists by its name alone: it was not registered and no op has touched it.
  EXPECT_TRUE(d.st.does_container_exist(root));
  EXPECT_TRUE(d.st.get_reachable(root));
  ContainerID stranger = ContainerID::new_normal(ID(99, 5), ContainerType::Map);
  // The resolver answers that no op created the id, so a normal container that nothing links to is
  // taken not to exist.
  d.arena.set_creator_resolver([](const SharedArena&, ID) { return arena::CreatorOp::Missing; });
  EXPECT_FALSE(d.st.does_container_exist(stranger));
  EXPECT_FALSE(d.st.get_reachable(stranger));
}

TEST(Liveness, ParentLinksThatNeverEndAreNotAlive) {
  Doc d;
  // 1,001 maps, each holding the next: past the link bound.
  auto cur = d.root("r", ContainerType::Map);
  std::vector<ContainerIdx> chain{cur};
  // The chain ends with 1,002 entries: the root at index 0 and 1,001 maps below it.
  for (int i = 0; i < 1001; ++i) {
    cur = d.set_child(cur, "k", ContainerType::Map);
    chain.push_back(cur);
  }
  EXPECT_TRUE(d.st.is_deleted(chain.back()));
  EXPECT_FALSE(d.st.get_path(chain.back()));
  // Giving up at the link bound answers "deleted" without caching it, as no parent was found to
  // have dropped the container.
  EXPECT_FALSE(d.st.dead_containers_cache.contains(chain.back()));
  // Entry 999 has 999 links up to the root, which is within the bound, so it is alive and has a
  // path.
  EXPECT_FALSE(d.st.is_deleted(chain[999]));
  ASSERT_TRUE(d.st.get_path(chain[999]));
}

}  // namespace
