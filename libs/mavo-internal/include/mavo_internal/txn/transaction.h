#pragma once
// The open local transaction of one document: gives each local op its id
// and lamport, applies it to the state at once, keeps its event hint, and
// commits everything as one change.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/txn/container_slots.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/span.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/change_meta.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/lock.h"
#include "mavo_internal/mavo/commit_options.h"
#include "mavo_internal/op.h"
#include "mavo_internal/txn/event_hint.h"
#include "mavo_internal/txn/txn_state.h"
#include "mavo_internal/utils/subscription.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal {
struct MavoDocInner;
}
namespace mavo_internal::container::richtext::richtext_state {
class InnerRichtextState;
}

namespace mavo_internal::txn {

using mavo::CommitOptions;
using mavo_common::Counter;
using mavo_common::IdSpan;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using version::frontiers::Frontiers;

template <class T>
using Result = base::Result<T, MavoError>;

using OpLogLock = lock::MavoMutex<std::unique_ptr<oplog::OpLog>>;
using StateLock = lock::MavoMutex<std::unique_ptr<TxnState>>;

// Called once after the change is stored, with no engine lock held. A plain
// function and its context: every commit takes one, sets one for the next
// transaction and calls one, where a std::function's manager and handler
// cost more than the call.
class OnCommitFn {
 public:
  using Fn = void (*)(void* context, const std::shared_ptr<StateLock>&, const std::shared_ptr<OpLogLock>&,
                      IdSpan);
  OnCommitFn() = default;
  OnCommitFn(std::nullptr_t) noexcept {}
  OnCommitFn(Fn fn, void* context) noexcept : fn_(fn), context_(context) {}
  explicit operator bool() const noexcept { return fn_ != nullptr; }
  void operator()(const std::shared_ptr<StateLock>& state, const std::shared_ptr<OpLogLock>& oplog,
                  IdSpan span) const {
    fn_(context_, state, oplog, span);
  }

 private:
  Fn fn_ = nullptr;
  void* context_ = nullptr;
};

using HintList = boost::container::small_vector<EventHint, 1>;

// The hints of a transaction per container, in the order the containers
// were first touched.
using EventHints = ContainerSlots<HintList>;

// A marker distinct for every live thread.
const void* current_thread_mark();

struct RollbackScope {
  // Per container touched inside the scope: its hint count at the first
  // touch and a copy of its last hint then.
  base::HashMap<ContainerIdx, std::pair<std::size_t, std::optional<EventHint>>> saved_hints;
  std::uint64_t id = 0;
  const void* thread = nullptr;
  Counter start_counter = 0;
  Lamport start_lamport = 0;
  bool broken = false;
  bool saved_first_commit_from_peer = false;
};

// What roll_back_scope took back; the caller repairs the graph and state.
struct ScopeRollback {
  Frontiers start_frontiers;
  Frontiers start_oplog_frontiers;
  PeerID peer = 0;
  change::OpVec ops;  // every op held before the rollback
  std::int64_t latest_timestamp = 0;
  Counter start_counter = 0;
  Lamport start_lamport = 0;
  Counter scope_counter = 0;
  Counter end_counter = 0;
};

// Filled by pre-commit subscribers.
struct ChangeModifierInner {
  std::optional<std::int64_t> new_timestamp;
  std::shared_ptr<const std::string> new_message;
};
class ChangeModifier {
 public:
  ChangeModifier() : inner_(std::make_shared<sync::Mutex<ChangeModifierInner>>()) {}
  void set_timestamp(std::int64_t seconds) const { inner_->lock()->new_timestamp = seconds; }
  void set_message(std::string_view text) const {
    inner_->lock()->new_message = std::make_shared<const std::string>(text);
  }
  ChangeModifierInner take() const { return std::move(*inner_->lock()); }

 private:
  std::shared_ptr<sync::Mutex<ChangeModifierInner>> inner_;
};

struct PreCommitCallbackPayload {
  change_meta::ChangeMeta change_meta;
  std::string origin;
  ChangeModifier modifier;
};

// What a commit leaves for the next transaction: the id its version ends
// at, the lamport after it and the greatest timestamp at it, so that the
// renewal reads neither the graph nor the change store.
struct CommitTip {
  mavo_common::ID last;
  Lamport next_lamport = 0;
  std::int64_t timestamp = 0;
};

// What a transaction reads when it opens, under the op-log and state locks.
struct Opening {
  PeerID peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
  Frontiers start_frontiers;
  Frontiers start_oplog_frontiers;
  std::int64_t latest_timestamp = 0;
};

// A commit that renews opens the next transaction's reads under its own
// locks instead of taking them once more.
struct Renewal {
  bool asked = false;
  // Set when the commit reached its locks and made the decision.
  bool handled = false;
  // Whether the document could be edited; then the finished transaction
  // was opened again where it lies unless `refusal` says why not. Not a
  // Result<void>: g++ zeroes one whole wherever it is built.
  bool opened = false;
  std::unique_ptr<MavoError> refusal;
  // The caller's watch, made in its frame before the commit: the commit's
  // holds take it instead of making their own.
  const base::UnwindWatch* watch = nullptr;
  // The caller's handle of the document, used when it is the transaction's
  // own: locking the weak handle again costs two atomic updates.
  const std::shared_ptr<MavoDocInner>* doc = nullptr;
};

struct TxnContainerDiff {
  ContainerIdx idx;
  event::Diff diff;
};

// The op-log and state locks of one local edit, taken once: the handler
// reads the state and records all of the edit's ops under them.
class LocalEdit {
 public:
  LocalEdit(LocalEdit&& o) noexcept
      : doc_(std::move(o.doc_)),
        matched_(o.matched_),
        watch_(o.watch_),
        live_(std::exchange(o.live_, false)),
        oplog_(std::move(o.oplog_)),
        state_(std::move(o.state_)),
        plain_root_(o.plain_root_) {}
  LocalEdit& operator=(LocalEdit&&) = delete;
  // One unwinding check for both holds: without unwinding both are released
  // here, in the members' order; while unwinding the holds poison their
  // locks as they go, as each would on its own.
  ~LocalEdit() {
    if (live_ && !watch_.unwinding()) {
      state_.unlock();
      oplog_.unlock();
    }
  }

  // Releases both holds now, in the destructor's order, on a path that did
  // not unwind: it saves the destructor's unwinding check.
  void release() noexcept {
    if (!live_) return;
    live_ = false;
    state_.unlock();
    oplog_.unlock();
  }

  TxnState& state() const { return **state_; }
  oplog::OpLog& oplog() const { return **oplog_; }
  // The edit's container is a plain root, which nothing deletes: its ops
  // skip the liveness check. The handler knows this from the id it holds.
  void set_plain_root(ContainerIdx idx) { plain_root_ = idx; }

 private:
  friend class Transaction;
  // Takes the op-log lock, then the state's, into place; with `keep` the
  // edit holds a count of the document.
  LocalEdit(const std::shared_ptr<MavoDocInner>& doc, bool keep, bool matched, base::UnwindWatch watch);

  // Keeps the locked record alive while the edit holds its locks, unless
  // the caller does.
  std::shared_ptr<MavoDocInner> doc_;
  // Whether the document is the transaction's; ops of another one fail.
  bool matched_;
  // The watch both holds were taken with.
  base::UnwindWatch watch_;
  bool live_ = true;
  lock::MavoMutexGuard<std::unique_ptr<oplog::OpLog>> oplog_;
  lock::MavoMutexGuard<std::unique_ptr<TxnState>> state_;
  std::optional<ContainerIdx> plain_root_;
};

class Transaction {
 public:
  static Result<Transaction> new_with_origin(const std::shared_ptr<MavoDocInner>& doc,
                                             mavo_common::InternalString origin);
  // Opens the transaction where it will live; `tip` is the previous
  // commit's, used when the state's version still ends at it.
  static Result<void> open_in(std::optional<Transaction>& slot, const std::shared_ptr<MavoDocInner>& doc,
                              mavo_common::InternalString origin, const CommitTip* tip);
  // The locked part of an opening: marks the state as in a transaction.
  // `next` is the op log's next id of its peer when the caller knows it.
  static Result<Opening> read_opening(oplog::OpLog& oplog, TxnState& state, mavo_common::InternalString origin,
                                      const CommitTip* tip, const mavo_common::ID* next = nullptr);

  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  // An unfinished transaction commits; failures are logged, never thrown.
  ~Transaction();

  void set_on_commit(OnCommitFn f) { on_commit_ = std::move(f); }
  OnCommitFn take_on_commit() { return std::exchange(on_commit_, nullptr); }
  bool has_on_commit() const { return static_cast<bool>(on_commit_); }
  void set_options(CommitOptions options);
  void set_default_options(CommitOptions options);
  // Absent fields keep the transaction's values. In line: a plain commit
  // gives none, and learning so should cost no call.
  void apply_given_options(const CommitOptions& options) {
    if (options.origin) origin_ = *options.origin;
    if (options.timestamp) timestamp_ = options.timestamp;
    if (options.commit_msg) commit_msg_ = options.commit_msg;
  }

  Result<void> apply_local_op(ContainerIdx container, op::RawOpContent content, EventHint hint,
                              const std::shared_ptr<MavoDocInner>& doc);
  // Locks the handler's document for an edit. Ops recorded through an edit
  // of another document than the transaction's fail with UnmatchedContext.
  LocalEdit begin_local_edit(const std::shared_ptr<MavoDocInner>& doc);
  // The same for a caller that keeps `doc` alive while the edit lives: the
  // edit takes no count of its own.
  LocalEdit begin_borrowed_local_edit(const std::shared_ptr<MavoDocInner>& doc);
  // With the caller's watch (see base::PoisonMutex::lock). In line: every
  // text edit comes here.
  LocalEdit begin_borrowed_local_edit(const std::shared_ptr<MavoDocInner>& doc, base::UnwindWatch watch) {
    if (!doc) no_live_document();
    // The same record has the same control block: no need to lock the weak handle.
    const bool matched = !doc_.owner_before(doc) && !doc.owner_before(doc_);
    return LocalEdit(doc, false, matched, watch);
  }
  LocalEdit begin_local_edit(const std::shared_ptr<MavoDocInner>& doc, base::UnwindWatch watch);
  // Records one op under the edit's locks, as apply_local_op does.
  Result<void> apply_local_op(LocalEdit& edit, ContainerIdx container, op::RawOpContent&& content, EventHint&& hint);
  // The same for a text insert into `text`, the container's state that the
  // handler holds under the edit: the bytes go to the arena without a raw
  // op's copy, and the state is not looked up again. False with the error
  // put into `err` when it fails: a result built on success would zero-fill
  // its error storage on every keystroke.
  bool apply_local_text_insert(LocalEdit& edit, ContainerIdx container,
                               container::richtext::richtext_state::InnerRichtextState& text,
                               std::string_view bytes, std::uint32_t unicode_len, std::uint32_t pos,
                               hint::InsertText&& hint, Result<void>& err);
  // The same for text without styles at `pos`, which is also its event
  // position: the hint is built only where it does not extend the last one.
  bool apply_local_plain_text_insert(LocalEdit& edit, ContainerIdx container,
                                     container::richtext::richtext_state::InnerRichtextState& text,
                                     std::string_view bytes, std::uint32_t unicode_len, std::uint32_t pos,
                                     Result<void>& err);
  // The same for a text delete of `span`'s entities.
  bool apply_local_text_delete(LocalEdit& edit, ContainerIdx container,
                               container::richtext::richtext_state::InnerRichtextState& text,
                               const container::list::list_op::DeleteSpanWithId& span, hint::DeleteText&& hint,
                               Result<void>& err);

  void begin_rollback_scope(std::uint64_t id);
  void end_rollback_scope(std::uint64_t id);
  bool rollback_scope_is_intact(std::uint64_t id) const;
  ScopeRollback roll_back_scope(std::uint64_t id);

  // Options back: nothing was committed, carry them over. None: committed,
  // or nothing to do. A pre-commit subscriber's failure lands in `failure`.
  // With `renew` asked, the next transaction's reads are made under the
  // commit's own locks, when the document can be edited.
  Result<std::optional<CommitOptions>> _commit(utils::subscription::DeferredPanic& failure,
                                               Renewal* renew = nullptr);
  // What _commit does for an unfinished transaction of `doc` without ops
  // or callback, the renewal asked or not, keeping the options in place
  // rather than handing them back.
  void renew_idle(const MavoDocInner& doc, Renewal& renew);

  // ---- reads ----
  PeerID peer() const { return peer_; }
  const mavo_common::InternalString& origin() const { return origin_; }
  const std::optional<std::int64_t>& timestamp() const { return timestamp_; }
  const std::shared_ptr<const std::string>& commit_msg() const { return commit_msg_; }
  Counter start_counter() const { return start_counter_; }
  Counter next_counter() const { return next_counter_; }
  Lamport start_lamport() const { return start_lamport_; }
  Lamport next_lamport() const { return next_lamport_; }
  const Frontiers& start_frontiers() const { return start_frontiers_; }
  const Frontiers& start_oplog_frontiers() const { return start_oplog_frontiers_; }
  std::int64_t latest_timestamp() const { return latest_timestamp_; }
  const change::OpVec& local_ops() const { return local_ops_.ops; }
  const EventHints& event_hints() const { return event_hints_; }
  const std::optional<RollbackScope>& rollback_scope() const { return rollback_scope_; }
  bool is_empty() const { return local_ops_.ops.empty(); }
  bool finished() const { return finished_; }
  bool first_commit_from_peer() const { return first_commit_from_peer_; }
  void clear_first_commit_from_peer() { first_commit_from_peer_ = false; }
  const SharedArena& arena() const { return arena_; }
  std::weak_ptr<MavoDocInner> doc() const { return doc_; }
  IdSpan id_span() const { return IdSpan(peer_, start_counter_, next_counter_); }
  // Set by a commit that knows what the next transaction would look up.
  const std::optional<CommitTip>& commit_tip() const { return tip_; }

  // Only this class can name the key: optional::emplace may build one.
  class Key {
    friend class Transaction;
    Key() = default;
  };
  Transaction(Key, SharedArena arena) : arena_(std::move(arena)) {}

 private:
  // Takes the document's arena at once: a default arena would be built and
  // thrown away on every opening.
  explicit Transaction(SharedArena arena) : arena_(std::move(arena)) {}
  Result<void> open(const std::shared_ptr<MavoDocInner>& doc, mavo_common::InternalString origin,
                    const CommitTip* tip);
  [[noreturn, gnu::cold]] static void no_live_document();
  void take_opening(const std::shared_ptr<MavoDocInner>& doc, Opening&& opening);
  // A commit's renewal under its own locks: unless a callback of its own is
  // still to run, the finished transaction is opened again where it lies,
  // keeping its buffers. `next` is the op log's next id of the peer.
  void renew_in_place(Renewal* renew, const MavoDocInner& doc, oplog::OpLog& oplog, TxnState& state,
                      const mavo_common::ID* next);
  // read_opening's reads, taken straight into this finished transaction;
  // the error when they fail, else null (no result to build on success).
  std::unique_ptr<MavoError> reopen_under_locks(oplog::OpLog& oplog, TxnState& state, const mavo_common::ID* next);
  // A commit without ops past its options: the state out of its
  // transaction and, with `renew`, the renewal under both locks.
  void close_empty(const MavoDocInner& doc, Renewal* renew);
  // Back to what a newly built transaction of the same document holds.
  void reset_for_reuse();
  // The checks before an op of `len` atoms is recorded through the edit;
  // `empty_sized` is an empty insert or delete, which stops.
  Result<void> check_local_op(const LocalEdit& edit, ContainerIdx container, std::size_t len, bool empty_sized);
  // Gives the applied op its place: ids, version, hint and the local ops.
  void record_local_op(LocalEdit& edit, ContainerIdx container, op::Op&& arena_op, std::size_t len, EventHint&& hint);
  // The same without the op, which the caller then adds to the local ops.
  void record_local_version(LocalEdit& edit, ContainerIdx container, std::size_t len, EventHint&& hint);
  // Its parts: the ids and versions of `len` new atoms, and the container's
  // hints, saved first for an open rollback scope.
  void advance_local_version(LocalEdit& edit, std::size_t len);
  HintList& hints_to_change(ContainerIdx container);
  // The same in line for the text edits: outside a rollback scope nothing
  // is saved, and the one container's slot is found without a call.
  [[gnu::always_inline]] HintList& text_hints(ContainerIdx container) {
    return rollback_scope_ ? hints_to_change(container) : event_hints_[container];
  }
  // The body of both text inserts; `add_hint` records the hint.
  template <class AddHint>
  bool text_insert_with(LocalEdit& edit, ContainerIdx container,
                        container::richtext::richtext_state::InnerRichtextState& text, std::string_view bytes,
                        std::uint32_t unicode_len, std::uint32_t pos, AddHint&& add_hint, Result<void>& err);

  std::weak_ptr<MavoDocInner> doc_;
  PeerID peer_ = 0;
  mavo_common::InternalString origin_;
  std::optional<std::int64_t> timestamp_;
  std::shared_ptr<const std::string> commit_msg_;
  Counter start_counter_ = 0;
  Counter next_counter_ = 0;
  Lamport start_lamport_ = 0;
  Lamport next_lamport_ = 0;
  Frontiers start_frontiers_;
  Frontiers start_oplog_frontiers_;
  std::int64_t latest_timestamp_ = 0;
  // Only its ops are used: they merge by the change's own rule.
  change::Change local_ops_;
  EventHints event_hints_;
  SharedArena arena_;
  OnCommitFn on_commit_;
  std::optional<RollbackScope> rollback_scope_;
  bool finished_ = false;
  bool first_commit_from_peer_ = false;
  std::optional<CommitTip> tip_;
};

// The hints and ops of a committed change as per-container diffs; each
// hint's diff takes the lamport of its own first op.
Result<std::vector<TxnContainerDiff>> change_to_diff(const change::Change& change,
                                                     EventHints hints,
                                                     const std::shared_ptr<MavoDocInner>& doc);

}  // namespace mavo_internal::txn
