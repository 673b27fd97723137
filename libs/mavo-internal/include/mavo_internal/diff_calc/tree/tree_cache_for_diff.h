#pragma once
// The tree diff calculator's working tree: every known move of every node,
// in the order concurrent moves are resolved.
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/delta/tree_delta.h"
#include "mavo_internal/state/tree_parent_id.h"
#include "mavo_internal/version.h"

namespace mavo_internal::oplog {
class OpLog;
}  // namespace mavo_internal::oplog

namespace mavo_internal::diff_calc::tree {

using container::tree::FractionalIndex;
using container::tree::SharedTreeOp;
using container::tree::TreeOp;
using mavo_common::IdFull;
using mavo_common::Lamport;
using mavo_common::MavoError;
using mavo_common::TreeID;
using state::TreeParentId;

// Where a tree op puts its target: Root without a parent, Deleted under the
// deleted-root id or for a delete.
TreeParentId op_parent(const TreeOp& op);
// The position of a create or move; none for a delete.
std::optional<FractionalIndex> op_position(const TreeOp& op);

// One recorded tree op.
struct MoveLamportAndID {
  SharedTreeOp op;
  mavo_common::PeerID peer = 0;
  Lamport lamport = 0;
  mavo_common::Counter counter = 0;
  // Whether the op took effect when it was applied.
  bool effective = false;

  IdFull id_full() const { return IdFull(peer, lamport, counter); }

  // (lamport, peer) names one op: counter, op and flag take no part.
  friend bool operator<(const MoveLamportAndID& a, const MoveLamportAndID& b) {
    if (a.lamport != b.lamport) return a.lamport < b.lamport;
    return a.peer < b.peer;
  }
};

// An IdFull no op has: the last move of a node that does not exist.
inline constexpr IdFull kNoneMoveId{UINT64_MAX, 0, 0};

// Per parent, its children; order peer, then counter.
class TreeParentToChildrenCache {
 public:
  base::HashMap<TreeParentId, std::set<TreeID>> cache;

  base::Result<void, MavoError> record_change(TreeID target, TreeParentId old_parent, TreeParentId new_parent);
};

struct TreeCacheForDiff {
  // Per node, the ops applied and not taken out again, effective or not.
  base::HashMap<TreeID, std::set<MoveLamportAndID>> moves;
  // The version the cache represents.
  version::VersionVector current_version;
  // At least the greatest lamport held.
  Lamport max_applied_lamport = 0;
  bool shallow_root_checked = false;

  // Stores the record; whether it took effect. An error only when the walk
  // up from the parent finds a cycle, which the effective test keeps out.
  base::Result<bool, MavoError> apply(MoveLamportAndID record);
  std::optional<MoveLamportAndID> take(mavo_common::PeerID peer, Lamport lamport, mavo_common::Counter counter,
                                       const TreeOp& op);
  // Parent, position and last-move id of the node's last effective move.
  std::tuple<TreeParentId, std::optional<FractionalIndex>, IdFull> get_parent_with_id(TreeID node) const;
  const MoveLamportAndID* last_effective_move(TreeID node) const;
  // Whether a node under `parent` lies inside a deleted subtree.
  base::Result<bool, MavoError> is_parent_deleted(TreeParentId parent) const;
  // Whether `ancestor` is `parent` or one of its ancestors.
  base::Result<bool, MavoError> is_ancestor_of(TreeID ancestor, TreeParentId parent) const;
  // Creation items for the whole current subtree below the node.
  base::Result<void, MavoError> push_children_creation(TreeID node, const TreeParentToChildrenCache& children,
                                                       std::vector<delta::TreeDeltaItem>& out) const;
};

// The least lamport of an op in exactly one of the versions; none when they
// hold the same ops.
base::Result<std::optional<Lamport>, MavoError> min_lamport_of_version_diff(const version::VersionVector& a,
                                                                          const version::VersionVector& b,
                                                                          const oplog::OpLog& log);

}  // namespace mavo_internal::diff_calc::tree
