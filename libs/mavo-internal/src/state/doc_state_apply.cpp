// Applying a batch of resolved diffs: validated first, then parents before
// children, with containers that come back into view given their whole state.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/tree_state.h"
#include "state/doc_state_store.h"

namespace mavo_internal::state {

using event::DiffVariant;
using event::KeptChange;
using IdxSet = base::HashSet<ContainerIdx>;

namespace {

// Applies a batch of internal diffs to the document's states in two passes and, when recording,
// turns the batch into an event. The first pass loads, checks and registers what the batch needs
// and fills a plan of depths; the second sorts the diffs by depth and applies them level by level.
// While recording, child containers found in one level's output wait in a set for the next level,
// where they are shown whole even if the batch holds no diff for them. A batch can also be checked
// against states that an earlier batch would leave, without changing the stored ones.
constexpr std::string_view kTarget = "mavo_internal::state";

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

std::string id_debug(const std::optional<ContainerID>& id) {
  return id ? id->debug_string() : "None";
}

bool is_tree_or_movable_list(ContainerIdx idx) {
  // The container type sits above the low 27 bits, so a raw value of 0x18000005 gives code 3. An
  // index with the top bit set gives at least 16 and cannot match.
  std::uint32_t code = idx.raw() >> 27;
  return code == 3 || code == 4;
}

void each_value(const op::SliceWithId& s, const std::function<void(const MavoValue&)>& f) {
  if (const auto* v = std::get_if<MavoValue>(&s.values)) {
    f(*v);
    return;
  }
  const op::ValueSlice& slice = std::get<op::ValueSlice>(s.values);
  for (std::size_t i = 0; i < slice.len(); ++i) f(slice.at(i));
}

// Texts and counters hold no containers.
bool may_create_children(const InternalDiff& d) {
  return d.kind() != InternalDiff::Kind::RichtextRaw && d.kind() != InternalDiff::Kind::Counter;
}

// The ids of the children an internal diff creates.
std::vector<ContainerID> children_created_by(const InternalDiff& d) {
  std::vector<ContainerID> out;
  // Takes a value only if it is itself a container id. Plain values are passed over, as are map
  // entries without a value.
  auto take = [&](const MavoValue& v) {
    if (const ContainerID* id = v.as_container()) out.push_back(*id);
  };
  if (const auto* list = d.as_list_raw()) {
    for (const auto& item : list->vec) {
      if (const auto* ins = item.as_insert()) each_value(ins->insert, take);
    }
  } else if (const auto* ml = d.as_movable_list()) {
    for (const auto& [_, e] : ml->elements) take(e.value);
  } else if (const auto* map = d.as_map()) {
    for (const auto& [_, v] : map->updated) {
      if (v && v->value) take(*v->value);
    }
  } else if (const auto* tree = d.as_tree()) {
    for (const auto& item : tree->diff) {
      if (std::holds_alternative<delta::tree_internal::Create>(item.action)) {
        out.push_back(tree_state::meta_container_id(item.target));
      }
    }
  }
  return out;
}

bool internal_is_empty(const InternalDiff& d) {
  switch (d.kind()) {
    case InternalDiff::Kind::ListRaw: return d.as_list_raw()->vec.empty();
    case InternalDiff::Kind::RichtextRaw: return d.as_richtext_raw()->is_empty();
    case InternalDiff::Kind::Map: return d.as_map()->updated.empty();
    case InternalDiff::Kind::Tree: return d.as_tree()->diff.empty();
    case InternalDiff::Kind::MovableList:
      return d.as_movable_list()->list.is_empty() && d.as_movable_list()->elements.empty();
    case InternalDiff::Kind::Counter: return *d.as_counter() == 0.0;
    // An unknown diff counts as empty, so a recording apply leaves it out of the event when it
    // arrives in external form with nothing in it.
    case InternalDiff::Kind::Unknown: return true;
  }
  return true;
}

bool variant_is_empty(const DiffVariant& v) {
  if (v.is_none()) return true;
  if (const InternalDiff* i = v.as_internal()) return internal_is_empty(*i);
  return v.as_external()->is_empty();
}

bool needs_validation(StateKind k) {
  return k == StateKind::List || k == StateKind::MovableList || k == StateKind::Richtext;
}

}  // namespace

// What the validation pass settles for the apply pass.
struct DocState::ApplyPlan {
  // Per container diff, its depth (0: unknown). An import usually brings few.
  boost::container::small_vector<arena::Depth, 4> depths;
};

// Calls on_child for each child container that the diff brings into view, registering it in the
// arena to get its index. A child that cannot be registered is passed over without an error. In
// lists, retains and deletes bring in nothing, so just the replace items are read.
void DocState::trigger_on_new_container(const Diff& diff,
                                        const std::function<void(ContainerIdx)>& on_child,
                                        const SharedArena& arena) {
  auto child_of = [&](const handler::ValueOrHandler& v) {
    if (const handler::Handler* h = v.as_handler()) {
      auto idx = arena.register_container(h->id());
      if (idx) on_child(*idx);
      return;
    }
    if (const MavoValue* value = v.as_value()) {
      if (const ContainerID* id = value->as_container()) {
        auto idx = arena.register_container(*id);
        if (idx) on_child(*idx);
      }
    }
  };
  if (const auto* map = diff.as_map()) {
    for (const auto& [_, v] : map->updated) {
      if (v.value) child_of(*v.value);
    }
  } else if (const auto* tree = diff.as_tree()) {
    for (const auto& item : tree->diff) {
      if (std::holds_alternative<delta::tree_external::Create>(item.action)) {
        auto idx = arena.register_container(tree_state::meta_container_id(item.target));
        if (idx) on_child(*idx);
      }
    }
  } else if (const auto* list = diff.as_list()) {
    for (std::size_t k = 0; k < list->item_count(); ++k) {
      const auto& item = list->item(k);
      if (!item.is_replace()) continue;
      for (const auto& v : item.as_replace().value) child_of(v);
    }
  }
}

Result<Diff> DocState::state_to_diff(State& s) { return s.to_diff(arena, doc); }

// Changes no container state, but does load containers and register new children in the arena.
// With `ahead` given, each diff is checked as if the earlier batch had already been applied.
Result<void> DocState::validate_batch(std::vector<InternalContainerDiff>& diffs, ApplyPlan& plan,
                                      const StatesAhead* ahead) {
  const bool shallow = store.shallow_root_store() != nullptr;
  const bool recording = event_recorder.recording;
  plan.depths.reserve(diffs.size());
  // Containers whose subtree revival may read: loaded now so that no load
  // can fail once states change.
  std::vector<ContainerIdx> reads;
  for (InternalContainerDiff& d : diffs) {
    if (d.diff.as_external()) unreachable();
    auto depth = arena.get_depth(d.idx);
    if (!depth) return base::Err(std::move(depth).error());
    // A missing depth is an error unless the document has a shallow root store. In that case the
    // container may have been cut off below the shallow start, and the 0 recorded for it makes the
    // apply pass skip it.
    if (!*depth && !shallow) {
      return base::Err(MavoError::DecodeError(
          fmt::format("container {} has no known depth", id_debug(arena.get_container_id(d.idx)))));
    }
    // Pushed before any `continue`, so that depths[i] belongs to diffs[i] throughout.
    plan.depths.push_back(depth->value_or(0));
    if (!*depth) continue;

    auto held = store.get_container(d.idx);
    if (!held) return base::Err(std::move(held).error());
    const InternalDiff* internal = d.diff.as_internal();
    if (!internal) {
      // When recording, a container without a diff is shown with its whole state, so its subtree
      // must be readable too.
      if (recording) reads.push_back(d.idx);
      continue;
    }
    const InternalDiff* first = nullptr;
    const State* copy = nullptr;
    if (ahead) {
      // A container has either an earlier diff, to be checked together with this one, or a copy
      // that the earlier diff was already applied to. The copy takes the place of the held state.
      if (auto f = ahead->first.find(d.idx); f != ahead->first.end()) first = &f->second;
      if (auto c = ahead->copies.find(d.idx); c != ahead->copies.end()) copy = &c->second;
    }
    auto validate = [&](const State& s) -> Result<void> {
      if (!needs_validation(s.kind())) BASE_RETURN_OK(Result<void>);
      return first ? s.validate_diff_after(*first, *internal) : s.validate_diff(*internal);
    };
    if (copy) {
      if (auto ok = validate(*copy); !ok) return ok;
    } else if (*held) {
      if (auto ok = validate(**held); !ok) return ok;
    } else {
      // No state is held yet, so the diff is checked against a fresh one. This scratch state is
      // dropped afterwards and does not enter the store.
      State scratch = create_state_(d.idx, config.text_style_config, peer->load());
      if (auto ok = validate(scratch); !ok) return ok;
    }
    if (may_create_children(*internal)) {
      for (const ContainerID& child : children_created_by(*internal)) {
        auto c = arena.register_container(child);
        if (!c) return base::Err(std::move(c).error());
        // Queued even without recording, because the apply pass will ensure this child in the
        // store and a failing load should show up here.
        reads.push_back(*c);
      }
    }
    // A container brought back shows its whole state, children included.
    if (recording && d.revived) reads.push_back(d.idx);
  }
  // Revival reads whole subtrees below what the batch touches and creates.
  if (reads.empty()) BASE_RETURN_OK(Result<void>);
  IdxSet seen;
  while (!reads.empty()) {
    ContainerIdx idx = reads.back();
    reads.pop_back();
    // A container can be queued several times, for instance as a created child and as a revived
    // diff. The set visits it once and also ends the walk if child links form a loop.
    if (!seen.insert(idx).second) continue;
    auto s = store.get_container(idx);
    if (!s) return base::Err(std::move(s).error());
    // Without recording the queued containers are loaded but their children are not followed,
    // since nothing will be revived.
    if (!*s || !recording) continue;
    for (const ContainerID& child : (*s)->get_child_containers()) {
      auto c = arena.register_container(child);
      if (!c) return base::Err(std::move(c).error());
      reads.push_back(*c);
    }
  }
  BASE_RETURN_OK(Result<void>);
}

Result<void> DocState::check_diff(std::vector<InternalContainerDiff>& diffs, const StatesAhead& ahead) {
  if (in_txn) {
    return base::Err(MavoError::TransactionError("apply_diff should not be called in a transaction"));
  }
  ApplyPlan plan;
  return validate_batch(diffs, plan, &ahead);
}

// Gives what check_diff needs to test a second batch before the first is applied. It consumes its
// diffs. Diffs that are not internal leave no entry, so check_diff falls back to the held state
// for those containers.
Result<StatesAhead> DocState::states_ahead(std::vector<InternalContainerDiff> diffs) {
  StatesAhead out;
  for (InternalContainerDiff& d : diffs) {
    InternalDiff* internal = d.diff.as_internal();
    if (!internal) continue;
    // Lists and texts: check_diff checks this diff with the later one.
    if (d.idx.get_type() != ContainerType::MovableList) {
      out.first.insert_or_assign(d.idx, std::move(*internal));
      continue;
    }
    auto held = store.get_container(d.idx);
    if (!held) return base::Err(std::move(held).error());
    // A movable list is really advanced, but on a clone or a fresh state, so the stored one stays
    // as it was. The diff is validated first because it is then applied for real.
    State copy = *held ? (*held)->clone() : create_state_(d.idx, config.text_style_config, peer->load());
    if (auto ok = copy.validate_diff(*internal); !ok) return base::Err(std::move(ok).error());
    if (auto ok = copy.apply_diff(std::move(*internal), DiffApplyContext{arena, d.mode, {}}); !ok) {
      return base::Err(std::move(ok).error());
    }
    out.copies.insert_or_assign(d.idx, std::move(copy));
  }
  return out;
}

Result<void> DocState::apply_diff(InternalDocDiff&& diff, DiffMode mode) {
  if (in_txn) {
    return base::Err(MavoError::TransactionError("apply_diff should not be called in a transaction"));
  }
  const bool recording = event_recorder.recording;
  if (diff.diffs.is_borrowed()) unreachable();
  std::vector<InternalContainerDiff> diffs = std::move(diff.diffs).into_owned();

  ApplyPlan plan;
  if (auto ok = validate_batch(diffs, plan); !ok) return ok;

  // Outside a checkout the cached dead containers under maps and lists are kept, which relies on a
  // container lost from those staying lost. Entries under trees and movable lists are dropped as
  // soon as the batch touches one of either type, since a move can change what lies beneath them.
  // A checkout can bring anything back, so it empties the whole cache.
  if (mode != DiffMode::Checkout && diff.trigger != EventTrigger::Checkout) {
    bool touches = std::any_of(diffs.begin(), diffs.end(), [](const InternalContainerDiff& d) {
      return (d.idx.raw() & 0x80000000u) == 0 && is_tree_or_movable_list(d.idx);
    });
    if (touches) dead_containers_cache.clear_tree_and_movable_list();
  } else {
    dead_containers_cache.clear_all();
  }

  pre_txn(diff.origin, diff.trigger);

  for (InternalContainerDiff& d : diffs) {
    const delta::TreeDelta* tree = d.diff.as_internal() ? d.diff.as_internal()->as_tree() : nullptr;
    if (!tree) continue;
    for (const auto& item : tree->diff) {
      if (!std::holds_alternative<delta::tree_internal::Create>(item.action)) continue;
      auto meta = arena.register_container(tree_state::meta_container_id(item.target));
      if (!meta) return base::Err(std::move(meta).error());
      // Links a new tree node's meta container to its tree before any diff is applied. A parent
      // that is already registered is left alone.
      if (!arena.get_registered_parent(*meta)) arena.set_parent(*meta, d.idx);
    }
  }

  // Parents first; equal depths keep their order.
  if (diffs.size() >= 2) {
    // Sorts small keys instead of the diffs, then moves each diff once. Depths 2, 1, 2 for diffs
    // A, B, C give the order B, A, C with depths 1, 2, 2. The depths must be reordered along with
    // the diffs, as the loop below reads both by the same position.
    std::vector<std::pair<arena::Depth, std::uint32_t>> keys;
    keys.reserve(diffs.size());
    for (std::size_t i = 0; i < diffs.size(); ++i) {
      keys.emplace_back(plan.depths[i], static_cast<std::uint32_t>(i));
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InternalContainerDiff> sorted;
    boost::container::small_vector<arena::Depth, 4> depths;
    sorted.reserve(diffs.size());
    depths.reserve(diffs.size());
    for (const auto& [depth, pos] : keys) {
      sorted.push_back(std::move(diffs[pos]));
      depths.push_back(depth);
    }
    diffs = std::move(sorted);
    plan.depths = std::move(depths);
  }

  arena::Depth current_depth = 0;
  // Only a recording apply revives containers: without one these sets would
  // stay empty, so they are not built.
  struct Revival {
    // Children found while handling containers at current_depth; they belong one level further
    // down.
    IdxSet next_depth;
    // Containers at current_depth still waiting to be shown whole. One that has its own diff in
    // the batch is taken out when that diff is handled.
    IdxSet current;
    // Containers whose event entry must also carry a kept_change, which tells what this batch
    // changed apart from the whole state. Membership passes down from parent to child.
    IdxSet keep;
  };
  // Held apart: the common apply then clears no room for three sets.
  std::unique_ptr<Revival> revival;
  if (recording) revival = std::make_unique<Revival>();
  // Only a recording apply keeps the diffs, for its event.
  std::vector<InternalContainerDiff> out;
  if (recording) out.reserve(diffs.size());

  // `receive` must not be the set being walked, because inserting into a hash set during iteration
  // can invalidate the iterators. Both callers move the walked set out first.
  auto revive_set = [&](const IdxSet& set, IdxSet& receive) {
    for (ContainerIdx idx : set) {
      if (auto revived = revive_without_diff(idx, receive, revival->keep)) out.push_back(std::move(*revived));
    }
  };

  // The state a diff applies to, with the children it creates registered.
  auto state_for = [&](ContainerIdx idx, const InternalDiff& internal) -> Result<State*> {
    if (may_create_children(internal)) {
      for (const ContainerID& child : children_created_by(internal)) {
        // Children are ensured before the parent's state is fetched, so no such store call comes
        // between taking the pointer and using it.
        auto w = store.ensure_container(child);
        if (!w) return base::Err(std::move(w).error());
      }
    }
    return store.get_or_create_mut(idx);
  };

  for (std::size_t i = 0; i < diffs.size(); ++i) {
    InternalContainerDiff& d = diffs[i];
    const arena::Depth depth = plan.depths[i];
    if (depth == 0) {
      base::log::warn(kTarget, id_debug(arena.get_container_id(d.idx)) +
                                   " is not in arena. It could be a dangling container that was "
                                   "deleted before the shallow start version.");
      continue;
    }
    // Nothing waits for revival: the levels in between have nothing to do.
    if (!revival || (revival->current.empty() && revival->next_depth.empty())) {
      // Jumps straight to the diff's level, from 0 to 5 if the first diff lies at depth 5. Without
      // recording this branch is taken each time, which keeps the loop below from touching the
      // null `revival`.
      current_depth = std::max(current_depth, depth);
    }
    while (current_depth < depth) {
      // Moves down one level. With A in current and B in next_depth, B becomes current, A is
      // revived, and A's children join B, since they lie at the same depth. Whatever is still in
      // the old set had no diff of its own at that level.
      IdxSet aside = std::exchange(revival->current, std::exchange(revival->next_depth, IdxSet{}));
      revive_set(aside, revival->current);
      ++current_depth;
    }

    // Without recording nothing keeps the diff: it is applied from where it
    // lies, rather than moved out first.
    if (!recording) {
      if (InternalDiff* internal = d.diff.as_internal()) {
        auto got = state_for(d.idx, *internal);
        if (!got) return base::Err(std::move(got).error());
        auto ok = (*got)->apply_diff(std::move(*internal), DiffApplyContext{arena, d.mode, doc});
        if (!ok) return ok;
      } else if (!d.diff.is_none()) {
        unreachable();
      }
      continue;
    }
    DiffVariant taken = std::exchange(d.diff, DiffVariant::None());
    if (taken.is_none()) {
      // No diff but recording: the whole state becomes the event diff, and the children in it are
      // queued to be shown whole as well.
      auto s = store.get_or_create_mut(d.idx);
      if (!s) return base::Err(std::move(s).error());
      auto whole = state_to_diff(**s);
      if (!whole) return base::Err(std::move(whole).error());
      trigger_on_new_container(*whole, [&](ContainerIdx c) { revival->next_depth.insert(c); }, arena);
      d.diff = DiffVariant(std::move(*whole));
    } else if (InternalDiff* internal = taken.as_internal()) {
      auto got = state_for(d.idx, *internal);
      if (!got) return base::Err(std::move(got).error());
      State& s = **got;
      DiffApplyContext ctx{arena, d.mode, doc};
      IdxSet& next_depth = revival->next_depth;
      IdxSet& keep = revival->keep;
      // Must be read before the container is erased from `current` further down. True when the
      // event has to show the whole state instead of just the change.
      const bool full = d.revived || revival->current.contains(d.idx);
      const bool kept = full && keep.contains(d.idx);
      IdxSet converted_children;
      // Decides what happens to each child found in the event diff. Under an ordinary change,
      // mergeable children join `keep`, or are skipped altogether if skip_mergeable_children is
      // set. Under a kept container, a child joins `keep` unless this batch's own change brought
      // it in and it is not mergeable. Under a container that is full but not kept, children are
      // queued without joining.
      auto child_rule = [&](ContainerIdx c) {
        if (skip_mergeable_children && !full && is_mergeable(arena, c)) return;
        next_depth.insert(c);
        if (full && kept) {
          if (!converted_children.contains(c) || is_mergeable(arena, c)) keep.insert(c);
        } else if (!full) {
          if (is_mergeable(arena, c)) keep.insert(c);
        }
      };
      // Three cases: an ordinary container reports the converted change, a revived one reports its
      // whole state after applying, and a revived and kept one reports both, the change going to
      // kept_change.
      if (!full) {
        auto converted = s.apply_diff_and_convert(std::move(*internal), ctx);
        if (!converted) return base::Err(std::move(converted).error());
        trigger_on_new_container(*converted, child_rule, arena);
        d.diff = DiffVariant(std::move(*converted));
      } else if (!kept) {
        auto ok = s.apply_diff(std::move(*internal), ctx);
        if (!ok) return ok;
        auto whole = state_to_diff(s);
        if (!whole) return base::Err(std::move(whole).error());
        trigger_on_new_container(*whole, child_rule, arena);
        d.diff = DiffVariant(std::move(*whole));
      } else {
        auto converted = s.apply_diff_and_convert(std::move(*internal), ctx);
        if (!converted) return base::Err(std::move(converted).error());
        // Has to run before child_rule sees the whole state, because child_rule tells new children
        // from old ones by this set.
        trigger_on_new_container(*converted, [&](ContainerIdx c) { converted_children.insert(c); },
                                 arena);
        // The children were collected above, so the converted diff can be moved out here.
        d.kept_change = converted->is_empty() ? KeptChange::Empty() : KeptChange::of(std::move(*converted));
        auto whole = state_to_diff(s);
        if (!whole) return base::Err(std::move(whole).error());
        trigger_on_new_container(*whole, child_rule, arena);
        d.diff = DiffVariant(std::move(*whole));
      }
    } else {
      unreachable();
    }
    // Handled here, so the next step down must not revive it a second time.
    revival->current.erase(d.idx);
    // An entry with an empty diff is still kept if its kept_change holds one. When a batch deletes
    // the last items of a kept list, the whole state is empty and the deletion shows up only in
    // kept_change.
    const bool kept_has_diff = d.kept_change && d.kept_change->diff;
    if (!variant_is_empty(d.diff) || kept_has_diff) out.push_back(std::move(d));
  }
  if (!recording) {
    frontiers = std::move(diff.version).into_owned();
    BASE_RETURN_OK(Result<void>);
  }
  // Goes on below the deepest diff. Each round revives one level, adds its children to those
  // already waiting for the next, and steps down until a level yields none.
  while (!revival->current.empty() || !revival->next_depth.empty()) {
    IdxSet now = std::exchange(revival->current, IdxSet{});
    revive_set(now, revival->next_depth);
    revival->current = std::exchange(revival->next_depth, IdxSet{});
  }
  diff.diffs = std::move(out);
  // The journal keeps the batch's version for the event's frontiers.
  frontiers = diff.version.get();
  record_diff(std::move(diff));
  BASE_RETURN_OK(Result<void>);
}

// Builds the event entry for a container that came into view without a diff in the batch. Its
// children go to `receive`, so the caller revives them one level later.
std::optional<InternalContainerDiff> DocState::revive_without_diff(ContainerIdx idx, IdxSet& receive,
                                                                   IdxSet& keep_set) {
  auto got = store.get_or_create_mut(idx);
  // Loaded by the validation pass; a failure here means an entry nothing
  // in the batch named, so it simply stays out of the event.
  if (!got) return std::nullopt;
  State& s = **got;
  // An empty container adds no entry and has no children to pass on.
  if (s.is_state_empty()) return std::nullopt;
  // Read once before the callback starts inserting into the same set. Children of a kept container
  // are kept too, and the empty kept_change below says that the batch itself changed nothing here.
  const bool was_kept = keep_set.contains(idx);
  auto whole = state_to_diff(s);
  if (!whole) return std::nullopt;
  trigger_on_new_container(
      *whole,
      [&](ContainerIdx c) {
        receive.insert(c);
        if (was_kept) keep_set.insert(c);
      },
      arena);
  InternalContainerDiff out;
  out.idx = idx;
  out.revived = true;
  out.diff = DiffVariant(std::move(*whole));
  if (was_kept) out.kept_change = KeptChange::Empty();
  out.mode = DiffMode::Checkout;
  return out;
}

}  // namespace mavo_internal::state
