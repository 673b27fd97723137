#pragma once
// The ops of the replay walk, one at a time, cut to the step's counters and
// each with the version right before it; and the replay of one container's
// whole history into a visitor.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/op.h"
#include "mavo_internal/oplog/replay.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {

// What a walk over a change's ops does with one op, asked before any cut.
enum class OpPick { take, skip, stop };

// The ops of `c` that overlap counters [start, end), each cut to that range
// and given to visit(rich_op) with its own lamport; pick(op) sees each whole
// op first. False once pick says stop or visit returns false.
template <class Pick, class Visit>
bool for_each_cut_op(const change::Change& c, std::int64_t start, std::int64_t end, Pick&& pick, Visit&& visit) {
  const auto& ops = c.ops;
  // The first op whose last counter is not below the start.
  auto it = std::partition_point(ops.begin(), ops.end(), [&](const op::Op& o) {
    return static_cast<std::int64_t>(o.counter) + static_cast<std::int64_t>(o.atom_len()) - 1 < start;
  });
  for (; it != ops.end(); ++it) {
    const op::Op& o = *it;
    const std::int64_t oc = o.counter;
    const auto len = static_cast<std::int64_t>(o.atom_len());
    if (oc >= end) break;
    const OpPick picked = pick(o);
    if (picked == OpPick::stop) return false;
    if (picked == OpPick::skip || oc + len - 1 < start) continue;
    // Mostly the whole op: no cut is built (nor destroyed).
    std::optional<op::Op> cut;
    if (oc < start || oc + len > end) {
      const std::int64_t from = std::max<std::int64_t>(0, start - oc);
      const std::int64_t to = std::min<std::int64_t>(len, end - oc);
      cut.emplace(o.slice(static_cast<std::size_t>(from), static_cast<std::size_t>(to)));
    }
    const op::Op& use = cut ? *cut : o;
    const auto lamport = static_cast<mavo_common::Lamport>(
        static_cast<std::int64_t>(c.lamport) + (static_cast<std::int64_t>(use.counter) - c.id.counter));
    const std::size_t n = use.atom_len();
    const op::RichOp rich(cut ? std::move(*cut) : o, c.id.peer, lamport, c.timestamp, 0, n);
    if (!visit(rich)) return false;
  }
  return true;
}

// `vv`, the version before a step of the change's peer (or before an
// earlier op of that step), extended to the version right before `rich`.
inline const version::VersionVector& raise_to_op(version::VersionVector& vv, const op::RichOp& rich) {
  const mavo_common::Counter counter = rich.raw_op().counter;
  if (counter > 0) {
    const std::pair<mavo_common::PeerID, mavo_common::Counter> raise[] = {{rich.peer(), counter}};
    vv.extend_to_include_vv(raise);
  }
  return vv;
}

// For one step of the walk: keep(op) filters whole ops (before any cut);
// visit(vv, rich_op) gets every kept op, with `vv` (the caller's copy of the
// step's version) extended to the version right before the op.
template <class Keep, class Visit>
void walk_step_ops(const oplog::ReplayStep& step, version::VersionVector& vv, Keep&& keep, Visit&& visit) {
  for_each_cut_op(
      *step.change, step.start, step.end, [&](const op::Op& o) { return keep(o) ? OpPick::take : OpPick::skip; },
      [&](const op::RichOp& rich) {
        visit(raise_to_op(vv, rich), rich);
        return true;
      });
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
