/*
 * Gathers the ops of a map or a counter container and turns them into one diff between two
 * versions. Both calculators collect in apply_change and answer in calculate_diff. For maps the
 * mode picks the path: from ImportGreaterUpdates upward the gathered writes are themselves the
 * diff, while below it only the touched keys are kept and the history cache names the winners. The
 * counter side stores its deltas by op id and sums those lying between the two versions, so
 * calculate_diff leaves them in place.
 */
#include "mavo_internal/diff_calc/map_counter.h"

#include <vector>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/history_cache/oplog_history.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc {

using mavo_common::InternalString;
using mavo_common::MavoError;
using version::VersionVector;

void MapDiffCalculator::start_tracking(const oplog::OpLog&, const VersionVector&, DiffMode mode) {
  changed_.clear();
  mode_ = mode;
}

base::Result<void, MavoError> MapDiffCalculator::apply_change(const oplog::OpLog&, const op::RichOp& op,
                                                              const VersionVector*) {
  const auto* set = op.raw_op().content.get_if<container::map::MapSet>();
  if (!set) base::panic("internal error: a map calculator got an op of another kind");
  // In the lower modes the key alone matters, since calculate_diff asks the history for the
  // winner. Repeated writes to one key leave a single placeholder.
  if (mode_ < DiffMode::ImportGreaterUpdates) {
    changed_.try_emplace(set->key, std::nullopt);
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  // The write competes with the lamport of the op's first covered atom: lamport 40 with start 2
  // gives 42.
  delta::MapValue candidate{set->value,
                            static_cast<mavo_common::Lamport>(op.lamport() + op.start()), op.peer()};
  auto it = changed_.find(set->key);
  if (it == changed_.end()) {
    changed_.emplace(set->key, std::move(candidate));
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  // Lamports are compared first and the peer breaks ties, so a stored (7, peer 3) yields to (7,
  // peer 5) but holds against (6, peer 9). The result therefore doesn't depend on the order in
  // which ops arrive.
  std::optional<delta::MapValue>& stored = it.value();
  // An equal (lamport, peer) is the same write again: it replaces.
  if (!stored || std::pair(stored->lamp, stored->peer) <= std::pair(candidate.lamp, candidate.peer)) {
    stored = std::move(candidate);
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

CalcResult MapDiffCalculator::calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                                             const OnNewContainer& on_new_container) {
  if (mode_ >= DiffMode::ImportGreaterUpdates) {
    delta::MapDelta d;
    d.updated = std::move(changed_);
    // A moved-from map has no guaranteed content, so it is emptied explicitly before the next
    // round.
    changed_.clear();
    const DiffMode m = mode_;
    return std::pair(event::InternalDiff::Map(std::move(d)), m);
  }
  std::vector<InternalString> keys;
  keys.reserve(changed_.size());
  for (const auto& [k, v] : changed_) keys.push_back(k);
  changed_.clear();
  delta::MapDelta d;
  // The guard is held until the function returns because cache and checkout point into the locked
  // object. The on_new_container calls below run under it too.
  auto g = log.history_cache().lock();
  auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(g->get());
  if (!real) return base::Err(MavoError::Unknown("the op log has no history cache for map diffs"));
  history_cache::ContainerHistoryCache& cache = real->cache();
  // Seeding and building come before checkout_cache(), whose result is required to be non-null.
  cache.ensure_shallow_map_seeded(idx);
  cache.build_missing_caches();
  history_cache::ForCheckout* checkout = cache.checkout_cache();
  BASE_ASSERT(checkout != nullptr, "internal error: the checkout cache exists once built");
  history_cache::OpLogStoredHistory history(log);
  auto winners = checkout->map.changed_winners_for_keys(idx, info.from_vv, info.to_vv, std::move(keys), history);
  if (!winners) return base::Err(std::move(winners).error());
  for (auto& [key, winner] : *winners) {
    // A key without a winner at the target version is still reported, as an empty entry. A winner
    // that carries no value is different: it goes out below with its lamport and peer.
    if (!winner) {
      d.updated.insert_or_assign(key, std::nullopt);
      continue;
    }
    // The child id points into the winner's value, so it must be reported before that value is
    // moved into the delta.
    if (winner->value) {
      if (const mavo_common::ContainerID* child = winner->value->as_container()) on_new_container(*child);
    }
    d.updated.insert_or_assign(key, delta::MapValue{std::move(winner->value), winner->lamport, winner->peer});
  }
  return std::pair(event::InternalDiff::Map(std::move(d)), DiffMode::Checkout);
}

void MapDiffCalculator::finish_this_round() {
  changed_.clear();
  mode_ = DiffMode::Checkout;
}

base::Result<void, MavoError> CounterDiffCalculator::apply_change(const oplog::OpLog&, const op::RichOp& op,
                                                                  const VersionVector*) {
  const auto* future = op.raw_op().content.get_if<op::content::FutureInnerContent>();
  const auto* delta = future ? std::get_if<op::content::CounterDelta>(&future->v) : nullptr;
  if (!delta) base::panic("internal error: a counter calculator got an op of another kind");
  // Keyed by the id of the first covered atom, so an op that is fed twice replaces its delta
  // instead of being counted twice.
  const mavo_common::ID key(op.peer(), op.raw_op().counter + static_cast<mavo_common::Counter>(op.start()));
  ops_.insert_or_assign(key, delta->v);
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// Undoes what only the old version has and adds what only the new one has. From {A:5, B:1} to
// {A:3, B:4}, the deltas of A at counters 3 and 4 are subtracted and those of B at 1, 2 and 3 are
// added.
CalcResult CounterDiffCalculator::calculate_diff(ContainerIdx, oplog::OpLog&, const DiffCalcVersionInfo& info,
                                                 const OnNewContainer&) {
  double sum = 0.0;
  auto range = [&](mavo_common::PeerID peer, mavo_common::Counter from, mavo_common::Counter to, double sign) {
    // The range is half-open, [from, to), and relies on ops_ being sorted by peer and then
    // counter.
    for (auto it = ops_.lower_bound(mavo_common::ID(peer, from));
         it != ops_.end() && it->first < mavo_common::ID(peer, to); ++it) {
      sum += sign * it->second;
    }
  };
  for (const auto& [peer, f] : info.from_vv) {
    if (f <= 0) continue;
    const mavo_common::Counter t = info.to_vv.clamped(peer);
    if (t < f) range(peer, t, f, -1.0);
  }
  for (const auto& [peer, t] : info.to_vv) {
    if (t <= 0) continue;
    const mavo_common::Counter f = info.from_vv.clamped(peer);
    if (f < t) range(peer, f, t, 1.0);
  }
  return std::pair(event::InternalDiff::Counter(sum), DiffMode::Linear);
}

}  // namespace mavo_internal::diff_calc
