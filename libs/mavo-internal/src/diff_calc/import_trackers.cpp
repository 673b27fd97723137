#include "mavo_internal/diff_calc/import_trackers.h"

#include <algorithm>
#include <utility>

#include "mavo_internal/dag/iter.h"
#include "mavo_internal/diff_calc/depth_order.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/replay.h"

namespace mavo_internal::diff_calc {

using event::InternalContainerDiff;
using event::InternalDiff;
using version::Frontiers;
using version::VersionVector;

namespace {

bool is_text(ContainerIdx idx) { return idx.get_type().kind() == mavo_common::ContainerType::Kind::Text; }

}  // namespace

void ImportTextTrackers::clear() {
  held_.restart();
  frontiers_ = Frontiers();
  trackers_.clear();
  touched_.clear();
}

bool ImportTextTrackers::catch_up(oplog::OpLog& log, const VersionVector& to_vv, const Frontiers& to_frontiers) {
  const VersionVector& from = *held_.held_vv();
  if (from == to_vv) return true;
  const oplog::AppDag& dag = log.dag();
  dag::iter::TargetSpans target;
  for (const mavo_common::IdSpan& s : to_vv.sub_iter(from)) target.insert_or_assign(s.peer, s.counter);
  auto iter = dag::DagCausalIter<oplog::AppDag>::try_new(dag, frontiers_, target);
  if (!iter) return false;
  oplog::ReplayChanges walk(dag, log.change_store(), std::move(*iter), from, to_vv);
  VersionVector vv;
  base::HashSet<ContainerIdx> visited;
  bool failed = false;
  while (auto step = walk.next()) {
    if (!*step) return false;
    vv = *(*step)->vv;
    visited.clear();
    walk_step_ops(
        **step, vv,
        [&](const op::Op& o) {
          return !failed && is_text(o.container) && trackers_.find(o.container) != trackers_.end();
        },
        [&](const VersionVector& before, const op::RichOp& op) {
          if (failed) return;
          const ContainerIdx idx = op.raw_op().container;
          RichtextCrdtParts& parts = trackers_.find(idx).value();
          // Each change's ops are integrated at the version right before it.
          if (visited.insert(idx).second) parts.tracker->_checkout(before, false);
          ++ops_integrated_;
          if (!RichtextDiffCalculator::apply_crdt_op_to_tracker(log, parts, op)) failed = true;
        });
    if (failed) return false;
  }
  held_.rebuilt(false, to_vv);
  frontiers_ = to_frontiers;
  return true;
}

std::optional<std::vector<InternalContainerDiff>> ImportTextTrackers::try_diff(oplog::OpLog& log,
                                                                             const std::set<ContainerIdx>& affected,
                                                                             const DiffCalcVersionInfo& info) {
  using Out = std::optional<std::vector<InternalContainerDiff>>;
  touched_.clear();
  if (epoch_ != log.history_epoch()) {
    clear();
    epoch_ = log.history_epoch();
  }
  // A shallow history is seeded and clamped: always the fresh calculation.
  if (log.dag().has_shallow_root()) {
    clear();
    return Out();
  }
  if (affected.empty() || !le(info.from_vv, info.to_vv)) return Out();
  if (!std::all_of(affected.begin(), affected.end(), is_text)) return Out();
  // A fresh calculator orders equal depths by its walk: leave those to it.
  const auto sorted = by_distinct_depth(affected, log.arena());
  if (!sorted) return Out();
  const auto& order = *sorted;
  const VersionVector* held = held_.held_vv();
  if (held == nullptr || !le(*held, info.from_vv)) {
    clear();
    held = held_.held_vv();
  }
  for (const auto& [depth, idx] : order) {
    if (trackers_.find(idx) != trackers_.end()) continue;
    auto built = RichtextDiffCalculator::build_full_crdt_tracker(idx, log, *held);
    if (!built) {
      clear();
      return Out();
    }
    trackers_.emplace(idx, std::move(*built));
  }
  if (!catch_up(log, info.to_vv, info.to_frontiers)) {
    clear();
    return Out();
  }
  std::vector<InternalContainerDiff> out;
  for (const auto& [depth, idx] : order) {
    auto d = RichtextDiffCalculator::tracker_diff(idx, log, trackers_.find(idx).value(), info);
    if (!d) {
      clear();
      return Out();
    }
    InternalDiff diff = InternalDiff::RichtextRaw(std::move(*d));
    if (diff.as_richtext_raw()->is_empty()) continue;
    InternalContainerDiff record;
    record.idx = idx;
    record.revived = false;
    record.diff = std::move(diff);
    record.mode = DiffMode::Checkout;
    out.push_back(std::move(record));
  }
  for (const auto& [depth, idx] : order) touched_.push_back(idx);
  return Out(std::move(out));
}

}  // namespace mavo_internal::diff_calc
