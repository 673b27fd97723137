#pragma once
// The ops of the replay walk, one at a time, cut to the step's counters and
// each with the version right before it; and the replay of one container's
// whole history into a visitor.
#include <algorithm>
#include <cstdint>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/op.h"
#include "mavo_internal/oplog/replay.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {

// For one step of the walk: keep(op) filters whole ops (before any cut);
// visit(vv, rich_op) gets every kept op, with `vv` (the caller's copy of the
// step's version) extended to the version right before the op.
template <class Keep, class Visit>
void walk_step_ops(const oplog::ReplayStep& step, version::VersionVector& vv, Keep&& keep, Visit&& visit) {
  const change::Change& c = *step.change;
  const auto& ops = c.ops;
  const std::int64_t start = step.start;
  const std::int64_t end = step.end;
  // The first op whose last counter is not below the start.
  auto it = std::partition_point(ops.begin(), ops.end(), [&](const op::Op& o) {
    return static_cast<std::int64_t>(o.counter) + static_cast<std::int64_t>(o.atom_len()) - 1 < start;
  });
  for (; it != ops.end(); ++it) {
    const op::Op& o = *it;
    const std::int64_t oc = o.counter;
    const auto len = static_cast<std::int64_t>(o.atom_len());
    if (oc >= end) break;
    if (!keep(o)) continue;
    if (oc + len - 1 < start) continue;
    op::Op cut;
    const op::Op* use = &o;
    if (oc < start || oc + len > end) {
      const std::int64_t from = std::max<std::int64_t>(0, start - oc);
      const std::int64_t to = std::min<std::int64_t>(len, end - oc);
      cut = o.slice(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
      use = &cut;
    }
    if (use->counter > 0) {
      const std::pair<mavo_common::PeerID, mavo_common::Counter> raise[] = {{c.id.peer, use->counter}};
      vv.extend_to_include_vv(raise);
    }
    const auto lamport = static_cast<mavo_common::Lamport>(
        static_cast<std::int64_t>(c.lamport) + (static_cast<std::int64_t>(use->counter) - c.id.counter));
    op::RichOp rich(*use, c.id.peer, lamport, c.timestamp, 0, use->atom_len());
    visit(static_cast<const version::VersionVector&>(vv), rich);
  }
}

class RebuildOpVisitor {
 public:
  virtual ~RebuildOpVisitor() = default;
  // One op with the version right before it; an error ends the replay.
  virtual base::Result<void, mavo_common::MavoError> visit(const version::VersionVector& vv,
                                                           const op::RichOp& op) = 0;
};

// Replays every op of the container from the empty version up to `to_vv`.
base::Result<void, mavo_common::MavoError> replay_container_ops_from_empty(ContainerIdx idx,
                                                                          const oplog::OpLog& log,
                                                                          const version::VersionVector& to_vv,
                                                                          RebuildOpVisitor& visitor);

}  // namespace mavo_internal::diff_calc
