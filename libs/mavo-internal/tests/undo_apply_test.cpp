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

mavo_internal::state::DocState& real(const MavoDoc& doc) {
  return dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**doc.inner()->state->lock()).doc_state();
}

// A raw local op through the open transaction, opening it when needed.
void record(MavoDoc& doc, ContainerIdx c, RawOpContent content, EventHint h) {
  for (;;) {
    {
      auto slot = doc.inner()->txn->lock();
      if (slot->has_value()) {
        auto r = (*slot)->apply_local_op(c, std::move(content), std::move(h), doc.inner());
        ASSERT_TRUE(r) << r.error().to_string();
        return;
      }
    }
    doc.start_auto_commit();
  }
}

void set_key(MavoDoc& doc, const char* key, MavoValue v) {
  record(doc, root(doc, "m", ContainerType::Map), map_set(key, v), hint::Map{key, v});
}
void add(MavoDoc& doc, double v) {
  record(doc, root(doc, "c", ContainerType::Counter), counter_add(v), hint::Counter{v});
}
// A new child map under `key`, with one entry of its own.
ContainerID child_map(MavoDoc& doc, const char* key) {
  doc.start_auto_commit();
  const auto next = doc.inner()->txn->lock()->value().next_counter();
  const ContainerID child = ContainerID::new_normal(ID(doc.peer_id(), next), ContainerType::Map);
  set_key(doc, key, MavoValue::from(child));
  const ContainerIdx idx = *doc.inner()->arena.register_container(child);
  record(doc, idx, map_set("inner", MavoValue::from(1)), hint::Map{"inner", MavoValue::from(1)});
  return child;
}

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
    if (slot->has_value()) {
      for (const auto& op : (*slot)->local_ops()) s.txn_ops.push_back(op.debug_string());
    }
  }
  {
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
  auto [opened, id] = doc.begin_apply_diff_scope_with_txn(slot->value());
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
    doc.commit_then_renew();
    if (c.edits_before) {
      set_key(doc, "b", MavoValue::from(2));
      add(doc, 3);
    }
    const Snapshot before = snapshot(doc);
    const std::uint64_t id = open_scope(doc);
    ContainerID child;
    if (c.edits_inside) {
      set_key(doc, "a", MavoValue::from("changed"));
      add(doc, 40);
      child = child_map(doc, "child");
      EXPECT_FALSE(snapshot(doc) == before);
    }
    ASSERT_TRUE(doc.rollback_apply_diff_scope(id));
    EXPECT_TRUE(snapshot(doc) == before);
    auto& st = real(doc);
    EXPECT_FALSE(st.local_rollback.has_value());
    if (c.edits_inside) {
      const auto idx = doc.inner()->arena.id_to_idx(child);
      ASSERT_TRUE(idx.has_value());
      EXPECT_FALSE(doc.inner()->arena.get_parent(*idx).has_value());
      EXPECT_FALSE(doc.has_container(child));
    }
    // The transaction goes on from where the scope began.
    set_key(doc, "z", MavoValue::from(9));
    doc.commit_then_renew();
    EXPECT_EQ(real(doc).frontiers, doc.oplog_frontiers());
    EXPECT_EQ(*doc.oplog_vv().get(doc.peer_id()), c.edits_before ? 5 : 3);
  }
}

TEST(UndoRollbackScope, ScopesDoNotNestAndOtherIdsChangeNothing) {
  MavoDoc doc = MavoDoc::new_();
  set_key(doc, "a", MavoValue::from(1));
  const std::uint64_t id = open_scope(doc);
  {
    auto slot = doc.inner()->txn->lock();
    EXPECT_EQ(doc.begin_apply_diff_scope_with_txn(slot->value()), std::make_pair(false, std::uint64_t{0}));
  }
  set_key(doc, "b", MavoValue::from(2));
  doc.end_apply_diff_scope(id + 1000);
  EXPECT_TRUE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
  EXPECT_TRUE(real(doc).local_rollback.has_value());
  {
    base::log::Capture logs;
    ASSERT_TRUE(doc.rollback_apply_diff_scope(id + 1000));
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "apply_diff failed while another thread edited the doc; not rolled back");
  }
  // The foreign id closed nothing; the real one still rolls back.
  EXPECT_TRUE(doc.inner()->txn->lock()->value().rollback_scope().has_value());
  ASSERT_TRUE(doc.rollback_apply_diff_scope(id));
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
  const auto n = static_cast<std::uint32_t>(values.size());
  record(doc, list, list_insert(std::move(values), pos), hint::InsertList{n, pos});
}

// A new normal container id: the next op of the open transaction creates it.
ContainerID next_child(MavoDoc& doc, ContainerType kind) {
  doc.start_auto_commit();
  return ContainerID::new_normal(ID(doc.peer_id(), doc.inner()->txn->lock()->value().next_counter()), kind);
}

// Root map "m" holding child list "child" and, under "old", a list since
// replaced; root list "l" holding an Unknown(7) container.
struct UnknownFixture {
  MavoDoc doc = MavoDoc::new_();
  ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  ContainerID l = ContainerID::new_root("l", ContainerType::List);
  ContainerID child, old, unknown;

  UnknownFixture() {
    child = next_child(doc, ContainerType::List);
    set_key(doc, "child", MavoValue::from(child));
    old = next_child(doc, ContainerType::List);
    set_key(doc, "old", MavoValue::from(old));
    set_key(doc, "old", MavoValue::from(2));
    unknown = next_child(doc, kUnknown7);
    list_put(doc, root(doc, "l", ContainerType::List), {MavoValue::from(unknown)}, 0);
    doc.commit_then_renew();
  }
};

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
    std::function<DiffBatch(UnknownFixture&)> batch;
    bool skip_unreachable;
    bool refused;
  };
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
         b.compose_diff(f.m, map_diff("k", MavoValue::from(ContainerID::new_mergeable(f.m, "k", kUnknown7))));
         return b;
       },
       false, false},
      {"into a list that an earlier pair removes",
       [&](UnknownFixture& f) {
         DiffBatch b;
         b.compose_diff(f.m, map_diff("child", std::nullopt));
         b.compose_diff(f.child, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, false},
      {"into a list that a later pair removes",
       [&](UnknownFixture& f) {
         DiffBatch b;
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
         b.compose_diff(f.old, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       false, true},
      {"a pair whose own container is of unknown kind",
       [&](UnknownFixture& f) {
         DiffBatch b;
         b.compose_diff(f.unknown, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       false, false},
      {"into a container the batch itself inserts",
       [&](UnknownFixture& f) {
         const ContainerID fresh = ContainerID::new_normal(ID(99, 5), ContainerType::List);
         DiffBatch b;
         b.compose_diff(f.m, map_diff("fresh", MavoValue::from(fresh)));
         b.compose_diff(fresh, list_insert_diff(0, {fresh_unknown(f)}));
         return b;
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnknownFixture f;
    const DiffBatch batch = c.batch(f);
    auto r = f.doc.check_apply_diff_creates_no_unknown_container(batch, {}, c.skip_unreachable, {});
    if (c.refused) {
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
  moved.delete_(1);
  moved.retain(1, {});
  moved.insert_many(std::vector<mavo_internal::handler::ValueOrHandler>{MavoValue::from(u)}, {});
  DiffBatch batch;
  batch.compose_diff(ml, event::Diff::List(moved.build()));
  auto r = doc.check_apply_diff_creates_no_unknown_container(batch, {}, true, {});
  EXPECT_TRUE(r) << r.error().to_string();

  DiffBatch again;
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
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(a, remap), std::make_pair(a, false));
  remap.insert({a, b});
  remap.insert({b, c});
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(a, remap), std::make_pair(c, true));
  EXPECT_EQ(mavo_internal::undo::resolve_container_remap(c, remap), std::make_pair(c, false));
  // A damaged table with a loop ends.
  remap.insert({c, a});
  EXPECT_TRUE(mavo_internal::undo::resolve_container_remap(a, remap).second);

  const event::Diff d = list_insert_diff(2, {MavoValue::from(1), MavoValue::from(b), MavoValue::from(a)}, 1);
  EXPECT_EQ(mavo_internal::undo::inserted_container_ids(*d.as_list()), (std::vector<ContainerID>{b, a}));
  EXPECT_FALSE(mavo_internal::undo::diff_has_unknown_value(d));
  EXPECT_TRUE(mavo_internal::undo::diff_has_unknown_value(
      list_insert_diff(0, {MavoValue::from(ContainerID::new_normal(ID(1, 3), kUnknown7))})));
  EXPECT_TRUE(mavo_internal::undo::diff_has_unknown_value(
      map_diff("k", MavoValue::from(ContainerID::new_normal(ID(1, 3), kUnknown7)))));
  EXPECT_FALSE(mavo_internal::undo::diff_has_unknown_value(map_diff("k", std::nullopt)));
}

}  // namespace
