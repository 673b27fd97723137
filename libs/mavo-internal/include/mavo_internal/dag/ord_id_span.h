#pragma once
// The unit of the graph searches: a run of one peer's operations from the
// first operation of a graph node, with the node's dependencies.
//
// The searches take any graph `G` offering
//   base::Result<std::optional<NodePtr>, MavoError> G::try_get(ID) const
// where NodePtr points at a node with the members `peer`, `cnt`, `lamport`,
// `len` and `deps` (a Frontiers): the node that holds the id, none when the
// graph has no such node, or the error of a failed lazy load.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::dag {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using version::frontiers::Frontiers;

struct OrdIdSpan {
  ID id;
  Lamport lamport = 0;
  std::uint32_t len = 1;
  Frontiers deps;  // shares the node's map when it has one

  Counter ctr_last() const {
    const std::int64_t last = static_cast<std::int64_t>(id.counter) + len - 1;
    return last > INT32_MAX ? INT32_MAX : static_cast<Counter>(last);
  }
  // One past the last counter, saturating.
  Counter ctr_end() const {
    const std::int64_t e = static_cast<std::int64_t>(id.counter) + len;
    return e > INT32_MAX ? INT32_MAX : static_cast<Counter>(e);
  }
  ID id_last() const { return ID(id.peer, ctr_last()); }
  Lamport lamport_last() const { return lamport + len - 1; }
  bool contains(ID other) const {
    return other.peer == id.peer && id.counter <= other.counter &&
           static_cast<std::int64_t>(other.counter) < static_cast<std::int64_t>(id.counter) + len;
  }
};

// Last lamport, then peer, then the shorter span is the greater.
inline int span_cmp(const OrdIdSpan& a, const OrdIdSpan& b) {
  const Lamport la = a.lamport_last(), lb = b.lamport_last();
  if (la != lb) return la < lb ? -1 : 1;
  if (a.id.peer != b.id.peer) return a.id.peer < b.id.peer ? -1 : 1;
  if (a.len != b.len) return a.len > b.len ? -1 : 1;
  return 0;
}
inline bool operator<(const OrdIdSpan& a, const OrdIdSpan& b) { return span_cmp(a, b) < 0; }

// The span of `node` that ends at `last` (an id inside it).
template <class NodePtr>
OrdIdSpan span_of_node_up_to(const NodePtr& node, ID last) {
  return OrdIdSpan{ID(node->peer, node->cnt), node->lamport,
                   static_cast<std::uint32_t>(last.counter - node->cnt + 1), node->deps};
}

// Spans ending at each id, in the frontiers' order; none when an id has no node.
template <class G>
base::Result<std::optional<std::vector<OrdIdSpan>>, MavoError> ids_to_ord_id_spans(
    const Frontiers& ids, const G& graph) {
  std::vector<OrdIdSpan> out;
  out.reserve(ids.len());
  for (const ID id : ids) {
    auto node = graph.try_get(id);
    if (!node) return base::Err(std::move(node).error());
    if (!*node) return std::optional<std::vector<OrdIdSpan>>();
    out.push_back(span_of_node_up_to(**node, id));
  }
  return std::optional<std::vector<OrdIdSpan>>(std::move(out));
}

// The spans of a span's dependencies, the same peer's previous operation
// included when no dependency span already holds it.
template <class G>
base::Result<std::optional<std::vector<OrdIdSpan>>, MavoError> deps_to_ord_id_spans(
    const OrdIdSpan& span, const G& graph) {
  auto spans = ids_to_ord_id_spans(span.deps, graph);
  if (!spans || !*spans) return spans;
  if (span.id.counter > 0) {
    const ID prev(span.id.peer, span.id.counter - 1);
    auto node = graph.try_get(prev);
    if (!node) return base::Err(std::move(node).error());
    if (*node) {
      auto& v = **spans;
      const bool held = std::any_of(v.begin(), v.end(), [&](const OrdIdSpan& s) { return s.contains(prev); });
      if (!held) v.push_back(span_of_node_up_to(**node, prev));
    }
  }
  // Every dependency comes before the span in lamport order; the walks by
  // lamport rely on it, and only damaged history (a dependency cycle among
  // them) breaks it.
  for (const OrdIdSpan& d : **spans) {
    if (d.lamport_last() >= span.lamport) return base::Err(MavoError::DecodeDataCorruptionError());
  }
  return spans;
}

}  // namespace mavo_internal::dag
