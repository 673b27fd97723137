// Import of one blob: the header, then either a whole snapshot into an
// empty document or the changes into the op log, the state following by
// one diff. Every route that changes the op log can be undone.
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "doc_internal.h"
#include "mavo_internal/mavo/import.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal {

using encoding::EncodeMode;
using encoding::ParsedBlob;
using mavo::doc_state_of;
using mavo_common::InternalString;
using utils::subscription::DeferredPanic;

namespace {

// The routes take the list by reference: each by-value hop destroys one
// more moved-from list.
using Changes = std::vector<change::Change>;
using StatusResult = base::Result<ImportStatus, MavoError>;
using Failure = base::Unexpected<MavoError>;

struct Route {
  MavoDocInner& doc;
  oplog::OpLog& log;
  arena::ArenaCheckpoint checkpoint;
  const InternalString& origin;

  Failure arena_back(MavoError e) {
    auto g = doc.state->lock();
    log.rollback_arena(checkpoint, doc_state_of(**g));
    return base::Err(std::move(e));
  }

  // Begins a record unless a batch's covers this blob.
  bool begin_record(std::shared_ptr<const VersionVector> old_vv) {
    if (log.import_rollback() != nullptr) return false;
    log.begin_import_rollback_with_version(checkpoint, std::move(old_vv));
    return true;
  }

  Failure roll_back(bool own, MavoError e) {
    if (own) {
      auto g = doc.state->lock();
      log.rollback_import(doc_state_of(**g));
    }
    return base::Err(std::move(e));
  }

  // The state stays at the checked-out version, but the changes must still
  // apply to the latest one, exactly as the full route's state would take
  // them, or the document could never return there. The full route's diff
  // is checked against the latest states without installing it: lists and
  // texts by the lengths the diff from the shown version brings them to.
  base::Result<void, MavoError> latest_state_takes(const VersionVector& old_vv, const Frontiers& old_frontiers) {
    diff_calc::DiffCalculator calc(false);
    BASE_TRY(diff, calc.try_calc_diff_internal(log, old_vv, old_frontiers, log.dag().vv(), log.dag().frontiers(),
                                               nullptr, doc.import_trackers.get()));
    if (auto e = log.change_store().corrupt_block_error()) return base::Err(std::move(*e));
    std::vector<ContainerIdx> sequences;
    for (const event::InternalContainerDiff& d : diff.first) {
      const mavo_common::ContainerType t = d.idx.get_type();
      if (d.diff.as_internal() && (t == mavo_common::ContainerType::Text || t == mavo_common::ContainerType::List ||
                                   t == mavo_common::ContainerType::MovableList)) {
        sequences.push_back(d.idx);
      }
    }
    auto g = doc.state->lock();
    state::DocState& st = doc_state_of(**g);
    std::vector<event::InternalContainerDiff> since_shown;
    if (!sequences.empty() && !(st.frontiers == old_frontiers)) {
      BASE_TRY(shown_vv, log.dag().try_frontiers_to_vv(st.frontiers));
      if (!shown_vv) {
        return base::Err(MavoError::NotFoundError(
            fmt::format("Cannot find the current state version {}", st.frontiers.debug_string())));
      }
      diff_calc::DiffCalculator back(false);
      const diff_calc::ContainerFilter only = diff_calc::DiffCalculator::only(std::move(sequences));
      BASE_TRY(d0, back.try_calc_diff_internal(log, *shown_vv, st.frontiers, old_vv, old_frontiers, &only));
      since_shown = std::move(d0.first);
    }
    BASE_TRY(ahead, st.states_ahead(std::move(since_shown)));
    BASE_TRY_VOID(mavo::recalc_in_checkout_mode_if_needed(st, log, old_vv, old_frontiers, diff.first, &ahead));
    return st.check_diff(diff.first, ahead);
  }

  StatusResult detached_route(Changes&& changes, const oplog::preflight::KnownLamports& lamports) {
    std::shared_ptr<const VersionVector> old_vv = log.shared_vv();
    const Frontiers old_frontiers = log.dag().frontiers();
    // Scalars on root maps no history touches: no state refuses them.
    const bool isolated = mavo::isolated_scalar_root_batch(log, changes).has_value();
    const bool own = begin_record(old_vv);
    auto applied = encoding::apply_decoded_changes_to_oplog(log, std::move(changes), &lamports);
    if (!applied) return roll_back(own, std::move(applied).error());
    // Without a record of its own, a batch's covers the blob and its
    // re-attaching checkout applies the state.
    if (own) {
      if (auto v = log.validate_movable_list_elem_refs_in_import_scope(); !v) return roll_back(own, std::move(v).error());
      if (!isolated && !(log.dag().vv() == *old_vv)) {
        if (auto ok = latest_state_takes(*old_vv, old_frontiers); !ok) return roll_back(own, std::move(ok).error());
      }
      log.commit_import_rollback();
    }
    if (applied->depends_on_trimmed_history) return base::Err(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
    return std::move(applied->status);
  }

  StatusResult pending_route(Changes&& changes, const oplog::preflight::KnownLamports& lamports) {
    auto roots = mavo::pending_root_containers_to_materialize(log, changes);
    if (!roots) return arena_back(std::move(roots).error());
    const bool own = begin_record(log.shared_vv());
    auto applied = encoding::apply_decoded_changes_to_oplog(log, std::move(changes), &lamports);
    if (!applied) {
      if (own) return roll_back(own, std::move(applied).error());
      return arena_back(std::move(applied).error());
    }
    if (applied->depends_on_trimmed_history) {
      // Queued changes hold arena indexes: truncate only when none was queued.
      if (applied->status.pending) {
        if (own) log.commit_import_rollback();
        return base::Err(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
      }
      if (own) return roll_back(own, MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
      return arena_back(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
    }
    if (own) log.commit_import_rollback();
    if (!roots->empty()) {
      auto g = doc.state->lock();
      state::DocState& st = doc_state_of(**g);
      for (const mavo_common::ContainerID& id : *roots) {
        if (auto made = st.store.ensure_container(id); !made) {
          base::log::warn("mavo::doc", "cannot materialise root " + id.to_string() + ": " + made.error().to_string());
        }
      }
    }
    return std::move(applied->status);
  }

  // The status is filled where the caller receives it: its tables are
  // never moved on the way out.
  StatusResult full_route(Changes&& changes, const oplog::preflight::KnownLamports& lamports) {
    StatusResult result;
    if (auto done = full_route_into(std::move(changes), lamports, *result); !done) {
      result = base::Err(std::move(done).error());
    }
    return result;
  }

  base::Result<void, MavoError> full_route_into(Changes&& changes, const oplog::preflight::KnownLamports& lamports,
                                                ImportStatus& status) {
    std::shared_ptr<const VersionVector> old_vv = log.shared_vv();
    const Frontiers old_frontiers = log.dag().frontiers();
    std::optional<mavo::IsolatedBatch> isolated = mavo::isolated_scalar_root_batch(log, changes);
    if (isolated) {
      auto g = doc.state->lock();
      if (!mavo::isolated_keep_test_1(doc_state_of(**g), *isolated)) isolated.reset();
    }
    // Always undoable: a failing state application must not leave the op
    // log ahead of the state.
    const bool own = begin_record(old_vv);
    auto trimmed = encoding::apply_decoded_changes_into(log, changes, status, &lamports);
    if (!trimmed) return roll_back(own, std::move(trimmed).error());
    // Compared once: the calculation takes the order as it is.
    const std::partial_ordering order = log.dag().vv().partial_cmp(*old_vv);
    if (order != std::partial_ordering::equivalent) {
      if (own) {
        if (auto v = log.validate_movable_list_elem_refs_in_import_scope(); !v) {
          return roll_back(own, std::move(v).error());
        }
      }
      if (isolated && !mavo::isolated_keep_test_2(*isolated, *old_vv, log.dag().vv())) isolated.reset();
      diff_calc::DiffCalculator calc(false);
      using DiffResult =
          base::Result<std::pair<std::vector<event::InternalContainerDiff>, diff_calc::DiffMode>, MavoError>;
      DiffResult diff = [&]() -> DiffResult {
        if (isolated) {
          auto to = log.dag().try_vv_to_frontiers(isolated->bv);
          if (!to) return base::Err(std::move(to).error());
          return calc.try_calc_diff_internal(log, VersionVector(), Frontiers(), isolated->bv, *to);
        }
        // The calculation reads the history without adding to it: the
        // graph's own version serves as the target.
        return calc.try_calc_diff_internal(log, *old_vv, old_frontiers, log.dag().vv(), log.dag().frontiers(),
                                           nullptr, doc.import_trackers.get(), &order);
      }();
      if (diff) {
        if (auto e = log.change_store().corrupt_block_error()) diff = base::Err(std::move(*e));
      }
      if (!diff) return roll_back(own, std::move(diff).error());
      auto g = doc.state->lock();
      state::DocState& st = doc_state_of(**g);
      auto undo = [&](MavoError e) {
        if (own) log.rollback_import(st);
        return base::Err(std::move(e));
      };
      if (auto ok = mavo::recalc_in_checkout_mode_if_needed(st, log, *old_vv, old_frontiers, diff->first); !ok) {
        return undo(std::move(ok).error());
      }
      event::InternalDocDiff d;
      d.origin = origin;
      d.trigger = event::EventTrigger::Import;
      d.diffs = std::move(diff->first);
      d.version = log.dag().frontiers();
      if (auto r = st.apply_diff(std::move(d), diff->second); !r) return undo(std::move(r).error());
      mavo::materialize_touched_roots(st, calc, log.arena());
      g.unlock();
    }
    if (own) log.commit_import_rollback();
    if (*trimmed) return base::Err(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
};

StatusResult update_route_locked(MavoDocInner& doc, oplog::OpLog& log, const ParsedBlob& blob,
                                 const InternalString& origin, bool history_mode) {
  if (auto e = log.change_store().corrupt_block_error()) return base::Err(std::move(*e));
  Route route{doc, log, log.arena().checkpoint_for_rollback(), origin};
  auto decoded = encoding::decode_oplog_changes(log, blob, history_mode);
  if (!decoded) return route.arena_back(std::move(decoded).error());
  auto trimmed = log.check_and_trim_known_part_in_arena(std::move(*decoded), history_mode, log.arena());
  if (!trimmed) return route.arena_back(std::move(trimmed).error());
  const bool detached = doc.detached.load();
  oplog::preflight::KnownLamports lamports;
  auto pre = log.preflight_import_changes(*trimmed, detached, &lamports);
  if (!pre) return route.arena_back(std::move(pre).error());
  if (pre->deps_before_shallow_root) {
    if (!pre->has_applicable_change || detached) {
      return route.arena_back(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
    }
    return route.full_route(std::move(*trimmed), lamports);
  }
  if (detached) return route.detached_route(std::move(*trimmed), lamports);
  if (pre->has_applicable_change) return route.full_route(std::move(*trimmed), lamports);
  return route.pending_route(std::move(*trimmed), lamports);
}

StatusResult update_route(MavoDocInner& doc, const ParsedBlob& blob, const InternalString& origin, bool history_mode) {
  auto log_guard = doc.oplog->lock();
  StatusResult r = update_route_locked(doc, **log_guard, blob, origin, history_mode);
  // Released in line on the way out: the destructor's unwinding check is for
  // the paths that throw.
  log_guard.unlock();
  return r;
}

// An open automatic transaction with no ops: the barrier before an import
// would commit it to nothing, deliver nothing and drop it, and a new one
// would be opened after. Held instead, it is committed after the import
// and opened again where it lies, under the same hold. A first commit's
// notice and undelivered events, converted or not, go out with a commit.
std::optional<TxnSlotGuard> hold_idle_txn(MavoDocInner& doc) {
  if (!doc.auto_commit.load()) return std::nullopt;
  TxnSlotGuard slot = doc.txn->lock();
  const std::optional<txn::Transaction>& t = *slot;
  if (!t || t->finished() || !t->is_empty() || t->first_commit_from_peer() || !t->has_on_commit()) return std::nullopt;
  if (!doc.recording_started || doc.recording_started->load(std::memory_order_acquire)) {
    auto g = doc.state->lock();
    const state::EventRecorder& r = doc_state_of(**g).event_recorder;
    const bool undelivered = r.recording && (!r.pending_events.empty() || !r.journal.empty());
    g.unlock();
    if (undelivered) return std::nullopt;
  }
  return slot;
}

// The idle transaction's commit after the import, renewing in place as a
// commit's own renewal does: the same reads and fields as a new one.
void renew_idle_after_import(const std::shared_ptr<MavoDocInner>& doc, std::optional<Transaction>& slot) {
  Transaction& t = *slot;
  // Dropped rather than called: held idle, it had nothing to deliver.
  (void)t.take_on_commit();
  txn::Renewal renewal;
  renewal.asked = doc->auto_commit.load();
  // A commit of nothing that keeps its options where they are: neither a
  // pre-commit notice nor a failure to defer.
  try {
    t.renew_idle(*doc, renewal);
  } catch (...) {
    slot.reset();
    throw;
  }
  const bool in_place = renewal.handled && renewal.opened && !renewal.refusal;
  if (!in_place) slot.reset();
  if (renewal.refusal) {
    base::panic("auto-commit should be able to renew a transaction: " + renewal.refusal->to_string());
  }
  if (in_place) slot->set_on_commit(mavo::doc_on_commit(doc.get()));
}

// Runs the import, then `after` (the barrier's second half), raising a
// panic of either once both ran. The result is built where the caller
// receives it: the status's tables are never moved on the way out.
template <class Import, class After>
StatusResult import_then(Import&& import, After&& after) {
  DeferredPanic failure;
  StatusResult result = [&]() -> StatusResult {
    try {
      return import();
    } catch (...) {
      failure.run([] { throw; });
    }
    // Never returned: resume() raises the kept failure.
    return base::Err(MavoError::Unknown("not imported"));
  }();
  after(failure);
  failure.resume();
  return result;
}

}  // namespace

StatusResult MavoDoc::import(std::span<const std::uint8_t> bytes) {
  return import_with_history_mode(bytes, InternalString(""), false);
}

StatusResult MavoDoc::import_with_history_mode(std::span<const std::uint8_t> bytes, InternalString origin,
                                               bool history_mode) {
  auto run = [&] { return _import_with(bytes, origin, history_mode); };
  if (std::optional<TxnSlotGuard> idle = hold_idle_txn(*inner_)) {
    std::optional<Transaction>& slot = **idle;
    // The state leaves its transaction as the barrier's commit of nothing
    // would leave it; the idle transaction is committed after the import,
    // opening again where it lies with the reads of the new version.
    try {
      auto g = inner_->state->lock();
      (*g)->set_in_txn(false);
      g.unlock();
    } catch (...) {
      slot.reset();
      throw;
    }
    return import_then(run, [&](DeferredPanic& failure) {
      failure.run([&] { renew_idle_after_import(inner_, slot); });
      // Nothing unwinds here: a failure above is kept for later.
      idle->unlock();
      idle.reset();
    });
  }
  auto parts = commit_for_barrier();
  std::optional<TxnSlotGuard> held(std::move(parts.second));
  return import_then(run, [&](DeferredPanic& failure) {
    held.reset();
    failure.run([&] { renew_txn_if_auto_commit(std::move(parts.first)); });
  });
}

StatusResult MavoDoc::_import_with(std::span<const std::uint8_t> bytes, const InternalString& origin,
                                   bool history_mode) {
  StatusResult r = import_without_emitting(bytes, origin, history_mode);
  emit_events();
  return r;
}

StatusResult MavoDoc::import_without_emitting(std::span<const std::uint8_t> bytes, const InternalString& origin,
                                              bool history_mode) {
  BASE_TRY(blob, encoding::parse_header_and_body(bytes, true));
  switch (blob.mode) {
    case EncodeMode::OutdatedRle: {
      auto g = inner_->state->lock();
      if ((*g)->in_txn()) return base::Err(MavoError::ImportWhenInTxn());
      return base::Err(MavoError::ImportUnsupportedEncodingMode());
    }
    case EncodeMode::OutdatedSnapshot:
      return base::Err(MavoError::ImportUnsupportedEncodingMode());
    case EncodeMode::FastSnapshot: {
      bool whole = false;
      {
        auto log = inner_->oplog->lock();
        whole = !(*log)->batch_importing() && !inner_->detached.load() && (*log)->dag().vv().is_empty() &&
                (*log)->pending_changes().is_empty();
        if (whole) {
          auto g = inner_->state->lock();
          whole = doc_state_of(**g).can_import_snapshot();
        }
      }
      if (whole) {
        mavo::DocEncoding enc(*this);
        return encoding::decode_snapshot(enc, blob.mode, blob.body, origin);
      }
      return update_route(*inner_, blob, origin, history_mode);
    }
    case EncodeMode::FastUpdates:
      return update_route(*inner_, blob, origin, history_mode);
    case EncodeMode::Auto:
      break;
  }
  base::panic("internal error: entered unreachable code");
}

}  // namespace mavo_internal
