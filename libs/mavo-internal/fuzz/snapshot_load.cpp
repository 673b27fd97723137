// A snapshot blob from disk or another device loaded into an empty
// document: sections, history and the state tables through a container
// store. Any bytes must end in an error or in a load, never a stop, and a
// refused snapshot leaves the document empty.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/log.h"
#include "blob_reseal.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/encoding/state_sections.h"
#include "mavo_internal/oplog.h"

namespace {

namespace enc = mavo_internal::encoding;
namespace fs = mavo_internal::encoding::fast_snapshot;
using mavo_common::error::MavoEncodeError;
using mavo_common::error::MavoError;
using mavo_internal::state::container_store::ContainerStore;
using mavo_internal::version::frontiers::Frontiers;

// Import hooks for a document that keeps no cache of dead containers, so there is nothing to
// clear.
struct NoState : mavo_internal::oplog::ImportStateHooks {
  void clear_dead_containers_cache() override {}
};

// The document's state side reduced to its container store.
struct LoadDoc : enc::EncodingDoc {
  // The arena and config are shared by the log and the store, and they stand first because the
  // initialisers of log and store use them.
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log{arena, config};
  std::shared_ptr<std::atomic<mavo_common::PeerID>> peer = std::make_shared<std::atomic<mavo_common::PeerID>>(1);
  // Held by pointer so that the reset after a refused snapshot can put a new store in its place.
  std::unique_ptr<ContainerStore> store = std::make_unique<ContainerStore>(arena, config, peer);
  NoState hooks;
  Frontiers frontiers;
  bool detached = false;

  enc::LockedOpLog lock_oplog() override { return {&log, nullptr}; }
  enc::LockHold lock_state() override { return nullptr; }
  bool is_detached() override { return detached; }
  void set_detached(bool d) override { detached = d; }
  Frontiers state_frontiers() override { return frontiers; }
  bool has_shallow_root_store() override { return store->shallow_root_store() != nullptr; }
  bool state_in_txn() override { return false; }
  bool has_undelivered_state_events() override { return false; }
  // No state is exported here: this gives an empty slice, and the four export overrides below give
  // an error, so a caller that reaches them gets a failure and not an invented snapshot. The
  // export in exercise takes only the log and needs none of them.
  base::BytesSlice flush_and_export_state() override { return base::BytesSlice(); }
  // Reports success without moving frontiers, since there is no document state to move.
  base::Result<void, MavoError> checkout_without_emitting(const Frontiers&) override { return {}; }
  void drop_pending_events() override {}
  base::Result<std::pair<fs::Snapshot, Frontiers>, MavoEncodeError> export_shallow_snapshot_inner(
      const Frontiers&, bool) override {
    return base::Err(MavoEncodeError::InternalError("unused"));
  }
  base::Result<Frontiers, MavoEncodeError> export_shallow_snapshot(const Frontiers&,
                                                                  std::vector<std::uint8_t>&) override {
    return base::Err(MavoEncodeError::InternalError("unused"));
  }
  base::Result<Frontiers, MavoEncodeError> export_state_only_snapshot(const Frontiers&,
                                                                     std::vector<std::uint8_t>&) override {
    return base::Err(MavoEncodeError::InternalError("unused"));
  }
  base::Result<void, MavoEncodeError> encode_snapshot_at(const Frontiers&, std::vector<std::uint8_t>&) override {
    return base::Err(MavoEncodeError::InternalError("unused"));
  }
  // Nothing can stand in the way of a load, as exercise decodes into a document it has just built.
  base::Result<void, MavoError> check_before_decode_snapshot() override { return {}; }
  base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_and_state(
      const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
      const Frontiers& oplog_root) override {
    // Both sections go straight into the container store; unlike a full document, the log's
    // history cache is not told of the shallow root.
    return fs::decode_shallow_root_sections(*store, root, state, oplog_root, config);
  }
  base::Result<void, MavoError> decode_state(const base::BytesSlice& state) override {
    return fs::decode_state_section(*store, state);
  }
  // Only the version is recorded; no containers are built and no event is made. Frontiers that are
  // not empty therefore show that a load got at least this far, which exercise relies on when it
  // checks a refused snapshot.
  base::Result<void, MavoError> init_with_states_and_version(const Frontiers& version, mavo_internal::oplog::OpLog&,
                                                             const mavo_common::InternalString&) override {
    frontiers = version;
    return {};
  }
  // Drops both the recorded version and the tables decoded so far. The new store reuses the arena,
  // config and peer, and references into the old store are invalid after this.
  void reset_to_empty_for_failed_snapshot_import() override {
    frontiers = Frontiers();
    store = std::make_unique<ContainerStore>(arena, config, peer);
  }
  mavo_internal::oplog::ImportStateHooks& import_state_hooks() override { return hooks; }
  base::Result<void, MavoError> checkout_to_latest_without_commit_with_event(
      const mavo_common::InternalString&) override {
    // Takes over the log's latest version without computing or applying a diff, so the tables stay
    // as they were decoded.
    frontiers = log.dag().frontiers();
    return {};
  }
};

// A blob whose header does not parse ends here without building a document. After a load the store
// is flushed and the history exported as updates, with both results ignored.
void exercise(const std::vector<std::uint8_t>& bytes) {
  auto blob = enc::parse_header_and_body(bytes, true);
  if (!blob) return;
  LoadDoc doc;
  auto st = enc::decode_snapshot(doc, blob->mode, blob->body, mavo_common::InternalString("fuzz"));
  if (st) {
    (void)doc.store->flush();
    (void)enc::export_fast_updates(doc.log, {});
  } else if (!doc.log.dag().vv().is_empty() || !doc.frontiers.is_empty()) {
    // Reached only when the decoder reported an error but the log or the recorded version is not
    // empty, so a half-loaded document shows up as a crash.
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Refused input is the normal case here, so log records are discarded; the static makes the sink
  // change happen once per process.
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  std::vector<std::uint8_t> bytes(data, data + size);
  // Runs on the bytes as received, before resealing changes them; this pass covers the handling of
  // a wrong checksum.
  exercise(bytes);
  // Reseal the checksum so that damage reaches the body.
  if (mavo_internal::fuzz::reseal_blob(bytes)) {
    exercise(bytes);
  }
  return 0;
}
