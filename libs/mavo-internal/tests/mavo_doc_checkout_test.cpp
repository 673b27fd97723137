/*
 * Moves a document between recorded versions and checks its value, detached flag, transaction and
 * events. History commits three versions and keeps the frontiers and the value of each for
 * comparison. Most tests use checkout and checkout_to_latest; _checkout_without_emitting needs the
 * caller to hold the transaction slot and leaves the pending events to the caller.
 */
#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace {

using namespace doc_fixture;

// Three versions of one peer: v1 after "a", v2 after "b", v3 after "c".
struct History {
  MavoDoc doc = started(1);
  Frontiers v1, v2, v3;
  std::string s1, s2, s3;
  History() {
    set(doc, "a", MavoValue::from(1));
    type(doc, 0, "x");
    doc.commit_then_renew();
    // Frontiers and value are read after the commit, so that the pair describes the same version.
    v1 = doc.oplog_frontiers();
    s1 = value(doc);
    set(doc, "b", MavoValue::from(2));
    push(doc, 0, MavoValue::from(true));
    doc.commit_then_renew();
    v2 = doc.oplog_frontiers();
    s2 = value(doc);
    set(doc, "a", MavoValue::from(3));
    add(doc, 2.5);
    type(doc, 1, "yz");
    doc.commit_then_renew();
    v3 = doc.oplog_frontiers();
    s3 = value(doc);
  }
};

TEST(MavoDocCheckout, BackAndForthWithEvents) {
  History h;
  // Subscribed after the history is built, so the checkouts alone are counted: v1, v2 and the
  // latest make three.
  EventLog events(h.doc);
  ASSERT_TRUE(h.doc.checkout(h.v1));
  EXPECT_EQ(value(h.doc), h.s1);
  EXPECT_TRUE(h.doc.is_detached());
  EXPECT_FALSE(h.doc.can_edit());
  EXPECT_EQ(h.doc.state_frontiers(), h.v1);
  EXPECT_EQ(h.doc.oplog_frontiers(), h.v3);
  // No transaction while detached and read-only.
  EXPECT_FALSE(h.doc.inner()->txn->lock()->has_value());
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].substr(0, 17), "checkout Checkout");
  ASSERT_TRUE(h.doc.checkout(h.v2));
  EXPECT_EQ(value(h.doc), h.s2);
  ASSERT_TRUE(h.doc.checkout_to_latest());
  EXPECT_EQ(value(h.doc), h.s3);
  EXPECT_FALSE(h.doc.is_detached());
  EXPECT_TRUE(h.doc.inner()->txn->lock()->has_value());
  EXPECT_EQ(events.events.size(), 3u);
  // The empty version shows every container empty.
  ASSERT_TRUE(h.doc.checkout(Frontiers()));
  // An untouched document serves as the reference for the empty version.
  EXPECT_EQ(value(h.doc), value(started(9)));
  // v3 is the latest version, so a checkout by its frontiers attaches the document again, as
  // checkout_to_latest does.
  ASSERT_TRUE(h.doc.checkout(h.v3));
  EXPECT_EQ(value(h.doc), h.s3);
  EXPECT_FALSE(h.doc.is_detached());
}

TEST(MavoDocCheckout, TheStatesOwnVersionMovesNothing) {
  History h;
  // Holding this slot is the precondition of the calls below; without it they are refused, as the
  // next test shows.
  auto slot = h.doc.commit_with(CommitOptions::barrier()).second;
  ASSERT_TRUE(slot);
  EventLog events(h.doc);
  ASSERT_TRUE(h.doc._checkout_without_emitting(h.v3, false, false));
  EXPECT_FALSE(h.doc.is_detached());
  ASSERT_TRUE(h.doc._checkout_without_emitting(h.v1, false, false));
  EXPECT_TRUE(h.doc.is_detached());
  // The latest version through the plain checkout leaves the flag set.
  ASSERT_TRUE(h.doc._checkout_without_emitting(h.v3, false, false));
  EXPECT_EQ(value(h.doc), h.s3);
  EXPECT_TRUE(h.doc.is_detached());
  // The state already stands at the latest version here, so this repeated call moves nothing and
  // clears the flag.
  ASSERT_TRUE(h.doc._checkout_without_emitting(h.v3, false, false));
  EXPECT_FALSE(h.doc.is_detached());
  // The events of the moves are dropped before the slot is released, so the subscriber receives
  // none.
  h.doc.drop_pending_events();
  slot.reset();
  EXPECT_TRUE(events.events.empty());
}

TEST(MavoDocCheckout, Refusals) {
  History h;
  const std::string before = value(h.doc);
  // Not holding the slot.
  auto r = h.doc._checkout_without_emitting(h.v1, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Transaction error (checkout requires the transaction mutex to be held)");
  struct Case {
    Frontiers f;
    std::string error;
  };
  // Peer 1 is known but has no counter 99, and peer 7 is not known at all. Messages print an id as
  // counter@peer.
  const std::vector<Case> cases = {
      {Frontiers(ID(1, 99)), "The given ID (99@1) is not contained by the doc"},
      {Frontiers(ID(7, 0)), "The given ID (0@7) is not contained by the doc"},
  };
  for (const Case& c : cases) {
    auto er = h.doc.checkout(c.f);
    ASSERT_FALSE(er);
    EXPECT_EQ(er.error().to_string(), c.error);
    EXPECT_EQ(value(h.doc), before);
    EXPECT_FALSE(h.doc.is_detached());
  }
}

TEST(MavoDocCheckout, ShrinkingDropsAncestors) {
  History h;
  MavoDoc other = started(2);
  set(other, "o", MavoValue::from(1));
  other.commit_then_renew();
  // Makes peer 2's id known to the document; a checkout that names an unknown id is refused.
  ASSERT_TRUE(h.doc.import(updates(other)));
  const Frontiers both({h.v1.to_vec()[0], ID(2, 0)});
  ASSERT_TRUE(h.doc.checkout(both));
  const std::string at_both = value(h.doc);
  ASSERT_TRUE(h.doc.checkout_to_latest());
  // v1's ancestor id beside it changes nothing.
  ASSERT_TRUE(h.doc.checkout(Frontiers({ID(1, 0), h.v1.to_vec()[0], ID(2, 0)})));
  EXPECT_EQ(value(h.doc), at_both);
}

TEST(MavoDocCheckout, DetachedEditingRenewsThePeerOnReturn) {
  History h;
  h.doc.set_detached_editing(true);
  ASSERT_TRUE(h.doc.checkout(h.v1));
  // Read after the checkout, so it is the id in use while detached.
  const auto peer = h.doc.peer_id();
  EXPECT_TRUE(h.doc.can_edit());
  ASSERT_TRUE(h.doc.checkout_to_latest());
  // Returning to the latest version switches to a new peer id, even though nothing was edited
  // while detached.
  EXPECT_NE(h.doc.peer_id(), peer);
  EXPECT_EQ(value(h.doc), h.s3);
}

}  // namespace
