// Batch import: the blobs go into the op log only, with the document
// detached; one checkout to the latest version computes the state and the
// events at the end, or the whole batch is rolled back.
#include <algorithm>

#include "base/log.h"
#include "base/panic.h"
#include "doc_internal.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal {

namespace mavo {

// What the batch needs to re-create when it must undo a whole snapshot.
struct BatchSnapshotRollback {
  // The ids are listed before the batch starts, because undoing a snapshot empties the store they
  // come from.
  std::vector<mavo_common::ContainerID> container_ids;
  arena::ArenaCheckpoint arena;
};

// Owns the transaction slot from the barrier commit until finish(), so no transaction opens while
// blobs go in. finish() has to run on the normal and the exception path alike: it clears the op
// log's batch flag and refills the slot.
class BatchImportGuard {
 public:
  BatchImportGuard(std::optional<CommitOptions> carried, std::optional<BatchSnapshotRollback> snapshot_rollback,
                   TxnSlotGuard slot, MavoDoc& doc, bool reattach)
      : carried_(std::move(carried)),
        snapshot_rollback_(std::move(snapshot_rollback)),
        slot_(std::move(slot)),
        doc_(doc),
        reattach_(reattach) {}

  const std::optional<BatchSnapshotRollback>& snapshot_rollback() const { return snapshot_rollback_; }

  // The range still waiting, or the error that made the batch roll back.
  base::Result<VersionRange, MavoError> finish();

 private:
  std::optional<CommitOptions> carried_;
  std::optional<BatchSnapshotRollback> snapshot_rollback_;
  // Optional so that finish() can take the guard out and recognise a second call by the empty
  // slot.
  std::optional<TxnSlotGuard> slot_;
  MavoDoc& doc_;
  // True when the document was attached before the batch; otherwise finish() leaves the state and
  // the detached flag alone.
  bool reattach_;
};

// An id that cannot be created is logged and passed over, so one failure does not stop a rollback
// halfway.
void recreate_containers(state::DocState& st, const std::vector<mavo_common::ContainerID>& ids) {
  for (const mavo_common::ContainerID& id : ids) {
    if (auto made = st.store.ensure_container(id); !made) {
      base::log::warn("mavo::doc", "cannot re-create container " + id.to_string() + ": " + made.error().to_string());
    }
  }
}

base::Result<VersionRange, MavoError> BatchImportGuard::finish() {
  if (!slot_) base::panic("finish called twice");
  // The exchange matters: a plain move would leave slot_ engaged, and the check above would miss a
  // second call.
  std::optional<TxnSlotGuard> slot = std::exchange(slot_, std::nullopt);
  MavoDocInner& inner = *doc_.inner();
  VersionRange pending;
  {
    auto log = inner.oplog->lock();
    (*log)->set_batch_importing(false);
    pending = (*log)->pending_changes().version_range();
  }
  std::optional<MavoError> failed;
  // References are validated before the checkout, so a bad batch is found while the state is still
  // at its old version. Each lock sits in its own scope because the checkout locks the op log
  // itself.
  if (reattach_) {
    base::Result<void, MavoError> ok;
    {
      auto log = inner.oplog->lock();
      ok = (*log)->validate_movable_list_elem_refs_in_import_scope();
    }
    if (ok) {
      ok = doc_._checkout_to_latest_without_commit_with_event(true, mavo_common::InternalString("checkout"),
                                                               event::EventTrigger::Checkout);
    }
    // The undo record is dropped only after the state has reached the new version; until then the
    // batch can still be taken back.
    if (ok) {
      auto log = inner.oplog->lock();
      (*log)->commit_import_rollback();
    } else {
      failed = std::move(ok).error();
      base::log::warn("mavo::doc", "import_batch cannot reattach, rolling the batch back: " + failed->to_string());
      {
        // The op log is locked before the state, the same order the checkout uses.
        auto log = inner.oplog->lock();
        auto g = inner.state->lock();
        state::DocState& st = doc_state_of(**g);
        // Two ways back: without a saved snapshot rollback the op log undoes what it recorded
        // since the batch began. With one, the document was empty at the start, so state and log
        // are both emptied, the arena returns to its checkpoint and the earlier containers are
        // made again.
        if (!snapshot_rollback_) {
          (*log)->rollback_import(st);
        } else {
          st.reset_to_empty_for_failed_snapshot_import();
          (*log)->reset_to_empty_for_failed_snapshot_import(snapshot_rollback_->arena, st);
          recreate_containers(st, snapshot_rollback_->container_ids);
        }
      }
      *inner.diff_calculator->lock() = diff_calc::DiffCalculator(true);
      // The failed checkout did not get as far as clearing this flag, and the rolled back state
      // matches the log again.
      inner.detached.store(false);
    }
  }
  // The slot is still held here, so the new transaction is put straight into it, with the options
  // carried over from the one the barrier closed.
  if (inner.auto_commit.load() && doc_.can_edit() && !(*slot)->has_value()) {
    auto t = doc_.txn_with_origin("");
    if (!t) base::panic("auto-commit should be able to renew a transaction: " + t.error().to_string());
    if (carried_) t->set_options(std::move(*carried_));
    (*slot)->emplace(std::move(*t));
  }
  slot.reset();
  if (failed) return base::Err(std::move(*failed));
  return pending;
}

}  // namespace mavo

namespace {

// Sorting moves the metadata but not the blobs; index leads back to the caller's position.
struct MetaBlob {
  encoding::fast_snapshot::ImportBlobMetadata meta;
  std::size_t index = 0;
};

// Joins ranges per peer by taking the larger end and keeping the start already recorded: (0, 5)
// followed by (5, 9) gives (0, 9).
void merge_applied(VersionRange& into, const VersionRange& from) {
  for (const auto& [peer, range] : from) {
    auto it = into.find(peer);
    if (it == into.end()) {
      into.emplace(peer, range);
    } else {
      it.value().second = std::max(it->second.second, range.second);
    }
  }
}

}  // namespace

base::Result<ImportStatus, MavoError> MavoDoc::import_batch(const std::vector<std::vector<std::uint8_t>>& blobs) {
  return import_batch_with_history_mode(blobs, false);
}

base::Result<ImportStatus, MavoError> MavoDoc::import_batch_with_history_mode(
    const std::vector<std::vector<std::uint8_t>>& blobs, bool history_mode) {
  const mavo_common::InternalString empty("");
  if (blobs.size() == 1) return import_with_history_mode(blobs[0], empty, history_mode);
  if (blobs.empty()) return ImportStatus{};
  std::vector<MetaBlob> metas;
  metas.reserve(blobs.size());
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    // Every header is decoded before the document is touched, so one unreadable or unsupported
    // blob rejects the batch without a commit or a detach.
    BASE_TRY(parsed, encoding::parse_header_and_body(blobs[i], false));
    base::Result<encoding::fast_snapshot::ImportBlobMetadata, MavoError> meta =
        base::Err(MavoError::ImportUnsupportedEncodingMode());
    if (parsed.mode == encoding::EncodeMode::FastSnapshot) {
      meta = encoding::fast_snapshot::decode_snapshot_blob_meta(parsed);
    } else if (parsed.mode == encoding::EncodeMode::FastUpdates) {
      meta = encoding::fast_snapshot::decode_updates_blob_meta(parsed);
    }
    if (!meta) return base::Err(std::move(meta).error());
    metas.push_back(MetaBlob{std::move(*meta), i});
  }
  // Mode 0 goes first, then larger change counts, with ties in input order. Blobs of (mode 1, 10
  // changes), (mode 0, 3) and (mode 0, 8) are imported as (0, 8), (0, 3), (1, 10).
  std::stable_sort(metas.begin(), metas.end(), [](const MetaBlob& a, const MetaBlob& b) {
    if (a.meta.mode != b.meta.mode) return a.meta.mode < b.meta.mode;
    return a.meta.change_count > b.meta.change_count;
  });

  auto parts = commit_for_barrier();
  const bool was_detached = inner_->detached.load();
  std::optional<mavo::BatchSnapshotRollback> snapshot_rollback;
  // The first blob may be loaded as a whole snapshot only into an attached document with an empty
  // log, nothing pending and a state that accepts it. In other cases it is imported like the rest.
  if (!was_detached && metas.front().meta.mode == 0) {
    auto log = inner_->oplog->lock();
    auto g = inner_->state->lock();
    state::DocState& st = mavo::doc_state_of(**g);
    if ((*log)->dag().vv().is_empty() && (*log)->pending_changes().is_empty() && st.can_import_snapshot()) {
      mavo::BatchSnapshotRollback r;
      r.arena = (*log)->arena().checkpoint_for_rollback();
      // An unreadable stored entry leaves the batch without this rollback.
      if (st.store.load_all()) {
        r.container_ids = st.store.iter_all_container_ids();
        snapshot_rollback = std::move(r);
      }
    }
  }
  inner_->detached.store(true);
  {
    auto log = inner_->oplog->lock();
    (*log)->set_batch_importing(true);
    // On the snapshot path recording starts later, once the snapshot is in. A document that was
    // already detached gets no rollback, since finish() will not reattach it.
    if (!was_detached && !snapshot_rollback) (*log)->begin_import_rollback();
  }
  mavo::BatchImportGuard guard(std::move(parts.first), std::move(snapshot_rollback), std::move(parts.second), *this,
                               !was_detached);

  VersionRange applied;
  std::optional<MavoError> last_error;
  try {
    for (std::size_t i = 0; i < metas.size(); ++i) {
      const std::vector<std::uint8_t>& blob = blobs[metas[i].index];
      base::Result<ImportStatus, MavoError> r = base::Err(MavoError::Unknown("not imported"));
      if (i == 0 && guard.snapshot_rollback()) {
        auto parsed = encoding::parse_header_and_body(blob, true);
        if (parsed) {
          mavo::DocEncoding enc(*this);
          r = encoding::decode_snapshot(enc, parsed->mode, parsed->body, empty);
        } else {
          r = base::Err(std::move(parsed).error());
        }
        // The containers known before the batch are ensured again, so that the remaining blobs go
        // on with them after a failed snapshot.
        if (!r) {
          auto g = inner_->state->lock();
          mavo::recreate_containers(mavo::doc_state_of(**g), guard.snapshot_rollback()->container_ids);
        }
        auto log = inner_->oplog->lock();
        (*log)->set_batch_importing(true);
        (*log)->begin_import_rollback();
      } else {
        r = import_without_emitting(blob, empty, history_mode);
      }
      if (r) {
        merge_applied(applied, r->applied);
      } else {
        // A failing blob does not end the batch: the others are still tried, and what they applied
        // stays. The last such error is returned at the end.
        last_error = std::move(r).error();
      }
    }
  } catch (...) {
    // The guard must finish before the exception leaves. A second exception from finish() is
    // swallowed so that the first one is rethrown.
    try {
      (void)guard.finish();
    } catch (...) {
    }
    throw;
  }
  // A failed reattach has rolled everything back, so its error is reported ahead of any single
  // blob's.
  BASE_TRY(pending, guard.finish());
  if (last_error) return base::Err(std::move(*last_error));
  ImportStatus out;
  out.applied = std::move(applied);
  if (!pending.empty()) out.pending = std::move(pending);
  return out;
}

}  // namespace mavo_internal
