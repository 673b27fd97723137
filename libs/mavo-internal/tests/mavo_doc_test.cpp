/*
 * Drives a MavoDoc through edits, commits, subscriptions and peer changes, then compares the op
 * log, the state and the events with worked-out counters. Edits go through one shared slot,
 * doc.inner()->txn, which holds the open automatic transaction; a commit empties it, and a renewal
 * or the next edit fills it again. Documents from MavoDoc::new_() carry the state that real()
 * reaches, while several tests take new_doc() and inspect its state through fake(). Some commit
 * calls hand back a guard on the slot, which has to be released before anything locks the slot
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/mavo/doc_state_adapter.h"
#include "txn_fixture.h"

namespace {

using namespace txn_fixture;
using mavo_internal::mavo::CommitOptions;
using mavo_internal::utils::subscription::Subscription;

constexpr mavo_common::PeerID kMaxPeer = std::numeric_limits<mavo_common::PeerID>::max();

// An edit the way a handler makes it: through the slot, opening the
// automatic transaction when the slot is empty.
base::Result<void, MavoError> edit(MavoDoc& doc, const char* key, int v) {
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  // Two passes are enough on one thread: the first finds the slot empty and starts a transaction,
  // the second applies the op. It is a loop because another thread may commit and empty the slot
  // between the two passes.
  for (;;) {
    {
      // The inner braces end this lock before start_auto_commit runs, since that call has to fill
      // the same slot.
      auto slot = doc.inner()->txn->lock();
      if (slot->has_value()) {
        return (*slot)->apply_local_op(map, map_set(key, MavoValue::from(v)), hint::Map{key, MavoValue::from(v)},
                                       doc.inner());
      }
      // Start_auto_commit leaves the slot empty on a document that cannot be edited, so without
      // this exit the loop would never end.
      if (!doc.can_edit()) return base::Err(MavoError::AutoCommitNotStarted());
    }
    doc.start_auto_commit();
  }
}

mavo_internal::state::DocState& real(const MavoDoc& doc) {
  // The cast throws std::bad_cast if the document holds another kind of state. The lock lasts only
  // for this statement, so use the returned reference while no other thread touches the document.
  return dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**doc.inner()->state->lock()).doc_state();
}

std::optional<mavo_internal::txn::Transaction>& slot_of(MavoDoc& doc) {
  // The result refers to the live slot and is no snapshot: a later commit or renewal changes what
  // it shows. The lock is already released on return, so the caller may go on to make calls that
  // take it.
  return *doc.inner()->txn->lock();
}

TEST(MavoDoc, ANewDocument) {
  MavoDoc doc = MavoDoc::new_();
  MavoDoc other = MavoDoc::default_();
  EXPECT_TRUE(doc.oplog_frontiers().is_empty());
  EXPECT_TRUE(doc.state_frontiers().is_empty());
  EXPECT_TRUE(doc.oplog_vv().is_empty());
  EXPECT_TRUE(doc.can_edit());
  EXPECT_FALSE(doc.auto_commit());
  EXPECT_NE(doc.peer_id(), other.peer_id());
  // A root container counts as present under any name, whereas a normal one is named after the op
  // that created it, here ID(3, 4), which an empty document does not have.
  EXPECT_TRUE(doc.has_container(ContainerID::new_root("anything", ContainerType::List)));
  EXPECT_FALSE(doc.has_container(ContainerID::new_normal(ID(3, 4), ContainerType::Map)));
  const auto& config = doc.inner()->config;
  EXPECT_EQ(config.merge_interval->load(), 1000);
  EXPECT_EQ(config.decoded_value_cache_limit->load(), 2048u);
  EXPECT_FALSE(config.record_timestamp->load());
  EXPECT_FALSE(config.detached_editing->load());
  EXPECT_FALSE(real(doc).event_recorder.recording);
  Subscription a = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [](const event::DiffEvent&) {}));
  // The second subscriber arrives when recording is already on and must leave it on.
  Subscription b = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [](const event::DiffEvent&) {}));
  EXPECT_TRUE(real(doc).event_recorder.recording);
}

TEST(MavoDoc, CommitsDeliverEventsAndRenew) {
  MavoDoc doc = MavoDoc::new_();
  std::vector<std::string> events;
  Subscription sub = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [&](const event::DiffEvent& e) {
        for (const auto* d : e.diffs) events.push_back(e.doc_diff->origin.to_string() + " " + d->diff.debug_string());
      }));
  ASSERT_TRUE(edit(doc, "a", 1));
  ASSERT_TRUE(doc.auto_commit());
  doc.set_next_commit_options(CommitOptions().with_origin("typing"));
  doc.commit_then_renew();
  EXPECT_TRUE(slot_of(doc).has_value());
  // The edit is the peer's first op and gets counter 0. A frontier names the last op itself, not
  // the position after it.
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID(doc.peer_id(), 0)));
  EXPECT_EQ(doc.state_frontiers(), Frontiers(ID(doc.peer_id(), 0)));
  ASSERT_EQ(events.size(), 1u);
  // Seven characters are the six of "typing" plus the space the subscriber puts after the origin.
  EXPECT_EQ(events[0].substr(0, 7), "typing ");
  EXPECT_NE(events[0].find("Map"), std::string::npos);
  // Without renewal the slot stays empty until the next edit.
  ASSERT_TRUE(edit(doc, "b", 2));
  auto [none, guard] = doc.commit_with(CommitOptions());
  EXPECT_TRUE(guard.has_value());
  EXPECT_FALSE((*guard)->has_value());
  // The guard still locks the slot, and the edit below would wait on it forever.
  guard.reset();
  EXPECT_EQ(events.size(), 2u);
  ASSERT_TRUE(edit(doc, "c", 3));
  EXPECT_TRUE(slot_of(doc).has_value());
}

// Commits skip the state's lock until it first records: a subscriber that
// comes later gets the events of later commits only, each once.
TEST(MavoDoc, CommitsBeforeTheFirstSubscriberLeaveNoEvents) {
  MavoDoc doc = MavoDoc::new_();
  ASSERT_TRUE(doc.inner()->recording_started);
  ASSERT_TRUE(edit(doc, "a", 1));
  doc.commit_then_renew();
  EXPECT_FALSE(doc.inner()->recording_started->load());
  std::vector<std::string> events;
  Subscription sub = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [&](const event::DiffEvent& e) {
        for (const auto* d : e.diffs) events.push_back(d->diff.debug_string());
      }));
  EXPECT_TRUE(doc.inner()->recording_started->load());
  doc.commit_then_renew();
  // The edit of "a" was committed before anyone subscribed, and the renewed transaction holds no
  // ops, so neither commit has anything to deliver.
  EXPECT_TRUE(events.empty());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(edit(doc, "b", i));
    doc.commit_then_renew();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(i + 1));
    EXPECT_NE(events.back().find("Map"), std::string::npos);
  }
}

TEST(MavoDoc, WithoutAutoCommitNothingIsCommitted) {
  MavoDoc doc = new_doc();
  auto t = doc.txn_with_origin("");
  ASSERT_TRUE(t);
  auto [none, guard] = doc.commit_with(CommitOptions());
  // The guard comes back even though there was no automatic transaction to commit. The explicit
  // transaction t stays open, as the state confirms below.
  EXPECT_TRUE(guard.has_value());
  guard.reset();
  EXPECT_TRUE(fake(doc).in_txn());
}

TEST(MavoDoc, OptionsCarriedOverOnlyByTheBarrier) {
  MavoDoc doc = new_doc();
  doc.start_auto_commit();
  doc.set_next_commit_options(CommitOptions().with_origin("o").with_commit_msg("m").with_timestamp(9));
  // No edit was made, so the barrier commits an empty transaction. The options were not used up
  // and must reappear on the transaction opened afterwards.
  doc.with_barrier([] {});
  {
    auto& t = slot_of(doc);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->origin().as_str(), "o");
    EXPECT_EQ(*t->commit_msg(), "m");
    EXPECT_EQ(t->timestamp(), 9);
  }
  // The barrier's own commit names no origin; one that does keeps it to itself.
  auto [carried, guard] = doc.commit_internal(CommitOptions().with_origin("x"), true);
  ASSERT_TRUE(carried.has_value());
  EXPECT_FALSE(carried->origin.has_value());
  EXPECT_EQ(*carried->commit_msg, "m");
  // Renewal refills the slot that this guard keeps locked, so the guard goes first.
  guard.reset();
  doc.renew_txn_if_auto_commit(std::move(carried));
  doc.commit_then_renew();
  auto& t = slot_of(doc);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->origin().empty());
  // Commit_then_renew drops the options even though its transaction was empty. A missing message
  // is a null pointer, not an empty string.
  EXPECT_EQ(t->commit_msg(), nullptr);
}

TEST(MavoDoc, PeerIds) {
  MavoDoc doc = new_doc();
  const auto old_peer = doc.peer_id();
  std::vector<ID> told;
  Subscription sub = doc.subscribe_peer_id_change([&](const ID& id) {
    told.push_back(id);
    return true;
  });
  auto bad = doc.set_peer_id(kMaxPeer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value");
  EXPECT_EQ(doc.peer_id(), old_peer);

  // Without auto-commit an open transaction keeps its peer.
  {
    auto t = doc.txn_with_origin("");
    ASSERT_TRUE(t);
    auto r = doc.set_peer_id(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Transaction error (Cannot change peer id during transaction)");
  }
  ASSERT_TRUE(doc.set_peer_id(5));
  // Subscribers get the new peer with its next free counter, 0 for a peer without ops. The two
  // refused calls above told them nothing.
  EXPECT_EQ(told, std::vector<ID>{ID(5, 0)});

  std::vector<mavo_common::PeerID> first_commits;
  Subscription first = doc.subscribe_first_commit_from_peer([&](const mavo_internal::FirstCommitFromPeerPayload& p) {
    first_commits.push_back(p.peer);
    return true;
  });
  ASSERT_TRUE(edit(doc, "a", 1));
  ASSERT_TRUE(edit(doc, "b", 1));
  ASSERT_TRUE(doc.set_peer_id(6));
  // The open transaction committed under its own peer.
  EXPECT_EQ(doc.oplog_vv().get(5) ? *doc.oplog_vv().get(5) : -1, 2);
  EXPECT_EQ(first_commits, std::vector<mavo_common::PeerID>{5});
  EXPECT_EQ(slot_of(doc)->peer(), 6u);
  ASSERT_TRUE(doc.set_peer_id(5));
  // Coming back to peer 5 continues at counter 2, after its two ops, so no op ID is used twice.
  EXPECT_EQ(told.back(), ID(5, 2));
}

TEST(MavoDoc, TheLastHandleCommits) {
  // The lambda bounds the document's life: its op log is returned and outlives the last handle, so
  // the result of that handle's destruction can be inspected.
  auto oplog = [] {
    MavoDoc doc = MavoDoc::new_();
    std::optional<MavoDoc> second(doc);
    EXPECT_TRUE(edit(doc, "a", 1));
    second.reset();
    // Dropping one of two handles must not commit, so the op is still pending here.
    EXPECT_TRUE((*doc.inner()->oplog->lock())->dag().pending_txn_node().has_value());
    return doc.inner()->oplog;
  }();
  auto g = oplog->lock();
  EXPECT_FALSE((*g)->dag().pending_txn_node().has_value());
  // The peer id was never fixed by the test, so it is read back from the frontier to build the
  // span.
  const ID last = *(*g)->dag().frontiers().begin();
  EXPECT_EQ((*g)->iter_changes(mavo_common::IdSpan(last.peer, 0, 1)).size(), 1u);
}

TEST(MavoDoc, LocalUpdatesOncePerCommitWithOps) {
  MavoDoc doc = new_doc();
  std::vector<mavo_common::IdSpan> exported;
  doc.inner()->local_update_exporter = [&](const mavo_internal::oplog::OpLog&, mavo_common::IdSpan span)
      -> base::Result<std::vector<std::uint8_t>, MavoError> {
    exported.push_back(span);
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(span.counter.end)};
  };
  ASSERT_TRUE(edit(doc, "a", 1));
  doc.commit_then_renew();
  EXPECT_TRUE(exported.empty());  // nobody listens: nothing is written
  std::vector<std::vector<std::uint8_t>> blobs;
  Subscription sub = doc.subscribe_local_update([&](const std::vector<std::uint8_t>& b) {
    blobs.push_back(b);
    return true;
  });
  // Now somebody listens, but the renewed transaction has no ops, so there is still nothing to
  // export.
  doc.commit_then_renew();
  EXPECT_TRUE(blobs.empty());
  ASSERT_TRUE(edit(doc, "a", 2));
  ASSERT_TRUE(edit(doc, "b", 2));
  doc.commit_then_renew();
  ASSERT_EQ(exported.size(), 1u);
  // Counter 0 went to the first edit. The next two take 1 and 2, and the end is exclusive, giving
  // 1 to 3 in a single export.
  EXPECT_EQ(exported[0], mavo_common::IdSpan(doc.peer_id(), 1, 3));
  EXPECT_EQ(blobs, std::vector<std::vector<std::uint8_t>>{{3}});
}

TEST(MavoDoc, ALocalUpdateBlobImportsElsewhere) {
  MavoDoc doc = new_doc();
  std::vector<std::vector<std::uint8_t>> blobs;
  Subscription sub = doc.subscribe_local_update([&](const std::vector<std::uint8_t>& b) {
    blobs.push_back(b);
    return true;
  });
  ASSERT_TRUE(edit(doc, "a", 1));
  ASSERT_TRUE(edit(doc, "b", 2));
  doc.commit_then_renew();
  ASSERT_EQ(blobs.size(), 1u);
  auto parsed = mavo_internal::encoding::parse_header_and_body(blobs[0], true);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->mode, mavo_internal::encoding::EncodeMode::FastUpdates);
  auto arena = mavo_internal::SharedArena::new_();
  // The second op log has its own arena, so equal version vectors can only come from the blob's
  // contents.
  mavo_internal::oplog::OpLog other(arena, mavo_internal::configure::Configure());
  auto status = mavo_internal::encoding::decode_oplog(other, *parsed, false);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(other.dag().vv(), doc.oplog_vv());
}

TEST(MavoDoc, ASubscriberFailureIsRaisedAfterTheCommit) {
  MavoDoc doc = MavoDoc::new_();
  int calls = 0;
  Subscription bad = doc.subscribe_pre_commit([](const mavo_internal::txn::PreCommitCallbackPayload&) -> bool {
    throw std::runtime_error("boom");
  });
  Subscription good = doc.subscribe_pre_commit([&](const mavo_internal::txn::PreCommitCallbackPayload&) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(edit(doc, "a", 1));
  EXPECT_THROW(doc.commit_then_renew(), std::runtime_error);
  // The subscriber added after the throwing one still ran, so the exception is held back until the
  // others have been called.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID(doc.peer_id(), 0)));
  // The slot is neither held nor poisoned.
  EXPECT_FALSE(doc.inner()->txn->is_locked());
  ASSERT_TRUE(edit(doc, "b", 1));
}

TEST(MavoDoc, ReadOnlyWhileDetached) {
  MavoDoc doc = new_doc();
  // The flag is set directly, which detaches the document without moving it to another version.
  doc.inner()->detached.store(true);
  auto t = doc.txn_with_origin("");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(),
            "Transaction error (MavoDoc is in readonly detached mode. To make it writable in detached mode, call "
            "`set_detached_editing(true)`.)");
  doc.start_auto_commit();
  EXPECT_TRUE(doc.auto_commit());
  // Auto-commit is now switched on, yet no transaction opens while the document is read-only.
  EXPECT_FALSE(slot_of(doc).has_value());
  auto r = edit(doc, "a", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::AutoCommitNotStarted);
  const auto before = doc.peer_id();
  doc.set_detached_editing(true);
  EXPECT_NE(doc.peer_id(), before);
  // Auto-commit was already on, so allowing detached edits opens the transaction at once, under
  // the new peer id.
  EXPECT_TRUE(slot_of(doc).has_value());
  EXPECT_TRUE(edit(doc, "a", 1));
}

TEST(MavoDoc, SetConfigCopiesTheSettings) {
  MavoDoc doc = new_doc();
  MavoDoc from = new_doc();
  from.inner()->config.record_timestamp->store(true);
  from.inner()->config.set_merge_interval(7);
  from.inner()->config.decoded_value_cache_limit->store(12);
  doc.set_config(from.inner()->config);
  EXPECT_TRUE(doc.inner()->config.record_timestamp->load());
  EXPECT_EQ(doc.inner()->config.merge_interval->load(), 7);
  // The cache limit goes to the state, which sees 12, while the document's own setting keeps its
  // default of 2048.
  EXPECT_EQ(doc.inner()->config.decoded_value_cache_limit->load(), 2048u);
  EXPECT_EQ(fake(doc).cache_limit, 12u);
  doc.set_config(doc.inner()->config);  // its own cells: no lock taken twice
}

TEST(MavoDoc, RootContainers) {
  MavoDoc doc = new_doc();
  const ContainerID map = ContainerID::new_root("m", ContainerType::Map);
  doc.ensure_root_container(map);
  doc.ensure_root_container(ContainerID::new_mergeable(map, "child", ContainerType::Map));
  doc.ensure_root_container(ContainerID::new_normal(ID(1, 0), ContainerType::Map));
  // Only the plain root is passed on to the state; the mergeable child and the normal container
  // are ignored.
  EXPECT_EQ(fake(doc).ensured, std::vector<std::string>{map.to_string()});
  MavoDoc real_doc = MavoDoc::new_();
  real_doc.ensure_root_container(map);
  EXPECT_TRUE(real(real_doc).store.inner().contains_id(map));
}

#if !defined(__EMSCRIPTEN__)
TEST(MavoDoc, TwoThreadsEditAndRead) {
  MavoDoc doc = MavoDoc::new_();
  std::atomic<int> failures{0};
  auto worker = [&](const char* key) {
    for (int i = 0; i < 200; ++i) {
      if (!edit(doc, key, i)) ++failures;
      // Commits from one thread can empty the slot just as the other is about to edit, which
      // exercises the retry in edit.
      if (i % 7 == 0) doc.commit_then_renew();
      (void)doc.oplog_frontiers();
      (void)doc.state_frontiers();
    }
  };
  std::thread a(worker, "a");
  std::thread b(worker, "b");
  a.join();
  b.join();
  // Each thread last commits at i = 196, so later edits may still be pending and would be missing
  // from the op log.
  doc.commit_then_renew();
  EXPECT_EQ(failures.load(), 0);
  // Both threads write under the document's one peer, so 2 times 200 ops must fill counters 0 to
  // 399 with none lost.
  EXPECT_EQ(*doc.oplog_vv().get(doc.peer_id()), 400);
}
#endif

}  // namespace
