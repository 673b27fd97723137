#pragma once
// Per-container diffs in two families: the internal, index-based one that the
// diff calculators produce and the states apply, and the user-facing one that
// the states report and subscribers receive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/delta/movable_list_delta.h"
#include "mavo_internal/delta/richtext_chunk_delta.h"
#include "mavo_internal/delta/seq_delta.h"
#include "mavo_internal/delta/text_delta.h"
#include "mavo_internal/delta/tree_delta.h"
#include "mavo_internal/diff_calc/diff_mode.h"
#include "mavo_internal/op.h"
#include "mavo_internal/utils/variant_holder.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::event {

using diff_calc::DiffMode;
using mavo_common::ContainerID;
using mavo_common::InternalString;
using mavo_common::TreeID;
using version::Frontiers;

using ListRawDelta = delta::seq::Delta<op::SliceWithId>;
using ListDiff = delta::ListDeltaRope;
using TextDiff = delta::TextDeltaRope;

struct UnknownDiff {
  friend bool operator==(UnknownDiff, UnknownDiff) { return true; }
};

// ---- Internal per-container diff ----

using InternalDiffVariant =
    std::variant<ListRawDelta, delta::RichtextChunkRope, delta::MapDelta, delta::TreeDelta,
                 delta::MovableListInnerDelta, double, UnknownDiff>;

class InternalDiff : public utils::VariantHolder<InternalDiffVariant> {
 public:
  // Variant numbers of the internal family.
  enum class Kind : std::uint8_t {
    ListRaw = 0,
    RichtextRaw = 1,
    Map = 2,
    Tree = 3,
    MovableList = 4,
    Counter = 5,
    Unknown = 6,
  };
  using Variant = InternalDiffVariant;
  using VariantHolder::VariantHolder;
  InternalDiff() : VariantHolder(Variant(std::in_place_index<6>)) {}  // Unknown

  static InternalDiff ListRaw(ListRawDelta d) { return InternalDiff(Variant(std::in_place_index<0>, std::move(d))); }
  static InternalDiff RichtextRaw(delta::RichtextChunkRope d) {
    return InternalDiff(Variant(std::in_place_index<1>, std::move(d)));
  }
  static InternalDiff Map(delta::MapDelta d) { return InternalDiff(Variant(std::in_place_index<2>, std::move(d))); }
  static InternalDiff Tree(delta::TreeDelta d) { return InternalDiff(Variant(std::in_place_index<3>, std::move(d))); }
  static InternalDiff MovableList(delta::MovableListInnerDelta d) {
    return InternalDiff(Variant(std::in_place_index<4>, std::move(d)));
  }
  static InternalDiff Counter(double d) { return InternalDiff(Variant(std::in_place_index<5>, d)); }
  static InternalDiff Unknown() { return InternalDiff(Variant(std::in_place_index<6>)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  ListRawDelta* as_list_raw() { return std::get_if<0>(&v_); }
  delta::RichtextChunkRope* as_richtext_raw() { return std::get_if<1>(&v_); }
  delta::MapDelta* as_map() { return std::get_if<2>(&v_); }
  delta::TreeDelta* as_tree() { return std::get_if<3>(&v_); }
  delta::MovableListInnerDelta* as_movable_list() { return std::get_if<4>(&v_); }
  const ListRawDelta* as_list_raw() const { return std::get_if<0>(&v_); }
  const delta::RichtextChunkRope* as_richtext_raw() const { return std::get_if<1>(&v_); }
  const delta::MapDelta* as_map() const { return std::get_if<2>(&v_); }
  const delta::TreeDelta* as_tree() const { return std::get_if<3>(&v_); }
  const delta::MovableListInnerDelta* as_movable_list() const { return std::get_if<4>(&v_); }
  std::optional<double> as_counter() const {
    if (auto* d = std::get_if<5>(&v_)) return *d;
    return std::nullopt;
  }

  // The variant's name, then its payload.
  std::string debug_string() const;
};

std::string_view debug_name(InternalDiff::Kind k);

// ---- User-facing per-container diff ----

using DiffVariantOfDiff =
    std::variant<ListDiff, TextDiff, delta::ResolvedMapDelta, delta::TreeDiff, double, UnknownDiff>;

class Diff : public utils::VariantHolder<DiffVariantOfDiff> {
 public:
  // Variant numbers of the user-facing family; not those of InternalDiff.
  enum class Kind : std::uint8_t { List = 0, Text = 1, Map = 2, Tree = 3, Counter = 4, Unknown = 5 };
  using Variant = DiffVariantOfDiff;
  using VariantHolder::VariantHolder;
  Diff() : VariantHolder(Variant(std::in_place_index<5>)) {}  // Unknown

  static Diff List(ListDiff d) { return Diff(Variant(std::in_place_index<0>, std::move(d))); }
  static Diff Text(TextDiff d) { return Diff(Variant(std::in_place_index<1>, std::move(d))); }
  static Diff Map(delta::ResolvedMapDelta d) { return Diff(Variant(std::in_place_index<2>, std::move(d))); }
  static Diff Tree(delta::TreeDiff d) { return Diff(Variant(std::in_place_index<3>, std::move(d))); }
  static Diff Counter(double d) { return Diff(Variant(std::in_place_index<4>, d)); }
  static Diff Unknown() { return Diff(Variant(std::in_place_index<5>)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  ListDiff* as_list() { return std::get_if<0>(&v_); }
  TextDiff* as_text() { return std::get_if<1>(&v_); }
  delta::ResolvedMapDelta* as_map() { return std::get_if<2>(&v_); }
  delta::TreeDiff* as_tree() { return std::get_if<3>(&v_); }
  const ListDiff* as_list() const { return std::get_if<0>(&v_); }
  const TextDiff* as_text() const { return std::get_if<1>(&v_); }
  const delta::ResolvedMapDelta* as_map() const { return std::get_if<2>(&v_); }
  const delta::TreeDiff* as_tree() const { return std::get_if<3>(&v_); }
  std::optional<double> as_counter() const {
    if (auto* d = std::get_if<4>(&v_)) return *d;
    return std::nullopt;
  }

  // Nothing changes: no rope item (retains count), no map entry, no tree
  // item, a counter increment equal to 0; Unknown always.
  bool is_empty() const;

  // Self then other as one diff; self handed back unchanged as the error
  // when the two cannot be composed (different kinds, Unknown).
  base::Result<Diff, Diff> compose(Diff other) &&;
  // Same kinds only (a mismatch is a broken invariant).
  void compose_ref(const Diff& other);
  // Rewrites self to apply after other; left_prior gives self the ties.
  void transform(const Diff& other, bool left_prior);
  std::size_t transform_cursor(std::size_t pos, bool left_prior) const;

  friend bool operator==(const Diff& a, const Diff& b) { return a.v_ == b.v_; }
  std::string debug_string() const;
};

std::string_view debug_name(Diff::Kind k);

// ---- Batches ----

// Empty: nothing of the container's own change to keep.
struct KeptChange {
  std::optional<Diff> diff;

  static KeptChange Empty() { return {}; }
  static KeptChange of(Diff d) { return KeptChange{std::move(d)}; }
  bool is_empty() const { return !diff; }
};

// The diff slot of an internal container diff.
class DiffVariant {
 public:
  enum class Kind : std::uint8_t { None = 0, Internal = 1, External = 2 };

  DiffVariant() = default;  // None
  DiffVariant(InternalDiff d) : v_(std::move(d)) {}  // NOLINT
  DiffVariant(Diff d) : v_(std::move(d)) {}          // NOLINT
  static DiffVariant None() { return {}; }
  // Builds the internal diff where it is kept: a delta is moved once.
  template <class... A>
  InternalDiff& emplace_internal(A&&... a) {
    return v_.emplace<1>(std::forward<A>(a)...);
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_none() const { return v_.index() == 0; }
  InternalDiff* as_internal() { return std::get_if<1>(&v_); }
  const InternalDiff* as_internal() const { return std::get_if<1>(&v_); }
  Diff* as_external() { return std::get_if<2>(&v_); }
  const Diff* as_external() const { return std::get_if<2>(&v_); }
  // External only; anything else is a broken invariant.
  Diff into_external() &&;

 private:
  std::variant<std::monostate, InternalDiff, Diff> v_;
};

struct InternalContainerDiff {
  ContainerIdx idx;
  // Re-creates the container under a parent that now holds it.
  bool revived = false;
  DiffVariant diff;
  std::optional<KeptChange> kept_change;
  DiffMode mode = DiffMode::Linear;
};

enum class EventTrigger : std::uint8_t { Local = 0, Import = 1, Checkout = 2 };

std::string_view debug_name(EventTrigger t);

// Owned, or a view of the caller's storage.
template <class T>
class MaybeOwned {
 public:
  MaybeOwned() = default;
  MaybeOwned(T owned) : owned_(std::move(owned)) {}  // NOLINT
  static MaybeOwned borrowed(const T& ref) {
    MaybeOwned m;
    m.borrowed_ = &ref;
    return m;
  }

  bool is_borrowed() const { return borrowed_ != nullptr; }
  const T& get() const { return borrowed_ ? *borrowed_ : owned_; }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  // A copy of borrowed data; owned data moves.
  T into_owned() && { return borrowed_ ? T(*borrowed_) : std::move(owned_); }

 private:
  T owned_{};
  const T* borrowed_ = nullptr;
};

struct InternalDocDiff {
  InternalString origin;
  EventTrigger trigger = EventTrigger::Local;
  MaybeOwned<std::vector<InternalContainerDiff>> diffs;
  MaybeOwned<Frontiers> version;

  // A batch that no longer refers to the caller's storage.
  InternalDocDiff into_owned() &&;
};

// A child container's place in its parent.
class Index {
 public:
  enum class Kind : std::uint8_t { Key = 0, Position = 1, Node = 2 };

  static Index Key(InternalString k) { return Index(std::in_place_index<0>, std::move(k)); }
  static Index Position(std::size_t p) { return Index(std::in_place_index<1>, p); }
  static Index Node(TreeID id) { return Index(std::in_place_index<2>, id); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const InternalString* as_key() const { return std::get_if<0>(&v_); }
  std::optional<std::size_t> as_position() const {
    if (auto* p = std::get_if<1>(&v_)) return *p;
    return std::nullopt;
  }
  std::optional<TreeID> as_node() const {
    if (auto* n = std::get_if<2>(&v_)) return *n;
    return std::nullopt;
  }
  friend bool operator==(const Index& a, const Index& b) { return a.v_ == b.v_; }
  // Key("k"), Seq(3), Node(TreeID { ... })
  std::string debug_string() const;

 private:
  template <std::size_t I, class T>
  Index(std::in_place_index_t<I> i, T&& v) : v_(i, std::forward<T>(v)) {}
  std::variant<InternalString, std::size_t, TreeID> v_;
};

using Path = std::vector<std::pair<ContainerID, Index>>;

struct ContainerDiff {
  ContainerID id;
  ContainerIdx idx;
  Path path;
  bool unknown_type = false;
  Diff diff;
  std::optional<KeptChange> kept_change;
};

struct DocDiff {
  Frontiers from_frontiers;
  Frontiers to_frontiers;
  InternalString origin;
  EventTrigger trigger = EventTrigger::Local;
  // Parents before their descendants.
  std::vector<ContainerDiff> diffs;
};

// What one subscriber callback sees; valid only during the call.
struct DiffEvent {
  std::optional<ContainerID> target;  // none: the whole document
  std::vector<const ContainerDiff*> diffs;
  const DocDiff* doc_diff = nullptr;
};

}  // namespace mavo_internal::event
