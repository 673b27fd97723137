// Rollback scopes: a mark on the open transaction with a matching journal
// in the state, so that every local edit made after it can be removed again.
#include <string>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/undo/apply_diff.h"
#include "doc_access.h"

namespace mavo_internal {

using undo::detail::real_state;

namespace undo {

base::Result<VersionVector, MavoError> frontiers_to_vv_or_not_found(const oplog::AppDag& dag,
                                                                    const Frontiers& frontiers) {
  auto vv = dag.try_frontiers_to_vv(frontiers);
  if (!vv) return base::Err(std::move(vv).error());
  if (*vv) return std::move(**vv);
  for (const ID& id : frontiers) {
    auto node = dag.try_get(id);
    if (!node) return base::Err(std::move(node).error());
    if (!*node) return base::Err(MavoError::FrontiersNotFound(id));
  }
  return base::Err(MavoError::NotFoundError("Cannot find the specified version " + frontiers.debug_string()));
}

namespace detail {

// The op log back to the ops that remain and the state back to their
// version, after the transaction gave the scope's ops back. The op log is
// restored whatever happens to the state. Runs with the three locks held.
base::Result<void, MavoError> restore_scope_history(oplog::OpLog& log, state::DocState& state,
                                                    const txn::ScopeRollback& r) {
  const mavo_common::Counter S = r.start_counter;
  const mavo_common::Counter B = r.scope_counter;
  const Frontiers F = B == S ? r.start_frontiers : Frontiers(ID(r.peer, B - 1));
  log.dag().discard_pending_txn(r.start_oplog_frontiers, r.peer, S);
  log.begin_import_rollback();
  Change all;
  all.id = ID(r.peer, S);
  all.lamport = r.start_lamport;
  all.deps = r.start_frontiers;
  all.timestamp = r.latest_timestamp;
  for (const op::Op& op : r.ops) all.push_op(op);
  log.insert_new_change(std::move(all), false);

  auto result = [&]() -> base::Result<void, MavoError> {
    auto vv_now = frontiers_to_vv_or_not_found(log.dag(), state.frontiers);
    if (!vv_now) return base::Err(std::move(vv_now).error());
    auto vv_target = frontiers_to_vv_or_not_found(log.dag(), F);
    if (!vv_target) return base::Err(std::move(vv_target).error());
    diff_calc::DiffCalculator calc(false);
    auto diff = calc.try_calc_diff_internal(log, *vv_now, state.frontiers, *vv_target, F);
    if (!diff) return base::Err(std::move(diff).error());
    const bool in_txn = state.in_txn;
    state.in_txn = false;
    state::EventRecorder saved = std::exchange(state.event_recorder, state::EventRecorder{});
    event::InternalDocDiff d;
    d.origin = mavo_common::InternalString("");
    d.trigger = event::EventTrigger::Checkout;
    d.diffs = std::move(diff->first);
    d.version = F;
    auto applied = state.apply_diff(std::move(d), diff->second);
    state.event_recorder = std::move(saved);
    state.in_txn = in_txn;
    return applied;
  }();

  log.rollback_import_keeping_arena();
  if (B != S) {
    log.dag().update_version_on_new_local_op(r.start_frontiers, ID(r.peer, S), r.start_lamport,
                                             static_cast<std::size_t>(B - S));
  }
  // Also when B = S: the scope's ops were counted as they were recorded.
  log.refresh_visible_op_count();
  return result;
}

}  // namespace detail
}  // namespace undo

std::pair<bool, std::uint64_t> MavoDoc::begin_apply_diff_scope_with_txn(Transaction& txn) {
  if (txn.rollback_scope()) return {false, 0};
  const std::uint64_t id = state::NEXT_SCOPE_ID.fetch_add(1);
  txn.begin_rollback_scope(id);
  auto g = inner_->state->lock();
  real_state(**g).begin_local_rollback_scope(id);
  return {true, id};
}

void MavoDoc::end_apply_diff_scope(std::uint64_t scope_id) {
  auto slot = inner_->txn->lock();
  if (slot->has_value()) (*slot)->end_rollback_scope(scope_id);
  auto g = inner_->state->lock();
  real_state(**g).end_local_rollback_scope(scope_id);
}

base::Result<void, MavoError> MavoDoc::rollback_apply_diff_scope(std::uint64_t scope_id) {
  return undo::detail::rollback_scope(*this, scope_id, nullptr);
}

namespace undo::detail {

base::Result<void, MavoError> rollback_scope(MavoDoc& doc, std::uint64_t scope_id, const char* stop_text) {
  MavoDocInner& inner = *doc.inner();
  auto slot = inner.txn->lock();
  if (!(slot->has_value() && (*slot)->rollback_scope_is_intact(scope_id))) {
    base::log::warn("mavo::undo", "apply_diff failed while another thread edited the doc; not rolled back");
    if (slot->has_value()) (*slot)->end_rollback_scope(scope_id);
    auto g = inner.state->lock();
    real_state(**g).end_local_rollback_scope(scope_id);
    return {};
  }
  txn::ScopeRollback r = (*slot)->roll_back_scope(scope_id);
  auto log = inner.oplog->lock();
  auto g = inner.state->lock();
  state::DocState& state = real_state(**g);
  if (r.scope_counter < r.end_counter) {
    auto restored = restore_scope_history(**log, state, r);
    if (!restored) {
      // The state may now show ops its history no longer holds: stop with
      // the locks held so the document is poisoned, never persisted.
      if (stop_text != nullptr) base::panic(stop_text);
      return restored;
    }
  }
  state.finish_local_rollback(scope_id, ID(r.peer, r.scope_counter));
  return {};
}

}  // namespace undo::detail

}  // namespace mavo_internal
