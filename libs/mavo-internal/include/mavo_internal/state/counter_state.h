/*
 * Keeps a container's running total as one double: diffs and local operations go through the
 * ContainerState overrides, whole-value reads come straight from the field, and a snapshot is read
 * in two steps, decode_value first and then decode_snapshot_fast on its result.
 */
#pragma once
// A counter: the sum of its increments. Its payload is the value itself.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state::counter_state {

class CounterState final : public ContainerState {
 public:
  CounterState(ContainerIdx idx, double value) : value_(value), idx_(idx) {}
  // Starts at 0.0, the same value that decode_value gives for a payload of no bytes.
  explicit CounterState(ContainerIdx idx) : CounterState(idx, 0.0) {}

  double value() const { return value_; }

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<CounterState>(*this);
  }
  // False even at 0.0, so a check for empty states counts a counter as content whatever its total.
  bool is_state_empty() const override { return false; }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  // Carries the whole total, not the last increment: after +2 and +3 it is 5. Arena and document
  // go unused, as there are no child handles to build.
  Result<Diff> to_diff(const SharedArena&, const DocRef& = {}) override { return Diff::Counter(value_); }
  Result<MavoValue> get_value() override { return MavoValue::from(value_); }
  // A counter holds no containers, so this and the next two answers must stay in agreement.
  std::optional<Index> get_child_index(const ContainerID&) const override { return std::nullopt; }
  bool contains_child(const ContainerID&) const override { return false; }
  std::vector<ContainerID> get_child_containers() const override { return {}; }

  // The value's 8 bytes, little-endian.
  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  // 8 bytes, or none for 0.0.
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<CounterState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                   const StateSnapshotDecodeContext& ctx);
  history_cache::ShallowOtherState shallow_view() const { return {}; }

 private:
  double value_ = 0.0;
  ContainerIdx idx_;
};

}  // namespace mavo_internal::state::counter_state

namespace mavo_internal::state {
using counter_state::CounterState;
}
