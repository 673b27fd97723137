#pragma once
// Lists: ops replayed through the sequence tracker, values kept beside it;
// the diff between two versions read off the tracker.
#include <memory>

#include "mavo_internal/container/richtext/tracker.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/held_history.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/diff_calc/tracker_values.h"
#include "mavo_internal/event/diff.h"

namespace mavo_internal::diff_calc {

struct ListTracker {
  container::richtext::tracker::Tracker tracker = container::richtext::tracker::Tracker::new_with_unknown();
  TrackerValues values;

  // One insert or delete; ops that do not fit the tracker (ids it cannot
  // hold, positions past the end) are a DecodeError.
  base::Result<void, mavo_common::MavoError> apply_op(const op::RichOp& op, ContainerIdx idx);
};

class ListRebuildVisitor final : public RebuildOpVisitor {
 public:
  ListRebuildVisitor(ListTracker& t, ContainerIdx idx) : t_(&t), idx_(idx) {}
  base::Result<void, mavo_common::MavoError> visit(const version::VersionVector& vv, const op::RichOp& op) override;

 private:
  ListTracker* t_;
  ContainerIdx idx_;
};

class ListDiffCalculator final : public DiffCalculatorTrait {
 public:
  ListDiffCalculator() : tracker_(std::make_unique<ListTracker>()) {}

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override {}

  void set_replayed_before_from() { replayed_before_from_ = true; }
  bool replayed_before_from() const { return replayed_before_from_; }
  ListTracker& tracker() { return *tracker_; }
  HeldHistory& held_history() { return held_; }

  static base::Result<std::unique_ptr<ListTracker>, mavo_common::MavoError> build_full_tracker(
      ContainerIdx idx, const oplog::OpLog& log, const version::VersionVector& vv);

 private:
  version::VersionVector start_vv_;
  std::unique_ptr<ListTracker> tracker_;
  bool replayed_before_from_ = false;
  HeldHistory held_;
};

// Appends inserts for the elements (peer, counter .. counter + len) read
// from the shallow root and the change store.
base::Result<void, mavo_common::MavoError> handle_unknown(ContainerIdx idx, mavo_common::PeerID peer,
                                                         mavo_common::Counter counter, std::size_t len,
                                                         oplog::OpLog& log, const OnNewContainer& on_new_container,
                                                         event::ListRawDelta& delta);

}  // namespace mavo_internal::diff_calc
