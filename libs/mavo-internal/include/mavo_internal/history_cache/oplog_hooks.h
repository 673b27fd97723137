#pragma once
// The op log holds its history cache through HistoryCacheHooks; this puts
// the real cache behind them.
#include <memory>

#include "mavo_internal/history_cache.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::history_cache {

// The change store as the slow build reads it; shares the op log's store.
class ChangeStoreSource final : public ChangeSource {
 public:
  explicit ChangeStoreSource(oplog::ChangeStore store) : store_(std::move(store)) {}
  void visit_all_changes(const std::function<void(const Change&)>& visit) const override {
    store_.visit_all_changes(visit);
  }

 private:
  oplog::ChangeStore store_;
};

class OpLogHistoryCache final : public oplog::HistoryCacheHooks {
 public:
  explicit OpLogHistoryCache(const oplog::ChangeStore& store)
      : cache_(std::make_shared<const ChangeStoreSource>(store)) {}

  void insert_by_new_change(const Change& change, bool for_checkout, bool for_import) override {
    cache_.insert_by_new_change(change, for_checkout, for_import);
  }
  // The shallow-root store stays.
  void clear_after_import_rollback() override { cache_.drop_caches(); }
  // A new cache over the new store: no caches, nothing seeded, no shallow root.
  void reset_to_empty(const oplog::ChangeStore& store) override {
    cache_ = ContainerHistoryCache(std::make_shared<const ChangeStoreSource>(store));
  }
  bool shallow_root_has_movable_list_elem(ContainerIdx list, IdLp elem) override {
    return cache_.shallow_root_has_movable_list_elem(list, elem);
  }
  // What ContainerHistoryCache::insert_by_new_change keeps.
  bool keeps_ops_of(mavo_common::ContainerType::Kind kind) const override {
    using Kind = mavo_common::ContainerType::Kind;
    return kind == Kind::Map || kind == Kind::MovableList || kind == Kind::Tree;
  }

  // For the diff calculators and the snapshot decoder, under the op log's
  // lock on the cache.
  ContainerHistoryCache& cache() { return cache_; }

 private:
  ContainerHistoryCache cache_;
};

}  // namespace mavo_internal::history_cache
