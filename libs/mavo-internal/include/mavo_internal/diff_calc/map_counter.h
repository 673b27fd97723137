#pragma once
// Maps: the keys whose winning write differs between the versions, with the
// winner at the target. Counters: the increments one version has and the
// other lacks.
#include <map>
#include <optional>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/delta/map_delta.h"
#include "mavo_internal/diff_calc/calculator.h"

namespace mavo_internal::diff_calc {

class MapDiffCalculator final : public DiffCalculatorTrait {
 public:
  explicit MapDiffCalculator(ContainerIdx idx) : idx_(idx) {}

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override;

  DiffMode mode() const { return mode_; }

 private:
  // Checkout and Import keep only the keys; the incremental modes keep the
  // greatest write of each.
  base::HashMap<mavo_common::InternalString, std::optional<delta::MapValue>> changed_;
  ContainerIdx idx_;
  DiffMode mode_ = DiffMode::Checkout;
};

class CounterDiffCalculator final : public DiffCalculatorTrait {
 public:
  explicit CounterDiffCalculator(ContainerIdx idx) : idx_(idx) {}

  void start_tracking(const oplog::OpLog&, const version::VersionVector&, DiffMode) override {}
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  // The increments stay for the calculator's whole life.
  void finish_this_round() override {}

 private:
  // By peer, then counter.
  std::map<mavo_common::ID, double> ops_;
  ContainerIdx idx_;
};

}  // namespace mavo_internal::diff_calc
