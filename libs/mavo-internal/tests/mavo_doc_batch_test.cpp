/*
 * Imports several blobs into a document with one call and checks what it ends up with when the
 * batch is complete, incomplete, damaged or impossible to apply. Blobs provides the source
 * document, a snapshot of its start and three update blobs that build on one another. The tests
 * import these into other documents and compare value, version vector, detached flag, pending
 * changes and events with the source or with the state before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.h"
#include "doc_fixture.h"
#include "mavo_internal/mavo/import.h"

namespace {

using namespace doc_fixture;

// A snapshot of peer 1's first edits and three update blobs after it.
struct Blobs {
  MavoDoc a = started(1);
  Bytes snap;
  std::vector<Bytes> tail;
  Blobs() {
    set(a, "s", MavoValue::from(0));
    type(a, 0, "base");
    a.commit_then_renew();
    // Taken before the loop, so the snapshot contains none of the later rounds.
    snap = snapshot(a);
    for (int i = 1; i <= 3; ++i) {
      // Read before the round's edits, so each blob holds that round alone and needs all the
      // earlier ones. Round i pushes i values, for example 20 and 21 in round 2.
      const VersionVector from = a.oplog_vv();
      for (int k = 0; k < i; ++k) push(a, 0, MavoValue::from(i * 10 + k));
      set(a, ("u" + std::to_string(i)).c_str(), MavoValue::from(i));
      a.commit_then_renew();
      tail.push_back(updates(a, from));
    }
  }
};

TEST(MavoDocBatch, ASnapshotAndUpdatesInAnyOrder) {
  Blobs x;
  // The snapshot comes third, behind two updates that depend on it, so a plain import in the given
  // order would not do.
  std::vector<Bytes> order = {x.tail[1], x.tail[0], x.snap, x.tail[2]};
  MavoDoc b = started(2);
  EventLog events(b);
  auto r = b.import_batch(order);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(value(b), value(x.a));
  EXPECT_EQ(b.oplog_vv(), x.a.oplog_vv());
  EXPECT_FALSE(b.is_detached());
  // The whole batch is reported as one range of peer 1, from 0 to its end, not blob by blob.
  EXPECT_EQ(range_text(r->applied), "1:0.." + std::to_string(x.a.oplog_vv().clamped(1)) + " ");
  EXPECT_FALSE(r->pending);
  ASSERT_FALSE(events.events.empty());
  // A batch of several blobs ends by re-attaching the document through a checkout, so that is the
  // event subscribers see last.
  EXPECT_EQ(events.events.back().substr(0, 17), "checkout Checkout");
  EXPECT_TRUE(b.inner()->txn->lock()->has_value());
  // The same blobs into a document with history of its own.
  MavoDoc c = started(3);
  set(c, "own", MavoValue::from(1));
  c.commit_then_renew();
  ASSERT_TRUE(c.import_batch(order));
  // Gives the source c's own edit so that the two can be compared. This changes x.a, so it has to
  // follow the checks against b.
  ASSERT_TRUE(x.a.import(updates(c, x.a.oplog_vv())));
  EXPECT_EQ(value(c), value(x.a));
}

TEST(MavoDocBatch, EmptyAndSingleBatches) {
  Blobs x;
  MavoDoc b = started(2);
  auto none = b.import_batch({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->applied.empty());
  EXPECT_FALSE(none->pending);
  // Subscribed after the empty batch, so the single event counted below belongs to the one-blob
  // batch. That event is a plain import, not a checkout.
  EventLog events(b);
  auto one = b.import_batch({x.snap});
  ASSERT_TRUE(one);
  EXPECT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].substr(0, 7), " Import");
}

TEST(MavoDocBatch, UnreadableMetadataRefusesTheWholeBatch) {
  Blobs x;
  MavoDoc b = started(2);
  Bytes old = x.tail[0];
  // Changing this byte makes the blob claim a deprecated encoding mode, which the error at the end
  // of the test names.
  old[21] = 1;
  for (const std::vector<Bytes>& batch : {std::vector<Bytes>{x.snap, old}, std::vector<Bytes>{x.snap, Bytes(5, 0)}}) {
    auto r = b.import_batch(batch);
    ASSERT_FALSE(r);
    // The good snapshot stands first in both batches and still nothing of it is imported, so the
    // metadata of every blob has to be accepted before the first import.
    EXPECT_TRUE(b.oplog_vv().is_empty());
  }
  auto r = b.import_batch({x.snap, old});
  EXPECT_EQ(r.error().to_string(), "Import failed: Deprecated encoding mode");
}

TEST(MavoDocBatch, ACorruptBlobStillImportsTheOthers) {
  Blobs x;
  MavoDoc b = started(2);
  Bytes bad = x.tail[1];
  bad.back() ^= 1;  // checksum mismatch, metadata still readable
  // Unlike with unreadable metadata, the call reports the error but keeps what the good blobs
  // brought.
  auto r = b.import_batch({x.snap, x.tail[0], bad});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("Checksum mismatch"), std::string::npos);
  EXPECT_FALSE(b.is_detached());
  // The snapshot and the first updates landed and the state follows them.
  ASSERT_TRUE(b.import(x.tail[1]));
  ASSERT_TRUE(b.import(x.tail[2]));
  EXPECT_EQ(value(b), value(x.a));
}

TEST(MavoDocBatch, MissingDependenciesStayPending) {
  Blobs x;
  MavoDoc b = started(2);
  // Both blobs build on the first update, which is absent. That is no error: they are kept as
  // pending and neither the version nor the applied range moves.
  auto r = b.import_batch({x.tail[2], x.tail[1]});
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->pending);
  EXPECT_TRUE(r->applied.empty());
  EXPECT_TRUE(b.oplog_vv().is_empty());
  auto landed = b.import_batch({x.snap, x.tail[0]});
  ASSERT_TRUE(landed) << landed.error().to_string();
  EXPECT_FALSE(landed->pending);
  // The second batch held just the snapshot and the first update, so equality shows that the
  // pending blobs were applied as well.
  EXPECT_EQ(value(b), value(x.a));
}

TEST(MavoDocBatch, IntoADetachedDocument) {
  Blobs x;
  MavoDoc b = started(2);
  ASSERT_TRUE(b.import(x.snap));
  // The version before b's own edit; checking it out later leaves the state behind the op log.
  const Frontiers at = b.oplog_frontiers();
  set(b, "mine", MavoValue::from(1));
  b.commit_then_renew();
  ASSERT_TRUE(b.checkout(at));
  EventLog events(b);
  const std::string shown = value(b);
  ASSERT_TRUE(b.import_batch({x.tail[0], x.tail[1], x.tail[2]}));
  EXPECT_TRUE(b.is_detached());
  // For a document that was already detached the blobs go into the op log alone: the shown value
  // stays and no event is sent.
  EXPECT_EQ(value(b), shown);
  EXPECT_TRUE(events.events.empty());
  // Compares peer 1 only, because b also holds its own edit by peer 2.
  EXPECT_EQ(b.oplog_vv().clamped(1), x.a.oplog_vv().clamped(1));
}

// An updates blob whose change decodes but that no real state accepts: an
// insert past the end of a list, recorded over a stand-in state.
Bytes unappliable_updates() {
  MavoDoc bad = txn_fixture::new_doc();
  if (!bad.set_peer_id(9)) throw std::runtime_error("set_peer_id");
  bad.start_auto_commit();
  const ContainerIdx l = root(bad, "l", ContainerType::List);
  {
    // The inner block releases the transaction lock before commit_then_renew commits that
    // transaction.
    auto slot = bad.inner()->txn->lock();
    auto r = (*slot)->apply_local_op(l, list_insert({MavoValue::from(1)}, 5), hint::InsertList{1, 5}, bad.inner());
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  bad.commit_then_renew();
  auto g = bad.inner()->oplog->lock();
  auto b = mavo_internal::encoding::export_fast_updates(**g, {});
  if (!b) throw std::runtime_error(b.error().to_string());
  return *b;
}

// The blobs land in the op log; the checkout that re-attaches refuses the
// bad change, so the whole batch is undone and a warning says why. With a
// snapshot first into an empty document the snapshot is undone too.
TEST(MavoDocBatch, AFailedReattachRollsTheBatchBackWithAWarning) {
  Blobs x;
  const Bytes bad = unappliable_updates();
  struct Case {
    const char* name;
    bool own_history;
    std::vector<Bytes> batch;
  };
  // The first case rolls back on top of existing history; the second starts from an empty
  // document, where the snapshot has to be undone too.
  const std::vector<Case> cases = {
      {"import rollback", true, {x.snap, x.tail[0], bad}},
      {"snapshot rollback", false, {bad, x.snap, x.tail[0]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc b = started(2);
    if (c.own_history) {
      set(b, "own", MavoValue::from(1));
      b.commit_then_renew();
    }
    const std::string value_before = value(b);
    const VersionVector vv_before = b.oplog_vv();
    // Declared outside the block so that the result outlives the log capture.
    std::optional<base::Result<ImportStatus, mavo_common::error::MavoError>> r;
    std::vector<base::log::Record> records;
    {
      base::log::Capture logs;
      r.emplace(b.import_batch(c.batch));
      // The records are copied out while the capture is still alive.
      records = logs.records();
    }
    ASSERT_FALSE(*r);
    const std::string error = r->error().to_string();
    EXPECT_NE(error.find("list diff retains 6 items"), std::string::npos) << error;
    const auto warned = std::find_if(records.begin(), records.end(), [&](const base::log::Record& rec) {
      // The warning has to end with the same error text that the caller receives.
      return rec.level == base::log::Level::Warn &&
             rec.message == "import_batch cannot reattach, rolling the batch back: " + error;
    });
    EXPECT_NE(warned, records.end());
    EXPECT_EQ(b.oplog_vv(), vv_before);
    // Rolling back the version is not enough: a change left pending could still be applied by a
    // later import.
    EXPECT_TRUE(b.inner()->oplog->lock()->get()->pending_changes().is_empty());
    EXPECT_EQ(value(b), value_before);
    EXPECT_FALSE(b.is_detached());
    EXPECT_TRUE(b.inner()->txn->lock()->has_value());
    // Nothing of the batch is left behind: the good blobs land afterwards.
    ASSERT_TRUE(b.import_batch({x.snap, x.tail[0], x.tail[1], x.tail[2]}));
    // A reference document built by ordinary imports; with own history it also needs b's edits,
    // which the source never saw.
    MavoDoc a = started(3);
    ASSERT_TRUE(a.import(updates(x.a)));
    if (c.own_history) {
      ASSERT_TRUE(a.import(updates(b, x.a.oplog_vv())));
    }
    EXPECT_EQ(value(b), value(a));
  }
}

}  // namespace
