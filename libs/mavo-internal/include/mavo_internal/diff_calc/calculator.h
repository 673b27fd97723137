#pragma once
// What the diff calculation core asks of each per-kind calculator.
#include <functional>
#include <utility>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/diff_calc/diff_mode.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/op.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog {
class OpLog;
}  // namespace mavo_internal::oplog

namespace mavo_internal::diff_calc {

// The computation's versions; refers to them without owning them.
struct DiffCalcVersionInfo {
  const version::VersionVector& from_vv;
  const version::VersionVector& to_vv;
  const version::Frontiers& from_frontiers;
  const version::Frontiers& to_frontiers;
  const version::VersionVector& replay_base_vv;
  bool replay_base_is_critical = false;
};

// Called for every child container a value of the diff holds.
using OnNewContainer = std::function<void(const mavo_common::ContainerID&)>;

using CalcResult = base::Result<std::pair<event::InternalDiff, DiffMode>, mavo_common::MavoError>;

// Per container and computation: start_tracking, apply_change for each op
// in causal order, calculate_diff, finish_this_round.
class DiffCalculatorTrait {
 public:
  virtual ~DiffCalculatorTrait() = default;
  virtual void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) = 0;
  // `vv`: the version right before the op, for the first op of a change.
  virtual base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                                  const version::VersionVector* vv) = 0;
  virtual CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                                    const OnNewContainer& on_new_container) = 0;
  virtual void finish_this_round() = 0;
};

}  // namespace mavo_internal::diff_calc
