/*
 * Adapts the in-memory store to the KvStore interface and hands stores out as shared pointers
 * guarded by a mutex. Scans are wrapped so that callers see the general iterator type and not the
 * in-memory one.
 */
#include "mavo_internal/kv_store.h"

namespace mavo_internal::kv_store {

namespace {

class MemIterator final : public KvIterator {
 public:
  explicit MemIterator(mavo_kv_store::mem_store::MemStoreIterator it) : it_(std::move(it)) {}
  base::Result<std::optional<KvEntry>, MavoError> next() override { return it_.next(); }
  base::Result<std::optional<KvEntry>, MavoError> next_back() override { return it_.next_back(); }

 private:
  mavo_kv_store::mem_store::MemStoreIterator it_;
};

}  // namespace

SharedKvStore share(std::unique_ptr<KvStore> store) {
  return std::make_shared<sync::Mutex<std::unique_ptr<KvStore>>>(std::move(store));
}

base::Result<std::optional<Bytes>, MavoError> MemKvAdapter::remove(KeyView key) {
  // The prior value has to be read before the removal drops it. If that read fails, the error is
  // returned and nothing is removed.
  BASE_TRY(prior, store_.get(key));
  store_.remove(key);
  return prior;
}

base::Result<std::unique_ptr<KvIterator>, MavoError> MemKvAdapter::scan(const Bound& start,
                                                                        const Bound& end) const {
  BASE_TRY(it, store_.scan(start, end));
  return std::unique_ptr<KvIterator>(std::make_unique<MemIterator>(std::move(it)));
}

SharedKvStore MemKvAdapter::clone_store() const {
  // The clone goes through share and so gets a mutex of its own; locking one store does not block
  // the other.
  return share(std::make_unique<MemKvAdapter>(store_.clone_store()));
}

SharedKvStore new_mem_kv_store(std::size_t block_size, CompressionType compression_type,
                               bool should_encode_none) {
  return share(std::make_unique<MemKvAdapter>(
      mavo_kv_store::mem_store::MemKvStore(block_size, compression_type, should_encode_none)));
}

}  // namespace mavo_internal::kv_store
