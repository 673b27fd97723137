#pragma once
// For fuzz targets of stored tables: rewrites the checksums of a mutated
// table so that the mutation reaches what lies past them. Inputs too broken
// to find the checksums in are left as they are.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mavo_kv_store/sstable.h"
#include "mavo_kv_store/utils.h"

namespace mavo_kv_store::fuzz {

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rewrites the meta checksum and each block checksum the metas point at.
inline void reseal(std::vector<std::uint8_t>& b) {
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

}  // namespace mavo_kv_store::fuzz
