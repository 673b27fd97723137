#pragma once
// Movable trees: all tree ops of a container in one total order, ascending
// (lamport, peer); an op that would put a node under itself, under one of its
// descendants or under a node that does not exist has no effect. A diff moves
// the op log's shared move cache to "from", then to "to", and reports what
// each undone and redone op changes.
#include <cstdint>
#include <vector>

#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/tree/tree_cache_for_diff.h"

namespace mavo_internal::diff_calc::tree {

enum class TreeCalcMode : std::uint8_t { Crdt = 0, Linear = 1, ImportGreaterUpdates = 2 };

class TreeDiffCalculator final : public DiffCalculatorTrait {
 public:
  explicit TreeDiffCalculator(ContainerIdx container) : container_(container) {}

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                             const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override;

  // The Crdt work: brings the move cache to `from_vv`, then to `to_vv`,
  // returning the items of the second pass.
  base::Result<std::vector<delta::TreeDeltaItem>, MavoError> diff(oplog::OpLog& log,
                                                                 const DiffCalcVersionInfo& info);
  static Lamport get_max_lamport_by_frontiers(const version::Frontiers& f, const oplog::OpLog& log);

  TreeCalcMode mode() const { return mode_; }

 private:
  TreeCalcMode mode_ = TreeCalcMode::Crdt;
  std::vector<delta::TreeDeltaItem> buffer_;  // the buffered modes
  ContainerIdx container_;
};

}  // namespace mavo_internal::diff_calc::tree
