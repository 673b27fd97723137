// Liveness: paths from the roots, deletion with its cache, reachability and
// the mergeable children of maps.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "base/limits.h"
#include "base/log.h"
#include "base/panic.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/state/doc_state.h"
#include "state/doc_state_store.h"

namespace mavo_internal::state {

namespace {

// Answers whether a container is still attached to a root, and by what path, by climbing parent
// links and asking each parent whether it still holds the child. A registered parent link alone
// proves nothing, because it can outlive the child's removal, so each walk checks every step with
// the same child lookup. Ordinary children are looked up in the parent's state, mergeable ones
// through a marker value in the parent map. The deletion walk stores its negative results in a
// cache that applying diffs clears in part or in full.
constexpr std::string_view kTarget = "mavo_internal::state";

// For indexes that must already be registered: one the arena does not know stops the program.
ContainerID id_or_die(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.get_container_id(idx);
  if (!id) base::panic("called `Option::unwrap()` on a `None` value");
  return std::move(*id);
}

bool is_tree_or_movable_list(ContainerIdx idx) {
  std::uint32_t code = idx.raw() >> 27;
  return code == 3 || code == 4;
}

bool is_map_or_list(ContainerIdx idx) {
  std::uint32_t code = idx.raw() >> 27;
  return code == 0 || code == 1;
}

bool kind_is_unknown(ContainerIdx idx) { return (idx.raw() & 0x80000000u) != 0; }

}  // namespace

bool is_mergeable(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.get_container_id(idx);
  return id && id->is_mergeable();
}

std::optional<ContainerIdx> DocState::parent_for_walk(ContainerIdx idx) {
  // An unknown parent counts as none once the op log can find creators;
  // without one it stops the program.
  return arena.get_parent(idx);
}

// Folds a failed read of the parent into "not a child". The walks below call the detail function
// directly, and is_deleted needs the difference to decide what it may cache.
std::optional<Index> DocState::get_logical_child_index(ContainerIdx parent,
                                                       const ContainerID& child) {
  auto r = detail::logical_child_index(*this, parent, child);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool DocState::contains_logical_child(ContainerIdx parent, const ContainerID& child) {
  return get_logical_child_index(parent, child).has_value();
}

// An error means that the parent could not be read; an empty optional means that it was read or
// ruled out and does not hold the child.
Result<std::optional<Index>> detail::logical_child_index(DocState& s, ContainerIdx parent,
                                                         const ContainerID& child) {
  auto parts = child.parse_mergeable();
  if (!parts) {
    auto got = s.store.get_container_mut(parent);
    if (!got) return base::Err(std::move(got).error());
    if (*got == nullptr) return std::optional<Index>();
    switch ((*got)->kind()) {
      case StateKind::Map:
      case StateKind::List:
      case StateKind::MovableList:
      case StateKind::Tree:
        return (*got)->get_child_index(child);
      default:
        return std::optional<Index>();
    }
  }
  // Passes just an index with no type or flag bits set, which is type code 0, before the map
  // lookup.
  if (parent.raw() > ContainerIdx::kIndexMask) return std::optional<Index>();
  auto pid = s.arena.get_container_id(parent);
  // The mergeable id names its own parent, so a registered link to some other container does not
  // count.
  if (!pid || !(*pid == parts->parent)) return std::optional<Index>();
  auto value = s.store.map_get(parent, parts->key);
  if (!value) return base::Err(std::move(value).error());
  if (!*value) return std::optional<Index>();
  auto kind = mavo_common::parse_mergeable_marker(parts->parent, parts->key, **value);
  // The marker must also name the same type. If a key that marked a text now marks a list, the old
  // text is no longer a child, though parent and key still match.
  if (!kind || !(*kind == parts->child_type)) return std::optional<Index>();
  return std::optional<Index>(Index::Key(InternalString(parts->key)));
}

std::vector<std::pair<InternalString, ContainerID>> DocState::mergeable_children_from_value(
    const ContainerID& parent, const mavo_common::MavoMapValue& value) {
  std::vector<std::pair<InternalString, ContainerID>> out;
  // Only maps have mergeable children; stored bytes may claim otherwise.
  if (!(parent.container_type() == mavo_common::ContainerType::Map)) return out;
  // The child ids are derived from parent, key and marked kind; values that are not markers are
  // passed over.
  for (const auto& [key, v] : *value) {
    auto kind = mavo_common::parse_mergeable_marker(parent, key, v);
    if (!kind) continue;
    out.emplace_back(InternalString(key), ContainerID::new_mergeable(parent, key, *kind));
  }
  return out;
}

std::optional<Path> DocState::get_path(ContainerIdx idx) {
  Path path;
  ContainerIdx cur = idx;
  for (std::size_t links = 0;; ++links) {
    // Parent links come from stored bytes too: a chain longer than any
    // document may nest is no path.
    if (links > base::kMaxNestingDepth) return std::nullopt;
    ContainerID id = id_or_die(arena, cur);
    std::optional<ContainerIdx> parent = parent_for_walk(cur);
    if (parent) {
      auto pos = detail::logical_child_index(*this, *parent, id);
      if (!pos || !*pos) {
        base::log::emit(base::log::Level::Warn, kTarget, "Missing in parent's children");
        return std::nullopt;
      }
      // Built from the container upwards and reversed at the end, so a text in a root map gives
      // the map's entry first and the text's second.
      path.emplace_back(std::move(id), std::move(**pos));
      cur = *parent;
      continue;
    }
    // Tested before the root case below, as a mergeable id can also count as a root by its form.
    // Without a parent it is inactive, not a root.
    if (id.is_mergeable()) {
      base::log::emit(base::log::Level::Info, kTarget,
                      "Missing parent - mergeable container is inactive", {{"id", id.to_string()}});
      return std::nullopt;
    }
    if (id.is_normal()) {
      base::log::emit(base::log::Level::Info, kTarget, "Missing parent - container is deleted",
                      {{"id", id.to_string()}});
      return std::nullopt;
    }
    Index root_key = Index::Key(id.root_name());
    path.emplace_back(std::move(id), std::move(root_key));
    std::reverse(path.begin(), path.end());
    return path;
  }
}

bool DocState::is_deleted(ContainerIdx idx) {
  // A plain root has no parent to be deleted from, and the walk below never
  // caches one: the common case of every edit skips the id copy and walk.
  if (arena.is_plain_root(idx)) return false;
  if (dead_containers_cache.contains(idx)) return true;
  // Collects the container and each ancestor found attached so far. If a link higher up turns out
  // to be cut, all of them are dead for the same reason.
  boost::container::small_vector<ContainerIdx, 4> chain{idx};
  bool uncacheable = false;
  ContainerIdx cur = idx;
  for (std::size_t links = 0;; ++links) {
    if (links > base::kMaxNestingDepth) return true;
    ContainerID id = id_or_die(arena, cur);
    const bool mergeable = id.is_mergeable();
    std::optional<ContainerIdx> parent = parent_for_walk(cur);
    // Ran out of parents: a plain root is alive, anything else is detached. Neither answer is
    // cached.
    if (!parent) return id.is_normal() || mergeable;
    // A mergeable container comes back as soon as its marker is written to the map again, so a
    // result that depends on one must not be cached.
    if (mergeable) uncacheable = true;
    auto pos = detail::logical_child_index(*this, *parent, id);
    if (!pos) return true;  // the parent does not decode: not alive, nothing cached
    if (*pos) {
      chain.push_back(*parent);
      cur = *parent;
      continue;
    }
    if (kind_is_unknown(*parent)) uncacheable = true;
    if (!uncacheable) {
      // The parent at the cut picks the cache half, not the type of the containers stored. A text
      // inside a map that was cut from a movable list puts both into the tree and movable list
      // half, which is the one cleared when such a parent changes.
      if (is_tree_or_movable_list(*parent)) {
        dead_containers_cache.tree_and_movable_list.insert(chain.begin(), chain.end());
      } else if (is_map_or_list(*parent)) {
        dead_containers_cache.map_and_list.insert(chain.begin(), chain.end());
      }
    }
    return true;
  }
}

bool DocState::get_reachable(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  std::optional<ContainerIdx> known = arena.id_to_idx(id);
  if (!known) {
    // The existence check is left out for mergeable ids because does_container_exist sends those
    // back here, and the two would call each other without end.
    if (!id.is_mergeable() && !does_container_exist(id)) return false;
    auto r = arena.register_container(id);
    if (!r) return false;
    known = *r;
  }
  ContainerIdx cur = *known;
  for (std::size_t links = 0;; ++links) {
    if (links > base::kMaxNestingDepth) return false;
    ContainerID cur_id = id_or_die(arena, cur);
    std::optional<ContainerIdx> parent = parent_for_walk(cur);
    if (!parent) return cur_id.is_root() && !cur_id.is_mergeable();
    auto pos = detail::logical_child_index(*this, *parent, cur_id);
    if (!pos || !*pos) return false;
    cur = *parent;
  }
}

// Existence is weaker than being reachable: a normal container that was deleted still exists if
// its depth is known or the store holds it. For mergeable ids outside the store the two questions
// are the same.
bool DocState::does_container_exist(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  std::optional<ContainerIdx> known = arena.id_to_idx(id);
  auto depth_known = [&](ContainerIdx idx) {
    auto d = arena.get_depth(idx);
    return d && d->has_value();
  };
  if (id.is_normal() && known && depth_known(*known)) return true;
  auto held = store.contains_id(id);
  if (held && *held) return true;
  if (id.is_mergeable()) return get_reachable(id);
  if (known) return false;
  // Looked up again in case the store query above registered the id. Failing that, the resolver is
  // asked to load the creating op, and the answer is yes only if the id then has a known depth.
  if (auto now = arena.id_to_idx(id)) return depth_known(*now);
  auto found = arena.call_creator_resolver(id.id());
  if (!found || *found != arena::CreatorOp::Loaded) return false;
  auto now = arena.id_to_idx(id);
  return now && depth_known(*now);
}

}  // namespace mavo_internal::state
