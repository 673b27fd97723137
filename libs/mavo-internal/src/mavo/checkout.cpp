// Checkout: the state moves to a version of the op log by one diff of the
// document's own calculator; the document is detached until it returns to
// the latest version.
#include <fmt/format.h>

#include "doc_internal.h"
#include "mavo_internal/mavo/import.h"
#include "mavo_internal/oplog/mavo_dag.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal {

using mavo::doc_state_of;
using mavo_common::InternalString;
using utils::subscription::DeferredPanic;

namespace {
const InternalString& checkout_origin() {
  static const InternalString origin("checkout");
  return origin;
}
}  // namespace

base::Result<void, MavoError> MavoDoc::_checkout_without_emitting(const Frontiers& frontiers,
                                                                  bool to_shrink_frontiers, bool) {
  return _checkout_without_emitting_with_event(frontiers, to_shrink_frontiers, checkout_origin(),
                                               event::EventTrigger::Checkout);
}

// Moves the state and leaves the resulting events for the caller to emit. The caller must already
// hold the transaction slot; the other locks are taken here in the order op log, state, diff
// calculator.
base::Result<void, MavoError> MavoDoc::_checkout_without_emitting_with_event(const Frontiers& frontiers,
                                                                             bool to_shrink_frontiers,
                                                                             const InternalString& origin,
                                                                             event::EventTrigger by) {
  if (!inner_->txn->is_locked()) {
    return base::Err(MavoError::TransactionError("checkout requires the transaction mutex to be held"));
  }
  const Frontiers from = state_frontiers();
  // Already at that version: just the flag is brought up to date, attached exactly when the
  // version is also the op log's latest.
  if (from == frontiers) {
    inner_->detached.store(!(frontiers == oplog_frontiers()));
    return {};
  }
  auto log_guard = inner_->oplog->lock();
  oplog::OpLog& log = **log_guard;
  if (log.dag().is_before_shallow_root(frontiers)) return base::Err(MavoError::SwitchToVersionBeforeShallowRoot());
  Frontiers target;
  if (to_shrink_frontiers) {
    BASE_TRY(shrunk, version::try_shrink_frontiers(frontiers, log.dag()));
    target = std::move(shrunk);
  } else {
    target = frontiers;
  }
  // Compared a second time because shrinking can turn a different spelling of the current version
  // into the same frontiers.
  if (target == from) return {};
  auto state_guard = inner_->state->lock();
  state::DocState& st = doc_state_of(**state_guard);
  auto calc = inner_->diff_calculator->lock();
  // The clamped value is an exclusive end: with 5 known operations of a peer, counter 4 passes and
  // counter 5 is reported as not found.
  for (const ID id : target) {
    if (id.counter < 0 || log.dag().vv().clamped(id.peer) <= id.counter) {
      return base::Err(MavoError::FrontiersNotFound(id));
    }
  }
  // An error here means the lookup itself failed, while an empty result means the version is not
  // in the graph. Both ends are resolved before anything changes.
  BASE_TRY(before, log.dag().try_frontiers_to_vv(st.frontiers));
  if (!before) {
    return base::Err(
        MavoError::NotFoundError(fmt::format("Cannot find the current state version {}", st.frontiers.debug_string())));
  }
  BASE_TRY(after, log.dag().try_frontiers_to_vv(target));
  if (!after) {
    return base::Err(
        MavoError::NotFoundError(fmt::format("Cannot find the specified version {}", target.debug_string())));
  }
  const Frontiers state_f = st.frontiers;
  BASE_TRY(diff, calc->try_calc_diff_internal(log, *before, state_f, *after, target));
  // Set once the diff exists and before the state changes. A failure up to this point leaves the
  // flag as it was, and a failed apply_diff leaves the document detached.
  inner_->detached.store(true);
  event::InternalDocDiff d;
  d.origin = origin;
  d.trigger = by;
  d.diffs = std::move(diff.first);
  d.version = target;
  BASE_TRY_VOID(st.apply_diff(std::move(d), diff.second));
  // Applies just when the target covers the whole op log, not for a checkout to an older version.
  if (*after == log.dag().vv()) mavo::materialize_touched_roots(st, *calc, log.arena());
  return {};
}

// The caller commits first and holds the transaction slot. On a failed move this returns before
// emitting events or attaching.
base::Result<void, MavoError> MavoDoc::_checkout_to_latest_without_commit_with_event(bool,
                                                                                      const InternalString& origin,
                                                                                      event::EventTrigger by) {
  const Frontiers target = oplog_frontiers();
  BASE_TRY_VOID(_checkout_without_emitting_with_event(target, false, origin, by));
  // A subscriber's failure is raised once the document is attached again.
  DeferredPanic failure;
  failure.run([&] { emit_events(); });
  if (inner_->config.detached_editing->load()) failure.run([&] { renew_peer_id(); });
  // Cleared before resume(), so a subscriber's failure reaches the caller with the document
  // attached.
  inner_->detached.store(false);
  failure.resume();
  return {};
}

// The open transaction is committed first, so its edits are in the op log before the state moves
// away from them.
base::Result<void, MavoError> MavoDoc::checkout(const Frontiers& frontiers) {
  if (frontiers == oplog_frontiers()) return checkout_to_latest();
  auto parts = commit_for_barrier();
  // Wrapped in an optional so the slot can be released partway, before the renewals below.
  std::optional<TxnSlotGuard> held(std::move(parts.second));
  DeferredPanic failure;
  base::Result<void, MavoError> result;
  // Runs with the slot still held, as the move requires. Whatever is raised inside is kept back
  // until resume().
  failure.run([&] {
    result = _checkout_without_emitting_with_event(frontiers, true, checkout_origin(), event::EventTrigger::Checkout);
    if (result) emit_events();
  });
  held.reset();
  // Edits at an old version must not reuse the peer's counters.
  if (result && is_detached() && inner_->config.detached_editing->load()) failure.run([&] { renew_peer_id(); });
  // Reached after a failed checkout too, so that the options carried from the closed transaction
  // are not lost; failures are raised only afterwards.
  failure.run([&] { renew_txn_if_auto_commit(std::move(parts.first)); });
  failure.resume();
  return result;
}

base::Result<void, MavoError> MavoDoc::checkout_to_latest() {
  auto parts = commit_for_barrier();
  std::optional<TxnSlotGuard> held(std::move(parts.second));
  DeferredPanic failure;
  base::Result<void, MavoError> result;
  // A new peer id, where detached editing calls for one, is drawn inside this call, so the renewal
  // step of checkout() is not repeated here.
  failure.run([&] {
    result = _checkout_to_latest_without_commit_with_event(true, checkout_origin(), event::EventTrigger::Checkout);
  });
  held.reset();
  failure.run([&] { renew_txn_if_auto_commit(std::move(parts.first)); });
  failure.resume();
  return result;
}

}  // namespace mavo_internal
