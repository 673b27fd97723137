#pragma once
// The tree payload: a peer table, then one record of two column tables (node
// ids, and per node its parent, last placing op and key) and the distinct
// fractional indexes, sorted and prefix-compressed.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/state/tree_state.h"

namespace mavo_internal::state::tree_state::snapshot {

struct EncodedTreeNodeId {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
};

struct EncodedTreeNode {
  // 0 Root, 1 Deleted, k >= 2 the node of node-id row k - 2.
  std::uint64_t parent_ref = 0;
  std::uint64_t last_move_peer_idx = 0;
  std::int32_t last_move_counter = 0;
  std::int32_t last_move_lamport_delta = 0;
  std::uint64_t position_idx = 0;
};

struct EncodedTree {
  std::vector<EncodedTreeNodeId> node_ids;
  std::vector<EncodedTreeNode> nodes;
  std::vector<std::uint8_t> positions;  // the serialised position arena
  std::vector<std::uint8_t> reserved;

  void serialize(std::vector<std::uint8_t>& out) const;
};

struct DecodedTreeNode {
  TreeID node;
  TreeParentId parent;
  NodePosition position;
  IdFull last_move_id;
};

// Rows for the alive nodes, then the deleted ones, each list in the order of
// TreeState::_bfs_all_nodes.
std::pair<encoding::ValueRegister<PeerID>, EncodedTree> encode(const TreeState& state,
                                                               const std::vector<TreeNode>& alive,
                                                               const std::vector<TreeNode>& deleted);

// Whether every parent's children come in ascending sibling order.
bool siblings_in_order(std::span<const DecodedTreeNode> rows);

}  // namespace mavo_internal::state::tree_state::snapshot
