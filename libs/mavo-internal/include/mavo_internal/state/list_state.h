#pragma once
// A list container's state: its values in order, each with the id of the op
// that inserted it, and where each child container sits. Up to four elements
// live in one vector; longer lists in a counted tree, where a child's
// position comes from its leaf without a scan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "btree/btree.h"
#include "mavo_common/id.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state::list_state {

using mavo_common::IdFull;

struct Elem {
  MavoValue v;
  IdFull id;
};

struct ListTreeTrait {
  using Elem = list_state::Elem;
  using Cache = std::uint64_t;  // elements below
  static Cache leaf_cache(const Elem&) { return 1; }
  static Cache calc_cache_internal(std::span<const Cache> kids) {
    Cache c = 0;
    for (Cache k : kids) c += k;
    return c;
  }
};
using ListImpl = btree::BTree<ListTreeTrait>;

class ListState final : public ContainerState {
 public:
  static constexpr std::size_t kTinyMax = 4;

  explicit ListState(ContainerIdx idx) : idx_(idx) {}

  std::size_t len() const;
  bool is_tiny() const { return !tree_; }
  // Stops the program for a position beyond the length.
  void insert(std::size_t pos, MavoValue value, IdFull id);
  // Consecutive ids from `id`, which ends one past the last value.
  void insert_batch(std::size_t pos, std::vector<MavoValue> values, IdFull& id);
  Elem delete_(std::size_t pos);
  // Removed child containers are appended to `removed` when given.
  void delete_range(std::size_t start, std::size_t end, std::vector<ContainerID>* removed);
  const MavoValue* get(std::size_t pos) const;
  bool contains_child_container(const ContainerID& id) const;
  std::optional<std::size_t> get_child_container_index(const ContainerID& id) const;
  std::vector<MavoValue> to_vec() const;
  // The elements in order.
  std::vector<Elem> elems() const;
  void for_each(const std::function<void(const Elem&)>& f) const;

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<ListState>(*this);
  }
  bool is_state_empty() const override { return len() == 0; }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) override;
  Result<MavoValue> get_value() override;
  std::optional<Index> get_child_index(const ContainerID& id) const override;
  bool contains_child(const ContainerID& id) const override { return contains_child_container(id); }
  std::vector<ContainerID> get_child_containers() const override;
  Result<void> validate_diff(const InternalDiff& diff) const override;
  Result<void> validate_diff_after(const InternalDiff& first, const InternalDiff& then) const override;

  // ---- Payload ----
  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<ListState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                const StateSnapshotDecodeContext& ctx);

  history_cache::ShallowListState shallow_view() const;

 private:
  void upgrade_to_tree();
  void downgrade_tree_if_tiny();
  void rebuild_tiny_child_index();
  btree::LeafHandle leaf_at(std::size_t pos) const;

  boost::container::small_vector<Elem, 1> tiny_;
  base::HashMap<ContainerID, std::size_t> tiny_child_;
  std::unique_ptr<ListImpl> tree_;
  base::HashMap<ContainerID, btree::LeafHandle> tree_child_;
  ContainerIdx idx_;

 public:
  ListState(const ListState& o);
  ListState& operator=(const ListState& o);
  ListState(ListState&&) noexcept = default;
  ListState& operator=(ListState&&) noexcept = default;
};

}  // namespace mavo_internal::state::list_state

namespace mavo_internal::state {
using list_state::ListState;
}
