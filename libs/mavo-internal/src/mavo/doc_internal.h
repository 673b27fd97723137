#pragma once
// What the document's import, checkout and export code shares: the real
// document state behind the state lock, and the document as the blob codec
// sees it.
#include <optional>

#include "mavo_internal/encoding.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/doc_state.h"

namespace mavo_internal::mavo {

// The document state behind the lock; a document over a stand-in state
// cannot import or check out.
state::DocState& doc_state_of(txn::TxnState& s);

// The callback a document's automatic transactions carry: the events and
// the local update after each commit.
txn::OnCommitFn doc_on_commit(MavoDocInner* doc);

// The document as the export dispatch and the snapshot loader use it.
class DocEncoding final : public encoding::EncodingDoc {
 public:
  explicit DocEncoding(MavoDoc& doc);

  // A state section that could not be written; the export fails with it.
  std::optional<MavoEncodeError> take_export_error() { return std::exchange(export_error_, std::nullopt); }

  encoding::LockedOpLog lock_oplog() override;
  encoding::LockHold lock_state() override;
  bool is_detached() override;
  void set_detached(bool detached) override;

  Frontiers state_frontiers() override;
  bool has_shallow_root_store() override;
  bool state_in_txn() override;
  bool has_undelivered_state_events() override;
  base::BytesSlice flush_and_export_state() override;
  base::Result<void, MavoError> checkout_without_emitting(const Frontiers& to) override;
  void drop_pending_events() override;
  base::Result<std::pair<encoding::fast_snapshot::Snapshot, Frontiers>, MavoEncodeError>
  export_shallow_snapshot_inner(const Frontiers& f, bool skip_prune) override;
  base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers& f,
                                                                  std::vector<std::uint8_t>& out) override;
  base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(const Frontiers& f,
                                                                     std::vector<std::uint8_t>& out) override;
  base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers& v, std::vector<std::uint8_t>& out) override;
  state::DocState* doc_state() override;

  base::Result<void, MavoError> check_before_decode_snapshot() override;
  base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
      const Frontiers& oplog_shallow_root) override;
  base::Result<void, MavoError> decode_state(const base::BytesSlice& state) override;
  base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version, oplog::OpLog& oplog,
                                                             const mavo_common::InternalString& origin) override;
  void reset_to_empty_for_failed_snapshot_import() override;
  oplog::ImportStateHooks& import_state_hooks() override;
  base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const mavo_common::InternalString& origin) override;

 private:
  MavoDoc& doc_;
  // Stable for the document's life; read only under the state lock.
  state::DocState* state_;
  oplog::OpLog* oplog_;
  std::optional<MavoEncodeError> export_error_;
};

}  // namespace mavo_internal::mavo
