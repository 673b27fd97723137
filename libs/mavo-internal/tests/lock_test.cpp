#include "mavo_internal/lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/panic.h"
#include "mavo_internal/sync.h"

#ifndef __EMSCRIPTEN__
#include <chrono>
#include <thread>
#endif

namespace {

using mavo_internal::lock::MavoMutex;
using mavo_internal::lock::TxnExclusiveGuard;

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
    auto hold = take();
    base::panic("failure while holding");
  } catch (const base::Panic&) {
  }
}

TEST(Poisoning, EveryWrapperReportsItsKind) {
  MavoMutex<int> state(0, mavo_internal::lock::kDocStateKind);
  mavo_internal::sync::Mutex<int> plain(0);
  mavo_internal::sync::RwLock<int> styles(0);

  EXPECT_EQ(*state.lock(), 0);
  fail_inside([&] { return state.lock(); });
  fail_inside([&] { return plain.lock(); });
  fail_inside([&] { return styles.write(); });

  struct Case {
    const char* what;
    std::function<void()> attempt;
    const char* message;
  };
  const Case cases[] = {
      {"MavoMutex::lock", [&] { state.lock(); }, "poisoned MavoMutex"},
      {"MavoMutex::acquire", [&] { state.acquire(); }, "poisoned MavoMutex"},
      {"sync::Mutex::lock", [&] { plain.lock(); }, "poisoned mutex"},
      {"sync::Mutex::lock_with_kind", [&] { plain.lock_with_kind("MavoMutex"); },
       "poisoned MavoMutex"},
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
  fail_inside([&] { return styles.read(); });
  EXPECT_EQ(panic_text([&] { styles.read(); }), "poisoned rwlock");
}

TEST(SyncMutex, IsLockedByHolder) {
  mavo_internal::sync::Mutex<int> m(3);
  EXPECT_FALSE(m.is_locked());
  {
    auto g = m.lock();
    *g = 4;
    EXPECT_TRUE(m.is_locked());
  }
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(*m.lock(), 4);
}

TEST(TxnGate, NestedOwnershipAndReleaseOrder) {
  MavoMutex<std::optional<int>> txn(std::nullopt, mavo_internal::lock::kTxnKind);
  auto& gate = txn.gate();
  EXPECT_FALSE(gate.must_wait());

  for (bool outer_first : {false, true}) {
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
      EXPECT_FALSE(gate.is_active());
      inner.reset();  // changes nothing
      EXPECT_FALSE(gate.is_active());
      EXPECT_EQ(gate.depth(), 0u);
    } else {
      inner.reset();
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
  std::thread([&] { must_wait_elsewhere = txn.gate().must_wait(); }).join();
  EXPECT_TRUE(must_wait_elsewhere);
  EXPECT_FALSE(txn.gate().must_wait());

  // The op log is never delayed by the gate.
  std::thread([&] { *oplog.lock() += 1; }).join();
  EXPECT_EQ(*oplog.lock(), 1);

  std::atomic<bool> got_slot{false};
  std::thread waiter([&] {
    auto slot = txn.lock();
    *slot = 7;
    got_slot = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got_slot.load());
  { auto slot = txn.lock(); }  // the owner still locks freely meanwhile
  inner.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got_slot.load());  // still owned at depth 1
  outer.reset();
  waiter.join();
  EXPECT_TRUE(got_slot.load());
  EXPECT_EQ(**txn.lock(), 7);

  bool idle_elsewhere = true;
  std::thread([&] { idle_elsewhere = !txn.gate().must_wait(); }).join();
  EXPECT_TRUE(idle_elsewhere);
}

TEST(TxnGate, TakingTheGateDoesNotDisturbACurrentHolder) {
  using namespace std::chrono_literals;
  MavoMutex<int> txn(0, mavo_internal::lock::kTxnKind);
  auto held = std::make_optional(txn.acquire());  // this thread holds the slot
  std::atomic<bool> owned{false};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    auto g = txn.lock_exclusive();
    owned = true;
    while (!release) std::this_thread::sleep_for(1ms);
    auto slot = txn.lock();  // waits for our hold, then proceeds
    *slot = 5;
  });
  while (!owned) std::this_thread::sleep_for(1ms);
  **held = 1;  // still ours
  held.reset();
  release = true;
  owner.join();
  EXPECT_EQ(*txn.lock(), 5);
}

TEST(Poisoning, FailureOnOneThreadStopsTheNext) {
  MavoMutex<int> state(0, mavo_internal::lock::kDocStateKind);
  std::thread([&] { fail_inside([&] { return state.lock(); }); }).join();
  std::string seen;
  std::thread([&] { seen = panic_text([&] { state.lock(); }); }).join();
  EXPECT_EQ(seen, "poisoned MavoMutex");
}
#endif

}  // namespace
