#pragma once
// The materialised state of a movable tree: every node, alive or deleted,
// with its parent, its key among its siblings and the op that last placed
// it, and the ordered children of every parent. Deleting is a move under the
// deleted pseudo-parent, so a deleted node keeps its subtree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_internal/history_cache.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/state/tree_parent_id.h"
#include "mavo_internal/state/tree_state/node_children.h"

namespace mavo_internal::state::tree_state {

using mavo_common::IdFull;

struct TreeStateNode {
  TreeParentId parent;
  // As the placing op gave it; none when it gave none.
  std::optional<FractionalIndex> position;
  IdFull last_move_id;

  // The node's key in its parent's list.
  NodePosition node_position() const {
    return NodePosition(position.value_or(FractionalIndex()), last_move_id.idlp());
  }
};

// One node, flat.
struct TreeNode {
  TreeID id;
  TreeParentId parent;
  FractionalIndex fractional_index;
  std::size_t index = 0;
  IdFull last_move_id;
};

// One node with its subtree. Copies and destruction walk the subtree with
// a work list, so any depth is safe.
struct TreeNodeWithChildren {
  TreeID id;
  TreeParentId parent;
  FractionalIndex fractional_index;
  std::size_t index = 0;
  std::vector<TreeNodeWithChildren> children;

  TreeNodeWithChildren() = default;
  TreeNodeWithChildren(TreeID id_, TreeParentId parent_, FractionalIndex fi, std::size_t index_)
      : id(id_), parent(parent_), fractional_index(std::move(fi)), index(index_) {}
  TreeNodeWithChildren(const TreeNodeWithChildren& o);
  TreeNodeWithChildren& operator=(const TreeNodeWithChildren& o);
  TreeNodeWithChildren(TreeNodeWithChildren&&) noexcept = default;
  TreeNodeWithChildren& operator=(TreeNodeWithChildren&&) noexcept;
  ~TreeNodeWithChildren();

  // The node's map: "id", "parent", "meta", "index", "fractional_index",
  // "children". ArgErr when the value would nest past the value bound.
  base::Result<MavoValue, MavoError> into_value() &&;
};

// What generate_position_at does while fractional indexes are switched off.
enum class WhenDisabled : std::uint8_t {
  Generate = 0,     // as if switched on, without jitter
  NotEnabled = 1,   // answer NotEnabled
  DefaultIndex = 2, // answer the default index
};

class TreeState final : public ContainerState {
 public:
  TreeState(ContainerIdx idx, PeerID peer);
  static TreeState new_(ContainerIdx idx, PeerID peer) { return TreeState(idx, peer); }

  // ---- Placement, queries and walks ----

  // Places target under parent with the key of (position, id). With the
  // check, an unknown parent node or a cycle fails and changes nothing.
  Result<void> mov(TreeID target, TreeParentId parent, IdFull id,
                   std::optional<FractionalIndex> position, bool with_check);
  // Whether target is parent or one of parent's ancestors.
  bool is_ancestor_of(TreeID target, TreeParentId parent) const;
  // None when the node or one of its ancestors is unknown.
  std::optional<bool> is_node_deleted(TreeID target) const;
  // Its index among its siblings; none for an unknown or deleted node.
  std::optional<std::size_t> get_index_by_tree_id(TreeID target) const;
  // The number of siblings ordered before the position; none when the parent
  // never had children.
  std::optional<std::size_t> get_index_by_position(TreeParentId parent, const NodePosition& pos) const;
  // The fractional index for target inserted at a sibling index. Fails only
  // when sibling keys from elsewhere leave no room even respread to the end.
  Result<FractionalIndexGenResult> generate_position_at(TreeID target, TreeParentId parent,
                                                        std::size_t index, WhenDisabled when_disabled);
  // Takes target out of parent's list, if there; the node table is untouched.
  void try_delete_position_cache(TreeParentId parent, TreeID target);
  // Appends a decoded node to its parent's list; rows come in sibling order.
  void _init_push_tree_node_in_order(TreeID target, TreeParentId parent, IdFull id,
                                     std::optional<FractionalIndex> position);
  // Every node below start, each sibling group as one run in sibling order,
  // a group after the group holding its parent (depth first by groups).
  void _bfs_all_nodes(TreeParentId start, std::vector<TreeNode>& out) const;
  // Every node below start, breadth first.
  std::vector<TreeNode> get_all_tree_nodes_under(TreeParentId start) const;
  // The children of start, nested, in sibling order.
  std::vector<TreeNodeWithChildren> get_all_hierarchy_nodes_under(TreeParentId start) const;

  // Switches on fractional indexes (a new generator seeded with the peer
  // when they were off) and sets the jitter.
  void enable_fractional_index(std::uint8_t jitter);
  bool is_fractional_index_enabled() const { return fractional_index_setting_.has_value(); }

  const TreeStateNode* get_node(TreeID id) const;
  const NodeChildren* get_children(TreeParentId parent) const;
  const base::HashMap<TreeID, TreeStateNode>& nodes() const { return nodes_; }
  PeerID peer() const { return peer_; }

  // The history cache's view: the nodes below the root breadth first, then
  // those below the deleted pseudo-parent.
  history_cache::ShallowTreeState shallow_view() const;

  // ---- The container-state interface ----

  ContainerIdx container_idx() const override { return idx_; }
  std::unique_ptr<ContainerState> clone_state() const override {
    return std::make_unique<TreeState>(*this);
  }
  bool is_state_empty() const override { return nodes_.empty(); }
  Result<Diff> apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<void> apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) override;
  Result<std::vector<ContainerID>> apply_local_op(const op::RawOp& raw, const op::Op& op) override;
  Result<Diff> to_diff(const SharedArena& arena, const DocRef& doc = {}) override;
  Result<MavoValue> get_value() override;
  std::optional<Index> get_child_index(const ContainerID& id) const override;
  bool contains_child(const ContainerID& id) const override;
  std::vector<ContainerID> get_child_containers() const override;

  // ---- The payload ----

  void encode_snapshot_fast(std::vector<std::uint8_t>& out) const;
  // A tree payload has no value part: null and the whole payload.
  static Result<ValueAndRest> decode_value(std::span<const std::uint8_t> bytes);
  static Result<TreeState> decode_snapshot_fast(ContainerIdx idx, ValueAndRest value_and_rest,
                                                const StateSnapshotDecodeContext& ctx);
  // The decoder proper: the payload and the peer for the new state.
  static Result<TreeState> decode_payload(ContainerIdx idx, std::span<const std::uint8_t> bytes,
                                          PeerID peer);

 private:
  struct FractionalIndexSetting {
    std::uint8_t jitter = 0;
    std::mt19937_64 rng;
  };

  NodeChildren& children_of(TreeParentId parent) { return children_[parent]; }
  // Whether the node shows in the tree's value: known, with every ancestor
  // known, and not below the deleted pseudo-parent.
  bool is_visible(TreeID target) const { return is_node_deleted(target) == std::optional<bool>(false); }
  std::size_t index_of_visible(TreeID target) const;
  void uncreate(TreeID target);

  std::optional<FractionalIndexSetting> fractional_index_setting_;
  base::HashMap<TreeID, TreeStateNode> nodes_;
  base::HashMap<TreeParentId, NodeChildren> children_;
  PeerID peer_ = 0;
  ContainerIdx idx_;
};

// The metadata map of a node.
ContainerID meta_container_id(TreeID node);

}  // namespace mavo_internal::state::tree_state

namespace mavo_internal::state {
using tree_state::TreeState;
}
