#pragma once
// Registering the containers an op creates and linking them to the
// container the op edits: how the arena learns parents and depths.
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/op.h"

namespace mavo_internal::parent {

base::Result<void, mavo_common::error::MavoError> register_container_and_parent_link(
    const SharedArena& arena, const op::Op& op);

}  // namespace mavo_internal::parent
