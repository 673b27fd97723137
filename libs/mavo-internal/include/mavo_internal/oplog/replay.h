#pragma once
// The replay walk of a diff: the version a diff calculator replays from, how
// it must treat the replay, and the changes from that version to the union of
// the two versions, one change at a time in causal order.
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/container_set.h"
#include "mavo_internal/dag/replay.h"
#include "mavo_internal/diff_calc/diff_mode.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::oplog {

using ReplayChanges = dag::ReplayIter<AppDag, ChangeStore>;
// A change of the store, the counters to apply and the version just before it.
using ReplayStep = ReplayChanges::Step;

struct ReplayPlan {
  // Only when an import may start at the old version: the containers touched
  // between the lower bound of the forks and the old version.
  std::optional<ContainerSet> containers;
  VersionVector start_vv;
  diff_calc::DiffMode mode = diff_calc::DiffMode::Checkout;
  bool base_is_exact = false;
  // Yields results; after an error it yields nothing more. Holds the op log
  // by reference: the log must not change until the walk is over.
  ReplayChanges changes;
};

// The entry dependencies of the new changes (those `to_vv` has beyond
// `from_vv`) that fork below the old version. None when some entry
// dependency is unknown to the graph.
base::Result<std::optional<std::vector<Frontiers>>, MavoError> uncovered_entry_parents(
    const OpLog& log, const VersionVector& from_vv, const Frontiers& from_frontiers,
    const VersionVector& to_vv);

// Whether the import may start at `from_vv` although the new changes fork
// below it: the containers touched between the forks' lower bound and
// `from_vv` when every one of them that the new changes touch too is a map or
// a counter; none when the shortcut does not hold.
base::Result<std::optional<ContainerSet>, MavoError> register_only_concurrency(
    const OpLog& log, const VersionVector& from_vv, const VersionVector& to_vv,
    const std::vector<Frontiers>& fork_points);

}  // namespace mavo_internal::oplog
