#pragma once
// Movable lists: the order of positions replayed through a list tracker (a
// move deletes the old position and inserts a one-atom anchor), and per
// element its position and value, accumulated from the ops or resolved from
// the history cache.
#include <memory>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_internal/delta/movable_list_delta.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/list.h"
#include "mavo_internal/diff_calc/replay_ops.h"

namespace mavo_internal::diff_calc {

// For every move replayed into a tracker: the move's id -> the element moved.
using MoveIdToElemId = base::HashMap<mavo_common::ID, mavo_common::IdLp>;

class MovableListDiffCalculator final : public DiffCalculatorTrait {
 public:
  MovableListDiffCalculator();

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override {}

  // The list part's flag (set by the core).
  void set_replayed_before_from() { list_calc_->set_replayed_before_from(); }
  ListDiffCalculator& list_calc() { return *list_calc_; }
  DiffMode mode() const { return inner_->mode; }

  // Replays one op into a position tracker; with `use_history` a move names
  // the element's current position, read from the history cache.
  static base::Result<void, mavo_common::MavoError> apply_op_to_tracker(ListTracker& tracker,
                                                                        MoveIdToElemId& move_id_to_elem_id,
                                                                        const oplog::OpLog& log,
                                                                        const op::RichOp& op, bool use_history);
  // Replaces the tracker and the move table by ones replayed from the whole
  // history up to `vv`.
  base::Result<void, mavo_common::MavoError> rebuild_full_tracker(ContainerIdx idx, const oplog::OpLog& log,
                                                                  const version::VersionVector& vv);

 private:
  struct Inner {
    base::HashMap<mavo_common::CompactIdLp, delta::ElementDelta> element_deltas;
    MoveIdToElemId move_id_to_elem_id;
    DiffMode mode = DiffMode::Checkout;
  };
  // The tracker may hold part of a rejected op: start over next time.
  void drop_tracker();

  std::unique_ptr<ListDiffCalculator> list_calc_;
  std::unique_ptr<Inner> inner_;
};

class MovableListRebuildVisitor final : public RebuildOpVisitor {
 public:
  MovableListRebuildVisitor(ListTracker& t, MoveIdToElemId& moves, const oplog::OpLog& log)
      : t_(&t), moves_(&moves), log_(&log) {}
  base::Result<void, mavo_common::MavoError> visit(const version::VersionVector& vv, const op::RichOp& op) override;

 private:
  ListTracker* t_;
  MoveIdToElemId* moves_;
  const oplog::OpLog* log_;
};

}  // namespace mavo_internal::diff_calc
