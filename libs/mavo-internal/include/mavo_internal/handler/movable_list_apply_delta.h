#pragma once
// Planning how a movable list follows a list delta: which deleted child
// containers the delta inserts again elsewhere, so that they are moved (and
// keep their id and content) instead of being deleted and created anew.
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_internal/delta/list_delta.h"
#include "mavo_internal/handler/movable_list.h"

namespace mavo_internal::handler::movable_list_apply_delta {

using mavo_common::ContainerID;

// Old container id to the id of the container made in its place, filled
// while one batch of diffs is replayed.
using ContainerRemap = base::HashMap<ContainerID, ContainerID>;

// The child container held by the visible element at an old index, if any.
using ChildAt = std::function<std::optional<ContainerID>(std::size_t)>;

struct ChildMove {
  std::size_t old_index = 0;
  ContainerID id;
  bool operator==(const ChildMove& o) const { return old_index == o.old_index && id == o.id; }
};

struct MovePlan {
  // [start, end) of old indexes, one per item that deletes, in delta order.
  std::vector<std::pair<std::size_t, std::size_t>> deletions;
  // Old indexes of deleted children the delta inserts again, ascending.
  std::vector<std::size_t> moved_from;
  // One per child the delta inserts, in delta order; empty when the delta
  // deletes no child.
  std::vector<std::optional<ChildMove>> child_moves;
};

// The id of an inserted child (a container value or a child handler).
std::optional<ContainerID> child_id(const ValueOrHandler& v);

// Each deleted child is matched at most once, by the first inserted child
// that resolves to it through `remap`. Old indexes at or past `len` hold
// nothing.
MovePlan plan_moves(const delta::ListDeltaRope& d, const ContainerRemap& remap,
                    const ChildAt& child_at,
                    std::size_t len = std::numeric_limits<std::size_t>::max());

// The plan over the list's current state.
base::Result<MovePlan, mavo_common::error::MavoError> plan_moves(const MovableListHandler& list,
                                                                 const delta::ListDeltaRope& d,
                                                                 const ContainerRemap& remap);

// Makes the attached list follow the delta with its own edits: children the
// delta deletes and inserts again are moved (they keep id and content),
// other children are new containers, recorded in `remap`. Not atomic: the
// edits made before a failure stay in the open transaction.
base::Result<void, mavo_common::error::MavoError> apply_delta(const MovableListHandler& list,
                                                              delta::ListDeltaRope d, ContainerRemap& remap);

// The first child of the delta for which apply_delta would create a
// container of an unknown kind; nothing is edited.
base::Result<std::optional<ContainerID>, mavo_common::error::MavoError> unknown_container_created_by_delta(
    const MovableListHandler& list, const delta::ListDeltaRope& d, const ContainerRemap& remap);

}  // namespace mavo_internal::handler::movable_list_apply_delta
