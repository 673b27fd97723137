#include "mavo_internal/diff_calc/diff_calculator.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/hash_map.h"
#include "base/success.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/diff_calc/depth_order.h"
#include "mavo_internal/diff_calc/idx_set.h"
#include "mavo_internal/diff_calc/import_trackers.h"
#include "mavo_internal/diff_calc/list.h"
#include "mavo_internal/diff_calc/map_counter.h"
#include "mavo_internal/diff_calc/movable_list.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/diff_calc/richtext.h"
#include "mavo_internal/diff_calc/tree/tree_diff_calculator.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/replay.h"

namespace mavo_internal::diff_calc {

using event::InternalContainerDiff;
using event::InternalDiff;
using mavo_common::ContainerID;
using mavo_common::MavoError;
using version::Frontiers;
using version::VersionVector;
using Kind = ContainerDiffCalculator::Kind;

namespace {

template <class T>
using Result = base::Result<T, MavoError>;

Kind kind_of(ContainerIdx idx) {
  switch (idx.get_type().kind()) {
    case mavo_common::ContainerType::Kind::Map: return Kind::Map;
    case mavo_common::ContainerType::Kind::List: return Kind::List;
    case mavo_common::ContainerType::Kind::Text: return Kind::Richtext;
    case mavo_common::ContainerType::Kind::Tree: return Kind::Tree;
    case mavo_common::ContainerType::Kind::MovableList: return Kind::MovableList;
    case mavo_common::ContainerType::Kind::Counter: return Kind::Counter;
    case mavo_common::ContainerType::Kind::Unknown: return Kind::Unknown;
  }
  return Kind::Unknown;
}

// The per-kind calculators.
std::unique_ptr<DiffCalculatorTrait> new_kind_calculator(Kind kind, ContainerIdx idx, bool starts_linear) {
  switch (kind) {
    case Kind::Map: return std::make_unique<MapDiffCalculator>(idx);
    case Kind::List: return std::make_unique<ListDiffCalculator>();
    case Kind::Richtext:
      if (starts_linear) return std::make_unique<RichtextDiffCalculator>(RichtextDiffCalculator::StartsLinear{});
      return std::make_unique<RichtextDiffCalculator>();
    case Kind::Tree: return std::make_unique<tree::TreeDiffCalculator>(idx);
    case Kind::MovableList: return std::make_unique<MovableListDiffCalculator>();
    case Kind::Counter: return std::make_unique<CounterDiffCalculator>(idx);
    case Kind::Unknown: return nullptr;
  }
  return nullptr;
}

bool diff_is_empty(const InternalDiff& d) {
  switch (d.kind()) {
    case InternalDiff::Kind::ListRaw: return d.as_list_raw()->vec.empty();
    case InternalDiff::Kind::RichtextRaw: return d.as_richtext_raw()->is_empty();
    case InternalDiff::Kind::Map: return d.as_map()->updated.empty();
    case InternalDiff::Kind::Tree: return d.as_tree()->diff.empty();
    case InternalDiff::Kind::MovableList: {
      const auto* m = d.as_movable_list();
      return m->list.vec.empty() && m->elements.empty();
    }
    case InternalDiff::Kind::Counter: return *d.as_counter() == 0.0;  // NaN is a change
    case InternalDiff::Kind::Unknown: return true;
  }
  return true;
}

bool strictly_less(const VersionVector& a, const VersionVector& b) {
  return a.partial_cmp(b) == std::partial_ordering::less;
}

// The kinds whose calculators keep whether ops below "from" were replayed.
bool marks_replay(Kind kind) { return kind == Kind::List || kind == Kind::MovableList || kind == Kind::Richtext; }

// The diff of one peer's changes right after the only head of "from" when
// all their ops are on one text: what the general walk gives in linear mode
// (from that head, change by change, the ops cut alike), without its graph
// search and bookkeeping. "from_vv" is the version of "from_frontiers".
// False wherever the general path might decide otherwise or fail: it then
// runs. `touched` gets the text, `out` its record unless it is empty.
bool linear_one_text(oplog::OpLog& log, const VersionVector& from_vv, const Frontiers& from_frontiers,
                     const VersionVector& to_vv, const Frontiers& to_frontiers, std::vector<InternalContainerDiff>& out,
                     ContainerIdx& touched) {
  const mavo_common::ID* head = from_frontiers.as_single();
  const mavo_common::ID* target = to_frontiers.as_single();
  if (head == nullptr || target == nullptr || head->peer != target->peer || head->counter >= target->counter) {
    return false;
  }
  const oplog::AppDag& dag = log.dag();
  if (dag.has_shallow_root() || head->counter < 0 || head->counter == INT32_MAX) return false;
  const mavo_common::PeerID peer = head->peer;
  const std::int64_t first = from_vv.clamped(peer);
  const std::int64_t last = to_vv.clamped(peer);
  if (first != std::int64_t{head->counter} + 1 || last <= first) return false;
  // "to" holds "from" and adds only ops of the head's peer.
  for (const auto& [p, end] : to_vv) {
    if (p != peer && end != from_vv.clamped(p)) return false;
  }
  for (const auto& [p, end] : from_vv) {
    if (p != peer && end != to_vv.clamped(p)) return false;
  }
  // Both heads in one node, "from" below "to": the search's first shortcut
  // answers linear from "from" there, so it is not run.
  // A peer's nodes split its counters into disjoint runs, so the head lies
  // in the target's node exactly when that node starts at or below it.
  std::optional<oplog::AppDagNode> target_node;
  {
    auto t = dag.try_get(*target);
    if (t && *t && (**t)->peer == peer && (**t)->cnt <= head->counter) target_node = std::move(**t);
  }
  if (!target_node) {
    auto found = dag::DagUtils::try_find_meet_and_mode(dag, from_frontiers, to_frontiers);
    if (!found || found->mode != DiffMode::Linear || !found->meet || !(*found->meet == from_frontiers)) return false;
  }

  const SharedArena& arena = log.arena();
  // Only the linear delta is needed: no calculator is built around it.
  std::optional<RichtextDiffCalculator::Linear> linear;
  ContainerIdx idx;
  std::int64_t at = first;
  while (at < last) {
    // The first step lies in the heads' node when they share one.
    std::optional<oplog::AppDagNode> node;
    if (at == first && target_node) {
      node = std::move(target_node);
    } else {
      auto found = dag.try_get(mavo_common::ID(peer, static_cast<mavo_common::Counter>(at)));
      if (!found || !*found) return false;
      node = std::move(*found);
    }
    if (!dag.try_ensure_vv_for(*node)) return false;
    const std::int64_t end = std::min<std::int64_t>((*node)->cnt + static_cast<std::int64_t>((*node)->len), last);
    if (end <= at) return false;
    std::int64_t start = at;
    while (true) {
      auto change = log.change_store().get_change(mavo_common::ID(peer, static_cast<mavo_common::Counter>(start)));
      if (!change) return false;
      const change::Change& c = **change;
      const std::int64_t change_end = std::int64_t{c.id.counter} + static_cast<std::int64_t>(c.atom_len());
      // The step's ops as walk_step_ops cuts them; a linear text reads no
      // version, so none is built.
      const bool walked = for_each_cut_op(
          c, start, end,
          [&](const op::Op& o) {
            const bool text = o.container.get_type().kind() == mavo_common::ContainerType::Kind::Text;
            return text && (!linear || o.container == idx) ? OpPick::take : OpPick::stop;
          },
          [&](const op::RichOp& rich) {
            if (!linear) {
              idx = rich.raw_op().container;
              auto depth = arena.get_depth(idx);
              if (!depth || !*depth) return false;
              linear.emplace();
            }
            return bool(RichtextDiffCalculator::apply_linear(log, *linear, rich));
          });
      if (!walked) return false;
      if (change_end >= end) break;
      start = change_end;
    }
    at = end;
  }
  // A known depth means the arena holds the index, so its id is there too.
  if (!linear) return false;
  // A linear calculator's diff is its delta, whatever the versions: taken
  // as it is.
  delta::RichtextChunkRope& delta = linear->delta;
  touched = idx;
  if (delta.is_empty()) return true;
  InternalContainerDiff& record = out.emplace_back();
  record.idx = idx;
  record.revived = false;
  record.diff.emplace_internal(std::in_place_type<delta::RichtextChunkRope>, std::move(delta));
  record.mode = DiffMode::Linear;
  return true;
}

}  // namespace

// ---- ContainerDiffCalculator ----

ContainerDiffCalculator::ContainerDiffCalculator(ContainerIdx idx, bool starts_linear)
    : kind_(kind_of(idx)), inner_(new_kind_calculator(kind_, idx, starts_linear)) {}

void ContainerDiffCalculator::start_tracking(const oplog::OpLog& log, const VersionVector& vv, DiffMode mode) {
  if (inner_) inner_->start_tracking(log, vv, mode);
}

Result<void> ContainerDiffCalculator::apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                   const VersionVector* vv) {
  if (!inner_) BASE_RETURN_OK(Result<void>);
  return inner_->apply_change(log, op, vv);
}

CalcResult ContainerDiffCalculator::calculate_diff(ContainerIdx idx, oplog::OpLog& log,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnNewContainer& on_new_container) {
  if (!inner_) return std::pair(InternalDiff::Unknown(), DiffMode::Checkout);
  return inner_->calculate_diff(idx, log, info, on_new_container);
}

void ContainerDiffCalculator::finish_this_round() {
  if (inner_) inner_->finish_this_round();
}

void ContainerDiffCalculator::set_replayed_before_from() {
  switch (kind_) {
    case Kind::List: static_cast<ListDiffCalculator&>(*inner_).set_replayed_before_from(); break;
    case Kind::MovableList: static_cast<MovableListDiffCalculator&>(*inner_).set_replayed_before_from(); break;
    // Only in its tracker mode.
    case Kind::Richtext: static_cast<RichtextDiffCalculator&>(*inner_).set_replayed_before_from(); break;
    default: break;
  }
}

// ---- DiffCalculator ----

DiffCalculator::Calculators& DiffCalculator::calculators() {
  if (!calculators_) calculators_.emplace();
  return *calculators_;
}

const DiffCalculator::Entry* DiffCalculator::find_calc(ContainerIdx idx) const {
  if (!calculators_) return nullptr;
  auto it = calculators_->find(idx);
  return it == calculators_->end() ? nullptr : &it->second;
}

DiffCalculator::Entry* DiffCalculator::find_calc(ContainerIdx idx) {
  return const_cast<Entry*>(std::as_const(*this).find_calc(idx));
}

void DiffCalculator::drop_calc(ContainerIdx idx) {
  if (calculators_) calculators_->erase(idx);
}

DiffCalculator::Entry& DiffCalculator::get_or_create_calc(ContainerIdx idx, std::optional<Depth> depth,
                                                          bool starts_linear) {
  Calculators& calcs = calculators();
  auto it = calcs.find(idx);
  if (it == calcs.end()) it = calcs.emplace(idx, Entry{depth, ContainerDiffCalculator(idx, starts_linear)}).first;
  return it.value();
}

bool DiffCalculator::needs_no_replay_below(const ContainerSet& touched, const VersionVector& common,
                                           const SharedArena& arena, base::HashMap<ContainerIdx, VersionVector>& held) {
  // Else the diff's order would depend on where the walk starts.
  const auto order = by_distinct_depth(touched, arena);
  if (!order) return false;
  for (const auto& [depth, idx] : *order) {
    switch (kind_of(idx)) {
      // Their diffs read the history cache or only the ops between the two
      // versions, never a tracker.
      case Kind::Map:
      case Kind::Counter:
      case Kind::Tree:
      case Kind::Unknown: continue;
      case Kind::List:
      case Kind::Richtext: break;
      // Its element table holds every element the walk touched.
      case Kind::MovableList: return false;
    }
    Entry* found = find_calc(idx);
    if (found == nullptr) return false;
    DiffCalculatorTrait* inner = found->calc.inner();
    const HeldHistory* history = nullptr;
    if (kind_of(idx) == Kind::List) {
      history = &static_cast<ListDiffCalculator*>(inner)->held_history();
    } else if (const auto* crdt = std::get_if<RichtextDiffCalculator::Crdt>(
                   &static_cast<RichtextDiffCalculator*>(inner)->mode())) {
      history = &crdt->held;
    }
    if (history == nullptr || !history->covers(common)) return false;
    held.insert_or_assign(idx, *history->held_vv());
  }
  return true;
}

bool DiffCalculator::holds_history_below(const VersionVector& common) {
  if (!calculators_) return false;
  for (auto it = calculators_->begin(); it != calculators_->end(); ++it) {
    ContainerDiffCalculator& calc = it.value().calc;
    const HeldHistory* history = nullptr;
    if (calc.kind() == Kind::List) {
      history = &static_cast<ListDiffCalculator*>(calc.inner())->held_history();
    } else if (calc.kind() == Kind::Richtext) {
      if (const auto* crdt =
              std::get_if<RichtextDiffCalculator::Crdt>(&static_cast<RichtextDiffCalculator*>(calc.inner())->mode())) {
        history = &crdt->held;
      }
    }
    if (history != nullptr && history->covers(common)) return true;
  }
  return false;
}

ContainerFilter DiffCalculator::only(std::vector<ContainerIdx> idxs) {
  std::set<ContainerIdx> accepted(idxs.begin(), idxs.end());
  return [accepted = std::move(accepted)](ContainerIdx idx) {
    // A negative index is never accepted.
    return (idx.raw() & 0x80000000u) == 0 && accepted.count(idx) > 0;
  };
}

Result<std::pair<std::vector<InternalContainerDiff>, DiffMode>> DiffCalculator::try_calc_diff_internal(
    oplog::OpLog& log, const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
    const Frontiers& to_frontiers, const ContainerFilter* filter, ImportTextTrackers* kept,
    const std::partial_ordering* order) {
  using Out = std::pair<std::vector<InternalContainerDiff>, DiffMode>;
  if (order != nullptr ? *order == std::partial_ordering::equivalent : from_vv == to_vv) return Out({}, DiffMode::Linear);

  // Trackers holding the whole history need only the new ops: neither the
  // replay base nor the walk from it. Only where the walk would not be
  // linear, so every text calculator would track in full; the mode is then
  // Import or ImportGreaterUpdates, which no text state tells apart. A
  // linear walk needs one head on each side, both of one peer: the meet of
  // two heads of different peers is found only below one of them.
  const auto may_be_linear = [&]() {
    if (from_frontiers.len() >= 2 || to_frontiers.len() >= 2) return false;
    const mavo_common::ID* f = from_frontiers.as_single();
    const mavo_common::ID* t = to_frontiers.as_single();
    return f == nullptr || t == nullptr || f->peer == t->peer;
  };
  if (kept != nullptr && filter == nullptr && !may_be_linear() &&
      (order != nullptr ? *order : to_vv.partial_cmp(from_vv)) == std::partial_ordering::greater) {
    const std::vector<mavo_common::IdSpan>& added = kept->added(from_vv, to_vv);
    auto touched = log.try_containers_in_spans(added);
    if (touched) {
      const DiffCalcVersionInfo info{from_vv, to_vv, from_frontiers, to_frontiers, from_vv, false};
      if (auto served = kept->try_diff(log, *touched, added, info)) {
        served_.assign(kept->touched().begin(), kept->touched().end());
        return Out(std::move(*served), DiffMode::Import);
      }
    }
  }

  if (filter == nullptr && retain_mode_.kind == RetainMode::Kind::Once && !retain_mode_.used) {
    std::vector<InternalContainerDiff> out;
    ContainerIdx text;
    if (linear_one_text(log, from_vv, from_frontiers, to_vv, to_frontiers, out, text)) {
      retain_mode_.used = true;
      served_.assign(1, text);
      return Out(std::move(out), DiffMode::Linear);
    }
  }

  // The containers the two versions differ in.
  auto differing = [&]() -> Result<ContainerSet> {
    std::vector<mavo_common::IdSpan> spans = from_vv.sub_iter(to_vv);
    to_vv.sub_iter_into(from_vv, spans);
    return log.try_containers_in_spans(spans);
  };
  std::optional<ContainerSet> affected;
  base::HashMap<ContainerIdx, VersionVector> held;
  std::optional<bool> held_base;
  const bool persistent = retain_mode_.kind == RetainMode::Kind::Persistent && !log.dag().has_shallow_root();
  const VersionVector common = persistent ? from_vv.intersection(to_vv) : VersionVector();
  auto decide_held_base = [&]() -> Result<bool> {
    if (held_base) return *held_base;
    auto touched = differing();
    if (!touched) return base::Err(std::move(touched).error());
    held_base = needs_no_replay_below(*touched, common, log.arena(), held);
    if (!*held_base) held.clear();
    affected = std::move(*touched);
    return *held_base;
  };
  // Where a tracker may hold ops the walk brings, the walk must know before
  // it starts; otherwise only the replay base may ask, and often does not.
  if (persistent && holds_history_below(common)) {
    auto decided = decide_held_base();
    if (!decided) return base::Err(std::move(decided).error());
  }
  const std::function<Result<bool>()> ask_held_base = [&]() -> Result<bool> {
    if (!persistent) return false;
    return decide_held_base();
  };

  auto plan = log.try_iter_from_replay_base_causally(from_vv, from_frontiers, to_vv, to_frontiers, ask_held_base);
  if (!plan) return base::Err(std::move(plan).error());
  const std::optional<ContainerSet>& replayed = plan->containers;
  const VersionVector& base_vv = plan->start_vv;
  const DiffMode mode = plan->mode;

  // Only the containers the two versions differ in, when the replay starts
  // elsewhere than at "from".
  if (base_vv == from_vv) {
    affected.reset();
  } else if (!affected) {
    auto touched = differing();
    if (!touched) return base::Err(std::move(touched).error());
    affected = std::move(*touched);
  }

  DiffMode tracking = DiffMode::Checkout;
  if (retain_mode_.kind == RetainMode::Kind::Once) {
    if (retain_mode_.used) {
      return base::Err(MavoError::Unknown("DiffCalculator with retain_mode Once can only be used once"));
    }
    retain_mode_.used = true;
    tracking = mode;
  }

  const SharedArena& arena = log.arena();
  std::vector<ContainerIdx> started;
  IdxSet started_set;
  std::optional<MavoError> failed;
  ContainerIdx failed_idx;

  // Reused across steps: the walk is allocation-bound otherwise.
  IdxSet visited;
  IdxSet marked;
  while (auto step = plan->changes.next()) {
    if (!*step) return base::Err(std::move(*step).error());
    // The step's version, extended in place: the walk rebuilds it for the next step.
    VersionVector& vv = plan->changes.step_vv();
    visited.clear();
    const mavo_common::PeerID peer = (*step)->change->id.peer;
    walk_step_ops(
        **step, vv,
        [&](const op::Op& o) {
          if (failed) return false;
          if (affected && affected->count(o.container) == 0) return false;
          return filter == nullptr || (*filter)(o.container);
        },
        [&](const VersionVector& before, const op::RichOp& op) {
          if (failed) return;
          const ContainerIdx idx = op.raw_op().container;
          auto depth = arena.get_depth(idx);
          if (!depth) {
            failed = std::move(depth).error();
            failed_idx = idx;
            return;
          }
          const bool starting = !started_set.contains(idx);
          const bool import = starting && replayed && !replayed->empty() && replayed->count(idx) > 0;
          const DiffMode start_mode = import ? DiffMode::Import : tracking;
          // A new calculator is started right away, in this mode.
          Entry& entry = get_or_create_calc(idx, *depth, starting && start_mode == DiffMode::Linear);
          if (entry.depth != *depth) entry.depth = *depth;
          if (starting) {
            started_set.insert(idx);
            started.push_back(idx);
            entry.calc.start_tracking(log, base_vv, start_mode);
          }
          // The mark only ever goes on within one calculation: once set, the
          // version comparison for the container's later ops is skipped.
          if (marks_replay(entry.calc.kind()) && !marked.contains(idx) && (!replayed || replayed->count(idx) > 0) &&
              strictly_less(before, from_vv)) {
            entry.calc.set_replayed_before_from();
            marked.insert(idx);
          }
          if (entry.calc.kind() == Kind::Map) {
            const std::int64_t last = std::int64_t{op.raw_op().counter} + static_cast<std::int64_t>(op.end()) - 1;
            // Inside both versions: the winner cannot change.
            if (last >= 0 && from_vv.clamped(peer) > last && to_vv.clamped(peer) > last) return;
          }
          if (!held.empty()) {
            // The tracker has the op already: only moving it forward over the
            // op would be left to do, and its diff checks out both versions.
            auto h = held.find(idx);
            const std::int64_t last = std::int64_t{op.raw_op().counter} + static_cast<std::int64_t>(op.end()) - 1;
            if (h != held.end() && last >= 0 && h->second.clamped(peer) > last) return;
          }
          const bool first = visited.insert(idx);
          auto r = entry.calc.apply_change(log, op, first ? &before : nullptr);
          if (!r) {
            failed = std::move(r).error();
            failed_idx = idx;
          }
        });
    if (failed) {
      drop_calc(failed_idx);
      return base::Err(std::move(*failed));
    }
  }

  // Parents first: by depth, unknown depths before all others.
  struct Pending {
    std::optional<Depth> depth;
    ContainerIdx idx;
  };
  std::vector<Pending> pending;
  pending.reserve(started.size());
  for (const ContainerIdx idx : started) pending.push_back(Pending{find_calc(idx)->depth, idx});

  std::vector<std::pair<std::optional<Depth>, InternalContainerDiff>> results;
  IdxSet in_results;
  std::vector<ContainerID> created_order;
  base::HashSet<ContainerID> created;
  base::HashMap<ContainerID, std::optional<Depth>> created_depth;

  const DiffCalcVersionInfo info{from_vv, to_vv, from_frontiers, to_frontiers, base_vv, plan->base_is_exact};
  while (!pending.empty()) {
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
      if (!a.depth || !b.depth) return !a.depth && b.depth.has_value();
      return *a.depth < *b.depth;
    });
    std::vector<Pending> pass = std::move(pending);
    pending.clear();
    for (const Pending& p : pass) {
      if (in_results.contains(p.idx)) continue;
      Entry* found = find_calc(p.idx);
      if (found == nullptr) {
        return base::Err(MavoError::NotFoundError(fmt::format("no diff calculator for {}", p.idx.debug_string())));
      }
      Entry& entry = *found;
      if (!entry.depth) {
        auto depth = arena.get_depth(p.idx);
        if (!depth) return base::Err(std::move(depth).error());
        if (*depth) {
          entry.depth = *depth;
          pending.push_back(Pending{*depth, p.idx});
          continue;
        }
      }
      const std::optional<ContainerID> id = arena.get_container_id(p.idx);
      if (!id) {
        return base::Err(MavoError::NotFoundError(fmt::format("the arena does not know {}", p.idx.debug_string())));
      }
      const bool revived = created.erase(*id) > 0;
      const std::optional<Depth> depth = entry.depth;
      std::optional<MavoError> register_failed;
      const OnNewContainer on_new = [&](const ContainerID& child) {
        if (register_failed) return;
        if (created.insert(child).second) created_order.push_back(child);
        std::optional<Depth> d;
        if (depth && *depth < UINT16_MAX) d = static_cast<Depth>(*depth + 1);
        created_depth.insert_or_assign(child, d);
        auto r = arena.register_container(child);
        if (!r) register_failed = std::move(r).error();
      };
      auto diff = entry.calc.calculate_diff(p.idx, log, info, on_new);
      if (diff) entry.calc.finish_this_round();
      if (!diff || register_failed) {
        drop_calc(p.idx);
        return base::Err(diff ? std::move(*register_failed) : std::move(diff).error());
      }
      auto& [internal, diff_mode] = *diff;
      if (diff_is_empty(internal) && !revived) continue;
      InternalContainerDiff record;
      record.idx = p.idx;
      record.revived = revived;
      record.diff = std::move(internal);
      record.mode = diff_mode;
      in_results.insert(p.idx);
      results.emplace_back(depth, std::move(record));
    }
  }

  // Containers brought into view that had nothing of their own to diff.
  while (!created.empty()) {
    std::vector<ContainerID> ids;
    for (const ContainerID& id : created_order) {
      if (created.count(id) > 0) ids.push_back(id);
    }
    created.clear();
    created_order.clear();
    for (const ContainerID& id : ids) {
      auto idx = arena.register_container(id);
      if (!idx) return base::Err(std::move(idx).error());
      if (in_results.contains(*idx)) continue;
      InternalContainerDiff record;
      record.idx = *idx;
      record.revived = true;
      record.diff = event::DiffVariant::None();
      record.mode = DiffMode::Checkout;
      in_results.insert(*idx);
      auto d = created_depth.find(id);
      results.emplace_back(d == created_depth.end() ? std::nullopt : d->second, std::move(record));
    }
  }

  std::vector<InternalContainerDiff> out;
  out.reserve(results.size());
  for (auto& [depth, record] : results) out.push_back(std::move(record));
  return Out(std::move(out), mode);
}

}  // namespace mavo_internal::diff_calc
