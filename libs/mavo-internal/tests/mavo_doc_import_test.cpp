/*
 * Checks what an import does to a document's history, state, events and automatic transaction.
 * Most tests build a source document, export what the receiver lacks with updates(source,
 * receiver's version) and import that blob, then compare both sides or the receiver before and
 * after. Besides plain exchange they cover changes that wait for missing ones, blobs refused at
 * various depths, detached documents, and the shortcut for batches that only write scalars to root
 * maps. Tests that look inside a blob decode it against the receiver's oplog while holding its
 * lock.
 */
#include <gtest/gtest.h>

#include <random>


#include "doc_fixture.h"
#include "history_store_edit.h"
#include "primitives/md5.h"
#include "mavo_internal/mavo/import.h"

namespace {

using namespace doc_fixture;
namespace enc = mavo_internal::encoding;

using history_store_edit::reseal;

// Commits one change that touches several containers. With a one-digit seed it has 6 ops: one map
// set, three characters ("ab1" for seed 1), one list item and one add. Ranges such as "1:0..6" in
// the tests rely on this count.
void some_edits(MavoDoc& d, int seed) {
  const std::string key = "k" + std::to_string(seed);
  set(d, key.c_str(), MavoValue::from(seed));
  type(d, 0, "ab" + std::to_string(seed));
  push(d, 0, MavoValue::from(seed * 10));
  add(d, seed);
  d.commit_then_renew();
}

TEST(MavoDocImport, TwoDocumentsExchangeUpdatesAndSnapshotsBothWays) {
  MavoDoc a = started(1);
  MavoDoc b = started(2);
  some_edits(a, 1);
  some_edits(b, 2);
  EventLog events(b);
  // Passing b's version limits the blob to what b lacks, here all six ops of peer 1.
  auto into_b = b.import(updates(a, b.oplog_vv()));
  ASSERT_TRUE(into_b) << into_b.error().to_string();
  EXPECT_EQ(range_text(into_b->applied), "1:0..6 ");
  EXPECT_FALSE(into_b->pending);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].substr(0, 7), " Import");
  auto into_a = a.import(updates(b, a.oplog_vv()));
  ASSERT_TRUE(into_a) << into_a.error().to_string();
  EXPECT_EQ(value(a), value(b));
  EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
  EXPECT_EQ(a.state_frontiers(), a.oplog_frontiers());
  // After an import the automatic transaction is open again.
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());

  // A snapshot into a fresh document loads whole; into one with history,
  // change by change.
  MavoDoc fresh = started(3);
  auto loaded = fresh.import(snapshot(a));
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(range_text(loaded->applied), "1:0..6 2:0..6 ");
  EXPECT_EQ(value(fresh), value(a));
  MavoDoc c = started(4);
  some_edits(c, 4);
  ASSERT_TRUE(c.import(snapshot(b)));
  // By now c holds peers 1, 2 and 4, so this snapshot brings b only the change of peer 4; the rest
  // is known already.
  ASSERT_TRUE(b.import(snapshot(c)));
  EXPECT_EQ(value(b), value(c));
  EXPECT_EQ(b.oplog_vv(), c.oplog_vv());
  // A fresh copy of c's snapshot shows the same value again.
  MavoDoc again = started(5);
  ASSERT_TRUE(again.import(snapshot(c)));
  EXPECT_EQ(value(again), value(c));
}

TEST(MavoDocImport, DuplicatesAddNothingAndDeliverNoEvents) {
  MavoDoc a = started(1);
  some_edits(a, 1);
  MavoDoc b = started(2);
  const Bytes blob = updates(a);
  ASSERT_TRUE(b.import(blob));
  EventLog events(b);
  const std::string before = value(b);
  auto again = b.import(blob);
  ASSERT_TRUE(again);
  // A known blob is a success that applies nothing, not an error, and nothing is left waiting
  // either.
  EXPECT_TRUE(again->applied.empty());
  EXPECT_FALSE(again->pending);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(value(b), before);
}

TEST(MavoDocImport, MissingDependenciesWaitThenLand) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  a.commit_then_renew();
  // The version after x is {1: 1}. Exporting from it gives a tail with counters 1 and 2 that
  // depends on counter 0 in head.
  const VersionVector first = a.oplog_vv();
  const Bytes head = updates(a);
  set(a, "y", MavoValue::from(2));
  set(a, "z", MavoValue::from(3), "other");
  a.commit_then_renew();
  const Bytes tail = updates(a, first);

  MavoDoc b = started(2);
  EventLog events(b);
  auto waiting = b.import(tail);
  ASSERT_TRUE(waiting) << waiting.error().to_string();
  EXPECT_TRUE(waiting->applied.empty());
  ASSERT_TRUE(waiting->pending);
  EXPECT_EQ(range_text(*waiting->pending), "1:1..3 ");
  // Waiting ops do not count in the version, so a later export request from b still asks for them.
  EXPECT_TRUE(b.oplog_vv().is_empty());
  EXPECT_TRUE(events.events.empty());
  // The roots the waiting change names exist, empty.
  auto held = real(b).store.contains_id(ContainerID::new_root("other", ContainerType::Map));
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held);

  auto landed = b.import(head);
  ASSERT_TRUE(landed) << landed.error().to_string();
  // The range covers the op in head and the two that waited, since landing the first releases the
  // others within the same import.
  EXPECT_EQ(range_text(landed->applied), "1:0..3 ");
  EXPECT_FALSE(landed->pending);
  EXPECT_EQ(value(b), value(a));
  EXPECT_EQ(deep(b, "other", ContainerType::Map), deep(a, "other", ContainerType::Map));
  // Both changes arrive in one event, even though they came in two blobs and touch two maps.
  EXPECT_EQ(events.events.size(), 1u);
}

TEST(MavoDocImport, ARefusedBlobLeavesTheDocumentAsItWas) {
  MavoDoc a = started(1);
  some_edits(a, 1);
  MavoDoc b = started(2);
  some_edits(b, 2);
  const Bytes good = updates(a, b.oplog_vv());
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* error;
  };
  // In the header, bytes 4 to 19 hold the checksum and 20 and 21 the mode; the checksum covers
  // everything from byte 20. A change to the body therefore needs reseal to get past the checksum
  // and reach the block decoder. Without it, a changed byte 21 ends in a mismatch, while the mode
  // made by byte 20 is refused as incompatible first.
  const std::vector<Case> cases = {
      {"checksum", [&] { Bytes x = good; x.back() ^= 1; return x; }, "Checksum mismatch"},
      {"truncated block", [&] { Bytes x = good; x.pop_back(); reseal(x); return x; }, "truncated block payload"},
      {"damaged block", [&] { Bytes x = good; x[x.size() / 2 + 11] ^= 0x5a; reseal(x); return x; }, ""},
      {"mode changed", [&] { Bytes x = good; x[21] = 3; return x; }, "Checksum mismatch"},
      {"future mode", [&] { Bytes x = good; x[20] = 1; return x; }, "incompatible"},
      {"short", [&] { return Bytes(good.begin(), good.begin() + 21); }, "Invalid import data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog events(b);
    // Taken anew for each case, so the comparison still holds if an earlier blob was accepted.
    const std::string value_before = value(b);
    const VersionVector vv_before = b.oplog_vv();
    const Frontiers f_before = b.state_frontiers();
    const Bytes snap_before = snapshot(b);
    auto r = b.import(c.make());
    if (r) continue;  // a flip inside a value may still decode
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    EXPECT_EQ(value(b), value_before);
    EXPECT_EQ(b.oplog_vv(), vv_before);
    EXPECT_EQ(b.state_frontiers(), f_before);
    // Ops left waiting would not show in the value or the version, but could land with a later
    // import.
    EXPECT_TRUE(b.inner()->oplog->lock()->get()->pending_changes().is_empty());
    EXPECT_EQ(snapshot(b), snap_before);
    EXPECT_TRUE(events.events.empty());
  }
  // The good blob still lands afterwards.
  ASSERT_TRUE(b.import(good));
  ASSERT_TRUE(a.import(updates(b, a.oplog_vv())));
  EXPECT_EQ(value(a), value(b));
}

// A change that decodes but cannot be applied to the state (an insert past
// the end of a list, recorded over a stand-in state) is undone whole.
TEST(MavoDocImport, AChangeTheStateRefusesUndoesTheImport) {
  // This fixture's state accepts a list insert at position 5 of an empty list, which makes it
  // possible to record an op that a real state refuses.
  MavoDoc bad = txn_fixture::new_doc();
  ASSERT_TRUE(bad.set_peer_id(9));
  bad.start_auto_commit();
  const ContainerIdx l = root(bad, "l", ContainerType::List);
  const ContainerIdx m = root(bad, "fresh", ContainerType::Map);
  {
    auto slot = bad.inner()->txn->lock();
    // The valid map op comes first and names a root that b does not have, so the rollback must
    // undo more than the list change that fails.
    ASSERT_TRUE((*slot)->apply_local_op(m, map_set("k", MavoValue::from(1)), hint::Map{"k", MavoValue::from(1)},
                                        bad.inner()));
    ASSERT_TRUE((*slot)->apply_local_op(l, list_insert({MavoValue::from(1)}, 5), hint::InsertList{1, 5}, bad.inner()));
  }
  bad.commit_then_renew();
  Bytes blob;
  {
    // The export is taken straight from the oplog, under its lock, and not through the document.
    auto g = bad.inner()->oplog->lock();
    auto b = enc::export_fast_updates(**g, {});
    ASSERT_TRUE(b);
    blob = *b;
  }
  MavoDoc b = started(2);
  some_edits(b, 2);
  EventLog events(b);
  const std::string value_before = value(b);
  const VersionVector vv_before = b.oplog_vv();
  const Bytes snap_before = snapshot(b);
  auto r = b.import(blob);
  ASSERT_FALSE(r);
  // The recorded position 5 plus the one item b's own list already has make the 6 in the message.
  EXPECT_NE(r.error().to_string().find("list diff retains 6 items"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(b.oplog_vv(), vv_before);
  EXPECT_EQ(value(b), value_before);
  EXPECT_EQ(snapshot(b), snap_before);
  EXPECT_TRUE(events.events.empty());
  MavoDoc other = started(3);
  some_edits(other, 3);
  // The rollback must also leave b able to take a later import.
  EXPECT_TRUE(b.import(updates(other)));
}

TEST(MavoDocImport, OutdatedModesChangeNothing) {
  MavoDoc b = started(2);
  some_edits(b, 2);
  for (std::uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    Bytes x = updates(b);
    x[21] = mode;
    // The new mode byte lies in the part the checksum covers. Writing the digest again lets the
    // blob pass that check, so the error is about the mode.
    const auto digest = primitives::md5(x.data() + 20, x.size() - 20);
    std::copy(digest.begin(), digest.end(), x.begin() + 4);
    auto r = b.import(x);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Import failed: Deprecated encoding mode");
    // Inside a transaction the old updates format names that instead.
    set(b, "open", MavoValue::from(1));
    // Unlike import, this call does not commit the open edit first, so it meets a transaction with
    // an op in it. Mode 1 reports that, and mode 2 still reports the mode.
    auto inside = b.import_without_emitting(x, mavo_common::InternalString(""), false);
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().to_string(), mode == 1 ? "Cannot import when the doc is in a transaction"
                                                    : "Import failed: Deprecated encoding mode");
    b.commit_then_renew();
  }
  // Only peer 2 is in the version, so none of the refused blobs added a peer.
  EXPECT_EQ(b.oplog_vv().len(), 1u);
}

TEST(MavoDocImport, UpdatesIntoADetachedDocumentOnlyGrowTheHistory) {
  MavoDoc a = started(1);
  some_edits(a, 1);
  MavoDoc b = started(2);
  some_edits(b, 2);
  some_edits(b, 3);
  // Counter 5 is the last op of the first some_edits, so the checkout hides the second one.
  const Frontiers early(ID(2, 5));
  ASSERT_TRUE(b.checkout(early));
  ASSERT_TRUE(b.is_detached());
  const std::string shown = value(b);
  EventLog events(b);
  auto r = b.import(updates(a));
  ASSERT_TRUE(r) << r.error().to_string();
  // The ops count as applied because the history took them in; the state stays at the checked-out
  // version and no event is sent.
  EXPECT_EQ(range_text(r->applied), "1:0..6 ");
  EXPECT_EQ(value(b), shown);
  EXPECT_EQ(b.state_frontiers(), early);
  EXPECT_TRUE(events.events.empty());
  ASSERT_TRUE(b.checkout_to_latest());
  // Going back to the latest version must bring a's ops into the state of b; otherwise the two
  // values would differ.
  ASSERT_TRUE(a.import(updates(b)));
  EXPECT_EQ(value(a), value(b));
}

// Random scalar sets on root maps by peers new to the importer: the
// isolated path (from the empty version) gives the source's value.
TEST(MavoDocImport, IsolatedRootBatchesMatchTheSource) {
  for (int seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed seed gives the same edits on each run, so a failing seed in the trace can be
    // repeated.
    std::mt19937 rng(seed);
    MavoDoc a = started(10);
    MavoDoc a2 = started(11);
    const char* maps[] = {"m", "n", "o"};
    const char* keys[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 12; ++i) {
      MavoDoc& d = (rng() % 2) ? a : a2;
      const char* map = maps[rng() % 3];
      const char* key = keys[rng() % 4];
      if (rng() % 5 == 0) {
        // A set without a value is a delete; about one edit in five is one.
        apply(d, map, ContainerType::Map, map_set(key, std::nullopt), hint::Map{key, std::nullopt});
      } else {
        set(d, key, MavoValue::from(static_cast<int>(rng() % 100)), map);
      }
      d.commit_then_renew();
      // Exchanging now and then mixes edits that overwrite what the other peer wrote with edits
      // made at the same time on the same key.
      if (rng() % 3 == 0) {
        ASSERT_TRUE(a.import(updates(a2, a.oplog_vv())));
        ASSERT_TRUE(a2.import(updates(a, a2.oplog_vv())));
      }
    }
    // Only a needs the last exchange, since the blob and the expected values are both taken from
    // it.
    ASSERT_TRUE(a.import(updates(a2, a.oplog_vv())));
    const Bytes blob = updates(a);
    MavoDoc b = started(20);
    {
      auto parsed = enc::parse_header_and_body(blob, true);
      ASSERT_TRUE(parsed);
      auto g = b.inner()->oplog->lock();
      auto changes = enc::decode_oplog_changes(**g, *parsed, false);
      ASSERT_TRUE(changes);
      // Makes sure the batch qualifies for the shortcut; if it did not, equal values would say
      // nothing about that path. The enclosing block releases the oplog guard before the import.
      EXPECT_TRUE(mavo_internal::mavo::isolated_scalar_root_batch(**g, *changes));
    }
    ASSERT_TRUE(b.import(blob));
    for (const char* map : maps) EXPECT_EQ(deep(b, map, ContainerType::Map), deep(a, map, ContainerType::Map));
  }
}

// A batch is isolated when it only sets scalars or deletes keys on root maps and its peers are new
// to the receiver. Each of the last three cases breaks one of these conditions.
TEST(MavoDocImport, BatchesThatAreNotIsolated) {
  struct Case {
    const char* name;
    std::function<void(MavoDoc&)> edit;
    bool known_peer;
    bool isolated;
  };
  const std::vector<Case> cases = {
      {"scalar set", [](MavoDoc& d) { set(d, "k", MavoValue::from(1)); }, false, true},
      {"a delete", [](MavoDoc& d) { apply(d, "m", ContainerType::Map, map_set("k", std::nullopt), hint::Map{"k", std::nullopt}); },
       false, true},
      {"a child container",
       [](MavoDoc& d) {
         // A child container is named after the op that creates it. This is the peer's first op,
         // so its counter is 0.
         const MavoValue child = MavoValue::from(ContainerID::new_normal(ID(d.peer_id(), 0), ContainerType::List));
         apply(d, "m", ContainerType::Map, map_set("k", child), hint::Map{"k", child});
       },
       false, false},
      {"a text", [](MavoDoc& d) { type(d, 0, "x"); }, false, false},
      {"a known peer", [](MavoDoc& d) { set(d, "k", MavoValue::from(1)); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc a = started(1);
    MavoDoc b = started(2);
    if (c.known_peer) {
      set(a, "first", MavoValue::from(0));
      a.commit_then_renew();
      ASSERT_TRUE(b.import(updates(a)));
    }
    // Read after the optional first import, so for the known peer the blob holds only the edited
    // change and the result depends on the peer alone.
    const VersionVector from = b.oplog_vv();
    c.edit(a);
    a.commit_then_renew();
    const Bytes blob = updates(a, from);
    auto parsed = enc::parse_header_and_body(blob, true);
    ASSERT_TRUE(parsed);
    auto g = b.inner()->oplog->lock();
    auto changes = enc::decode_oplog_changes(**g, *parsed, false);
    ASSERT_TRUE(changes);
    EXPECT_EQ(mavo_internal::mavo::isolated_scalar_root_batch(**g, *changes).has_value(), c.isolated);
  }
}

TEST(MavoDocImport, KeepTestsOfAnIsolatedBatch) {
  MavoDoc b = started(2);
  set(b, "k", MavoValue::from(1));
  b.commit_then_renew();
  // Built by hand: peer 7 with ops up to counter 3, writing the root named below.
  mavo_internal::mavo::IsolatedBatch batch;
  batch.bv.insert(7, 3);
  batch.names = {mavo_common::InternalString("m")};
  // The first test asks whether the receiver already holds one of the batch's roots. b has written
  // "m", so the shortcut is off; "fresh" is unknown to it.
  EXPECT_FALSE(mavo_internal::mavo::isolated_keep_test_1(real(b), batch));
  batch.names = {mavo_common::InternalString("fresh")};
  EXPECT_TRUE(mavo_internal::mavo::isolated_keep_test_1(real(b), batch));
  VersionVector old_vv;
  old_vv.insert(2, 1);
  VersionVector vv = old_vv;
  vv.insert(7, 3);
  // The second test wants the new version to be the old one plus the batch and nothing else: {2:
  // 1} and {7: 3} give {2: 1, 7: 3}. With {2: 2} something else has landed too.
  EXPECT_TRUE(mavo_internal::mavo::isolated_keep_test_2(batch, old_vv, vv));
  vv.insert(2, 2);  // a waiting change landed with the batch
  EXPECT_FALSE(mavo_internal::mavo::isolated_keep_test_2(batch, old_vv, vv));
}

// Whether an import of `blob` into `doc` would take the isolated root path.
bool takes_isolated_path(MavoDoc& doc, const Bytes& blob) {
  auto parsed = enc::parse_header_and_body(blob, true);
  // A blob that cannot be parsed or decoded counts as not taking the path.
  if (!parsed) return false;
  auto g = doc.inner()->oplog->lock();
  auto changes = enc::decode_oplog_changes(**g, *parsed, false);
  if (!changes) return false;
  auto batch = mavo_internal::mavo::isolated_scalar_root_batch(**g, *changes);
  // The second keep test is not asked here: it compares the versions before and after the changes
  // are applied, and this function only decodes them.
  return batch && mavo_internal::mavo::isolated_keep_test_1(real(doc), *batch);
}

TEST(MavoDocImport, ImportEventsCarryTheVersionsBeforeAndAfter) {
  struct Case {
    const char* name;
    bool holds_maps;  // the importing document already wrote the imported root maps
  };
  const std::vector<Case> cases = {
      {"root maps new to the document", false},
      {"root maps the document already holds", true},
  };
  const std::vector<std::pair<mavo_common::PeerID, const char*>> imports = {{7, "r7"}, {9, "r9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc b = started(2);
    set(b, "own", MavoValue::from(0));
    if (c.holds_maps) {
      // Writing both maps beforehand makes the first keep test fail, so the same imports go
      // through the general path.
      for (const auto& [peer, map] : imports) set(b, "own", MavoValue::from(0), map);
    }
    b.commit_then_renew();
    std::vector<std::pair<Frontiers, Frontiers>> seen;
    Subscription sub = b.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
        [&](const event::DiffEvent& e) {
          seen.emplace_back(e.doc_diff->from_frontiers, e.doc_diff->to_frontiers);
        }));
    // Two imports in a row: the second event starts where the first ended.
    std::vector<Frontiers> versions = {b.state_frontiers()};
    for (const auto& [peer, map] : imports) {
      MavoDoc a = started(peer);
      set(a, "k", MavoValue::from(static_cast<int>(peer)), map);
      a.commit_then_renew();
      const Bytes blob = updates(a);
      // Confirms that each case runs the path it is meant to cover, so both ways of importing are
      // held to the same event versions.
      EXPECT_EQ(takes_isolated_path(b, blob), !c.holds_maps);
      ASSERT_TRUE(b.import(blob));
      versions.push_back(b.oplog_frontiers());
    }
    // The changes of peers 2, 7 and 9 do not know of each other, so each one stays a head.
    EXPECT_EQ(versions.back().len(), 3u);
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // With versions v0, v1 and v2, the events must read v0 to v1 and v1 to v2, without a gap or
      // an overlap.
      EXPECT_EQ(seen[i].first, versions[i]) << seen[i].first.debug_string();
      EXPECT_EQ(seen[i].second, versions[i + 1]) << seen[i].second.debug_string();
    }
    EXPECT_EQ(b.state_frontiers(), b.oplog_frontiers());
  }
}

TEST(MavoDocImport, TheAutomaticTransactionOpensAgainAtTheImportedVersion) {
  struct Case {
    const char* name;
    bool open_edit;  // the importing document has an uncommitted edit
    // With 2, the last import finds nothing new but must still leave an open transaction.
    int imports;     // of the same blob: the later ones bring nothing
    bool keeps_options;
    bool given_options = true;
  };
  const std::vector<Case> cases = {
      {"transaction without ops", false, 1, true},
      {"transaction with an op", true, 1, false},
      {"a known blob into a transaction without ops", false, 2, true},
      {"a known blob after the op was committed", true, 2, false},
      {"transaction without ops or options", false, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc a = started(1);
    type(a, 0, "abcd");
    a.commit_then_renew();
    MavoDoc b = started(2);
    set(b, "own", MavoValue::from(1));
    // Otherwise the set stays uncommitted and the import has to commit it first.
    if (!c.open_edit) b.commit_then_renew();
    if (c.given_options) {
      // Goes to the next commit: that of the open edit if there is one, else one that has not
      // happened yet.
      b.set_next_commit_options(CommitOptions().with_origin("o").with_commit_msg("m").with_timestamp(9));
    }
    const Bytes blob = updates(a);
    for (int i = 0; i < c.imports; ++i) ASSERT_TRUE(b.import(blob));
    EXPECT_EQ(b.state_frontiers(), b.oplog_frontiers());
    // The two documents wrote without knowing each other, so there are two heads.
    EXPECT_EQ(b.oplog_frontiers().len(), 2u);
    auto slot = b.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    const auto& t = **slot;
    EXPECT_FALSE(t.finished());
    EXPECT_TRUE(t.is_empty());
    EXPECT_TRUE(t.has_on_commit());
    EXPECT_EQ(t.start_frontiers(), b.oplog_frontiers());
    // The import adds no op of peer 2, so after b's single set its next counter is 1 in each case.
    EXPECT_EQ(t.start_counter(), 1);
    // Past a's four ops, the longer history.
    EXPECT_EQ(t.start_lamport(), 4u);
    // A barrier that commits b's op spends the options; an idle transaction keeps them.
    EXPECT_EQ(t.origin().as_str(), c.keeps_options ? "o" : "");
    // Compared as a whole with the flag, so a message that should be gone fails the test just like
    // one that is missing.
    EXPECT_EQ(t.commit_msg() != nullptr && *t.commit_msg() == "m", c.keeps_options);
    EXPECT_EQ(t.timestamp(), c.keeps_options ? std::optional<std::int64_t>(9) : std::optional<std::int64_t>());
  }
}

}  // namespace
