#pragma once
// The tree diff calculator's working tree: every known move of every node,
// in the order concurrent moves are resolved.
#include <set>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc::tree {

// One move of a tree node.
struct MoveLamportAndID {
  mavo_common::Lamport lamport = 0;
  mavo_common::ID id;
  container::tree::SharedTreeOp op;
  // Whether the move took effect.
  bool effected = false;

  // By lamport, then id; the op and the flag take no part.
  friend bool operator<(const MoveLamportAndID& a, const MoveLamportAndID& b) {
    if (a.lamport != b.lamport) return a.lamport < b.lamport;
    return a.id < b.id;
  }
};

struct TreeCacheForDiff {
  // Per node, the moves that targeted it.
  base::HashMap<mavo_common::TreeID, std::set<MoveLamportAndID>> tree;
  // The moves held, and the nodes they target.
  version::VersionVector current_vv;
  mavo_common::Lamport max_lamport = 0;
};

}  // namespace mavo_internal::diff_calc::tree
