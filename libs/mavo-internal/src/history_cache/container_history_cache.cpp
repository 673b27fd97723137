#include "mavo_internal/history_cache.h"

#include "base/panic.h"

namespace mavo_internal::history_cache {

void ContainerHistoryCache::insert_by_new_change(const Change& change, bool for_checkout,
                                                 bool for_importing) {
  if ((!checkout_cache_ && !importing_cache_) || change.ops.empty()) return;
  for (const op::Op& o : change.ops) {
    const Lamport lamport = change.lamport + static_cast<Lamport>(o.counter - change.id.counter);
    const auto type = o.container.get_type();
    if (type.is_unknown()) continue;
    if (type == mavo_common::ContainerType::Map) {
      if (for_checkout && checkout_cache_) {
        checkout_cache_->map.insert(op::RichOp(o, change.id.peer, lamport, change.timestamp, 0, o.atom_len()));
      }
    } else if (type == mavo_common::ContainerType::MovableList) {
      if (for_checkout && checkout_cache_) {
        checkout_cache_->movable_list.insert(
            op::RichOp(o, change.id.peer, lamport, change.timestamp, 0, o.atom_len()));
      }
    } else if (type == mavo_common::ContainerType::Tree) {
      if (for_importing && importing_cache_) {
        const auto* tree = o.content.get_if<container::tree::SharedTreeOp>();
        if (tree == nullptr) base::panic("internal error: entered unreachable code");
        (*importing_cache_)[o.container].tree_ops.insert_or_assign(IdLp(change.id.peer, lamport),
                                                                   GroupedTreeOpInfo{*tree, o.counter});
      }
    }
  }
}

void ContainerHistoryCache::init_cache_by_visit_all_change_slow(bool for_checkout, bool for_importing) {
  if (!(for_checkout || for_importing) || !(checkout_cache_ || importing_cache_)) return;
  if (change_store_) {
    change_store_->visit_all_changes(
        [&](const Change& c) { insert_by_new_change(c, for_checkout, for_importing); });
  }
}

void ContainerHistoryCache::build_missing_caches() {
  const bool checkout = !checkout_cache_;
  const bool importing = !importing_cache_;
  if (checkout) checkout_cache_.emplace();
  if (importing) importing_cache_.emplace();
  if (checkout || importing) init_cache_by_visit_all_change_slow(checkout, importing);
}

void ContainerHistoryCache::build_missing_importing_cache() {
  if (importing_cache_) return;
  importing_cache_.emplace();
  init_cache_by_visit_all_change_slow(false, true);
}

void ContainerHistoryCache::drop_caches() {
  checkout_cache_.reset();
  importing_cache_.reset();
  seeded_maps_.clear();
}

void ContainerHistoryCache::set_shallow_root_store(std::shared_ptr<ShallowRootStore> store) {
  shallow_root_store_ = std::move(store);
  seeded_maps_.clear();
}

void ContainerHistoryCache::ensure_shallow_map_seeded(ContainerIdx map) {
  build_missing_caches();
  if (!seeded_maps_.insert(map).second || !shallow_root_store_) return;
  auto entries = shallow_root_store_->map_entries(map);
  if (!entries) {
    if (!shallow_root_failure_) shallow_root_failure_ = std::move(entries).error();
    return;
  }
  if (!*entries) return;
  for (const auto& [key, value] : **entries) {
    checkout_cache_->map.record_shallow_root_state_entry(map, key, value);
  }
}

}  // namespace mavo_internal::history_cache
