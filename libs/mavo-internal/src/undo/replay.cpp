// The diff application replays through the handlers, which record their
// own local ops in the open transaction.
#include "replay.h"

#include "mavo_internal/handler/apply_diff.h"
#include "mavo_internal/handler/handler.h"

namespace mavo_internal::undo::detail {

bool has_handler(MavoDoc& doc, const ContainerID& id) { return doc.get_handler(id).has_value(); }

base::Result<void, MavoError> replay(MavoDoc& doc, const ContainerID& id, Diff diff, ContainerRemap& recreated,
                                     base::HashSet<ContainerID>& recreated_mergeable) {
  if (id.container_type().is_unknown()) return {};
  std::optional<handler::Handler> h = doc.get_handler(id);
  if (!h) return base::Err(MavoError::NotFoundError("no container " + id.to_string() + " to apply a diff to"));
  return handler::apply_diff(*h, std::move(diff), recreated, recreated_mergeable);
}

}  // namespace mavo_internal::undo::detail
