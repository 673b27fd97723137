// A stored change store comes back from disk or from another device inside a
// snapshot: import and the lazy loaders must fail cleanly on any bytes.
#include <atomic>
#include <memory>

#include "mavo_internal/arena.h"
#include "mavo_internal/oplog/change_store.h"

using mavo_internal::oplog::change_store::ChangeStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mavo_internal::SharedArena arena;
  auto store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
  auto r = store.import_all(base::BytesSlice::from_bytes(std::span<const std::uint8_t>(data, size)));
  if (!r) return 0;
  (void)store.change_num();
  store.visit_all_changes([](const mavo_internal::Change&) {});
  for (const auto& [peer, end] : r->vv) {
    (void)store.get_change(mavo_common::ID(peer, end - 1));
    (void)store.get_last_dag_nodes_for_peer(peer);
    (void)store.get_change_by_lamport_lte(mavo_common::IdLp(peer, 0));
    if (end > 0) (void)store.iter_blocks_inner(mavo_common::IdSpan(peer, 0, end), false);
  }
  return 0;
}
