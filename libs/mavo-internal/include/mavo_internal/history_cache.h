#pragma once
// The op log's history caches: built by one pass over every stored change
// the first time a diff needs them, then kept current as changes arrive.
// For a document imported from a shallow snapshot they also answer from the
// container states at the shallow root, whose older ops are trimmed.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/span.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/container/richtext/style_op.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/diff_calc/tree/tree_cache_for_diff.h"
#include "mavo_internal/history_cache/checkout_cache.h"
#include "mavo_internal/op.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::history_cache {

using mavo_common::CompactIdLp;
using mavo_common::IdSpan;
using mavo_common::TreeID;
using container::richtext::StyleOp;
using container::richtext::richtext_state::RichtextStateChunk;

// What the slow build reads of the change store.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  virtual void visit_all_changes(const std::function<void(const Change&)>& visit) const = 0;
};

// ---- The container states at the shallow root, as far as the caches read them ----

struct ShallowListState {
  struct Element {
    MavoValue value;
    IdFull id;
  };
  std::vector<Element> elements;  // list order
};

struct ShallowMovableListState {
  struct Element {
    MavoValue value;
    // The op that placed the live item at the element's position; none when
    // the state holds no such item (inconsistent bytes).
    std::optional<IdFull> placed_by;
  };
  struct Item {
    std::optional<CompactIdLp> element;  // none once the element moved away
    IdFull id;                           // the op that placed the item
  };
  base::HashMap<CompactIdLp, Element> elements;
  std::vector<Item> items;  // list order, items without an element included
};

struct ShallowMapState {
  std::vector<std::pair<InternalString, MapValue>> entries;  // the state's order
};

struct ShallowRichtextState {
  std::vector<RichtextStateChunk> chunks;  // document order
};

struct ShallowTreeNode {
  enum class Parent : std::uint8_t { Node = 0, Root = 1, Deleted = 2, Unexist = 3 };
  TreeID id;
  Parent parent = Parent::Root;
  TreeID parent_node;  // when `parent` is Node
  container::tree::FractionalIndex position;
  IdFull last_move;  // the op that last placed the node
};

struct ShallowTreeState {
  // The nodes below the root breadth first, then those below the deleted
  // marker breadth first.
  std::vector<ShallowTreeNode> nodes;
};

// Counters and containers of unknown kind.
struct ShallowOtherState {};

using ShallowRootState = std::variant<ShallowOtherState, ShallowListState, ShallowMovableListState,
                                      ShallowMapState, ShallowRichtextState, ShallowTreeState>;

// The shallow-root state store, shared with the document state's container
// store. Its bytes come from an imported snapshot: a state that fails to
// decode is an error, never a stop.
class ShallowRootStore {
 public:
  // The store while its lock is held; dropping it releases the lock.
  class Locked {
   public:
    virtual ~Locked() = default;
    // The tree and movable-list containers the store holds, in its order;
    // an error when a stored key is not a container id.
    virtual base::Result<std::vector<ContainerIdx>, MavoError> tree_and_movable_list_idxs() = 0;
    // The container's state decoded with the default configuration; none when
    // the store holds no such container. Taking it for change makes the store
    // encode that container from its state next time, not from the bytes.
    virtual base::Result<std::optional<ShallowRootState>, MavoError> decode_state(
        ContainerIdx idx, bool take_for_change) = 0;
    // Whether the container is a movable list holding the element; takes the
    // state for change. A store can answer this without building a view.
    virtual base::Result<bool, MavoError> movable_list_has_element(ContainerIdx idx,
                                                                   CompactIdLp element);
  };

  virtual ~ShallowRootStore() = default;
  // A poisoned lock stops the caller ("poisoned mutex").
  virtual std::unique_ptr<Locked> lock() = 0;
};

struct GroupedTreeOpInfo {
  container::tree::SharedTreeOp op;
  Counter counter = 0;
};

// One tree's moves by (lamport, peer), and the tree diff calculator's
// working tree, which it locks on its own.
struct HistoryCacheForImporting {
  std::unique_ptr<sync::Mutex<diff_calc::tree::TreeCacheForDiff>> diff_cache =
      std::make_unique<sync::Mutex<diff_calc::tree::TreeCacheForDiff>>();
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
  // Records a map's shallow-root entries once per store.
  void ensure_shallow_map_seeded(ContainerIdx map);

  // ---- Reads of the shallow-root state; empty without one ----
  // The list or movable-list elements placed by ops inside the span (either
  // direction), ascending by counter.
  std::vector<op::SliceWithId> find_list_chunks_in(ContainerIdx idx, IdSpan span);
  // The text and style anchors inside a forward span, each counter once.
  std::vector<RichtextStateChunk> find_text_chunks_in(ContainerIdx idx, IdSpan span);
  std::vector<RichtextStateChunk> find_text_chunks_in_shallow_root_order(ContainerIdx idx);
  // The style whose start op is `start` and the entity position before its
  // end anchor.
  std::optional<std::pair<StyleOp, std::size_t>> find_text_style_end_in_shallow_root(ContainerIdx idx,
                                                                                     ID start);
  bool shallow_root_has_movable_list_elem(ContainerIdx idx, IdLp element);

  ForCheckout* checkout_cache() { return checkout_cache_ ? &*checkout_cache_ : nullptr; }
  const base::HashMap<ContainerIdx, HistoryCacheForImporting>* importing_cache() const {
    return importing_cache_ ? &*importing_cache_ : nullptr;
  }
  // A shallow-root state that could not be read counts as absent; the first
  // such failure is kept here.
  const std::optional<MavoError>& shallow_root_failure() const { return shallow_root_failure_; }

 private:
  void record_failure(MavoError e);
  std::optional<ShallowRootState> decode_shallow_state(ShallowRootStore::Locked& store,
                                                       ContainerIdx idx, bool take_for_change);
  // The container's rich-text state at the shallow root, read under the
  // store's lock; none (another kind recorded as a failure) otherwise.
  std::optional<ShallowRichtextState> shallow_richtext(ContainerIdx idx);
  void seed_from_shallow_root(bool for_checkout, bool for_importing);
  void seed_shallow_movable_list(const ShallowMovableListState& list);
  void seed_shallow_tree(ContainerIdx idx, const ShallowTreeState& tree);

  std::optional<ForCheckout> checkout_cache_;
  std::optional<base::HashMap<ContainerIdx, HistoryCacheForImporting>> importing_cache_;
  std::shared_ptr<ShallowRootStore> shallow_root_store_;
  base::HashSet<ContainerIdx> seeded_maps_;
  std::shared_ptr<const ChangeSource> change_store_;
  std::optional<MavoError> shallow_root_failure_;
};

}  // namespace mavo_internal::history_cache
