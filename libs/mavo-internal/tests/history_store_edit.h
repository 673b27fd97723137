#pragma once
// Reading an exported change store into its entries and writing entries back
// as a sorted table with valid checksums, so that tests can damage one stored
// entry and still get past the table's own checks.
#include <cstdint>
#include <utility>
#include <vector>

#include "mavo_common/id.h"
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

}  // namespace history_store_edit
