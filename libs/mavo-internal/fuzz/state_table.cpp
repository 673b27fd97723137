// A state table arrives inside a snapshot: loaded lazily, eagerly or as a
// shallow root, every read, scan, flush and export must answer or fail
// without stopping.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "../../mavo-kv-store/fuzz/reseal.h"
#include "base/bytes.h"
#include "base/log.h"
#include "mavo_internal/state/container_store/container_store.h"

using namespace mavo_internal;
using namespace mavo_internal::state::container_store;

namespace {

// Calls the map, list and text reads on containers of whatever type, so a read that does not fit
// the container must cope too. get_or_create_mut comes last for an index, so the other reads see
// the store before it.
void read_everything(ContainerStore& store) {
  // Counted once, so containers registered during the loop are not visited in this pass.
  const auto n = static_cast<std::uint32_t>(store.arena().container_count());
  for (std::uint32_t i = 0; i < n; ++i) {
    // Map is only a placeholder for the lookup by position; id_to_idx then gives the container's
    // own index, which the reads use.
    auto id = store.arena().get_container_id(ContainerIdx::from_index_and_type(i, mavo_common::ContainerType::Map));
    if (!id) continue;
    const ContainerIdx idx = *store.arena().id_to_idx(*id);
    InnerStore& in = store.inner();
    (void)in.get_parent_ephemeral(idx);
    (void)in.try_get_parent_and_value_ephemeral(idx, store.ctx());
    (void)in.try_get_parent_and_tree_meta_ids_ephemeral(idx, store.ctx());
    (void)store.map_get(idx, "a");
    (void)store.list_get(idx, 0);
    (void)store.text_utf16_len(idx);
    (void)store.get_value(idx);
    (void)store.map_len(idx);
    (void)store.list_len(idx);
    (void)store.get_container(idx);
    (void)store.get_or_create_mut(idx);
  }
  (void)store.inner().tree_and_movable_list_idxs();
  (void)store.can_import_snapshot();
  (void)store.iter_all_containers_mut([](ContainerIdx, state::State& s) -> state::Result<void> {
    (void)s.get_value();
    return {};
  });
  (void)store.flush();
  (void)store.kv().clone().export_();
}

// Gives the store an arena of its own, so containers registered by one way of loading are not seen
// by the next.
ContainerStore new_store() {
  return ContainerStore(SharedArena(), configure::Configure(), std::make_shared<std::atomic<mavo_common::PeerID>>(1));
}

void exercise(const std::vector<std::uint8_t>& bytes) {
  const base::BytesSlice table = base::BytesSlice::from_bytes(bytes);
  {
    ContainerStore lazy = new_store();
    if (lazy.decode(table)) {
      (void)lazy.load_roots();
      // Read once with the roots loaded and again after load_all, so the same calls meet a partly
      // and a fully loaded store.
      read_everything(lazy);
      (void)lazy.load_all();
      read_everything(lazy);
    }
  }
  {
    ContainerStore eager = new_store();
    if (eager.decode_state_by_two_bytes(table, base::BytesSlice())) read_everything(eager);
  }
  {
    ContainerStore shallow = new_store();
    if (shallow.decode_gc(table, version::Frontiers{mavo_common::ID(1, 1)}, shallow.conf())) {
      (void)shallow.decode_state_by_two_bytes(shallow.shallow_root_store()->bytes(), base::BytesSlice());
      // The result of the state load above is ignored, so the reads also run when it failed. The
      // root store exists because decode_gc succeeded.
      auto locked = shallow.shallow_root_store()->lock();
      if (auto idxs = locked->tree_and_movable_list_idxs()) {
        for (ContainerIdx idx : *idxs) (void)locked->decode_state(idx, true);
      }
      // Releases the root store before the reads, which may need to lock it themselves.
      locked.reset();
      read_everything(shallow);
      // Lowered after the reads, when the cache may already hold decoded values that no longer
      // fit.
      shallow.set_decoded_value_cache_limit(0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  std::vector<std::uint8_t> bytes(data, data + size);
  // First pass with the checksums as received; resealing then alters this copy in place for the
  // second.
  exercise(bytes);
  // Past the table's checksums, the mutation reaches the entries.
  mavo_kv_store::fuzz::reseal(bytes);
  exercise(bytes);
  return 0;
}
