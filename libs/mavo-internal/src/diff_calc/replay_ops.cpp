/*
 * Replays the ops of one container, from the empty version up to a target version, into a visitor.
 * Steps come from the log in causal order, and each op is passed on with the version that precedes
 * it. The first error, from the log or the visitor, ends the replay and is returned.
 */
#include "mavo_internal/diff_calc/replay_ops.h"

namespace mavo_internal::diff_calc {

base::Result<void, mavo_common::MavoError> replay_container_ops_from_empty(ContainerIdx idx,
                                                                          const oplog::OpLog& log,
                                                                          const version::VersionVector& to_vv,
                                                                          RebuildOpVisitor& visitor) {
  auto to_frontiers = log.dag().try_vv_to_frontiers(to_vv);
  if (!to_frontiers) return base::Err(std::move(to_frontiers).error());
  auto plan = log.try_iter_from_replay_base_causally(version::VersionVector(), version::Frontiers(), to_vv,
                                                     *to_frontiers);
  if (!plan) return base::Err(std::move(plan).error());
  while (auto step = plan->changes.next()) {
    if (!*step) return base::Err(std::move(*step).error());
    // The step's version, extended in place: the walk rebuilds it for the next step.
    version::VersionVector& vv = plan->changes.step_vv();
    base::Result<void, mavo_common::MavoError> failed;
    // failed starts out as success. Once the visitor reports an error, the filter rejects the
    // remaining ops of the step and the callback ignores them, so the first error is the one
    // returned.
    walk_step_ops(
        **step, vv, [&](const op::Op& o) { return failed.has_value() && o.container == idx; },
        [&](const version::VersionVector& before, const op::RichOp& op) {
          if (!failed) return;
          failed = visitor.visit(before, op);
        });
    if (!failed) return failed;
  }
  return {};
}

}  // namespace mavo_internal::diff_calc
