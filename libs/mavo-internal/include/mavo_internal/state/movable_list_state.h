#pragma once
// A movable list's state. Positions are slots in list order, named by the id
// of the insert or move that made them; elements keep their identity while
// they move between positions or get new values. A position whose element
// moved away stays as a dead position until a diff deletes it. Indexes of
// ops and diffs count dead positions (IncludeDead), those of users and
// events do not (User).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "base/hash_map.h"
#include "btree/btree.h"
#include "mavo_common/id.h"
#include "mavo_internal/delta/movable_list_delta.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state::movable_list_state {

using mavo_common::CompactIdLp;
using mavo_common::IdFull;
using mavo_common::IdLp;

// Marks a value or position not known yet.
inline constexpr IdLp kEmptyIdLp{0xFFFFFFFFFFFFFFFFull, 0};

enum class ListIndexKind : std::uint8_t { IncludeDead = 0, User = 1 };

struct ListItem {
  std::optional<CompactIdLp> pointed_by;  // none: a dead position
  IdFull id;                              // the op that made the position
};

struct Element {
  MavoValue value;
  IdLp value_id;  // the op that gave the value
  IdLp pos;       // the position the element sits at
};

struct Cache {
  std::int64_t include_dead_len = 0;
  std::int64_t user_len = 0;
};

struct MovableListTreeTrait {
  using Elem = ListItem;
  using Cache = movable_list_state::Cache;
  static Cache leaf_cache(const ListItem& it) { return {1, it.pointed_by ? 1 : 0}; }
  static Cache calc_cache_internal(std::span<const Cache> kids) {
    Cache c;
    for (const Cache& k : kids) {
      c.include_dead_len += k.include_dead_len;
      c.user_len += k.user_len;
    }
    return c;
  }
};
using ItemTree = btree::BTree<MovableListTreeTrait>;
using LeafHandle = btree::LeafHandle;

struct PosUpdateResult {
  std::optional<LeafHandle> new_leaf;
  std::optional<LeafHandle> old_leaf;  // only when it stays as a dead position
  bool now_visible = false;
};

// Applied to the event in order: insert at insert_at, then delete at
// delete_at (User indexes).
struct EventPos {
  std::optional<std::size_t> insert_at;
  std::optional<std::size_t> delete_at;
};

namespace inner {

class InnerState {
 public:
  const ItemTree& item_tree() const { return tree_; }
  const base::HashMap<CompactIdLp, Element>& elements() const { return elements_; }
  base::HashMap<CompactIdLp, Element>& elements_mut() { return elements_; }
  std::size_t len(ListIndexKind kind) const;

  std::optional<LeafHandle> leaf_at(std::size_t index, ListIndexKind kind) const;
  std::optional<std::size_t> get_list_item_index(IdLp pos, ListIndexKind kind) const;
  std::size_t get_index_of(LeafHandle leaf, ListIndexKind kind) const;
  std::optional<std::size_t> get_child_index(const ContainerID& child) const;
  bool holds_child(const ContainerID& child) const;
  std::vector<ContainerID> child_containers() const;
  bool has_position(IdLp pos) const { return id_to_leaf_.find(pos) != id_to_leaf_.end(); }

  // The element's previous value, if it existed.
  std::optional<MavoValue> update_value(CompactIdLp elem, MavoValue value, IdLp value_id);
  PosUpdateResult update_pos(CompactIdLp elem, IdLp new_pos, bool remove_old);
  EventPos convert_update_to_event_pos(const PosUpdateResult& r) const;
  // Appends a position, with the element it holds (the payload decoder).
  void push_inner(IdFull id, std::optional<std::pair<CompactIdLp, Element>> element);
  // A new dead position at an IncludeDead index.
  LeafHandle insert_item(std::size_t index, IdFull id);
  // Removes the positions [start, end) (IncludeDead) and hands them back.
  std::vector<ListItem> drain(std::size_t start, std::size_t end);

 private:
  void point_leaf(LeafHandle leaf, std::optional<CompactIdLp> elem);

  ItemTree tree_;
  base::HashMap<IdLp, LeafHandle> id_to_leaf_;
  base::HashMap<CompactIdLp, Element> elements_;
  base::HashMap<ContainerID, CompactIdLp> child_to_element_;
};

}  // namespace inner

class MovableListState final : public ContainerState {
 public:
  explicit MovableListState(ContainerIdx idx) : idx_(idx) {}

  const inner::InnerState& inner() const { return inner_; }
  std::size_t len() const { return inner_.len(ListIndexKind::User); }
  std::size_t include_dead_len() const { return inner_.len(ListIndexKind::IncludeDead); }
  const MavoValue* get(std::size_t index, ListIndexKind kind) const;
  std::optional<std::size_t> convert_index(std::size_t index, ListIndexKind from,
                                           ListIndexKind to) const;
  std::optional<std::pair<CompactIdLp, const Element*>> get_elem_at_given_pos(
      std::size_t index, ListIndexKind kind) const;
  // The values at User indexes 0 .. len - 1.
  std::vector<MavoValue> iter() const;
  // Per element in list order: its id, the id of its position, the element.
  void iter_with_last_move_id_and_elem_id(
      const std::function<void(CompactIdLp, const IdFull&, const Element&)>& f) const;
  // Whether the diff needs an element the state lacks.
  bool references_absent_elem(const base::HashMap<CompactIdLp, delta::ElementDelta>& elements) const;

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<MovableListState>(*this);
  }
  bool is_state_empty() const override { return include_dead_len() == 0 && inner_.elements().empty(); }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) override;
  Result<MavoValue> get_value() override;
  std::optional<Index> get_child_index(const ContainerID& id) const override;
  bool contains_child(const ContainerID& id) const override { return inner_.holds_child(id); }
  std::vector<ContainerID> get_child_containers() const override {
    return inner_.child_containers();
  }
  Result<void> validate_diff(const InternalDiff& diff) const override;

  // ---- Payload ----
  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<MovableListState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                       const StateSnapshotDecodeContext& ctx);

  history_cache::ShallowMovableListState shallow_view() const;

 private:
  ContainerIdx idx_;
  inner::InnerState inner_;
};

}  // namespace mavo_internal::state::movable_list_state

namespace mavo_internal::state {
using movable_list_state::MovableListState;
}
