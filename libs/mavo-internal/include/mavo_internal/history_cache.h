#pragma once
// The op log's history caches: built by one pass over every stored change
// the first time a diff needs them, then kept current as changes arrive.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/history_cache/checkout_cache.h"

namespace mavo_internal::history_cache {

// What the slow build reads of the change store.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  virtual void visit_all_changes(const std::function<void(const Change&)>& visit) const = 0;
};

// The container states at the shallow root, as far as the caches read them.
// Their bytes come from an imported snapshot: a state that fails to decode
// is an error, never a stop.
class ShallowRootStore {
 public:
  virtual ~ShallowRootStore() = default;
  // None when the store holds no such map.
  virtual base::Result<std::optional<std::vector<std::pair<InternalString, MapValue>>>, MavoError>
  map_entries(ContainerIdx map) = 0;
};

struct GroupedTreeOpInfo {
  container::tree::SharedTreeOp op;
  Counter counter = 0;
};

// The moves of one tree by (lamport, peer); the tree diff keeps its working
// tree beside them.
struct HistoryCacheForImporting {
  std::map<IdLp, GroupedTreeOpInfo> tree_ops;
};

class ContainerHistoryCache {
 public:
  explicit ContainerHistoryCache(std::shared_ptr<const ChangeSource> changes)
      : change_store_(std::move(changes)) {}

  void insert_by_new_change(const Change& change, bool for_checkout, bool for_importing);
  void init_cache_by_visit_all_change_slow(bool for_checkout, bool for_importing);
  void build_missing_caches();
  void build_missing_importing_cache();
  void drop_caches();
  void set_shallow_root_store(std::shared_ptr<ShallowRootStore> store);
  // Records a map's shallow-root entries once per store. A state that cannot
  // be read counts as absent; its error is kept in `shallow_root_failure`.
  void ensure_shallow_map_seeded(ContainerIdx map);

  ForCheckout* checkout_cache() { return checkout_cache_ ? &*checkout_cache_ : nullptr; }
  const base::HashMap<ContainerIdx, HistoryCacheForImporting>* importing_cache() const {
    return importing_cache_ ? &*importing_cache_ : nullptr;
  }
  const std::optional<MavoError>& shallow_root_failure() const { return shallow_root_failure_; }

 private:
  std::optional<ForCheckout> checkout_cache_;
  std::optional<base::HashMap<ContainerIdx, HistoryCacheForImporting>> importing_cache_;
  std::shared_ptr<ShallowRootStore> shallow_root_store_;
  base::HashSet<ContainerIdx> seeded_maps_;
  std::shared_ptr<const ChangeSource> change_store_;
  std::optional<MavoError> shallow_root_failure_;
};

}  // namespace mavo_internal::history_cache
