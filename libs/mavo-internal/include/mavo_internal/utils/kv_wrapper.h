#pragma once
// The engine's handle to one key-value store: each operation takes the
// store's lock, does one job and releases it.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "mavo_internal/kv_store.h"

namespace mavo_internal::utils::kv_wrapper {

using kv_store::Bytes;
using kv_store::Key;
using kv_store::KeyView;
using kv_store::KvEntry;
using kv_store::MavoError;
using kv_store::SharedKvStore;

// Engine stores: 4 KiB blocks, LZ4, empty values left out of tables.
inline constexpr std::size_t kStoreBlockSize = 4096;

class KvWrapper {
 public:
  explicit KvWrapper(SharedKvStore store) : store_(std::move(store)) {}
  // A new wrapper over a new, empty memory store with the engine's settings.
  static KvWrapper new_mem();

  // Reads fail only when stored bytes turn out not to decode.
  base::Result<std::optional<Bytes>, MavoError> get(KeyView key) const;
  void insert(KeyView key, Bytes value);
  base::Result<std::optional<Bytes>, MavoError> remove(KeyView key);
  base::Result<bool, MavoError> is_empty() const;
  base::Result<Bytes, MavoError> export_();
  base::Result<void, std::string> import(const Bytes& bytes);
  // An independent copy: later writes through either never show in the other.
  KvWrapper clone() const;
  base::Result<std::vector<KvEntry>, MavoError> scan_all_entries() const;
  // Keys with start <= key < end, ascending; start must not exceed end.
  base::Result<std::vector<KvEntry>, MavoError> scan_range_entries(KeyView start, KeyView end) const;
  base::Result<std::set<Key>, MavoError> keys() const;
  // Removes every live key not in `keep`.
  base::Result<void, MavoError> retain_keys(const std::set<Key>& keep);
  // Removes every key whose value here equals, byte for byte, the value
  // `other` holds for it.
  base::Result<void, MavoError> remove_same(const KvWrapper& other);

  const SharedKvStore& store() const { return store_; }

 private:
  SharedKvStore store_;
};

}  // namespace mavo_internal::utils::kv_wrapper
