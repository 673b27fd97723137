// Version conversions on the causal graph: node vectors, frontiers and
// version vectors, lamports and the ordered ancestor walk.
#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "mavo_internal/oplog/mavo_dag.h"

namespace mavo_internal::oplog::mavo_dag {

using dag_node::saturating_add;

namespace {

[[noreturn]] void fatal(const MavoError& e) { base::panic(e.to_string()); }

using Pair = std::pair<PeerID, Counter>;

// The lamport of `id` in the node that holds it.
Lamport lamport_within(const AppDagNode& n, ID id) {
  BASE_ASSERT(id.counter >= n.cnt(), "an id below its node's first counter");
  return n.lamport() + static_cast<Lamport>(id.counter - n.cnt());
}

// `f` on each dep in turn until it returns false. One dep, the usual node or
// change, is read without the ids' iterator.
template <class F>
void each_dep_while(const Frontiers& deps, F&& f) {
  if (const ID* one = deps.as_single()) {
    f(*one);
    return;
  }
  for (ID d : deps) {
    if (!f(d)) break;
  }
}

void raise_entry(ImVersionVector& v, PeerID peer, Counter c) {
  const Counter* cur = v.get(peer);
  if (cur != nullptr && *cur >= c) return;
  const Pair one[] = {{peer, c}};
  v.extend_to_include_vv(one);
}

// A node's version from its deps' nodes, in order, each with its version
// computed; null stands for a dep below the shallow root, whose version is
// `root_vv`. Every dep's version and the dep's own ops, raised in one
// transaction: the path the copied first version shares is copied once,
// not once per raise. Read straight from the deps' versions: the
// transaction copies every node it changes, so nodes they share stay as
// they were.
ImVersionVector joined_dep_versions(const AppDagNode* const* deps, std::size_t n, const ImVersionVector& root_vv) {
  ImVersionVector v;
  boost::container::small_vector<Pair, 8> raise;
  for (std::size_t i = 0; i < n; ++i) {
    const AppDagNode* dn = deps[i];
    // Pushed one by one: a range insert walks the trie twice, once to
    // count.
    if (dn == nullptr) {
      for (const Pair& e : root_vv) raise.push_back(e);
      continue;
    }
    const ImVersionVector* dv = dn->vv();
    BASE_ASSERT(dv != nullptr, "a dependency's vector is computed first");
    if (i == 0) {
      v = *dv;
    } else {
      for (const Pair& e : *dv) raise.push_back(e);
    }
    raise.emplace_back(dn->peer(), dn->ctr_end());
  }
  v.extend_to_include_vv(raise);
  return v;
}

// Entry of the ancestor walk's queue: greatest last lamport first, then
// greatest peer.
struct PendingNode {
  AppDagNode node;
  bool operator<(const PendingNode& o) const {
    const Lamport a = node.lamport_last();
    const Lamport b = o.node.lamport_last();
    if (a != b) return a < b;
    return node.peer() < o.node.peer();
  }
};

}  // namespace

base::Result<ImVersionVector, MavoError> AppDag::try_ensure_vv_for(const AppDagNode& node) const {
  if (const ImVersionVector* v = node.vv()) return *v;
  // Usually every dependency's vector is known already (a new change on top
  // of computed history): one step, without the walk's bookkeeping, and
  // with the deps' nodes read in place when nothing is left to load. The
  // vector is built exactly as the walk below builds it.
  if (!(node.deps() == shallow_root_deps_)) {
    // With every node loaded the deps' nodes are read in place under one
    // hold of the map, unless a dep below counter 0 asks for a load first.
    bool in_place = nothing_unparsed_.load(std::memory_order_acquire);
    if (in_place) {
      auto map = node_map_.lock();
      boost::container::small_vector<const AppDagNode*, 2> held;
      bool all = true;
      const auto hold = [&](ID d) {
        in_place = d.counter >= 0;
        const AppDagNode* found = in_place ? node_holding(*map, d) : nullptr;
        all = found != nullptr && found->vv() != nullptr;
        if (all) held.push_back(found);
        return all;
      };
      each_dep_while(node.deps(), hold);
      if (all) {
        node.set_vv(joined_dep_versions(held.data(), held.size(), shallow_root_vv_));
        map.unlock();
        return *node.vv();
      }
      map.unlock();
    }
    if (!in_place) {
      boost::container::small_vector<AppDagNode, 2> deps;
      bool direct = true;
      for (ID d : node.deps()) {
        BASE_TRY(found, try_get(d));
        if (!found || found->vv() == nullptr) {
          direct = false;
          break;
        }
        deps.push_back(std::move(*found));
      }
      if (direct) {
        boost::container::small_vector<const AppDagNode*, 2> held;
        for (const AppDagNode& dn : deps) held.push_back(&dn);
        node.set_vv(joined_dep_versions(held.data(), held.size(), shallow_root_vv_));
        return *node.vv();
      }
    }
  }
  boost::container::small_vector<AppDagNode, 4> stack;
  stack.push_back(node);
  std::vector<std::optional<AppDagNode>> dep_nodes;
  // Nodes whose deps are being computed, by first id, with their end: a
  // dependency that leads back into one of them is a cycle, which only
  // damaged history holds, and would grow the stack without end.
  std::map<ID, Counter> waiting;
  const auto leads_back = [&](ID d) {
    auto it = waiting.upper_bound(d);
    if (it == waiting.begin()) return false;
    --it;
    return it->first.peer == d.peer && d.counter < it->second;
  };
  while (!stack.empty()) {
    AppDagNode t = std::move(stack.back());
    stack.pop_back();
    if (t.vv() != nullptr) continue;
    if (t.deps() == shallow_root_deps_) {
      t.set_vv(shallow_root_vv_);
      continue;
    }
    dep_nodes.clear();
    bool pushed = false;
    const ID t_id(t.peer(), t.cnt());
    waiting.insert_or_assign(t_id, t.ctr_end());
    for (ID d : t.deps()) {
      BASE_TRY(found, try_get(d));
      if (found) {
        if (found->vv() == nullptr) {
          if (leads_back(d)) return base::Err(MavoError::DecodeDataCorruptionError());
          if (!pushed) {
            stack.push_back(t);
            pushed = true;
          }
          stack.push_back(*found);
        }
      } else if (!(d.counter >= 0 && d.counter < shallow_root_vv_.clamped(d.peer))) {
        // Nodes come from stored history, so a dependency that no node holds
        // is damage there, not a broken graph.
        return base::Err(MavoError::DecodeDataCorruptionError());
      }
      dep_nodes.push_back(std::move(found));
    }
    if (pushed) continue;
    waiting.erase(t_id);
    boost::container::small_vector<const AppDagNode*, 4> held;
    for (const std::optional<AppDagNode>& dn : dep_nodes) held.push_back(dn ? &*dn : nullptr);
    t.set_vv(joined_dep_versions(held.data(), held.size(), shallow_root_vv_));
  }
  return *node.vv();
}

base::Result<std::optional<VersionVector>, MavoError> AppDag::try_frontiers_to_vv(
    const Frontiers& f) const {
  using Out = std::optional<VersionVector>;
  VersionVector v;
  BASE_TRY(found, try_frontiers_to_vv_into(f, v));
  if (!found) return Out();
  return Out(std::move(v));
}

base::Result<bool, MavoError> AppDag::try_frontiers_to_vv_into(const Frontiers& f, VersionVector& out) const {
  out.clear();
  if (f == shallow_root_deps_) {
    out = VersionVector(shallow_root_vv_);
    return true;
  }
  for (ID id : f) {
    BASE_TRY(node, try_get(id));
    if (!node) return false;
    BASE_TRY(nv, try_ensure_vv_for(*node));
    if (f.len() == 1 && out.map().bucket_count() == 0) {
      // A table that was never made grows by its first inserts: to two
      // buckets for one peer, to four (where a second and third land as in
      // a table of four from the start) for more. Reserving that table gives
      // the same placement without the ones before it.
      std::size_t k = 0;
      bool has_own = false;
      for (const auto& e : nv) {
        if (e.second <= 0) continue;
        ++k;
        has_own = has_own || e.first == id.peer;
      }
      if (id.counter >= 0 && !has_own) ++k;
      if (k >= 1) out = VersionVector::with_capacity(std::min<std::size_t>(k, 3));
    }
    out.extend_to_include_vv(nv);
    if (id.counter >= 0) {
      const Counter end = saturating_add(id.counter, 1);
      if (out.clamped(id.peer) < end) out.insert(id.peer, end);
    }
  }
  return true;
}

base::Result<Frontiers, MavoError> AppDag::try_vv_to_frontiers(const VersionVector& vv) const {
  Frontiers f;
  if (vv.is_empty()) return f;
  bool added = false;
  for (const auto& [peer, end] : vv) {
    if (end <= 0) continue;
    if (!shallow_root_vv_.is_empty()) {
      const Counter* root = shallow_root_vv_.get(peer);
      if (root != nullptr && *root >= end) continue;
    }
    f.push(ID(peer, end - 1));
    added = true;
  }
  if (!added) return shallow_root_frontiers_;
  return version::try_shrink_frontiers(f, *this);
}

Frontiers AppDag::vv_to_frontiers(const VersionVector& vv) const {
  auto r = try_vv_to_frontiers(vv);
  if (!r) fatal(r.error());
  return std::move(*r);
}

std::optional<ImVersionVector> AppDag::get_vv(ID id) const {
  auto node = try_get(id);
  if (!node) fatal(node.error());
  if (!*node) return std::nullopt;
  auto v = try_ensure_vv_for(**node);
  if (!v) fatal(v.error());
  raise_entry(*v, id.peer, saturating_add(id.counter, 1));
  return std::move(*v);
}

Lamport AppDag::frontiers_to_next_lamport(const Frontiers& f) const {
  Lamport best = 0;
  for (ID id : f) {
    auto node = try_get(id);
    if (!node) fatal(node.error());
    BASE_ASSERT(node->has_value(), "frontiers_to_next_lamport: an id that is not in the graph");
    const AppDagNode& n = **node;
    const Lamport cand = lamport_within(n, id) + 1;
    best = std::max(best, cand);
  }
  return best;
}

base::Result<std::optional<Lamport>, MavoError> AppDag::try_get_lamport(ID id) const {
  using Out = std::optional<Lamport>;
  // Read in place rather than from a copy of the node.
  BASE_TRY_VOID(ensure_lazy_load_node(id));
  auto map = node_map_.lock();
  const AppDagNode* node = node_holding(*map, id);
  if (!node) return Out();
  return Out(lamport_within(*node, id));
}

base::Result<std::optional<Lamport>, MavoError> AppDag::try_get_change_lamport_from_deps(
    const Frontiers& deps) const {
  using Out = std::optional<Lamport>;
  Lamport out = 0;
  // With every node loaded there is nothing to load first: one hold of the
  // map reads all deps, unless one below counter 0 asks for a load.
  if (nothing_unparsed_.load(std::memory_order_acquire)) {
    auto map = node_map_.lock();
    bool in_place = true;
    bool found = true;
    const auto read = [&](ID d) {
      in_place = d.counter >= 0;
      const AppDagNode* node = in_place ? node_holding(*map, d) : nullptr;
      found = !in_place || node != nullptr;
      if (node) out = std::max(out, lamport_within(*node, d) + 1);
      return node != nullptr;
    };
    each_dep_while(deps, read);
    map.unlock();
    if (!found) return Out();
    if (in_place) return Out(out);
    out = 0;
  }
  for (ID d : deps) {
    BASE_TRY(l, try_get_lamport(d));
    if (!l) return Out();
    out = std::max(out, *l + 1);
  }
  return Out(out);
}

base::Result<void, MavoError> AppDag::try_travel_ancestors(
    ID id, const std::function<bool(const AppDagNode&)>& visit) const {
  BASE_TRY(start, try_get(id));
  if (!start) return base::Err(MavoError::FrontiersNotFound(id));
  std::priority_queue<PendingNode> queue;
  std::set<ID> visited;
  queue.push(PendingNode{std::move(*start)});
  while (!queue.empty()) {
    AppDagNode n = queue.top().node;
    queue.pop();
    if (visit(n)) return {};
    for (ID d : n.deps()) {
      BASE_TRY(dn, try_get(d));
      if (!dn) continue;
      if (!visited.insert(dn->id_start()).second) continue;
      queue.push(PendingNode{std::move(*dn)});
    }
  }
  return {};
}

bool AppDag::calc_unknown_lamport_change(change::Change& change) const {
  for (ID d : change.deps) {
    auto l = try_get_lamport(d);
    if (!l) fatal(l.error());
    if (!*l) return true;
    change.lamport = std::max(change.lamport, **l + 1);
  }
  return false;
}

namespace {

// The question for a graph that has a shallow root, apart: the usual graph
// has none, and its answer then takes no frame of this size.
[[gnu::noinline]] base::Result<bool, MavoError> deps_before_shallow_root(const AppDag& dag, const Frontiers& deps) {
  if (deps.is_empty()) return true;
  if (deps == dag.shallow_root_deps()) return true;
  BASE_TRY(v, dag.try_frontiers_to_vv(deps));
  if (v) {
    return v->partial_cmp(VersionVector(dag.shallow_root_vv())) == std::partial_ordering::less;
  }
  for (ID d : deps) {
    if (dag.shallow_root_frontiers().contains(d)) return false;
  }
  for (ID d : deps) {
    if (d.counter >= 0 && d.counter < dag.shallow_root_vv().clamped(d.peer)) return true;
  }
  return false;
}

}  // namespace

base::Result<bool, MavoError> AppDag::try_import_deps_before_shallow_root(const Frontiers& deps) const {
  if (shallow_root_vv_.is_empty()) return false;
  return deps_before_shallow_root(*this, deps);
}

}  // namespace mavo_internal::oplog::mavo_dag

namespace mavo_internal::version {

base::Result<Frontiers, mavo_common::error::MavoError> try_shrink_frontiers(
    const Frontiers& f, const oplog::AppDag& dag) {
  using mavo_common::IdFull;
  if (f.len() < 2) return f;
  std::vector<IdFull> records;
  records.reserve(f.len());
  for (ID id : f) {
    BASE_TRY(l, dag.try_get_lamport(id));
    if (!l) return base::Err(mavo_common::error::MavoError::FrontiersNotFound(id));
    records.emplace_back(id.peer, *l, id.counter);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const IdFull& a, const IdFull& b) { return a.lamport < b.lamport; });
  std::vector<ID> accepted;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const IdFull rec = *it;
    bool ancestor = false;
    for (auto acc = accepted.rbegin(); acc != accepted.rend() && !ancestor; ++acc) {
      BASE_TRY_VOID(dag.try_travel_ancestors(*acc, [&](const oplog::AppDagNode& n) {
        if (n.contains_id(rec.id())) {
          ancestor = true;
          return true;
        }
        return n.lamport_last() < rec.lamport;
      }));
    }
    if (!ancestor) accepted.push_back(rec.id());
  }
  return Frontiers::from(accepted);
}

}  // namespace mavo_internal::version
