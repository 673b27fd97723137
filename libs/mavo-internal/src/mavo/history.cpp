// Operations on versions of the history: export, fork, the events between
// two versions, and the walk over a change's ancestors.
#include <queue>

#include <fmt/format.h>

#include "base/hash_map.h"
#include "base/panic.h"
#include "doc_internal.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal {

using mavo::doc_state_of;
using utils::subscription::DeferredPanic;

std::string TravelError::to_string() const {
  switch (kind) {
    case Kind::Engine:
      // The error is optional, so an engine failure without one still gives a readable text.
      return error ? error->to_string() : std::string("unknown error");
    case Kind::UnknownTarget:
      return fmt::format("the change {} is not in the history", id.to_string());
    case Kind::BeforeShallowRoot:
      return fmt::format("the change {} lies before the shallow history's start", id.to_string());
  }
  return {};
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> MavoDoc::export_(const ExportMode& mode) {
  return export_inner(mode, true);
}

namespace {

// An update export only reads the op log. An open automatic transaction
// with no ops would be committed to nothing and opened again exactly as it
// is, so the export holds it instead: the locked slot, when that holds.
std::optional<TxnSlotGuard> hold_idle_txn(MavoDocInner& doc, const ExportMode& mode) {
  // Snapshot exports also read the state, and without auto-commit there is no automatic
  // transaction to keep, so both take the ordinary commit path.
  if (!encoding::exports_updates(mode) || !doc.auto_commit.load()) return std::nullopt;
  // Each early return below destroys this guard and frees the slot, so the commit path can lock it
  // again.
  TxnSlotGuard slot = doc.txn->lock();
  const std::optional<txn::Transaction>& t = *slot;
  // A first commit's notice and undelivered events go out with a commit.
  if (!t || t->finished() || !t->is_empty() || t->first_commit_from_peer() || !t->has_on_commit()) return std::nullopt;
  // Once the flag says recording has not started there can be no pending events, and the state
  // lock is spared. Without a flag the state has to be asked.
  if (!doc.recording_started || doc.recording_started->load(std::memory_order_acquire)) {
    auto g = doc.state->lock();
    if ((*g)->is_recording() && !doc_state_of(**g).event_recorder.pending_events.empty()) return std::nullopt;
  }
  return slot;
}

// One named result, built in the caller's slot; the lock is released in
// line once it is built.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_updates_held(MavoDoc& doc, const ExportMode& mode,
                                                                             bool check_history) {
  auto log = doc.inner()->oplog->lock();
  auto bytes = encoding::export_updates_by_mode(**log, mode, check_history);
  // Released by hand on the normal path; if the encoder raises, the guard's destructor does it.
  log.unlock();
  return bytes;
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_body(MavoDoc& doc, const ExportMode& mode,
                                                                     bool check_history) {
  if (encoding::exports_updates(mode)) return export_updates_held(doc, mode, check_history);
  mavo::DocEncoding enc(doc);
  auto result = encoding::export_by_mode(enc, mode, check_history);
  // An error parked by the adapter replaces even a successful result, since the bytes were then
  // built around an empty state section.
  if (auto e = enc.take_export_error()) result = base::Err(std::move(*e));
  return result;
}

}  // namespace

// Runs the export with the transaction slot held, so no local edit slips in halfway. An idle
// transaction is simply held and left in place; otherwise it is committed first and renewed after
// the export, even when the export fails.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> MavoDoc::export_inner(const ExportMode& mode,
                                                                               bool check_history) {
  // A stopped export raises its stop at resume(); the error below is only
  // built should one ever be swallowed.
  using Exported = base::Result<std::vector<std::uint8_t>, MavoEncodeError>;
  const auto finished = [](std::optional<Exported>& r) -> Exported {
    if (!r) return base::Err(MavoEncodeError::InternalError("export stopped"));
    return std::move(*r);
  };
  if (std::optional<TxnSlotGuard> idle = hold_idle_txn(*inner_, mode)) {
    DeferredPanic failure;
    std::optional<Exported> result;
    failure.run([&] { result.emplace(export_body(*this, mode, check_history)); });
    // The run caught any stop: nothing unwinds here.
    idle->unlock();
    // Drops the empty guard; the transaction inside the slot was not touched, so there is nothing
    // to renew.
    idle.reset();
    failure.resume();
    return finished(result);
  }
  auto parts = commit_for_barrier();
  std::optional<TxnSlotGuard> held(std::move(parts.second));
  DeferredPanic failure;
  std::optional<Exported> result;
  failure.run([&] { result.emplace(export_body(*this, mode, check_history)); });
  held.reset();
  failure.run([&] { renew_txn_if_auto_commit(std::move(parts.first)); });
  failure.resume();
  return finished(result);
}

base::Result<MavoDoc, MavoError> MavoDoc::fork_at(const Frontiers& frontiers) { return fork_at_inner(frontiers, true); }

// Going back is a new edit: the difference from the current version to the target is computed and
// applied on top of the current state, all of it or none. The existing history stays as it is.
base::Result<void, MavoError> MavoDoc::revert_to(const Frontiers& target) {
  auto events = diff_events(state_frontiers(), target, true);
  if (!events) return base::Err(std::move(events).error());
  undo::movable_list::ContainerRemap remap;
  return apply_diff_all_or_nothing(undo::DiffBatch::from_changes(std::move(*events)), remap, false);
}

// The fork is made by exporting a snapshot at the given version and importing it into a new
// document. The configuration is set before the import so that the import already works under it.
base::Result<MavoDoc, MavoError> MavoDoc::fork_at_inner(const Frontiers& frontiers, bool check_history) {
  auto blob = export_inner(ExportMode::snapshot_at(frontiers), check_history);
  if (!blob) return base::Err(MavoError::from_encode_error(std::move(blob).error()));
  MavoDoc fork = MavoDoc::new_();
  fork.set_config(inner_->config);
  if (inner_->auto_commit.load()) fork.start_auto_commit();
  BASE_TRY_VOID(fork.import_with_history_mode(*blob, mavo_common::InternalString(""), false));
  return fork;
}

namespace {

// Checks that each id lies below the peer's known end, then that the version is not older than the
// shallow root. The op log must be locked by the caller.
base::Result<void, MavoError> check_known_version(const oplog::OpLog& log, const Frontiers& f) {
  for (const ID id : f) {
    if (id.counter < 0 || log.dag().vv().clamped(id.peer) <= id.counter) {
      return base::Err(MavoError::FrontiersNotFound(id));
    }
  }
  if (log.dag().is_before_shallow_root(f)) return base::Err(MavoError::SwitchToVersionBeforeShallowRoot());
  return {};
}

// The four fields are cleared together, so a later recording does not start with a leftover batch
// start, journal or event.
void clear_recorder(state::DocState& st) {
  st.event_recorder.batch_start.reset();
  st.event_recorder.journal.clear();
  st.event_recorder.pending_events.clear();
  st.event_recorder.recording = false;
}

}  // namespace

// Computes the events by moving the live state: to the first version, then with recording on to
// the second, then back to where it was. The events are returned to the caller and not emitted.
// The transaction slot is held throughout, as each of the three moves requires.
base::Result<std::vector<event::DocDiff>, MavoError> MavoDoc::diff_events(const Frontiers& from, const Frontiers& to,
                                                                          bool marker) {
  {
    // Unknown versions are refused before the commit, while the document is still untouched. The
    // scope frees the op log for the steps that follow.
    auto log = inner_->oplog->lock();
    BASE_TRY_VOID(check_known_version(**log, from));
    BASE_TRY_VOID(check_known_version(**log, to));
  }
  auto committed = commit_internal(CommitOptions::barrier(), true);
  if (!committed.second) base::panic("the barrier commit gave back no slot guard");
  std::optional<TxnSlotGuard> held(std::move(committed.second));
  const bool was_detached = inner_->detached.load();
  const Frontiers saved = state_frontiers();
  bool was_recording = false;
  {
    auto g = inner_->state->lock();
    state::DocState& st = doc_state_of(**g);
    was_recording = st.event_recorder.recording;
    // Recording is switched off so the move to the starting version leaves no events of its own.
    clear_recorder(st);
  }
  base::Result<std::vector<event::DocDiff>, MavoError> result = std::vector<event::DocDiff>();
  if (auto there = _checkout_without_emitting(from, true, false); !there) {
    result = base::Err(std::move(there).error());
  } else {
    {
      auto g = inner_->state->lock();
      state::DocState& st = doc_state_of(**g);
      // Started only now, at the first version, so the recorder sees just the step between the
      // two. The scope then frees the state lock, which the next move takes itself.
      st.start_recording();
      st.skip_mergeable_children = marker;
    }
    auto moved = _checkout_without_emitting(to, true, false);
    auto g = inner_->state->lock();
    state::DocState& st = doc_state_of(**g);
    if (moved && st.event_recorder.recording) {
      st.convert_current_batch_diff_into_event();
      result = st.take_events();
    }
    // Cleared after success and failure alike, before the move back, so the return trip is not
    // recorded.
    clear_recorder(st);
    st.skip_mergeable_children = false;
    if (!moved) result = base::Err(std::move(moved).error());
  }
  // Damaged stored history can fail the way back: that is the error, and
  // the document stays detached.
  auto back = _checkout_without_emitting(saved, false, false);
  // Kept until the move back is done, because a checkout refuses to run without the slot.
  held.reset();
  // The moves may have set the detached flag, so an attached document is attached again here, but
  // only once its state is really back at the saved version.
  if (back && !was_detached) {
    inner_->detached.store(false);
    renew_txn_if_auto_commit(std::move(committed.first));
  }
  if (was_recording) {
    auto g = inner_->state->lock();
    doc_state_of(**g).start_recording();
  }
  // A failed return outranks the result, since the document is then not at the version the caller
  // left it at.
  if (!back) return base::Err(std::move(back).error());
  return result;
}

namespace {

struct PendingNode {
  change_meta::ChangeMeta meta;

  // The lamport of the change's last operation: lamport 10 with length 3 covers 10 to 12 and gives
  // 12. Length 0 gives 10, which avoids subtracting from zero.
  mavo_common::Lamport last_lamport() const {
    return meta.lamport + static_cast<mavo_common::Lamport>(meta.len == 0 ? 0 : meta.len - 1);
  }
  // The priority queue hands out the greatest element, so the change with the latest end comes
  // first. Equal lamports go to the larger peer id, which keeps the order the same from run to
  // run.
  friend bool operator<(const PendingNode& a, const PendingNode& b) {
    if (a.last_lamport() != b.last_lamport()) return a.last_lamport() < b.last_lamport();
    return a.meta.id.peer < b.meta.id.peer;
  }
};

TravelError engine_error(MavoError e) {
  TravelError t;
  t.kind = TravelError::Kind::Engine;
  t.error = std::move(e);
  return t;
}

TravelError target_error(TravelError::Kind kind, ID id) {
  TravelError t;
  t.kind = kind;
  t.id = id;
  return t;
}

}  // namespace

// Walks from the given changes back through their dependencies, latest end first, and calls the
// visitor for each change taken from the queue. The op log is locked per lookup and not during the
// visitor call.
base::Result<void, TravelError> MavoDoc::travel_change_ancestors(const std::vector<ID>& ids,
                                                                 const AncestorVisitor& visitor) {
  auto parts = commit_for_barrier();
  { auto released = std::move(parts.second); }
  auto walk = [&]() -> base::Result<void, TravelError> {
    // All starting ids are checked in a pass of their own, so a bad one is reported before the
    // visitor has seen anything.
    for (const ID id : ids) {
      auto g = inner_->oplog->lock();
      const oplog::OpLog& log = **g;
      if (auto e = log.change_store().corrupt_block_error()) return base::Err(engine_error(std::move(*e)));
      if (id.counter < 0 || log.dag().vv().clamped(id.peer) <= id.counter) {
        return base::Err(target_error(TravelError::Kind::UnknownTarget, id));
      }
      if (const mavo_common::Counter* root = log.dag().shallow_root_vv().get(id.peer)) {
        // The root value is the first counter still kept: with 100, counter 99 is refused and 100
        // accepted.
        if (id.counter < *root) return base::Err(target_error(TravelError::Kind::BeforeShallowRoot, id));
      }
    }
    std::priority_queue<PendingNode> queue;
    base::HashSet<ID> visited;
    for (const ID id : ids) {
      auto g = inner_->oplog->lock();
      auto found = (*g)->try_get_change_at(id);
      if (!found) return base::Err(engine_error(std::move(found).error()));
      if (!*found) return base::Err(target_error(TravelError::Kind::UnknownTarget, id));
      // The queue stores metadata built under the lock, so later steps need not hold the op log to
      // read it.
      queue.push(PendingNode{change_meta::ChangeMeta::from_change(***found)});
    }
    while (!queue.empty()) {
      PendingNode node = queue.top();
      queue.pop();
      // A false from the visitor ends the whole walk, not just this branch, and still counts as
      // success.
      if (!visitor(node.meta)) break;
      for (const ID dep : node.meta.deps) {
        auto g = inner_->oplog->lock();
        auto found = (*g)->try_get_change_at(dep);
        if (!found) return base::Err(engine_error(std::move(found).error()));
        // A dependency that cannot be found is passed over, unlike a missing starting id, which is
        // an error.
        if (!*found) continue;
        // Dependencies may point into the middle of a change. Keying by the change's own id makes
        // two of them that fall in the same change count once, and marking it when queued stops a
        // second entry while the first still waits.
        const ID first = (**found)->id;
        if (!visited.insert(first).second) continue;
        queue.push(PendingNode{change_meta::ChangeMeta::from_change(***found)});
      }
    }
    return {};
  };
  DeferredPanic failure;
  base::Result<void, TravelError> result;
  // A failure raised by the visitor is held back until the transaction has been renewed, then
  // raised by resume().
  failure.run([&] { result = walk(); });
  failure.run([&] { renew_txn_if_auto_commit(std::move(parts.first)); });
  failure.resume();
  return result;
}

}  // namespace mavo_internal
