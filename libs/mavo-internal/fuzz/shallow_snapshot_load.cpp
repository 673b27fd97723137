// A shallow snapshot from disk or another device loaded into an empty
// document over a real document state, then exported again as a snapshot
// (from the stored root) and as a shallow snapshot at the latest version.
// Any bytes must end in an error or in a load, never a stop, and a refused
// snapshot leaves the document empty.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/log.h"
#include "blob_reseal.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/encoding/shallow_snapshot.h"
#include "mavo_internal/encoding/state_sections.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/doc_state.h"

namespace {

namespace enc = mavo_internal::encoding;
namespace fs = mavo_internal::encoding::fast_snapshot;
namespace ss = mavo_internal::encoding::shallow_snapshot;
using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
using mavo_internal::state::DocState;
using mavo_internal::version::frontiers::Frontiers;

// Puts a real OpLog and DocState behind the EncodingDoc interface, so the snapshot decoder and the
// exporters drive them through these overrides. Members initialise in declaration order: arena and
// config must stay above log, and peer above st, because the later initialisers use the earlier
// members.
struct LoadDoc : enc::EncodingDoc {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log{arena, config};
  std::shared_ptr<std::atomic<mavo_common::PeerID>> peer = std::make_shared<std::atomic<mavo_common::PeerID>>(1);
  std::unique_ptr<DocState> st = std::make_unique<DocState>(peer, arena, config);
  // True while the state stands at a version other than the log's latest. checkout works it out
  // again after a move, and set_detached can overwrite it.
  bool detached = false;

  // Moves the state from its current frontiers to the given ones: both are turned into version
  // vectors, the log yields the diff between them, and the state applies it. Whatever fails before
  // apply_diff returns with the state untouched, and st->frontiers and detached change only after
  // apply_diff succeeds.
  base::Result<void, MavoError> checkout(const Frontiers& to) {
    auto from_vv = log.dag().try_frontiers_to_vv(st->frontiers);
    if (!from_vv) return base::Err(std::move(from_vv).error());
    auto to_vv = log.dag().try_frontiers_to_vv(to);
    if (!to_vv) return base::Err(std::move(to_vv).error());
    // There are two layers to test: the Result carries an error, and the value inside it may still
    // be empty for a version the log cannot resolve. The double dereferences below rely on both
    // tests.
    if (!*from_vv || !*to_vv) return base::Err(MavoError::DecodeError("checkout: unknown version"));
    mavo_internal::diff_calc::DiffCalculator calc(false);
    auto diff = calc.try_calc_diff_internal(log, **from_vv, st->frontiers, **to_vv, to);
    if (!diff) return base::Err(std::move(diff).error());
    mavo_internal::event::InternalDocDiff batch;
    batch.trigger = mavo_internal::event::EventTrigger::Checkout;
    batch.diffs = std::move(diff->first);
    batch.version = to;
    auto r = st->apply_diff(std::move(batch), diff->second);
    if (!r) return r;
    st->frontiers = to;
    // With the log's latest at counter 4 of peer 1, a checkout to counter 2 sets this to true and
    // a checkout back to counter 4 sets it to false.
    detached = !(to == log.dag().frontiers());
    return {};
  }

  // The guard slot stays null, as in lock_state: the document is a local of one exercise call, so
  // nothing else competes for the log or the state.
  enc::LockedOpLog lock_oplog() override { return {&log, nullptr}; }
  enc::LockHold lock_state() override { return nullptr; }
  bool is_detached() override { return detached; }
  void set_detached(bool d) override { detached = d; }
  Frontiers state_frontiers() override { return st->frontiers; }
  bool has_shallow_root_store() override { return st->store.shallow_root_store() != nullptr; }
  bool state_in_txn() override { return st->in_txn; }
  bool has_undelivered_state_events() override { return false; }
  // The return type has no room for an error, so a failed encode comes back as an empty slice.
  base::BytesSlice flush_and_export_state() override {
    auto r = fs::encode_state_section(st->store);
    return r ? *r : base::BytesSlice();
  }
  // Uses the same checkout as the final move to the latest version, so a move made during an
  // export also updates frontiers and detached.
  base::Result<void, MavoError> checkout_without_emitting(const Frontiers& to) override { return checkout(to); }
  void drop_pending_events() override {}
  // This and the three exports below pass the document itself on, so the exporter works through
  // the overrides above for locks, checkouts and state bytes.
  base::Result<std::pair<fs::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
      const Frontiers& f, bool skip_prune) override {
    return ss::export_shallow_snapshot_inner(*this, f, skip_prune);
  }
  base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers& f,
                                                                  std::vector<std::uint8_t>& out) override {
    return ss::export_shallow_snapshot(*this, f, out);
  }
  base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(const Frontiers& f,
                                                                     std::vector<std::uint8_t>& out) override {
    return ss::export_state_only_snapshot(*this, f, out);
  }
  base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers& v, std::vector<std::uint8_t>& out) override {
    return ss::encode_snapshot_at(*this, v, out);
  }
  DocState* doc_state() override { return st.get(); }
  base::Result<void, MavoError> check_before_decode_snapshot() override { return st->check_before_decode_snapshot(); }
  base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
      const Frontiers& oplog_root) override {
    // Fills the state's store first, because the shallow root store read further down is taken
    // from it. On an error the log's history cache is left as it was.
    auto fr = fs::decode_shallow_root_sections(st->store, root, state, oplog_root, config);
    if (!fr) return fr;
    auto g = log.history_cache().lock();
    // The log must find the same shallow root as the state, so the pointer is handed to its
    // history cache. The cast gives null for an absent cache or one of another type, and the step
    // is then skipped. The guard g is held until the return.
    if (auto* c = dynamic_cast<mavo_internal::history_cache::OpLogHistoryCache*>(g->get())) {
      c->cache().set_shallow_root_store(st->store.shallow_root_store());
    }
    return fr;
  }
  base::Result<void, MavoError> decode_state(const base::BytesSlice& state) override {
    return fs::decode_state_section(st->store, state);
  }
  base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version, mavo_internal::oplog::OpLog&,
                                                             const mavo_common::InternalString& origin) override {
    return st->init_with_states_and_version(version, origin);
  }
  void reset_to_empty_for_failed_snapshot_import() override { st->reset_to_empty_for_failed_snapshot_import(); }
  // DocState implements the import hooks itself, so the import notifies the very state that is
  // being loaded.
  mavo_internal::oplog::ImportStateHooks& import_state_hooks() override { return *st; }
  base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const mavo_common::InternalString&) override {
    return checkout(log.dag().frontiers());
  }
};

// Loads one blob into a new document and, if that works, exports it in both snapshot modes. Export
// results are dropped because an error is an acceptable answer here; only a crash or an abort
// counts as a finding.
void exercise(const std::vector<std::uint8_t>& bytes) {
  auto blob = enc::parse_header_and_body(bytes, true);
  if (!blob) return;
  LoadDoc doc;
  auto st = enc::decode_snapshot(doc, blob->mode, blob->body, mavo_common::InternalString("fuzz"));
  if (!st) {
    // History and state are loaded separately, so both are checked: a refusal that leaves
    // operations in the log or a version on the state aborts, which the fuzzer reports as a crash.
    if (!doc.log.dag().vv().is_empty() || !doc.st->frontiers.is_empty()) std::abort();
    return;
  }
  (void)enc::export_by_mode(doc, enc::ExportMode::snapshot(), true);
  (void)enc::export_by_mode(doc, enc::ExportMode::shallow_snapshot(doc.log.dag().frontiers()), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The comma expression installs the silent sink and yields true, so the static initialiser runs
  // it once per process, on the first input.
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  // The fuzzer's buffer is const, and resealing edits the bytes in place, so the work is done on a
  // copy. The unchanged input has to run first, since its original checksum is lost afterwards.
  std::vector<std::uint8_t> bytes(data, data + size);
  exercise(bytes);
  // Reseal the checksum so that damage reaches the body.
  if (mavo_internal::fuzz::reseal_blob(bytes)) {
    exercise(bytes);
  }
  return 0;
}
