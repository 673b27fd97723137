#include "mavo_internal/txn/transaction.h"

#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/doc_state.h"

namespace mavo_internal::txn {

namespace {

constexpr std::int64_t kMaxCounter = std::numeric_limits<Counter>::max();
constexpr std::int64_t kMaxLamport = std::numeric_limits<Lamport>::max();

// List and text inserts and deletes must cover something.
bool is_sized_list_op(const op::RawOpContent& content) {
  const auto* list = content.get_if<container::list::ListOp>();
  if (list == nullptr) return false;
  return list->get_if<container::list::list_op::RemoteInsert>() != nullptr ||
         list->get_if<container::list::list_op::Delete>() != nullptr;
}

// The arena's form of an op. A text insert (every keystroke) is read in
// place, as inner_convert_op would convert it, rather than through a copy
// of the raw op.
op::Op arena_form(const SharedArena& arena, const op::RawOpContent& content, Counter counter, ContainerIdx idx,
                  base::UnwindWatch watch) {
  namespace lo = container::list::list_op;
  const auto* list = content.get_if<container::list::ListOp>();
  const auto* ins = list ? list->get_if<lo::RemoteInsert>() : nullptr;
  const auto* text = ins ? std::get_if<lo::ListInsertSlice::Text>(&ins->slice.v) : nullptr;
  if (text == nullptr) return arena.inner_convert_op(content, counter, idx);
  auto [slice, range] = arena.alloc_str_with_slice(text->text, watch);
  (void)range;
  return op::Op(counter, idx,
                op::content::InnerContent(lo::InnerListOp(
                    lo::InsertText{std::move(slice), text->unicode_len, static_cast<std::uint32_t>(ins->pos)})));
}

// The state's reads and writes on every opening and local op: straight to
// the document state where the interface is its plain adapter, doing what
// the adapter's overrides do.
bool state_in_txn(const TxnState& s) {
  const state::DocState* d = s.direct_state();
  return d != nullptr ? d->in_txn : s.in_txn();
}
void set_state_in_txn(TxnState& s, bool on) {
  if (state::DocState* d = s.direct_state()) {
    d->in_txn = on;
  } else {
    s.set_in_txn(on);
  }
}
const Frontiers& state_frontiers(const TxnState& s) {
  const state::DocState* d = s.direct_state();
  return d != nullptr ? d->frontiers : s.frontiers();
}
PeerID state_peer(const TxnState& s) {
  const state::DocState* d = s.direct_state();
  return d != nullptr ? d->peer->load() : s.peer();
}

// Whether check_local_op passes at once, read without building its result:
// the usual keystroke on a plain root.
bool local_op_is_clear(bool matched, bool in_scope, const std::optional<ContainerIdx>& plain_root,
                       ContainerIdx container, std::size_t len, Counter next_counter, Lamport next_lamport) {
  return matched && !in_scope && len > 0 && plain_root == container &&
         static_cast<std::uint64_t>(len) <= static_cast<std::uint64_t>(kMaxCounter - next_counter) &&
         static_cast<std::uint64_t>(len) <= static_cast<std::uint64_t>(kMaxLamport - next_lamport);
}

// Change::push_op for a text insert built where it is stored: it extends
// the last op when it continues it, else is built in place at the end.
// In line in both text inserts: called, it costs a frame per keystroke.
[[gnu::always_inline]] inline void push_text_insert(change::OpVec& ops, Counter counter, ContainerIdx container,
                                                   base::BytesSlice&& slice, std::uint32_t unicode_len,
                                                   std::uint32_t pos) {
  namespace lo = container::list::list_op;
  if (!ops.empty()) {
    op::Op& last = ops.back();
    auto* list = last.content.get_if<lo::InnerListOp>();
    auto* t = list != nullptr ? list->get_if<lo::InsertText>() : nullptr;
    if (t != nullptr && last.container == container &&
        std::int64_t{last.counter} + std::int64_t{t->unicode_len} == std::int64_t{counter} &&
        std::size_t{t->pos} + t->unicode_len == pos && t->slice.try_join(slice)) {
      t->unicode_len += unicode_len;
      return;
    }
  }
  ops.emplace_back(counter, container, std::in_place, std::in_place_type<lo::InnerListOp>,
                   std::in_place_type<lo::InsertText>, lo::InsertText{std::move(slice), unicode_len, pos});
}

// The same for a text delete.
void push_text_delete(change::OpVec& ops, Counter counter, ContainerIdx container,
                      const container::list::list_op::DeleteSpanWithId& span) {
  namespace lo = container::list::list_op;
  if (!ops.empty()) {
    op::Op& last = ops.back();
    auto* list = last.content.get_if<lo::InnerListOp>();
    auto* d = list != nullptr ? list->get_if<lo::Delete>() : nullptr;
    if (d != nullptr && last.container == container &&
        std::int64_t{last.counter} + static_cast<std::int64_t>(d->span.atom_len()) == std::int64_t{counter} &&
        d->span.can_merge(span)) {
      d->span.merge(span);
      return;
    }
  }
  ops.emplace_back(counter, container, std::in_place, std::in_place_type<lo::InnerListOp>,
                   std::in_place_type<lo::Delete>, lo::Delete{span});
}

// EventHint::can_merge and merge_right for a text insert, read straight
// from the hint kinds; `make` builds the hint only where it starts a new one.
template <class SameStyles, class Make>
void add_insert_hint_with(HintList& hints, std::uint32_t pos, std::uint32_t event_len, std::uint32_t unicode_len,
                          SameStyles&& same_styles, Make&& make) {
  if (!hints.empty()) {
    hint::InsertText* last = hints.back().get_if_mut<hint::InsertText>();
    if (last != nullptr && std::uint64_t{last->pos} + last->event_len == pos && same_styles(last->styles)) {
      last->event_len += event_len;  // unsigned: wraps
      last->unicode_len += unicode_len;
      return;
    }
  }
  hints.emplace_back(make());
}

void add_insert_hint(HintList& hints, hint::InsertText&& h) {
  add_insert_hint_with(
      hints, h.pos, h.event_len, h.unicode_len, [&](const auto& styles) { return styles == h.styles; },
      [&] { return std::move(h); });
}

// A hint without styles at event position `pos`.
void add_plain_insert_hint(HintList& hints, std::uint32_t pos, std::uint32_t len) {
  add_insert_hint_with(
      hints, pos, len, len, [](const auto& styles) { return styles.is_empty(); },
      [&] { return hint::InsertText{pos, len, len, {}}; });
}

// The same for a text delete.
void add_delete_hint(HintList& hints, hint::DeleteText&& h) {
  if (!hints.empty()) {
    hint::DeleteText* last = hints.back().get_if_mut<hint::DeleteText>();
    if (last != nullptr && delete_spans_adjacent(last->span, h.span)) {
      last->unicode_len += h.unicode_len;
      last->span.merge(h.span);
      return;
    }
  }
  hints.emplace_back(std::move(h));
}

}  // namespace

const void* current_thread_mark() {
  thread_local const char mark = 0;
  return &mark;
}

Result<Transaction> Transaction::new_with_origin(const std::shared_ptr<MavoDocInner>& doc,
                                                 mavo_common::InternalString origin) {
  Transaction t(doc->arena);
  if (auto r = t.open(doc, std::move(origin), nullptr); !r) {
    t.finished_ = true;
    return base::Err(std::move(r).error());
  }
  return t;
}

Result<void> Transaction::open_in(std::optional<Transaction>& slot, const std::shared_ptr<MavoDocInner>& doc,
                                  mavo_common::InternalString origin, const CommitTip* tip) {
  slot.emplace(Key{}, doc->arena);
  if (auto r = slot->open(doc, std::move(origin), tip); !r) {
    slot->finished_ = true;
    slot.reset();
    return r;
  }
  BASE_RETURN_OK(Result<void>);
}

namespace {
const std::uint64_t kDefaultOriginWord = mavo_common::InternalString().data().inline_word();
// A renewal opens without an origin: one empty name serves them all, built
// once at start rather than tested for on every renewal.
const mavo_common::InternalString kNoOrigin;
}  // namespace

// In line in the renewal, its one caller: the call's frame costs as much as
// most of the resets.
[[gnu::always_inline]] inline void Transaction::reset_for_reuse() {
  // Every field a new transaction would not hold; the opening sets the rest.
  // The handles are reset only when set: after a plain commit most are empty.
  // The empty inline word is the default name: testing for it reads no text.
  if (origin_.is_interned() || origin_.data().inline_word() != kDefaultOriginWord) {
    origin_ = mavo_common::InternalString();
  }
  timestamp_.reset();
  if (commit_msg_) commit_msg_.reset();
  local_ops_.ops.clear();
  local_ops_.lamport = 0;
  // The deps are kept: the commit sets them before anything reads them.
  local_ops_.timestamp = 0;
  if (local_ops_.commit_msg) local_ops_.commit_msg.reset();
  event_hints_.clear();
  if (on_commit_) on_commit_ = nullptr;
  rollback_scope_.reset();
  finished_ = false;
  first_commit_from_peer_ = false;
  tip_.reset();
}

namespace {
// Where the next change starts: what every opening reads under both locks.
struct OpeningIds {
  PeerID peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
  std::int64_t latest_timestamp = 0;
};

// Marks the state as in a transaction and reads the ids; on an error the
// state is left out of it again. Inlined into both openings: the renewal
// after every commit runs it, and the call with its result costs as much as
// the reads.
[[gnu::always_inline]] inline Result<OpeningIds> read_opening_ids(oplog::OpLog& oplog, TxnState& state, const mavo_common::InternalString& origin,
                                    const CommitTip* tip, const mavo_common::ID* next) {
  if (state_in_txn(state)) return base::Err(MavoError::DuplicatedTransactionError());
  if (state::DocState* d = state.direct_state()) {
    // Its own first test, read here: without recording it returns at once.
    if (d->event_recorder.recording) d->pre_txn(origin, event::EventTrigger::Local);
  } else {
    state.pre_txn(origin, event::EventTrigger::Local);
  }
  set_state_in_txn(state, true);

  OpeningIds o;
  o.peer = state_peer(state);
  const Frontiers& at = state_frontiers(state);
  o.counter = next != nullptr && next->peer == o.peer ? next->counter : oplog.next_id(o.peer).counter;
  const mavo_common::ID* single = at.as_single();
  if (tip != nullptr && single != nullptr && *single == tip->last) {
    o.lamport = tip->next_lamport;
    o.latest_timestamp = tip->timestamp;
  } else {
    std::tie(o.lamport, o.latest_timestamp) = oplog.next_lamport_and_greatest_timestamp(at);
  }
  if (auto checked = oplog.check_change_greater_than_last_peer_id(o.peer, o.counter, at); !checked) {
    set_state_in_txn(state, false);
    return base::Err(std::move(checked).error());
  }
  return o;
}
}  // namespace

Result<Opening> Transaction::read_opening(oplog::OpLog& oplog, TxnState& state, mavo_common::InternalString origin,
                                          const CommitTip* tip, const mavo_common::ID* next) {
  BASE_TRY(ids, read_opening_ids(oplog, state, origin, tip, next));
  // Copied into place: assigning into empty frontiers costs more.
  return Opening{.peer = ids.peer,
                 .counter = ids.counter,
                 .lamport = ids.lamport,
                 .start_frontiers = state_frontiers(state),
                 .start_oplog_frontiers = oplog.dag().frontiers(),
                 .latest_timestamp = ids.latest_timestamp};
}

std::unique_ptr<MavoError> Transaction::reopen_under_locks(oplog::OpLog& oplog, TxnState& state,
                                                           const mavo_common::ID* next) {
  auto read = read_opening_ids(oplog, state, kNoOrigin, tip_ ? &*tip_ : nullptr, next);
  if (!read) return std::make_unique<MavoError>(std::move(read).error());
  const OpeningIds& ids = *read;
  // Nothing can fail from here: the finished record is reset only now.
  reset_for_reuse();
  peer_ = ids.peer;
  start_counter_ = ids.counter;
  next_counter_ = ids.counter;
  start_lamport_ = ids.lamport;
  next_lamport_ = ids.lamport;
  latest_timestamp_ = ids.latest_timestamp;
  start_frontiers_ = state_frontiers(state);
  start_oplog_frontiers_ = oplog.dag().frontiers();
  local_ops_.id = mavo_common::ID(peer_, start_counter_);
  return nullptr;
}

Result<void> Transaction::open(const std::shared_ptr<MavoDocInner>& doc, mavo_common::InternalString origin,
                               const CommitTip* tip) {
  std::optional<Result<Opening>> read;
  {
    auto oplog_guard = doc->oplog->lock();
    auto state_guard = doc->state->lock();
    read.emplace(read_opening(**oplog_guard, **state_guard, std::move(origin), tip));
  }
  if (!*read) return base::Err(std::move(*read).error());
  take_opening(doc, std::move(**read));
  BASE_RETURN_OK(Result<void>);
}

void Transaction::take_opening(const std::shared_ptr<MavoDocInner>& doc, Opening&& opening) {
  // Opened again in place, it names the record already.
  if (doc_.owner_before(doc) || doc.owner_before(doc_)) doc_ = doc;
  peer_ = opening.peer;
  start_counter_ = opening.counter;
  start_lamport_ = opening.lamport;
  latest_timestamp_ = opening.latest_timestamp;
  start_frontiers_ = std::move(opening.start_frontiers);
  start_oplog_frontiers_ = std::move(opening.start_oplog_frontiers);
  next_counter_ = start_counter_;
  next_lamport_ = start_lamport_;
  local_ops_.id = mavo_common::ID(peer_, start_counter_);
}

Transaction::Transaction(Transaction&& o) noexcept
    : doc_(std::move(o.doc_)),
      peer_(o.peer_),
      origin_(std::move(o.origin_)),
      timestamp_(o.timestamp_),
      commit_msg_(std::move(o.commit_msg_)),
      start_counter_(o.start_counter_),
      next_counter_(o.next_counter_),
      start_lamport_(o.start_lamport_),
      next_lamport_(o.next_lamport_),
      start_frontiers_(std::move(o.start_frontiers_)),
      start_oplog_frontiers_(std::move(o.start_oplog_frontiers_)),
      latest_timestamp_(o.latest_timestamp_),
      local_ops_(std::move(o.local_ops_)),
      event_hints_(std::move(o.event_hints_)),
      arena_(o.arena_),
      on_commit_(std::move(o.on_commit_)),
      rollback_scope_(std::move(o.rollback_scope_)),
      finished_(o.finished_),
      first_commit_from_peer_(o.first_commit_from_peer_),
      tip_(o.tip_) {
  // The moved-from shell must not commit again.
  o.finished_ = true;
}

Transaction::~Transaction() {
  if (finished_) return;
  // Nothing may leave a destructor: the failure is logged instead.
  try {
    utils::subscription::DeferredPanic failure;
    auto r = _commit(failure);
    if (!r) {
      base::log::error("mavo::txn", "commit of a dropped transaction failed: " + r.error().to_string());
    }
    if (failure.has_failure()) {
      try {
        failure.resume();
      } catch (const std::exception& e) {
        base::log::error("mavo::txn",
                         std::string("a pre-commit subscriber failed while a dropped transaction committed: ") +
                             e.what());
      } catch (...) {
        base::log::error("mavo::txn",
                         "a pre-commit subscriber failed while a dropped transaction committed");
      }
    }
  } catch (const std::exception& e) {
    base::log::error("mavo::txn", std::string("commit of a dropped transaction stopped: ") + e.what());
  } catch (...) {
    base::log::error("mavo::txn", "commit of a dropped transaction stopped");
  }
}

void Transaction::set_options(CommitOptions options) {
  origin_ = options.origin ? std::move(*options.origin) : mavo_common::InternalString();
  commit_msg_ = std::move(options.commit_msg);
  timestamp_ = options.timestamp;
}

void Transaction::set_default_options(CommitOptions options) {
  if (origin_.empty()) {
    origin_ = options.origin ? std::move(*options.origin) : mavo_common::InternalString();
  }
  if (!commit_msg_) commit_msg_ = std::move(options.commit_msg);
  if (!timestamp_) timestamp_ = options.timestamp;
}

LocalEdit Transaction::begin_local_edit(const std::shared_ptr<MavoDocInner>& doc) {
  // One watch for both holds, and for the edit's release of them.
  return begin_local_edit(doc, base::UnwindWatch());
}

void Transaction::no_live_document() { base::panic("a handler without a live document was used on a document"); }

LocalEdit Transaction::begin_local_edit(const std::shared_ptr<MavoDocInner>& doc, base::UnwindWatch watch) {
  if (!doc) no_live_document();
  // The same record has the same control block: no need to lock the weak handle.
  const bool matched = !doc_.owner_before(doc) && !doc.owner_before(doc_);
  return LocalEdit(doc, true, matched, watch);
}

LocalEdit Transaction::begin_borrowed_local_edit(const std::shared_ptr<MavoDocInner>& doc) {
  return begin_borrowed_local_edit(doc, base::UnwindWatch());
}

LocalEdit::LocalEdit(const std::shared_ptr<MavoDocInner>& doc, bool keep, bool matched, base::UnwindWatch watch)
    : doc_(keep ? doc : std::shared_ptr<MavoDocInner>()),
      matched_(matched),
      watch_(watch),
      oplog_(doc->oplog->lock(watch)),
      state_(doc->state->lock(watch)) {}

Result<void> Transaction::apply_local_op(ContainerIdx container, op::RawOpContent content,
                                         EventHint hint,
                                         const std::shared_ptr<MavoDocInner>& doc) {
  std::shared_ptr<MavoDocInner> own = doc_.lock();
  if (own.get() != doc.get()) {
    const PeerID handler_peer = (*doc->state->lock())->peer();
    const PeerID txn_peer = own ? (*own->state->lock())->peer() : handler_peer;
    return base::Err(MavoError::UnmatchedContext(txn_peer, handler_peer));
  }
  LocalEdit edit = begin_local_edit(own);
  return apply_local_op(edit, container, std::move(content), std::move(hint));
}

Result<void> Transaction::check_local_op(const LocalEdit& edit, ContainerIdx container, std::size_t len,
                                         bool empty_sized) {
  if (!edit.matched_) {
    // Only this error path reads a second document's state while the
    // edit's locks are held.
    const PeerID handler_peer = edit.state().peer();
    std::shared_ptr<MavoDocInner> own = doc_.lock();
    const PeerID txn_peer = own ? (*own->state->lock())->peer() : handler_peer;
    return base::Err(MavoError::UnmatchedContext(txn_peer, handler_peer));
  }
  if (rollback_scope_ && rollback_scope_->thread != current_thread_mark()) {
    rollback_scope_->broken = true;
  }

  if (empty_sized) base::panic("assertion failed: len > 0");
  // Imported history can leave the peer's counter or the lamport near the
  // top of their range.
  if (static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(kMaxCounter - next_counter_) ||
      static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(kMaxLamport - next_lamport_)) {
    return base::Err(
        MavoError::TransactionError("the peer's counter or the lamport would overflow"));
  }

  if (edit.plain_root_ != container && edit.state().is_deleted(container)) {
    std::optional<mavo_common::ContainerID> id = arena_.get_container_id(container);
    BASE_ASSERT(id.has_value(), "a deleted container is not registered");
    return base::Err(MavoError::ContainerDeleted(*id));
  }
  BASE_RETURN_OK(Result<void>);
}

void Transaction::record_local_op(LocalEdit& edit, ContainerIdx container, op::Op&& arena_op, std::size_t len,
                                  EventHint&& hint) {
  record_local_version(edit, container, len, std::move(hint));
  local_ops_.push_op(std::move(arena_op));
}

void Transaction::advance_local_version(LocalEdit& edit, std::size_t len) {
  const Counter counter = next_counter_;
  const Counter end = static_cast<Counter>(counter + static_cast<Counter>(len));
  oplog::OpLog& oplog = edit.oplog();
  TxnState& state = edit.state();
  const bool first = local_ops_.ops.empty();
  // Once an op of the transaction is in the graph, its version holds the
  // peer: only the first op can find it missing.
  if (first && !first_commit_from_peer_ && !oplog.dag().latest_vv_contains_peer(peer_)) {
    first_commit_from_peer_ = true;
  }
  // The first op depends on the opening's version, read in place rather
  // than copied; a later one on the op before it.
  const Frontiers previous = first ? Frontiers() : Frontiers(mavo_common::ID(peer_, counter - 1));
  const Frontiers& dep = first ? start_frontiers_ : previous;
  next_counter_ = end;
  oplog.dag().update_version_on_new_local_op(dep, mavo_common::ID(peer_, counter), next_lamport_, len);
  oplog.visible_op_count()->fetch_add(static_cast<std::int64_t>(len));
  next_lamport_ += static_cast<Lamport>(len);
  const mavo_common::ID at(peer_, end - 1);
  if (state::DocState* d = state.direct_state()) {
    // The adapter's own write.
    move_to_id(d->frontiers, at);
  } else {
    state.set_frontiers(Frontiers(at));
  }
}

HintList& Transaction::hints_to_change(ContainerIdx container) {
  HintList& hints = event_hints_[container];
  if (rollback_scope_ && rollback_scope_->saved_hints.count(container) == 0) {
    std::optional<EventHint> last;
    if (!hints.empty()) last = hints.back();
    rollback_scope_->saved_hints.emplace(container, std::make_pair(hints.size(), std::move(last)));
  }
  return hints;
}

void Transaction::record_local_version(LocalEdit& edit, ContainerIdx container, std::size_t len, EventHint&& hint) {
  advance_local_version(edit, len);
  HintList& hints = hints_to_change(container);
  if (!hints.empty() && hints.back().can_merge(hint)) {
    hints.back().merge_right(hint);
  } else {
    hints.push_back(std::move(hint));
  }
}

Result<void> Transaction::apply_local_op(LocalEdit& edit, ContainerIdx container, op::RawOpContent&& content,
                                         EventHint&& hint) {
  const std::size_t len = content.atom_len();
  if (auto ok = check_local_op(edit, container, len, len == 0 && is_sized_list_op(content)); !ok) return ok;
  const Counter counter = next_counter_;
  op::RawOp raw{mavo_common::ID(peer_, counter), next_lamport_, container, std::move(content)};
  op::Op arena_op = arena_form(arena_, raw.content, counter, container, edit.watch_);
  if (auto applied = edit.state().apply_local_op(raw, arena_op); !applied) {
    return base::Err(std::move(applied).error());
  }
  record_local_op(edit, container, std::move(arena_op), len, std::move(hint));
  BASE_RETURN_OK(Result<void>);
}

template <class AddHint>
[[gnu::always_inline]] inline bool Transaction::text_insert_with(LocalEdit& edit, ContainerIdx container,
                                   container::richtext::richtext_state::InnerRichtextState& text,
                                   std::string_view bytes, std::uint32_t unicode_len, std::uint32_t pos,
                                   AddHint&& add_hint, Result<void>& err) {
  if (!local_op_is_clear(edit.matched_, rollback_scope_.has_value(), edit.plain_root_, container, unicode_len,
                         next_counter_, next_lamport_)) {
    if (auto ok = check_local_op(edit, container, unicode_len, unicode_len == 0); !ok) {
      err = std::move(ok);
      return false;
    }
  }
  const Counter counter = next_counter_;
  base::BytesSlice slice = arena_.alloc_valid_str(bytes, unicode_len, edit.watch_);
  // What the document state's local apply does with a text insert.
  text.insert_valid_text_at_entity_index(pos, slice, unicode_len, mavo_common::IdFull(peer_, next_lamport_, counter));
  advance_local_version(edit, unicode_len);
  add_hint(text_hints(container));
  push_text_insert(local_ops_.ops, counter, container, std::move(slice), unicode_len, pos);
  return true;
}

bool Transaction::apply_local_text_insert(LocalEdit& edit, ContainerIdx container,
                                          container::richtext::richtext_state::InnerRichtextState& text,
                                          std::string_view bytes, std::uint32_t unicode_len, std::uint32_t pos,
                                          hint::InsertText&& hint, Result<void>& err) {
  return text_insert_with(
      edit, container, text, bytes, unicode_len, pos,
      [&](HintList& hints) { add_insert_hint(hints, std::move(hint)); }, err);
}

bool Transaction::apply_local_plain_text_insert(LocalEdit& edit, ContainerIdx container,
                                                container::richtext::richtext_state::InnerRichtextState& text,
                                                std::string_view bytes, std::uint32_t unicode_len,
                                                std::uint32_t pos, Result<void>& err) {
  return text_insert_with(
      edit, container, text, bytes, unicode_len, pos,
      [&](HintList& hints) { add_plain_insert_hint(hints, pos, unicode_len); }, err);
}

bool Transaction::apply_local_text_delete(LocalEdit& edit, ContainerIdx container,
                                          container::richtext::richtext_state::InnerRichtextState& text,
                                          const container::list::list_op::DeleteSpanWithId& span,
                                          hint::DeleteText&& hint, Result<void>& err) {
  const std::size_t len = span.atom_len();
  if (!local_op_is_clear(edit.matched_, rollback_scope_.has_value(), edit.plain_root_, container, len, next_counter_,
                         next_lamport_)) {
    if (auto ok = check_local_op(edit, container, len, len == 0); !ok) {
      err = std::move(ok);
      return false;
    }
  }
  // What the document state's local apply does with a text delete.
  if (span.span.atom_len() > 0) {
    text.drain_by_entity_index(static_cast<std::size_t>(span.span.start()),
                               static_cast<std::size_t>(span.span.atom_len()));
  }
  const Counter counter = next_counter_;
  advance_local_version(edit, len);
  add_delete_hint(text_hints(container), std::move(hint));
  push_text_delete(local_ops_.ops, counter, container, span);
  return true;
}

// ---- rollback scopes ----

void Transaction::begin_rollback_scope(std::uint64_t id) {
  RollbackScope scope;
  scope.id = id;
  scope.thread = current_thread_mark();
  scope.start_counter = next_counter_;
  scope.start_lamport = next_lamport_;
  scope.saved_first_commit_from_peer = first_commit_from_peer_;
  rollback_scope_ = std::move(scope);
}

void Transaction::end_rollback_scope(std::uint64_t id) {
  if (rollback_scope_ && rollback_scope_->id == id) rollback_scope_.reset();
}

bool Transaction::rollback_scope_is_intact(std::uint64_t id) const {
  return rollback_scope_ && rollback_scope_->id == id && !rollback_scope_->broken;
}

ScopeRollback Transaction::roll_back_scope(std::uint64_t id) {
  if (!rollback_scope_is_intact(id)) base::panic("assertion failed: self.rollback_scope_is_intact(id)");
  RollbackScope scope = std::move(*rollback_scope_);
  rollback_scope_.reset();

  change::OpVec taken = std::move(local_ops_.ops);
  local_ops_.ops.clear();
  for (const op::Op& op : taken) {
    if (op.ctr_end() <= scope.start_counter) {
      local_ops_.push_op(op);
    } else if (op.counter < scope.start_counter) {
      local_ops_.push_op(op.slice(0, static_cast<std::size_t>(scope.start_counter - op.counter)));
    }
  }

  for (auto& [container, saved] : scope.saved_hints) {
    auto& [count, last] = saved;
    if (count == 0) {
      event_hints_.erase(container);
      continue;
    }
    HintList* found = event_hints_.find(container);
    if (found == nullptr || !last) {
      base::panic("assertion failed: self.rollback_scope_is_intact(id)");
    }
    HintList& hints = *found;
    if (hints.size() > count) hints.erase(hints.begin() + static_cast<std::ptrdiff_t>(count), hints.end());
    if (hints.empty()) base::panic("assertion failed: self.rollback_scope_is_intact(id)");
    hints.back() = std::move(*last);
  }

  const Counter end_counter = next_counter_;
  next_counter_ = scope.start_counter;
  next_lamport_ = scope.start_lamport;
  first_commit_from_peer_ = scope.saved_first_commit_from_peer;

  ScopeRollback r;
  r.start_frontiers = start_frontiers_;
  r.start_oplog_frontiers = start_oplog_frontiers_;
  r.peer = peer_;
  r.ops = std::move(taken);
  r.latest_timestamp = latest_timestamp_;
  r.start_counter = start_counter_;
  r.start_lamport = start_lamport_;
  r.scope_counter = scope.start_counter;
  r.end_counter = end_counter;
  return r;
}

}  // namespace mavo_internal::txn
