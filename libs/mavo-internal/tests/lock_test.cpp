/*
 * Checks how the lock wrappers behave when a holder fails, when a thread owns the transaction gate
 * and when several locks of one document are held together. Failures are staged by panicking while
 * a guard is alive, after which later attempts must panic with a message naming the kind of lock.
 * Gate tests use real threads and atomic flags to show who has to wait and until when. Where order
 * checking is built in, the locks of one document share a table that records holds per thread, and
 * a wrong order ends the process. Tests that need threads are left out under Emscripten.
 */
#include "mavo_internal/lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/panic.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/sync.h"

#ifndef __EMSCRIPTEN__
#include <atomic>
#include <chrono>
#include <thread>
#endif

namespace {

using mavo_internal::lock::MavoMutex;
using mavo_internal::lock::TxnExclusiveGuard;

// Gives back the panic message, or a marker that matches no expected message, so an attempt that
// does not panic fails the comparison. Exceptions other than base::Panic pass through.
std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

template <class F>
void fail_inside(F&& take) {
  try {
    // The guard must be a named local: it has to be alive when the panic is thrown, so that its
    // destructor runs during unwinding and can mark the lock as poisoned.
    auto hold = take();
    base::panic("failure while holding");
  } catch (const base::Panic&) {
  }
}

TEST(Poisoning, EveryWrapperReportsItsKind) {
  MavoMutex<int> state(0, mavo_internal::lock::kDocStateKind);
  mavo_internal::sync::Mutex<int> plain(0);
  mavo_internal::sync::RwLock<int> styles(0);
  // Holds taken with a watch the caller made poison as their own do.
  MavoMutex<int> watched(0, mavo_internal::lock::kOpLogKind);
  mavo_internal::sync::Mutex<int> plain_watched(0);

  // An ordinary hold that ends without a failure leaves the lock usable; the poisoning comes only
  // from the next lines.
  EXPECT_EQ(*state.lock(), 0);
  fail_inside([&] { return state.lock(); });
  fail_inside([&] { return plain.lock(); });
  fail_inside([&] { return styles.write(); });
  {
    // The watch is made before either panic and outlives both holds, and the same one serves two
    // different locks.
    const base::UnwindWatch watch;
    fail_inside([&] { return watched.lock(watch); });
    fail_inside([&] { return plain_watched.lock_with_kind("change store", watch); });
  }

  struct Case {
    const char* what;
    std::function<void()> attempt;
    const char* message;
  };
  // The word after "poisoned" comes from the failed attempt, not from the hold that caused it:
  // plain was poisoned through lock(), yet lock_with_kind("MavoMutex") reports a MavoMutex.
  const Case cases[] = {
      {"MavoMutex::lock", [&] { state.lock(); }, "poisoned MavoMutex"},
      {"MavoMutex::acquire", [&] { state.acquire(); }, "poisoned MavoMutex"},
      {"sync::Mutex::lock", [&] { plain.lock(); }, "poisoned mutex"},
      {"sync::Mutex::lock_with_kind", [&] { plain.lock_with_kind("MavoMutex"); },
       "poisoned MavoMutex"},
      {"MavoMutex::lock with a watch", [&] { watched.lock(base::UnwindWatch()); }, "poisoned MavoMutex"},
      {"sync::Mutex::lock_with_kind with a watch",
       [&] { plain_watched.lock_with_kind("change store", base::UnwindWatch()); }, "poisoned change store"},
      {"RwLock::read", [&] { styles.read(); }, "poisoned rwlock"},
      {"RwLock::write", [&] { styles.write(); }, "poisoned rwlock"},
  };
  for (const auto& c : cases) {
    // Twice: a poisoned lock stays poisoned, and the failed attempt released it.
    EXPECT_EQ(panic_text(c.attempt), c.message) << c.what;
    EXPECT_EQ(panic_text(c.attempt), c.message) << c.what;
  }
  EXPECT_TRUE(plain.is_locked());  // free but poisoned reads as held
}

TEST(Poisoning, ReadFailureAlsoPoisonsTheRwLock) {
  mavo_internal::sync::RwLock<int> styles(0);
  // A shared hold poisons the lock just as an exclusive one does, although a reader may not have
  // changed anything.
  fail_inside([&] { return styles.read(); });
  EXPECT_EQ(panic_text([&] { styles.read(); }), "poisoned rwlock");
}

TEST(SyncMutex, IsLockedByHolder) {
  mavo_internal::sync::Mutex<int> m(3);
  EXPECT_FALSE(m.is_locked());
  {
    auto g = m.lock();
    *g = 4;
    // is_locked is asked by the very thread that holds the guard, so it has to answer without
    // waiting for the lock.
    EXPECT_TRUE(m.is_locked());
  }
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(*m.lock(), 4);
}

TEST(TxnGate, NestedOwnershipAndReleaseOrder) {
  MavoMutex<std::optional<int>> txn(std::nullopt, mavo_internal::lock::kTxnKind);
  auto& gate = txn.gate();
  EXPECT_FALSE(gate.must_wait());

  // Both release orders run on the same mutex, so the second pass also shows that the gate can be
  // entered again after a full release.
  for (bool outer_first : {false, true}) {
    // Optionals let the test pick the release order; plain locals would always be destroyed in
    // reverse order of creation.
    std::optional<TxnExclusiveGuard> outer, inner;
    outer.emplace(txn.lock_exclusive());
    inner.emplace(txn.lock_exclusive());
    EXPECT_TRUE(outer->is_outermost());
    EXPECT_FALSE(inner->is_outermost());
    EXPECT_EQ(gate.depth(), 2u);
    EXPECT_FALSE(gate.must_wait());  // the owner locks the slot freely
    { auto slot = txn.lock(); }
    if (outer_first) {
      outer.reset();
      // Releasing the outermost guard opens the gate at once, even though the inner guard still
      // exists. The depth goes from 2 to 0, and the inner guard's later release must not lower it
      // further.
      EXPECT_FALSE(gate.is_active());
      inner.reset();  // changes nothing
      EXPECT_FALSE(gate.is_active());
      EXPECT_EQ(gate.depth(), 0u);
    } else {
      inner.reset();
      // Dropping only the inner guard takes the depth from 2 to 1, so this thread remains the
      // owner.
      EXPECT_TRUE(gate.is_active());
      EXPECT_EQ(gate.depth(), 1u);
      outer.reset();
      EXPECT_FALSE(gate.is_active());
    }
  }
  // Idle again: a new owner can enter.
  auto again = txn.lock_exclusive();
  EXPECT_TRUE(again.is_outermost());
}

#ifndef __EMSCRIPTEN__
TEST(TxnGate, OtherThreadsWaitForTheOwnerOnlyOnTheSlot) {
  using namespace std::chrono_literals;
  MavoMutex<std::optional<int>> txn(std::nullopt, mavo_internal::lock::kTxnKind);
  MavoMutex<int> oplog(0, mavo_internal::lock::kOpLogKind);

  std::optional<TxnExclusiveGuard> outer, inner;
  outer.emplace(txn.lock_exclusive());
  inner.emplace(txn.lock_exclusive());

  bool must_wait_elsewhere = false;
  // The thread is joined in the same statement, so its write to the plain bool is finished before
  // the value is read.
  std::thread([&] { must_wait_elsewhere = txn.gate().must_wait(); }).join();
  EXPECT_TRUE(must_wait_elsewhere);
  EXPECT_FALSE(txn.gate().must_wait());

  // The op log is never delayed by the gate.
  std::thread([&] { *oplog.lock() += 1; }).join();
  // A separate mutex could be taken by another thread while the gate was owned; only the
  // transaction slot is guarded by it.
  EXPECT_EQ(*oplog.lock(), 1);

  std::atomic<bool> got_slot{false};
  std::thread waiter([&] {
    // The slot itself is free, so what keeps this thread here is the gate owned by the main
    // thread.
    auto slot = txn.lock();
    *slot = 7;
    got_slot = true;
  });
  // The pause gives the waiter time to reach the lock. If it starts late, got_slot is still false,
  // so slow scheduling cannot make this check fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got_slot.load());
  { auto slot = txn.lock(); }  // the owner still locks freely meanwhile
  inner.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got_slot.load());  // still owned at depth 1
  // The last guard has to go before the join, because the waiter can finish only once the gate is
  // open.
  outer.reset();
  waiter.join();
  EXPECT_TRUE(got_slot.load());
  // The first dereference goes through the guard and the second through the optional that it
  // protects.
  EXPECT_EQ(**txn.lock(), 7);

  bool idle_elsewhere = true;
  std::thread([&] { idle_elsewhere = !txn.gate().must_wait(); }).join();
  EXPECT_TRUE(idle_elsewhere);
}

TEST(TxnGate, TakingTheGateDoesNotDisturbACurrentHolder) {
  using namespace std::chrono_literals;
  MavoMutex<int> txn(0, mavo_internal::lock::kTxnKind);
  // The hold sits in an optional so that it can be dropped in the middle of the test, while the
  // other thread is still running.
  auto held = std::make_optional(txn.acquire());  // this thread holds the slot
  std::atomic<bool> owned{false};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    // Taking the gate must succeed although another thread holds the slot. If it waited for the
    // slot, owned would never be set and the main thread would loop forever.
    auto g = txn.lock_exclusive();
    owned = true;
    while (!release) std::this_thread::sleep_for(1ms);
    auto slot = txn.lock();  // waits for our hold, then proceeds
    *slot = 5;
  });
  while (!owned) std::this_thread::sleep_for(1ms);
  **held = 1;  // still ours
  // The hold ends before release is set and before the join; the owner needs the slot to write 5
  // and could not finish otherwise.
  held.reset();
  release = true;
  owner.join();
  EXPECT_EQ(*txn.lock(), 5);
}

#if MAVO_LOCK_ORDER_CHECK
using mavo_internal::lock::LockInfo;

// The four locks of one document over one table.
struct FourLocks {
  // Declared first because the four mutexes copy this pointer in their own initialisers. Each
  // FourLocks has its own table.
  std::shared_ptr<const LockInfo> info = std::make_shared<const LockInfo>();
  MavoMutex<int> txn{0, mavo_internal::lock::kTxnKind, info};
  MavoMutex<int> oplog{0, mavo_internal::lock::kOpLogKind, info};
  MavoMutex<int> state{0, mavo_internal::lock::kDocStateKind, info};
  MavoMutex<int> diff{0, mavo_internal::lock::kDiffCalculatorKind, info};
};

// Reads the table from a new thread that holds nothing, so 0 means that the caller's holds are not
// visible there. The starting value 0xff keeps a missed write from passing as 0.
std::uint8_t held_elsewhere(const LockInfo& info) {
  std::uint8_t seen = 0xff;
  std::thread([&] { seen = info.held_by_this_thread(); }).join();
  return seen;
}

TEST(LockInfo, TracksHoldsAndReleasesPerThread) {
  FourLocks d;
  EXPECT_EQ(d.info->held_by_this_thread(), 0u);
  {
    auto t = d.txn.lock();
    auto l = d.oplog.lock();
    // The state hold is kept in an optional so that it can be released before the two locks taken
    // earlier.
    std::optional<MavoMutex<int>::Hold> s(d.state.acquire());
    // Kind k sets bit k - 1: slot, op log and state are kinds 1, 2 and 3, which gives 0b0111.
    EXPECT_EQ(d.info->held_by_this_thread(), 0b0111u);
    EXPECT_TRUE(d.info->holds(mavo_internal::lock::kDocStateKind));
    EXPECT_FALSE(d.info->holds(mavo_internal::lock::kDiffCalculatorKind));
    EXPECT_EQ(held_elsewhere(*d.info), 0u);

    // Another thread records its own holds in the same table.
    std::uint8_t other = 0;
    std::thread([&] {
      auto c = d.diff.lock();
      other = d.info->held_by_this_thread();
    }).join();
    // This thread took only the diff calculator lock, kind 4, so the three holds of the main
    // thread must not appear in its record.
    EXPECT_EQ(other, 0b1000u);

    s.reset();
    // Releasing out of order clears just the state bit and keeps the two lower ones.
    EXPECT_EQ(d.info->held_by_this_thread(), 0b0011u);
    auto c = d.diff.lock();  // skipping a kind is in order
    EXPECT_EQ(d.info->held_by_this_thread(), 0b1011u);
  }
  EXPECT_EQ(d.info->held_by_this_thread(), 0u);
  // Released kinds may be taken again, in order.
  { auto s = d.state.lock(); }
  { auto l = d.oplog.lock(); }
}

TEST(LockInfo, TheGateWaitKeepsTheRecordRight) {
  FourLocks d;
  std::optional<TxnExclusiveGuard> owner;
  std::atomic<bool> owned{false};
  std::atomic<bool> release{false};
  std::thread t([&] {
    // Ownership belongs to the thread that takes it, so the guard is both created and reset on
    // this thread, although the variable lives outside.
    owner.emplace(d.txn.lock_exclusive());
    owned = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    owner.reset();
  });
  while (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread waiter([&] {
    // The delay lets the main thread arrive at the slot while the gate is still owned, so that its
    // lock call has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  {
    auto slot = d.txn.lock();  // released and retaken while waiting for the owner
    // After the wait exactly one hold is recorded: an entry left from the first take, or a missing
    // one for the second, would show here or in the final check for 0.
    EXPECT_EQ(d.info->held_by_this_thread(), 0b0001u);
  }
  waiter.join();
  t.join();
  EXPECT_EQ(d.info->held_by_this_thread(), 0u);
}

TEST(LockInfo, DocumentsDoNotInterfere) {
  FourLocks a, b;
  auto sa = a.state.lock();
  // Within one document, taking the op log after the state would be a wrong order; the tables are
  // separate, so it is allowed here.
  auto lb = b.oplog.lock();  // a lower kind, but of another document
  EXPECT_EQ(a.info->held_by_this_thread(), 0b0100u);
  EXPECT_EQ(b.info->held_by_this_thread(), 0b0010u);
  // A lock without a table is never checked.
  MavoMutex<int> lone(0, mavo_internal::lock::kTxnKind);
  { auto g = lone.lock(); }
}

TEST(LockInfo, ADocumentsFourLocksShareOneTable) {
  mavo_internal::MavoDoc x = mavo_internal::MavoDoc::new_();
  mavo_internal::MavoDoc y = mavo_internal::MavoDoc::new_();
  const auto& in = *x.inner();
  // This comes first because the equality checks below would also hold if the pointers were all
  // null.
  ASSERT_NE(in.txn->lock_info(), nullptr);
  EXPECT_EQ(in.oplog->lock_info(), in.txn->lock_info());
  EXPECT_EQ(in.state->lock_info(), in.txn->lock_info());
  EXPECT_EQ(in.diff_calculator->lock_info(), in.txn->lock_info());
  EXPECT_NE(y.inner()->txn->lock_info(), in.txn->lock_info());
  auto st = in.state->lock();
  EXPECT_TRUE(in.txn->lock_info()->holds(mavo_internal::lock::kDocStateKind));
  // Holding the state lock of x must leave no trace in the table of y, even on the same thread.
  EXPECT_EQ(y.inner()->txn->lock_info()->held_by_this_thread(), 0u);
}

TEST(LockInfoDeathTest, AWrongOrderStops) {
  // In this style the child process runs the test binary again instead of continuing after a plain
  // fork, which suits a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    // Kinds from 1 to 4 in the order in which the locks are taken; by_kind subtracts 1 to use them
    // as indexes.
    std::uint8_t first, second;
    const char* message;
  };
  // The messages are regular expressions, which is why the parentheses are escaped. In the last
  // case both entries are the same op log mutex: an equal kind counts as a wrong order, not only a
  // lower one.
  const Case cases[] = {
      {"op log under state", 3, 2,
       "taking the op log lock \\(kind 2\\) while holding the state lock \\(kind 3\\)"},
      {"slot under diff calculator", 4, 1,
       "taking the transaction slot lock \\(kind 1\\) while holding the diff calculator lock"},
      {"the same kind twice", 2, 2,
       "taking the op log lock \\(kind 2\\) while holding the op log lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto take_both = [&c] {
      FourLocks d;
      MavoMutex<int>* by_kind[] = {&d.txn, &d.oplog, &d.state, &d.diff};
      // The first guard stays alive while the second lock is taken; for the pair 3, 2 the state
      // lock is held when the op log is requested.
      auto first = by_kind[c.first - 1]->lock();
      auto second = by_kind[c.second - 1]->lock();
    };
    EXPECT_DEATH(take_both(), c.message);
  }
}
#endif

TEST(Poisoning, FailureOnOneThreadStopsTheNext) {
  MavoMutex<int> state(0, mavo_internal::lock::kDocStateKind);
  // The panic is caught inside the thread, because an exception that leaves a thread function
  // would end the program. The mark belongs to the lock, so a different thread meets it
  // afterwards.
  std::thread([&] { fail_inside([&] { return state.lock(); }); }).join();
  std::string seen;
  std::thread([&] { seen = panic_text([&] { state.lock(); }); }).join();
  EXPECT_EQ(seen, "poisoned MavoMutex");
}
#endif

}  // namespace
