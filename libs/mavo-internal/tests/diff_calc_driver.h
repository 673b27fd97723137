#pragma once
// Drives one per-kind diff calculator the way the diff core does: start at
// the replay base, every op of the container in causal order (the version
// before the op with the first op of each change), then the diff.
#include <compare>
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/oplog.h"

namespace test_support {

struct DriveOptions {
  // Replaces the replay's mode as the tracking mode (a Persistent core
  // forces Checkout).
  std::optional<mavo_internal::diff_calc::DiffMode> tracking_mode;
  std::vector<mavo_common::ContainerID>* new_containers = nullptr;
};

// Calls `set_before` for an op inside the from version, as the core marks
// calculators that saw one.
template <class Calc>
mavo_internal::diff_calc::CalcResult drive(Calc& calc, mavo_internal::oplog::OpLog& log, mavo_internal::ContainerIdx idx,
                                           const mavo_internal::version::VersionVector& from,
                                           const mavo_internal::version::VersionVector& to,
                                           const DriveOptions& opt = {}) {
  using mavo_internal::version::VersionVector;
  auto from_f = log.dag().try_vv_to_frontiers(from);
  auto to_f = log.dag().try_vv_to_frontiers(to);
  if (!from_f) return base::Err(std::move(from_f).error());
  if (!to_f) return base::Err(std::move(to_f).error());
  auto plan = log.try_iter_from_replay_base_causally(from, *from_f, to, *to_f);
  if (!plan) return base::Err(std::move(plan).error());
  const auto mode = opt.tracking_mode.value_or(plan->mode);
  const bool replayed = plan->containers.has_value() && plan->containers->count(idx) > 0;
  calc.start_tracking(log, plan->start_vv, replayed ? mavo_internal::diff_calc::DiffMode::Import : mode);
  base::Result<void, mavo_common::MavoError> failed;
  while (auto step = plan->changes.next()) {
    if (!*step) return base::Err(std::move(*step).error());
    VersionVector vv = *(*step)->vv;
    bool visited = false;
    mavo_internal::diff_calc::walk_step_ops(
        **step, vv, [&](const mavo_internal::op::Op& o) { return failed.has_value() && o.container == idx; },
        [&](const VersionVector& before, const mavo_internal::op::RichOp& op) {
          if (!failed) return;
          if (before.partial_cmp(from) == std::partial_ordering::less &&
              (!plan->containers || plan->containers->count(idx))) {
            calc.set_replayed_before_from();
          }
          failed = calc.apply_change(log, op, visited ? nullptr : &before);
          visited = true;
        });
    if (!failed) return base::Err(std::move(failed).error());
  }
  mavo_internal::diff_calc::DiffCalcVersionInfo info{from, to, *from_f, *to_f, plan->start_vv, plan->base_is_exact};
  auto r = calc.calculate_diff(idx, log, info, [&](const mavo_common::ContainerID& c) {
    if (opt.new_containers) opt.new_containers->push_back(c);
  });
  calc.finish_this_round();
  return r;
}

}  // namespace test_support
