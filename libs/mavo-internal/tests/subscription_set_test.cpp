/*
 * Checks a set of callbacks kept per key and a wrapper that adds a queue. An emission calls a
 * key's active callbacks in the order they were inserted; a callback leaves by returning false or
 * when its Subscription is destroyed. Much of the code changes the set from inside a running
 * callback, where the key has to stay present and the current pass has to finish. A nested
 * emission on the same key is an error in the plain set but is queued by the wrapper, and one from
 * another thread waits its turn.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mavo_internal/utils/subscription.h"

#ifndef __EMSCRIPTEN__
#include <atomic>
#include <thread>
#endif

namespace {

using namespace mavo_internal::utils::subscription;

using Cb = std::function<bool(int)>;
using Set = SubscriberSet<std::optional<std::uint32_t>, Cb>;
using QSet = SubscriberSetWithQueue<int, std::function<bool(const std::string&)>, std::string>;

// Emits `v` to every subscriber of the key.
base::Result<void, SubscriptionError> emit(Set& s, std::optional<std::uint32_t> key, int v) {
  // The callback's own result tells retain whether to keep it: true stays, false goes.
  return s.retain(key, [v](Cb& cb) { return cb(v); });
}

// Emissions skip a callback until its flag is set. The caller must hold on to the result, since
// destroying it unsubscribes.
Subscription sub(Set& s, std::optional<std::uint32_t> key, Cb cb, bool activate = true) {
  auto [subscription, active] = s.insert(key, std::move(cb));
  if (activate) active->store(true);
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(subscription);
}

TEST(SubscriberSet, CallsActiveSubscribersInOrderAndDropsOnFalse) {
  Set s;
  // A key without subscribers is no error.
  EXPECT_TRUE(emit(s, std::nullopt, 1).has_value());
  std::vector<std::string> log;
  Subscription a = sub(s, std::nullopt, [&](int v) { log.push_back("a" + std::to_string(v)); return true; });
  Subscription b = sub(s, std::nullopt, [&](int v) { log.push_back("b" + std::to_string(v)); return false; });
  Subscription c = sub(s, std::nullopt, [&](int v) { log.push_back("c" + std::to_string(v)); return true; }, false);
  ASSERT_TRUE(emit(s, std::nullopt, 1));
  ASSERT_TRUE(emit(s, std::nullopt, 2));
  // The second pass lacks b, which returned false in the first; c was not activated and appears in
  // neither.
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2"}));
  b = Subscription();  // inert after its callback dropped it
  a = Subscription();
  EXPECT_TRUE(s.may_include(std::nullopt));  // c is still there, inactive
  c = Subscription();
  EXPECT_FALSE(s.may_include(std::nullopt));
  EXPECT_TRUE(s.is_empty());
}

TEST(SubscriberSet, AllReturningFalseKeepsAnEmptyEntry) {
  Set s;
  Subscription a = sub(s, 7u, [](int) { return false; });
  ASSERT_TRUE(emit(s, 7u, 1));
  // A false drops the callback but leaves its key behind, so may_include can answer true with
  // nobody left to call. Destroying the last subscription outside an emission removes the key, as
  // the test above shows.
  EXPECT_TRUE(s.may_include(7u));
  EXPECT_FALSE(s.is_empty());
}

// is_empty reads a mirror of the key map: it must follow every path that
// adds or drops a key, the ones inside an emission included.
TEST(SubscriberSet, IsEmptyFollowsTheKeys) {
  Set s;
  EXPECT_TRUE(s.is_empty());
  Subscription a = sub(s, 1u, [](int) { return true; }, false);
  EXPECT_FALSE(s.is_empty());
  a = Subscription();
  EXPECT_TRUE(s.is_empty());

  // Leaving from inside its own emission keeps the key, as a false does.
  std::optional<Subscription> self;
  // The callback ends its own subscription through this optional, which therefore has to exist
  // before the callback is made.
  self = sub(s, 2u, [&](int) {
    EXPECT_FALSE(s.is_empty());
    self.reset();
    return true;
  });
  ASSERT_TRUE(emit(s, 2u, 1));
  EXPECT_TRUE(s.may_include(2u));
  EXPECT_FALSE(s.is_empty());

  // A key added and dropped while another is emitting.
  Set t;
  Subscription outer = sub(t, 1u, [&](int) {
    Subscription inner = sub(t, 2u, [](int) { return true; });
    inner = Subscription();
    return true;
  });
  ASSERT_TRUE(emit(t, 1u, 1));
  outer = Subscription();
  // may_include asks about the keys one by one, and is_empty has to agree with it.
  EXPECT_EQ(t.is_empty(), !t.may_include(1u) && !t.may_include(2u));
  EXPECT_TRUE(t.is_empty());
}

TEST(SubscriberSet, ChangesDuringAnEmission) {
  Set s;
  std::vector<std::string> log;
  // Both are declared ahead of the first subscriber because its callback reaches them by
  // reference.
  std::optional<Subscription> third;
  std::optional<Subscription> late;
  Subscription first = sub(s, 1u, [&](int v) {
    log.push_back("0:" + std::to_string(v));
    third.reset();  // destroys subscriber 2's subscription mid-pass
    // Without this check the second pass would replace the late subscriber and so drop the one the
    // first pass added.
    if (!late) {
      late = sub(s, 1u, [&](int w) { log.push_back("late:" + std::to_string(w)); return true; });
    }
    EXPECT_TRUE(s.is_recursive_calling(1u));
    // Refused with an error value: it neither runs the callbacks again nor blocks, so no entry
    // with 99 reaches the log.
    auto r = emit(s, 1u, 99);
    EXPECT_FALSE(r.has_value());
    return true;
  });
  Subscription second = sub(s, 1u, [&](int v) { log.push_back("1:" + std::to_string(v)); return true; });
  third = sub(s, 1u, [&](int v) { log.push_back("2:" + std::to_string(v)); return true; });
  ASSERT_TRUE(emit(s, 1u, 1));
  ASSERT_TRUE(emit(s, 1u, 2));
  // The first pass still calls subscriber 2 although its subscription is already gone, and leaves
  // out the late one. The second pass has the late one in its place.
  EXPECT_EQ(log, (std::vector<std::string>{"0:1", "1:1", "2:1", "0:2", "1:2", "late:2"}));
  EXPECT_FALSE(s.is_recursive_calling(1u));
}

TEST(SubscriberSet, FailuresDoNotStopTheOthersAndTheFirstIsRaised) {
  Set s;
  int calls = 0;
  // The return type must be written out: a body that just throws would be deduced as void and not
  // convert to Cb.
  Subscription a = sub(s, 1u, [&](int) -> bool { ++calls; throw std::runtime_error("first"); });
  Subscription b = sub(s, 1u, [&](int) { ++calls; return true; });
  Subscription c = sub(s, 1u, [&](int) -> bool { ++calls; throw std::runtime_error("second"); });
  try {
    (void)emit(s, 1u, 1);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(calls, 3);
  // The exception must not leave the key marked as emitting, or the next emission would be
  // refused.
  EXPECT_FALSE(s.is_recursive_calling(1u));
  EXPECT_THROW((void)emit(s, 1u, 2), std::runtime_error);
  EXPECT_EQ(calls, 6);  // failing subscribers stay subscribed
}

TEST(SubscriberSet, DestroyingASubscriptionAfterTheSetIsSafe) {
  // The optional lets the set end before the subscription that points into it.
  std::optional<Set> s(std::in_place);
  Subscription a = sub(*s, 1u, [](int) { return true; });
  s.reset();
  a = Subscription();
  SUCCEED();
}

TEST(DeferredPanic, KeepsTheFirstFailure) {
  DeferredPanic p;
  EXPECT_EQ(p.run([] { return 5; }), std::optional<int>(5));
  EXPECT_FALSE(p.run([]() -> int { throw std::runtime_error("a"); }).has_value());
  // This second failure is discarded, because one is already stored.
  EXPECT_FALSE(p.run([] { throw std::logic_error("b"); }));
  try {
    p.resume();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a");
  }
  p.resume();  // nothing left
}

TEST(SubscriberSetWithQueue, ReentrantEmitsAreDeliveredAfterInQueueingOrder) {
  QSet q;
  std::vector<std::string> log;
  auto [s, active] = q.inner().insert(0, [&](const std::string& p) {
    log.push_back(p);
    if (p == "p") {
      // These calls return before their payloads are delivered, which is why "inner done" comes
      // ahead of "p1" in the log.
      q.emit(0, "p1");
      q.emit(0, "p2");
      q.emit(0, "p3");
      log.push_back("inner done");
    }
    // By now "p2" and "p3" are waiting, so "q1" goes behind them.
    if (p == "p1") q.emit(0, "q1");
    return true;
  });
  active->store(true);
  q.emit(0, "p");
  EXPECT_EQ(log, (std::vector<std::string>{"p", "inner done", "p1", "p2", "p3", "q1"}));
}

TEST(SubscriberSetWithQueue, WeakHandleUpgradesWhileTheSetLives) {
  auto w = std::optional<QSet>(std::in_place);
  auto weak = w->downgrade();
  // upgrade consumes the weak handle, hence a second one below for the failing case.
  auto up = std::move(weak).upgrade();
  ASSERT_TRUE(up.has_value());
  EXPECT_TRUE(up->inner().is_empty());
  auto weak2 = w->downgrade();
  w.reset();
  up.reset();
  EXPECT_FALSE(std::move(weak2).upgrade().has_value());
}

#ifndef __EMSCRIPTEN__
TEST(SubscriberSet, AnotherThreadWaitsForTheRunningEmission) {
  Set s;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::vector<int> order;
  Subscription a = sub(s, 1u, [&](int v) {
    order.push_back(v);
    if (v == 1) {
      // The first emission is held open here, so the second thread starts while it is certainly
      // running.
      inside = true;
      while (!release) std::this_thread::yield();
    }
    return true;
  });
  std::thread t([&] { (void)emit(s, 1u, 1); });
  while (!inside) std::this_thread::yield();
  std::thread u([&] { (void)emit(s, 1u, 2); });
  // Gives the second thread time to run into the open emission. Should it come later, the expected
  // order is still the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  release = true;
  t.join();
  u.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
#endif

}  // namespace
