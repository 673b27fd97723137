/*
 * Answers read-only questions about a document's history: a summary of the stored changes per
 * peer, and the containers that a span of counters touches. Both functions hold the oplog lock
 * while they walk the change store and return values of their own.
 */
#include "mavo_internal/query/changes.h"

#include <algorithm>

#include "base/hash_map.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::query {

std::vector<std::pair<mavo_common::PeerID, std::vector<ChangeInfo>>> all_changes(const MavoDoc& doc) {
  std::vector<std::pair<mavo_common::PeerID, std::vector<ChangeInfo>>> out;
  auto log = doc.inner()->oplog->lock();
  const oplog::OpLog& l = **log;
  std::vector<std::pair<mavo_common::PeerID, mavo_common::Counter>> peers;
  for (const auto& kv : l.dag().vv().map()) peers.emplace_back(kv.first, kv.second);
  // The hash map's order is fixed but says nothing to a reader.
  std::sort(peers.begin(), peers.end());
  // The version's entry is an exclusive end, so 0 to end covers the peer's known counters.
  for (const auto& [peer, end] : peers) {
    std::vector<ChangeInfo> changes;
    for (const auto& ref : l.change_store().iter_changes(mavo_common::IdSpan(peer, 0, end))) {
      const Change& c = *ref;
      changes.push_back(ChangeInfo{c.id.peer, c.id.counter, c.lamport, c.atom_len(), c.timestamp});
    }
    out.emplace_back(peer, std::move(changes));
  }
  return out;
}

std::vector<mavo_common::ContainerID> changed_containers_in(const MavoDoc& doc, mavo_common::IdSpan span) {
  std::vector<mavo_common::ContainerID> out;
  if (span.counter.start < 0 || span.counter.end <= span.counter.start) return out;
  auto log = doc.inner()->oplog->lock();
  const oplog::OpLog& l = **log;
  base::HashSet<ContainerIdx> seen;
  const std::int64_t from = span.counter.start;
  const std::int64_t to = span.counter.end;
  for (const auto& ref : l.change_store().iter_changes(span)) {
    for (const op::Op& o : ref->ops) {
      const std::int64_t start = o.counter;
      const std::int64_t end = start + Change::op_len(o);
      // A change can reach past the span, so its ops are tested singly: for [5, 8), an op at 3 of
      // length 2 ends at 5 and is skipped, while length 3 counts.
      if (end <= from || start >= to) continue;
      if (!seen.insert(o.container).second) continue;
      // Ids come out in order of first touch; an index without an id is dropped.
      if (auto id = l.arena().idx_to_id(o.container)) out.push_back(std::move(*id));
    }
  }
  return out;
}

}  // namespace mavo_internal::query
