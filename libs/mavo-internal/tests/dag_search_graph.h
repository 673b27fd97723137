/*
 * Keeps nodes in one map keyed by first ID and serves them to the searches. The add methods fill
 * the map, find does the range search in it, and try_get wraps find with a call count and planned
 * failures. Build the graph fully before asking for versions: try_ensure_vv_for caches its result
 * on the node, and a later add does not refresh it.
 */
#pragma once
// A small causal graph for the search tests and benches: nodes by their first
// id, lamports computed from the dependencies, and ids whose lookup fails.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace dag_search_test {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

struct Node {
  PeerID peer = 0;
  Counter cnt = 0;
  Lamport lamport = 0;
  std::uint32_t len = 1;
  Frontiers deps;
  mutable std::optional<VersionVector> vv;  // what the node depends on
};
using NodePtr = std::shared_ptr<const Node>;

class Graph {
 public:
  // A node of `len` ops at (peer, cnt) after `deps`; its lamport follows them.
  const Node& add(PeerID peer, Counter cnt, std::uint32_t len, std::vector<ID> deps) {
    Lamport lp = 0;
    for (const ID& d : deps) {
      auto n = find(d);
      // An op's lamport is its node's lamport plus its offset, and the new node comes one later:
      // after op 2 of a node at counter 0 with lamport 0, lp is 0 + 2 + 1 = 3. A dependency that
      // no node holds adds nothing.
      if (n) lp = std::max<Lamport>(lp, n->lamport + static_cast<Lamport>(d.counter - n->cnt) + 1);
    }
    return add_with_lamport(peer, cnt, len, std::move(deps), lp);
  }
  const Node& add_with_lamport(PeerID peer, Counter cnt, std::uint32_t len, std::vector<ID> deps,
                               Lamport lamport) {
    auto n = std::make_shared<Node>();
    n->peer = peer;
    n->cnt = cnt;
    n->len = len;
    n->lamport = lamport;
    n->deps = Frontiers::from(deps);
    auto& slot = nodes_[ID(peer, cnt)];
    slot = n;
    return *slot;
  }
  // Matches only a try_get for exactly this ID; other ops of the same node still resolve.
  void fail_on(ID id) { failing_.insert(id); }

  base::Result<std::optional<NodePtr>, MavoError> try_get(ID id) const {
    ++lookups;
    if (failing_.count(id)) return base::Err(MavoError::DecodeError("lazy load failed"));
    NodePtr n = find(id);
    if (!n) return std::optional<NodePtr>();
    return std::optional<NodePtr>(n);
  }

  // Everything the node depends on (not the node itself), by a plain walk.
  base::Result<VersionVector, MavoError> try_ensure_vv_for(const NodePtr& node) const {
    if (node->vv) return *node->vv;
    VersionVector vv;
    std::vector<ID> stack(node->deps.begin(), node->deps.end());
    std::set<ID> seen;
    while (!stack.empty()) {
      ID id = stack.back();
      stack.pop_back();
      NodePtr n = find(id);
      if (!n || !seen.insert(ID(n->peer, n->cnt)).second) {
        // A node seen before is not expanded again, but a later op of it still raises the version:
        // reached at counter 2 and then at 5, its peer's end goes from 3 to 6.
        if (n) {
          VersionVector one;
          one.insert(id.peer, id.counter + 1);
          vv.merge(one);
        }
        continue;
      }
      VersionVector one;
      one.insert(id.peer, id.counter + 1);
      vv.merge(one);
      for (const ID d : n->deps) stack.push_back(d);
      if (n->cnt > 0) stack.emplace_back(n->peer, n->cnt - 1);
    }
    node->vv = vv;
    return vv;
  }

  NodePtr find(ID id) const {
    auto it = nodes_.upper_bound(id);
    // The node before the first one that starts after id is the only candidate. This needs IDs
    // ordered by peer, then counter, and nodes that do not overlap.
    if (it == nodes_.begin()) return nullptr;
    --it;
    const Node& n = *it->second;
    if (n.peer != id.peer || id.counter < n.cnt ||
        static_cast<std::int64_t>(id.counter) >= static_cast<std::int64_t>(n.cnt) + n.len) {
      return nullptr;
    }
    return it->second;
  }
  const std::map<ID, NodePtr>& nodes() const { return nodes_; }

  mutable std::uint64_t lookups = 0;

 private:
  std::map<ID, NodePtr> nodes_;
  std::set<ID> failing_;
};

}  // namespace dag_search_test
