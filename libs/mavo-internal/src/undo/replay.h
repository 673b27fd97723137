#pragma once
// The diff application's way into the handlers.
#include "base/hash_map.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/undo/apply_diff.h"

namespace mavo_internal::undo::detail {

// Whether the document gives an attached handler for the container.
bool has_handler(MavoDoc& doc, const ContainerID& id);
// The diff replayed as local ops through the container's handler.
base::Result<void, MavoError> replay(MavoDoc& doc, const ContainerID& id, Diff diff, ContainerRemap& recreated,
                                     base::HashSet<ContainerID>& recreated_mergeable);

}  // namespace mavo_internal::undo::detail
