/*
 * Runs transactions against a document whose state is the fixture's FakeState and checks three
 * outcomes of a commit: the changes the oplog stores, the frontiers and diffs the state receives,
 * and the options or failures handed to the caller. Typically a test opens a transaction, applies
 * raw ops that are each paired with an event hint, sets commit options and commits. Stored changes
 * are then read back under the oplog lock, while diffs are read from the fake's batches, which
 * exist only if its recording flag was on at the commit.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/panic.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/delta/text_delta.h"
#include "txn_fixture.h"

namespace {

using namespace txn_fixture;
using mavo_internal::mavo::CommitOptions;
using mavo_internal::txn::Transaction;
using mavo_internal::utils::subscription::DeferredPanic;
namespace delta = mavo_internal::delta;

// A failed open is reported with EXPECT because gtest's ASSERT macros return void and cannot be
// used in a function that returns a transaction.
Transaction open(MavoDoc& doc) {
  auto t = doc.txn_with_origin("");
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// Key and value go in twice: the op is what the oplog stores, the hint is what the event diff is
// built from. The ASSERT ends this helper alone, so the calling test carries on after a failure
// here.
void set(Transaction& t, MavoDoc& doc, ContainerIdx map, const char* key, int v) {
  ASSERT_TRUE(t.apply_local_op(map, map_set(key, MavoValue::from(v)), hint::Map{key, MavoValue::from(v)},
                               doc.inner()));
}

// Commits a transaction whose subscribers are expected to succeed; tests with a throwing
// subscriber call _commit themselves and keep the DeferredPanic. The result holds options when an
// empty transaction gives them back.
std::optional<CommitOptions> commit(Transaction& t) {
  DeferredPanic failure;
  auto r = t._commit(failure);
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(failure.has_failure());
  return r ? std::move(*r) : std::nullopt;
}

// Reads each peer's span from counter 0 up to its exclusive end in the version vector and copies
// the changes, so the result stays usable once the lock is gone. With a single peer the changes
// come in commit order, which the index checks in the tests rely on.
std::vector<mavo_internal::change::Change> stored_changes(MavoDoc& doc) {
  auto g = doc.inner()->oplog->lock();
  std::vector<mavo_internal::change::Change> out;
  for (const auto& [peer, end] : (*g)->dag().vv()) {
    for (const auto& c : (*g)->iter_changes(mavo_common::IdSpan(peer, 0, end))) out.push_back(*c);
  }
  return out;
}

// Nothing was applied, so the commit passes the options on and does not reach the state's
// commit_txn: `commits` stays 0. The in-transaction flag is cleared all the same, which in
// FakeState leaves set_in_txn as the way.
TEST(TxnCommit, AnEmptyCommitHandsItsOptionsBack) {
  MavoDoc doc = new_doc();
  Transaction t = open(doc);
  t.set_options(CommitOptions().with_origin("sync").with_commit_msg("m").with_timestamp(42));
  auto carried = commit(t);
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(carried->origin->as_str(), "sync");
  EXPECT_EQ(*carried->commit_msg, "m");
  EXPECT_EQ(carried->timestamp, 42);
  EXPECT_TRUE(carried->immediate_renew);
  EXPECT_FALSE(fake(doc).in_txn());
  EXPECT_EQ(fake(doc).commits, 0);
  EXPECT_TRUE(doc.oplog_frontiers().is_empty());
  // A second commit does nothing.
  EXPECT_FALSE(commit(t).has_value());
}

TEST(TxnCommit, Timestamps) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  int round = 0;
  // Commits one edit and returns the greatest timestamp at the new frontiers. `given` goes in
  // through the commit options, `override_` through a pre-commit subscriber. Each round builds on
  // the one before, so its result depends on the earlier calls.
  auto dated = [&](std::optional<std::int64_t> given, std::optional<std::int64_t> override_) {
    // Declared outside the if so that the subscription is still alive at the commit below. It ends
    // with the call; otherwise the rounds after the override would report 7 as well.
    mavo_internal::utils::subscription::Subscription sub;
    if (override_) {
      sub = doc.subscribe_pre_commit([v = *override_](const mavo_internal::txn::PreCommitCallbackPayload& p) {
        p.modifier.set_timestamp(v);
        return true;
      });
    }
    Transaction t = open(doc);
    set(t, doc, map, "k", 1);
    // Distinct messages keep the changes apart.
    CommitOptions o = CommitOptions().with_commit_msg(std::to_string(++round));
    if (given) o.timestamp = *given;
    t.set_options(std::move(o));
    commit(t);
    auto g = doc.inner()->oplog->lock();
    return (*g)->get_greatest_timestamp((*g)->dag().frontiers());
  };
  EXPECT_EQ(dated(std::nullopt, std::nullopt), 0);  // not recorded, nothing before
  EXPECT_EQ(dated(100, std::nullopt), 100);
  EXPECT_EQ(dated(50, std::nullopt), 100);           // raised to the dependency's
  EXPECT_EQ(dated(std::nullopt, std::nullopt), 100);
  // The subscriber has the last word: 50 alone would be raised to 100 as above, but the 7 set
  // during the commit is stored without another raise.
  EXPECT_EQ(dated(50, 7), 7);                        // a subscriber's time is kept
  // From here a commit without a timestamp reads the clock. The last stored time is 7, so the
  // clock's value is the larger one and comes through unchanged.
  doc.inner()->config.record_timestamp->store(true);
  const std::int64_t now = dated(std::nullopt, std::nullopt);
  EXPECT_GT(now, 1'600'000'000);
  EXPECT_EQ(dated(now + 1000, std::nullopt), now + 1000);
  EXPECT_EQ(dated(std::nullopt, std::nullopt), now + 1000);  // the clock is behind
}

// The auto-commit renewal takes the lamport and timestamp from the commit
// before it; they must be what the graph and the store say. A merge into
// the previous change keeps that change's (earlier) timestamp, an empty
// commit keeps the version, a new message starts a change of its own.
TEST(TxnCommit, ARenewedTransactionStartsWhereALookupWould) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  doc.start_auto_commit();
  // `edit` false makes the step an empty commit, an absent timestamp leaves the date to the
  // commit, and an empty `msg` sets neither message nor origin.
  struct Step {
    std::optional<std::int64_t> timestamp;
    const char* msg;
    bool edit;
  };
  // Between them the steps merge into the previous change (150, the undated one and 50 after 100),
  // commit nothing (the two with `edit` false) and start a change of their own (300 with the first
  // message). Seven of the nine steps edit, so the closing check for fewer than 6 changes needs at
  // least two merges.
  const Step steps[] = {{100, "", true},          {150, "", true}, {std::nullopt, "", true},
                        {50, "", true},            {std::nullopt, "", false}, {300, "x", true},
                        {320, "x", true},          {std::nullopt, "y", false}, {std::nullopt, "", true}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    if (s.edit) {
      // The slot's lock is held just for the edit and released before commit_with, which renews
      // the transaction in this same slot.
      auto slot = doc.inner()->txn->lock();
      ASSERT_TRUE(slot->has_value());
      set(**slot, doc, map, "k", static_cast<int>(i));
    }
    // Where a message is given an origin comes with it; neither carries over.
    CommitOptions o =
        *s.msg ? CommitOptions::default_().with_commit_msg(s.msg).with_origin("sync") : CommitOptions::default_();
    o.timestamp = s.timestamp;
    doc.commit_with(std::move(o));
    // Locked again after the commit, as the slot now holds the renewed transaction. The oplog lock
    // is taken after it, and both stay held while the two are compared.
    auto slot = doc.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    const Transaction& t = **slot;
    auto g = doc.inner()->oplog->lock();
    // Both values come from the commit and are compared with a fresh lookup at the same frontiers.
    // In step 1 the commit dated 150 merges into the change dated 100, so the renewed transaction
    // must report 100.
    EXPECT_EQ(t.start_lamport(), (*g)->dag().frontiers_to_next_lamport(t.start_frontiers()));
    EXPECT_EQ(t.latest_timestamp(), (*g)->get_greatest_timestamp(t.start_frontiers()));
    // Renewed in place, it holds nothing of the committed one.
    EXPECT_FALSE(t.finished());
    EXPECT_TRUE(t.origin().empty());
    EXPECT_FALSE(t.commit_msg());
    EXPECT_FALSE(t.timestamp());
    EXPECT_TRUE(t.is_empty());
    EXPECT_TRUE(t.event_hints().empty());
    EXPECT_FALSE(t.rollback_scope());
    EXPECT_FALSE(t.commit_tip());
    // Unlike the fields above, the commit callback has to be present again after the renewal.
    EXPECT_TRUE(t.has_on_commit());
    EXPECT_EQ(t.next_counter(), t.start_counter());
    // The start must be the oplog's next free counter for this peer; a lower one would reuse ids,
    // a higher one would leave a gap.
    EXPECT_EQ(t.start_counter(), (*g)->next_id(t.peer()).counter);
    // The commit kept the count its transaction added up: a recount agrees.
    const std::int64_t kept = (*g)->visible_op_count()->load();
    // `kept` was read before this call, so the recount cannot influence the value it is compared
    // with.
    EXPECT_EQ(kept, (*g)->refresh_visible_op_count());
  }
  // The merges happened: fewer changes than edits.
  EXPECT_LT(stored_changes(doc).size(), 6u);
}

TEST(TxnCommit, ConsecutiveCommitsMergeUnlessTheirMessagesDiffer) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  // One atom per commit: counters 0 and 1 share a change, 2 stands alone with "x", and 3 and 4
  // share the one with "y".
  for (const char* msg : {"", "", "x", "y", "y"}) {
    Transaction t = open(doc);
    set(t, doc, map, "k", 1);
    if (*msg) t.set_options(CommitOptions().with_commit_msg(msg));
    commit(t);
  }
  auto changes = stored_changes(doc);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].atom_len(), 2u);
  EXPECT_EQ(changes[1].atom_len(), 1u);
  EXPECT_EQ(*changes[1].commit_msg, "x");
  EXPECT_EQ(changes[2].atom_len(), 2u);
  // The last change starts at counter 3 and depends on counter 2, the only atom of the change
  // before it.
  EXPECT_EQ(changes[2].deps, Frontiers(ID(doc.peer_id(), 2)));
}

// A commit without messages joins the change before while its timestamp is
// at most the merge interval (1000) past that change's; an earlier one
// always does, as its timestamp is raised to the version's greatest.
TEST(TxnCommit, ConsecutiveCommitsMergeWithinTheMergeInterval) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  // The distance is measured from the change's own timestamp, not from the last commit merged into
  // it: 1101 is 1 past 1100 but 1001 past 100, so it starts a change. 2101 is exactly 1000 past
  // 1101 and joins, 50 is raised and joins, and 3102 is 2001 past and starts the third.
  for (const std::int64_t ts : {100, 600, 1100, 1101, 2101, 50, 3102}) {
    Transaction t = open(doc);
    set(t, doc, map, "k", 1);
    t.set_options(CommitOptions().with_timestamp(ts));
    commit(t);
  }
  struct Stored {
    std::size_t len;
    std::int64_t timestamp;
  };
  // Length in atoms and the timestamp of the first commit in each change; later merges do not move
  // it.
  const Stored want[] = {{3, 100}, {3, 1101}, {1, 3102}};
  auto changes = stored_changes(doc);
  ASSERT_EQ(changes.size(), std::size(want));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].atom_len(), want[i].len) << i;
    EXPECT_EQ(changes[i].timestamp, want[i].timestamp) << i;
  }
}

// The fake's recording flag keeps its default of false, so the commit still stores the change and
// moves the state's frontiers to the new op, yet leaves no diff behind.
TEST(TxnCommit, ACommitThatRecordsNoEventsMakesNoDiff) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction t = open(doc);
  set(t, doc, map, "k", 1);
  commit(t);
  EXPECT_EQ(fake(doc).commits, 1);
  EXPECT_TRUE(fake(doc).recorded.empty());
  EXPECT_EQ(fake(doc).frontiers(), Frontiers(ID(doc.peer_id(), 0)));
  EXPECT_EQ(stored_changes(doc).size(), 1u);
}

// Builds an expected rope. A null `insert` or a zero `del` leaves that part out, while the retain
// is pushed even when it is 0.
delta::TextDeltaRope text_diff(std::uint64_t retain, const char* insert, std::uint64_t del,
                               event::TextMeta attr = {}) {
  delta::TextDeltaRope d;
  d.push_retain(retain, event::TextMeta());
  if (insert) d.push_insert(mavo_internal::utils::StringSlice(insert), attr);
  if (del) d.push_delete(del);
  return d;
}

// Each kind's diff, and each diff dated by its own op even where another
// container's ops come in between.
TEST(TxnCommit, HintsBecomeDiffs) {
  MavoDoc doc = new_doc();
  const auto peer = doc.peer_id();
  auto& arena = doc.inner()->arena;
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  const ContainerIdx list = root(doc, "l", ContainerType::List);
  const ContainerIdx mlist = root(doc, "ml", ContainerType::MovableList);
  const ContainerIdx tree = root(doc, "tr", ContainerType::Tree);
  const ContainerIdx counter = root(doc, "c", ContainerType::Counter);
  // The ids here are predicted from the op order: the list insert below takes counters 7 and 8,
  // and its second value is the child, so the child's id carries 8. In the same way the tree node
  // gets 12.
  const ContainerID child = ContainerID::new_normal(ID(peer, 8), ContainerType::Map);
  // No earlier op creates this element; FakeState looks nothing up, so the Set and Move below are
  // accepted without it.
  const mavo_common::IdLp elem(peer, 0);
  mavo_internal::delta::TreeDiffItem created{mavo_common::TreeID(peer, 12),
                                             mavo_internal::delta::tree_external::Create{
                                                 mavo_internal::state::TreeParentId::Root(), 0, {}}};
  // Has to be on by the time of the commit, because FakeState::commit_txn drops the diff while
  // `recording` is false.
  fake(doc).recording = true;
  Transaction t = open(doc);
  // The trailing numbers on the calls are the counters each op takes. In this fresh document with
  // one peer they are also the lamports, which the map diffs are checked against.
  auto rec = [&](ContainerIdx c, RawOpContent content, EventHint h) {
    ASSERT_TRUE(t.apply_local_op(c, std::move(content), std::move(h), doc.inner()));
  };
  using mavo_internal::container::list::ListOp;
  rec(map, map_set("a", MavoValue::from(1)), hint::Map{"a", MavoValue::from(1)});    // 0
  rec(text, text_insert("ab", 0), insert_text_hint(0, 2));                             // 1-2
  // Follows the two-atom text insert, so its diff must be dated 3. Counting the map's ops alone
  // would give 1.
  rec(map, map_set("b", std::nullopt), hint::Map{"b", std::nullopt});                  // 3
  // A backward delete of one atom at position 1 removes the "b" with counter 2; the expected diff
  // is retain 1, delete 1.
  rec(text, list_delete(ID(peer, 2), 1, -1), hint::DeleteText{{1, -1}, 1});            // 4
  rec(text, ListOp(lo::StyleStart{0, 1, "bold", MavoValue::from(true), mavo_internal::container::richtext::TextStyleInfoFlag(0x84)}),
      hint::Mark{0, 1, {"bold", MavoValue::from(true)}});                               // 5
  // The end marker takes a counter but yields no diff, which is why twelve ops lead to eleven
  // expected diffs.
  rec(text, ListOp(lo::StyleEnd{}), hint::MarkEnd{});                                  // 6
  rec(list, list_insert({MavoValue::from(1), MavoValue::from(child)}, 0), hint::InsertList{2, 0});  // 7-8
  // Counter 7 is the first of the two inserted values, at position 0, so the expected diff is a
  // delete with no retain before it.
  rec(list, list_delete(ID(peer, 7), 0, 1), hint::DeleteList{{0, 1}});                 // 9
  rec(mlist, ListOp(lo::Set{elem, MavoValue::from(5)}), hint::SetList{0, MavoValue::from(5)});  // 10
  rec(mlist, ListOp(lo::Move{0, elem, 1}), hint::Move{MavoValue::from(5), 0, 1});      // 11
  rec(tree,
      RawOpContent(std::make_shared<const mavo_internal::container::tree::TreeOp>(
          mavo_internal::container::tree::TreeOp::create(mavo_common::TreeID(peer, 12), std::nullopt, {}))),
      hint::Tree{{created}});                                                           // 12
  rec(counter, counter_add(2.5), hint::Counter{2.5});                                  // 13
  t.set_options(CommitOptions().with_origin("edit"));
  commit(t);

  // The batch is found in `taken`, not `recorded`: the state has already been drained through
  // take_events by the time the commit returns.
  ASSERT_EQ(fake(doc).taken.size(), 1u);
  const auto& batch = fake(doc).taken[0];
  EXPECT_EQ(batch.origin.as_str(), "edit");
  EXPECT_EQ(batch.trigger, event::EventTrigger::Local);
  EXPECT_EQ(batch.version.get(), Frontiers(ID(peer, 13)));
  std::vector<std::pair<ContainerIdx, event::Diff>> got;
  for (const auto& d : batch.diffs.get()) {
    EXPECT_FALSE(d.revived);
    EXPECT_EQ(d.mode, mavo_internal::diff_calc::DiffMode::Linear);
    got.emplace_back(d.idx, *d.diff.as_external());
  }

  // An absent `v` stands for a removed key, which still carries the peer and lamport of the op
  // that removed it.
  auto map_diff = [&](const char* key, std::optional<MavoValue> v, mavo_common::Lamport lamport) {
    delta::ResolvedMapDelta d;
    std::optional<mavo_internal::handler::ValueOrHandler> vh;
    if (v) vh = *v;
    d.updated.emplace(mavo_common::InternalString(key), delta::ResolvedMapValue{vh, mavo_common::IdLp(peer, lamport)});
    return event::Diff::Map(std::move(d));
  };
  event::TextMeta bold;
  bold.insert("bold", MavoValue::from(true));
  delta::TextDeltaRope mark;
  mark.push_retain(0, event::TextMeta());
  mark.push_retain(1, bold);
  delta::ListDeltaBuilder ins;
  // The plain 1 stays a value, while the child's container id is expected as an attached handler.
  ins.insert_many(std::vector<mavo_internal::handler::ValueOrHandler>{
                      MavoValue::from(1), *mavo_internal::handler::Handler::new_attached(child, doc.inner())},
                  event::ListDeltaMeta());
  delta::ListDeltaBuilder del;
  del.delete_(1);
  // Setting an element shows up as deleting the old one and inserting the new one in its place,
  // with the meta flag false; the move below has it true.
  delta::ListDeltaBuilder setl;
  setl.delete_(1);
  setl.insert(delta::ListDeltaValue{MavoValue::from(5)}, event::ListDeltaMeta{false});
  // A move from 0 to 1 is two deltas composed: take one element out at the front, then step over
  // one and put the value back. The second delta's positions refer to the list after the removal,
  // so the order matters.
  delta::ListDeltaRope moved = [] {
    delta::ListDeltaBuilder take;
    take.delete_(1);
    delta::ListDeltaBuilder put;
    put.retain(1, event::ListDeltaMeta());
    put.insert(delta::ListDeltaValue{MavoValue::from(5)}, event::ListDeltaMeta{true});
    delta::ListDeltaRope d = take.build();
    d.compose(put.build());
    return d;
  }();
  delta::TreeDiff tree_diff;
  tree_diff.diff.push_back(created);

  // Grouped by container in the order each was first touched, and by op order within a container:
  // both map diffs come first although the second was made after the text insert.
  const std::vector<std::pair<ContainerIdx, event::Diff>> want = {
      {map, map_diff("a", MavoValue::from(1), 0)},
      {map, map_diff("b", std::nullopt, 3)},
      {text, event::Diff::Text(text_diff(0, "ab", 0))},
      {text, event::Diff::Text(text_diff(1, nullptr, 1))},
      {text, event::Diff::Text(std::move(mark))},
      {list, event::Diff::List(ins.build())},
      {list, event::Diff::List(del.build())},
      {mlist, event::Diff::List(setl.build())},
      {mlist, event::Diff::List(std::move(moved))},
      {tree, event::Diff::Tree(std::move(tree_diff))},
      {counter, event::Diff::Counter(2.5)},
  };
  // Stops the test on a length mismatch, since the loop indexes both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second, want[i].second) << got[i].second.debug_string() << "\n"
                                             << want[i].second.debug_string();
  }
  EXPECT_TRUE(arena.id_to_idx(child).has_value());
  // The kept diffs hold a handler of the document, which holds the state.
  fake(doc).taken.clear();
}

TEST(TxnCommit, TypingAcrossTwoOpsIsOneTextDiff) {
  MavoDoc doc = new_doc();
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  fake(doc).recording = true;
  Transaction t = open(doc);
  // The text ops take counters 0-1 and 3, with the map's 2 in between, so they stay apart. Hints
  // are kept per container: the first ends at 3 + 2 = 5, where the second starts, so they join
  // into one.
  ASSERT_TRUE(t.apply_local_op(text, text_insert("ab", 3), insert_text_hint(3, 2), doc.inner()));
  set(t, doc, map, "k", 1);  // between: the two text ops cannot merge
  ASSERT_TRUE(t.apply_local_op(text, text_insert("c", 5), insert_text_hint(5, 1), doc.inner()));
  ASSERT_EQ(t.event_hints().at(text).size(), 1u);
  commit(t);
  const auto& diffs = fake(doc).taken.at(0).diffs.get();
  ASSERT_EQ(diffs.size(), 2u);
  delta::TextDeltaRope want;
  want.push_retain(3, event::TextMeta());
  // Both inserts sit side by side in the arena: one slice.
  want.push_insert(mavo_internal::utils::StringSlice("abc"), event::TextMeta());
  EXPECT_EQ(diffs[0].idx, text);
  EXPECT_EQ(diffs[0].diff.as_external()->debug_string(), event::Diff::Text(std::move(want)).debug_string());
}

// Map hints do not merge even for the same key, so each set keeps its own diff, and the lamports
// tell which of the two is newer.
TEST(TxnCommit, ASetKeyTwiceGivesTwoDiffsOneLamportApart) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  fake(doc).recording = true;
  Transaction t = open(doc);
  set(t, doc, map, "k", 1);
  set(t, doc, map, "k", 2);
  commit(t);
  const auto& diffs = fake(doc).taken.at(0).diffs.get();
  ASSERT_EQ(diffs.size(), 2u);
  const auto& a = diffs[0].diff.as_external()->as_map()->updated.at(mavo_common::InternalString("k"));
  const auto& b = diffs[1].diff.as_external()->as_map()->updated.at(mavo_common::InternalString("k"));
  EXPECT_EQ(b.idlp.lamport, a.idlp.lamport + 1);
  EXPECT_EQ(*b.value->as_value(), MavoValue::from(2));
}

TEST(TxnCommit, HintsThatDoNotCoverTheOpsStop) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  // Built by hand and passed straight to change_to_diff; it holds a single map op of one atom,
  // which the hints must cover exactly.
  mavo_internal::change::Change c;
  c.id = ID(1, 0);
  c.ops.push_back(mavo_internal::op::Op(0, map, mavo_internal::op::content::InnerContent(
                                                    mavo_internal::container::map::MapSet{"k", {}})));
  mavo_internal::txn::EventHints none;
  EXPECT_THROW((void)mavo_internal::txn::change_to_diff(c, none, doc.inner()), base::Panic);
  mavo_internal::txn::EventHints long_hint;
  long_hint[map].push_back(hint::InsertList{3, 0});
  // A try block instead of EXPECT_THROW, because the message is checked too: a hint of length 3
  // does not fit the op's one atom.
  try {
    (void)mavo_internal::txn::change_to_diff(c, long_hint, doc.inner());
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "Op/hint length mismatch: InsertList { len: 3, pos: 0 }");
  }
}

TEST(TxnCommit, APreCommitSubscriberSeesAndAmendsTheChange) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  std::vector<std::string> seen;
  // `len` counts the atoms of the whole change, so the two map sets below give 2. The message set
  // here ends up on the stored change.
  auto sub = doc.subscribe_pre_commit([&](const mavo_internal::txn::PreCommitCallbackPayload& p) {
    seen.push_back(p.origin + ":" + std::to_string(p.change_meta.len));
    p.modifier.set_message("amended");
    return true;
  });
  // A throwing subscriber does not stop the commit: the exception is parked in `failure`, the
  // change is stored with the amended message, and resume() rethrows the exception with its
  // original type.
  auto failing = doc.subscribe_pre_commit([](const mavo_internal::txn::PreCommitCallbackPayload&) -> bool {
    throw std::runtime_error("subscriber failed");
  });
  Transaction t = open(doc);
  set(t, doc, map, "a", 1);
  set(t, doc, map, "b", 1);
  t.set_options(CommitOptions().with_origin("o"));
  DeferredPanic failure;
  ASSERT_TRUE(t._commit(failure));
  EXPECT_TRUE(failure.has_failure());
  EXPECT_EQ(seen, std::vector<std::string>{"o:2"});
  auto changes = stored_changes(doc);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(*changes[0].commit_msg, "amended");
  EXPECT_THROW(failure.resume(), std::runtime_error);
}

TEST(TxnCommit, DroppingAnUnfinishedTransactionCommitsIt) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  // Stays subscribed over both transactions below, so each commit meets the same failure.
  auto failing = doc.subscribe_pre_commit([](const mavo_internal::txn::PreCommitCallbackPayload&) -> bool {
    throw std::runtime_error("subscriber failed");
  });
  base::log::Capture logs;
  {
    // The drop at the end of this block commits. It has no caller to hand the failure to, so it
    // logs it.
    Transaction t = open(doc);
    set(t, doc, map, "a", 1);
  }
  EXPECT_EQ(stored_changes(doc).size(), 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message,
            "a pre-commit subscriber failed while a dropped transaction committed: subscriber failed");
  {
    // Here the caller receives the failure through `failure`, so neither the commit nor the later
    // drop adds to the log.
    Transaction t = open(doc);
    set(t, doc, map, "b", 1);
    DeferredPanic failure;
    ASSERT_TRUE(t._commit(failure));
    EXPECT_TRUE(failure.has_failure());
  }
  // A committed transaction's drop does nothing more.
  EXPECT_EQ(logs.records().size(), 1u);
  // Both edits are in the history, as counters 0 and 1, despite the failing subscriber.
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID(doc.peer_id(), 1)));
}

}  // namespace
