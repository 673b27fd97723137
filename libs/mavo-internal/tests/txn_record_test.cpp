/*
 * Checks what a transaction keeps while edits are applied and before it commits: counters,
 * lamports, merged ops and hints, the pending node in the graph, and the locks an edit holds. An
 * applied op must advance these together, and a refused one must leave them alone. The later tests
 * open a rollback scope, edit and roll back, which cuts ops and hints to the point where the scope
 * began but leaves the graph as it was. A transaction that goes out of scope commits, so several
 * checks look at the document or the log after a drop.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "txn_fixture.h"

namespace {

using namespace txn_fixture;
using mavo_internal::txn::DeleteSpan;
using mavo_internal::txn::Transaction;

std::vector<MavoValue> ints(int n) {
  std::vector<MavoValue> v;
  for (int i = 0; i < n; ++i) v.push_back(MavoValue::from(i));
  return v;
}

// The returned transaction commits when it is dropped, so the block a test keeps it in decides
// when that happens.
Transaction open(MavoDoc& doc) {
  auto t = doc.txn_with_origin("");
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// Cleared slots are empty and find nothing, also past the size where
// entries get an index; new entries then come in order again.
TEST(ContainerSlots, ClearForgetsEntriesAndTheirIndex) {
  // Small and large sizes, so that finding an entry is tried both without and with the index.
  for (std::uint32_t n : {1u, 3u, 20u}) {
    SCOPED_TRACE(n);
    mavo_internal::txn::ContainerSlots<int> slots;
    for (std::uint32_t i = 0; i < n; ++i) slots[ContainerIdx::from_raw(i)] = static_cast<int>(i);
    slots.clear();
    EXPECT_TRUE(slots.empty());
    // An index left over from before the clear would still find these.
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(slots.find(ContainerIdx::from_raw(i)), nullptr);
    // Refilled from the highest index down, so iteration must follow insertion order, not key
    // order. `i-- > 0` tests before it decrements, which lets the unsigned counter stop after 0.
    for (std::uint32_t i = n; i-- > 0;) slots[ContainerIdx::from_raw(i)] = static_cast<int>(i) + 100;
    // Starts at n, so the first comparison is with n - 1, the first key put back.
    std::uint32_t expect = n;
    for (const auto& [idx, v] : slots) {
      EXPECT_EQ(idx, ContainerIdx::from_raw(--expect));
      EXPECT_EQ(v, static_cast<int>(expect) + 100);
    }
    EXPECT_EQ(slots.at(ContainerIdx::from_raw(0)), 100);
  }
}

// An edit releases both of its holds: itself when nothing unwinds, the holds
// (poisoning both locks) when a failure unwinds through it. An edit made
// while an earlier failure unwinds, or moved on, poisons nothing.
TEST(TxnRecord, AnEditPoisonsItsLocksOnlyWhenAFailureUnwindsThroughIt) {
  enum class Way { Returns, Moved, Throws, DuringUnwinding };
  using mavo_internal::txn::LocalEdit;
  for (Way way : {Way::Returns, Way::Moved, Way::Throws, Way::DuringUnwinding}) {
    SCOPED_TRACE(static_cast<int>(way));
    MavoDoc doc = new_doc();
    auto inner = doc.inner();
    Transaction t = open(doc);
    // Makes an edit from a destructor, so that it begins and ends while another exception is
    // already unwinding. Asking merely whether some exception is in flight would then poison the
    // locks by mistake.
    struct EditOnUnwind {
      Transaction& t;
      std::shared_ptr<mavo_internal::MavoDocInner> doc;
      ~EditOnUnwind() { LocalEdit e = t.begin_local_edit(doc); }
    };
    try {
      if (way == Way::DuringUnwinding) {
        // Destroyed by the throw on the next line, before the handler is reached.
        EditOnUnwind late{t, inner};
        throw std::runtime_error("earlier");
      }
      LocalEdit edit = t.begin_local_edit(inner);
      // `moved` dies at the end of this statement and releases the holds; `edit` is destroyed
      // later without them and must not release them twice.
      if (way == Way::Moved) LocalEdit moved(std::move(edit));
      // Thrown while `edit` holds both locks, so its destructor runs as part of the unwinding:
      // this is the one case that poisons.
      if (way == Way::Throws) throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    const bool poisoned = way == Way::Throws;
    EXPECT_EQ(inner->oplog->is_poisoned(), poisoned);
    EXPECT_EQ(inner->state->is_poisoned(), poisoned);
    // Released either way: is_locked also reports a free poisoned lock.
    EXPECT_EQ(inner->oplog->is_locked(), poisoned);
    EXPECT_EQ(inner->state->is_locked(), poisoned);
    // After the failure the next edit on this document is turned down with a panic when it tries
    // to begin.
    if (poisoned) {
      EXPECT_THROW(t.begin_local_edit(inner), base::Panic);
    }
  }
}

TEST(TxnRecord, IdsLamportsAndTheDependencyChain) {
  MavoDoc doc = new_doc();
  const auto peer = doc.peer_id();
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  {
    Transaction t = open(doc);
    EXPECT_EQ(t.start_counter(), 0);
    // "ab" takes counters 0 and 1, "c" takes 2. The second insert starts at 0 + 2, so it extends
    // the first op instead of adding another.
    ASSERT_TRUE(t.apply_local_op(text, text_insert("ab", 0), insert_text_hint(0, 2), doc.inner()));
    EXPECT_TRUE(t.first_commit_from_peer());
    ASSERT_TRUE(t.apply_local_op(text, text_insert("c", 2), insert_text_hint(2, 1), doc.inner()));
    // Typing right after itself: one op, one hint.
    ASSERT_EQ(t.local_ops().size(), 1u);
    ASSERT_EQ(t.event_hints().at(text).size(), 1u);
    const auto* h = t.event_hints().at(text)[0].get_if<hint::InsertText>();
    EXPECT_EQ(h->event_len, 3u);
    EXPECT_EQ(h->unicode_len, 3u);
    EXPECT_EQ(t.next_counter(), 3);
    EXPECT_EQ(t.next_lamport(), 3u);
    auto& s = fake(doc);
    // Merging affects the transaction's own op list; the state is still given each edit
    // separately, the second with id and lamport 2.
    ASSERT_EQ(s.applied.size(), 2u);
    EXPECT_EQ(s.applied[1].id, ID(peer, 2));
    EXPECT_EQ(s.applied[1].lamport, 2u);
    EXPECT_EQ(s.frontiers(), Frontiers(ID(peer, 2)));
    // The graph already counts the uncommitted ops: the peer's end counter is 3, and the pending
    // node has no dependencies, since the history was empty before.
    auto g = doc.inner()->oplog->lock();
    EXPECT_EQ(*(*g)->dag().vv().get(peer), 3);
    EXPECT_EQ((*g)->dag().pending_txn_node()->deps(), Frontiers());
    EXPECT_EQ((*g)->visible_op_count()->load(), 3);
  }
  // The dropped transaction committed; the next one continues it.
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID(peer, 2)));
  Transaction t = open(doc);
  EXPECT_EQ(t.start_counter(), 3);
  EXPECT_EQ(t.start_lamport(), 3u);
  EXPECT_EQ(t.start_frontiers(), Frontiers(ID(peer, 2)));
  // "x" goes to 0 and "y" to 5, so neither their ops nor their hints can join.
  ASSERT_TRUE(t.apply_local_op(text, text_insert("x", 0), insert_text_hint(0, 1), doc.inner()));
  EXPECT_FALSE(t.first_commit_from_peer());
  ASSERT_TRUE(t.apply_local_op(text, text_insert("y", 5), insert_text_hint(5, 1), doc.inner()));
  EXPECT_EQ(t.local_ops().size(), 2u);
  EXPECT_EQ(t.event_hints().at(text).size(), 2u);
  // Declared after `t`, so it is destroyed first and the oplog is unlocked before the drop of `t`
  // commits.
  auto g = doc.inner()->oplog->lock();
  const auto& node = (*g)->dag().pending_txn_node();
  // Both ops sit in one pending node, which depends on the version the transaction started from.
  EXPECT_EQ(node->deps(), Frontiers(ID(peer, 2)));
  EXPECT_EQ(node->len(), 2u);
}

// `merged` is read only when `merges` is true.
struct SpanCase {
  DeleteSpan a, b;
  bool merges;
  DeleteSpan merged;
};

TEST(TxnRecord, DeleteSpanAdjacency) {
  // The first number is the position, the second the length, negative for backward. A forward
  // delete leaves its position in place, so the next must start at the same one: {5, 2} and {5, 3}
  // give {5, 5}. A backward one moves down by its length: 9 - 2 = 7, so {7, -3} continues {9, -2}
  // to {9, -5}. Longer spans of opposite directions stay apart.
  const SpanCase cases[] = {
      {{5, -1}, {4, -1}, true, {5, -2}},   // backspace twice
      {{5, 1}, {5, 1}, true, {5, 2}},      // delete key twice
      {{5, 1}, {5, 3}, true, {5, 4}},      // then a longer forward span
      {{5, -1}, {4, -3}, true, {5, -4}},   // then a longer backward span
      {{5, 3}, {5, 1}, true, {5, 4}},      // a forward run then one more
      {{5, -3}, {2, -1}, true, {5, -4}},   // a backward run then one more
      {{5, 2}, {5, 3}, true, {5, 5}},
      {{9, -2}, {7, -3}, true, {9, -5}},
      {{5, -1}, {6, -1}, false, {}},
      {{5, 1}, {7, 1}, false, {}},
      {{5, 2}, {6, 2}, false, {}},
      {{5, 2}, {5, -2}, false, {}},
      {{5, -2}, {4, -2}, false, {}},
  };
  // One table serves both text and list hints, which must follow the same adjacency rule.
  for (const SpanCase& c : cases) {
    EventHint text(hint::DeleteText{c.a, static_cast<std::size_t>(c.a.atom_len())});
    EventHint next(hint::DeleteText{c.b, static_cast<std::size_t>(c.b.atom_len())});
    EventHint list(hint::DeleteList{c.a});
    EventHint list_next(hint::DeleteList{c.b});
    SCOPED_TRACE(text.debug_string() + " then " + next.debug_string());
    ASSERT_EQ(text.can_merge(next), c.merges);
    ASSERT_EQ(list.can_merge(list_next), c.merges);
    // merge_right is called just for pairs that can_merge accepts; on two map hints, which it does
    // not accept, the next test expects a panic.
    if (!c.merges) continue;
    text.merge_right(next);
    list.merge_right(list_next);
    EXPECT_EQ((text.get_if<hint::DeleteText>()->span), c.merged);
    EXPECT_EQ(text.get_if<hint::DeleteText>()->unicode_len, c.merged.atom_len());
    EXPECT_EQ((list.get_if<hint::DeleteList>()->span), c.merged);
  }
}

TEST(TxnRecord, WhichHintsMerge) {
  mavo_internal::delta::text::StyleMeta bold;
  bold.map.emplace("bold", mavo_internal::delta::text::StyleMetaItem{0, 1, MavoValue::from(true)});
  struct Case {
    EventHint a, b;
    bool merges;
  };
  // The two insert hints order their fields differently: InsertText starts with the position,
  // InsertList with the length. So text {2, 3, ...} covers 2 up to 5 and joins at 5, while list
  // {2, 4} covers 4 up to 6 and joins at 6. Meeting positions are not enough for text, as the
  // styles must match too.
  const Case cases[] = {
      {hint::InsertText{2, 3, 3, {}}, hint::InsertText{5, 1, 1, {}}, true},
      {hint::InsertText{2, 3, 3, {}}, hint::InsertText{4, 1, 1, {}}, false},
      {hint::InsertText{2, 3, 3, {}}, hint::InsertText{5, 1, 1, bold}, false},
      {hint::InsertText{2, 3, 3, bold}, hint::InsertText{5, 1, 1, bold}, true},
      // An empty style map given is the same as none.
      {hint::InsertText{2, 3, 3, {}}, hint::InsertText{5, 1, 1, mavo_internal::delta::text::StyleMeta()}, true},
      {hint::InsertList{2, 4}, hint::InsertList{1, 6}, true},
      {hint::InsertList{2, 4}, hint::InsertList{1, 5}, false},
      {hint::Map{"a", MavoValue::from(1)}, hint::Map{"a", MavoValue::from(2)}, false},
      {hint::Counter{1}, hint::Counter{2}, false},
      {hint::DeleteList{{3, 1}}, hint::DeleteText{{3, 1}, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug_string() + " then " + c.b.debug_string());
    EXPECT_EQ(c.a.can_merge(c.b), c.merges);
  }
  EventHint list(hint::InsertList{2, 4});
  list.merge_right(hint::InsertList{1, 6});
  EXPECT_EQ(list.get_if<hint::InsertList>()->len, 3u);
  EventHint map(hint::Map{"a", MavoValue::from(1)});
  EXPECT_THROW(map.merge_right(hint::Map{"a", std::nullopt}), base::Panic);
}

TEST(TxnRecord, DebugForms) {
  EXPECT_EQ(EventHint(hint::MarkEnd{}).debug_string(), "MarkEnd");
  EXPECT_EQ((EventHint(hint::InsertList{2, 4}).debug_string()), "InsertList { len: 2, pos: 4 }");
  EXPECT_EQ(EventHint(hint::Counter{1.5}).debug_string(), "Counter(1.5)");
  const DeleteSpan span{3, -2};
  // The span is printed in its own debug form, so the expected text is put together from that.
  EXPECT_EQ(EventHint(hint::DeleteList{span}).debug_string(), "DeleteList(" + span.debug_string() + ")");
}

// A refused op records nothing: counters, hints, ops and the graph stay.
TEST(TxnRecord, RefusedOpsLeaveTheTransactionAsItWas) {
  MavoDoc doc = new_doc();
  MavoDoc other = new_doc();
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  const ContainerIdx gone = root(doc, "gone", ContainerType::Map);
  Transaction t = open(doc);
  // The baseline for the refusals below: one op of two atoms with one hint.
  ASSERT_TRUE(t.apply_local_op(text, text_insert("ab", 0), insert_text_hint(0, 2), doc.inner()));
  // Marks the container as deleted in the fake, which reports it through is_deleted.
  fake(doc).deleted.insert(gone.raw());

  // `run` is called later, inside the loop, and the cases share one open transaction. A refusal
  // that left something behind would fail its own checks and those of the cases after it.
  struct Case {
    const char* name;
    std::function<base::Result<void, MavoError>()> run;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another document",
       [&] { return t.apply_local_op(text, text_insert("x", 2), insert_text_hint(2, 1), other.inner()); },
       "Context's client_id(" + std::to_string(other.peer_id()) + ") does not match Container's client_id(" +
           std::to_string(doc.peer_id()) + ")"},
      {"an edit locked on another document",
       [&] {
         // The locks taken belong to the other document, so the mismatch is reported when the edit
         // is used, not when it begins.
         mavo_internal::txn::LocalEdit edit = t.begin_local_edit(other.inner());
         return t.apply_local_op(edit, text, text_insert("x", 2), insert_text_hint(2, 1));
       },
       "Context's client_id(" + std::to_string(other.peer_id()) + ") does not match Container's client_id(" +
           std::to_string(doc.peer_id()) + ")"},
      {"a deleted container",
       [&] { return t.apply_local_op(gone, map_set("k", MavoValue::from(1)), hint::Map{"k", MavoValue::from(1)},
                                     doc.inner()); },
       MavoError::ContainerDeleted(ContainerID::new_root("gone", ContainerType::Map)).to_string()},
      {"the state refuses",
       [&] {
         // This refusal comes from inside the state's apply_local_op, so counters, hints and the
         // graph must not have moved by then, or must be put back.
         fake(doc).refuse_next = true;
         return t.apply_local_op(text, text_insert("x", 2), insert_text_hint(2, 1), doc.inner());
       },
       "Invalid argument (refused by the state)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
    // Still the 2 from "ab": a refused op uses up no counter.
    EXPECT_EQ(t.next_counter(), 2);
    EXPECT_EQ(t.next_lamport(), 2u);
    EXPECT_EQ(t.local_ops().size(), 1u);
    EXPECT_EQ(t.event_hints().size(), 1u);
    EXPECT_EQ(t.event_hints().at(text)[0].get_if<hint::InsertText>()->event_len, 2u);
    EXPECT_EQ(fake(doc).applied.size(), 1u);
    EXPECT_EQ(fake(doc).frontiers(), Frontiers(ID(doc.peer_id(), 1)));
  }
  // The first two cases must not reach the other document's state either.
  EXPECT_EQ(fake(other).applied.size(), 0u);
  // A zero-length insert is a broken invariant.
  EXPECT_THROW((void)t.apply_local_op(text, text_insert("", 2), insert_text_hint(2, 0), doc.inner()),
               base::Panic);
}

TEST(TxnRecord, TheDeletedContainerErrorNamesTheContainer) {
  MavoDoc doc = new_doc();
  const ContainerIdx gone = root(doc, "gone", ContainerType::Map);
  fake(doc).deleted.insert(gone.raw());
  Transaction t = open(doc);
  // An absent value removes a key; that is an edit too and is refused on a deleted container.
  auto r = t.apply_local_op(gone, map_set("k", std::nullopt), hint::Map{"k", std::nullopt}, doc.inner());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::ContainerDeleted);
  EXPECT_EQ(r.error().to_string(), MavoError::ContainerDeleted(ContainerID::new_root("gone", ContainerType::Map))
                                       .to_string());
  EXPECT_EQ(t.next_counter(), 0);
}

// Puts a remote change into the history: `len` atoms by `peer`, lamport `lamport`.
void add_remote_change(MavoDoc& doc, mavo_common::PeerID peer, std::int64_t len, mavo_common::Lamport lamport) {
  const ContainerIdx list = root(doc, "imported", ContainerType::List);
  mavo_internal::change::Change c;
  c.id = ID(peer, 0);
  c.lamport = lamport;
  // One delete op spans `len` atoms without any content, so the history can reach counters near
  // the limit without storing that many values.
  c.ops.push_back(mavo_internal::op::Op(
      0, list,
      mavo_internal::op::content::InnerContent(mavo_internal::container::list::InnerListOp(
          lo::Delete{lo::DeleteSpanWithId{ID(9, 0), lo::DeleteSpan{0, len}}}))));
  // The change goes into the oplog alone. The state does not learn of it, so callers set the
  // state's frontiers themselves.
  auto g = doc.inner()->oplog->lock();
  (*g)->insert_new_change(std::move(c), false);
}

TEST(TxnRecord, CounterAndLamportOverflowIsRefused) {
  const std::string text = "Transaction error (the peer's counter or the lamport would overflow)";
  {
    MavoDoc doc = new_doc();
    const auto peer = doc.peer_id();
    // The history fills counters 0 to near - 1, which leaves room for exactly three more atoms.
    const std::int64_t near = std::numeric_limits<std::int32_t>::max() - 3;
    add_remote_change(doc, peer, near, 0);
    // Points at the last atom of the remote change, so that the transaction opened below starts
    // after it.
    fake(doc).set_frontiers(Frontiers(ID(peer, static_cast<std::int32_t>(near - 1))));
    const ContainerIdx list = root(doc, "l", ContainerType::List);
    Transaction t = open(doc);
    ASSERT_EQ(t.next_counter(), near);
    // near + 4 is one past the int32 maximum. The refusal must come before anything is recorded,
    // so the hints and the state's log stay empty.
    auto big = t.apply_local_op(list, list_insert(ints(4), 0), hint::InsertList{4, 0}, doc.inner());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().to_string(), text);
    EXPECT_EQ(t.next_counter(), near);
    EXPECT_TRUE(t.event_hints().empty());
    EXPECT_TRUE(fake(doc).applied.empty());
    // Ending exactly at the maximum is allowed; after that not even one atom fits.
    ASSERT_TRUE(t.apply_local_op(list, list_insert(ints(3), 0), hint::InsertList{3, 0}, doc.inner()));
    EXPECT_EQ(t.next_counter(), std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(t.apply_local_op(list, counter_add(1), hint::Counter{1}, doc.inner()));
  }
  {
    MavoDoc doc = new_doc();
    // The remote change sits at near - 1, so the next lamport is near: two more atoms reach the
    // maximum and the third is refused. This peer's own counters start at 0 here, so it is the
    // lamport that stops the op.
    const mavo_common::Lamport near = std::numeric_limits<mavo_common::Lamport>::max() - 2;
    add_remote_change(doc, 5, 1, near - 1);
    fake(doc).set_frontiers(Frontiers(ID(5, 0)));
    const ContainerIdx map = root(doc, "m", ContainerType::Map);
    Transaction t = open(doc);
    ASSERT_EQ(t.next_lamport(), near);
    ASSERT_TRUE(t.apply_local_op(map, map_set("a", MavoValue::from(1)), hint::Map{"a", MavoValue::from(1)},
                                 doc.inner()));
    ASSERT_TRUE(t.apply_local_op(map, map_set("a", MavoValue::from(2)), hint::Map{"a", MavoValue::from(2)},
                                 doc.inner()));
    auto r = t.apply_local_op(map, map_set("a", MavoValue::from(3)), hint::Map{"a", MavoValue::from(3)},
                              doc.inner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), text);
    EXPECT_EQ(t.next_lamport(), std::numeric_limits<mavo_common::Lamport>::max());
  }
}

TEST(TxnRecord, SecondTransactionIsRefusedAndTheFirstGoesOn) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction t = open(doc);
  // The refusal must not clear the in-transaction flag or disturb the first transaction, which
  // goes on editing below.
  auto second = doc.txn_with_origin("x");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Each AppState can only have one transaction at a time");
  EXPECT_TRUE(t.apply_local_op(map, map_set("a", MavoValue::from(1)), hint::Map{"a", MavoValue::from(1)},
                               doc.inner()));
  EXPECT_TRUE(fake(doc).in_txn());
}

TEST(TxnRecord, OptionsAreSetOrOnlyFilled) {
  MavoDoc doc = new_doc();
  Transaction t = open(doc);
  t.set_options(mavo_internal::mavo::CommitOptions().with_origin("o").with_commit_msg("m").with_timestamp(7));
  EXPECT_EQ(t.origin().as_str(), "o");
  EXPECT_EQ(*t.commit_msg(), "m");
  EXPECT_EQ(t.timestamp(), 7);
  // Defaults fill only what is unset. All three options are set already, so "p", "n" and 8 are
  // ignored.
  t.set_default_options(mavo_internal::mavo::CommitOptions().with_origin("p").with_commit_msg("n").with_timestamp(8));
  EXPECT_EQ(t.origin().as_str(), "o");
  EXPECT_EQ(*t.commit_msg(), "m");
  EXPECT_EQ(t.timestamp(), 7);
  // set_options replaces the whole set: giving an origin alone clears the message and the
  // timestamp.
  t.set_options(mavo_internal::mavo::CommitOptions().with_origin("q"));
  EXPECT_EQ(t.origin().as_str(), "q");
  EXPECT_EQ(t.commit_msg(), nullptr);
  EXPECT_EQ(t.timestamp(), std::nullopt);
  // Clears everything first, so the defaults that follow do take effect.
  t.set_options(mavo_internal::mavo::CommitOptions());
  t.set_default_options(mavo_internal::mavo::CommitOptions().with_origin("p").with_timestamp(8));
  EXPECT_EQ(t.origin().as_str(), "p");
  EXPECT_EQ(t.timestamp(), 8);
}

// ---- rollback scopes ----

TEST(TxnRecord, RollbackRightAfterBeginKeepsEverything) {
  MavoDoc doc = new_doc();
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  Transaction t = open(doc);
  ASSERT_TRUE(t.apply_local_op(text, text_insert("ab", 0), insert_text_hint(0, 2), doc.inner()));
  // The scope begins at counter 2, right after "ab", and nothing is in it when it is rolled back.
  t.begin_rollback_scope(1);
  EXPECT_TRUE(t.rollback_scope_is_intact(1));
  EXPECT_FALSE(t.rollback_scope_is_intact(2));
  auto r = t.roll_back_scope(1);
  EXPECT_EQ(r.scope_counter, 2);
  EXPECT_EQ(r.end_counter, 2);
  // The result lists the transaction's ops as they stood at the rollback, so it is not empty even
  // though nothing was undone.
  EXPECT_EQ(r.ops.size(), 1u);
  EXPECT_EQ(t.next_counter(), 2);
  EXPECT_EQ(t.next_lamport(), 2u);
  EXPECT_EQ(t.local_ops().size(), 1u);
  EXPECT_EQ(t.event_hints().at(text)[0].get_if<hint::InsertText>()->event_len, 2u);
  EXPECT_FALSE(t.rollback_scope().has_value());
  // A rollback closes its scope, so the same id cannot be rolled back twice.
  EXPECT_THROW(t.roll_back_scope(1), base::Panic);
}

TEST(TxnRecord, RollbackCutsTheStraddlingOpAndRestoresHints) {
  MavoDoc doc = new_doc();
  const auto peer = doc.peer_id();
  const ContainerIdx text = root(doc, "t", ContainerType::Text);
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction t = open(doc);
  ASSERT_TRUE(t.apply_local_op(text, text_insert("ab", 0), insert_text_hint(0, 2), doc.inner()));
  // Begins at counter 2. "c" then takes 2 and the map set takes 3, so the rollback has to drop
  // those two counters.
  t.begin_rollback_scope(7);
  // Merges into the op before the scope: the op now straddles it.
  ASSERT_TRUE(t.apply_local_op(text, text_insert("c", 2), insert_text_hint(2, 1), doc.inner()));
  ASSERT_TRUE(t.apply_local_op(map, map_set("k", MavoValue::from(1)), hint::Map{"k", MavoValue::from(1)},
                               doc.inner()));
  ASSERT_EQ(t.local_ops().size(), 2u);
  ASSERT_EQ(t.event_hints().at(text)[0].get_if<hint::InsertText>()->event_len, 3u);
  auto r = t.roll_back_scope(7);
  EXPECT_EQ(r.peer, peer);
  EXPECT_EQ(r.start_counter, 0);
  EXPECT_EQ(r.scope_counter, 2);
  EXPECT_EQ(r.end_counter, 4);
  // Both ops are reported, including the one that began before the scope.
  EXPECT_EQ(r.ops.size(), 2u);
  ASSERT_EQ(t.local_ops().size(), 1u);
  // The merged op "abc" is cut back to its two atoms from before the scope, and its hint shrinks
  // with it from 3 to 2.
  EXPECT_EQ(t.local_ops()[0].atom_len(), 2u);
  EXPECT_EQ(t.next_counter(), 2);
  EXPECT_EQ(t.next_lamport(), 2u);
  // The map was first touched inside the scope, so its entry goes away entirely instead of staying
  // as an empty list.
  EXPECT_EQ(t.event_hints().count(map), 0u);
  ASSERT_EQ(t.event_hints().at(text).size(), 1u);
  EXPECT_EQ(t.event_hints().at(text)[0].get_if<hint::InsertText>()->event_len, 2u);
  // Left unrepaired, the graph refuses the change: the drop logs, never throws.
  base::log::Capture logs;
  { Transaction dropped = std::move(t); }
  // The graph still counts four atoms for this peer while the transaction has two left, so the
  // commit made by the drop stops at that mismatch.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message,
            "commit of a dropped transaction stopped: a local change does not end at its peer's version");
}

// Past a handful of containers the hints are found through an index, which a
// rollback that drops containers must rebuild.
TEST(TxnRecord, HintsOfManyContainersSurviveARollback) {
  MavoDoc doc = new_doc();
  std::vector<ContainerIdx> maps;
  for (int i = 0; i < 12; ++i) {
    maps.push_back(root(doc, ("m" + std::to_string(i)).c_str(), ContainerType::Map));
  }
  auto set = [&](Transaction& t, ContainerIdx m, const char* key) {
    ASSERT_TRUE(t.apply_local_op(m, map_set(key, MavoValue::from(1)), hint::Map{key, MavoValue::from(1)},
                                 doc.inner()));
  };
  Transaction t = open(doc);
  // Ten containers have a hint before the scope. Inside it, maps 10 and 11 are new and map 3 gets
  // a second hint, so the rollback must both drop entries and shorten one in the middle.
  for (int i = 0; i < 10; ++i) set(t, maps[i], "a");
  t.begin_rollback_scope(1);
  set(t, maps[10], "b");
  set(t, maps[3], "b");
  set(t, maps[11], "b");
  ASSERT_EQ(t.event_hints().size(), 12u);
  EXPECT_EQ(t.event_hints().at(maps[3]).size(), 2u);
  t.roll_back_scope(1);
  EXPECT_EQ(t.event_hints().size(), 10u);
  EXPECT_EQ(t.event_hints().count(maps[10]), 0u);
  EXPECT_EQ(t.event_hints().count(maps[11]), 0u);
  for (int i = 0; i < 10; ++i) {
    // Looks up each survivor again; map 3 has lost its "b" and is back to "a" alone.
    ASSERT_EQ(t.event_hints().at(maps[i]).size(), 1u) << i;
    EXPECT_EQ(t.event_hints().at(maps[i])[0].get_if<hint::Map>()->key, mavo_common::InternalString("a")) << i;
  }
  EXPECT_THROW((void)t.event_hints().at(maps[11]), std::out_of_range);
  // Dropping a transaction after a rollback logs a stopped commit, as the test before shows; the
  // capture collects that message.
  base::log::Capture quiet;
  { Transaction dropped = std::move(t); }
}

TEST(TxnRecord, ScopesAreReplacedAndClosedById) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction t = open(doc);
  t.begin_rollback_scope(1);
  ASSERT_TRUE(t.apply_local_op(map, map_set("a", MavoValue::from(1)), hint::Map{"a", MavoValue::from(1)},
                               doc.inner()));
  EXPECT_TRUE(t.first_commit_from_peer());
  // A new scope replaces the open one and begins at counter 1, after the first op.
  t.begin_rollback_scope(2);
  EXPECT_FALSE(t.rollback_scope_is_intact(1));
  // Id 1 is no longer open, so ending it has no effect on scope 2.
  t.end_rollback_scope(1);
  EXPECT_TRUE(t.rollback_scope_is_intact(2));
  ASSERT_TRUE(t.apply_local_op(map, map_set("b", MavoValue::from(1)), hint::Map{"b", MavoValue::from(1)},
                               doc.inner()));
  t.roll_back_scope(2);
  // The first op stays; its hint list keeps exactly its one hint.
  EXPECT_EQ(t.next_counter(), 1);
  EXPECT_EQ(t.event_hints().at(map).size(), 1u);
  // Rolling back "b" leaves "a" uncommitted in the same transaction, so this is still the peer's
  // first commit.
  EXPECT_TRUE(t.first_commit_from_peer());
  t.begin_rollback_scope(3);
  t.end_rollback_scope(3);
  EXPECT_FALSE(t.rollback_scope().has_value());
  base::log::Capture quiet;
  { Transaction dropped = std::move(t); }
}

#if !defined(__EMSCRIPTEN__)
TEST(TxnRecord, AnOpFromAnotherThreadBreaksTheScope) {
  MavoDoc doc = new_doc();
  const ContainerIdx map = root(doc, "m", ContainerType::Map);
  Transaction t = open(doc);
  t.begin_rollback_scope(1);
  // Joined before `t` is used again, so the two threads do not touch it at once. The op itself
  // succeeds; what it breaks is the scope, which was begun on the main thread.
  std::thread other([&] {
    EXPECT_TRUE(t.apply_local_op(map, map_set("a", MavoValue::from(1)), hint::Map{"a", MavoValue::from(1)},
                                 doc.inner()));
  });
  other.join();
  EXPECT_FALSE(t.rollback_scope_is_intact(1));
  // A broken scope cannot be rolled back, but it can still be ended. Ending undoes nothing, so the
  // other thread's op stays and the next counter is 1.
  EXPECT_THROW(t.roll_back_scope(1), base::Panic);
  t.end_rollback_scope(1);
  EXPECT_EQ(t.next_counter(), 1);
}
#endif

}  // namespace
