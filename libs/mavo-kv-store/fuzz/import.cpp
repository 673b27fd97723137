// Import of outside bytes, then everything a reader may do with the store:
// scans from both ends, lookups, compare-and-swap and export. Checksums are
// recomputed on a second pass so that damage past them is reached too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mavo_kv_store/mem_store.h"
#include "mavo_kv_store/sstable.h"
#include "mavo_kv_store/utils.h"
#include "reseal.h"

namespace {

using namespace mavo_kv_store;

void exercise(const Bytes& bytes) {
  (void)sstable::SsTable::import_all_with(bytes, true, true);
  mem_store::MemKvStore store(4096, compress::CompressionType::LZ4, false);
  if (!store.import_all(bytes) || store.ss_table().empty()) return;
  for (bool backward : {false, true}) {
    auto it = store.scan(Bound::unbounded(), Bound::unbounded());
    if (!it) break;
    for (;;) {
      auto e = backward ? it->next_back() : it->next();
      if (!e || !*e) break;
      (void)store.get(view((*e)->key));
    }
  }
  const auto& table = *store.ss_table().front();
  for (const auto& m : table.meta()) {
    (void)store.get(m.first_key);
    auto it = store.scan(Bound::excluded(m.first_key), Bound::included(m.last_key_or_first()));
    if (it) while (auto e = it->next_back()) if (!*e) break;
  }
  store.set(table.first_key(), Bytes::from_string("x"));
  (void)store.compare_and_swap(table.last_key(), std::nullopt, Bytes::from_string("y"));
  auto out = store.export_all();
  if (out && !out->empty()) {
    mem_store::MemKvStore again(4096, compress::CompressionType::LZ4, false);
    (void)again.import_all(*out);
    (void)again.len();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  exercise(Bytes::from_bytes(bytes));
  mavo_kv_store::fuzz::reseal(bytes);
  exercise(Bytes::from_bytes(bytes));
  return 0;
}
