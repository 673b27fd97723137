#pragma once
// Replaying a diff onto a container as new local operations (revert and
// undo): the content comes back under fresh op ids, and children the diff
// creates get new ids, recorded in the caller's remap table.
#include <optional>
#include <string_view>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_apply_delta.h"

namespace mavo_internal::handler {

using movable_list_apply_delta::ContainerRemap;
// Mergeable children whose marker a replay wrote.
using CreatedMergeable = base::HashSet<ContainerID>;

// Errors of the handler's operations are returned as they are; the ops
// done before stay in the open transaction.
Result<void> apply_diff(const Handler& h, event::Diff diff, ContainerRemap& remap, CreatedMergeable& created);

// A child under a map key: a mergeable child gets its marker, any other a
// new empty child of the old one's kind.
Result<void> apply_map_container_diff_value(const MapHandler& map, std::string_view key,
                                            const ContainerID& old_id, ContainerRemap& remap,
                                            CreatedMergeable& created);

// Follows the remap chain of the node's metadata map to its latest copy.
void remap_tree_id(mavo_common::TreeID& id, const ContainerRemap& remap);

}  // namespace mavo_internal::handler

namespace mavo_internal::mavo {
// The container a diff element refers to: a handler's, or a container value's.
std::optional<mavo_common::ContainerID> diff_value_container_id(const handler::ValueOrHandler& v);
}  // namespace mavo_internal::mavo
