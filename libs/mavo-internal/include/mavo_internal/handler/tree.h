#pragma once
// Edits and reads one movable tree container: a forest of nodes, each with
// an ordered list of children and a metadata map. Deleting moves a node
// under the hidden deleted root. A detached tree keeps a small local forest
// until it is inserted into a document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_fractional_index/fractional_index.h"
#include "mavo_internal/handler/map.h"
#include "mavo_internal/handler/maybe_detached.h"
#include "mavo_internal/state/tree_parent_id.h"
#include "mavo_internal/state/tree_state/node_position.h"

namespace mavo_internal::state::tree_state {
struct TreeNode;
struct TreeNodeWithChildren;
enum class WhenDisabled : std::uint8_t;
}  // namespace mavo_internal::state::tree_state

namespace mavo_internal::handler {

class Handler;
class ValueOrHandler;

using mavo_common::IdLp;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using state::tree_state::FractionalIndexGenResult;
using state::tree_state::NodePosition;
using state::tree_state::TreeNode;
using state::tree_state::TreeNodeWithChildren;
using state::tree_state::TreeParentId;
// What position generation does while the tree's fractional indexes are
// off: Generate anyway (attaching), NotEnabled (create_at, move_to), or
// DefaultIndex.
using GenerationRule = state::tree_state::WhenDisabled;

// The local forest of a detached tree. Node ids count up from 0 with the
// all-ones peer and are never reused; positions are list positions only.
struct TreeInner {
  mavo_common::Counter next_counter = 0;
  // A node is held exactly when it has a metadata map.
  base::HashMap<TreeID, MapHandler> map;
  // None: a top-level node.
  base::HashMap<TreeID, std::optional<TreeID>> parent_links;
  // Keyed by the parent as a TreeParentId: Root for the top level.
  base::HashMap<TreeParentId, std::vector<TreeID>> children;

  // The index must be at most the parent's child count.
  TreeID create(std::optional<TreeID> parent, std::size_t index);
  // Refuses a move under the node itself or a descendant, and an index past
  // the new parent's children counted without the node.
  Result<void> mov(TreeID target, TreeParentId parent, std::size_t index);
  // Unlinks the node; its descendants stay held but unreachable.
  Result<void> delete_(TreeID target);
  // Keeps the id counter.
  void clear();

  const std::vector<TreeID>* children_of(TreeParentId parent) const;
  std::optional<std::size_t> get_index_by_tree_id(TreeID target) const;
  std::optional<TreeParentId> get_node_parent(TreeID target) const;
  // None for an id not held; true when it is cut off from the top level.
  std::optional<bool> is_node_deleted(TreeID target) const;
  std::vector<TreeNode> get_nodes_under(TreeParentId parent) const;
  std::vector<TreeNodeWithChildren> get_all_hierarchy_nodes_under(TreeParentId parent) const;
  // The reachable nodes breadth first, one flat map each: "id", "parent",
  // "meta" (the map's deep value when deep, else its container id), "index".
  Result<MavoValue> get_value(bool deep) const;

  // The parent as a plain link: none for Root, the deleted-root id for
  // Deleted; Unexist stops.
  static std::optional<TreeID> link_of(TreeParentId parent);

 private:
  void unlink_from_list(TreeID target, std::optional<TreeID> parent);
  bool is_self_or_ancestor(TreeID target, std::optional<TreeID> parent) const;
};

class TreeHandler {
 public:
  // The detached local value.
  using Local = TreeInner;

  explicit TreeHandler(BasicHandler attached) : storage_(std::move(attached)) {}
  explicit TreeHandler(MaybeDetached<Local> storage) : storage_(std::move(storage)) {}
  static TreeHandler new_detached();

  Handler to_handler() const;
  ContainerID id() const;
  ContainerIdx container_idx() const;
  bool is_attached() const { return storage_.is_attached(); }
  // Writes this handle's content into the child the parent's insert just
  // created and returns the attached handle of that child: a detached tree
  // node by node, an attached one copied.
  Result<TreeHandler> attach(txn::Transaction& txn, const Handler& parent, const ContainerID& child) const;
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  // Deletes every node (attached: one op each, children of deleted nodes
  // included); a detached tree keeps its id counter.
  Result<void> clear() const;
  std::string debug() const;

  // ---- editing ----
  // A new node as child number `index` of the parent (0 to its child count).
  Result<TreeID> create_at(TreeParentId parent, std::size_t index) const;
  Result<TreeID> create_with_txn(txn::Transaction& txn, TreeParentId parent, std::size_t index,
                                 GenerationRule rule) const;
  Result<TreeID> create_with_position(txn::Transaction& txn, TreeID target, TreeParentId parent,
                                      std::size_t index, FractionalIndex position) const;
  // The index counts the parent's children without the moved node.
  Result<void> move_to(TreeID target, TreeParentId parent, std::size_t index) const;
  Result<void> mov_with_txn(txn::Transaction& txn, TreeID target, TreeParentId parent, std::size_t index,
                            GenerationRule rule) const;
  Result<void> mov_with_position(txn::Transaction& txn, TreeID target, TreeParentId parent,
                                 std::size_t index, FractionalIndex position, std::size_t old_index) const;
  Result<void> delete_(TreeID target) const;
  Result<void> delete_with_txn(txn::Transaction& txn, TreeID target) const;
  // Diff replay: put the node at the given position; true when an op was
  // recorded. A detached handle stops.
  Result<bool> create_at_with_target_for_apply_diff(TreeParentId parent, FractionalIndex position,
                                                    TreeID target) const;
  Result<bool> move_at_with_target_for_apply_diff(TreeParentId parent, FractionalIndex position,
                                                  TreeID target) const;
  // A setting of the tree state, recorded in no op; detached: no effect.
  Result<void> enable_fractional_index(std::uint8_t jitter) const;

  // ---- reading ----
  // Reads of an attached tree fail only when its stored state cannot load.
  Result<std::optional<std::vector<TreeID>>> children(TreeParentId parent) const;
  Result<std::optional<std::size_t>> children_num(TreeParentId parent) const;
  // The children in sibling order, each with get_position_by_tree_id's answer,
  // in one read.
  Result<std::optional<std::vector<std::pair<TreeID, std::optional<FractionalIndex>>>>> children_with_positions(
      TreeParentId parent) const;
  // Known to the tree, live or deleted.
  Result<bool> contains(TreeID target) const;
  Result<bool> is_node_unexist(TreeID target) const;
  // TreeNodeNotExist for an unknown node.
  Result<bool> is_node_deleted(TreeID target) const;
  Result<bool> is_parent(TreeID target, TreeParentId parent) const;
  Result<std::optional<TreeParentId>> get_node_parent(TreeID target) const;
  Result<std::optional<std::size_t>> get_index_by_tree_id(TreeID target) const;
  Result<std::optional<FractionalIndex>> get_position_by_tree_id(TreeID target) const;
  Result<std::optional<std::size_t>> get_index_by_fractional_index(TreeParentId parent,
                                                                   const NodePosition& position) const;
  Result<FractionalIndexGenResult> generate_position_at(TreeID target, TreeParentId parent,
                                                        std::size_t index, GenerationRule rule) const;
  // Takes the node out of the parent's ordered child list; the node's
  // record stays. A detached handle stops.
  Result<void> delete_position(TreeParentId parent, TreeID target) const;
  Result<std::vector<TreeNode>> get_nodes_under(TreeParentId parent) const;
  Result<std::vector<TreeNodeWithChildren>> get_all_hierarchy_nodes_under(TreeParentId parent) const;
  // The node's metadata map; deleted nodes keep theirs.
  Result<MapHandler> get_meta(TreeID target) const;
  Result<bool> is_fractional_index_enabled() const;
  // The (lamport, peer) of the next op; a detached handle stops.
  Result<IdLp> next_idlp() const;
  // The id the next created node gets.
  Result<TreeID> __internal__next_tree_id() const;
  // The metadata maps of a detached tree, in its hash order; empty when
  // attached.
  std::vector<MapHandler> detached_meta_maps() const;

  const MaybeDetached<Local>& storage() const { return storage_; }
  // The same container of the same document, or one shared local value.
  friend bool operator==(const TreeHandler& a, const TreeHandler& b);

 private:
  template <class S, class L>
  auto read(S&& on_state, L&& on_local) const;
  Result<void> restore_position(TreeID target) const;

  MaybeDetached<Local> storage_;
};

}  // namespace mavo_internal::handler
