#pragma once
// The engine's sorted key-value store interface, and the memory store behind
// it. Holders keep a store in a shared, lock-guarded handle and hold the lock
// for every operation, reads included; a scan borrows the store.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/sync.h"
#include "mavo_kv_store/compress.h"
#include "mavo_kv_store/mem_store.h"
#include "mavo_kv_store/types.h"

namespace mavo_internal::kv_store {

using mavo_common::error::MavoError;
using mavo_kv_store::Bound;
using mavo_kv_store::Bytes;
using mavo_kv_store::Key;
using mavo_kv_store::KeyView;
using mavo_kv_store::KvEntry;
using mavo_kv_store::compress::CompressionType;

// A double-ended scan. Steps fail only when stored bytes turn out not to
// decode; a failed scan stays failed.
class KvIterator {
 public:
  virtual ~KvIterator() = default;
  virtual base::Result<std::optional<KvEntry>, MavoError> next() = 0;
  virtual base::Result<std::optional<KvEntry>, MavoError> next_back() = 0;
};

class KvStore;
using SharedKvStore = std::shared_ptr<sync::Mutex<std::unique_ptr<KvStore>>>;

class KvStore {
 public:
  virtual ~KvStore() = default;
  virtual std::string debug_string() const = 0;
  virtual base::Result<std::optional<Bytes>, MavoError> get(KeyView key) const = 0;
  virtual void set(KeyView key, Bytes value) = 0;
  virtual base::Result<bool, MavoError> compare_and_swap(KeyView key,
                                                         const std::optional<Bytes>& expected,
                                                         Bytes new_value) = 0;
  // The value `get` gave just before the removal.
  virtual base::Result<std::optional<Bytes>, MavoError> remove(KeyView key) = 0;
  virtual base::Result<bool, MavoError> contains_key(KeyView key) const = 0;
  virtual base::Result<std::unique_ptr<KvIterator>, MavoError> scan(const Bound& start,
                                                                    const Bound& end) const = 0;
  virtual base::Result<std::size_t, MavoError> len() const = 0;
  virtual base::Result<bool, MavoError> is_empty() const = 0;
  virtual std::size_t size() const = 0;
  virtual base::Result<Bytes, MavoError> export_all() = 0;
  // On failure: the error's display text, the store unchanged.
  virtual base::Result<void, std::string> import_all(const Bytes& bytes) = 0;
  virtual base::Result<void, std::string> import_all_unchecked(const Bytes& bytes) = 0;
  virtual SharedKvStore clone_store() const = 0;
};

SharedKvStore share(std::unique_ptr<KvStore> store);

// Puts a MemKvStore behind the interface.
class MemKvAdapter final : public KvStore {
 public:
  explicit MemKvAdapter(mavo_kv_store::mem_store::MemKvStore store) : store_(std::move(store)) {}

  std::string debug_string() const override { return store_.debug_string(); }
  base::Result<std::optional<Bytes>, MavoError> get(KeyView key) const override { return store_.get(key); }
  void set(KeyView key, Bytes value) override { store_.set(key, std::move(value)); }
  base::Result<bool, MavoError> compare_and_swap(KeyView key, const std::optional<Bytes>& expected,
                                                 Bytes new_value) override {
    return store_.compare_and_swap(key, expected, std::move(new_value));
  }
  base::Result<std::optional<Bytes>, MavoError> remove(KeyView key) override;
  base::Result<bool, MavoError> contains_key(KeyView key) const override { return store_.contains_key(key); }
  base::Result<std::unique_ptr<KvIterator>, MavoError> scan(const Bound& start,
                                                            const Bound& end) const override;
  base::Result<std::size_t, MavoError> len() const override { return store_.len(); }
  base::Result<bool, MavoError> is_empty() const override { return store_.is_empty(); }
  std::size_t size() const override { return store_.size(); }
  base::Result<Bytes, MavoError> export_all() override { return store_.export_all(); }
  base::Result<void, std::string> import_all(const Bytes& bytes) override { return store_.import_all(bytes); }
  base::Result<void, std::string> import_all_unchecked(const Bytes& bytes) override {
    return store_.import_all_unchecked(bytes);
  }
  SharedKvStore clone_store() const override;

  const mavo_kv_store::mem_store::MemKvStore& store() const { return store_; }

 private:
  mavo_kv_store::mem_store::MemKvStore store_;
};

// A new, empty memory store in a shared, lock-guarded handle.
SharedKvStore new_mem_kv_store(std::size_t block_size, CompressionType compression_type,
                               bool should_encode_none);

}  // namespace mavo_internal::kv_store
