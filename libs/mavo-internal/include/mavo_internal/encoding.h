#pragma once
// Export and import of blobs: the export dispatch by ExportMode, the
// updates writers, and the import entry points that route a parsed body
// to the op log or, for a snapshot into an empty document, to the whole
// document.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/span.h"
#include "mavo_internal/change.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/encoding/fast_snapshot.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::state {
class DocState;
}

namespace mavo_internal::encoding {

using change::Change;
using mavo_common::InternalString;
using version::VersionVector;
using version::frontiers::Frontiers;

struct ImportStatus {
  oplog::ImportVersionRange applied;
  // Absent when nothing waits.
  std::optional<oplog::ImportVersionRange> pending;
};

struct ApplyDecodedChangesResult {
  ImportStatus status;
  // Some changes depend on history before the shallow root; they were dropped.
  bool depends_on_trimmed_history = false;
};

// A lock of the document; dropping the handle releases it.
using LockHold = std::shared_ptr<void>;

struct LockedOpLog {
  oplog::OpLog* log = nullptr;
  LockHold hold;
  oplog::OpLog& operator*() const { return *log; }
  oplog::OpLog* operator->() const { return log; }
};

// What the export dispatch and the snapshot load need of a document beyond
// its op log: the document state's side. Locks go op log first, then state;
// the methods marked "state locked" run while a hold of `lock_state` lives,
// the others with no lock of the caller held.
class EncodingDoc {
 public:
  virtual ~EncodingDoc() = default;

  virtual LockedOpLog lock_oplog() = 0;
  virtual LockHold lock_state() = 0;
  virtual bool is_detached() = 0;
  virtual void set_detached(bool detached) = 0;

  // ---- export ----
  virtual Frontiers state_frontiers() = 0;        // state locked
  virtual bool has_shallow_root_store() = 0;      // state locked
  virtual bool state_in_txn() = 0;                // state locked
  virtual bool has_undelivered_state_events() = 0;
  // Flushes the container store and exports its key-value table (state locked).
  virtual base::BytesSlice flush_and_export_state() = 0;
  virtual base::Result<void, MavoError> checkout_without_emitting(const Frontiers& to) = 0;
  virtual void drop_pending_events() = 0;
  // The exporters of the shallow, state-only and at-version snapshots.
  virtual base::Result<std::pair<fast_snapshot::Snapshot, Frontiers>, MavoEncodeError>
  export_shallow_snapshot_inner(const Frontiers& f, bool skip_prune) = 0;
  virtual base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers& f,
                                                                          std::vector<std::uint8_t>& out) = 0;
  virtual base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(
      const Frontiers& f, std::vector<std::uint8_t>& out) = 0;
  virtual base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers& v,
                                                                 std::vector<std::uint8_t>& out) = 0;
  // The document's state (state locked), which the shallow exporters read
  // and flush; null for a stand-in state.
  virtual state::DocState* doc_state() { return nullptr; }

  // ---- snapshot load (state locked unless said otherwise) ----
  virtual base::Result<void, MavoError> check_before_decode_snapshot() = 0;
  // Decodes the shallow root's state store and the state section over it
  // (absent: empty), hands the root store to the history cache, and returns
  // the frontiers stored under "fr".
  virtual base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
      const Frontiers& oplog_shallow_root) = 0;
  virtual base::Result<void, MavoError> decode_state(const base::BytesSlice& state) = 0;
  virtual base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version,
                                                                     oplog::OpLog& oplog,
                                                                     const InternalString& origin) = 0;
  virtual void reset_to_empty_for_failed_snapshot_import() = 0;
  virtual oplog::ImportStateHooks& import_state_hooks() = 0;
  // No lock held: moves the state to the op log's latest version and
  // delivers the events of that move.
  virtual base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const InternalString& origin) = 0;
};

// ---- export ----

// The body of the document's export: the corrupt-block check around the
// writer of the mode.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_by_mode(EncodingDoc& doc, const ExportMode& mode,
                                                                        bool check_history);
// The update modes read the op log alone: the same body under the
// caller's hold of the op log, with no document around it.
bool exports_updates(const ExportMode& mode);
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_updates_by_mode(const oplog::OpLog& oplog,
                                                                                const ExportMode& mode,
                                                                                bool check_history);
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_snapshot(EncodingDoc& doc);
// The caller holds the op log.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_updates(const oplog::OpLog& oplog,
                                                                             const VersionVector& from);
// Exactly the changes, or parts of them, inside the spans. The caller holds
// the op log.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_updates_in_range(
    const oplog::OpLog& oplog, const std::vector<mavo_common::IdSpan>& spans);
// The caller holds the op log.
base::Result<void, MavoEncodeError> check_target_version_reachable(const oplog::OpLog& oplog, const Frontiers& f);

namespace fast_snapshot {
// The three sections of a full snapshot; a shallow document's is the
// shallow snapshot at its own root.
base::Result<Snapshot, MavoEncodeError> encode_snapshot_inner_with(EncodingDoc& doc, bool skip_prune);
// Loads the sections into the empty document; any failure once loading has
// begun leaves it empty.
base::Result<void, MavoError> decode_snapshot_inner(EncodingDoc& doc, const Snapshot& snapshot,
                                                    const InternalString& origin);
base::Result<void, MavoError> decode_snapshot(EncodingDoc& doc, const base::BytesSlice& body,
                                              const InternalString& origin);
}  // namespace fast_snapshot

// ---- import ----

base::Result<ImportStatus, MavoError> decode_snapshot(EncodingDoc& doc, EncodeMode mode,
                                                      std::span<const std::uint8_t> body,
                                                      const InternalString& origin);
// The changes of a mode-3 or mode-4 body, ascending by lamport; their
// containers enter the op log's arena. The caller holds the op log.
base::Result<std::vector<Change>, MavoError> decode_oplog_changes(oplog::OpLog& oplog, const ParsedBlob& blob,
                                                                  bool history_mode);
// Decode, trim what is known, apply. Changes applied before an error stay
// applied: the caller rolls the op log back.
base::Result<ImportStatus, MavoError> decode_oplog(oplog::OpLog& oplog, const ParsedBlob& blob, bool history_mode);
base::Result<ApplyDecodedChangesResult, MavoError> apply_decoded_changes_to_oplog(
    oplog::OpLog& oplog, std::vector<Change> changes, const oplog::preflight::KnownLamports* known = nullptr);
// The same, filling `status` where the caller keeps its result; yields
// whether some changes depended on history before the shallow root. An
// error leaves `status` as it came. The changes are moved from where they
// are: the caller keeps (and frees) their list.
base::Result<bool, MavoError> apply_decoded_changes_into(oplog::OpLog& oplog, std::span<Change> changes,
                                                         ImportStatus& status,
                                                         const oplog::preflight::KnownLamports* known = nullptr);

}  // namespace mavo_internal::encoding
