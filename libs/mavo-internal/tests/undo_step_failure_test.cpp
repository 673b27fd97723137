// Undo steps that fail part way: what each failure leaves behind in the
// document, the re-creation maps and the manager.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>


#include "base/panic.h"
#include "doc_fixture.h"
#include "history_store_edit.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/txn/commit_when_drop.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
namespace enc = mavo_internal::encoding;
namespace lo = mavo_internal::container::list::list_op;
using mavo_common::IdSpan;
using mavo_internal::undo::ContainerRemap;
using mavo_internal::undo::DiffBatch;
using mavo_internal::undo::ElementRemap;
using mavo_internal::undo::UndoManager;

using history_store_edit::reseal;

// A change of `peer` on top of the op log that inserts into a movable list
// the arena cannot name, as a history whose container table lost an entry.
void append_op_on_a_lost_list(MavoDoc& doc, mavo_common::PeerID peer) {
  auto log = doc.inner()->oplog->lock();
  const mavo_common::Counter ctr = (*log)->dag().vv().clamped(peer);
  const ContainerIdx lost = ContainerIdx::from_index_and_type(40, ContainerType::MovableList);
  mavo_internal::change::Change c;
  c.id = ID(peer, ctr);
  c.lamport = 1000;
  c.deps = (*log)->dag().frontiers();
  c.ops.push_back(mavo_internal::op::Op(
      ctr, lost,
      mavo_internal::container::list::InnerListOp(lo::Insert{mavo_internal::op::ValueSlice::new_({MavoValue::from(1)}), 0})));
  ASSERT_TRUE((*log)->insert_new_change(std::move(c), false));
}

// Snapshots of a document whose other peer's change block is damaged at one
// byte after another, resealed so that loading reads the block only when an
// old version needs it.
std::vector<Bytes> damaged_history(MavoDoc& a) {
  const auto table = history_store_edit::SnapshotTable::of(snapshot(a));
  const auto& entries = table.entries;
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != history_store_edit::key_bytes(ID(2, 0))) continue;
    for (std::size_t p = 0; p < entries[i].second.size(); ++p) {
      auto e = entries;
      e[i].second[p] ^= 0x5a;
      out.push_back(table.with(e));
    }
  }
  return out;
}

// Peer 1 sets a key; peer 2 then overwrites it and types, so that taking
// peer 1's change back reads peer 2's history.
MavoDoc shared_history() {
  MavoDoc a = started(1);
  set(a, "a", MavoValue::from(1));
  a.commit_then_renew();
  MavoDoc b = started(2);
  if (!b.import(updates(a))) throw std::runtime_error("import");
  for (int i = 0; i < 20; ++i) {
    set(b, "a", MavoValue::from(100 + i));
    type(b, 0, "xy");
    b.commit_then_renew();
  }
  if (!a.import(updates(b, a.oplog_vv()))) throw std::runtime_error("import");
  return a;
}

// What a step that fails before it edits leaves: the error, the pending
// options on an open transaction, recording back on, the maps as they were,
// no inverse reported, nothing skipped, the document attached at its state.
void expect_failed_step_left_nothing(MavoDoc& doc, IdSpan span, MavoError::Kind kind,
                                     ContainerRemap containers = {}) {
  doc.set_next_commit_options(CommitOptions().with_origin("kept"));
  real(doc).start_recording();
  const std::string value_before = value(doc);
  const Frontiers state_before = doc.state_frontiers();
  containers.insert({ContainerID::new_root("x", ContainerType::Map), ContainerID::new_normal(ID(9, 0), ContainerType::Map)});
  ElementRemap elements{{mavo_common::CompactIdLp::new_(9, 1), mavo_common::CompactIdLp::new_(9, 2)}};
  const ContainerRemap containers_before = containers;
  const ElementRemap elements_before = elements;
  std::optional<DiffBatch> skipped;
  int inverse_calls = 0;
  auto r = doc.undo_internal_with(span, containers, std::nullopt, [&](const DiffBatch&) { ++inverse_calls; },
                                  skipped, elements);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kind) << r.error().to_string();
  {
    auto slot = doc.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->origin().to_string(), "kept");
    EXPECT_TRUE((*slot)->local_ops().empty());
  }
  EXPECT_TRUE(real(doc).event_recorder.recording);
  EXPECT_FALSE(real(doc).skip_mergeable_children);
  EXPECT_EQ(containers, containers_before);
  EXPECT_EQ(elements, elements_before);
  EXPECT_EQ(inverse_calls, 0);
  EXPECT_FALSE(skipped.has_value());
  EXPECT_FALSE(doc.is_detached());
  EXPECT_EQ(doc.state_frontiers(), state_before);
  EXPECT_EQ(value(doc), value_before);
}

TEST(UndoStepFailure, AFailedStepLeavesTheDocumentAsItWas) {
  // The inverse is applied and fails part way: a map diff reaches a counter
  // through the re-creation map, after the other map's edit went in.
  {
    SCOPED_TRACE("application");
    MavoDoc doc = started(1);
    add(doc, 3);
    doc.commit_then_renew();
    set(doc, "k", MavoValue::from(1), "m2");
    set(doc, "a", MavoValue::from(1));
    set(doc, "k", MavoValue::from(2), "m3");
    doc.commit_then_renew();
    const std::string others = deep(doc, "m2", ContainerType::Map) + deep(doc, "m3", ContainerType::Map);
    expect_failed_step_left_nothing(doc, IdSpan(1, 1, 4), MavoError::Kind::DecodeError,
                                    {{ContainerID::new_root("m", ContainerType::Map),
                                      ContainerID::new_root("c", ContainerType::Counter)}});
    EXPECT_EQ(deep(doc, "m2", ContainerType::Map) + deep(doc, "m3", ContainerType::Map), others);
    EXPECT_FALSE(real(doc).local_rollback.has_value());
  }
  // The movable-list scope of the span cannot be found.
  {
    SCOPED_TRACE("scope");
    MavoDoc doc = started(1);
    set(doc, "a", MavoValue::from(1));
    doc.commit_then_renew();
    append_op_on_a_lost_list(doc, 1);
    expect_failed_step_left_nothing(doc, IdSpan(1, 1, 2), MavoError::Kind::NotFoundError);
  }
  // A checkout inside the diff callback meets damaged stored history: the
  // step's error, never a stop.
  {
    MavoDoc a = shared_history();
    const std::string want = value(a);
    int failed = 0;
    const std::vector<Bytes> blobs = damaged_history(a);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      SCOPED_TRACE("damaged at " + std::to_string(i));
      MavoDoc doc = started(1);
      if (!doc.import(blobs[i]) || value(doc) != want) continue;
      // Whether this byte breaks a read only the step tells; each failing
      // step must leave the table's outcome.
      MavoDoc probe = started(1);
      ASSERT_TRUE(probe.import(blobs[i]));
      ContainerRemap c;
      ElementRemap e;
      std::optional<DiffBatch> skipped;
      try {
        auto r = probe.undo_internal_with(IdSpan(1, 0, 1), c, std::nullopt, {}, skipped, e);
        if (r) continue;
      } catch (const base::Panic& p) {
        ADD_FAILURE() << "stopped: " << p.what();
        continue;
      }
      ++failed;
      try {
        expect_failed_step_left_nothing(doc, IdSpan(1, 0, 1), MavoError::Kind::DecodeError);
      } catch (const base::Panic& p) {
        ADD_FAILURE() << "stopped: " << p.what();
      }
    }
    EXPECT_GT(failed, 0);
  }
}

// The manager puts back the item of a step that failed, so that a later
// undo can try it again.
TEST(UndoStepFailure, TheManagerKeepsTheItemOfAFailedStep) {
  MavoDoc doc = started(1);
  UndoManager m = UndoManager::new_(doc);
  set(doc, "a", MavoValue::from(1));
  doc.commit_then_renew();
  append_op_on_a_lost_list(doc, 1);
  ASSERT_TRUE(m.record_new_checkpoint());
  ASSERT_EQ(m.undo_count(), 2u);
  const std::string before = value(doc);
  auto r = m.undo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::NotFoundError);
  EXPECT_EQ(m.undo_count(), 2u);
  EXPECT_EQ(m.redo_count(), 0u);
  EXPECT_EQ(value(doc), before);
  EXPECT_TRUE(doc.inner()->txn->lock()->has_value());
}

}  // namespace
