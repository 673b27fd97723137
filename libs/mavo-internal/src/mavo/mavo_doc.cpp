#include "mavo_internal/mavo_doc.h"

#include <iterator>
#include <limits>

#if defined(__EMSCRIPTEN__)
#include <unistd.h>
#else
#include <sys/random.h>
#endif

#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "doc_internal.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/mavo/doc_state_adapter.h"

namespace mavo_internal {

namespace {

using utils::subscription::DeferredPanic;
using utils::subscription::Subscription;

constexpr PeerID kReservedPeer = std::numeric_limits<PeerID>::max();

void log_failure(std::string_view what, std::exception_ptr p) {
  try {
    std::rethrow_exception(std::move(p));
  } catch (const std::exception& e) {
    base::log::error("mavo::doc", std::string(what) + ": " + e.what());
  } catch (...) {
    base::log::error("mavo::doc", std::string(what));
  }
}

// The callback's deliveries, once it knows there may be some.
void deliver_commit(MavoDocInner* doc, const std::shared_ptr<txn::StateLock>& state,
                    const std::shared_ptr<txn::OpLogLock>& oplog, IdSpan span, bool with_events) {
  DeferredPanic failure;
  if (with_events) {
    std::vector<event::DocDiff> events;
    {
      auto g = state->lock();
      if ((*g)->is_recording()) events = (*g)->take_events();
    }
    for (event::DocDiff& d : events) failure.run([&] { doc->observer->emit(std::move(d)); });
  }
  // Read after the events: an observer may have subscribed.
  if (!span.counter.is_empty() && !doc->local_update_subs.inner().is_empty()) {
    const LocalUpdateExporter& exporter = doc->local_update_exporter;
    if (!exporter) {
      base::log::warn("mavo::doc", "no updates exporter: a local update is not delivered");
    } else {
      std::vector<std::uint8_t> bytes;
      {
        auto g = oplog->lock();
        auto blob = exporter(**g, span);
        // The change is stored either way; a damaged block only costs
        // this notification.
        if (blob) {
          bytes = std::move(*blob);
        } else {
          base::log::error("mavo::doc", "cannot export a local update: " + blob.error().to_string());
        }
      }
      if (!bytes.empty()) failure.run([&] { doc->local_update_subs.emit(UnitKey{}, std::move(bytes)); });
    }
  }
  failure.resume();
}

// After each stored change: the events, then the change as an updates blob.
void deliver_on_commit(void* context, const std::shared_ptr<txn::StateLock>& state,
                       const std::shared_ptr<txn::OpLogLock>& oplog, IdSpan span) {
  auto* doc = static_cast<MavoDocInner*>(context);
  // A state that never recorded has no events: no need to lock it to learn
  // so, nor to make and drop a list of them.
  const bool with_events = !doc->recording_started || doc->recording_started->load(std::memory_order_acquire);
  // With nothing to deliver, the delivery's frame is not even set up.
  if (!with_events && (span.counter.is_empty() || doc->local_update_subs.inner().is_empty())) return;
  deliver_commit(doc, state, oplog, span, with_events);
}

}  // namespace

// The callback holds the record by address: a commit allocates nothing for
// it. Its callers hold the record alive while they call it (the
// transaction's commit through its locked weak handle, commit_internal and
// the import through their document).
txn::OnCommitFn mavo::doc_on_commit(MavoDocInner* doc) { return txn::OnCommitFn(&deliver_on_commit, doc); }

PeerID random_peer_id() {
  PeerID v = 0;
#if defined(__EMSCRIPTEN__)
  // Each read of the random source is a call out to the script host: read
  // the most it gives at once and hand the ids out one by one. (No fork here
  // can share the batch between two processes.)
  thread_local PeerID batch[256 / sizeof(PeerID)];
  thread_local std::size_t left = 0;
  if (left == 0) {
    if (getentropy(batch, sizeof batch) != 0) base::panic("the system random source failed");
    left = std::size(batch);
  }
  v = batch[--left];
#else
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    base::panic("the system random source failed");
  }
#endif
  return v;
}

// ---- handles ----

MavoDoc MavoDoc::new_() {
  return new_with_state([](txn::PeerCell peer, SharedArena arena, configure::Configure config) {
    return std::make_unique<mavo::DocStateAdapter>(std::move(peer), std::move(arena), std::move(config));
  });
}

MavoDoc MavoDoc::new_with_state(const StateFactory& make_state) {
  auto inner = std::make_shared<MavoDocInner>();
  // The record's own arena and settings are already fresh ones.
  auto lock_info = std::make_shared<const lock::LockInfo>();
  inner->oplog = std::make_shared<txn::OpLogLock>(
      std::make_unique<oplog::OpLog>(inner->arena, inner->config), lock::kOpLogKind, lock_info);
  txn::PeerCell peer = std::make_shared<std::atomic<PeerID>>(random_peer_id());
  inner->state = std::make_shared<txn::StateLock>(make_state(peer, inner->arena, inner->config),
                                                  lock::kDocStateKind, lock_info);
  {
    auto g = inner->state->lock();
    (*g)->set_doc(inner);
    inner->recording_started = (*g)->recording_started_cell();
  }
  inner->observer = std::make_shared<subscription::Observer>(inner->arena);
  inner->diff_calculator = std::make_shared<DiffCalculatorLock>(
      diff_calc::DiffCalculator(true), lock::kDiffCalculatorKind, lock_info);
  inner->txn = std::make_shared<TxnSlot>(std::nullopt, lock::kTxnKind, lock_info);
  inner->local_update_exporter = [](const oplog::OpLog& log,
                                    IdSpan span) -> base::Result<std::vector<std::uint8_t>, MavoError> {
    auto blob = encoding::export_fast_updates_in_range(log, {span});
    if (!blob) return base::Err(MavoError::from_encode_error(std::move(blob).error()));
    return std::move(*blob);
  };
  return MavoDoc(std::move(inner));
}

MavoDoc::MavoDoc(std::shared_ptr<MavoDocInner> inner) : inner_(std::move(inner)) {
  inner_->handles.fetch_add(1);
}

MavoDoc::MavoDoc(const MavoDoc& o) : inner_(o.inner_) { inner_->handles.fetch_add(1); }

MavoDoc::MavoDoc(MavoDoc&& o) noexcept : inner_(std::move(o.inner_)) {}

MavoDoc::~MavoDoc() {
  if (!inner_) return;
  if (inner_->handles.fetch_sub(1) == 1) commit_on_last_drop();
}

void MavoDoc::commit_on_last_drop() noexcept {
  // Handles taken and dropped by callbacks during this commit start none.
  if (inner_->last_drop_running.exchange(true)) return;
  try {
    auto result = commit_internal(CommitOptions::barrier(), true);
    if (!result.second) base::panic("the barrier commit gave back no slot guard");
  } catch (...) {
    log_failure("the commit of a dropped document failed", std::current_exception());
  }
  inner_->last_drop_running.store(false);
}

// ---- the record ----

void MavoDoc::set_decoded_value_cache_limit(std::uint64_t limit) {
  (*inner_->state->lock())->set_decoded_value_cache_limit(limit);
}

bool MavoDoc::can_edit() const { return mavo_internal::can_edit(*inner_); }

PeerID MavoDoc::peer_id() const { return (*inner_->state->lock())->peer(); }

Subscription MavoDoc::subscribe_root(subscription::EventCallback callback) {
  auto g = inner_->state->lock();
  if (!(*g)->is_recording()) (*g)->start_recording();
  return inner_->observer->subscribe(std::nullopt, std::move(callback));
}

namespace {
template <class Set, class C>
Subscription subscribe_active(Set& set, C callback) {
  auto [sub, active] = set.inner().insert(UnitKey{}, std::move(callback));
  active->store(true);
  return std::move(sub);
}
}  // namespace

Subscription MavoDoc::subscribe_local_update(LocalUpdateCallback callback) {
  return subscribe_active(inner_->local_update_subs, std::move(callback));
}
Subscription MavoDoc::subscribe_peer_id_change(PeerIdChangeCallback callback) {
  return subscribe_active(inner_->peer_id_change_subs, std::move(callback));
}
Subscription MavoDoc::subscribe_first_commit_from_peer(FirstCommitFromPeerCallback callback) {
  return subscribe_active(inner_->first_commit_from_peer_subs, std::move(callback));
}
Subscription MavoDoc::subscribe_pre_commit(PreCommitCallback callback) {
  return subscribe_active(inner_->pre_commit_subs, std::move(callback));
}

Frontiers MavoDoc::oplog_frontiers() const {
  auto log = inner_->oplog->lock();
  Frontiers f = (*log)->dag().frontiers();
  log.unlock();
  return f;
}
VersionVector MavoDoc::oplog_vv() const {
  auto log = inner_->oplog->lock();
  VersionVector vv = (*log)->dag().vv();
  // Released in line once copied: the destructor's unwinding check is for
  // the paths that throw.
  log.unlock();
  return vv;
}
Frontiers MavoDoc::state_frontiers() const { return (*inner_->state->lock())->frontiers(); }

bool MavoDoc::has_container(const mavo_common::ContainerID& id) const {
  if (id.is_root() && !id.is_mergeable()) return true;
  return (*inner_->state->lock())->does_container_exist(id);
}

// ---- transactions and commits ----

namespace {
MavoError readonly_detached() {
  return MavoError::TransactionError(
      "MavoDoc is in readonly detached mode. To make it writable in detached mode, call "
      "`set_detached_editing(true)`.");
}
}  // namespace

base::Result<Transaction, MavoError> MavoDoc::txn_with_origin(std::string_view origin) {
  if (!can_edit()) return base::Err(readonly_detached());
  auto t = Transaction::new_with_origin(inner_, mavo_common::InternalString(origin));
  if (!t) return t;
  t->set_on_commit(mavo::doc_on_commit(inner_.get()));
  return t;
}

base::Result<void, MavoError> MavoDoc::open_txn_in(std::optional<Transaction>& slot, std::string_view origin,
                                                   const txn::CommitTip* tip) {
  if (!can_edit()) return base::Err(readonly_detached());
  auto opened = Transaction::open_in(slot, inner_, mavo_common::InternalString(origin), tip);
  if (!opened) return opened;
  slot->set_on_commit(mavo::doc_on_commit(inner_.get()));
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

void MavoDoc::start_auto_commit() {
  inner_->auto_commit.store(true);
  auto slot = inner_->txn->lock();
  if (slot->has_value()) return;
  if (!can_edit()) return;
  auto t = open_txn_in(*slot, "");
  if (!t) base::panic("auto-commit should be able to create a transaction: " + t.error().to_string());
}

void MavoDoc::renew_txn_if_auto_commit(std::optional<CommitOptions> options) {
  if (!inner_->auto_commit.load() || !can_edit()) return;
  auto slot = inner_->txn->lock();
  if (slot->has_value()) return;
  auto t = open_txn_in(*slot, "");
  if (!t) base::panic("auto-commit should be able to renew a transaction: " + t.error().to_string());
  if (options) (*slot)->set_options(std::move(*options));
}

std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>> MavoDoc::commit_internal(
    const CommitOptions& options, bool keep) {
  using Out = std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>>;
  if (!inner_->auto_commit.load()) return Out(std::nullopt, inner_->txn->lock());
  DeferredPanic failure;
  // A pre-commit subscriber's failure is raised once the slot is released.
  auto done = [&failure](Out out) -> Out {
    if (failure.has_failure()) {
      out.second.reset();
      failure.resume();
    }
    return out;
  };
  for (;;) {
    // The slot is let go and taken again only around a first-commit notice.
    // One watch for the slot's hold and the commit's own holds.
    const base::UnwindWatch watch;
    TxnSlotGuard slot = inner_->txn->lock(watch);
    if (!slot->has_value()) return done(Out(std::nullopt, std::move(slot)));
    if ((*slot)->first_commit_from_peer()) {
      (*slot)->clear_first_commit_from_peer();
      // The transaction's own peer: set_peer_id may have changed the cell.
      const PeerID peer = (*slot)->peer();
      slot.unlock();
      inner_->first_commit_from_peer_subs.emit(UnitKey{}, FirstCommitFromPeerPayload{peer});
      slot = inner_->txn->lock();
      if (!slot->has_value()) return done(Out(std::nullopt, std::move(slot)));
    }
    // Committed where it lies: nobody sees the slot while this holds it, and
    // it is empty again before the slot is given back or refilled.
    Transaction& t = **slot;
    txn::OnCommitFn on_commit = t.take_on_commit();
    const IdSpan span = t.id_span();
    t.apply_given_options(options);
    // The commit renews under its own locks, opening the finished
    // transaction again where it lies and keeping its buffers.
    txn::Renewal renewal;
    renewal.asked = options.immediate_renew;
    renewal.watch = &watch;
    renewal.doc = &inner_;
    // Returned in place: an empty optional of the result would be zeroed.
    auto committed = [&]() -> decltype(t._commit(failure)) {
      try {
        return t._commit(failure, &renewal);
      } catch (...) {
        slot->reset();
        throw;
      }
    }();
    std::optional<txn::CommitTip> tip;
    if (!renewal.handled) tip = t.commit_tip();
    const bool in_place = committed && renewal.handled && renewal.opened && !renewal.refusal;
    if (!in_place) slot->reset();
    if (!committed) base::panic("commit failed: " + committed.error().to_string());
    std::optional<CommitOptions> carried = std::move(*committed);
    if (carried) {
      if (options.origin) carried->origin.reset();
      if (!keep) carried.reset();
    }
    const bool renew = renewal.handled ? renewal.opened : options.immediate_renew && can_edit();
    if (renew) {
      if (renewal.handled) {
        if (renewal.refusal) {
          base::panic("auto-commit should be able to renew a transaction: " + renewal.refusal->to_string());
        }
        (*slot)->set_on_commit(mavo::doc_on_commit(inner_.get()));
      } else {
        auto next = open_txn_in(*slot, "", tip ? &*tip : nullptr);
        if (!next) base::panic("auto-commit should be able to renew a transaction: " + next.error().to_string());
      }
      if (carried) (*slot)->set_options(*carried);
    }
    // Explicit releases: no unwinding check on the path of every commit.
    if (!on_commit) {
      if (renew) {
        slot.unlock();
        // No slot guard goes back to release first: the result is built in place.
        failure.resume();
        return Out(std::move(carried), std::nullopt);
      }
      return done(Out(std::move(carried), std::move(slot)));
    }
    slot.unlock();
    failure.run([&] { on_commit(inner_->state, inner_->oplog, span); });
    // A renewed slot is released at once: taking it only to let go is not needed.
    if (renew) {
      failure.resume();
      return Out(std::move(carried), std::nullopt);
    }
    TxnSlotGuard again = inner_->txn->lock();
    if (!again->has_value()) return done(Out(std::move(carried), std::move(again)));
    // An edit made by a callback opened a transaction: commit it too.
  }
}

std::pair<std::nullopt_t, std::optional<TxnSlotGuard>> MavoDoc::commit_with(CommitOptions options) {
  auto r = commit_internal(options, false);
  return {std::nullopt, std::move(r.second)};
}

namespace {
// Built once: a local static would test its guard on every commit.
const CommitOptions kRenewingDefaults = CommitOptions::default_();
}  // namespace

void MavoDoc::commit_then_renew() { commit_internal(kRenewingDefaults, false); }

void MavoDoc::set_next_commit_options(CommitOptions options) {
  auto slot = inner_->txn->lock();
  if (slot->has_value()) (*slot)->set_options(std::move(options));
}

std::vector<event::DocDiff> MavoDoc::drop_pending_events() {
  auto g = inner_->state->lock();
  if (!(*g)->is_recording()) return {};
  return (*g)->take_events();
}

void MavoDoc::emit_events() {
  // A state that never recorded has no events: its lock is not taken to learn so.
  if (inner_->recording_started && !inner_->recording_started->load(std::memory_order_acquire)) return;
  std::vector<event::DocDiff> events = drop_pending_events();
  DeferredPanic failure;
  for (event::DocDiff& d : events) failure.run([&] { inner_->observer->emit(std::move(d)); });
  failure.resume();
}

// ---- barrier and peer ----

std::pair<std::optional<CommitOptions>, TxnSlotGuard> MavoDoc::commit_for_barrier() {
  auto r = commit_internal(CommitOptions::barrier(), true);
  if (!r.second) base::panic("the barrier commit gave back no slot guard");
  return {std::move(r.first), std::move(*r.second)};
}

void MavoDoc::renew_after_barrier(std::optional<CommitOptions> carried) {
  renew_txn_if_auto_commit(std::move(carried));
}

base::Result<void, MavoError> MavoDoc::set_peer_id(PeerID peer) {
  if (peer == kReservedPeer) return base::Err(MavoError::InvalidPeerID());
  const ID next_id = (*inner_->oplog->lock())->next_id(peer);
  if (inner_->auto_commit.load()) {
    bool in_txn;
    {
      auto g = inner_->state->lock();
      (*g)->peer_cell()->store(peer);
      in_txn = (*g)->in_txn();
    }
    if (in_txn) with_barrier([] {});
  } else {
    auto g = inner_->state->lock();
    if ((*g)->in_txn()) {
      return base::Err(MavoError::TransactionError("Cannot change peer id during transaction"));
    }
    (*g)->peer_cell()->store(peer);
  }
  inner_->peer_id_change_subs.emit(UnitKey{}, next_id);
  return {};
}

void MavoDoc::renew_peer_id() {
  PeerID peer = random_peer_id();
  while (peer == kReservedPeer) peer = random_peer_id();
  auto r = set_peer_id(peer);
  if (!r) base::panic("renewing the peer id failed: " + r.error().to_string());
}

void MavoDoc::set_detached_editing(bool on) {
  inner_->config.detached_editing->store(on);
  if (on && inner_->detached.load()) with_barrier([this] { renew_peer_id(); });
}

void MavoDoc::set_config(const configure::Configure& other) {
  if (other.text_style_config != inner_->config.text_style_config) {
    configure::StyleConfigMap styles = *other.text_style_config->read();
    *inner_->config.text_style_config->write() = std::move(styles);
  }
  inner_->config.record_timestamp->store(other.record_timestamp->load());
  inner_->config.merge_interval->store(other.merge_interval->load());
  set_detached_editing(other.detached_editing->load());
  set_decoded_value_cache_limit(other.decoded_value_cache_limit->load());
}

// ---- roots ----

void MavoDoc::ensure_root_container(const mavo_common::ContainerID& id) {
  if (!id.is_root() || id.is_mergeable()) return;
  auto made = (*inner_->state->lock())->ensure_container(id);
  // Only a full container registry refuses a root.
  if (!made) base::panic("cannot create the root container: " + made.error().to_string());
}


std::optional<handler::Handler> MavoDoc::get_handler(const mavo_common::ContainerID& id) {
  if (!has_container(id)) return std::nullopt;
  ensure_root_container(id);
  auto h = handler::Handler::new_attached(id, inner_);
  // Only a full registry refuses, and has_container found the id there.
  if (!h) base::panic("cannot register a known container: " + h.error().to_string());
  return std::move(*h);
}

namespace {
template <class K>
std::optional<K> root_of_kind(MavoDoc& doc, std::string_view name, mavo_common::ContainerType kind,
                              const K* (handler::Handler::*as)() const) {
  auto h = doc.get_handler(mavo_common::ContainerID::new_root(mavo_common::InternalString(name), kind));
  if (!h) return std::nullopt;
  const K* k = ((*h).*as)();
  if (k == nullptr) return std::nullopt;
  return *k;
}
}  // namespace

std::optional<handler::MapHandler> MavoDoc::try_get_map(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::Map, &handler::Handler::as_map);
}
std::optional<handler::ListHandler> MavoDoc::try_get_list(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::List, &handler::Handler::as_list);
}
std::optional<handler::TreeHandler> MavoDoc::try_get_tree(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::Tree, &handler::Handler::as_tree);
}
std::optional<handler::MovableListHandler> MavoDoc::try_get_movable_list(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::MovableList,
                      &handler::Handler::as_movable_list);
}
std::optional<handler::TextHandler> MavoDoc::try_get_text(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::Text, &handler::Handler::as_text);
}
std::optional<handler::CounterHandler> MavoDoc::try_get_counter(std::string_view name) {
  return root_of_kind(*this, name, mavo_common::ContainerType::Counter, &handler::Handler::as_counter);
}

}  // namespace mavo_internal
