/*
 * Cuts, joins and compares graph nodes, each a run of consecutive ops of one peer. Node data sits
 * behind a shared pointer and is replaced by a copy before a shared node is written.
 * push_merging() builds compact node lists by asking can_merge_right() before it calls
 * merge_right(), which asserts what it needs.
 */
#include "mavo_internal/oplog/dag_node.h"

#include <atomic>

#include "base/panic.h"

namespace mavo_internal::oplog::dag_node {

AppDagNodeInner& AppDagNode::make_mut_shared() {
  inner_ = std::make_shared<AppDagNodeInner>(*inner_);
  return *inner_;
}

AppDagNode AppDagNode::slice(std::size_t from, std::size_t to) const {
  BASE_ASSERT(from < to && to <= len(), "node slice out of range");
  AppDagNodeInner out;
  out.peer = peer();
  out.cnt = saturating_add(cnt(), static_cast<std::int64_t>(from));
  out.lamport = lamport() + static_cast<Lamport>(from);
  out.len = to - from;
  if (from == 0) {
    out.deps = deps();
  } else {
    // A cut inside the node depends on the op just before it: slice(3, 8) of a node at counter 10,
    // lamport 50 starts at counter 13, lamport 53 and depends on counter 12.
    out.deps = Frontiers(ID(peer(), saturating_add(cnt(), static_cast<std::int64_t>(from) - 1)));
  }
  if (const ImVersionVector* v = vv()) {
    ImVersionVector copy = *v;
    // Raising is not enough: the node's own earlier ops are now before it.
    // One pair, from the stack rather than a list of its own.
    const std::pair<PeerID, Counter> entry[] = {{peer(), out.cnt}};
    copy.extend_to_include_vv(entry);
    out.vv.set(std::move(copy));
  }
  // A cut that stops short of the end is followed by the rest of the node.
  out.has_successor = to == len() ? has_successor() : true;
  return AppDagNode(std::move(out));
}

bool AppDagNode::can_merge_right(const AppDagNode& b) const {
  if (has_successor()) return false;
  if (peer() != b.peer()) return false;
  // Summed in 64 bits, so a node near the counter limit cannot wrap into a false match.
  if (static_cast<std::int64_t>(cnt()) + static_cast<std::int64_t>(len()) != b.cnt()) return false;
  if (lamport() + static_cast<Lamport>(len()) != b.lamport()) return false;
  const ID* dep = b.deps().as_single();
  return dep != nullptr && dep->peer == peer();
}

void AppDagNode::merge_right(const AppDagNode& b) {
  const ID* dep = b.deps().as_single();
  BASE_ASSERT(dep != nullptr && *dep == id_last(),
              "assertion failed: a merged node depends on the last op of the node before it");
  AppDagNodeInner& in = make_mut();
  in.len += b.len();
  // The start is unchanged, so deps and lamport stay; the end is now that of b, and so is this
  // flag.
  in.has_successor = b.has_successor();
}

bool AppDagNode::same_content(const AppDagNode& o) const {
  if (peer() != o.peer() || cnt() != o.cnt() || lamport() != o.lamport() || len() != o.len() ||
      has_successor() != o.has_successor() || !(deps() == o.deps()))
    return false;
  const ImVersionVector* a = vv();
  const ImVersionVector* b = o.vv();
  // Vectors are filled in lazily, so one that is missing on either side does not count as a
  // difference.
  if (a && b) return version::VersionVector(*a) == version::VersionVector(*b);
  return true;
}

std::string AppDagNode::debug_string() const {
  return "AppDagNode { peer: " + std::to_string(peer()) + ", cnt: " + std::to_string(cnt()) +
         ", lamport: " + std::to_string(lamport()) + ", deps: " + deps().debug_string() +
         ", has_successor: " + (has_successor() ? "true" : "false") +
         ", len: " + std::to_string(len()) + " }";
}

void push_merging(std::vector<AppDagNode>& nodes, AppDagNode node) {
  // Only the last node is tried, so a peer's nodes merge only when they arrive one after another
  // in counter order.
  if (!nodes.empty() && nodes.back().can_merge_right(node)) {
    nodes.back().merge_right(node);
    return;
  }
  nodes.push_back(std::move(node));
}

}  // namespace mavo_internal::oplog::dag_node
