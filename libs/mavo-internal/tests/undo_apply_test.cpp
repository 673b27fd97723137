/*
 * Exercises rollback scopes on real in-memory documents: opening one inside the current
 * transaction, undoing or keeping its edits, and applying whole diff batches on top of that
 * mechanism. It also tests the check that refuses a batch which would create a container of an
 * unknown type. The helpers record raw ops into the open transaction, and Snapshot compares
 * transaction, oplog and state before and after. A scope needs an open transaction, and the id
 * that opened it is what ends it or rolls it back. Locks are taken in short blocks because the
 * document's own calls work on the same transaction slot.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "mavo_internal/mavo/doc_state_adapter.h"
#include "mavo_internal/undo/apply_diff.h"
#include "txn_fixture.h"

namespace {

using namespace txn_fixture;
using mavo_internal::undo::ContainerRemap;
using mavo_internal::undo::DiffBatch;

// The cast is to a reference, so a document with another kind of state throws std::bad_cast here
// instead of yielding null.
mavo_internal::state::DocState& real(const MavoDoc& doc) {
  return dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**doc.inner()->state->lock()).doc_state();
}

// A raw local op through the open transaction, opening it when needed.
void record(MavoDoc& doc, ContainerIdx c, RawOpContent content, EventHint h) {
  // The loop ends only once a transaction is open, so this must not be called on a document that
  // cannot start one. The op and its hint are moved only on the pass that returns, so they are
  // still whole after a retry.
  for (;;) {
    {
      auto slot = doc.inner()->txn->lock();
      if (slot->has_value()) {
        auto r = (*slot)->apply_local_op(c, std::move(content), std::move(h), doc.inner());
        // ASSERT needs a function returning void and leaves only this one. After a failed op the
        // test is marked as failed, but the caller carries on.
        ASSERT_TRUE(r) << r.error().to_string();
        return;
      }
    }
    // The inner block has ended by now, so the slot is unlocked before the call that has to fill
    // it.
    doc.start_auto_commit();
  }
}

// The value goes in twice, once as the op's content and once in the hint, and the two must agree.
void set_key(MavoDoc& doc, const char* key, MavoValue v) {
  record(doc, root(doc, "m", ContainerType::Map), map_set(key, v), hint::Map{key, v});
}
void add(MavoDoc& doc, double v) {
  record(doc, root(doc, "c", ContainerType::Counter), counter_add(v), hint::Counter{v});
}
// A new child map under `key`, with one entry of its own.
ContainerID child_map(MavoDoc& doc, const char* key) {
  doc.start_auto_commit();
  // The guard is a temporary that goes at the end of this statement, which lets set_key lock the
  // slot again.
  const auto next = doc.inner()->txn->lock()->value().next_counter();
  const ContainerID child = ContainerID::new_normal(ID(doc.peer_id(), next), ContainerType::Map);
  // This must be the very next op: the child's id was built from the counter this op is about to
  // take. An op in between would leave the id pointing at the wrong one.
  set_key(doc, key, MavoValue::from(child));
  const ContainerIdx idx = *doc.inner()->arena.register_container(child);
  // Gives the child content of its own, so a rollback has to undo an op on a container born in the
  // same scope, not just the key that holds it.
  record(doc, idx, map_set("inner", MavoValue::from(1)), hint::Map{"inner", MavoValue::from(1)});
  return child;
}

// Everything a rollback has to restore, in comparable form. A new field must also go into
// operator==, or a difference in it passes unnoticed. Only the roots "m" and "c" are captured by
// value; edits to other containers show through the op list and the counts.
struct Snapshot {
  std::vector<std::string> txn_ops;
  std::string vv;
  Frontiers frontiers;
  bool pending_node = false;
  std::int64_t visible = 0;
  Frontiers state_frontiers;
  MavoValue map;
  MavoValue counter;

  bool operator==(const Snapshot& o) const {
    return txn_ops == o.txn_ops && vv == o.vv && frontiers == o.frontiers && pending_node == o.pending_node &&
           visible == o.visible && state_frontiers == o.state_frontiers && map == o.map && counter == o.counter;
  }
};

Snapshot snapshot(MavoDoc& doc) {
  Snapshot s;
  {
    auto slot = doc.inner()->txn->lock();
    // No transaction and a transaction without ops both give an empty list, so a snapshot cannot
    // tell them apart. Tests that care look at the slot itself.
    if (slot->has_value()) {
      for (const auto& op : (*slot)->local_ops()) s.txn_ops.push_back(op.debug_string());
    }
  }
  {
    // Taken in a block of its own, after the transaction lock is released, so the two are not held
    // together here.
    auto log = doc.inner()->oplog->lock();
    s.vv = (*log)->dag().vv().debug_string();
    s.frontiers = (*log)->dag().frontiers();
    s.pending_node = (*log)->dag().pending_txn_node().has_value();
    s.visible = (*log)->visible_op_count()->load();
  }
  auto& st = real(doc);
  s.state_frontiers = st.frontiers;
  s.map = *st.get_container_deep_value(root(doc, "m", ContainerType::Map));
  s.counter = *st.get_container_deep_value(root(doc, "c", ContainerType::Counter));
  return s;
}

std::uint64_t open_scope(MavoDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  // value() throws if no transaction is open, so record an edit or renew the transaction first.
  // The slot stays locked during the call because the scope is opened on the transaction inside
  // it.
  auto [opened, id] = doc.begin_apply_diff_scope_with_txn(slot->value());
  // EXPECT and not ASSERT, since this function returns a value.
  EXPECT_TRUE(opened);
  return id;
}

// The scope's edits go and everything the edits before it left stays:
// before the scope nothing of this transaction (B = S), some of it (B > S),
// and a scope that recorded nothing (B = E).
TEST(UndoRollbackScope, RestoresTransactionHistoryAndState) {
  struct Case {
    const char* name;
    bool edits_before;
    bool edits_inside;
  };
  const Case cases[] = {{"B = S", false, true}, {"B > S", true, true}, {"B = E", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = MavoDoc::new_();
    set_key(doc, "a", MavoValue::from(1));
    add(doc, 2);
    // Two ops are now committed and a fresh transaction is open. Later edits belong to that one,
    // so a scope can begin at its first op or after two earlier ones.
    doc.commit_then_renew();
    if (c.edits_before) {
      set_key(doc, "b", MavoValue::from(2));
      add(doc, 3);
    }
    const Snapshot before = snapshot(doc);
    const std::uint64_t id = open_scope(doc);
    // Stays at its default when the case makes no edits inside the scope, and is read only under
    // the same condition.
    ContainerID child;
    if (c.edits_inside) {
      // Overwrites a committed key, so the rollback must bring back an older value and not just
      // drop a key. The counter likewise goes from 2 to 42 and back, or from 5 to 45 and back with
      // earlier edits.
      set_key(doc, "a", MavoValue::from("changed"));
      add(doc, 40);
      child = child_map(doc, "child");
      // Shows that the snapshot does notice these edits; without this the equality after the
      // rollback would prove little.
      EXPECT_FALSE(snapshot(doc) == before);
    }
    ASSERT_TRUE(doc.rollback_apply_diff_scope(id));
    EXPECT_TRUE(snapshot(doc) == before);
    auto& st = real(doc);
    EXPECT_FALSE(st.local_rollback.has_value());
    if (c.edits_inside) {
      // The arena still knows the child's id after the rollback, but the parent link is gone and
      // the document no longer reports the container.
      const auto idx = doc.inner()->arena.id_to_idx(child);
      ASSERT_TRUE(idx.has_value());
      EXPECT_FALSE(doc.inner()->arena.get_parent(*idx).has_value());
      EXPECT_FALSE(doc.has_container(child));
    }
    // The transaction goes on from where the scope began.
    set_key(doc, "z", MavoValue::from(9));
    doc.commit_then_renew();
    EXPECT_EQ(real(doc).frontiers, doc.oplog_frontiers());
    // Two committed ops, two more if there were edits before the scope, and the "z" op: 2 + 2 + 1
    // = 5, or 2 + 1 = 3. The four ops made inside the scope leave no gap, because their counters
    // are used again.
    EXPECT_EQ(*doc.oplog_vv().get(doc.peer_id()), c.edits_before ? 5 : 3);
    // The commit keeps the count its transaction added up: a recount agrees.
    auto log = doc.inner()->oplog->lock();
    // Read into a local before the recount. The order in which a macro's two arguments are
    // evaluated is not fixed, and a recount that ran first could hide a wrong running count.
    const std::int64_t kept = (*log)->visible_op_count()->load();
    EXPECT_EQ(kept, (*log)->refresh_visible_op_count());
  }
}

TEST(UndoRollbackScope, ScopesDoNotNestAndOtherIdsChangeNothing) {
  MavoDoc doc = MavoDoc::new_();
  set_key(doc, "a", MavoValue::from(1));
  const std::uint64_t id = open_scope(doc);
  {
    auto slot = doc.inner()->txn->lock();
    // A second begin while a scope is open reports false with id 0, and the first scope stays in
    // force.
    EXPECT_EQ(doc.begin_apply_diff_scope_with_txn(slot->value()), std::make_pair(false, std::uint64_t{0}));
  }
  set_key(doc, "b", MavoValue::from(2));
  // An id that does not match ends nothing. Both halves of the scope are checked after it: the
  // mark on the transaction and the rollback record in the state.
  doc.end_apply_diff_scope(id + 1000);
  EXPECT_TRUE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
  EXPECT_TRUE(real(doc).local_rollback.has_value());
  {
    // Must exist before the call below so that it catches the record that call logs.
    base::log::Capture logs;
    // A rollback with a foreign id still returns success; the log line is the only sign that
    // nothing was undone.
    ASSERT_TRUE(doc.rollback_apply_diff_scope(id + 1000));
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "apply_diff failed while another thread edited the doc; not rolled back");
  }
  // The foreign id closed nothing; the real one still rolls back.
  EXPECT_TRUE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
  ASSERT_TRUE(doc.rollback_apply_diff_scope(id));
  // The op for "a" came before the scope and stays, while "b" was recorded inside it and goes.
  // Hence one op, not two or none.
  EXPECT_EQ(doc.inner()->txn->lock()->value().local_ops().size(), 1u);
  // Consecutive ids.
  const std::uint64_t a = open_scope(doc);
  doc.end_apply_diff_scope(a);
  const std::uint64_t b = open_scope(doc);
  EXPECT_EQ(b, a + 1);
  doc.end_apply_diff_scope(b);
  EXPECT_FALSE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
  EXPECT_FALSE(real(doc).local_rollback.has_value());
}

// ---- the unknown-container check ----

const ContainerType kUnknown7 = ContainerType::Unknown(7);

void list_put(MavoDoc& doc, ContainerIdx list, std::vector<MavoValue> values, std::size_t pos) {
  // Counted before the values are moved into the op, since the hint needs the length as well.
  const auto n = static_cast<std::uint32_t>(values.size());
  record(doc, list, list_insert(std::move(values), pos), hint::InsertList{n, pos});
}

// A new normal container id: the next op of the open transaction creates it.
ContainerID next_child(MavoDoc& doc, ContainerType kind) {
  doc.start_auto_commit();
  // Asking twice with no op in between gives the same counter again, so each id must be used
  // before the next is requested.
  return ContainerID::new_normal(ID(doc.peer_id(), doc.inner()->txn->lock()->value().next_counter()), kind);
}

// Root map "m" holding child list "child" and, under "old", a list since
// replaced; root list "l" holding an Unknown(7) container.
struct UnknownFixture {
  MavoDoc doc = MavoDoc::new_();
  ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  ContainerID l = ContainerID::new_root("l", ContainerType::List);
  // Filled in by the constructor body, not by initialisers, because each id depends on the ops
  // recorded before it.
  ContainerID child, old, unknown;

  UnknownFixture() {
    // Request and use alternate strictly. The ops take counters 0 for "child", 1 for "old", 2 for
    // the overwrite of "old" and 3 for the list insert, so the three ids carry counters 0, 1 and
    // 3.
    child = next_child(doc, ContainerType::List);
    set_key(doc, "child", MavoValue::from(child));
    old = next_child(doc, ContainerType::List);
    set_key(doc, "old", MavoValue::from(old));
    // The list under "old" still exists in history, but nothing leads to it any more. That makes
    // it the unreachable target in the cases below.
    set_key(doc, "old", MavoValue::from(2));
    unknown = next_child(doc, kUnknown7);
    list_put(doc, root(doc, "l", ContainerType::List), {MavoValue::from(unknown)}, 0);
    doc.commit_then_renew();
  }
};

// Builds retain, then delete, then insert, leaving out steps of length zero. With retain 2 and del
// 1 it keeps two elements, drops the third and inserts the values in its place.
event::Diff list_insert_diff(std::size_t retain, std::vector<MavoValue> values, std::size_t del = 0) {
  mavo_internal::delta::ListDeltaBuilder b;
  if (retain > 0) b.retain(retain, {});
  if (del > 0) b.delete_(del);
  std::vector<mavo_internal::handler::ValueOrHandler> items(values.begin(), values.end());
  b.insert_many(items, {});
  return event::Diff::List(b.build());
}

event::Diff map_diff(const char* key, std::optional<MavoValue> v) {
  mavo_internal::delta::ResolvedMapDelta d;
  // Stays empty when `v` is empty, and the entry then means that the key is deleted.
  std::optional<mavo_internal::handler::ValueOrHandler> value;
  if (v) value = mavo_internal::handler::ValueOrHandler(*v);
  d.updated.insert({mavo_common::InternalString(key), mavo_internal::delta::ResolvedMapValue{value, {}}});
  return event::Diff::Map(std::move(d));
}

constexpr const char* kRefused =
    "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown to this version of Mavo)";

TEST(UndoUnknownContainerCheck, RefusesOnlyRealCreations) {
  struct Case {
    const char* name;
    // A function of the fixture and not a ready batch, because the container ids exist only once a
    // fixture has been built.
    std::function<DiffBatch(UnknownFixture&)> batch;
    bool skip_unreachable;
    bool refused;
  };
  // An id that no op of the fixture made, so inserting it can only mean a creation.
  auto fresh_unknown = [](UnknownFixture&) { return MavoValue::from(ContainerID::new_normal(ID(99, 1), kUnknown7)); };
  const std::vector<Case> cases = {
      {"no unknown value",
       [](UnknownFixture& f) {
         DiffBatch b;
         b.compose_diff(f.l, list_insert_diff(1, {MavoValue::from(1)}));
         return b;
       },
       false, false},
      {"an existing unknown container into a reachable list",
       [](UnknownFixture& f) {
         DiffBatch b;
         // Although the container already exists, inserting it into a plain list without removing
         // it counts as creating another one.
         b.compose_diff(f.l, list_insert_diff(1, {MavoValue::from(f.unknown)}));
         return b;
       },
       true, true},
      {"a new unknown container into a reachable list",
       [&](UnknownFixture& f) {
         DiffBatch b;
         b.compose_diff(f.l, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, true},
      {"a mergeable child of unknown kind at a map key",
       [](UnknownFixture& f) {
         DiffBatch b;
         // The child's id is derived from its parent and key. The check lets it through even
         // though its kind is unknown and skipping is off.
         b.compose_diff(f.m, map_diff("k", MavoValue::from(ContainerID::new_mergeable(f.m, "k", kUnknown7))));
         return b;
       },
       false, false},
      {"into a list that an earlier pair removes",
       [&](UnknownFixture& f) {
         DiffBatch b;
         // Pairs are judged in batch order. Once "child" is removed its list is unreachable, so
         // with skipping on the insert that follows is not counted.
         b.compose_diff(f.m, map_diff("child", std::nullopt));
         b.compose_diff(f.child, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, false},
      {"into a list that a later pair removes",
       [&](UnknownFixture& f) {
         DiffBatch b;
         // The same two pairs the other way round: at its turn the list is still reachable, so the
         // later removal does not save it.
         b.compose_diff(f.child, list_insert_diff(0, {fresh_unknown(f)}));
         b.compose_diff(f.m, map_diff("child", std::nullopt));
         return b;
       },
       true, true},
      {"into an unreachable list, skipping",
       [&](UnknownFixture& f) {
         DiffBatch b;
         b.compose_diff(f.old, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, false},
      {"into an unreachable list, not skipping",
       [&](UnknownFixture& f) {
         DiffBatch b;
         // The batch is the same as in the case before. Only the skip flag differs, and it alone
         // turns the result into a refusal.
         b.compose_diff(f.old, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       false, true},
      {"a pair whose own container is of unknown kind",
       [&](UnknownFixture& f) {
         DiffBatch b;
         // The target here is itself of unknown kind, and an unknown value in such a pair does not
         // lead to a refusal.
         b.compose_diff(f.unknown, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       false, false},
      {"into a container the batch itself inserts",
       [&](UnknownFixture& f) {
         const ContainerID fresh = ContainerID::new_normal(ID(99, 5), ContainerType::List);
         DiffBatch b;
         // The list is not in the document yet. This earlier pair is what makes it reachable, so
         // the insert into it counts even with skipping on.
         b.compose_diff(f.m, map_diff("fresh", MavoValue::from(fresh)));
         b.compose_diff(fresh, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case so that none sees another's document.
    UnknownFixture f;
    const DiffBatch batch = c.batch(f);
    auto r = f.doc.check_apply_diff_creates_no_unknown_container(batch, {}, c.skip_unreachable, {});
    if (c.refused) {
      // Must be an ASSERT: error() is read next, and that makes sense only on a failed result.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), MavoError::Kind::ArgErr);
      EXPECT_EQ(r.error().to_string(), kRefused);
    } else {
      EXPECT_TRUE(r) << r.error().to_string();
    }
  }
}

// A movable list diff that deletes the element holding an existing unknown
// container and inserts that container elsewhere moves it: no creation.
TEST(UndoUnknownContainerCheck, MovableListMoveOfAnExistingUnknownContainerPasses) {
  MavoDoc doc = MavoDoc::new_();
  const ContainerID ml = ContainerID::new_root("ml", ContainerType::MovableList);
  const ContainerID u = next_child(doc, kUnknown7);
  list_put(doc, root(doc, "ml", ContainerType::MovableList), {MavoValue::from(u), MavoValue::from("x")}, 0);
  doc.commit_then_renew();

  mavo_internal::delta::ListDeltaBuilder moved;
  // The list is [u, "x"]. Deleting one, keeping "x" and inserting u gives ["x", u], so the number
  // of unknown containers stays the same.
  moved.delete_(1);
  moved.retain(1, {});
  moved.insert_many(std::vector<mavo_internal::handler::ValueOrHandler>{MavoValue::from(u)}, {});
  DiffBatch batch;
  batch.compose_diff(ml, event::Diff::List(moved.build()));
  auto r = doc.check_apply_diff_creates_no_unknown_container(batch, {}, true, {});
  EXPECT_TRUE(r) << r.error().to_string();

  DiffBatch again;
  // Keeps both elements and adds u a second time. With no delete to pair it with, this is a
  // creation and is refused.
  again.compose_diff(ml, list_insert_diff(2, {MavoValue::from(u)}));
  r = doc.check_apply_diff_creates_no_unknown_container(again, {}, true, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kRefused);
}

TEST(UndoUnknownContainerCheck, HelpersFollowChainsAndFindInsertedContainers) {
  const ContainerID a = ContainerID::new_normal(ID(1, 0), ContainerType::List);
  const ContainerID b = ContainerID::new_normal(ID(1, 1), ContainerType::List);
  const ContainerID c = ContainerID::new_normal(ID(1, 2), ContainerType::List);
  ContainerRemap remap;
  // The second part of the pair tells whether a mapping was followed; with an empty table the id
  // comes back unchanged.
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(a, remap), std::make_pair(a, false));
  remap.insert({a, b});
  remap.insert({b, c});
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(a, remap), std::make_pair(c, true));
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(c, remap), std::make_pair(c, false));
  // A damaged table with a loop ends.
  remap.insert({c, a});
  // The chain now runs a to b to c and back to a. Only the end of the walk and the flag are
  // checked, not which id it stops at.
  EXPECT_TRUE(mavo_internal::undo::resolve_container_remap(a, remap).second);

  const event::Diff d = list_insert_diff(2, {MavoValue::from(1), MavoValue::from(b), MavoValue::from(a)}, 1);
  // Ids come out in the order they were inserted, b before a. The plain value 1 and the retained
  // and deleted parts add nothing.
  EXPECT_EQ(mavo_internal::undo::inserted_container_ids(*d.as_list()), (std::vector<ContainerID>{b, a}));
  EXPECT_FALSE(mavo_internal::undo::diff_has_unknown_value(d));
  EXPECT_TRUE(mavo_internal::undo::diff_has_unknown_value(
      list_insert_diff(0, {MavoValue::from(ContainerID::new_normal(ID(1, 3), kUnknown7))})));
  EXPECT_TRUE(mavo_internal::undo::diff_has_unknown_value(
      map_diff("k", MavoValue::from(ContainerID::new_normal(ID(1, 3), kUnknown7)))));
  // A deleted key has no value, so there is nothing of unknown type to find.
  EXPECT_FALSE(mavo_internal::undo::diff_has_unknown_value(map_diff("k", std::nullopt)));
}

// ---- all-or-nothing application ----

// From an lvalue variant: g++ 12 warns that a moved counter diff's other
// alternatives may be uninitialised.
void put_counter(DiffBatch& b, const ContainerID& id, double v) {
  // Fills both parts of the batch by hand: the order and the diff stored under the id. Call it
  // once per id and batch, since a second call would list the id again.
  b.order.push_back(id);
  // Index 4 must stay the position of the counter alternative in the variant; the double is built
  // in place there.
  const event::Diff::Variant counter(std::in_place_index<4>, v);
  b.diffs.insert({id, event::Diff(counter)});
}

TEST(UndoApplyAllOrNothing, AFailureAnywhereLeavesNothingBehind) {
  struct Case {
    const char* name;
    int failing_at;  // -1: none
    bool edits_before;
  };
  const Case cases[] = {{"first fails, B = S", 0, false},  {"middle fails, B = S", 1, false},
                        {"last fails, B = S", 2, false},   {"first fails, B > S", 0, true},
                        {"middle fails, B > S", 1, true},  {"last fails, B > S", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = MavoDoc::new_();
    set_key(doc, "a", MavoValue::from(1));
    add(doc, 2);
    doc.commit_then_renew();
    if (c.edits_before) set_key(doc, "b", MavoValue::from(2));
    const Snapshot before = snapshot(doc);
    const ContainerID m = ContainerID::new_root("m", ContainerType::Map);
    const ContainerID counter = ContainerID::new_root("c", ContainerType::Counter);
    DiffBatch batch;
    // A map diff on a counter fails.
    auto bad = [&] { batch.compose_diff(ContainerID::new_root("bad", ContainerType::Counter), map_diff("k", MavoValue::from(1))); };
    // The place of this call sets how much has been applied when the batch fails: nothing at 0,
    // the map and counter diffs at 1, and all three good diffs at 2.
    if (c.failing_at == 0) bad();
    batch.compose_diff(m, map_diff("a", MavoValue::from("x")));
    put_counter(batch, counter, 5);
    if (c.failing_at == 1) bad();
    batch.compose_diff(ContainerID::new_root("m2", ContainerType::Map), map_diff("k", MavoValue::from(1)));
    if (c.failing_at == 2) bad();
    ContainerRemap remap;
    auto r = doc.apply_diff_all_or_nothing(std::move(batch), remap, false);
    ASSERT_FALSE(r);
    // The error is the same wherever the bad pair stands: the caller gets the cause of the
    // failure, not a message about the rollback.
    EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid diff type for counter container)");
    EXPECT_TRUE(snapshot(doc) == before);
    // The call has closed its own scope on the failing path too; a leftover one would keep the
    // next scope from opening.
    EXPECT_FALSE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
    EXPECT_FALSE(real(doc).local_rollback.has_value());
  }
}

TEST(UndoApplyAllOrNothing, SuccessKeepsTheEditsAndAnOuterScopeDecides) {
  MavoDoc doc = MavoDoc::new_();
  set_key(doc, "a", MavoValue::from(1));
  doc.commit_then_renew();
  const ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  ContainerRemap remap;

  // An empty batch changes nothing.
  const Snapshot start = snapshot(doc);
  ASSERT_TRUE(doc.apply_diff_all_or_nothing(DiffBatch(), remap, false));
  EXPECT_TRUE(snapshot(doc) == start);

  DiffBatch ok;
  ok.compose_diff(m, map_diff("a", MavoValue::from(7)));
  put_counter(ok, ContainerID::new_root("c", ContainerType::Counter), 3);
  ASSERT_TRUE(doc.apply_diff_all_or_nothing(std::move(ok), remap, false));
  // Compares the whole map, so a stray extra key would fail as well.
  EXPECT_EQ(snapshot(doc).map, MavoValue::from(mavo_common::value::MavoMap{{"a", MavoValue::from(7)}}));
  EXPECT_EQ(snapshot(doc).counter, MavoValue::from(3.0));
  EXPECT_FALSE(doc.inner()->txn->lock()->value().rollback_scope().has_value());

  // Inside an outer scope a failure rolls nothing back; the owner does.
  const std::uint64_t outer = open_scope(doc);
  DiffBatch bad;
  // This pair is good and is applied before the next one, a map diff on a counter, fails.
  bad.compose_diff(m, map_diff("a", MavoValue::from(8)));
  bad.compose_diff(ContainerID::new_root("c", ContainerType::Counter), map_diff("x", std::nullopt));
  auto r = doc.apply_diff_all_or_nothing(std::move(bad), remap, false);
  ASSERT_FALSE(r);
  // The failed call leaves 8 in place. A scope was already open, so undoing is left to whoever
  // holds its id.
  EXPECT_EQ(snapshot(doc).map, MavoValue::from(mavo_common::value::MavoMap{{"a", MavoValue::from(8)}}));
  EXPECT_TRUE(doc.inner()->txn->lock()->value().rollback_scope_is_intact(outer));
  ASSERT_TRUE(doc.rollback_apply_diff_scope(outer));
  // Back to 7 and not to 1: the 7 was written in this same transaction, but before the outer scope
  // began.
  EXPECT_EQ(snapshot(doc).map, MavoValue::from(mavo_common::value::MavoMap{{"a", MavoValue::from(7)}}));
}

TEST(UndoApplyAllOrNothing, MissingContainersAndDetachedDocuments) {
  MavoDoc doc = MavoDoc::new_();
  set_key(doc, "a", MavoValue::from(1));
  doc.commit_then_renew();
  const Snapshot before = snapshot(doc);
  const ContainerID gone1 = ContainerID::new_normal(ID(77, 3), ContainerType::Map);
  const ContainerID gone2 = ContainerID::new_normal(ID(77, 1), ContainerType::Counter);
  DiffBatch batch;
  batch.compose_diff(gone1, map_diff("k", MavoValue::from(1)));
  // A good pair between two missing containers. Both are still reported, so the first miss does
  // not end the pass, and this write must be undone.
  batch.compose_diff(ContainerID::new_root("m", ContainerType::Map), map_diff("a", MavoValue::from(2)));
  put_counter(batch, gone2, 1);
  ContainerRemap remap;
  auto r = doc.apply_diff_all_or_nothing(std::move(batch), remap, false);
  ASSERT_FALSE(r);
  // Ids are listed in batch order, not sorted: the one with counter 3 comes before the one with
  // counter 1.
  EXPECT_EQ(r.error().to_string(),
            "The containers [" + gone1.debug_string() + ", " + gone2.debug_string() + "] are not found in the doc");
  EXPECT_TRUE(snapshot(doc) == before);

  // A remapped container: the diff lands on the end of the chain.
  const ContainerID m2 = ContainerID::new_root("m2", ContainerType::Map);
  remap.insert({gone1, m2});
  DiffBatch remapped;
  remapped.compose_diff(gone1, map_diff("k", MavoValue::from(3)));
  // The container that was reported missing above is now accepted, because the table leads from it
  // to "m2".
  ASSERT_TRUE(doc.apply_diff_all_or_nothing(std::move(remapped), remap, false));
  EXPECT_EQ(*real(doc).get_container_deep_value(root(doc, "m2", ContainerType::Map)),
            MavoValue::from(mavo_common::value::MavoMap{{"k", MavoValue::from(3)}}));
  doc.commit_then_renew();

  // Detached without detached editing: nothing starts.
  {
    auto slot = doc.inner()->txn->lock();
    // The commit above left a new, empty transaction open. It is dropped so that the check at the
    // end can tell whether the refused call opened another.
    slot->reset();
  }
  // Only the flag is set, with no checkout, so the document's content and versions stay as they
  // were.
  doc.inner()->detached.store(true);
  DiffBatch any;
  any.compose_diff(ContainerID::new_root("m", ContainerType::Map), map_diff("a", MavoValue::from(9)));
  r = doc.apply_diff_all_or_nothing(std::move(any), remap, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::EditWhenDetached);
  // The refusal comes before any transaction is started, so the slot is still empty.
  EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
  doc.inner()->detached.store(false);
}

}  // namespace
