#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/commit_when_drop.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
using mavo_internal::undo::UndoManager;

MavoValue v(int x) { return MavoValue::from(x); }

std::string map_of(const MavoDoc& doc) { return deep(doc, "m", ContainerType::Map); }
std::string counter_of(const MavoDoc& doc) { return deep(doc, "c", ContainerType::Counter); }
std::string map_with(std::initializer_list<std::pair<const char*, int>> entries) {
  mavo_common::value::MavoMap m;
  for (const auto& [k, x] : entries) m.insert({k, v(x)});
  return MavoValue::from(std::move(m)).debug_string();
}

struct Clock {
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1'000'000);
  mavo_internal::undo::WallClock fn() const {
    auto n = now;
    return [n] { return *n; };
  }
};

// The remote peer's edits since `from`, imported.
void pull(MavoDoc& into, MavoDoc& from) {
  auto r = into.import(updates(from, into.oplog_vv()));
  ASSERT_TRUE(r) << r.error().to_string();
}

TEST(UndoManager, ANewManagerHasNothingToUndo) {
  MavoDoc doc = started(1);
  set(doc, "a", v(1));
  doc.commit_then_renew();
  UndoManager m = UndoManager::new_(doc);
  const std::string before = map_of(doc);
  EXPECT_EQ(m.undo(), false);
  EXPECT_EQ(m.redo(), false);
  EXPECT_EQ(map_of(doc), before);
}

TEST(UndoManager, CheckpointsMergeOnlyWithinTheInterval) {
  struct Case {
    const char* name;
    std::int64_t interval;
    std::int64_t clock_step;
    bool remote_between;
    std::size_t items;
  };
  const Case cases[] = {{"interval 0", 0, 0, false, 2},
                        {"one hour", 3'600'000, 10, false, 1},
                        {"one hour, a remote import between", 3'600'000, 10, true, 2},
                        {"one hour, the clock set back", 3'600'000, -10, false, 2},
                        {"one hour, later than the interval", 3'600'000, 3'600'000, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = started(1);
    MavoDoc remote = started(2);
    UndoManager m = UndoManager::new_(doc);
    Clock clock;
    m.set_clock(clock.fn());
    m.set_merge_interval(c.interval);
    set(doc, "a", v(1));
    doc.commit_then_renew();
    if (c.remote_between) {
      set(remote, "r", v(9));
      remote.commit_then_renew();
      pull(doc, remote);
    }
    *clock.now += c.clock_step;
    set(doc, "a", v(2));
    doc.commit_then_renew();
    EXPECT_EQ(m.undo_count(), c.items);
  }
}

TEST(UndoManager, UndoThenRedoPassesBackThroughEveryValue) {
  MavoDoc doc = started(1);
  UndoManager m = UndoManager::new_(doc);
  std::vector<std::string> values{map_of(doc) + counter_of(doc)};
  for (int i = 1; i <= 3; ++i) {
    set(doc, "a", v(i));
    add(doc, i);
    doc.commit_then_renew();
    values.push_back(map_of(doc) + counter_of(doc));
  }
  ASSERT_EQ(m.undo_count(), 3u);
  for (int i = 2; i >= 0; --i) {
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(map_of(doc) + counter_of(doc), values[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(m.undo(), false);
  EXPECT_EQ(m.redo_count(), 3u);
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(map_of(doc) + counter_of(doc), values[i]);
  }
  EXPECT_EQ(m.redo(), false);
  // An undo and a new edit: nothing left to redo.
  ASSERT_EQ(m.undo(), true);
  set(doc, "b", v(5));
  doc.commit_then_renew();
  EXPECT_EQ(m.redo_count(), 0u);
  EXPECT_EQ(m.redo(), false);
}

// A step whose ops change no value: deleting a key that is already deleted,
// or setting a key that was never written and deleting it again (taken back,
// the key is only no longer written, which is no value either). Its undo
// records nothing, returns false and consumes the step, so the next undo
// takes back the step below it and no redo is left that finds nothing.
TEST(UndoManager, AStepThatChangedNoValueUndoesToNothing) {
  struct Case {
    const char* name;
    void (*step)(const mavo_internal::handler::MapHandler&);
  };
  const Case cases[] = {
      {"delete a deleted key", [](const mavo_internal::handler::MapHandler& map) { ASSERT_TRUE(map.delete_("a")); }},
      {"set a new key and delete it",
       [](const mavo_internal::handler::MapHandler& map) {
         ASSERT_TRUE(map.insert("b", v(2)));
         ASSERT_TRUE(map.delete_("b"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = started(1);
    UndoManager m = UndoManager::new_(doc);
    const auto map = *doc.try_get_map("m");
    set(doc, "a", v(1));
    doc.commit_then_renew();
    ASSERT_TRUE(map.delete_("a"));
    doc.commit_then_renew();
    const VersionVector before = doc.oplog_vv();
    c.step(map);
    doc.commit_then_renew();
    ASSERT_NE(doc.oplog_vv(), before);
    ASSERT_EQ(m.undo_count(), 3u);

    const VersionVector after_step = doc.oplog_vv();
    EXPECT_EQ(m.undo(), false);
    EXPECT_EQ(doc.oplog_vv(), after_step);
    EXPECT_EQ(map_of(doc), map_with({}));
    EXPECT_EQ(m.undo_count(), 2u);
    EXPECT_EQ(m.redo_count(), 0u);
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(map_of(doc), map_with({{"a", 1}}));
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(map_of(doc), map_with({}));
  }
}

TEST(UndoManager, UndoTakesBackOnlyThisPeersChanges) {
  MavoDoc doc = started(1);
  MavoDoc remote = started(2);
  UndoManager m = UndoManager::new_(doc);
  set(doc, "a", v(1));
  add(doc, 5);
  doc.commit_then_renew();
  set(remote, "b", v(2));
  add(remote, 7);
  remote.commit_then_renew();
  pull(doc, remote);
  set(doc, "a", v(3));
  doc.commit_then_renew();
  ASSERT_EQ(m.undo_count(), 2u);

  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(map_of(doc), map_with({{"a", 1}, {"b", 2}}));
  // A remote edit that arrives between two undo steps is kept too.
  set(remote, "c", v(4));
  remote.commit_then_renew();
  pull(doc, remote);
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(map_of(doc), map_with({{"b", 2}, {"c", 4}}));
  EXPECT_EQ(counter_of(doc), MavoValue::from(7.0).debug_string());
  EXPECT_EQ(m.undo(), false);
}

TEST(UndoManager, TheStepLimitDropsTheOldestItems) {
  MavoDoc doc = started(1);
  UndoManager m = UndoManager::new_(doc);
  m.set_max_undo_steps(100);
  for (int i = 0; i < 101; ++i) {
    set(doc, "a", v(i));
    doc.commit_then_renew();
  }
  EXPECT_EQ(m.undo_count(), 100u);
  // A smaller limit takes effect at the next checkpoint.
  m.set_max_undo_steps(10);
  EXPECT_EQ(m.undo_count(), 100u);
  set(doc, "a", v(-1));
  doc.commit_then_renew();
  EXPECT_EQ(m.undo_count(), 10u);
  // A redo pushes onto the undo stack without trimming it.
  ASSERT_EQ(m.undo(), true);
  m.set_max_undo_steps(1);
  ASSERT_EQ(m.redo(), true);
  EXPECT_EQ(m.undo_count(), 10u);
}

TEST(UndoManager, ACheckoutOrANewPeerStartsOver) {
  MavoDoc doc = started(1);
  UndoManager m = UndoManager::new_(doc);
  set(doc, "a", v(1));
  doc.commit_then_renew();
  const Frontiers first = doc.oplog_frontiers();
  set(doc, "a", v(2));
  doc.commit_then_renew();
  ASSERT_EQ(m.undo_count(), 2u);
  ASSERT_TRUE(doc.checkout(first));
  ASSERT_TRUE(doc.checkout_to_latest());
  EXPECT_EQ(m.undo_count(), 0u);
  doc.start_auto_commit();
  set(doc, "a", v(3));
  doc.commit_then_renew();
  EXPECT_EQ(m.undo_count(), 0u);  // resynchronises only
  set(doc, "a", v(4));
  doc.commit_then_renew();
  EXPECT_EQ(m.undo_count(), 1u);

  ASSERT_TRUE(doc.set_peer_id(42));
  EXPECT_EQ(m.undo_count(), 0u);
  EXPECT_EQ(m.peer(), 42u);
  set(doc, "a", v(5));
  doc.commit_then_renew();
  EXPECT_EQ(m.undo_count(), 1u);
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(map_of(doc), map_with({{"a", 4}}));
}

TEST(UndoManager, StepsThatCannotRunLeaveTheDocumentAsItWas) {
  MavoDoc doc = started(1);
  set(doc, "a", v(1));
  doc.commit_then_renew();
  doc.set_next_commit_options(CommitOptions().with_origin("kept"));
  mavo_internal::undo::ContainerRemap containers;
  mavo_internal::undo::ElementRemap elements;
  std::optional<mavo_internal::undo::DiffBatch> skipped;
  int inverse_calls = 0;
  auto on_inverse = [&](const mavo_internal::undo::DiffBatch&) { ++inverse_calls; };

  // An id the op log does not hold: the pending transaction is committed and
  // a new one carries the pending options.
  auto r = doc.undo_internal_with(mavo_common::IdSpan(1, 5, 9), containers, std::nullopt, on_inverse, skipped,
                                  elements);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::UndoInvalidIdSpan);
  EXPECT_EQ(r.error().to_string(), MavoError::UndoInvalidIdSpan(ID(1, 8)).to_string());
  {
    auto slot = doc.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->origin().to_string(), "kept");
  }
  // A reversed span names its start.
  auto reversed =
      doc.undo_internal_with(mavo_common::IdSpan(1, 20, 3), containers, std::nullopt, on_inverse, skipped, elements);
  EXPECT_EQ(reversed.error().to_string(), MavoError::UndoInvalidIdSpan(ID(1, 20)).to_string());

  // Detached and not editable: nothing is committed.
  set(doc, "b", v(2));
  doc.inner()->detached.store(true);
  auto detached =
      doc.undo_internal_with(mavo_common::IdSpan(1, 0, 1), containers, std::nullopt, on_inverse, skipped, elements);
  EXPECT_EQ(detached.error().kind(), MavoError::Kind::EditWhenDetached);
  EXPECT_EQ(doc.inner()->txn->lock()->value().local_ops().size(), 1u);
  doc.inner()->detached.store(false);
  EXPECT_EQ(inverse_calls, 0);
  EXPECT_FALSE(skipped.has_value());
}

// Undoing the creation of an unknown container only deletes it; doing it
// again would create it, which this version refuses: the step is dropped and
// what it did counts as a remote change from then on.
TEST(UndoManager, ARedoThatWouldCreateAnUnknownContainerIsRefused) {
  MavoDoc doc = started(1);
  UndoManager m = UndoManager::new_(doc);
  const ContainerID unknown = ContainerID::new_normal(ID(1, 0), ContainerType::Unknown(7));  // the first op
  set(doc, "u", MavoValue::from(unknown));
  doc.commit_then_renew();
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(map_of(doc), map_with({}));
  ASSERT_EQ(m.redo_count(), 1u);
  auto r = m.redo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown to this version of "
            "Mavo)");
  EXPECT_EQ(m.redo_count(), 0u);
  EXPECT_EQ(map_of(doc), map_with({}));
  EXPECT_EQ(doc.state_frontiers(), doc.oplog_frontiers());
  EXPECT_FALSE(doc.is_detached());
}

}  // namespace

namespace {

namespace ml = mavo_internal::handler::movable_list;

// Movable-list steps are carried out through an editor of the list inside
// the step's transaction.
TEST(UndoManager, MovableListMovesSetsAndDeletesAreUndone) {
  MavoDoc doc = started(1);
  auto list = *doc.try_get_movable_list("ml");
  UndoManager m = UndoManager::new_(doc);
  auto in_txn = [&](auto&& f) { return list.storage().attached()->with_txn(f); };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(in_txn([&](mavo_internal::txn::Transaction& t) { return ml::insert_with_txn(list, t, i, v(i)); }));
  }
  doc.commit_then_renew();
  const std::string start = list.get_value()->debug_string();
  ASSERT_TRUE(ml::mov(list, 0, 2));
  doc.commit_then_renew();
  ASSERT_TRUE(in_txn([&](mavo_internal::txn::Transaction& t) { return ml::set_with_txn(list, t, 1, v(9)); }));
  doc.commit_then_renew();
  ASSERT_TRUE(ml::delete_(list, 0, 1));
  doc.commit_then_renew();
  for (int step = 0; step < 3; ++step) {
    auto r = m.undo();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(*r);
  }
  EXPECT_EQ(list.get_value()->debug_string(), start);
}

// Undoing a delete re-creates the node under a new id. A remote tree edit
// that sorts before the local delete makes the import replay that delete
// (the node comes back and goes again within one event); the copy must stay
// found, or undoing the node's creation no longer removes it.
TEST(UndoManager, AnImportThatReplaysADeletedNodeKeepsItsCopyFound) {
  using mavo_internal::handler::TreeParentId;
  MavoDoc doc = started(1);
  MavoDoc remote = started(2);
  UndoManager m = UndoManager::new_(doc);
  const auto tree = *doc.try_get_tree("tr");
  auto node = tree.create_at(TreeParentId::Root(), 0);
  ASSERT_TRUE(node);
  doc.commit_then_renew();
  // A few remote edits first: the remote node's op sorts before the delete.
  for (int i = 0; i < 3; ++i) {
    set(remote, "r", v(i));
    remote.commit_then_renew();
  }
  ASSERT_TRUE(tree.delete_(*node));
  doc.commit_then_renew();
  ASSERT_EQ(m.undo(), true);
  ASSERT_EQ(m.recreated_containers()->lock()->size(), 1u);
  auto kids = tree.children(TreeParentId::Root());
  ASSERT_TRUE(kids && *kids);
  ASSERT_EQ((*kids)->size(), 1u);
  const mavo_common::TreeID copy = (**kids)[0];

  auto other = remote.try_get_tree("tr")->create_at(TreeParentId::Root(), 0);
  ASSERT_TRUE(other);
  remote.commit_then_renew();
  pull(doc, remote);
  EXPECT_EQ(m.recreated_containers()->lock()->size(), 1u);

  // Undo of the node's creation removes the copy; only the remote node stays.
  auto r = m.undo();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  kids = tree.children(TreeParentId::Root());
  ASSERT_TRUE(kids && *kids);
  ASSERT_EQ((*kids)->size(), 1u);
  EXPECT_EQ((**kids)[0], *other);
  EXPECT_NE((**kids)[0], copy);
}

// The same when the replay hides the node by deleting an ancestor: the
// event brings the node back under its parent and then deletes only the
// parent, so the node never shows as deleted itself.
TEST(UndoManager, AnImportThatDeletesTheParentOfAReplayedNodeKeepsItsCopyFound) {
  using mavo_internal::handler::TreeParentId;
  MavoDoc doc = started(1);
  MavoDoc remote = started(2);
  auto parent = remote.try_get_tree("tr")->create_at(TreeParentId::Root(), 0);
  ASSERT_TRUE(parent);
  remote.commit_then_renew();
  pull(doc, remote);
  UndoManager m = UndoManager::new_(doc);
  const auto tree = *doc.try_get_tree("tr");
  auto node = tree.create_at(TreeParentId::Root(), 1);
  ASSERT_TRUE(node);
  doc.commit_then_renew();
  ASSERT_TRUE(tree.move_to(*node, TreeParentId::Node(*parent), 0));
  doc.commit_then_renew();
  ASSERT_TRUE(tree.delete_(*node));
  doc.commit_then_renew();
  // The copy comes back under the parent, then moves back to the root.
  ASSERT_EQ(m.undo(), true);
  ASSERT_EQ(m.undo(), true);
  auto kids = tree.children(TreeParentId::Root());
  ASSERT_TRUE(kids && *kids);
  ASSERT_EQ((*kids)->size(), 2u);

  // The remote delete sorts between the local move and delete, so the import
  // replays the delete.
  set(remote, "r", v(1));
  remote.commit_then_renew();
  ASSERT_TRUE(remote.try_get_tree("tr")->delete_(*parent));
  remote.commit_then_renew();
  pull(doc, remote);
  EXPECT_EQ(m.recreated_containers()->lock()->size(), 1u);

  auto r = m.undo();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  kids = tree.children(TreeParentId::Root());
  EXPECT_TRUE(!kids || !*kids || (*kids)->empty());
}

// A redo that would move a node under a node which a later remote move has
// put below it skips that move, as an import would, and applies the rest of
// the step; the step is used up, so the steps below stay reachable.
TEST(UndoManager, AMoveUnderItsOwnDescendantIsSkippedAndTheStepUsedUp) {
  using mavo_internal::handler::TreeParentId;
  MavoDoc doc = started(1);
  MavoDoc remote = started(2);
  UndoManager m = UndoManager::new_(doc);
  const auto tree = *doc.try_get_tree("tr");
  auto a = tree.create_at(TreeParentId::Root(), 0);
  auto b = tree.create_at(TreeParentId::Root(), 1);
  ASSERT_TRUE(a && b);
  doc.commit_then_renew();
  ASSERT_TRUE(tree.move_to(*a, TreeParentId::Node(*b), 0));
  set(doc, "k", v(1));
  doc.commit_then_renew();
  const std::string with_k = map_of(doc);
  ASSERT_EQ(m.undo(), true);
  // The remote peer has seen the undo, so its move comes after it.
  pull(remote, doc);
  ASSERT_TRUE(remote.try_get_tree("tr")->move_to(*b, TreeParentId::Node(*a), 0));
  remote.commit_then_renew();
  pull(doc, remote);
  const std::string before = tree.get_deep_value()->debug_string();

  auto r = m.redo();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  EXPECT_EQ(tree.get_deep_value()->debug_string(), before);
  EXPECT_EQ(map_of(doc), with_k);
  EXPECT_EQ(m.redo_count(), 0u);
}

}  // namespace

namespace {

using mavo_internal::handler::TreeHandler;
using mavo_internal::state::TreeParentId;

// The "v" of each top-level node's metadata, in sibling order.
std::string top_level(MavoDoc& doc) {
  TreeHandler t = *doc.try_get_tree("tree");
  std::string out;
  const auto nodes = *t.get_all_hierarchy_nodes_under(TreeParentId::Root());
  for (const auto& n : nodes) {
    out += std::string(**(**t.get_meta(n.id)->get("v")).as_string());
  }
  return out;
}

void create_top(MavoDoc& doc, std::size_t index, const char* v) {
  TreeHandler t = *doc.try_get_tree("tree");
  auto id = t.create_at(TreeParentId::Root(), index);
  ASSERT_TRUE(id) << id.error().to_string();
  ASSERT_TRUE(t.get_meta(*id)->insert("v", MavoValue::from(v)));
  doc.commit_then_renew();
}

// Concurrent creates at one place get equal keys and are ordered by peer; a
// node that redo brings back must take its old place among them, not the
// place its newer op would give it.
TEST(UndoManager, ATreeRedoKeepsTheOrderOfSiblingsWithEqualKeys) {
  struct Case {
    mavo_common::PeerID local;
    const char* order;
  };
  for (const Case& c : {Case{1, "LR"}, Case{3, "RL"}}) {
    SCOPED_TRACE(c.order);
    MavoDoc doc = started(c.local);
    MavoDoc remote = started(2);
    UndoManager m = UndoManager::new_(doc);
    create_top(remote, 0, "R");
    create_top(doc, 0, "L");
    pull(doc, remote);
    ASSERT_EQ(top_level(doc), c.order);
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(top_level(doc), "R");
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(top_level(doc), c.order);
    // And again, now that the node is a re-created one.
    ASSERT_EQ(m.undo(), true);
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(top_level(doc), c.order);
  }
}

// Nodes created at one place by several peers share one key and are
// ordered by the ops that placed them; an undone delete or move comes back
// under an op newer than all of them, so its old key alone would put it last
// among them. The undo puts it back at its old index: under a key just
// below the others, or between two of them, the later ones taking new keys.
TEST(UndoManager, ATreeUndoPutsANodeBackAmongSiblingsWithEqualKeys) {
  struct Case {
    mavo_common::PeerID local;
    std::size_t peers;  // creating one node each at index 0
    bool move;          // to the end, else a delete
  };
  const Case cases[] = {{1, 2, false}, {3, 2, false}, {1, 2, true}, {3, 2, true},
                        {1, 3, false}, {4, 3, false}, {2, 3, true}, {4, 3, true}};
  for (const Case& c : cases) {
    for (std::size_t removed = 0; removed < c.peers; ++removed) {
      SCOPED_TRACE(::testing::Message() << "local " << c.local << ", " << c.peers << " peers, "
                                        << (c.move ? "move " : "delete ") << removed);
      MavoDoc doc = started(c.local);
      std::vector<MavoDoc> remotes;
      for (mavo_common::PeerID p = 1; remotes.size() + 1 < c.peers; ++p) {
        if (p != c.local) remotes.push_back(started(p));
      }
      const char* names[] = {"A", "B"};
      for (std::size_t i = 0; i < remotes.size(); ++i) create_top(remotes[i], 0, names[i]);
      create_top(doc, 0, "L");
      for (MavoDoc& r : remotes) pull(doc, r);
      const std::string before = top_level(doc);
      ASSERT_EQ(before.size(), c.peers);
      UndoManager m = UndoManager::new_(doc);
      TreeHandler t = *doc.try_get_tree("tree");
      const auto nodes = *t.get_all_hierarchy_nodes_under(TreeParentId::Root());
      if (c.move) {
        if (removed + 1 == c.peers) continue;  // already at the end
        ASSERT_TRUE(t.move_to(nodes[removed].id, TreeParentId::Root(), c.peers - 1));
      } else {
        ASSERT_TRUE(t.delete_(nodes[removed].id));
      }
      doc.commit_then_renew();
      const std::string after = top_level(doc);
      ASSERT_NE(after, before);
      ASSERT_EQ(m.undo(), true);
      EXPECT_EQ(top_level(doc), before);
      ASSERT_EQ(m.redo(), true);
      EXPECT_EQ(top_level(doc), after);
      ASSERT_EQ(m.undo(), true);
      EXPECT_EQ(top_level(doc), before);
      // The other peers see the same order.
      for (MavoDoc& r : remotes) {
        pull(r, doc);
        EXPECT_EQ(top_level(r), before);
      }
    }
  }
}

// One commit moves the first two of four equal-keyed siblings below the
// others; its undo brings both back, the second one under a new key, and
// the first must still go before it.
TEST(UndoManager, ATreeUndoPutsTwoNodesBackAmongSiblingsWithEqualKeys) {
  MavoDoc doc = started(4);
  std::vector<MavoDoc> remotes;
  for (mavo_common::PeerID p : {1, 2, 3}) remotes.push_back(started(p));
  for (std::size_t i = 0; i < remotes.size(); ++i) create_top(remotes[i], 0, std::string(1, static_cast<char>('A' + i)).c_str());
  create_top(doc, 0, "L");
  for (MavoDoc& r : remotes) pull(doc, r);
  const std::string before = top_level(doc);
  UndoManager m = UndoManager::new_(doc);
  TreeHandler t = *doc.try_get_tree("tree");
  const auto nodes = *t.get_all_hierarchy_nodes_under(TreeParentId::Root());
  ASSERT_EQ(nodes.size(), 4u);
  ASSERT_TRUE(t.move_to(nodes[0].id, TreeParentId::Node(nodes[1].id), 0));
  ASSERT_TRUE(t.move_to(nodes[1].id, TreeParentId::Node(nodes[2].id), 0));
  doc.commit_then_renew();
  ASSERT_EQ(m.undo(), true);
  auto kids = t.children(TreeParentId::Root());
  ASSERT_TRUE(kids && *kids);
  std::vector<mavo_common::TreeID> want;
  for (const auto& n : nodes) want.push_back(n.id);
  EXPECT_EQ(**kids, want);
  EXPECT_EQ(top_level(doc), before);
}

// Redo re-creates nodes under new keys: A comes back below the remote node
// it shared a key with, and B below A. X's old key lay between B's and A's
// old keys, and now falls after A's new one; only copies stand in between, so
// the index the diff wants keeps X where it was.
TEST(UndoManager, ATreeRedoKeepsTheOrderAmongReCreatedSiblings) {
  MavoDoc doc = started(1);
  MavoDoc remote = started(2);
  UndoManager m = UndoManager::new_(doc);
  create_top(remote, 0, "R");
  create_top(doc, 0, "A");
  pull(doc, remote);
  create_top(doc, 0, "B");
  create_top(doc, 1, "X");
  ASSERT_EQ(top_level(doc), "BXAR");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.undo(), true);
  ASSERT_EQ(top_level(doc), "R");
  for (const char* wanted : {"AR", "BAR", "BXAR"}) {
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(top_level(doc), wanted);
  }
}

// Creating a node between two siblings with equal keys moves the later one
// to make room. Another peer's delete of that sibling, unseen by the move,
// stands once the create is undone: whether it sorts after the move (the
// undo must not bring the sibling back) or before it (the move hid it).
TEST(UndoManager, ATreeUndoLeavesASiblingMovedToMakeRoomToTheOtherPeers) {
  for (int bumps : {3, 0}) {
    SCOPED_TRACE(bumps == 0 ? "delete before the move" : "delete after the move");
    MavoDoc doc = started(1);
    MavoDoc a = started(2);
    MavoDoc b = started(3);
    UndoManager m = UndoManager::new_(doc);
    create_top(a, 0, "R");
    create_top(b, 0, "S");
    pull(doc, a);
    pull(doc, b);
    ASSERT_EQ(top_level(doc), "RS");
    create_top(doc, 1, "L");
    ASSERT_EQ(top_level(doc), "RLS");
    for (int i = 0; i < bumps; ++i) {
      set(b, "a", v(i));
      b.commit_then_renew();
    }
    TreeHandler bt = *b.try_get_tree("tree");
    const auto b_nodes = *bt.get_all_hierarchy_nodes_under(TreeParentId::Root());
    ASSERT_TRUE(bt.delete_(b_nodes.front().id));
    b.commit_then_renew();
    pull(doc, b);
    ASSERT_EQ(top_level(doc), bumps == 0 ? "RLS" : "RL");
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(top_level(doc), "R");
  }
}

}  // namespace
