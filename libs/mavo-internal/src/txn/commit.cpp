// The commit of a transaction: one change into the op log, the state out of
// its transaction, and the hints turned into the diffs of the next events.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/delta/text_delta.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/child_handler.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::txn {

namespace {

using container::list::InnerListOp;
using event::Diff;
using event::ListDeltaMeta;
using event::TextMeta;
namespace lo = container::list::list_op;

// The ops of one container in change order, consumed front to back; the
// front op may have been cut.
using OpList = boost::container::small_vector<op::Op, 1>;

struct OpQueue {
  OpList ops;
  std::size_t head = 0;
  bool empty() const { return head >= ops.size(); }
};

// The document whose handles the diffs' children are.
struct DiffDoc {
  const SharedArena& arena;
  const std::shared_ptr<MavoDocInner>& doc;
};

Result<handler::ValueOrHandler> value_or_handler(const DiffDoc& d, MavoValue value) {
  return state::to_value_or_handler(d.arena, d.doc, std::move(value));
}

const InnerListOp* list_op_of(const op::Op& op) { return op.content.get_if<InnerListOp>(); }

Result<void> hint_to_diffs(const EventHint& hint, const OpList& ops, Lamport lamport,
                           PeerID peer, ContainerIdx idx, const DiffDoc& d,
                           std::vector<TxnContainerDiff>& out) {
  const SharedArena& arena = d.arena;
  switch (hint.kind()) {
    case EventHint::Kind::Mark: {
      const auto& h = *hint.get_if<hint::Mark>();
      delta::TextDeltaRope d;
      d.push_retain(h.start, TextMeta());
      TextMeta attr;
      attr.insert(h.style.key.to_string(), h.style.value);
      d.push_retain(h.end - h.start, std::move(attr));
      out.push_back({idx, Diff::Text(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::InsertText: {
      const auto& h = *hint.get_if<hint::InsertText>();
      delta::TextDeltaRope d;
      d.push_retain(h.pos, TextMeta());
      const TextMeta attr = h.styles.is_empty() ? TextMeta() : h.styles.to_text_meta();
      for (const op::Op& op : ops) {
        const InnerListOp* l = list_op_of(op);
        const auto* text = l ? l->get_if<lo::InsertText>() : nullptr;
        if (text == nullptr) base::panic("an InsertText hint covers an op that inserts no text");
        d.push_insert(utils::StringSlice::new_(text->slice), attr);
      }
      out.push_back({idx, Diff::Text(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::DeleteText: {
      const auto& h = *hint.get_if<hint::DeleteText>();
      delta::TextDeltaRope d;
      d.push_retain(static_cast<std::uint64_t>(h.span.start()), TextMeta());
      d.push_delete(h.span.atom_len());
      out.push_back({idx, Diff::Text(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::InsertList: {
      std::size_t pos = hint.get_if<hint::InsertList>()->pos;
      for (const op::Op& op : ops) {
        const InnerListOp* l = list_op_of(op);
        const auto* ins = l ? l->get_if<lo::Insert>() : nullptr;
        if (ins == nullptr) base::panic("an InsertList hint covers an op that inserts no values");
        std::vector<handler::ValueOrHandler> values;
        values.reserve(ins->slice.len());
        for (MavoValue& v : ins->slice.values()) {
          auto vh = value_or_handler(d, std::move(v));
          if (!vh) return base::Err(std::move(vh).error());
          values.push_back(std::move(*vh));
        }
        delta::ListDeltaBuilder b;
        b.retain(pos, ListDeltaMeta());
        b.insert_many(values, ListDeltaMeta());
        pos += values.size();
        out.push_back({idx, Diff::List(b.build())});
      }
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::SetList: {
      const auto& h = *hint.get_if<hint::SetList>();
      auto vh = value_or_handler(d, h.value);
      if (!vh) return base::Err(std::move(vh).error());
      delta::ListDeltaBuilder b;
      b.retain(h.index, ListDeltaMeta());
      b.delete_(1);
      b.insert(delta::ListDeltaValue{std::move(*vh)}, ListDeltaMeta{false});
      out.push_back({idx, Diff::List(b.build())});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::Move: {
      const auto& h = *hint.get_if<hint::Move>();
      auto vh = value_or_handler(d, h.value);
      if (!vh) return base::Err(std::move(vh).error());
      delta::ListDeltaBuilder take;
      take.retain(h.from, ListDeltaMeta());
      take.delete_(1);
      delta::ListDeltaBuilder put;
      put.retain(h.to, ListDeltaMeta());
      put.insert(delta::ListDeltaValue{std::move(*vh)}, ListDeltaMeta{true});
      delta::ListDeltaRope d = take.build();
      d.compose(put.build());
      out.push_back({idx, Diff::List(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::DeleteList: {
      const auto& h = *hint.get_if<hint::DeleteList>();
      delta::ListDeltaBuilder b;
      b.retain(static_cast<std::uint64_t>(h.span.start()), ListDeltaMeta());
      b.delete_(h.span.atom_len());
      out.push_back({idx, Diff::List(b.build())});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::Map: {
      const auto& h = *hint.get_if<hint::Map>();
      delta::ResolvedMapValue entry;
      entry.idlp = mavo_common::IdLp(peer, lamport);
      if (h.value) {
        std::optional<mavo_common::ContainerID> self = arena.get_container_id(idx);
        BASE_ASSERT(self.has_value(), "a committed map is not registered");
        auto vh = value_or_handler(
            d, mavo_common::translate_mergeable_marker_value(*self, h.key.as_str(), *h.value));
        if (!vh) return base::Err(std::move(vh).error());
        entry.value = std::move(*vh);
      }
      delta::ResolvedMapDelta d;
      d.updated.emplace(h.key, std::move(entry));
      out.push_back({idx, Diff::Map(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::Tree: {
      const auto& h = *hint.get_if<hint::Tree>();
      delta::TreeDiff d;
      d.diff.assign(h.items.begin(), h.items.end());
      out.push_back({idx, Diff::Tree(std::move(d))});
      BASE_RETURN_OK(Result<void>);
    }
    case EventHint::Kind::MarkEnd:
      BASE_RETURN_OK(Result<void>);
    case EventHint::Kind::Counter:
      out.push_back({idx, Diff::Counter(hint.get_if<hint::Counter>()->amount)});
      BASE_RETURN_OK(Result<void>);
  }
  BASE_RETURN_OK(Result<void>);
}

}  // namespace

Result<std::vector<TxnContainerDiff>> change_to_diff(const change::Change& change,
                                                     EventHints hints,
                                                     const std::shared_ptr<MavoDocInner>& doc) {
  const SharedArena& arena = doc->arena;
  // Containers in the order of their first op, so events follow the edits.
  ContainerSlots<OpQueue> groups;
  for (const op::Op& op : change.ops) groups[op.container].ops.push_back(op);

  std::vector<TxnContainerDiff> out;
  for (auto& [idx, queue] : groups) {
    static const HintList kNone;
    const HintList* found = hints.find(idx);
    const HintList& list = found == nullptr ? kNone : *found;
    std::size_t next_hint = 0;
    while (!queue.empty()) {
      if (next_hint >= list.size()) base::panic("Missing hint for op");
      const EventHint& hint = list[next_hint++];
      std::size_t missing = hint.atom_len();
      OpList taken;
      // The hint's own first op dates its diff.
      const Counter first = queue.ops[queue.head].counter;
      while (missing > 0) {
        if (queue.empty()) base::panic(fmt::format("Op/hint length mismatch: {}", hint.debug_string()));
        op::Op& front = queue.ops[queue.head];
        const std::size_t n = front.atom_len();
        if (n <= missing) {
          missing -= n;
          taken.push_back(std::move(front));
          ++queue.head;
        } else {
          taken.push_back(front.slice(0, missing));
          front = front.slice(missing, n);
          missing = 0;
        }
      }
      const Lamport lamport =
          change.lamport + static_cast<Lamport>(std::int64_t{first} - std::int64_t{change.id.counter});
      auto made = hint_to_diffs(hint, taken, lamport, change.id.peer, idx, DiffDoc{arena, doc}, out);
      if (!made) return base::Err(std::move(made).error());
    }
  }
  return out;
}

// In line in both commit paths, its only callers: its frame costs as much
// as its tests.
[[gnu::always_inline]] inline void Transaction::renew_in_place(Renewal* renew, const MavoDocInner& doc,
                                                               oplog::OpLog& oplog, TxnState& state,
                                                               const mavo_common::ID* next) {
  // The reset would drop the callback: the caller opens a new one then.
  if (on_commit_) return;
  renew->handled = true;
  if (!can_edit(doc)) return;
  renew->opened = true;
  renew->refusal = reopen_under_locks(oplog, state, next);
}

void Transaction::close_empty(const MavoDocInner& doc, Renewal* renew) {
  // The state's version did not move: the next transaction starts alike.
  if (const mavo_common::ID* at = start_frontiers_.as_single()) {
    tip_ = CommitTip{*at, start_lamport_, latest_timestamp_};
  }
  if (renew != nullptr) {
    auto oplog_guard = doc.oplog->lock();
    auto state_guard = doc.state->lock();
    (*state_guard)->set_in_txn(false);
    renew_in_place(renew, doc, **oplog_guard, **state_guard, nullptr);
    // Reached without unwinding: released in the destructors' order,
    // without their unwinding checks.
    state_guard.unlock();
    oplog_guard.unlock();
  } else {
    (*doc.state->lock())->set_in_txn(false);
  }
}

void Transaction::renew_idle(const MavoDocInner& doc, Renewal& renew) {
  // The usual idle record carries no options: none to hold aside, and the
  // renewal leaves it as the holding would.
  if (!commit_msg_ && !timestamp_ && origin_.empty()) {
    finished_ = true;
    close_empty(doc, renew.asked ? &renew : nullptr);
    return;
  }
  // Held aside from the reset, where a commit would carry them out and
  // give them back; an empty origin comes back as the default name.
  mavo_common::InternalString origin;
  if (!origin_.empty()) origin = std::move(origin_);
  std::shared_ptr<const std::string> msg = std::move(commit_msg_);
  const std::optional<std::int64_t> timestamp = timestamp_;
  finished_ = true;
  close_empty(doc, renew.asked ? &renew : nullptr);
  if (!renew.opened || renew.refusal) return;
  origin_ = std::move(origin);
  commit_msg_ = std::move(msg);
  timestamp_ = timestamp;
}

Result<std::optional<CommitOptions>> Transaction::_commit(
    utils::subscription::DeferredPanic& failure, Renewal* renew) {
  if (finished_) return std::optional<CommitOptions>();
  // The caller's handle keeps the record alive as a lock of ours would.
  const std::shared_ptr<MavoDocInner>* given_doc = renew != nullptr ? renew->doc : nullptr;
  std::shared_ptr<MavoDocInner> locked;
  if (given_doc == nullptr || !*given_doc || doc_.owner_before(*given_doc) || given_doc->owner_before(doc_)) {
    locked = doc_.lock();
    given_doc = &locked;
  }
  const std::shared_ptr<MavoDocInner>& doc = *given_doc;
  if (!doc) return std::optional<CommitOptions>();
  finished_ = true;
  const base::UnwindWatch* given = renew != nullptr ? renew->watch : nullptr;
  if (renew != nullptr && !renew->asked) renew = nullptr;

  if (local_ops_.ops.empty()) {
    // Read before a renewal resets the options.
    CommitOptions carried;
    if (!origin_.empty()) carried.origin = origin_;
    carried.commit_msg = commit_msg_;
    carried.timestamp = timestamp_;
    carried.immediate_renew = true;
    close_empty(*doc, renew);
    return std::optional<CommitOptions>(std::move(carried));
  }

  // The transaction's own record becomes the change: its ops stay where
  // they were recorded, and the op log takes the change without a copy.
  change::Change& change = local_ops_;
  // The one-id start goes over the one-id deps that the last commit's merge
  // left in place, as a commit per edit finds them: no form to move.
  if (const mavo_common::ID* at = start_frontiers_.as_single()) {
    move_to_id(change.deps, *at);
  } else {
    change.deps = std::move(start_frontiers_);
  }
  change.id = mavo_common::ID(peer_, start_counter_);
  change.lamport = start_lamport_;
  // The change is parked in the op log only for pre-commit subscribers to
  // see and amend; with none, it goes straight to the insertion below.
  const bool announce = !doc->pre_commit_subs.inner().is_empty();
  // The timestamp flag is an atomic cell the op log shares with the
  // document: reading it needs no lock.
  const std::int64_t ts = timestamp_ ? *timestamp_ : configure::commit_time_candidate(doc->config);
  change.timestamp = std::max(ts, latest_timestamp_);
  change.commit_msg = std::move(commit_msg_);
  // The announcement's records are built only on its branch: an empty
  // optional of them is zeroed whole.
  std::optional<ChangeModifier> modifier;
  if (announce) {
    change_meta::ChangeMeta meta = change_meta::ChangeMeta::from_change(change);
    (*doc->oplog->lock())->commit_slot() = std::move(change);
    modifier.emplace();
    PreCommitCallbackPayload payload{std::move(meta), origin_.to_string(), *modifier};
    failure.run([&] { doc->pre_commit_subs.emit(UnitKey{}, std::move(payload)); });
  }

  {
    // One watch for both holds, and explicit releases at the end: each
    // unwinding check is a thread-local look-up in the C++ runtime.
    const base::UnwindWatch watch = given != nullptr ? *given : base::UnwindWatch();
    auto oplog_guard = doc->oplog->lock(watch);
    oplog::OpLog& oplog = **oplog_guard;
    auto state_guard = doc->state->lock(watch);
    TxnState& state = **state_guard;
    // The parked change is used where it lies and the slot emptied after
    // the insertion: an optional change of our own would be zeroed whole.
    // Without subscribers whatever was left in the slot is dropped, as a
    // parking would have dropped it.
    std::optional<change::Change>& slot = oplog.commit_slot();
    if (!announce && slot) [[unlikely]] slot.reset();
    if (announce && !slot) {
      state.set_in_txn(false);
      return base::Err(MavoError::Unknown(mavo_common::format_internal_error_message(
          "missing uncommitted change while committing transaction", BASE_HERE())));
    }
    change::Change& c = announce ? *slot : change;
    if (modifier) {
      ChangeModifierInner amended = modifier->take();
      if (amended.new_message) c.commit_msg = std::move(amended.new_message);
      if (amended.new_timestamp) c.timestamp = *amended.new_timestamp;
    }

    // The plain adapter's state is read and written without its virtual calls.
    state::DocState* direct = state.direct_state();
    std::optional<std::vector<event::InternalContainerDiff>> diffs;
    if (direct != nullptr ? direct->event_recorder.recording : state.is_recording()) {
      auto made = change_to_diff(c, std::exchange(event_hints_, {}), doc);
      if (made) {
        diffs.emplace();
        diffs->reserve(made->size());
        for (TxnContainerDiff& d : *made) {
          event::InternalContainerDiff icd;
          icd.idx = d.idx;
          icd.revived = false;
          icd.diff = event::DiffVariant(std::move(d.diff));
          icd.mode = diff_calc::DiffMode::Linear;
          diffs->push_back(std::move(icd));
        }
      } else {
        // The change is stored whatever happens to its events.
        base::log::error("mavo::txn", "the events of a commit were dropped: " + made.error().to_string());
      }
    }
    // One walk over the ops for both ends; the transaction's own record
    // spans exactly the counters it handed out.
    const std::size_t len = announce ? c.atom_len() : static_cast<std::size_t>(next_counter_ - start_counter_);
    const mavo_common::ID last(c.id.peer, c.id.counter + static_cast<Counter>(len) - 1);
    const Lamport next_lamport = c.lamport + static_cast<Lamport>(len);
    // The visible op count took each op as the transaction recorded it.
    if (auto stored = oplog.insert_new_change(std::move(c), true, true, &watch, len)) {
      tip_ = CommitTip{last, next_lamport, *stored};
    }
    if (announce) slot.reset();
    if (diffs) {
      std::optional<event::InternalDocDiff> doc_diff(std::in_place);
      doc_diff->origin = origin_;
      doc_diff->trigger = event::EventTrigger::Local;
      doc_diff->diffs = event::MaybeOwned<std::vector<event::InternalContainerDiff>>(std::move(*diffs));
      doc_diff->version = event::MaybeOwned<Frontiers>(oplog.dag().frontiers());
      state.commit_txn(Frontiers(last), std::move(doc_diff));
    } else if (direct != nullptr) {
      // DocState::commit_txn without a diff.
      direct->in_txn = false;
      move_to_id(direct->frontiers, last);
    } else {
      state.commit_txn(Frontiers(last), std::nullopt);
    }
    if (renew != nullptr) {
      // The stored change ends its peer's version in the op log.
      const mavo_common::ID next(last.peer, last.counter + 1);
      renew_in_place(renew, *doc, oplog, state, &next);
    }
    state_guard.unlock();
    oplog_guard.unlock();
  }
  // What the op log left of the moved ops.
  local_ops_.ops.clear();

  if (on_commit_) {
    if (doc->txn->is_locked()) base::panic("assertion failed: !doc.txn.is_locked()");
    OnCommitFn f = std::exchange(on_commit_, nullptr);
    f(doc->state, doc->oplog, IdSpan(peer_, start_counter_, next_counter_));
  }
  return std::optional<CommitOptions>();
}

}  // namespace mavo_internal::txn
