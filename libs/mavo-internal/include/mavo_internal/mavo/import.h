#pragma once
// The import's helpers for root containers: batches that only set scalar
// values on new root maps, the roots named by waiting changes, the roots a
// diff touched, and the recalculation of a diff in checkout mode.
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {
class DiffCalculator;
}

namespace mavo_internal::mavo {

// The batch's version and the names of the root maps it writes.
struct IsolatedBatch {
  version::VersionVector bv;
  std::vector<mavo_common::InternalString> names;
};

// Changes of peers new to the document that depend only on each other and
// only set scalar values (or delete keys) in root maps.
std::optional<IsolatedBatch> isolated_scalar_root_batch(const oplog::OpLog& oplog,
                                                        const std::vector<change::Change>& changes);
// Before the changes are applied: none of the batch's root maps has a state.
bool isolated_keep_test_1(state::DocState& st, const IsolatedBatch& batch);
// After: nothing but the batch entered the history.
bool isolated_keep_test_2(const IsolatedBatch& batch, const version::VersionVector& old_vv,
                          const version::VersionVector& vv);

// The root containers that changes which will wait for a dependency name.
base::Result<std::vector<mavo_common::ContainerID>, mavo_common::MavoError> pending_root_containers_to_materialize(
    const oplog::OpLog& oplog, const std::vector<change::Change>& changes);

// Gives a state to every root (not mergeable) the diff calculator touched.
void materialize_touched_roots(state::DocState& st, const diff_calc::DiffCalculator& calc,
                               const SharedArena& arena);

// Replaces the import's diff, in place, by one computed afresh from the
// version before the import when a movable-list diff refers to elements the
// state lacks. `ahead`: the states the diff applies to, where they are not
// the held ones.
base::Result<void, mavo_common::MavoError> recalc_in_checkout_mode_if_needed(
    state::DocState& st, oplog::OpLog& oplog, const version::VersionVector& before_vv,
    const version::Frontiers& before_frontiers, std::vector<event::InternalContainerDiff>& diff,
    const state::StatesAhead* ahead = nullptr);

}  // namespace mavo_internal::mavo
