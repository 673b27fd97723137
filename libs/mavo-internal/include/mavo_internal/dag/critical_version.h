#pragma once
// The latest single id through which every line of history of two versions
// passes: a safe start for replaying both.
#include <optional>
#include <queue>
#include <vector>

#include "mavo_internal/dag/ord_id_span.h"

namespace mavo_internal::dag {

template <class G>
base::Result<std::optional<ID>, MavoError> latest_single_head_critical_version(
    const Frontiers& a, const Frontiers& b, const G& graph) {
  using Out = std::optional<ID>;
  std::priority_queue<OrdIdSpan> queue;
  for (const Frontiers* f : {&a, &b}) {
    auto spans = ids_to_ord_id_spans(*f, graph);
    if (!spans) return base::Err(std::move(spans).error());
    if (!*spans) return Out();
    for (auto& s : **spans) queue.push(std::move(s));
  }
  while (!queue.empty()) {
    OrdIdSpan cur = queue.top();
    queue.pop();
    while (!queue.empty() && queue.top().id.peer == cur.id.peer &&
           queue.top().ctr_last() == cur.ctr_last()) {
      queue.pop();
    }
    if (queue.empty()) return Out(cur.id_last());
    const OrdIdSpan& top = queue.top();
    if (top.id.peer == cur.id.peer && cur.contains(top.id_last())) {
      cur.len = static_cast<std::uint32_t>(top.ctr_last() - cur.id.counter + 1);
      queue.push(std::move(cur));
      continue;
    }
    if (cur.len >= 2) {
      const Lamport top_last = top.lamport_last();
      cur.len = top_last < cur.lamport
                    ? 1u
                    : std::min<std::uint32_t>(top_last - cur.lamport + 1, cur.len - 1);
      queue.push(std::move(cur));
      continue;
    }
    auto deps = deps_to_ord_id_spans(cur, graph);
    if (!deps) return base::Err(std::move(deps).error());
    // A dependency in trimmed history, or a root while other lines remain.
    if (!*deps || (*deps)->empty()) return Out();
    for (auto& d : **deps) queue.push(std::move(d));
  }
  return Out();
}

}  // namespace mavo_internal::dag
