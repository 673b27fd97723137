/*
 * Decides from the container's raw value, and for a detached check also from the op's content,
 * whether an op passes the guard.
 */
#include "mavo_internal/oplog/preflight.h"

#include "mavo_internal/container/list/list_op.h"

namespace mavo_internal::oplog::preflight {

bool passes_rollback_guard(const op::Op& op, bool detached) {
  const std::uint8_t code = static_cast<std::uint8_t>(op.container.raw() >> 27);
  if (detached) {
    if (code != 4) return false;
    const auto* list = op.content.get_if<container::list::InnerListOp>();
    // Code 4 alone is not enough here: a text insert, for one, is refused.
    return list && (list->get_if<container::list::list_op::Move>() || list->get_if<container::list::list_op::Set>());
  }
  return code >= 1 && code <= 4;
}

}  // namespace mavo_internal::oplog::preflight
