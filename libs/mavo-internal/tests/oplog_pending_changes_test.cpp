/*
 * Checks how remote changes are sorted into known, waiting and ready, and how the table of waiting
 * changes is scanned and restored after an import. The table maps a peer and counter to a list of
 * changes. The rollback fixture edits it and logs each edit the way an import would, then replays
 * the log backwards in effect and compares with the earlier table.
 */
#include "mavo_internal/oplog/pending_changes.h"
#include "vv_of.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::change::Change;
using mavo_internal::container::list::InnerListOp;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::oplog::PendingChange;
using mavo_internal::oplog::PendingChanges;
using mavo_internal::oplog::PendingChangesRollback;
using mavo_internal::oplog::RemoteChangeState;
using mavo_internal::oplog::pending_changes::PendingList;
using mavo_internal::oplog::pending_changes::PendingSlot;
using mavo_internal::oplog::pending_changes::remote_change_apply_state;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace lo = mavo_internal::container::list::list_op;

ContainerIdx idx(ContainerType t) { return ContainerIdx::from_index_and_type(0, t); }

// A change of `len` map ops, or of the given ops.
Change change(PeerID peer, Counter cnt, std::size_t len, Frontiers deps = {}) {
  // Lamport and timestamp keep their defaults, as these tests look at ids, deps and ops.
  Change c;
  c.id = ID(peer, cnt);
  c.deps = std::move(deps);
  for (std::size_t i = 0; i < len; ++i) {
    c.ops.push_back(Op(cnt + static_cast<Counter>(i), idx(ContainerType::Map), MapSet{}));
  }
  return c;
}

PendingChange pending(Change c) { return PendingChange{std::move(c), 0}; }

using test_support::vv_of;

TEST(RemoteChangeApplyState, Classification) {
  struct Case {
    const char* name;
    Change change;
    RemoteChangeState want;
  };
  // The numbers are exclusive ends: counters 0 to 6 of peer 1 and 0 to 2 of peer 2 are present.
  const VersionVector vv = vv_of({{1, 7}, {2, 3}});
  const Case cases[] = {
      {"covered", change(1, 4, 3), RemoteChangeState::known()},
      {"gap in its own peer", change(1, 10, 1), RemoteChangeState::waiting(ID(1, 9))},
      {"continues exactly", change(1, 7, 2, Frontiers(ID(1, 6))), RemoteChangeState::ready()},
      {"overlaps the known end", change(1, 5, 4, Frontiers(ID(1, 4))), RemoteChangeState::ready()},
      {"unknown dep of another peer", change(1, 7, 1, Frontiers{ID(1, 6), ID(2, 3)}),
       RemoteChangeState::waiting(ID(2, 3))},
      {"dep of an unknown peer", change(1, 7, 1, Frontiers(ID(5, 0))),
       RemoteChangeState::waiting(ID(5, 0))},
      {"negative dep counts as present", change(3, 0, 1, Frontiers(ID(5, -1))),
       RemoteChangeState::ready()},
      {"new peer from zero", change(4, 0, 2), RemoteChangeState::ready()},
      {"no ops", change(1, 7, 0), RemoteChangeState::known()},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_change_apply_state(vv, c.change), c.want) << c.name;
}

class PendingRollback : public ::testing::Test {
 protected:
  void push(ID key, Change c) {
    const PendingList* list = table.get(key);
    // Must run before the append, since the log needs the length to cut back to; looking the key
    // up with get also avoids creating it.
    log.record_added(key.peer, key.counter, list != nullptr, list ? list->size() : 0);
    table.changes[key.peer][key.counter].push_back(pending(std::move(c)));
  }
  PendingList take(ID key) {
    // operator[] would create a missing key, so callers take keys that are present.
    PendingList out = std::move(table.changes[key.peer][key.counter]);
    table.changes[key.peer].erase(key.counter);
    // Drops the peer's map along with its last key, so that is_empty and later lookups see no
    // leftover.
    if (table.changes[key.peer].empty()) table.changes.erase(key.peer);
    // Logged with the full list, from which the log keeps what was there before the import.
    log.record_removed(key.peer, key.counter, out);
    return out;
  }
  static std::vector<ID> ids(const PendingList* list) {
    std::vector<ID> out;
    if (list) {
      for (const auto& pc : *list) out.push_back(pc.change.id);
    }
    return out;
  }
  PendingChanges table;
  PendingChangesRollback log;
};

TEST_F(PendingRollback, KeyCreatedAndEmptiedByTheImportIsAbsentAfterwards) {
  push(ID(2, 4), change(2, 5, 1));
  take(ID(2, 4));
  push(ID(2, 4), change(2, 6, 1));
  const PendingSlot* slot = log.get(ID(2, 4));
  ASSERT_NE(slot, nullptr);
  // The first record decides: the key was absent at the start, so taking and refilling it must not
  // turn the slot into Removed.
  ASSERT_TRUE(std::holds_alternative<PendingSlot::Added>(slot->v));
  EXPECT_FALSE(std::get<PendingSlot::Added>(slot->v).existed);
  // rollback is called on an rvalue, so the log is used up by it.
  std::move(log).rollback(table);
  EXPECT_TRUE(table.is_empty()) << "the emptied peer map is removed too";
}

TEST_F(PendingRollback, AppendedKeyIsCutBackAndRemovedKeyRestored) {
  table.changes[2][4] = {pending(change(2, 5, 1)), pending(change(2, 6, 1))};
  table.changes[3][0] = {pending(change(3, 1, 1))};
  // A full copy taken before any logged edit, to compare against after the rollback.
  const PendingChanges before = table;

  // Two existed, a third is appended, then all are taken out.
  push(ID(2, 4), change(2, 7, 1));
  EXPECT_EQ(take(ID(2, 4)).size(), 3u);
  const PendingSlot* slot = log.get(ID(2, 4));
  ASSERT_TRUE(slot && std::holds_alternative<PendingSlot::Removed>(slot->v));
  // Three changes were taken out, but the third came from this import, so just the first two are
  // kept for restoring.
  EXPECT_EQ(std::get<PendingSlot::Removed>(slot->v).changes.size(), 2u);
  // Taken out, then filled again: still the pre-import list.
  take(ID(3, 0));
  // The refill must not replace the saved list; rollback has to bring back the change at 1 and
  // drop the one at 9.
  push(ID(3, 0), change(3, 9, 1));
  // Appended only.
  push(ID(3, 7), change(3, 8, 1));

  std::move(log).rollback(table);
  EXPECT_EQ(ids(table.get(ID(2, 4))), ids(before.get(ID(2, 4))));
  EXPECT_EQ(ids(table.get(ID(3, 0))), ids(before.get(ID(3, 0))));
  // This key did not exist before, so it has to vanish entirely rather than remain as an empty
  // list.
  EXPECT_EQ(table.get(ID(3, 7)), nullptr);
}

TEST(PendingChangesScans, VersionRangeAndRollbackGuardOps) {
  PendingChanges empty;
  EXPECT_TRUE(empty.version_range().empty());
  EXPECT_FALSE(empty.has_import_rollback_ops(true));
  EXPECT_FALSE(empty.has_import_rollback_ops(false));

  PendingChanges t;
  // The key is what the changes wait for, while the range comes from the changes themselves: 4 to
  // 5 and 10 to 12 give the half-open pair 4, 13, with the gap between them included.
  t.changes[1][3] = {pending(change(1, 4, 2)), pending(change(1, 10, 3))};
  t.changes[2][0] = {pending(change(2, 1, 1))};
  const auto range = t.version_range();
  EXPECT_EQ(range.at(1), std::make_pair(Counter{4}, Counter{13}));
  EXPECT_EQ(range.at(2), std::make_pair(Counter{1}, Counter{2}));
  EXPECT_FALSE(t.has_import_rollback_ops(false)) << "map ops never need the guard";

  struct Case {
    const char* name;
    Op op;
    // Expected answer when the scan is asked with true, and the next field when it is asked with
    // false.
    bool movable_only;
    bool attached;
  };
  const Case cases[] = {
      {"text insertion", Op(0, idx(ContainerType::Text), InnerListOp(lo::StyleEnd{})), false, true},
      {"movable-list move",
       Op(0, idx(ContainerType::MovableList), InnerListOp(lo::Move{0, IdLp(1, 2), 1})), true, true},
      {"movable-list set", Op(0, idx(ContainerType::MovableList), InnerListOp(lo::Set{IdLp(1, 2), {}})),
       true, true},
      {"move in a plain list", Op(0, idx(ContainerType::List), InnerListOp(lo::Move{0, IdLp(1, 2), 1})),
       false, true},
      {"counter", Op(0, idx(ContainerType::Counter), MapSet{}), false, false},
  };
  for (const Case& c : cases) {
    PendingChanges one;
    // Starts empty so that the op under test is the only one the scan can find.
    Change ch = change(7, 1, 0);
    ch.ops.push_back(c.op);
    one.changes[7][0] = {pending(std::move(ch))};
    EXPECT_EQ(one.has_import_rollback_ops(true), c.movable_only) << c.name;
    EXPECT_EQ(one.has_import_rollback_ops(false), c.attached) << c.name;
  }
}

}  // namespace
