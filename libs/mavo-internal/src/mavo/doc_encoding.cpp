/*
 * Presents a document to the export dispatch and the snapshot loader, which work through the
 * EncodingDoc interface. The constructor looks up the op log and the real state once and keeps
 * plain pointers; later calls read through them or forward to the document, the section codecs and
 * the shallow snapshot code. Locking is split: some methods lock for themselves, while others rely
 * on the caller holding what lock_oplog() or lock_state() returned. An export error that an
 * interface method cannot return is parked in the object, and the exporter has to collect it
 * afterwards.
 */
#include <typeinfo>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "doc_internal.h"
#include "mavo_internal/encoding/shallow_snapshot.h"
#include "mavo_internal/encoding/state_sections.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/mavo/doc_state_adapter.h"

namespace mavo_internal::mavo {

// Takes no lock itself: the reference is to be used while the caller holds the state lock.
state::DocState& doc_state_of(txn::TxnState& s) {
  // The adapter is final: its exact type is the whole test, cheaper than a cast.
  if (typeid(s) != typeid(DocStateAdapter)) {
    base::panic("this document's state is a stand-in without a container store");
  }
  return static_cast<DocStateAdapter&>(s).doc_state();
}

// Each lock lasts for one statement, so the two are not held together. The calling thread must
// hold neither of them when it builds this object, or it would block on itself.
DocEncoding::DocEncoding(MavoDoc& doc) : doc_(doc) {
  oplog_ = doc.inner()->oplog->lock()->get();
  state_ = &doc_state_of(**doc.inner()->state->lock());
}

// The hold is shared: the op log stays locked until the last copy of it is gone, and the pointer
// is meant for use during that time.
encoding::LockedOpLog DocEncoding::lock_oplog() {
  auto hold = std::make_shared<txn::OpLogLock::Hold>(doc_.inner()->oplog->acquire());
  return encoding::LockedOpLog{oplog_, std::move(hold)};
}

encoding::LockHold DocEncoding::lock_state() {
  return std::make_shared<txn::StateLock::Hold>(doc_.inner()->state->acquire());
}

bool DocEncoding::is_detached() { return doc_.inner()->detached.load(); }
void DocEncoding::set_detached(bool detached) { doc_.inner()->detached.store(detached); }

// This getter and the next two read the state without locking, so the caller needs the state lock
// around them.
Frontiers DocEncoding::state_frontiers() { return state_->frontiers; }
bool DocEncoding::has_shallow_root_store() { return state_->store.shallow_root_store() != nullptr; }
bool DocEncoding::state_in_txn() { return state_->in_txn; }

// Unlike the getters above, this locks the state itself and must not be called with that lock
// held. Journal entries not yet turned into events count as undelivered too.
bool DocEncoding::has_undelivered_state_events() {
  auto hold = lock_state();
  return !state_->event_recorder.pending_events.empty() || !state_->event_recorder.journal.empty();
}

// The return type has no room for an error, so a failure yields an empty slice and the first error
// is kept for take_export_error(). A caller that skips that step would take the empty slice for a
// real section.
base::BytesSlice DocEncoding::flush_and_export_state() {
  auto bytes = encoding::fast_snapshot::encode_state_section(state_->store);
  if (bytes) return std::move(*bytes);
  // Stored states that do not decode: the export fails instead of writing
  // a snapshot without them.
  if (!export_error_) export_error_ = std::move(bytes).error();
  return base::BytesSlice();
}

// The target is passed unshrunk, so the state ends at exactly the frontiers given.
base::Result<void, MavoError> DocEncoding::checkout_without_emitting(const Frontiers& to) {
  return doc_._checkout_without_emitting(to, false, false);
}

void DocEncoding::drop_pending_events() { (void)doc_.drop_pending_events(); }

base::Result<std::pair<encoding::fast_snapshot::Snapshot, Frontiers>, MavoEncodeError>
DocEncoding::export_shallow_snapshot_inner(const Frontiers& f, bool skip_prune) {
  return encoding::shallow_snapshot::export_shallow_snapshot_inner(*this, f, skip_prune);
}

base::Result<Frontiers, MavoEncodeError> DocEncoding::export_shallow_snapshot(const Frontiers& f,
                                                                             std::vector<std::uint8_t>& out) {
  return encoding::shallow_snapshot::export_shallow_snapshot(*this, f, out);
}

base::Result<Frontiers, MavoEncodeError> DocEncoding::export_state_only_snapshot(const Frontiers& f,
                                                                                std::vector<std::uint8_t>& out) {
  return encoding::shallow_snapshot::export_state_only_snapshot(*this, f, out);
}

base::Result<void, MavoEncodeError> DocEncoding::encode_snapshot_at(const Frontiers& v,
                                                                    std::vector<std::uint8_t>& out) {
  return encoding::shallow_snapshot::encode_snapshot_at(*this, v, out);
}

state::DocState* DocEncoding::doc_state() { return state_; }

base::Result<void, MavoError> DocEncoding::check_before_decode_snapshot() {
  return state_->check_before_decode_snapshot();
}

base::Result<std::optional<Frontiers>, MavoError> DocEncoding::decode_shallow_root_and_state(
    const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
    const Frontiers& oplog_shallow_root) {
  // The sections are decoded first, because the root store handed to the history cache below comes
  // out of that step.
  BASE_TRY(fr, encoding::fast_snapshot::decode_shallow_root_sections(state_->store, root, state, oplog_shallow_root,
                                                                     state_->config));
  // The op log is locked by the snapshot loader (op log before state).
  auto cache = oplog_->history_cache().lock();
  // Another kind of history cache is left untouched; the cast gives null for it.
  if (auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(cache->get())) {
    real->cache().set_shallow_root_store(state_->store.shallow_root_store());
  }
  return fr;
}

base::Result<void, MavoError> DocEncoding::decode_state(const base::BytesSlice& state) {
  return encoding::fast_snapshot::decode_state_section(state_->store, state);
}

base::Result<void, MavoError> DocEncoding::init_with_states_and_version(const Frontiers& version, oplog::OpLog&,
                                                                        const mavo_common::InternalString& origin) {
  return state_->init_with_states_and_version(version, origin);
}

void DocEncoding::reset_to_empty_for_failed_snapshot_import() { state_->reset_to_empty_for_failed_snapshot_import(); }

// The state implements the hooks itself, so the reference lives as long as the document's state,
// not just this object.
oplog::ImportStateHooks& DocEncoding::import_state_hooks() { return *state_; }

// Marked as Import, so subscribers see the move as the result of an import and not as a checkout.
base::Result<void, MavoError> DocEncoding::checkout_to_latest_without_commit_with_event(
    const mavo_common::InternalString& origin) {
  return doc_._checkout_to_latest_without_commit_with_event(false, origin, event::EventTrigger::Import);
}

}  // namespace mavo_internal::mavo
