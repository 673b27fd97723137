#pragma once
// Stand-in for the movable tree state until the tree layer supplies it: an
// always-empty tree that keeps its index.
#include <memory>
#include <span>
#include <vector>

#include "mavo_internal/state/container_state.h"
#include "mavo_internal/state/tree_parent_id.h"

namespace mavo_internal::state::tree_state {

class TreeState final : public ContainerState {
 public:
  TreeState(ContainerIdx idx, PeerID peer) : idx_(idx), peer_(peer) {}
  static TreeState new_(ContainerIdx idx, PeerID peer) { return TreeState(idx, peer); }

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<TreeState>(*this);
  }
  bool is_state_empty() const override { return true; }
  Result<Diff> apply_diff_and_convert(InternalDiff, const DiffApplyContext&) override {
    return base::Err(MavoError::NotImplemented("tree state"));
  }
  Result<void> apply_diff(InternalDiff, const DiffApplyContext&) override {
    return base::Err(MavoError::NotImplemented("tree state"));
  }
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp&, const op::Op&) override {
    return base::Err(MavoError::NotImplemented("tree state"));
  }
  Result<Diff> to_diff(const SharedArena&) override { return Diff::Tree({}); }
  Result<MavoValue> get_value() override {
    return MavoValue::from(mavo_common::value::MavoListValue());
  }
  std::optional<Index> get_child_index(const ContainerID&) const override { return std::nullopt; }
  bool contains_child(const ContainerID&) const override { return false; }
  std::vector<ContainerID> get_child_containers() const override { return {}; }

  void encode_snapshot_fast(std::vector<std::uint8_t>&) const {}
  PeerID peer() const { return peer_; }

 private:
  ContainerIdx idx_;
  PeerID peer_ = 0;
};

}  // namespace mavo_internal::state::tree_state

namespace mavo_internal::state {
using tree_state::TreeState;
}
