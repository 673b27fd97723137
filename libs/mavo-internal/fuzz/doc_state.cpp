// A document's stored state arrives inside a snapshot: loaded lazily, eagerly
// or as a shallow root, the document state's reads, deep values, liveness,
// scans, flush and export must answer or fail without stopping.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/log.h"
#include "mavo_internal/state/doc_state.h"

using namespace mavo_internal;
using namespace mavo_internal::state;

namespace {

struct Doc {
  SharedArena arena;
  configure::Configure cfg;
  DocState st{std::make_shared<std::atomic<mavo_common::PeerID>>(1), arena, cfg};
  // As the op log does: unknown creators are simply not found.
  Doc() {
    arena.set_creator_resolver([](const SharedArena&, mavo_common::ID) { return arena::CreatorOp::Missing; });
  }
};

void read_everything(DocState& st) {
  st.start_recording();
  (void)st.init_with_states_and_version(version::Frontiers(), mavo_common::InternalString(""));
  st.convert_current_batch_diff_into_event();
  (void)st.existing_retention_roots();
  (void)st.ensure_all_alive_containers();
  version::VersionVector vv;
  vv.insert(1, 1 << 20);
  (void)st.unreached_stored_containers(vv);
  const auto n = static_cast<std::uint32_t>(st.arena.container_count());
  for (std::uint32_t i = 0; i < n; ++i) {
    auto id = st.arena.get_container_id(ContainerIdx::from_index_and_type(i, mavo_common::ContainerType::Map));
    if (!id) continue;
    const ContainerIdx idx = *st.arena.id_to_idx(*id);
    (void)st.get_container_deep_value(idx);
    (void)st.get_path(idx);
    (void)st.is_deleted(idx);
    (void)st.get_reachable(*id);
    if (idx.get_type() == mavo_common::ContainerType::Text) {
      (void)st.get_text_len(idx, cursor::PosType::Utf16);
      (void)st.get_text_len(idx, cursor::PosType::Entity);
    }
    (void)st.is_container_state_empty(idx);
    (void)st.container_full_diff(idx);
  }
  (void)st.store.flush();
  (void)st.store.kv().clone().export_();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Diagnostics of damaged input are expected; keep them off the terminal.
  static const base::log::Sink quiet = base::log::set_sink([](const base::log::Record&) {});
  (void)quiet;
  const base::BytesSlice table = base::BytesSlice::from_bytes(std::span<const std::uint8_t>(data, size));
  {
    Doc lazy;
    if (lazy.st.store.decode(table)) read_everything(lazy.st);
    lazy.st.reset_to_empty_for_failed_snapshot_import();
  }
  {
    Doc eager;
    if (eager.st.store.decode_state_by_two_bytes(table, base::BytesSlice())) read_everything(eager.st);
  }
  {
    Doc shallow;
    if (shallow.st.store.decode_gc(table, version::Frontiers{mavo_common::ID(1, 1)}, shallow.cfg) &&
        shallow.st.store.decode_state_by_two_bytes(shallow.st.store.shallow_root_store()->bytes(),
                                                   base::BytesSlice())) {
      read_everything(shallow.st);
    }
  }
  return 0;
}
