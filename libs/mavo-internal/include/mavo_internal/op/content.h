/*
 * Defines the payload of an op as two closed sets of alternatives, one stored in ops and one
 * carried by raw and remote ops. Their alternatives differ in order and nesting, so a variant
 * index from one means nothing in the other.
 */
#pragma once
// What an op does, in arena form (InnerContent) and remote form (RawOpContent).
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "mavo_common/container_id.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/encoding/owned_value.h"
#include "mavo_internal/utils/variant_holder.h"

namespace mavo_internal::op::content {

using container::list::InnerListOp;
using container::list::ListOp;
using container::map::MapSet;
using container::tree::SharedTreeOp;
using encoding::value::OwnedValue;

struct CounterDelta {
  double v = 0;
};
struct UnknownContent {
  std::int32_t prop = 0;
  OwnedValue value;
};

// Stored ops reach a counter delta or unknown content through this extra level; the raw form lists
// both directly.
struct FutureInnerContent {
  std::variant<CounterDelta, UnknownContent> v;
};

using InnerContentVariant = std::variant<InnerListOp, MapSet, SharedTreeOp, FutureInnerContent>;

class InnerContent : public utils::VariantHolder<InnerContentVariant> {
 public:
  using Variant = InnerContentVariant;
  using VariantHolder::VariantHolder;
  // Inherited constructors do not include a default one; an empty map set makes a default Op
  // possible.
  InnerContent() : VariantHolder(MapSet{}) {}
  // Op::ctr_end adds this to the op's counter: counter 5 with length 3 ends at 8, exclusive.
  std::size_t atom_len() const;
  InnerContent slice(std::size_t from, std::size_t to) const;
  // Once per container the op creates, in order.
  void visit_created_children(
      const std::function<void(const mavo_common::ContainerID&)>& visit) const;
  std::string debug_string() const;
};

using RawOpContentVariant = std::variant<MapSet, ListOp, SharedTreeOp, CounterDelta, UnknownContent>;

class RawOpContent : public utils::VariantHolder<RawOpContentVariant> {
 public:
  using Variant = RawOpContentVariant;
  using VariantHolder::VariantHolder;
  RawOpContent() : VariantHolder(MapSet{}) {}
  std::size_t atom_len() const;
};

}  // namespace mavo_internal::op::content
