// Several threads on one document, through the handlers: edits and reads,
// imports beside local edits, and edits that must wait for an undo or an
// all-or-nothing diff application holding the transaction gate. Every wait is
// bounded: a deadlock fails the binary instead of hanging it.
#ifndef __EMSCRIPTEN__
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doc_fixture.h"
#include "handler_fixture.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/undo/apply_diff.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
using namespace std::chrono_literals;
using mavo_internal::undo::DiffBatch;
using mavo_internal::undo::UndoManager;

constexpr auto kLimit = 60s;

// A body on its own thread. A thread that hangs cannot be joined, so a
// missed deadline ends the binary with a message rather than hang the run.
class Worker {
 public:
  explicit Worker(std::function<void()> body) : done_(promise_.get_future()) {
    thread_ = std::thread([this, body = std::move(body)] {
      try {
        body();
        promise_.set_value();
      } catch (...) {
        promise_.set_exception(std::current_exception());
      }
    });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (thread_.joinable()) finish();
  }

  void finish(std::chrono::seconds limit = kLimit) {
    if (done_.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "a worker did not finish within %llds: deadlock?\n",
                   static_cast<long long>(limit.count()));
      std::abort();
    }
    thread_.join();
    done_.get();  // rethrows what the body threw
  }

 private:
  std::promise<void> promise_;
  std::future<void> done_;
  std::thread thread_;
};

// Waits for a flag another thread sets; false after the limit.
bool wait_for_flag(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string text_of(const mavo_internal::handler::TextHandler& t) {
  return std::string(t.get_value()->as_string()->as_str());
}

mavo_internal::event::Diff map_diff(const char* key, MavoValue v) {
  mavo_internal::delta::ResolvedMapDelta d;
  d.updated.insert({mavo_common::InternalString(key),
                    mavo_internal::delta::ResolvedMapValue{mavo_internal::handler::ValueOrHandler(v), {}}});
  return mavo_internal::event::Diff::Map(std::move(d));
}

mavo_common::Counter end_of(const MavoDoc& doc, mavo_common::PeerID peer) {
  const VersionVector vv = doc.oplog_vv();
  const mavo_common::Counter* c = vv.get(peer);
  return c ? *c : 0;
}

TEST(MavoDocThreads, TwoThreadsEditAndReadThroughHandlers) {
  MavoDoc doc = started(1);
  auto text = *doc.try_get_text("t");
  auto map = *doc.try_get_map("m");
  auto list = *doc.try_get_list("l");
  constexpr int kEdits = 300;

  // Each thread types its own letter, deletes every third one it typed
  // again, sets its own keys, appends to the list, reads everything and
  // commits now and then.
  auto body = [&](char letter) {
    return [&, letter] {
      std::size_t last_list = 0;
      for (int i = 0; i < kEdits; ++i) {
        ASSERT_TRUE(text.insert_unicode(0, std::string(1, letter)));
        if (i % 3 == 2) {
          // Find one of ours and delete it under one hold of the slot, so
          // that the other thread's edits cannot move it in between.
          auto r = text.storage().attached()->with_txn([&](mavo_internal::txn::Transaction& t) -> base::Result<void, MavoError> {
            const auto at = text_of(text).find(letter);
            if (at == std::string::npos) return base::Err(MavoError::ArgErr("no letter of ours"));
            return text.delete_with_txn_inline(t, at, 1, mavo_internal::cursor::PosType::Unicode);
          });
          ASSERT_TRUE(r) << r.error().to_string();
        }
        ASSERT_TRUE(map.insert(std::string(1, letter) + std::to_string(i % 10), MavoValue::from(i)));
        ASSERT_TRUE(list.insert(0, MavoValue::from(static_cast<std::int64_t>(letter))));
        // Reads see a list that only grows.
        const std::size_t n = *list.len();
        ASSERT_GE(n, last_list);
        last_list = n;
        ASSERT_TRUE(map.get_value());
        if (i % 17 == 0) doc.commit_then_renew();
      }
    };
  };
  Worker a(body('a'));
  Worker b(body('b'));
  a.finish();
  b.finish();
  doc.commit_then_renew();

  const std::string t = text_of(text);
  const auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
  EXPECT_EQ(count('a'), kEdits - kEdits / 3);
  EXPECT_EQ(count('b'), kEdits - kEdits / 3);
  EXPECT_EQ(*list.len(), 2u * kEdits);
  EXPECT_EQ(*map.len(), 20u);
  // The op log holds exactly the state: a fresh document replaying it agrees.
  MavoDoc copy = started(2);
  ASSERT_TRUE(copy.import(updates(doc)));
  EXPECT_EQ(value(copy), value(doc));
}

TEST(MavoDocThreads, ImportsLandBesideLocalEdits) {
  MavoDoc source = started(7);
  auto source_text = *source.try_get_text("t");
  std::vector<Bytes> blobs;
  for (int i = 0; i < 60; ++i) {
    const VersionVector before = source.oplog_vv();
    ASSERT_TRUE(source_text.insert_unicode(0, "s" + std::to_string(i)));
    ASSERT_TRUE(source.try_get_map("remote")->insert("k" + std::to_string(i), MavoValue::from(i)));
    source.commit_then_renew();
    blobs.push_back(updates(source, before));
  }

  MavoDoc doc = started(8);
  constexpr int kLocal = 120;
  Worker importer([&] {
    for (const Bytes& b : blobs) {
      auto r = doc.import(b);
      ASSERT_TRUE(r) << r.error().to_string();
    }
  });
  Worker editor([&] {
    auto map = *doc.try_get_map("m");
    auto list = *doc.try_get_list("l");
    for (int i = 0; i < kLocal; ++i) {
      ASSERT_TRUE(map.insert("mine", MavoValue::from(i)));
      ASSERT_TRUE(list.insert(*list.len(), MavoValue::from(i)));
      if (i % 5 == 4) doc.commit_then_renew();
    }
  });
  importer.finish();
  editor.finish();
  doc.commit_then_renew();

  const VersionVector vv = doc.oplog_vv();
  EXPECT_EQ(end_of(doc, 7), end_of(source, 7));
  EXPECT_EQ(end_of(doc, 8), 2 * kLocal);
  EXPECT_EQ(*doc.try_get_map("remote")->len(), 60u);
  EXPECT_EQ(*doc.try_get_list("l")->len(), static_cast<std::size_t>(kLocal));
  EXPECT_EQ(text_of(*doc.try_get_text("t")), text_of(source_text));
  // Both ways: the source gets the local edits and agrees.
  ASSERT_TRUE(source.import(updates(doc, source.oplog_vv())));
  EXPECT_EQ(value(source), value(doc));
}

// The subscriber runs inside the undo's commit, with the gate still held:
// there it lets the other thread try an edit and checks that it waits.
TEST(MavoDocThreads, AnEditWaitsForAnUndoHoldingTheGate) {
  MavoDoc doc = started(1);
  auto map = *doc.try_get_map("m");
  UndoManager undo = UndoManager::new_(doc);
  ASSERT_TRUE(map.insert("a", MavoValue::from(1)));
  doc.commit_then_renew();
  ASSERT_TRUE(map.insert("a", MavoValue::from(2)));
  doc.commit_then_renew();

  std::atomic<bool> in_undo{false}, edit_started{false}, edit_landed{false};
  std::atomic<bool> landed_inside_undo{false};
  std::promise<void> go;
  std::shared_future<void> go_signal = go.get_future().share();
  auto sub = doc.subscribe_root(std::make_shared<const std::function<void(const mavo_internal::event::DiffEvent&)>>(
      [&](const mavo_internal::event::DiffEvent&) {
        if (!in_undo.exchange(false)) return;
        go.set_value();
        if (!wait_for_flag(edit_started)) return;
        std::this_thread::sleep_for(100ms);
        landed_inside_undo = edit_landed.load();
      }));

  Worker editor([&] {
    ASSERT_EQ(go_signal.wait_for(kLimit), std::future_status::ready);
    edit_started = true;
    ASSERT_TRUE(map.insert("a", MavoValue::from(3)));
    edit_landed = true;
  });
  Worker undoer([&] {
    in_undo = true;
    auto r = undo.undo();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
  });
  undoer.finish();
  editor.finish();
  doc.commit_then_renew();

  EXPECT_TRUE(edit_started.load());
  EXPECT_FALSE(landed_inside_undo.load());
  // The undo set "a" back to 1 in a change of its own; the edit came after.
  EXPECT_EQ(*map.get_value(), handler_fixture::map_of({{"a", MavoValue::from(3)}}));
  EXPECT_EQ(end_of(doc, 1), 4);
}

// A batch that sets a key and then fails must leave nothing behind, while
// another thread keeps editing: its edits can never slip into the rollback
// scope of an application in progress.
TEST(MavoDocThreads, AllOrNothingDiffsDoNotInterleaveWithEdits) {
  MavoDoc doc = started(1);
  auto map = *doc.try_get_map("m");
  ASSERT_TRUE(map.insert("a", MavoValue::from(0)));
  doc.commit_then_renew();
  constexpr int kRounds = 150;

  std::atomic<int> failures_seen{0};
  Worker applier([&] {
    for (int i = 0; i < kRounds; ++i) {
      DiffBatch batch;
      batch.compose_diff(ContainerID::new_root("m", ContainerType::Map), map_diff("a", MavoValue::from(-1)));
      // A map diff on a counter fails after the first diff applied.
      batch.compose_diff(ContainerID::new_root("bad", ContainerType::Counter), map_diff("k", MavoValue::from(1)));
      mavo_internal::undo::ContainerRemap remap;
      auto r = doc.apply_diff_all_or_nothing(std::move(batch), remap, false);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid diff type for counter container)");
      failures_seen.fetch_add(1);
    }
  });
  Worker editor([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(map.insert("b", MavoValue::from(i)));
      if (i % 10 == 0) doc.commit_then_renew();
    }
  });
  applier.finish();
  editor.finish();
  doc.commit_then_renew();

  EXPECT_EQ(failures_seen.load(), kRounds);
  EXPECT_EQ(*map.get_value(),
            handler_fixture::map_of({{"a", MavoValue::from(0)}, {"b", MavoValue::from(kRounds)}}));
  // Exactly the editor's ops are in the log: one for "a", then its own.
  EXPECT_EQ(end_of(doc, 1), 1 + kRounds);
  MavoDoc copy = started(2);
  ASSERT_TRUE(copy.import(updates(doc)));
  EXPECT_EQ(value(copy), value(doc));
}

}  // namespace
#endif
