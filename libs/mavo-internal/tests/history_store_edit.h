#pragma once
// Reading an exported change store into its entries and writing entries back
// as a sorted table with valid checksums, so that tests can damage one stored
// entry and still get past the table's own checks.
#include <cstdint>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "mavo_common/id.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/kv_store.h"

namespace history_store_edit {

using Entries = std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>;

inline std::vector<std::uint8_t> key_bytes(mavo_common::ID id) {
  const auto k = id.to_bytes();
  return std::vector<std::uint8_t>(k.begin(), k.end());
}

inline std::vector<std::uint8_t> store_of(const Entries& entries) {
  auto kv = mavo_internal::kv_store::new_mem_kv_store(4096, mavo_internal::kv_store::CompressionType::LZ4, false);
  auto g = kv->lock();
  for (const auto& [k, v] : entries) (*g)->set(k, base::BytesSlice::from_bytes(v));
  auto out = (*g)->export_all();
  if (!out) return {};
  return std::vector<std::uint8_t>(out->bytes().begin(), out->bytes().end());
}

// Empty when the bytes are no sound table.
inline Entries entries_of(const std::vector<std::uint8_t>& bytes) {
  auto kv = mavo_internal::kv_store::new_mem_kv_store(4096, mavo_internal::kv_store::CompressionType::LZ4, false);
  auto g = kv->lock();
  Entries out;
  if (!(*g)->import_all(base::BytesSlice::from_bytes(bytes))) return out;
  auto it = (*g)->scan(mavo_internal::kv_store::Bound::unbounded(), mavo_internal::kv_store::Bound::unbounded());
  if (!it) return out;
  for (;;) {
    auto e = (*it)->next();
    if (!e || !*e) break;
    const auto k = (*e)->key.bytes();
    const auto v = (*e)->value.bytes();
    out.emplace_back(std::vector<std::uint8_t>(k.begin(), k.end()), std::vector<std::uint8_t>(v.begin(), v.end()));
  }
  return out;
}

// Rewrites a blob's checksum over what follows the header's checksum field.
inline void reseal(std::vector<std::uint8_t>& b) {
  const std::uint32_t h = XXH32(b.data() + 20, b.size() - 20, mavo_internal::encoding::kXxhSeed);
  for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<std::uint8_t>(h >> (8 * i));
}

// A full snapshot split around its stored history table, which follows the
// header with its mode and a 4-byte length.
struct SnapshotTable {
  std::vector<std::uint8_t> head;
  Entries entries;
  std::vector<std::uint8_t> rest;

  static SnapshotTable of(const std::vector<std::uint8_t>& s) {
    constexpr std::size_t kHead = 22;
    const std::uint32_t n = std::uint32_t(s[kHead]) | std::uint32_t(s[kHead + 1]) << 8 |
                            std::uint32_t(s[kHead + 2]) << 16 | std::uint32_t(s[kHead + 3]) << 24;
    const std::vector<std::uint8_t> stored(s.begin() + kHead + 4, s.begin() + kHead + 4 + n);
    return {std::vector<std::uint8_t>(s.begin(), s.begin() + kHead), entries_of(stored),
            std::vector<std::uint8_t>(s.begin() + kHead + 4 + n, s.end())};
  }

  // The snapshot with `e` as its table, resealed.
  std::vector<std::uint8_t> with(const Entries& e) const {
    const std::vector<std::uint8_t> table = store_of(e);
    std::vector<std::uint8_t> x = head;
    for (int k = 0; k < 4; ++k) x.push_back(static_cast<std::uint8_t>(table.size() >> (8 * k)));
    x.insert(x.end(), table.begin(), table.end());
    x.insert(x.end(), rest.begin(), rest.end());
    reseal(x);
    return x;
  }
};

}  // namespace history_store_edit
