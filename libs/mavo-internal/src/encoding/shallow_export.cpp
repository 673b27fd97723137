// The shallow, state-only and at-version snapshot exporters: the root state
// at the start version, the latest state as an overlay over it, the dead
// style values redacted from both, and the document put back as it was.
#include <set>
#include <string>

#include <fmt/format.h>

#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/encoding/shallow_snapshot.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/richtext_state/snapshot.h"

namespace mavo_internal::encoding::shallow_snapshot {

namespace {

using mavo_common::ContainerID;
using mavo_common::error::MavoError;
using state::DocState;
using state::container_store::ContainerWrapper;
using state::container_store::PrunedRootState;
using utils::kv_wrapper::KvWrapper;
namespace rs = state::richtext_state::snapshot;

using KeySet = std::set<kv_store::Key>;
using EncodeResult = base::Result<void, MavoEncodeError>;

MavoEncodeError encode_error(MavoError e) { return MavoEncodeError::from_mavo_error(std::move(e)); }

// Lifts a result into the exporter's error type, so that BASE_TRY can be used on state and store
// calls inside functions that return MavoEncodeError.
template <class T>
base::Result<T, MavoEncodeError> encoded(base::Result<T, MavoError> r) {
  if (!r) return base::Err(encode_error(std::move(r).error()));
  return std::move(*r);
}

EncodeResult encoded_void(base::Result<void, MavoError> r) {
  if (!r) return base::Err(encode_error(std::move(r).error()));
  return {};
}

// The entry that holds the start frontiers inside an exported root store. It is not a container
// key, so filters over container ids do not keep it.
const kv_store::KeyView kFrKey(state::container_store::inner_store::kFrontiersKey);

// The pointer is borrowed from the document. Callers take the state lock first and use the pointer
// only while holding it.
base::Result<DocState*, MavoEncodeError> state_of(EncodingDoc& doc) {
  DocState* st = doc.doc_state();
  if (st == nullptr) return base::Err(MavoEncodeError::internal("the document has no state to export"));
  return st;
}

// The keys of the alive containers; one of unknown kind cannot be exported.
base::Result<KeySet, MavoEncodeError> alive_keys(DocState& st) {
  BASE_TRY(alive, encoded(st.ensure_all_alive_containers()));
  KeySet keys;
  for (const ContainerIdx idx : *alive) {
    auto id = st.arena.get_container_id(idx);
    // An index that the arena cannot turn into an id has no key to export and is passed over.
    if (!id) continue;
    if (id->container_type().is_unknown()) return base::Err(MavoEncodeError::UnknownContainer());
    keys.insert(id->to_bytes());
  }
  return keys;
}

// Flushing first puts containers that so far live only in memory into the store. The result is a
// clone, so the exporters can drop and redact entries without changing the document's own state.
base::Result<KvWrapper, MavoEncodeError> flushed_copy(DocState& st) {
  BASE_TRY_VOID(encoded_void(st.store.flush()));
  return st.store.kv().clone();
}

// Adds every stored container not created before the root (roots always).
EncodeResult retain_created_after_root(DocState& st, const VersionVector& start_vv, KeySet& keys) {
  // The walk below covers only what the store knows about, so everything is loaded first.
  BASE_TRY_VOID(encoded_void(st.store.load_all()));
  for (const ContainerID& id : st.store.iter_all_container_ids()) {
    // The container's id is the id of the op that created it. If the start version holds 10 ops of
    // a peer, its container with counter 9 existed at the root and is not added here, while
    // counter 10 is newer and is. A skipped container may still be in keys because it is alive.
    if (!id.is_root() && id.counter() >= 0 && id.counter() < start_vv.clamped(id.peer())) continue;
    keys.insert(id.to_bytes());
  }
  return {};
}

// The latest state where it differs from the root, when enough history is
// kept to make it worth writing; `keys` gains the containers created after
// the root.
base::Result<std::optional<KvWrapper>, MavoEncodeError> latest_state_overlay_kv(DocState& st, std::uint64_t kept,
                                                                                const VersionVector& start_vv,
                                                                                const KvWrapper& root_store,
                                                                                KeySet& keys) {
  // With too little history kept there is no overlay, and the snapshot then carries the root state
  // and the history alone.
  if (kept < kOverlayMinKept) return std::optional<KvWrapper>();
  // Called for its effect on the store, not for the list: the alive containers must exist before
  // the flush writes them out.
  BASE_TRY(alive, encoded(st.ensure_all_alive_containers()));
  (void)alive;
  BASE_TRY_VOID(encoded_void(st.store.flush()));
  BASE_TRY_VOID(retain_created_after_root(st, start_vv, keys));
  KvWrapper overlay = st.store.kv().clone();
  // Compares against the root as it was stored, so this has to run before the root is redacted.
  // Afterwards, text entries equal in both would look different and be written twice.
  BASE_TRY_VOID(encoded_void(overlay.remove_same(root_store)));
  BASE_TRY_VOID(encoded_void(overlay.retain_keys(keys)));
  return std::optional<KvWrapper>(std::move(overlay));
}

// Nulls the values of styles whose range holds no text, in the stored text
// containers; the ids of the styles changed, none when nothing changed.
base::Result<std::optional<rs::IdSet>, MavoEncodeError> redact_dead_text_styles(KvWrapper& store,
                                                                              const rs::IdSet* filter) {
  // Stays empty until an entry is really rewritten, which is how callers tell "nothing changed"
  // from "changed". Without a filter all dead styles are considered; with one, just the ids in it.
  std::optional<rs::IdSet> changed;
  for (const std::uint8_t prefix : {std::uint8_t(0x02), std::uint8_t(0x82)}) {
    const std::uint8_t lo[1] = {prefix};
    // The scan runs from the prefix byte to the next byte value, for example from 0x02 to 0x03,
    // and so takes in the keys that begin with the prefix.
    const std::uint8_t hi[1] = {static_cast<std::uint8_t>(prefix + 1)};
    BASE_TRY(entries, encoded(store.scan_range_entries(lo, hi)));
    for (const auto& e : entries) {
      const std::span<const std::uint8_t> all = e.value.bytes();
      BASE_TRY(off, encoded(ContainerWrapper::payload_offset(all)));
      // The offset comes from stored bytes, and subspan is undefined for an offset past the end.
      if (off > all.size()) return base::Err(MavoEncodeError::DecodeError("container entry: payload past its end"));
      BASE_TRY(redacted, encoded(rs::redact_dead_style_values(all.subspan(off), filter)));
      if (!redacted) continue;
      // The bytes before the payload are copied unchanged and only the payload is replaced, so the
      // container's header survives the rewrite.
      std::vector<std::uint8_t> entry(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(off));
      entry.insert(entry.end(), redacted->payload.begin(), redacted->payload.end());
      store.insert(e.key.bytes(), base::BytesSlice::from_bytes(entry));
      if (!changed) changed.emplace();
      for (const mavo_common::ID& id : redacted->ids) changed->insert(id);
    }
  }
  return changed;
}

// Whether the root store changed. The overlay loses a style's value only
// where the root lost it too and it is dead there as well.
base::Result<bool, MavoEncodeError> redact_export_states(KvWrapper& root, KvWrapper* overlay) {
  // The root goes first because the ids it lost are the filter for the overlay. If the root lost
  // none, the overlay is not touched.
  BASE_TRY(ids, redact_dead_text_styles(root, nullptr));
  if (ids && overlay) BASE_TRY_VOID(redact_dead_text_styles(*overlay, &*ids).map([](auto&&) {}));
  return ids.has_value();
}

// Adds the start frontiers and serialises. The entry stays in the store after the call. Run this
// after retain_keys, which would drop the entry because it is not among the container keys.
base::Result<base::BytesSlice, MavoEncodeError> export_with_fr(KvWrapper& store, const Frontiers& start) {
  store.insert(kFrKey, base::BytesSlice::from_bytes(start.encode()));
  return encoded(store.export_());
}

base::Result<fast_snapshot::Snapshot, MavoEncodeError> encode_shallow_sections(base::BytesSlice oplog_bytes,
                                                                               const Frontiers& start,
                                                                               KvWrapper& root_store,
                                                                               std::optional<KvWrapper>& overlay,
                                                                               const KeySet& keys) {
  // By now keys also holds containers created after the root. The root store has no entries for
  // those, so they make no difference here.
  BASE_TRY_VOID(encoded_void(root_store.retain_keys(keys)));
  BASE_TRY(changed, redact_export_states(root_store, overlay ? &*overlay : nullptr));
  (void)changed;
  fast_snapshot::Snapshot s;
  s.oplog_bytes = std::move(oplog_bytes);
  // Without an overlay, state_bytes keeps its default.
  if (overlay) {
    BASE_TRY(state_bytes, encoded(overlay->export_()));
    s.state_bytes = std::move(state_bytes);
  }
  BASE_TRY(root_bytes, export_with_fr(root_store, start));
  s.shallow_root_state_bytes = std::move(root_bytes);
  return s;
}

// Moves the state back to saved. The lock covers only the read of the current frontiers and is
// released before the checkout.
EncodeResult restore_export_doc_state(EncodingDoc& doc, const Frontiers& saved, bool clear_detached) {
  Frontiers now;
  {
    LockHold state = doc.lock_state();
    now = doc.state_frontiers();
  }
  // A route that never moved the state skips the checkout altogether.
  if (!(now == saved)) BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(saved)));
  // Only for a document that was attached before the export; one that was already detached keeps
  // its flag.
  if (clear_detached) doc.set_detached(false);
  return {};
}

// The export's result, unless putting the document back failed.
template <class T>
base::Result<T, MavoEncodeError> restored(EncodingDoc& doc, base::Result<T, MavoEncodeError> r,
                                          const Frontiers& saved, bool was_detached) {
  // Runs whether or not the export succeeded, since r is already evaluated when it gets here. If
  // both failed, the error from putting the document back is the one returned.
  auto back = restore_export_doc_state(doc, saved, !was_detached);
  // Dropped before the error check, so events recorded during the checkouts are discarded on both
  // outcomes.
  doc.drop_pending_events();
  if (!back) return base::Err(std::move(back).error());
  return r;
}

// A document of its own for the rebuild of the root state from history.
struct Scratch {
  // Member order matters: log and st are constructed from arena and conf, so those two must be
  // declared first. Sharing one arena lets container indexes in the diff mean the same thing to
  // the log and the state.
  SharedArena arena;
  configure::Configure conf;
  oplog::OpLog log;
  DocState st;

  explicit Scratch(const configure::Configure& c)
      : conf(c),
        log(arena, conf),
        st(std::make_shared<std::atomic<mavo_common::PeerID>>(0), arena, conf) {}

  // Moves the state from empty to the op log's latest version.
  base::Result<void, MavoError> check_out_latest() {
    // The diff runs from the empty version to everything in the log, which is right only for a
    // state that has had nothing applied yet.
    diff_calc::DiffCalculator calc(false);
    BASE_TRY(diff, calc.try_calc_diff_internal(log, VersionVector(), Frontiers(), log.dag().vv(),
                                                log.dag().frontiers()));
    event::InternalDocDiff batch;
    batch.trigger = event::EventTrigger::Import;
    batch.diffs = std::move(diff.first);
    batch.version = log.dag().frontiers();
    return st.apply_diff(std::move(batch), diff.second);
  }

  // Loads the blob into the log and then brings the state up to it. Meant to be called once, on a
  // fresh Scratch.
  base::Result<void, MavoError> import(const std::vector<std::uint8_t>& blob) {
    BASE_TRY(parsed, parse_header_and_body(blob, true));
    BASE_TRY(status, decode_oplog(log, parsed, false));
    (void)status;
    return check_out_latest();
  }
};

// The root state rebuilt from the dropped history: its key set and store.
base::Result<std::pair<KeySet, KvWrapper>, MavoEncodeError> rebuilt_root(EncodingDoc& doc,
                                                                         const std::vector<std::uint8_t>& blob) {
  // Roots are carried over as ids, not indexes, because the scratch document numbers containers in
  // an arena of its own. The ids and the configuration are copied under the lock, and the replay
  // then runs without it.
  std::vector<ContainerID> roots;
  configure::Configure conf;
  {
    LockHold state = doc.lock_state();
    BASE_TRY(st, state_of(doc));
    BASE_TRY(idxs, encoded(st->existing_retention_roots()));
    for (const ContainerIdx idx : idxs) {
      if (auto id = st->arena.get_container_id(idx)) roots.push_back(std::move(*id));
    }
    conf = st->config;
  }
  Scratch scratch(conf);
  BASE_TRY_VOID(encoded_void(scratch.import(blob)));
  // A root container that the replayed history never touches would otherwise be absent from the
  // scratch state. This must come before the alive keys are collected and the store is flushed.
  for (const ContainerID& id : roots) {
    BASE_TRY_VOID(encoded_void(scratch.arena.register_container(id).map([](ContainerIdx) {})));
    BASE_TRY_VOID(encoded_void(scratch.st.store.ensure_container(id).map([](auto*) {})));
  }
  BASE_TRY(keys, alive_keys(scratch.st));
  BASE_TRY(store, flushed_copy(scratch.st));
  return std::make_pair(std::move(keys), std::move(store));
}

// Shallow export at the document's stored shallow root, without checkouts.
base::Result<fast_snapshot::Snapshot, MavoEncodeError> reuse_stored_root(DocState& st, base::BytesSlice oplog_bytes,
                                                                         const ShallowVersions& v,
                                                                         const VersionVector& root_vv,
                                                                         bool skip_prune) {
  // The caller has checked that a stored root exists, as the result is dereferenced directly. It
  // comes in two forms that must stay in step: the serialised bytes, and an editable store with
  // the same entries.
  auto stored = st.store.shallow_root_state_for_export();
  base::BytesSlice root_bytes = std::move(stored->first);
  KvWrapper copy = std::move(stored->second);
  if (!skip_prune) {
    const auto& gc = st.store.shallow_root_store();
    // The pruning result is cached with the stored root, so later exports reuse it. If no record
    // comes back, the stored root goes out unpruned.
    const std::optional<PrunedRootState>& pruned =
        gc->pruned_root([&]() -> base::Result<PrunedRootState, MavoEncodeError> {
          BASE_TRY(r, prune_cached_root(root_bytes, copy.clone(), v.start, root_vv, st.config));
          // Nothing to prune: an empty record, so the cell is not refilled.
          return r ? std::move(*r) : PrunedRootState{};
        });
    if (pruned && !pruned->removed_keys.empty()) {
      // The same keys leave the editable copy, because the overlay is computed against it and a
      // redaction re-exports from it. Otherwise the pruned containers would come back with the
      // rewritten bytes.
      for (const auto& k : pruned->removed_keys) BASE_TRY_VOID(encoded_void(copy.remove(k).map([](auto&&) {})));
      root_bytes = pruned->bytes;
    }
  }
  std::optional<KvWrapper> overlay;
  // The same threshold is tested again inside latest_state_overlay_kv; testing it here saves
  // building the key set for nothing.
  if (v.kept >= kOverlayMinKept) {
    BASE_TRY(stored_keys, encoded(copy.keys()));
    KeySet keys;
    for (const auto& k : stored_keys) {
      auto id = ContainerID::try_from_bytes(k);
      // Each stored key has to parse as a container id of a known kind, or the export is refused.
      if (!id || id->container_type().is_unknown()) return base::Err(MavoEncodeError::UnknownContainer());
      keys.insert(k);
    }
    BASE_TRY(made, latest_state_overlay_kv(st, v.kept, v.start_vv, copy, keys));
    overlay = std::move(made);
  }
  BASE_TRY(changed, redact_export_states(copy, overlay ? &*overlay : nullptr));
  // Only a redaction forces a new serialisation. In the usual case the stored or pruned bytes are
  // passed on as they are.
  if (changed) {
    BASE_TRY(rewritten, export_with_fr(copy, v.start));
    root_bytes = std::move(rewritten);
  }
  fast_snapshot::Snapshot s;
  s.oplog_bytes = std::move(oplog_bytes);
  if (overlay) {
    BASE_TRY(state_bytes, encoded(overlay->export_()));
    s.state_bytes = std::move(state_bytes);
  }
  s.shallow_root_state_bytes = std::move(root_bytes);
  return s;
}

base::Result<fast_snapshot::Snapshot, MavoEncodeError> shallow_with_checkouts(
    EncodingDoc& doc, base::BytesSlice oplog_bytes, const ShallowVersions& v, const Frontiers& latest,
    const std::optional<std::vector<std::uint8_t>>& history_blob) {
  KeySet keys;
  std::optional<KvWrapper> root_store;
  // With a history blob, the root is rebuilt in a scratch document and the user's document is not
  // moved at all. Without one, the document itself is checked out at the start version.
  if (history_blob) {
    BASE_TRY(rebuilt, rebuilt_root(doc, *history_blob));
    keys = std::move(rebuilt.first);
    root_store = std::move(rebuilt.second);
  } else {
    BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(v.start)));
    // Taken after the checkout and released at the end of this branch, so that the checkout back
    // to latest runs unlocked.
    LockHold state = doc.lock_state();
    BASE_TRY(st, state_of(doc));
    BASE_TRY(alive, alive_keys(*st));
    keys = std::move(alive);
    BASE_TRY(copy, flushed_copy(*st));
    root_store = std::move(copy);
  }
  // The overlay below reads the live state, which the other branch left at the start version.
  if (!history_blob) BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(latest)));
  LockHold state = doc.lock_state();
  BASE_TRY(st, state_of(doc));
  // Extends keys with the containers created after the root, so it has to come before the sections
  // are encoded with them.
  BASE_TRY(overlay, latest_state_overlay_kv(*st, v.kept, v.start_vv, *root_store, keys));
  return encode_shallow_sections(std::move(oplog_bytes), v.start, *root_store, overlay, keys);
}

}  // namespace

// Returns the removed keys and the new bytes, or nothing when the root is already minimal.
// root_bytes and root_store must describe the same state: the first is decoded to find what to
// remove, the second is what gets edited.
base::Result<std::optional<PrunedRootState>, MavoEncodeError> prune_cached_root(
    const base::BytesSlice& root_bytes, KvWrapper root_store, const Frontiers& frontiers,
    const VersionVector& root_vv, const configure::Configure& conf) {
  using Out = std::optional<PrunedRootState>;
  Scratch scratch(conf);
  DocState& st = scratch.st;
  BASE_TRY(found, encoded(st.store.decode(root_bytes)));
  (void)found;
  BASE_TRY(unreached, encoded(st.unreached_stored_containers(root_vv)));
  // Checked first, because finding the alive containers is needless when there are no candidates.
  if (unreached.empty()) return Out();
  BASE_TRY(alive, alive_keys(st));
  std::vector<std::vector<std::uint8_t>> removed;
  for (auto& k : unreached) {
    // Both conditions are needed. With A and B unreached and A and C alive, only B is removed.
    if (alive.count(k) == 0) removed.push_back(std::move(k));
  }
  if (removed.empty()) return Out();
  for (const auto& k : removed) BASE_TRY_VOID(encoded_void(root_store.remove(k).map([](auto&&) {})));
  BASE_TRY(bytes, export_with_fr(root_store, frontiers));
  BASE_TRY_VOID(encoded_void(root_store.remove(kFrKey).map([](auto&&) {})));
  return Out(PrunedRootState{std::move(removed), std::move(bytes)});
}

base::Result<std::pair<fast_snapshot::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
    EncodingDoc& doc, const Frontiers& f, bool skip_prune, const RebuildThresholds& t) {
  using Out = std::pair<fast_snapshot::Snapshot, Frontiers>;
  // The op log is locked before the state, here and in the other exporters; a new path must keep
  // that order to avoid a deadlock.
  LockedOpLog log = doc.lock_oplog();
  BASE_TRY(start, calc_shallow_doc_start(*log, f, log->dag().frontiers()));
  BASE_TRY(v, shallow_versions(*log, std::move(start), "export_shallow_snapshot"));
  // Copied out because the log lock is released before these frontiers are used for the checkouts.
  const Frontiers latest = log->dag().frontiers();
  const VersionVector latest_vv = log->dag().vv();
  Frontiers state_frontiers;
  {
    LockHold state = doc.lock_state();
    state_frontiers = doc.state_frontiers();
  }
  const bool detached = doc.is_detached();
  BASE_TRY(oplog_bytes, history_section(*log, v, latest_vv, latest));

  std::optional<std::vector<std::uint8_t>> history_blob;
  // The blob has to be made here, while the log is still locked. When no spans are returned, the
  // checkout route is taken instead.
  if (auto spans = history_rebuild_spans(*log, v, state_frontiers, t)) {
    BASE_TRY(blob, export_fast_updates_in_range(*log, *spans));
    history_blob = std::move(blob);
  }

  // The start is the root already stored and the state is at the latest version, so both parts of
  // the snapshot can be read in place. The document never moves, so nothing has to be restored.
  if (v.start == log->dag().shallow_root_frontiers() && state_frontiers == latest) {
    const VersionVector root_vv = log->dag().shallow_root_vv().to_vv();
    LockHold state = doc.lock_state();
    if (doc.has_shallow_root_store()) {
      BASE_TRY(st, state_of(doc));
      BASE_TRY(s, reuse_stored_root(*st, std::move(oplog_bytes), v, root_vv, skip_prune));
      return Out(std::move(s), std::move(v.start));
    }
  }
  // The checkouts run with neither lock held; what they need from the log has been copied above.
  log.hold.reset();

  auto made = shallow_with_checkouts(doc, std::move(oplog_bytes), v, latest, history_blob);
  BASE_TRY(s, restored(doc, std::move(made), state_frontiers, detached));
  // The start actually used, which can differ from the requested f.
  return Out(std::move(s), std::move(v.start));
}

base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(EncodingDoc& doc, const Frontiers& f,
                                                                 std::vector<std::uint8_t>& out) {
  // out is written only after the export and the restore have both succeeded, so an error leaves
  // it untouched.
  BASE_TRY(made, export_shallow_snapshot_inner(doc, f, false));
  fast_snapshot::_encode_snapshot(made.first, out);
  return std::move(made.second);
}

base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(EncodingDoc& doc, const Frontiers& f,
                                                                    std::vector<std::uint8_t>& out) {
  LockedOpLog log = doc.lock_oplog();
  // Passing f as both arguments makes f the end of the export too; the shallow export passes the
  // log's latest frontiers there.
  BASE_TRY(start, calc_shallow_doc_start(*log, f, f));
  BASE_TRY(v, shallow_versions(*log, std::move(start), "export_state_only_snapshot"));
  BASE_TRY(f_vv, encoded(log->dag().try_frontiers_to_vv(f)));
  // No version vector means that f names ops this log does not have.
  if (!f_vv) {
    return base::Err(MavoEncodeError::FrontiersNotFound(
        fmt::format("export_state_only_snapshot: unreachable frontiers {}", f.debug_string())));
  }
  BASE_TRY(oplog_bytes, history_section(*log, v, *f_vv, f));
  Frontiers state_frontiers;
  {
    LockHold state = doc.lock_state();
    state_frontiers = doc.state_frontiers();
  }
  const bool detached = doc.is_detached();
  log.hold.reset();

  // The steps sit in a lambda so that a failed BASE_TRY leaves only the lambda. restored() then
  // still puts the document back.
  auto made = [&]() -> base::Result<fast_snapshot::Snapshot, MavoEncodeError> {
    BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(v.start)));
    KeySet keys;
    std::optional<KvWrapper> root_store;
    {
      LockHold state = doc.lock_state();
      BASE_TRY(st, state_of(doc));
      BASE_TRY(alive, alive_keys(*st));
      keys = std::move(alive);
      BASE_TRY(copy, flushed_copy(*st));
      root_store = std::move(copy);
    }
    // The second checkout goes to f, not to the latest version, so the overlay describes the state
    // the caller asked for.
    BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(f)));
    std::optional<KvWrapper> state_store;
    {
      LockHold state = doc.lock_state();
      BASE_TRY(st, state_of(doc));
      BASE_TRY(alive, encoded(st->ensure_all_alive_containers()));
      (void)alive;
      BASE_TRY_VOID(encoded_void(st->store.flush()));
      BASE_TRY_VOID(retain_created_after_root(*st, v.start_vv, keys));
      // Unlike the shallow export, the overlay is made however little history is kept.
      state_store = st->store.kv().clone();
    }
    // The difference is taken before either store is redacted, for the reason given in
    // latest_state_overlay_kv.
    BASE_TRY_VOID(encoded_void(state_store->remove_same(*root_store)));
    BASE_TRY_VOID(encoded_void(state_store->retain_keys(keys)));
    BASE_TRY_VOID(encoded_void(root_store->retain_keys(keys)));
    BASE_TRY(changed, redact_export_states(*root_store, &*state_store));
    (void)changed;
    fast_snapshot::Snapshot s;
    s.oplog_bytes = std::move(oplog_bytes);
    BASE_TRY(state_bytes, encoded(state_store->export_()));
    s.state_bytes = std::move(state_bytes);
    BASE_TRY(root_bytes, export_with_fr(*root_store, v.start));
    s.shallow_root_state_bytes = std::move(root_bytes);
    return s;
  }();
  BASE_TRY(s, restored(doc, std::move(made), state_frontiers, detached));
  fast_snapshot::_encode_snapshot(s, out);
  return std::move(v.start);
}

// Writes the full history up to v together with the state at v, with no separate root section. The
// document is moved to v for the export and moved back afterwards.
base::Result<void, MavoEncodeError> encode_snapshot_at(EncodingDoc& doc, const Frontiers& v,
                                                       std::vector<std::uint8_t>& out) {
  Frontiers saved;
  {
    LockHold state = doc.lock_state();
    saved = doc.state_frontiers();
  }
  const bool was_detached = doc.is_detached();
  BASE_TRY_VOID(encoded_void(doc.checkout_without_emitting(v)));

  // As in the state-only export, the lambda keeps an early error from skipping the restore below.
  auto made = [&]() -> EncodeResult {
    LockedOpLog log = doc.lock_oplog();
    LockHold state = doc.lock_state();
    // A document with a shallow root lacks its early history, so a snapshot reaching back to the
    // beginning cannot be made from it.
    if (doc.has_shallow_root_store()) {
      return base::Err(encode_error(MavoError::NotImplemented("fork_at on shallow docs")));
    }
    if (doc.state_in_txn()) {
      return base::Err(MavoEncodeError::internal("encode_snapshot_at: state is unexpectedly still in a transaction"));
    }
    const std::string not_found = fmt::format("frontiers: {} when export in SnapshotAt mode", v.debug_string());
    BASE_TRY(oplog_bytes, encoded(log->fork_changes_up_to(v)));
    // An empty result means that v cannot be reached in this log.
    if (!oplog_bytes) return base::Err(MavoEncodeError::FrontiersNotFound(not_found));
    if (log->dag().has_shallow_root()) {
      return base::Err(MavoEncodeError::internal("encode_snapshot_at: shallow oplog is missing shallow root frontiers"));
    }
    BASE_TRY(v_vv, encoded(log->dag().try_frontiers_to_vv(v)));
    if (!v_vv) return base::Err(MavoEncodeError::FrontiersNotFound(not_found));
    BASE_TRY(st, state_of(doc));
    BASE_TRY(keys, alive_keys(*st));
    BASE_TRY(store, flushed_copy(*st));
    BASE_TRY(stored_keys, encoded(store.keys()));
    // Containers created inside V that no longer live stay, as the state at V
    // of a document that stopped there would hold them.
    for (const auto& k : stored_keys) {
      BASE_TRY(id, encoded(ContainerID::try_from_bytes(k)));
      // If v covers 4 ops of a peer, its container with counter 3 is kept even when dead, and
      // counter 4 lies outside v. Roots are not added here; they stay only if the alive set
      // already holds them.
      if (id.is_root() || id.counter() < 0 || id.counter() >= v_vv->clamped(id.peer())) continue;
      if (id.container_type().is_unknown()) return base::Err(MavoEncodeError::UnknownContainer());
      keys.insert(k);
    }
    BASE_TRY_VOID(encoded_void(store.retain_keys(keys)));
    BASE_TRY(state_bytes, encoded(store.export_()));
    fast_snapshot::Snapshot s;
    s.oplog_bytes = std::move(*oplog_bytes);
    s.state_bytes = std::move(state_bytes);
    // out is filled inside the lambda, so it may already hold a snapshot when the restore below
    // fails.
    fast_snapshot::_encode_snapshot(s, out);
    return {};
  }();

  auto back = encoded_void(doc.checkout_without_emitting(saved));
  // Set after the checkout, which may itself change the flag, and to the exact value it had
  // before.
  doc.set_detached(was_detached);
  doc.drop_pending_events();
  // Here the export's own error comes first and a failed restore is reported only after a
  // successful export, the reverse of restored().
  if (!made) return made;
  return back;
}

}  // namespace mavo_internal::encoding::shallow_snapshot
