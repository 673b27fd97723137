#pragma once
// Helpers of the diff application that undo, redo and revert share: the
// re-created-container chains, the values a diff inserts, and version
// lookups that name what is missing.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/oplog/mavo_dag.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/undo/movable_list.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal {
class MavoDoc;
}

namespace mavo_internal::undo {

using movable_list::ContainerRemap;
using movable_list::ElementRemap;
using version::VersionVector;

// The last id of the chain from `id`, and whether an entry was followed.
std::pair<ContainerID, bool> resolve_container_remap(const ContainerID& id, const ContainerRemap& remap);
// The container ids of the values the delta inserts, in delta order.
std::vector<ContainerID> inserted_container_ids(const event::ListDiff& delta);
// Whether the diff inserts or sets a container of a kind this version does
// not know.
bool diff_has_unknown_value(const Diff& diff);

// The version vector of the frontiers, or the error naming the first id
// the graph does not hold.
base::Result<VersionVector, MavoError> frontiers_to_vv_or_not_found(const oplog::AppDag& dag,
                                                                    const Frontiers& frontiers);

namespace detail {
// Rolls the scope back. With `stop_text`, a failure to restore the state
// stops the program while the document's locks are held (they stay
// poisoned); without it the failure is returned.
base::Result<void, MavoError> rollback_scope(MavoDoc& doc, std::uint64_t scope_id, const char* stop_text);
}  // namespace detail

}  // namespace mavo_internal::undo
