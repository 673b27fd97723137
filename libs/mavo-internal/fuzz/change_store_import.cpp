// A stored change store comes back from disk or from another device inside a
// snapshot: import, the lazy loaders and the exports must fail cleanly on any
// bytes. Checksums are recomputed on a second pass so that damage reaches the
// stored blocks, not only the table's checks.
#include <atomic>
#include <memory>
#include <vector>

#include "../../mavo-kv-store/fuzz/reseal.h"
#include "base/log.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/change_store.h"

using mavo_internal::oplog::change_store::ChangeStore;

namespace {

void exercise(const std::vector<std::uint8_t>& bytes) {
  mavo_internal::SharedArena arena;
  auto store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
  auto r = store.import_all(base::BytesSlice::from_bytes(bytes));
  if (!r) return;
  (void)store.change_num();
  store.visit_all_changes([](const mavo_internal::Change&) {});
  for (const auto& [peer, end] : r->vv) {
    (void)store.get_change(mavo_common::ID(peer, end - 1));
    (void)store.get_last_dag_nodes_for_peer(peer);
    (void)store.get_change_by_lamport_lte(mavo_common::IdLp(peer, 0));
    if (end > 0) (void)store.iter_blocks_inner(mavo_common::IdSpan(peer, 0, end), false);
  }
  mavo_internal::version::VersionVector none;
  (void)store.export_from(none, {}, r->vv, r->frontiers);
  std::vector<std::uint8_t> blob;
  (void)store.export_blocks_from(none, {}, r->vv, blob);
  std::vector<mavo_common::IdSpan> spans;
  for (const auto& [peer, end] : r->vv) spans.emplace_back(peer, 0, end);
  (void)store.export_blocks_in_range(spans, blob);

  // The same history as an op log's, with the conversions on its graph.
  mavo_internal::SharedArena log_arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log(log_arena, config);
  if (!log.decode_change_store(base::BytesSlice::from_bytes(bytes))) return;
  const auto& dag = log.dag();
  (void)dag.try_frontiers_to_vv(dag.frontiers());
  (void)dag.try_vv_to_frontiers(dag.vv());
  for (const auto& [peer, end] : dag.vv()) {
    if (end > 0) (void)dag.try_get_lamport(mavo_common::ID(peer, end - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Damaged blocks are logged; the log of millions of inputs helps no one.
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  std::vector<std::uint8_t> bytes(data, data + size);
  exercise(bytes);
  mavo_kv_store::fuzz::reseal(bytes);
  exercise(bytes);
  return 0;
}
