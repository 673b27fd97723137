/*
 * Turns a document or its op log into blobs and brings blobs back in. Exports split in two: update
 * modes need the op log alone, while the snapshot modes go through the document and its state. A
 * snapshot import fills an empty document and puts it back to empty on failure, whereas
 * decode_oplog merges changes into a log that may already have content. Where both locks are held,
 * the op log's is taken before the state's. Changes whose dependencies are absent are parked in
 * the op log and reported as pending.
 */
#include "mavo_internal/encoding.h"

#include <limits>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/reuse.h"
#include "base/success.h"
#include "mavo_internal/encoding/outdated_encode_reordered.h"

namespace mavo_internal::encoding {

namespace {

// Snapshot sections carry a 32-bit length, so none may be longer than this.
constexpr std::size_t kMaxSection = std::numeric_limits<std::uint32_t>::max();

// In line: every update export asks twice, and the answer is almost always
// a flag that is not set.
[[gnu::always_inline]] inline base::Result<void, MavoEncodeError> corrupt_history(const oplog::OpLog& oplog) {
  if (auto e = oplog.change_store().corrupt_block_error()) {
    return base::Err(MavoEncodeError::from_mavo_error(std::move(*e)));
  }
  return {};
}

// The modes other than the update ones, which read the op log alone.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_body(EncodingDoc& doc, const ExportMode& mode) {
  using M = ExportMode;
  if (std::holds_alternative<M::Snapshot>(mode.v)) return export_fast_snapshot(doc);
  if (const auto* s = std::get_if<M::ShallowSnapshot>(&mode.v)) {
    // The lock lives only for this statement, so it is no longer held when the document starts its
    // own export below.
    BASE_TRY_VOID(check_target_version_reachable(*doc.lock_oplog(), s->frontiers));
    return encode_with_capacity(EncodeMode::FastSnapshot, kHeaderLen, [&](std::vector<std::uint8_t>& out) {
      // The frontiers that the export returns are dropped here, since a body writer reports only
      // success or an error.
      return doc.export_shallow_snapshot(s->frontiers, out).map([](const Frontiers&) {});
    });
  }
  if (const auto* s = std::get_if<M::StateOnly>(&mode.v)) {
    // Without a requested version the op log's latest is used. It is kept as a value of its own
    // because the lock ends with this statement.
    const Frontiers f = s->frontiers ? *s->frontiers : doc.lock_oplog()->dag().frontiers();
    BASE_TRY_VOID(check_target_version_reachable(*doc.lock_oplog(), f));
    return encode_with_capacity(EncodeMode::FastSnapshot, kHeaderLen, [&](std::vector<std::uint8_t>& out) {
      return doc.export_state_only_snapshot(f, out).map([](const Frontiers&) {});
    });
  }
  // std::get throws for any other alternative, so the update modes must have been sent elsewhere
  // first, as export_by_mode does.
  const auto& at = std::get<M::SnapshotAt>(mode.v);
  BASE_TRY_VOID(check_target_version_reachable(*doc.lock_oplog(), at.version));
  return encode_with_capacity(EncodeMode::FastSnapshot, kHeaderLen, [&](std::vector<std::uint8_t>& out) {
    return doc.encode_snapshot_at(at.version, out);
  });
}

void merge_range(oplog::ImportVersionRange& map, mavo_common::PeerID peer, mavo_common::Counter start,
                 mavo_common::Counter end) {
  // Keeps one range per peer, the smallest that covers both: [0, 5) and [8, 10) become [0, 10),
  // gap included.
  auto it = map.find(peer);
  if (it == map.end()) {
    map.emplace(peer, std::make_pair(start, end));
  } else {
    it.value().first = std::min(it->second.first, start);
    it.value().second = std::max(it->second.second, end);
  }
}

// Takes a sum already made in 64 bits, so that it cannot wrap before it is capped. Only the upper
// end is capped.
mavo_common::Counter saturating_counter(std::int64_t v) {
  return static_cast<mavo_common::Counter>(
      std::min<std::int64_t>(v, std::numeric_limits<mavo_common::Counter>::max()));
}

}  // namespace

// ---- export ----

bool exports_updates(const ExportMode& mode) {
  return std::holds_alternative<ExportMode::Updates>(mode.v) || std::holds_alternative<ExportMode::UpdatesInRange>(mode.v);
}

// Expects a mode for which exports_updates holds; another one would make std::get throw. It needs
// no document, so a caller that has only the op log can use it.
base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_updates_by_mode(const oplog::OpLog& oplog,
                                                                                const ExportMode& mode,
                                                                                bool check_history) {
  if (check_history) BASE_TRY_VOID(corrupt_history(oplog));
  auto bytes = std::holds_alternative<ExportMode::Updates>(mode.v)
                   ? export_fast_updates(oplog, std::get<ExportMode::Updates>(mode.v).from)
                   : export_fast_updates_in_range(oplog, std::get<ExportMode::UpdatesInRange>(mode.v).spans);
  // An error of the export itself goes out before the second history check can replace it.
  if (!bytes) return bytes;
  // The export itself may have parsed a damaged block.
  if (check_history) BASE_TRY_VOID(corrupt_history(oplog));
  return bytes;
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_by_mode(EncodingDoc& doc, const ExportMode& mode,
                                                                        bool check_history) {
  // The temporary lock lasts until the whole return expression is done, so both history checks and
  // the export see the log under one hold.
  if (exports_updates(mode)) return export_updates_by_mode(*doc.lock_oplog(), mode, check_history);
  // Here the lock is taken for the check alone, since export_body and what it calls take the locks
  // they need.
  if (check_history) BASE_TRY_VOID(corrupt_history(*doc.lock_oplog()));
  BASE_TRY(bytes, export_body(doc, mode));
  // The export itself may have parsed a damaged block.
  if (check_history) BASE_TRY_VOID(corrupt_history(*doc.lock_oplog()));
  return bytes;
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_snapshot(EncodingDoc& doc) {
  BASE_TRY(snapshot, fast_snapshot::encode_snapshot_inner_with(doc, false));
  // A missing state is still written, as a one-byte mark, hence the length of 1.
  const std::size_t state_len = snapshot.state_bytes ? snapshot.state_bytes->size() : 1;
  // The lengths are cut to 32 bits when written, so an oversized section has to be refused before
  // that.
  if (snapshot.oplog_bytes.size() > kMaxSection || state_len > kMaxSection ||
      snapshot.shallow_root_state_bytes.size() > kMaxSection) {
    return base::Err(MavoEncodeError::internal("snapshot length overflow"));
  }
  // 34 is the 22-byte header and three 4-byte length prefixes. With 100 bytes of history, no state
  // and no root this gives 100 + 1 + 0 + 34 = 135, the exact size of the blob.
  const std::size_t capacity =
      snapshot.oplog_bytes.size() + state_len + snapshot.shallow_root_state_bytes.size() + 34;
  return encode_with_capacity(EncodeMode::FastSnapshot, capacity, [&](std::vector<std::uint8_t>& out) {
    fast_snapshot::_encode_snapshot(snapshot, out);
    return base::Result<void, MavoEncodeError>();
  });
}

namespace {

// An updates blob is built in the thread's buffer first, so that the one
// returned is allocated once, at its size.
template <class WriteBody>
base::Result<std::vector<std::uint8_t>, MavoEncodeError> updates_blob(const WriteBody& write_body) {
  // Each writer type gets its own buffer per thread, because this is a template. A writer must not
  // come back into the same instantiation, which would clear the buffer it is filling.
  thread_local std::vector<std::uint8_t> built;
  // A writer that failed last time left its partial blob behind, so clearing belongs at the start.
  built.clear();
  start_blob(built, EncodeMode::FastUpdates);
  BASE_TRY_VOID(write_body(built));
  seal_blob(built);
  // Copied out before the buffer is handed to release_if_over, so nothing done to the buffer's
  // storage can reach the result.
  std::vector<std::uint8_t> blob(built.begin(), built.end());
  base::release_if_over(built, std::size_t{1} << 16);
  return blob;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_updates(const oplog::OpLog& oplog,
                                                                             const VersionVector& from) {
  return updates_blob([&](std::vector<std::uint8_t>& out) { return fast_snapshot::encode_updates(oplog, from, out); });
}

base::Result<std::vector<std::uint8_t>, MavoEncodeError> export_fast_updates_in_range(
    const oplog::OpLog& oplog, const std::vector<mavo_common::IdSpan>& spans) {
  return updates_blob([&](std::vector<std::uint8_t>& out) -> base::Result<void, MavoEncodeError> {
    auto r = oplog.change_store().export_blocks_in_range(spans, out);
    if (!r) return base::Err(MavoEncodeError::from_mavo_error(std::move(r).error()));
    BASE_RETURN_OK(base::Result<void, MavoEncodeError>);
  });
}

base::Result<void, MavoEncodeError> check_target_version_reachable(const oplog::OpLog& oplog, const Frontiers& f) {
  const VersionVector& vv = oplog.dag().vv();
  bool ok = true;
  // A peer's end counter is exclusive: with an end of 5, counter 4 is reachable and 5 is not. A
  // peer the log does not know has no entry at all. Empty frontiers pass this loop, leaving the
  // shallow root test to decide.
  for (const mavo_common::ID id : f) {
    const mavo_common::Counter* end = vv.get(id.peer);
    if (id.counter < 0 || end == nullptr || *end <= id.counter) ok = false;
  }
  // Asked only once every id is known to be in the history.
  if (ok && oplog.dag().is_before_shallow_root(f)) ok = false;
  if (!ok) return base::Err(MavoEncodeError::FrontiersNotFound(f.debug_string()));
  return {};
}

namespace fast_snapshot {

// Collects the history, state and shallow root sections of a snapshot of the latest version. An
// attached document yields history and state under one hold of both locks. A detached one has its
// state moved to the latest version and back again, and a document with a shallow root store goes
// to the shallow export instead.
base::Result<Snapshot, MavoEncodeError> encode_snapshot_inner_with(EncodingDoc& doc, bool skip_prune) {
  // The detour of a detached document ends by dropping pending events, which would lose any that
  // were still waiting for delivery.
  BASE_ASSERT(!doc.has_undelivered_state_events(), "a snapshot export with undelivered state events");
  Frontiers state_frontiers;
  {
    // The state lock is released before the op log lock is taken below, so the two are never
    // acquired in the opposite order.
    LockHold state = doc.lock_state();
    state_frontiers = doc.state_frontiers();
  }
  const bool detached = doc.is_detached();
  Snapshot out;
  Frontiers latest;
  {
    LockedOpLog log = doc.lock_oplog();
    LockHold state = doc.lock_state();
    if (doc.has_shallow_root_store()) {
      // A value of its own, as the locks that guard the original are released before it is used.
      const Frontiers root = log->dag().shallow_root_frontiers();
      state.reset();
      log.hold.reset();
      BASE_TRY(shallow, doc.export_shallow_snapshot_inner(root, skip_prune));
      return std::move(shallow.first);
    }
    BASE_ASSERT(!doc.state_in_txn(), "a snapshot export while the state is in a transaction");
    BASE_ASSERT(!log->dag().has_shallow_root(), "a shallow op log without a shallow-root store");
    oplog::ChangeStore store = log->change_store();
    out.oplog_bytes = store.encode_all(log->dag().vv(), log->dag().frontiers());
    // Read under the same hold as the history bytes, so the state exported later matches them.
    latest = log->dag().frontiers();
    if (!detached) out.state_bytes = doc.flush_and_export_state();
  }
  if (detached) {
    // The state section shows the latest version; the detour is undone
    // after. Damaged stored history can fail either checkout: that is the
    // export's error, and the document stays detached.
    auto there = doc.checkout_without_emitting(latest);
    if (there) {
      LockHold state = doc.lock_state();
      out.state_bytes = doc.flush_and_export_state();
    }
    // Tried even when the first checkout failed, since that one may have left the state away from
    // its old version. With history up to counter 5 and the document at counter 2, the state
    // section shows 5 and the document ends at 2 again.
    auto back = doc.checkout_without_emitting(state_frontiers);
    // The events of both checkouts cancel out for a reader of the document, so none are delivered.
    doc.drop_pending_events();
    // If both checkouts failed, the first error is the one reported.
    if (!there) return base::Err(MavoEncodeError::from_mavo_error(std::move(there).error()));
    if (!back) return base::Err(MavoEncodeError::from_mavo_error(std::move(back).error()));
  }
  return out;
}

// Loads a snapshot into an empty document. The history goes in first, because the root and state
// are checked against it. Then the state is set at a version, and if that is not the latest a
// checkout carries it forward.
base::Result<void, MavoError> decode_snapshot_inner(EncodingDoc& doc, const Snapshot& snapshot,
                                                    const InternalString& origin) {
  LockedOpLog log = doc.lock_oplog();
  // Parked changes count as content too: they would be waiting on a history that this import
  // replaces.
  if (!log->dag().vv().is_empty() || !log->pending_changes().is_empty()) {
    return base::Err(MavoError::DecodeError("decode_snapshot: cannot import snapshot into a non-empty doc"));
  }
  LockHold state = doc.lock_state();
  BASE_TRY_VOID(doc.check_before_decode_snapshot());
  if (!doc.state_frontiers().is_empty()) {
    return base::Err(MavoError::DecodeError("decode_snapshot: app state frontiers must be empty before import"));
  }
  if (!log->dag().frontiers().is_empty()) {
    return base::Err(MavoError::DecodeError("decode_snapshot: oplog frontiers must be empty before import"));
  }
  // Taken before any decoding touches the arena, so that a failure can roll back to this point.
  const arena::ArenaCheckpoint checkpoint = log->arena().checkpoint_for_rollback();
  // Resets the document and the op log together, and relies on both locks still being held.
  auto fail = [&](MavoError e) -> base::Result<void, MavoError> {
    doc.reset_to_empty_for_failed_snapshot_import();
    log->reset_to_empty_for_failed_snapshot_import(checkpoint, doc.import_state_hooks());
    return base::Err(std::move(e));
  };
  if (auto r = log->decode_change_store(snapshot.oplog_bytes); !r) return fail(std::move(r).error());
  const bool has_root = !snapshot.shallow_root_state_bytes.empty();
  // Either both say the history starts at a root, or neither does; a
  // shallow export at the empty version keeps the whole history beside a
  // root whose frontiers are empty.
  if (!has_root && log->dag().has_shallow_root()) {
    return fail(MavoError::DecodeError("decode_snapshot: shallow root does not match the history"));
  }
  Frontiers version;
  if (has_root) {
    auto fr = doc.decode_shallow_root_and_state(snapshot.shallow_root_state_bytes, snapshot.state_bytes,
                                                log->dag().shallow_root_frontiers());
    if (!fr) return fail(std::move(fr).error());
    // Frontiers that came with the root must equal those of the history. A root without frontiers
    // is accepted only when the history itself has a shallow root.
    if ((*fr && !(**fr == log->dag().shallow_root_frontiers())) || (!*fr && !log->dag().has_shallow_root())) {
      return fail(MavoError::DecodeError("decode_snapshot: shallow root does not match the history"));
    }
    // A state section shows the latest version. Without one the state starts at the root, and the
    // checkout at the end brings it up to date.
    if (snapshot.state_bytes) {
      version = log->dag().frontiers();
    } else if (*fr) {
      version = **fr;
    } else {
      return fail(MavoError::DecodeError("decode_snapshot: shallow root frontiers are missing"));
    }
  } else if (snapshot.state_bytes) {
    if (auto r = doc.decode_state(*snapshot.state_bytes); !r) return fail(std::move(r).error());
    version = log->dag().frontiers();
  }
  // With neither state nor root the state starts empty and the checkout
  // below builds it from the whole history.
  if (auto r = doc.init_with_states_and_version(version, *log, origin); !r) return fail(std::move(r).error());
  // Both locks go before the checkout, in the reverse of the order they were taken.
  state.reset();
  log.hold.reset();
  if (!snapshot.state_bytes) {
    // The state is still behind the history here, which is what detached means, so the checkout
    // starts from that mode.
    doc.set_detached(true);
    if (auto r = doc.checkout_to_latest_without_commit_with_event(origin); !r) {
      doc.set_detached(false);
      // The fail helper cannot serve here, because its locks have been given up. They are taken
      // anew in the same order, op log first.
      LockedOpLog again = doc.lock_oplog();
      LockHold state_again = doc.lock_state();
      doc.reset_to_empty_for_failed_snapshot_import();
      again->reset_to_empty_for_failed_snapshot_import(checkpoint, doc.import_state_hooks());
      return base::Err(std::move(r).error());
    }
  }
  return {};
}

base::Result<void, MavoError> decode_snapshot(EncodingDoc& doc, const base::BytesSlice& body,
                                              const InternalString& origin) {
  BASE_TRY(snapshot, split_snapshot_body(body));
  return decode_snapshot_inner(doc, snapshot, origin);
}

}  // namespace fast_snapshot

// ---- import ----

base::Result<ImportStatus, MavoError> decode_snapshot(EncodingDoc& doc, EncodeMode mode,
                                                      std::span<const std::uint8_t> body,
                                                      const InternalString& origin) {
  if (mode == EncodeMode::OutdatedSnapshot) return base::Err(MavoError::ImportUnsupportedEncodingMode());
  if (mode != EncodeMode::FastSnapshot) {
    return base::Err(MavoError::DecodeError(fmt::format("Invalid snapshot encoding mode: {}", to_string(mode))));
  }
  BASE_TRY_VOID(fast_snapshot::decode_snapshot(doc, base::BytesSlice::from_bytes(body), origin));
  ImportStatus status;
  LockedOpLog log = doc.lock_oplog();
  // The import only succeeds on an empty document, so everything now in the version vector is new:
  // an end of 5 is reported as [0, 5). Peers at 0 brought nothing and are left out.
  for (const auto& [peer, counter] : log->dag().vv()) {
    if (counter > 0) status.applied.emplace(peer, std::make_pair(mavo_common::Counter(0), counter));
  }
  return status;
}

base::Result<std::vector<Change>, MavoError> decode_oplog_changes(oplog::OpLog& oplog, const ParsedBlob& blob,
                                                                  bool history_mode) {
  switch (blob.mode) {
    case EncodeMode::OutdatedRle:
    case EncodeMode::OutdatedSnapshot:
      return base::Err(MavoError::ImportUnsupportedEncodingMode());
    case EncodeMode::FastSnapshot:
      // Only the history section of the snapshot is used on this path; its state is ignored.
      return fast_snapshot::decode_oplog(oplog, blob.body, history_mode);
    case EncodeMode::FastUpdates:
      return fast_snapshot::decode_updates(oplog, blob.body);
    case EncodeMode::Auto:
      break;
  }
  // parse_header_and_body refuses Auto, so a blob that came through it cannot get here.
  base::panic("internal error: entered unreachable code");
}

// Decodes the changes, trims what the log already has, then applies the rest.
base::Result<ImportStatus, MavoError> decode_oplog(oplog::OpLog& oplog, const ParsedBlob& blob, bool history_mode) {
  BASE_TRY(changes, decode_oplog_changes(oplog, blob, history_mode));
  BASE_TRY(trimmed, oplog.check_and_trim_known_part_in_arena(std::move(changes), history_mode, oplog.arena()));
  BASE_TRY(applied, apply_decoded_changes_to_oplog(oplog, std::move(trimmed)));
  // Reported after applying, so this error does not mean the log is unchanged: other changes of
  // the same blob may have gone in.
  if (applied.depends_on_trimmed_history) {
    return base::Err(MavoError::ImportUpdatesThatDependsOnOutdatedVersion());
  }
  return std::move(applied.status);
}

base::Result<ApplyDecodedChangesResult, MavoError> apply_decoded_changes_to_oplog(
    oplog::OpLog& oplog, std::vector<Change> changes, const oplog::preflight::KnownLamports* known) {
  ApplyDecodedChangesResult out;
  BASE_TRY(trimmed, apply_decoded_changes_into(oplog, changes, out.status, known));
  out.depends_on_trimmed_history = trimmed;
  return out;
}

// Inserts what fits, lets it release parked changes, then sorts out what could not be placed at
// first. Returns true if some changes lay before the shallow root. The changes are moved from, so
// the caller must not read them afterwards.
base::Result<bool, MavoError> apply_decoded_changes_into(oplog::OpLog& oplog, std::span<Change> changes,
                                                         ImportStatus& status,
                                                         const oplog::preflight::KnownLamports* known) {
  // Filled in place: the ranges map is not carried through results.
  outdated_encode_reordered::ImportChangesResult imported;
  // Inserting never parks a change: with none parked now, the ids would
  // release nothing.
  imported.with_latest_ids = !oplog.pending_changes().is_empty();
  BASE_TRY_VOID(outdated_encode_reordered::import_changes_into(changes, oplog, known, imported));
  status.applied = std::move(imported.imported);
  // Runs before the loop below, since a parked change released here may supply what a left-over
  // one was missing.
  oplog.try_apply_pending(imported.latest_ids, status.applied);
  std::vector<mavo_common::ID> applied_now;
  std::vector<mavo_common::IdSpan> waiting;
  for (Change& c : imported.pending_changes) {
    // Judged anew for each change, because every change applied in this loop moves the version
    // vector.
    const oplog::RemoteChangeState st = oplog::pending_changes::remote_change_apply_state(oplog.dag().vv(), c);
    switch (st.kind) {
      case oplog::RemoteChangeState::Kind::Known:
        break;
      case oplog::RemoteChangeState::Kind::Ready:
        // The id of the change's last op: counter 10 with length 3 gives 12. It has to be computed
        // before the change is moved away below.
        applied_now.push_back(mavo_common::ID(
            c.id.peer, saturating_counter(static_cast<std::int64_t>(c.id.counter) +
                                          static_cast<std::int64_t>(c.atom_len()) - 1)));
        oplog.apply_change_from_remote(oplog::PendingChange{std::move(c), 0}, status.applied);
        break;
      case oplog::RemoteChangeState::Kind::Waiting: {
        const mavo_common::Counter start = c.id.counter;
        const mavo_common::Counter end =
            saturating_counter(static_cast<std::int64_t>(start) + static_cast<std::int64_t>(c.atom_len()));
        // The span is noted before the move too. Whether it is still missing is settled only at
        // the end.
        waiting.push_back(mavo_common::IdSpan(c.id.peer, start, end));
        oplog.push_pending_change(st.missing, oplog::PendingChange{std::move(c), 0});
        break;
      }
    }
  }
  // Changes applied in the loop can free parked ones, among them some that this same loop has just
  // parked.
  if (!applied_now.empty()) oplog.try_apply_pending(applied_now, status.applied);
  if (!waiting.empty()) {
    oplog::ImportVersionRange pending;
    for (const mavo_common::IdSpan& s : waiting) {
      // Reads the version after all releases, so that only what is still absent is reported. A
      // span [5, 8) with the peer at 6 becomes [6, 8); with the peer at 8 it is skipped.
      const mavo_common::Counter v = oplog.dag().vv().clamped(s.peer);
      if (v >= s.counter.end) continue;
      merge_range(pending, s.peer, std::max(s.counter.start, v), s.counter.end);
    }
    // Left unset when everything that waited has since been applied.
    if (!pending.empty()) status.pending = std::move(pending);
  }
  return !imported.changes_before_shallow_root.empty();
}

}  // namespace mavo_internal::encoding
