#include "mavo_internal/diff_calc/import_trackers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "mavo_internal/diff_calc/depth_order.h"
#include "mavo_internal/diff_calc/idx_set.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/diff_calc/step_version.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/replay.h"

namespace mavo_internal::diff_calc {

using event::InternalContainerDiff;
using event::InternalDiff;
using version::VersionVector;
using mavo_common::Counter;
using mavo_common::ID;

namespace {

bool is_text(ContainerIdx idx) { return idx.get_type().kind() == mavo_common::ContainerType::Kind::Text; }

}  // namespace

void ImportTextTrackers::clear() {
  held_.restart();
  trackers_.clear();
  touched_.clear();
}

namespace {

// The changes of one peer come in counter order, which is their causal order:
// the steps of the general replay walk, without setting up its graph
// bookkeeping. `integrate(step, version before the step)` answers whether
// to go on; false on a missing node or change (the general walk fails there
// too) or when `integrate` stops. The version is set anew for every change,
// so `integrate` may extend it in place; `version` keeps its storage
// between imports.
template <class Integrate>
bool walk_one_peer(const oplog::OpLog& log, const mavo_common::IdSpan& span, StepVersion& version,
                   Integrate&& integrate) {
  const oplog::AppDag& dag = log.dag();
  const mavo_common::PeerID peer = span.peer;
  const std::int64_t last = span.counter.end;
  std::int64_t at = span.counter.start;
  while (at < last) {
    auto node = dag.try_get(ID(peer, static_cast<Counter>(at)));
    if (!node || !*node) return false;
    auto node_vv = dag.try_ensure_vv_for(**node);
    if (!node_vv) return false;
    const std::int64_t end = std::min<std::int64_t>((**node)->cnt + static_cast<std::int64_t>((**node)->len), last);
    if (end <= at) return false;
    std::int64_t start = at;
    while (true) {
      auto change = log.change_store().get_change(ID(peer, static_cast<Counter>(start)));
      if (!change) return false;
      const std::int64_t change_start = (*change)->id.counter;
      const std::int64_t change_end = change_start + static_cast<std::int64_t>((*change)->atom_len());
      VersionVector& vv = version.at(*node_vv, peer, change_start);
      const oplog::ReplayStep step{std::move(*change), static_cast<Counter>(start), static_cast<Counter>(end), nullptr};
      if (!integrate(step, vv)) return false;
      if (change_end >= end) break;
      start = change_end;
    }
    at = end;
  }
  return true;
}

// The changes of several peers: each peer's in counter order, and a change
// only once every change it depends on has gone, which is a causal order.
// Steps and versions as in `walk_one_peer`; false also when no change can
// go (a version that is not causally closed).
template <class Integrate>
bool walk_peers(const oplog::OpLog& log, const std::vector<mavo_common::IdSpan>& spans, const VersionVector& held,
                StepVersion& version, Integrate&& integrate) {
  const oplog::AppDag& dag = log.dag();
  struct Cursor {
    mavo_common::PeerID peer;
    std::int64_t at;
    std::int64_t last;
  };
  boost::container::small_vector<Cursor, 4> cursors;
  for (const mavo_common::IdSpan& s : spans) {
    if (s.counter.start < s.counter.end) cursors.push_back({s.peer, s.counter.start, s.counter.end});
  }
  // How far the walk has brought a peer.
  auto reached = [&](mavo_common::PeerID p) -> std::int64_t {
    for (const Cursor& c : cursors) {
      if (c.peer == p) return c.at;
    }
    return held.clamped(p);
  };
  while (true) {
    bool moved = false;
    bool done = true;
    for (Cursor& c : cursors) {
      while (c.at < c.last) {
        done = false;
        const ID id(c.peer, static_cast<Counter>(c.at));
        auto change = log.change_store().get_change(id);
        if (!change) return false;
        bool ready = true;
        for (const ID d : (*change)->deps) {
          if (!(std::int64_t{d.counter} < reached(d.peer))) {
            ready = false;
            break;
          }
        }
        if (!ready) break;
        auto node = dag.try_get(id);
        if (!node || !*node) return false;
        auto node_vv = dag.try_ensure_vv_for(**node);
        if (!node_vv) return false;
        const std::int64_t node_end =
            std::min<std::int64_t>((**node)->cnt + static_cast<std::int64_t>((**node)->len), c.last);
        const std::int64_t change_start = (*change)->id.counter;
        const std::int64_t change_end = change_start + static_cast<std::int64_t>((*change)->atom_len());
        const std::int64_t end = std::min(node_end, change_end);
        if (end <= c.at) return false;
        VersionVector& vv = version.at(*node_vv, c.peer, change_start);
        const oplog::ReplayStep step{std::move(*change), static_cast<Counter>(c.at), static_cast<Counter>(end),
                                     nullptr};
        if (!integrate(step, vv)) return false;
        c.at = end;
        moved = true;
      }
    }
    if (done) return true;
    if (!moved) return false;
  }
}

}  // namespace

bool ImportTextTrackers::catch_up(oplog::OpLog& log, const std::vector<mavo_common::IdSpan>& spans,
                                  const VersionVector& to_vv, ContainerIdx first_idx, RichtextCrdtParts* first) {
  const VersionVector& from = *held_.held_vv();
  // The held version is never above "to": nothing new means the same version.
  if (spans.empty()) return true;
  // Most changes touch one text: no hash table is cleared per step, nor
  // made per import.
  IdxSet& visited = visited_;
  // Runs of ops mostly share a text: its tracker is looked up, and checked
  // out, once per run.
  std::optional<ContainerIdx> last = first_idx;
  RichtextCrdtParts* parts = first;
  bool checked_out = false;
  bool failed = false;
  // `step_vv` is the version before the step, raised to an op only where a
  // checkout reads it.
  auto integrate = [&](const oplog::ReplayStep& step, VersionVector& step_vv) {
    visited.clear();
    checked_out = false;
    for_each_cut_op(
        *step.change, step.start, step.end,
        [&](const op::Op& o) {
          if (!last || o.container != *last) {
            last = o.container;
            auto it = is_text(o.container) ? trackers_.find(o.container) : trackers_.end();
            parts = it == trackers_.end() ? nullptr : &it.value();
            checked_out = false;
          }
          return parts == nullptr ? OpPick::skip : OpPick::take;
        },
        [&](const op::RichOp& op) {
          // Each change's ops are integrated at the version right before it.
          if (!checked_out) {
            if (visited.insert(*last)) parts->tracker->checkout_for_op(raise_to_op(step_vv, op));
            checked_out = true;
          }
          ++ops_integrated_;
          if (!RichtextDiffCalculator::apply_crdt_op_to_tracker(log, *parts, op)) failed = true;
          return !failed;
        });
    return !failed;
  };
  StepVersion version(step_vv_, step_built_);
  if (spans.size() == 1) {
    if (!walk_one_peer(log, spans.front(), version, integrate)) return false;
  } else if (!walk_peers(log, spans, from, version, integrate)) {
    return false;
  }
  held_.walked_to(to_vv);
  return true;
}

std::optional<std::vector<InternalContainerDiff>> ImportTextTrackers::try_diff(oplog::OpLog& log,
                                                                             const ContainerSet& affected,
                                                                             const std::vector<mavo_common::IdSpan>& added,
                                                                             const DiffCalcVersionInfo& info) {
  using Out = std::optional<std::vector<InternalContainerDiff>>;
  touched_.clear();
  if (epoch_ != log.history_epoch()) {
    clear();
    epoch_ = log.history_epoch();
  }
  // A shallow history is seeded and clamped: always the fresh calculation.
  if (log.dag().has_shallow_root()) {
    clear();
    return Out();
  }
  if (affected.empty()) return Out();
  if (!std::all_of(affected.begin(), affected.end(), is_text)) return Out();
  // A fresh calculator orders equal depths by its walk: leave those to it.
  const auto sorted = by_distinct_depth(affected, log.arena());
  if (!sorted) return Out();
  const auto& order = *sorted;
  const VersionVector* held = held_.held_vv();
  // Mostly the last import's "to" is this one's "from": the caller's spans
  // are then the ones to catch up on.
  const bool held_is_from = held != nullptr && *held == info.from_vv;
  if (!held_is_from && (held == nullptr || !le(*held, info.from_vv))) {
    clear();
    held = held_.held_vv();
  }
  // Each tracker is found once; a build may move the others, which are
  // then found again.
  boost::container::small_vector<RichtextCrdtParts*, 4> found;
  bool built_any = false;
  for (const auto& [depth, idx] : order) {
    if (auto it = trackers_.find(idx); it != trackers_.end()) {
      found.push_back(&it.value());
      continue;
    }
    auto built = RichtextDiffCalculator::build_full_crdt_tracker(idx, log, *held);
    if (!built) {
      clear();
      return Out();
    }
    trackers_.emplace(idx, std::move(*built));
    built_any = true;
    found.push_back(nullptr);
  }
  if (built_any) {
    for (std::size_t k = 0; k < order.size(); ++k) found[k] = &trackers_.find(order[k].second).value();
  }
  const std::vector<mavo_common::IdSpan>* spans = &added;
  if (!held_is_from) {
    spans_.clear();
    info.to_vv.sub_iter_into(*held, spans_);
    spans = &spans_;
  }
  if (!catch_up(log, *spans, info.to_vv, order.front().second, found.front())) {
    clear();
    return Out();
  }
  // Records are built in place: every move of a delta rebuilds the empty
  // tree it leaves behind.
  std::vector<InternalContainerDiff> out;
  out.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ContainerIdx idx = order[k].second;
    auto d = RichtextDiffCalculator::tracker_diff(idx, log, *found[k], info);
    if (!d) {
      clear();
      return Out();
    }
    if (d->is_empty()) continue;
    InternalContainerDiff& record = out.emplace_back();
    record.idx = idx;
    record.revived = false;
    record.diff.emplace_internal(std::in_place_type<delta::RichtextChunkRope>, std::move(*d));
    record.mode = DiffMode::Checkout;
  }
  for (const auto& [depth, idx] : order) touched_.push_back(idx);
  return Out(std::move(out));
}

}  // namespace mavo_internal::diff_calc
