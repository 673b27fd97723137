/*
 * Answers questions about one op's content by testing which alternative it holds: its length in
 * atoms, a sub-range of it, the child containers it brings into being, and its debug text. List
 * ops do their own counting, slicing and printing, and the methods here hand over to them; other
 * content counts as one atom that cannot be split.
 */
#include "mavo_internal/op/content.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_internal::op::content {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;

namespace {
void visit_value(const MavoValue& v, const std::function<void(const ContainerID&)>& visit) {
  // Tests only the value itself; a container held deeper inside a list or map value is not
  // searched for.
  if (auto* id = v.as_container()) visit(*id);
}
}  // namespace

std::size_t InnerContent::atom_len() const {
  if (auto* l = get_if<InnerListOp>()) return l->atom_len();
  return 1;
}

InnerContent InnerContent::slice(std::size_t from, std::size_t to) const {
  if (auto* l = get_if<InnerListOp>()) return InnerContent(l->slice(from, to));
  // A non-list op is one atom, so 0..1 is the sole range accepted; even the empty range 0..0 trips
  // the assertion.
  BASE_ASSERT(from == 0 && to == 1, "op content slice out of range");
  return *this;
}

void InnerContent::visit_created_children(
    const std::function<void(const ContainerID&)>& visit) const {
  if (auto* l = get_if<InnerListOp>()) {
    if (auto* ins = l->get_if<container::list::list_op::Insert>()) {
      for (std::size_t i = 0; i < ins->slice.len(); ++i) visit_value(ins->slice.at(i), visit);
    } else if (auto* set = l->get_if<container::list::list_op::Set>()) {
      visit_value(set->value, visit);
    }
  } else if (auto* m = get_if<MapSet>()) {
    if (m->value) visit_value(*m->value, visit);
  } else if (auto* t = get_if<SharedTreeOp>()) {
    if (*t && (*t)->is_create()) {
      // Creating a tree node also brings a Map container whose id is built from the node's own id;
      // moves and deletes report nothing.
      visit(ContainerID::new_normal((*t)->target.id(), ContainerType::Map));
    }
  }
}

std::string InnerContent::debug_string() const {
  if (auto* l = get_if<InnerListOp>()) return "List(" + l->debug_string() + ")";
  if (auto* m = get_if<MapSet>()) return "Map(" + m->debug_string() + ")";
  if (auto* t = get_if<SharedTreeOp>()) return "Tree(" + ((*t) ? (*t)->debug_string() : "") + ")";
  // List, map and tree are ruled out above, so the rest has to be future content; std::get throws
  // if it is not.
  const auto& f = std::get<FutureInnerContent>(v_);
  if (auto* c = std::get_if<CounterDelta>(&f.v)) return fmt::format("Future(Counter({}))", c->v);
  const auto& u = std::get<UnknownContent>(f.v);
  return fmt::format("Future(Unknown {{ prop: {}, value: {} }})", u.prop, u.value.debug_string());
}

std::size_t RawOpContent::atom_len() const {
  if (auto* l = get_if<ListOp>()) return l->atom_len();
  return 1;
}

}  // namespace mavo_internal::op::content

namespace mavo_internal::container::map::map_content {

std::string MapSet::debug_string() const {
  return fmt::format("MapSet {{ key: {}, value: {} }}", key.debug_string(),
                     value ? "Some(" + value->debug_string() + ")" : std::string("None"));
}

}  // namespace mavo_internal::container::map::map_content

namespace mavo_internal::container::tree {

std::string TreeOp::debug_string() const {
  auto parent_str = parent ? "Some(" + parent->debug_string() + ")" : std::string("None");
  switch (kind) {
    case Kind::Create:
      return fmt::format("Create {{ target: {}, parent: {}, position: {} }}",
                         target.debug_string(), parent_str, position.to_string());
    case Kind::Move:
      return fmt::format("Move {{ target: {}, parent: {}, position: {} }}", target.debug_string(),
                         parent_str, position.to_string());
    case Kind::Delete:
      return fmt::format("Delete {{ target: {} }}", target.debug_string());
  }
  return "";
}

}  // namespace mavo_internal::container::tree

namespace mavo_internal::encoding::value {

std::string OwnedValue::debug_string() const {
  // Indexed by the variant's alternative number, so the order here has to follow the order of
  // alternatives in v; inserting one in the middle shifts the names after it.
  static const char* const kNames[] = {
      "Null",      "True",      "False",   "I64",       "F64",          "Str",
      "Binary",    "ContainerIdx", "DeleteOnce", "DeleteSeq", "DeltaInt", "MavoValue",
      "MarkStart", "TreeMove",  "RawTreeMove", "ListMove", "ListSet",  "Future"};
  return kNames[v.index()];
}

}  // namespace mavo_internal::encoding::value
