#pragma once
// Stand-in for the rich-text state until the rich-text layer supplies it:
// an always-empty text that keeps its index.
#include <memory>
#include <span>
#include <vector>

#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::state {

using SharedStyleConfig =
    std::shared_ptr<sync::RwLock<container::richtext::config::StyleConfigMap>>;

class RichtextState final : public ContainerState {
 public:
  RichtextState(ContainerIdx idx, SharedStyleConfig config)
      : idx_(idx), config_(std::move(config)) {}

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<RichtextState>(*this);
  }
  bool is_state_empty() const override { return true; }
  Result<Diff> apply_diff_and_convert(InternalDiff, const DiffApplyContext&) override {
    return base::Err(MavoError::NotImplemented("rich text state"));
  }
  Result<void> apply_diff(InternalDiff, const DiffApplyContext&) override {
    return base::Err(MavoError::NotImplemented("rich text state"));
  }
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp&, const op::Op&) override {
    return base::Err(MavoError::NotImplemented("rich text state"));
  }
  Result<Diff> to_diff(const SharedArena&) override { return Diff::Text({}); }
  Result<MavoValue> get_value() override { return MavoValue::from(""); }
  std::optional<Index> get_child_index(const ContainerID&) const override { return std::nullopt; }
  bool contains_child(const ContainerID&) const override { return false; }
  std::vector<ContainerID> get_child_containers() const override { return {}; }

  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const { out.push_back(0); }

 private:
  ContainerIdx idx_;
  SharedStyleConfig config_;
};

}  // namespace mavo_internal::state
