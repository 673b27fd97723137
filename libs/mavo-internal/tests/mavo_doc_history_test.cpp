/*
 * Checks how a document reads its own history: walking ancestors, diffing two versions, exporting
 * and forking. The documents start under fixed peer ids, so the tests can write op ids by hand:
 * 2@1 is counter 2 of peer 1, and a map set or a typed character takes one counter. Edits wait in
 * an automatic transaction until a commit, so the tests also look at what surrounds a result:
 * value, version, delivered events and whether a transaction is open afterwards.
 */
#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace {

using namespace doc_fixture;

TEST(MavoDocHistory, AncestorsNewestFirst) {
  MavoDoc a = started(1);
  MavoDoc b = started(2);
  set(a, "x", MavoValue::from(1));
  a.commit_then_renew();
  ASSERT_TRUE(b.import(updates(a)));
  // Concurrent changes with the same lamport: the greater peer first.
  set(a, "y", MavoValue::from(2));
  a.commit_with(CommitOptions().with_commit_msg("a2"));
  set(b, "z", MavoValue::from(3));
  b.commit_with(CommitOptions().with_commit_msg("b1"));
  // Now a holds 0@1, 1@1 and 0@2. The last two were each written knowing only 0@1, so both have
  // lamport 1.
  ASSERT_TRUE(a.import(updates(b, a.oplog_vv())));
  set(a, "w", MavoValue::from(4));
  a.commit_then_renew();
  std::vector<std::string> seen;
  auto visit = [&](const mavo_internal::change_meta::ChangeMeta& m) {
    seen.push_back(m.id.to_string());
    return true;
  };
  ASSERT_TRUE(a.travel_change_ancestors(a.oplog_frontiers().to_vec(), visit));
  // The lamports run 2, 1, 1, 0. 2@1 was written after the import and follows both branches; on
  // the tie, peer 2 puts 0@2 ahead of 1@1.
  EXPECT_EQ(seen, (std::vector<std::string>{"2@1", "0@2", "1@1", "0@1"}));
  // Stopping at once sees only the target.
  seen.clear();
  ASSERT_TRUE(a.travel_change_ancestors({ID(1, 2)}, [&](const auto& m) {
    seen.push_back(m.id.to_string());
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"2@1"}));
  seen.clear();
  // Peer 1 has written counters 0 to 2, so 3 is the first one missing. The target is checked
  // before the visitor is called at all.
  auto unknown = a.travel_change_ancestors({ID(1, 3)}, visit);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, mavo_internal::TravelError::Kind::UnknownTarget);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
}

TEST(MavoDocHistory, DiffEventsBetweenVersions) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  a.commit_then_renew();
  const Frontiers v1 = a.oplog_frontiers();
  type(a, 0, "hi");
  a.commit_then_renew();
  // Typing "hi" takes two ops, so v1 is 0@1 and v2 is 2@1.
  const Frontiers v2 = a.oplog_frontiers();
  const std::string now = value(a);
  EventLog log(a);
  auto same = a.diff_events(v1, v1, false);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  auto forward = a.diff_events(v1, v2, false);
  ASSERT_TRUE(forward) << forward.error().to_string();
  ASSERT_EQ(forward->size(), 1u);
  // Only the text differs between the versions: x was set before v1, so the map has no diff here.
  ASSERT_EQ((*forward)[0].diffs.size(), 1u);
  EXPECT_EQ((*forward)[0].diffs[0].id.to_string(), ContainerID::new_root("t", ContainerType::Text).to_string());
  // The diff is returned to the caller only. The document keeps its value, stays attached, has an
  // open transaction and sends its subscribers nothing.
  EXPECT_EQ(value(a), now);
  EXPECT_FALSE(a.is_detached());
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
  EXPECT_TRUE(log.events.empty());
  // An unknown version fails before the pending edit is committed.
  set(a, "pending", MavoValue::from(0));
  auto unknown = a.diff_events(Frontiers(ID(1, 50)), v2, false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "The given ID (50@1) is not contained by the doc");
  EXPECT_TRUE(log.events.empty());
  // Recording is on again afterwards; the pending edit commits with the next.
  set(a, "y", MavoValue::from(2));
  a.commit_then_renew();
  // One commit holds both "pending" and "y", so there is one event. A second would mean that the
  // failed diff had committed the first edit.
  EXPECT_EQ(log.events.size(), 1u);
}

TEST(MavoDocHistory, ExportCommitsFirstAndLeavesTheDocument) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  const Bytes u = updates(a);
  // The test never commits x itself; an end counter of 1 shows that the export did.
  EXPECT_EQ(a.oplog_vv().clamped(1), 1);
  EXPECT_TRUE(a.inner()->txn->lock()->has_value());
  MavoDoc b = started(2);
  ASSERT_TRUE(b.import(u));
  EXPECT_EQ(value(b), value(a));
  EXPECT_EQ(snapshot(a), snapshot(a));
}

// An update export between commits leaves the document as if it had not
// run: the same transaction options, events, changes and bytes after.
TEST(MavoDocHistory, UpdateExportsBetweenCommitsChangeNothing) {
  auto run = [](bool exporting) {
    MavoDoc d = started(1);
    EventLog log(d);
    std::vector<mavo_common::PeerID> first;
    Subscription sub = d.subscribe_first_commit_from_peer([&](const mavo_internal::FirstCommitFromPeerPayload& p) {
      first.push_back(p.peer);
      return true;
    });
    std::string seen;
    auto step = [&] {
      if (!exporting) return;
      seen += std::to_string(updates(d).size()) + " ";
      // The range ends at the counter peer 1 has reached, so the first call, on a document without
      // ops, exports the empty span 0..0.
      const mavo_common::IdSpan span(1, 0, d.oplog_vv().clamped(1));
      auto r = d.export_(ExportMode::updates_in_range({span}));
      // A fatal assertion would leave only this lambda; throwing leaves run as well and fails the
      // test.
      if (!r) throw std::runtime_error(r.error().to_string());
      seen += std::to_string(r->size()) + " ";
    };
    step();
    // The steps on both sides of this line export while no op is pending, so the second one must
    // not use up these options before x is committed.
    d.set_next_commit_options(CommitOptions().with_origin("o").with_commit_msg("m").with_timestamp(9));
    step();
    set(d, "x", MavoValue::from(1));
    step();
    d.commit_then_renew();
    step();
    type(d, 0, "ab");
    d.commit_then_renew();
    step();
    step();
    set(d, "y", MavoValue::from(2));
    d.commit_then_renew();
    auto& t = *d.inner()->txn->lock();
    EXPECT_TRUE(t.has_value() && !t->finished() && t->is_empty());
    std::string events;
    for (const auto& e : log.events) events += e + "; ";
    return std::make_tuple(snapshot(d), events, first, seen);
  };
  const auto plain = run(false);
  const auto exported = run(true);
  // The tuple holds the snapshot bytes, the event text, the peers announced by a first commit and
  // the export sizes. The first three must not depend on the exports.
  EXPECT_EQ(std::get<0>(exported), std::get<0>(plain));
  EXPECT_EQ(std::get<1>(exported), std::get<1>(plain));
  EXPECT_EQ(std::get<2>(exported), std::get<2>(plain));
  EXPECT_EQ(std::get<2>(plain), std::vector<mavo_common::PeerID>{1});
  // Shows that the exports really ran; otherwise two plain runs would have been compared.
  EXPECT_NE(std::get<3>(exported), "");
}

}  // namespace

namespace {

TEST(MavoDocHistory, ForkAtAVersion) {
  MavoDoc a = started(1);
  set(a, "x", MavoValue::from(1));
  type(a, 0, "ab");
  a.commit_then_renew();
  const Frontiers v1 = a.oplog_frontiers();
  const std::string s1 = value(a);
  set(a, "x", MavoValue::from(2));
  push(a, 0, MavoValue::from(3));
  a.commit_then_renew();
  auto now = a.fork_at(a.oplog_frontiers());
  ASSERT_TRUE(now) << now.error().to_string();
  EXPECT_EQ(value(*now), value(a));
  EXPECT_EQ(now->oplog_vv(), a.oplog_vv());
  // A shared peer id would let both documents give the same op id to different edits.
  EXPECT_NE(now->peer_id(), a.peer_id());
  // Edits at once: auto-commit is on like the source's.
  set(*now, "y", MavoValue::from(4));
  now->commit_then_renew();
  // Two peers: a's, copied by the fork, and the fork's own with its new edit.
  EXPECT_EQ(now->oplog_vv().len(), 2u);
  auto early = a.fork_at(v1);
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_EQ(value(*early), s1);
  EXPECT_EQ(early->oplog_frontiers(), v1);
  // The history of a ends at counter 4 (three ops before v1, two after), so 40@1 names no version.
  auto unknown = a.fork_at(Frontiers(ID(1, 40)));
  ASSERT_FALSE(unknown);
}

TEST(MavoDocHistory, SnapshotModesLoadIntoFreshDocuments) {
  MavoDoc a = started(1);
  for (int i = 0; i < 5; ++i) {
    set(a, "x", MavoValue::from(i));
    type(a, 0, std::to_string(i));
    a.commit_then_renew();
  }
  const Frontiers at = a.oplog_frontiers();
  const VersionVector vv = a.oplog_vv();
  // The modes that take a version get the latest one, so all three blobs must load to the value a
  // shows now.
  for (const ExportMode& mode : {ExportMode::shallow_snapshot(at), ExportMode::state_only(std::nullopt),
                                 ExportMode::snapshot_at(at)}) {
    SCOPED_TRACE(mode.tag());
    EventLog events(a);
    auto blob = a.export_(mode);
    ASSERT_TRUE(blob) << blob.error().to_string();
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(a.oplog_vv(), vv);
    EXPECT_FALSE(a.is_detached());
    MavoDoc b = started(2);
    auto r = b.import(*blob);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(value(b), value(a));
  }
}

}  // namespace
