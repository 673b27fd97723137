#pragma once
// A container's materialised state: one of the kinds' states, or a stand-in
// for a kind this build does not know, which keeps only its index. Every
// call goes through the container-state interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mavo_common/container_type.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/state/richtext_state.h"

namespace mavo_internal::state {

namespace list_state {
class ListState;
}
namespace movable_list_state {
class MovableListState;
}
namespace map_state {
class MapState;
}
namespace tree_state {
class TreeState;
}
namespace counter_state {
class CounterState;
}
using counter_state::CounterState;
using list_state::ListState;
using map_state::MapState;
using movable_list_state::MovableListState;
using tree_state::TreeState;

using mavo_common::ContainerType;

// The state's own numbering of kinds. It is neither ContainerType's type
// code nor its compact byte: convert only through the functions below.
enum class StateKind : std::uint8_t {
  List = 0,
  MovableList = 1,
  Map = 2,
  Richtext = 3,
  Tree = 4,
  Counter = 5,
  Unknown = 6,
};

StateKind state_kind_of(ContainerType type);
// None for Unknown, whose type code only the container knows.
std::optional<ContainerType> container_type_of(StateKind kind);
std::string_view debug_name(StateKind kind);

class State {
 public:
  // Each takes the state into a heap allocation of its own, so moving a
  // State never moves the state.
  State(ListState s);          // NOLINT
  State(MovableListState s);   // NOLINT
  State(MapState s);           // NOLINT
  State(RichtextState s);      // NOLINT
  State(TreeState s);          // NOLINT
  State(CounterState s);       // NOLINT
  static State unknown(ContainerIdx idx);

  State(State&&) noexcept;
  State& operator=(State&&) noexcept;
  ~State();
  // A deep copy.
  State clone() const;

  StateKind kind() const { return kind_; }
  ContainerIdx container_idx() const;
  // The container's type; an unknown state's comes from its index.
  ContainerType container_type() const;

  ListState* as_list();
  MovableListState* as_movable_list();
  MapState* as_map();
  RichtextState* as_richtext();
  TreeState* as_tree();
  CounterState* as_counter();
  const ListState* as_list() const;
  const MovableListState* as_movable_list() const;
  const MapState* as_map() const;
  const RichtextState* as_richtext() const;
  const TreeState* as_tree() const;
  const CounterState* as_counter() const;

  // ---- The container-state interface ----
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx);
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx);
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op);
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {});
  Result<MavoValue> get_value();
  std::optional<Index> get_child_index(const ContainerID& id) const;
  bool contains_child(const ContainerID& id) const;
  std::vector<ContainerID> get_child_containers() const;
  Result<void> validate_diff(const InternalDiff& diff) const;
  // Whether `then` could be applied once `first` had been; applies neither.
  // Not for movable lists, whose check reads their elements.
  Result<void> validate_diff_after(const InternalDiff& first, const InternalDiff& then) const;
  // Counters and unknown containers are never empty.
  bool is_state_empty() const;

  // The kind's payload (an unknown kind writes nothing).
  void encode_snapshot_fast(std::vector<std::uint8_t>& out);

 private:
  State(StateKind kind, std::unique_ptr<ContainerState> p, ContainerIdx idx);
  ContainerState* inner() const { return p_.get(); }

  StateKind kind_ = StateKind::Unknown;
  std::unique_ptr<ContainerState> p_;  // none for Unknown
  ContainerIdx unknown_idx_;
};

// A new, empty state for the container: an index with bit 31 set or a type
// code above 5 gives the unknown stand-in.
State create_state_(ContainerIdx idx, const SharedStyleConfig& text_style_config, PeerID peer);

}  // namespace mavo_internal::state
