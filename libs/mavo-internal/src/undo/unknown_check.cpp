// Refuses a diff batch that would have to create a container of a kind this
// version does not know, before anything of it is applied.
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/limits.h"
#include "mavo_internal/handler/movable_list_apply_delta.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/undo/apply_diff.h"
#include "doc_access.h"

namespace mavo_internal {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using undo::Diff;
using undo::detail::real_state;
using undo::resolve_container_remap;

namespace undo::detail {

// A map key or a list position.
using Position = std::variant<std::string, std::size_t>;

// Finds the arena index of a container the document already has, or nullopt. A plain root id the
// arena has not met is turned away before has_container is asked, and registration comes last, so
// an id the document lacks is not registered by this lookup.
std::optional<ContainerIdx> existing_container(MavoDoc& doc, const ContainerID& id) {
  const SharedArena& arena = doc.inner()->arena;
  if (id.is_root() && !id.is_mergeable() && !arena.id_to_idx(id)) return std::nullopt;
  if (!doc.has_container(id)) return std::nullopt;
  auto idx = arena.register_container(id);
  if (!idx) return std::nullopt;
  return *idx;
}

// Takes the state lock itself and returns a copy, so the result stays usable after the guard is
// gone. A key asked of a list, an index asked of a map and an index past the end of a list all
// give nullopt.
std::optional<mavo_common::MavoValue> value_at(MavoDoc& doc, ContainerIdx idx, const Position& at) {
  auto g = doc.inner()->state->lock();
  state::DocState& st = real_state(**g);
  auto got = st.store.get_or_create_mut(idx);
  if (!got || *got == nullptr) return std::nullopt;
  state::State& s = **got;
  if (const std::string* key = std::get_if<std::string>(&at)) {
    if (const state::MapState* map = s.as_map()) {
      if (const mavo_common::MavoValue* v = map->get(*key)) return *v;
    }
    return std::nullopt;
  }
  const std::size_t pos = std::get<std::size_t>(at);
  if (const state::ListState* list = s.as_list()) {
    if (pos >= list->len()) return std::nullopt;
    if (const mavo_common::MavoValue* v = list->get(pos)) return *v;
    return std::nullopt;
  }
  if (const state::MovableListState* list = s.as_movable_list()) {
    if (auto e = movable_list::element_at(*list, pos)) return std::move(e->value);
  }
  return std::nullopt;
}

// Returns the first child of unknown kind that the delta would have to create. A child that
// plan_moves matched to an existing element is only moved, so it may be of unknown kind without
// counting.
std::optional<ContainerID> unknown_container_created_by_movable_delta(MavoDoc& doc, ContainerIdx list,
                                                                       const event::ListDiff& delta,
                                                                       const ContainerRemap& remap) {
  namespace mlad = handler::movable_list_apply_delta;
  mlad::MovePlan plan = mlad::plan_moves(delta, remap, [&](std::size_t i) -> std::optional<ContainerID> {
    auto v = value_at(doc, list, Position(i));
    if (!v) return std::nullopt;
    if (const ContainerID* id = v->as_container()) return *id;
    return std::nullopt;
  });
  // k numbers the container children across all replace items, in delta order, to match
  // plan.child_moves. Plain values do not advance it: inserting [5, A, B] checks A against entry 0
  // and B against entry 1. A child beyond the end of child_moves counts as created.
  std::size_t k = 0;
  std::optional<ContainerID> found;
  delta.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (found || !item.is_replace()) return;
    for (const handler::ValueOrHandler& v : item.as_replace().value) {
      auto id = mlad::child_id(v);
      if (!id) continue;
      const bool moved = k < plan.child_moves.size() && plan.child_moves[k].has_value();
      ++k;
      if (!moved && id->container_type().is_unknown()) {
        found = *id;
        return;
      }
    }
  });
  return found;
}

}  // namespace undo::detail

namespace {

// The returned pointer points into holder, so it holds only until the next call overwrites holder.
const ContainerID* container_of(const handler::ValueOrHandler& v, mavo_common::MavoValue& holder) {
  holder = v.to_value();
  return holder.as_container();
}

}  // namespace

// Works in two passes over the batch. The first records which containers the batch inserts and
// which existing ones it removes, and at which diff. The second looks at each diff carrying an
// unknown value, skips those whose target is itself unknown or, if skip_unreachable is set, no
// longer reachable, and returns an error for the first that would create an unknown container. Two
// passes are needed because the second asks about insertions made anywhere in the batch.
base::Result<void, MavoError> MavoDoc::check_apply_diff_creates_no_unknown_container(
    const undo::DiffBatch& batch, const undo::ContainerRemap& recreated_containers, bool skip_unreachable,
    const undo::movable_list::Plans& plans) {
  using undo::detail::existing_container;
  using undo::detail::Position;
  using undo::detail::value_at;

  // Batches without unknown values leave here, before any state is read.
  bool any = false;
  for (const auto& [id, diff] : batch.iter()) any = any || undo::diff_has_unknown_value(*diff);
  if (!any) return {};

  const auto pairs = batch.iter();
  base::HashSet<ContainerID> inserted;
  base::HashSet<ContainerID> mergeable;
  base::HashMap<ContainerID, std::size_t> removed;
  // try_emplace keeps the index of the first diff that removes a container; the second pass
  // compares that index with the position of the diff it is judging.
  auto remove = [&](const ContainerID& c, std::size_t i) { removed.try_emplace(c, i); };
  mavo_common::MavoValue holder;

  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ContainerID& x = *pairs[i].first;
    const Diff& d = *pairs[i].second;
    const ContainerID t = resolve_container_remap(x, recreated_containers).first;
    std::optional<ContainerIdx> p;
    // A target that an earlier diff inserts has no present content to read, so p stays empty and
    // no removals are recorded for it.
    if (!inserted.contains(x) && !t.container_type().is_unknown()) p = existing_container(*this, t);

    if (const delta::TreeDiff* tree = d.as_tree()) {
      for (const delta::TreeDiffItem& item : tree->diff) {
        const ContainerID n = ContainerID::new_normal(item.target.id(), ContainerType::Map);
        if (std::holds_alternative<delta::tree_external::Delete>(item.action)) {
          // A node listed in recreated_containers is not recorded under its old id.
          if (p && !recreated_containers.contains(n)) remove(n, i);
        } else {
          inserted.insert(n);
        }
      }
    } else if (const delta::ResolvedMapDelta* map = d.as_map()) {
      // Whatever child now sits under an updated key is displaced, whether the key gets a new
      // value or is deleted. Mergeable children are left out of removed.
      if (p && t.container_type() == ContainerType::Map) {
        for (const auto& [key, v] : map->updated) {
          auto cur = value_at(*this, *p, Position(key.to_string()));
          if (!cur) continue;
          if (const ContainerID* c = cur->as_container(); c && !c->is_mergeable()) remove(*c, i);
        }
      }
      for (const auto& [key, v] : map->updated) {
        if (!v.value) continue;
        const ContainerID* c = container_of(*v.value, holder);
        if (c == nullptr) continue;
        if (c->is_mergeable()) {
          // e is the id a mergeable child has under this parent and key. The child counts as
          // inserted when its parent is new or when its remapped id differs from e; otherwise it
          // is taken as the one already belonging there.
          const ContainerID e = ContainerID::new_mergeable(t, key.to_string(), c->container_type());
          if (inserted.contains(x) || resolve_container_remap(*c, recreated_containers).first != e) {
            inserted.insert(*c);
          }
          mergeable.insert(*c);
        } else {
          inserted.insert(*c);
        }
      }
    } else if (const event::ListDiff* list = d.as_list()) {
      auto plan = plans.find(x);
      if (plan != plans.end() && plan->second.is_native()) {
        // A native plan already lists what it creates and removes, so the delta is not walked
        // again.
        const auto& pre = plan->second.native()->preflight;
        for (const ContainerID& c : pre.created_containers) inserted.insert(c);
        for (const ContainerID& c : pre.removed_containers) remove(c, i);
      } else {
        const std::vector<ContainerID> ids = undo::inserted_container_ids(*list);
        base::HashSet<ContainerID> resolved;
        // Ids are compared after remapping, so a child that is deleted at one place and inserted
        // again at another is not recorded as removed.
        for (const ContainerID& c : ids) resolved.insert(resolve_container_remap(c, recreated_containers).first);
        const ContainerType kind = t.container_type();
        if (p && (kind == ContainerType::List || kind == ContainerType::MovableList)) {
          // pos counts in the list as it stands before the batch, since value_at reads that state;
          // inserted values therefore do not advance it. With retain 2, delete 1 and insert 3,
          // retain 1, delete 1, the positions read are 2 and 4.
          std::size_t pos = 0;
          list->tree().for_each([&](const delta::ListDeltaItem& item) {
            if (item.is_retain()) {
              pos += item.as_retain().len;
              return;
            }
            const std::size_t del = item.as_replace().delete_;
            for (std::size_t k = 0; k < del; ++k) {
              auto cur = value_at(*this, *p, Position(pos + k));
              if (!cur) continue;
              if (const ContainerID* c = cur->as_container(); c && !resolved.contains(*c)) remove(*c, i);
            }
            pos += del;
          });
        }
        for (const ContainerID& c : ids) inserted.insert(c);
      }
    }
  }

  for (std::size_t j = 0; j < pairs.size(); ++j) {
    const ContainerID& x = *pairs[j].first;
    const Diff& d = *pairs[j].second;
    if (!undo::diff_has_unknown_value(d)) continue;
    const auto [t, remapped] = resolve_container_remap(x, recreated_containers);
    if (t.container_type().is_unknown()) continue;
    std::optional<ContainerIdx> p;
    if (!inserted.contains(x)) {
      p = existing_container(*this, t);
      // Only an existing target that was not remapped can be skipped as unreachable. A container
      // the batch inserts, or one remapped to a recreated id, is checked regardless of its
      // ancestors.
      if (p && skip_unreachable && !remapped) {
        const SharedArena& arena = inner_->arena;
        // The parent walk below starts from an arena index; without one the chain would hold t
        // alone and a removed ancestor would go unnoticed.
        if (!arena.id_to_idx(t)) {
          auto g = inner_->state->lock();
          state::DocState& st = real_state(**g);
          if (st.does_container_exist(t)) (void)st.store.ensure_container(t);
        }
        std::vector<ContainerID> chain;
        if (auto idx = arena.id_to_idx(t)) {
          std::vector<ContainerID> up;
          for (auto cur = arena.get_parent(*idx); cur && up.size() <= base::kMaxNestingDepth; cur = arena.get_parent(*cur)) {
            if (auto id = arena.get_container_id(*cur)) up.push_back(*id);
          }
          chain = std::move(up);
        }
        chain.push_back(t);
        // When the target or an ancestor is a mergeable child set by this batch, its present
        // reachability and recorded removals do not decide, so both tests are passed over.
        bool in_mergeable = false;
        for (const ContainerID& c : chain) in_mergeable = in_mergeable || mergeable.contains(c);
        if (!in_mergeable) {
          bool reachable;
          {
            // The guard ends with this block, so it is released before the movable list branch
            // calls value_at, which takes the same lock.
            auto g = inner_->state->lock();
            reachable = real_state(**g).get_reachable(t);
          }
          if (!reachable) continue;
          bool gone = false;
          for (const ContainerID& c : chain) {
            auto it = removed.find(c);
            // Only removals by earlier diffs count. If diff 1 removes an ancestor, diff 3 is
            // skipped; if diff 3 removes it, diff 1 is still checked.
            if (it != removed.end() && it->second < j) gone = true;
          }
          if (gone) continue;
        }
      }
    }

    std::optional<ContainerType> failing;
    if (const delta::ResolvedMapDelta* map = d.as_map()) {
      for (const auto& [key, v] : map->updated) {
        if (!v.value) continue;
        const ContainerID* c = container_of(*v.value, holder);
        // Unknown mergeable children do not make the batch fail here.
        if (c && c->container_type().is_unknown() && !c->is_mergeable()) {
          failing = c->container_type();
          break;
        }
      }
    } else if (const event::ListDiff* list = d.as_list()) {
      auto plan = plans.find(x);
      if (plan != plans.end() && plan->second.is_native()) {
        for (const ContainerID& c : plan->second.native()->preflight.created_containers) {
          if (c.container_type().is_unknown()) {
            failing = c.container_type();
            break;
          }
        }
      } else if (p && t.container_type() == ContainerType::MovableList) {
        if (auto c = undo::detail::unknown_container_created_by_movable_delta(*this, *p, *list, recreated_containers)) {
          failing = c->container_type();
        }
      } else {
        for (const ContainerID& c : undo::inserted_container_ids(*list)) {
          if (c.container_type().is_unknown()) {
            failing = c.container_type();
            break;
          }
        }
      }
    }
    if (failing) {
      return base::Err(handler::unknown_container_creation_err(*failing));
    }
  }
  return {};
}

}  // namespace mavo_internal
