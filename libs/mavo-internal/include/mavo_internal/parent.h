#pragma once
// Registering the containers an op creates and linking them to the
// container the op edits: how the arena learns parents and depths.
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/op.h"

namespace mavo_internal::parent {

// Of the list ops only a value insert or a set can hold a child: text
// inserts and deletes, most of what is stored, place none.
inline bool may_place_children(const op::Op& op) {
  namespace lo = container::list::list_op;
  const auto* l = op.content.get_if<container::list::InnerListOp>();
  return l == nullptr || l->get_if<lo::Insert>() != nullptr || l->get_if<lo::Set>() != nullptr;
}

base::Result<void, mavo_common::error::MavoError> register_container_and_parent_link(
    const SharedArena& arena, const op::Op& op);

}  // namespace mavo_internal::parent
