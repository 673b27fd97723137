// Choosing the replay base of a diff and starting the walk from it.
#include "mavo_internal/oplog/replay.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <utility>

#include "base/panic.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/dag/iter.h"

namespace mavo_internal::oplog {

namespace {

using diff_calc::DiffMode;
using mavo_common::CounterSpan;

bool strictly_less(const VersionVector& a, const VersionVector& b) {
  return a.partial_cmp(b) == std::partial_ordering::less;
}

bool inside(const VersionVector& vv, ID id) { return id.counter >= 0 && id.counter < vv.clamped(id.peer); }

// Calls `visit(change)` for every stored change overlapping the span; stops
// with the first error of the store or of the visitor. The visitor answers
// whether to go on.
template <class Visit>
base::Result<bool, MavoError> for_each_change_in(const ChangeStore& store, IdSpan span, Visit&& visit) {
  BASE_TRY(blocks, store.iter_blocks_inner(span, true));
  for (const auto& t : blocks) {
    const auto* changes = t.block->parsed_changes();
    BASE_ASSERT(changes != nullptr, "a block handed out unparsed");
    for (std::size_t i = t.start; i < t.end && i < changes->size(); ++i) {
      BASE_TRY(go_on, visit((*changes)[i]));
      if (!go_on) return false;
    }
  }
  return true;
}

VersionVector vector_or_stop(std::optional<VersionVector> v) {
  if (!v) base::panic("the replay base should be in the dag");
  return std::move(*v);
}

struct Base {
  Frontiers frontiers;
  bool exact = false;
};

// Narrows the common version until no change beyond it misses part of it;
// none when the fallback must decide.
base::Result<std::optional<Base>, MavoError> refine_common_version(const OpLog& log,
                                                                   const VersionVector& from_vv,
                                                                   const VersionVector& to_vv,
                                                                   const VersionVector& merged) {
  using Out = std::optional<Base>;
  const AppDag& dag = log.dag();
  VersionVector common = from_vv.intersection(to_vv);
  if (common.is_empty()) return Out(Base{});
  std::vector<IdSpan> work = merged.sub_iter(common);
  bool unknown = false;
  // Only compared and intersected with, so its map's layout never shows.
  VersionVector before;
  while (!work.empty()) {
    const IdSpan span = work.back();
    work.pop_back();
    BASE_TRY(done, for_each_change_in(log.change_store(), span, [&](const Change& c) -> base::Result<bool, MavoError> {
      BASE_TRY(found, dag.try_frontiers_to_vv_into(c.deps, before));
      if (!found) {
        unknown = true;
        return false;
      }
      const Counter own = std::max(c.id.counter, common.clamped(c.id.peer));
      if (own > 0) {
        const std::pair<PeerID, Counter> raise[] = {{c.id.peer, own}};
        before.extend_to_include_vv(raise);
      }
      if (strictly_less(before, common)) {
        VersionVector old = common;
        common.intersect_with(before);
        if (common.is_empty()) return false;
        old.sub_iter_into(common, work);
      }
      return true;
    }));
    (void)done;
    if (unknown) return Out();
    if (common.is_empty()) return Out(Base{});
  }
  BASE_TRY(f, dag.try_vv_to_frontiers(common));
  BASE_TRY(root, dag.try_frontiers_to_vv(dag.shallow_root_frontiers()));
  if (!root) base::panic("the shallow root should be in the dag");
  if (strictly_less(common, *root)) return Out();
  BASE_TRY(back, dag.try_frontiers_to_vv(f));
  if (back && *back == common) return Out(Base{std::move(f), true});
  return Out();
}

// The intersection of both versions as a base: it holds only ops both have,
// so the walk from it brings exactly the ops one version has and the other
// lacks. Not a version every later change includes, hence never exact.
base::Result<std::optional<Base>, MavoError> intersection_base(const AppDag& dag, const VersionVector& from_vv,
                                                                const VersionVector& to_vv) {
  using Out = std::optional<Base>;
  const VersionVector common = from_vv.intersection(to_vv);
  if (common.is_empty()) return Out(Base{});
  BASE_TRY(f, dag.try_vv_to_frontiers(common));
  BASE_TRY(back, dag.try_frontiers_to_vv(f));
  if (back && *back == common) return Out(Base{std::move(f), false});
  return Out();
}

// Whether "to" adds only ops of the peer of "from"'s one head, right after
// it. Every new change then holds that head or a later op of its peer, so
// none of them forks below "from".
bool extends_own_line(const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv) {
  const ID* head = from_frontiers.as_single();
  if (head == nullptr || head->counter < 0 || head->counter == INT32_MAX) return false;
  if (from_vv.clamped(head->peer) != head->counter + 1) return false;
  for (const auto& [peer, end] : to_vv) {
    if (peer != head->peer && end > from_vv.clamped(peer)) return false;
  }
  return true;
}

}  // namespace

base::Result<std::optional<std::vector<Frontiers>>, MavoError> uncovered_entry_parents(
    const OpLog& log, const VersionVector& from_vv, const Frontiers& from_frontiers,
    const VersionVector& to_vv) {
  using Out = std::optional<std::vector<Frontiers>>;
  std::vector<Frontiers> forks;
  // Nothing lies strictly below the empty version: no change to visit.
  if (from_vv.is_empty()) return Out(std::move(forks));
  bool unknown = false;
  // What "to" adds; one span needs no map to give the order of the visits.
  std::vector<std::pair<PeerID, CounterSpan>> adds;
  for (const IdSpan& s : to_vv.sub_iter(from_vv)) adds.emplace_back(s.peer, s.counter);
  if (adds.size() > 1) {
    adds.clear();
    for (const auto& added : from_vv.diff(to_vv).added) adds.emplace_back(added.first, added.second);
  }
  for (const auto& added : adds) {
    const PeerID peer = added.first;
    const CounterSpan counters = added.second;
    const IdSpan span(peer, counters);
    BASE_TRY(done, for_each_change_in(log.change_store(), span, [&](const Change& c) -> base::Result<bool, MavoError> {
      Frontiers entry;
      if (c.id.counter < counters.start) {
        entry = Frontiers(ID(peer, counters.start - 1));
      } else {
        entry = c.deps;
        if (c.id.counter > 0) entry.push(ID(c.id.peer, c.id.counter - 1));
      }
      if (entry == from_frontiers) return true;
      for (const ID d : entry) {
        if (!inside(from_vv, d)) return true;
      }
      BASE_TRY(vv, log.dag().try_frontiers_to_vv(entry));
      if (!vv) {
        unknown = true;
        return false;
      }
      if (strictly_less(*vv, from_vv)) forks.push_back(std::move(entry));
      return true;
    }));
    (void)done;
    if (unknown) return Out();
  }
  return Out(std::move(forks));
}

base::Result<std::optional<ContainerSet>, MavoError> register_only_concurrency(
    const OpLog& log, const VersionVector& from_vv, const VersionVector& to_vv,
    const std::vector<Frontiers>& fork_points) {
  using Out = std::optional<ContainerSet>;
  const AppDag& dag = log.dag();
  VersionVector lower = from_vv;
  for (const Frontiers& fork : fork_points) {
    BASE_TRY(vv, dag.try_frontiers_to_vv(fork));
    if (!vv) return Out();
    lower.intersect_with(*vv);
  }
  if (strictly_less(lower, VersionVector(dag.shallow_root_vv()))) return Out();
  BASE_TRY(below, log.try_containers_in_spans(from_vv.sub_iter(lower)));
  if (below.empty()) return Out(std::move(below));
  BASE_TRY(above, log.try_containers_in_spans(to_vv.sub_iter(from_vv)));
  for (const ContainerIdx c : below) {
    if (!above.count(c)) continue;
    const auto kind = c.get_type().kind();
    if (kind != mavo_common::ContainerType::Kind::Map && kind != mavo_common::ContainerType::Kind::Counter) {
      return Out();
    }
  }
  return Out(std::move(below));
}

base::Result<ReplayPlan, MavoError> OpLog::try_iter_from_replay_base_causally(
    const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
    const Frontiers& to_frontiers, bool held_base) const {
  return try_iter_from_replay_base_causally(from_vv, from_frontiers, to_vv, to_frontiers,
                                            [held_base]() -> base::Result<bool, MavoError> { return held_base; });
}

base::Result<ReplayPlan, MavoError> OpLog::try_iter_from_replay_base_causally(
    const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
    const Frontiers& to_frontiers, const std::function<base::Result<bool, MavoError>()>& held_base) const {
  const AppDag& dag = *dag_;
  const std::partial_ordering to_from = to_vv.partial_cmp(from_vv);
  // When "to" holds "from" it is their union, but with its own order: the
  // union is made only where that order shows.
  const bool to_holds_from = to_from == std::partial_ordering::greater || to_from == std::partial_ordering::equivalent;
  std::optional<VersionVector> union_vv;
  auto merged = [&]() -> const VersionVector& {
    if (!union_vv) {
      union_vv.emplace(from_vv);
      union_vv->merge(to_vv);
    }
    return *union_vv;
  };
  std::optional<ContainerSet> containers;
  std::optional<Base> base;
  DiffMode mode = DiffMode::Checkout;

  // An import whose forks below the old version meet it only in maps and
  // counters can start at the old version. Only when the new version holds
  // the old one: a walk from the old version never sees what only it has.
  if (to_from == std::partial_ordering::greater && !extends_own_line(from_vv, from_frontiers, to_vv)) {
    BASE_TRY(forks, uncovered_entry_parents(*this, from_vv, from_frontiers, to_vv));
    if (forks && !forks->empty()) {
      BASE_TRY(touched, register_only_concurrency(*this, from_vv, to_vv, *forks));
      if (touched) {
        containers = std::move(touched);
        base = Base{from_frontiers, false};
        mode = DiffMode::ImportGreaterUpdates;
      }
    }
  }

  if (!base) {
    dag::MeetAndMode found;
    if (!to_frontiers.is_empty()) {
      BASE_TRY(m, dag::DagUtils::try_find_meet_and_mode(dag, from_frontiers, to_frontiers));
      found = std::move(m);
    } else {
      found.meet = Frontiers();
    }
    if (found.mode != DiffMode::Checkout) {
      mode = found.mode;
    } else {
      // Greater than or concurrent with: the new version brings something.
      const bool brings_new_ops = to_from == std::partial_ordering::greater || to_from == std::partial_ordering::unordered;
      mode = brings_new_ops ? DiffMode::Import : DiffMode::Checkout;
    }
    if (found.meet) {
      base = Base{std::move(*found.meet), false};
    } else if (!dag.has_shallow_root()) {
      BASE_TRY(holds, held_base());
      if (holds) {
        BASE_TRY(held, intersection_base(dag, from_vv, to_vv));
        base = std::move(held);
      }
    }
    if (!base) {
      BASE_TRY(refined, refine_common_version(*this, from_vv, to_vv, merged()));
      if (refined) {
        base = std::move(refined);
      } else {
        // No critical version (independent roots): replay everything.
        BASE_TRY(critical, dag::DagUtils::try_latest_single_head_critical_version(dag, from_frontiers, to_frontiers));
        base = Base{dag::replay_base_or_empty(critical), false};
      }
    }
  }

  BASE_TRY(start, dag.try_frontiers_to_vv(base->frontiers));
  VersionVector start_vv = vector_or_stop(std::move(start));
  bool exact = false;
  // Nothing lies strictly below the empty version: without a shallow root
  // the comparison is known.
  const bool below_root = !dag.shallow_root_vv().is_empty() &&
                          strictly_less(start_vv, VersionVector(dag.shallow_root_vv()));
  if (below_root) {
    base->frontiers = dag.shallow_root_frontiers();
    BASE_TRY(at_root, dag.try_frontiers_to_vv(base->frontiers));
    start_vv = at_root ? std::move(*at_root) : VersionVector(dag.shallow_root_vv());
  } else {
    exact = base->exact || start_vv.is_empty();
  }

  // One span (an import of one peer's changes) needs no map to keep the
  // order of the walk's start.
  std::vector<IdSpan> spans = (to_holds_from ? to_vv : merged()).sub_iter(start_vv);
  if (to_holds_from && spans.size() > 1) spans = merged().sub_iter(start_vv);
  auto made = [&]() -> base::Result<dag::DagCausalIter<AppDag>, MavoError> {
    if (spans.size() <= 1) return dag::DagCausalIter<AppDag>::try_new(dag, base->frontiers, spans);
    dag::iter::TargetSpans target;
    for (const IdSpan& s : spans) target.insert_or_assign(s.peer, s.counter);
    return dag::DagCausalIter<AppDag>::try_new(dag, base->frontiers, target);
  }();
  BASE_TRY(iter, std::move(made));
  ReplayChanges changes(dag, change_store_, std::move(iter), start_vv, to_holds_from ? to_vv : merged());
  return ReplayPlan{std::move(containers), std::move(start_vv), mode, exact, std::move(changes)};
}

}  // namespace mavo_internal::oplog
