/*
 * Drives an Observer through a small container tree and checks who is called, in what order and
 * with which diffs. Each test builds a Doc, subscribes callbacks that write to a log or counter,
 * and emits hand-made batches. Nested emits, subscriptions made during delivery and throwing
 * callbacks are covered as well as plain delivery.
 */
#include "mavo_internal/subscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::event::ContainerDiff;
using mavo_internal::event::DiffEvent;
using mavo_internal::event::DocDiff;
using mavo_internal::subscription::EventCallback;
using mavo_internal::subscription::Observer;
using mavo_internal::utils::subscription::Subscription;

// A map root M holding a text T, and an unrelated list root L.
struct Doc {
  SharedArena arena;
  ContainerID m_id = ContainerID::new_root("m", ContainerType::Map);
  ContainerID t_id = ContainerID::new_normal(ID(1, 0), ContainerType::Text);
  ContainerID l_id = ContainerID::new_root("l", ContainerType::List);
  ContainerIdx m = *arena.register_container(m_id);
  ContainerIdx t = *arena.register_container(t_id);
  ContainerIdx l = *arena.register_container(l_id);
  // Declared after the arena it is built from, since members are initialised in declaration order.
  Observer obs{arena};
  // Only T gets a parent, so a change in T also concerns subscribers of M, while L stays separate.
  Doc() { arena.set_parent(t, m); }

  DocDiff batch(std::vector<ContainerIdx> which, std::string origin = "o") const {
    DocDiff d;
    d.origin = mavo_common::InternalString(origin);
    for (ContainerIdx c : which) {
      ContainerDiff e;
      e.idx = c;
      e.id = *arena.idx_to_id(c);
      d.diffs.push_back(std::move(e));
    }
    return d;
  }
};

EventCallback callback(std::function<void(const DiffEvent&)> f) {
  return std::make_shared<const std::function<void(const DiffEvent&)>>(std::move(f));
}

// A batch of M and T seen by M's subscriber reads as M's id, a colon, then both ids; an event
// without a target starts with "doc".
std::string describe(const DiffEvent& ev) {
  std::string s = ev.target ? ev.target->to_string() : "doc";
  s += ":";
  for (const ContainerDiff* d : ev.diffs) s += " " + d->id.to_string();
  return s;
}

TEST(Observer, ContainerSubscribersSeeTheirSubtreeAndTheDocumentComesLast) {
  Doc d;
  std::vector<std::string> log;
  auto rec = callback([&](const DiffEvent& ev) { log.push_back(describe(ev)); });
  Subscription a = d.obs.subscribe(d.m, rec);
  Subscription b = d.obs.subscribe(d.t, rec);
  Subscription c = d.obs.subscribe(std::nullopt, rec);
  d.obs.emit(d.batch({d.m, d.t}));
  ASSERT_EQ(log.size(), 3u);
  const std::string m = d.m_id.to_string(), t = d.t_id.to_string();
  EXPECT_EQ(log.back(), "doc: " + m + " " + t);
  // The order among container subscribers is left open, so all entries but the last are sorted
  // before comparing; the document entry was checked in place above.
  std::sort(log.begin(), log.end() - 1);
  std::vector<std::string> want{m + ": " + m + " " + t, t + ": " + t};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1), want);

  log.clear();
  // L has no subscriber of its own and lies outside M, so just the document callback runs.
  d.obs.emit(d.batch({d.l}));
  EXPECT_EQ(log, (std::vector<std::string>{"doc: " + d.l_id.to_string()}));
}

TEST(Observer, NestedBatchesAreQueuedAndNewSubscribersWaitForTheNextBatch) {
  Doc d;
  std::vector<std::string> log;
  std::optional<Subscription> late;
  Subscription a = d.obs.subscribe(std::nullopt, callback([&](const DiffEvent& ev) {
    log.push_back(ev.doc_diff->origin.to_string());
    if (ev.doc_diff->origin.to_string() == "first") {
      // The inner emit returns before its batch is delivered, which is why "after inner emit" is
      // logged ahead of "second".
      d.obs.emit(d.batch({d.l}, "second"));
      log.push_back("after inner emit");
      // Subscribed while "first" is being delivered, so it misses that batch but receives the
      // queued one.
      late = d.obs.subscribe(std::nullopt, callback([&](const DiffEvent& e) {
        log.push_back("late " + e.doc_diff->origin.to_string());
      }));
    }
  }));
  d.obs.emit(d.batch({d.m}, "first"));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "after inner emit", "second", "late second"}));
  log.clear();
  d.obs.emit(DocDiff());  // no entries: still a batch for the whole document
  // One entry from each of the two document subscribers; the origin is not "first", so nothing
  // nested starts again.
  EXPECT_EQ(log.size(), 2u);
}

TEST(Observer, FailuresAreRaisedAfterEverythingIsDelivered) {
  Doc d;
  int calls = 0;
  Subscription a = d.obs.subscribe(d.m, callback([&](const DiffEvent&) {
    ++calls;
    throw std::runtime_error("first");
  }));
  Subscription b = d.obs.subscribe(std::nullopt, callback([&](const DiffEvent& ev) {
    ++calls;
    if (ev.doc_diff->origin.to_string() == "one") {
      // Queued before the throw, so the batch must still go out although both callbacks failed on
      // "one".
      d.obs.emit(d.batch({d.l}, "two"));
      throw std::runtime_error("second");
    }
  }));
  try {
    d.obs.emit(d.batch({d.t}, "one"));
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    // M's subscriber runs before the document's, so its exception is the one that reaches the
    // caller and "second" does not.
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(calls, 3);  // M's subscriber, the document twice (one, then the queued two)
}

TEST(Observer, ABatchWithoutSubscribersCallsNothing) {
  Doc d;
  d.obs.emit(d.batch({d.m, d.t}));
  // Passing means that emit returned without throwing.
  SUCCEED();
}

}  // namespace
