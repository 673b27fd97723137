/*
 * Wraps the state of one container, whatever its type, behind a single movable value and forwards
 * calls to it. A State holds a kind and an owned state object; a container of unknown type has no
 * object and keeps only its index. Most methods therefore test the pointer first and give a
 * neutral answer when it is null, while the typed accessors and the snapshot encoder go by the
 * kind. create_state_ picks the type for a new container from the bits of its index.
 */
#include "mavo_internal/state/state.h"

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/tree_state.h"

namespace mavo_internal::state {

StateKind state_kind_of(ContainerType type) {
  switch (type.kind()) {
    case ContainerType::Kind::List: return StateKind::List;
    case ContainerType::Kind::MovableList: return StateKind::MovableList;
    case ContainerType::Kind::Map: return StateKind::Map;
    case ContainerType::Kind::Text: return StateKind::Richtext;
    case ContainerType::Kind::Tree: return StateKind::Tree;
    case ContainerType::Kind::Counter: return StateKind::Counter;
    case ContainerType::Kind::Unknown: return StateKind::Unknown;
  }
  // The switch has no default, so a compiler can warn about an enumerator left out. This line
  // covers values outside the enumerators.
  return StateKind::Unknown;
}

// Reverse of state_kind_of, except that Unknown gives no type, as the kind alone does not tell
// which unknown type it was.
std::optional<ContainerType> container_type_of(StateKind kind) {
  switch (kind) {
    case StateKind::List: return ContainerType::List;
    case StateKind::MovableList: return ContainerType::MovableList;
    case StateKind::Map: return ContainerType::Map;
    case StateKind::Richtext: return ContainerType::Text;
    case StateKind::Tree: return ContainerType::Tree;
    case StateKind::Counter: return ContainerType::Counter;
    case StateKind::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view debug_name(StateKind kind) {
  switch (kind) {
    case StateKind::List: return "ListState";
    case StateKind::MovableList: return "MovableListState";
    case StateKind::Map: return "MapState";
    case StateKind::Richtext: return "RichtextState";
    case StateKind::Tree: return "TreeState";
    case StateKind::Counter: return "CounterState";
    case StateKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

// kind must name the concrete type of p, because the accessors cast on its word. idx matters only
// when p is null, so the typed constructors pass an empty one.
State::State(StateKind kind, std::unique_ptr<ContainerState> p, ContainerIdx idx)
    : kind_(kind), p_(std::move(p)), unknown_idx_(idx) {}
State::State(ListState s)
    : State(StateKind::List, std::make_unique<ListState>(std::move(s)), {}) {}
State::State(MovableListState s)
    : State(StateKind::MovableList, std::make_unique<MovableListState>(std::move(s)), {}) {}
State::State(MapState s) : State(StateKind::Map, std::make_unique<MapState>(std::move(s)), {}) {}
State::State(RichtextState s)
    : State(StateKind::Richtext, std::make_unique<RichtextState>(std::move(s)), {}) {}
State::State(TreeState s) : State(StateKind::Tree, std::make_unique<TreeState>(std::move(s)), {}) {}
State::State(CounterState s)
    : State(StateKind::Counter, std::make_unique<CounterState>(std::move(s)), {}) {}
State State::unknown(ContainerIdx idx) { return State(StateKind::Unknown, nullptr, idx); }

// A move empties p_ of the source but leaves its kind_ as it was, so a moved-from State should
// only be assigned to or destroyed.
State::State(State&&) noexcept = default;
State& State::operator=(State&&) noexcept = default;
State::~State() = default;

// The state object is duplicated through clone_state, so the copy has its own. An unknown state
// copies just its index.
State State::clone() const {
  return State(kind_, p_ ? p_->clone_state() : nullptr, unknown_idx_);
}

ContainerIdx State::container_idx() const { return p_ ? p_->container_idx() : unknown_idx_; }

ContainerType State::container_type() const {
  if (auto t = container_type_of(kind_)) return *t;
  // For an unknown container the type is read from the stored index.
  return unknown_idx_.get_type();
}

// Defines the const and the plain accessor for one type. The cast has no runtime check and relies
// on kind_ matching the object; with any other kind the result is null.
#define STATE_AS(name, Type, Kind)                                                      \
  Type* State::name() { return kind_ == StateKind::Kind ? static_cast<Type*>(p_.get()) : nullptr; } \
  const Type* State::name() const {                                                     \
    return kind_ == StateKind::Kind ? static_cast<const Type*>(p_.get()) : nullptr;     \
  }
STATE_AS(as_list, ListState, List)
STATE_AS(as_movable_list, MovableListState, MovableList)
STATE_AS(as_map, MapState, Map)
STATE_AS(as_richtext, RichtextState, Richtext)
STATE_AS(as_tree, TreeState, Tree)
STATE_AS(as_counter, CounterState, Counter)
#undef STATE_AS

namespace {

// An unknown container takes only unknown diffs.
void check_unknown_diff(const InternalDiff& diff) {
  // A known kind of diff here means the caller mixed up containers, so it panics instead of
  // returning an error.
  if (diff.kind() != InternalDiff::Kind::Unknown) base::panic(diff.debug_string());
}

}  // namespace

Result<Diff> State::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) {
  if (!p_) {
    check_unknown_diff(diff);
    return Diff::Unknown();
  }
  return p_->apply_diff_and_convert(std::move(diff), ctx);
}

Result<void> State::apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) {
  if (!p_) {
    check_unknown_diff(diff);
    BASE_RETURN_OK(Result<void>);
  }
  return p_->apply_diff(std::move(diff), ctx);
}

Result<std::vector<ContainerID>> State::apply_local_op(const op::RawOp& raw, const op::Op& op) {
  // An unknown container ignores the op and reports success with no child containers.
  if (!p_) return std::vector<ContainerID>{};
  return p_->apply_local_op(raw, op);
}

Result<Diff> State::to_diff(const SharedArena& arena, const DocRef& doc) {
  if (!p_) return Diff::Unknown();
  return p_->to_diff(arena, doc);
}

Result<MavoValue> State::get_value() {
  if (p_) return p_->get_value();
  // An unknown container reads as null.
  static const MavoValue kNull;
  return kNull;
}

std::optional<Index> State::get_child_index(const ContainerID& id) const {
  return p_ ? p_->get_child_index(id) : std::nullopt;
}

bool State::contains_child(const ContainerID& id) const { return p_ && p_->contains_child(id); }

std::vector<ContainerID> State::get_child_containers() const {
  return p_ ? p_->get_child_containers() : std::vector<ContainerID>{};
}

Result<void> State::validate_diff(const InternalDiff& diff) const {
  // An unknown container accepts the diff here without looking at it. Its kind is checked when it
  // is applied.
  if (!p_) return {};
  return p_->validate_diff(diff);
}

Result<void> State::validate_diff_after(const InternalDiff& first, const InternalDiff& then) const {
  if (!p_) return {};
  return p_->validate_diff_after(first, then);
}

// False for an unknown container as well, since there is no object to ask about its contents.
bool State::is_state_empty() const { return p_ && p_->is_state_empty(); }

// Needs the concrete type for each call, so it goes by kind_ instead of p_. An unknown state
// appends nothing and leaves out as it was.
void State::encode_snapshot_fast(std::vector<std::uint8_t>& out) {
  switch (kind_) {
    case StateKind::List: as_list()->encode_snapshot_fast(out); return;
    case StateKind::MovableList: as_movable_list()->encode_snapshot_fast(out); return;
    case StateKind::Map: as_map()->encode_snapshot_fast(out); return;
    case StateKind::Richtext: as_richtext()->encode_snapshot_fast(out); return;
    case StateKind::Tree: as_tree()->encode_snapshot_fast(out); return;
    case StateKind::Counter: as_counter()->encode_snapshot_fast(out); return;
    case StateKind::Unknown: return;
  }
}

State create_state_(ContainerIdx idx, const SharedStyleConfig& text_style_config, PeerID peer) {
  const std::uint32_t raw = idx.raw();
  // The top five bits of the index hold the type: 0x10000000 >> 27 is 2, a text container. A set
  // highest bit or a code above 5 gives an unknown state, which keeps the index so that its type
  // can still be read.
  const std::uint32_t code = raw >> 27;
  if ((raw & 0x80000000u) != 0 || code > 5) return State::unknown(idx);
  // The numbers must agree with the codes packed into ContainerIdx. Only text takes the style
  // config and only a tree takes the peer.
  switch (code) {
    case 0: return State(MapState(idx));
    case 1: return State(ListState(idx));
    case 2: return State(RichtextState(idx, text_style_config));
    case 3: return State(TreeState::new_(idx, peer));
    case 4: return State(MovableListState(idx));
    // Only code 5 gets here, since larger ones have returned above.
    default: return State(CounterState(idx));
  }
}

}  // namespace mavo_internal::state
