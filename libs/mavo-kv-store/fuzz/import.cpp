// Import of outside bytes, then everything a reader may do with the store:
// scans from both ends, lookups, compare-and-swap and export. Checksums are
// recomputed on a second pass so that damage past them is reached too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mavo_kv_store/mem_store.h"
#include "mavo_kv_store/sstable.h"
#include "mavo_kv_store/utils.h"

namespace {

using namespace mavo_kv_store;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rewrites the meta checksum and each block checksum the metas point at.
void reseal(std::vector<std::uint8_t>& b) {
  if (b.size() < 17) return;
  const std::size_t meta_offset = utils::load_u32_le(b.data() + b.size() - 4);
  if (meta_offset > b.size() - 12) return;
  const std::size_t from = meta_offset + 4, to = b.size() - 8;
  put32(b, to, utils::checksum({b.data() + from, to - from}));
  auto table = sstable::SsTable::import_all_with(Bytes::from_bytes(b), false, false);
  if (!table) return;
  const auto& metas = (*table)->meta();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const std::size_t start = metas[i].offset;
    const std::size_t end = i + 1 < metas.size() ? metas[i + 1].offset : meta_offset;
    put32(b, end - 4, utils::checksum({b.data() + start, end - 4 - start}));
  }
}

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
  reseal(bytes);
  exercise(Bytes::from_bytes(bytes));
  return 0;
}
