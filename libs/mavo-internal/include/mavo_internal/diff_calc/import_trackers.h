#pragma once
// Text trackers a document keeps between imports. Each holds its text's
// whole history up to one version, so an import integrates only what came
// in since, instead of replaying every concurrent op from the replay base
// again. They belong to the op log's history: a rollback or reset of it
// drops them all.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/hash_map.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/container_set.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/held_history.h"
#include "mavo_internal/diff_calc/idx_set.h"
#include "mavo_internal/diff_calc/richtext.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {

class ImportTextTrackers {
 public:
  // The diff of an import, whose `info.from_vv` is below `info.to_vv` (the
  // caller's condition for asking), when every container the two differ in
  // (`affected`) is a text, each at a known depth and
  // no two at one depth, and the history is not shallow: the records a fresh
  // calculator gives, parents first. None when a fresh calculation must do
  // it; a tracker that cannot take an op drops the set instead of failing, so
  // the fresh calculation reports what it reports. `added` is
  // `info.to_vv.sub_iter(info.from_vv)`, which the caller has at hand.
  std::optional<std::vector<event::InternalContainerDiff>> try_diff(oplog::OpLog& log,
                                                                    const ContainerSet& affected,
                                                                    const std::vector<mavo_common::IdSpan>& added,
                                                                    const DiffCalcVersionInfo& info);
  // `to.sub_iter(from)`, in storage the set keeps between imports; valid
  // until the next call.
  const std::vector<mavo_common::IdSpan>& added(const version::VersionVector& from, const version::VersionVector& to) {
    added_.clear();
    to.sub_iter_into(from, added_);
    return added_;
  }
  // The containers of the last served diff, parents first.
  const std::vector<ContainerIdx>& touched() const { return touched_; }
  void clear();
  std::size_t tracker_count() const { return trackers_.size(); }
  // Ops integrated by the walks since the set was made (for benchmarks).
  std::uint64_t ops_integrated() const { return ops_integrated_; }

 private:
  // `spans`: what `to_vv` has beyond the held version; `first` is the
  // tracker of `first_idx`, found already.
  bool catch_up(oplog::OpLog& log, const std::vector<mavo_common::IdSpan>& spans, const version::VersionVector& to_vv,
                ContainerIdx first_idx, RichtextCrdtParts* first);

  std::uint64_t epoch_ = 0;
  // The version every tracker holds the whole history of.
  HeldHistory held_;
  base::HashMap<ContainerIdx, RichtextCrdtParts> trackers_;
  std::vector<ContainerIdx> touched_;
  std::uint64_t ops_integrated_ = 0;
  // Scratch for the catch-up walk's versions, reused across imports, and
  // its size right after it was last rebuilt (see StepVersion).
  version::VersionVector step_vv_;
  std::size_t step_built_ = 0;
  // The texts a catch-up step has checked out, cleared by every step.
  IdxSet visited_;
  // The spans to catch up on when the held version is not "from".
  std::vector<mavo_common::IdSpan> spans_;
  std::vector<mavo_common::IdSpan> added_;
};

}  // namespace mavo_internal::diff_calc
