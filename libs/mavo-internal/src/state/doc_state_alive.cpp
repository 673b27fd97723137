// The containers alive from the retention roots, and the stored containers
// nothing reaches, read without building their states.
#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/state/container_store/container_wrapper.h"
#include "mavo_internal/state/doc_state.h"

namespace mavo_internal::state {

using WorkList = std::vector<std::pair<ContainerIdx, std::optional<ContainerIdx>>>;

namespace {

ContainerID id_or_die(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.get_container_id(idx);
  if (!id) base::panic("called `Option::unwrap()` on a `None` value");
  return std::move(*id);
}

std::string opt_debug(const std::optional<ContainerID>& id) {
  return id ? "Some(" + id->debug_string() + ")" : "None";
}

// The container ids among a value's list elements or map entries.
std::vector<ContainerID> retained_child_refs(const MavoValue& v) {
  // Only the top level is read: for [id1, [id2]] the result holds id1 but not id2. A value that is
  // neither list nor map gives an empty result.
  std::vector<ContainerID> out;
  if (const auto* list = v.as_list()) {
    for (const MavoValue& e : **list) {
      if (const ContainerID* id = e.as_container()) out.push_back(*id);
    }
  } else if (const auto* map = v.as_map()) {
    for (const auto& [_, e] : **map) {
      if (const ContainerID* id = e.as_container()) out.push_back(*id);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<ContainerIdx>> DocState::existing_retention_roots() {
  // The roots have to be loaded before the arena is asked for its list below.
  if (auto ok = store.load_roots(); !ok) return base::Err(std::move(ok).error());
  std::vector<ContainerIdx> out;
  for (ContainerIdx idx : arena.root_containers()) {
    auto held = store.contains_id(id_or_die(arena, idx));
    if (!held) return base::Err(std::move(held).error());
    // The arena may know a root that the store does not hold; such a root retains nothing and is
    // left out.
    if (*held) out.push_back(idx);
  }
  return out;
}

// Returns the set of containers reachable from the stored roots and makes sure that each has an
// entry in the store. The result is shared and read-only, so a caller can keep it after the cache
// is reset.
Result<std::shared_ptr<const AliveSet>> DocState::ensure_all_alive_containers() {
  auto roots = existing_retention_roots();
  if (!roots) return base::Err(std::move(roots).error());
  // Ops change states during a transaction while frontiers stays put until commit_txn, so a
  // version match proves nothing then and the cache is bypassed. The root lists must also match,
  // order included.
  if (!in_txn && alive_containers_cache && alive_containers_cache->version == frontiers &&
      alive_containers_cache->roots == *roots) {
    return alive_containers_cache->alive;
  }
  alive_containers_cache.reset();
  auto alive = get_all_alive_container_indices_from_roots(*roots);
  if (!alive) return base::Err(std::move(alive).error());
  for (ContainerIdx idx : *alive) {
    ContainerID id = id_or_die(arena, idx);
    auto held = store.contains_id(id);
    if (!held) return base::Err(std::move(held).error());
    // A parent can name a child that has no stored entry yet; it is created here.
    if (!*held) {
      auto w = store.ensure_container(id);
      if (!w) return base::Err(std::move(w).error());
    }
  }
  auto shared = std::make_shared<const AliveSet>(std::move(*alive));
  if (!in_txn) {
    // The roots are read again because the loop above may have added some: a mergeable child can
    // be a root by its id. Caching the earlier list would make the next comparison fail.
    auto again = existing_retention_roots();
    if (!again) return base::Err(std::move(again).error());
    // Bucket counts are the hash set's own, the same on every build.
    std::uint64_t estimate = std::uint64_t{12} * shared->bucket_count() + 4 * again->size();
    // The limit is 4,194,304 inclusive. With 262,144 buckets the first term is 3,145,728 and the
    // set is normally kept; with 524,288 it is 6,291,456 and the set is returned but not cached.
    if (estimate < 0x400001) {
      alive_containers_cache = AliveContainersCache{frontiers, std::move(*again), shared};
    }
  }
  return shared;
}

// Checks the parent a walk arrived from against two sources: the one encoded in the snapshot
// state, then the one registered in the arena. An expected value of nullopt stands for a container
// without a parent, and both sources must then agree that there is none.
Result<void> DocState::validate_alive_parent_with_encoded(const SharedArena& arena, ContainerIdx idx,
                                                          std::optional<ContainerIdx> expected,
                                                          const EncodedParent& encoded) {
  ContainerID id = id_or_die(arena, idx);
  std::optional<ContainerID> expected_id = expected ? arena.get_container_id(*expected) : std::nullopt;
  // Unknown means there is no encoded parent to compare, which differs from an encoded statement
  // that the container has none. Only the arena check applies then.
  if (encoded.kind != EncodedParent::Kind::Unknown) {
    std::optional<ContainerID> enc;
    if (encoded.kind == EncodedParent::Kind::Parent) enc = encoded.parent;
    if (enc != expected_id) {
      return base::Err(MavoError::DecodeError(
          fmt::format("container {} expects parent {}, but its snapshot state encodes parent {}",
                      id.debug_string(), opt_debug(expected_id), opt_debug(enc))));
    }
  }
  auto registered = arena.get_registered_parent(idx);
  if (!registered) {
    // The first visit records the parent, so this check also writes to the arena. A later visit
    // that expects another parent fails against this entry.
    arena.set_parent(idx, expected);
    return {};
  }
  if (*registered == expected) return {};
  std::optional<ContainerID> reg_id = *registered ? arena.get_container_id(**registered) : std::nullopt;
  return base::Err(MavoError::DecodeError(
      fmt::format("container {} expects parent {}, but its registered parent is {}",
                  id.debug_string(), opt_debug(expected_id), opt_debug(reg_id))));
}

// Queues a child without checking whether it was seen before. The duplicate is wanted, because the
// parent check runs when the entry is popped.
Result<void> DocState::register_alive_child(const SharedArena& arena, ContainerIdx parent,
                                            const ContainerID& child, WorkList& work) {
  auto c = arena.register_container(child);
  if (!c) return base::Err(std::move(c).error());
  work.emplace_back(*c, parent);
  return {};
}

// Walks depth first from the roots with an explicit stack of containers and the parent each was
// reached from. Every popped entry has its parent checked, but only the first visit reads
// children. One mismatch fails the whole walk.
Result<AliveSet> DocState::get_all_alive_container_indices_from_roots(
    const std::vector<ContainerIdx>& roots) {
  WorkList work;
  for (ContainerIdx root : roots) {
    ContainerID id = id_or_die(arena, root);
    // A mergeable root carries its parent in its id, so that parent is expected instead of none.
    if (auto parts = id.parse_mergeable()) {
      auto p = arena.register_container(parts->parent);
      if (!p) return base::Err(std::move(p).error());
      work.emplace_back(root, *p);
    } else {
      work.emplace_back(root, std::nullopt);
    }
  }
  AliveSet visited;
  const auto ctx = store.ctx();
  while (!work.empty()) {
    auto [idx, expected] = work.back();
    work.pop_back();
    // A second reference is not expanded, which also ends cycles, yet its parent is still checked.
    // If A and B both list C, and C was first reached from A, the visit from B reports an error.
    if (visited.contains(idx)) {
      auto parent = store.inner().get_parent_ephemeral(idx);
      if (!parent) return base::Err(std::move(parent).error());
      EncodedParent enc = *parent ? EncodedParent::of(**parent) : EncodedParent::unknown();
      if (auto ok = validate_alive_parent_with_encoded(arena, idx, expected, enc); !ok) return base::Err(std::move(ok).error());
      continue;
    }
    visited.insert(idx);
    // Trees are read through their meta container ids, since these are the children to follow;
    // other kinds are read through their value.
    if (idx.get_type() == mavo_common::ContainerType::Tree) {
      auto read = store.inner().try_get_parent_and_tree_meta_ids_ephemeral(idx, ctx);
      if (!read) return base::Err(std::move(read).error());
      // Nothing could be read for this container. It stays in the visited set and so counts as
      // alive, but has no children to follow.
      if (!*read) {
        if (auto ok = validate_alive_parent_with_encoded(arena, idx, expected, EncodedParent::unknown()); !ok) {
          return base::Err(std::move(ok).error());
        }
        continue;
      }
      if (auto ok = validate_alive_parent_with_encoded(arena, idx, expected, EncodedParent::of((*read)->first)); !ok) {
        return base::Err(std::move(ok).error());
      }
      for (const ContainerID& meta : (*read)->second) {
        if (auto ok = register_alive_child(arena, idx, meta, work); !ok) return base::Err(std::move(ok).error());
      }
      continue;
    }
    auto read = store.inner().try_get_parent_and_value_ephemeral(idx, ctx);
    if (!read) return base::Err(std::move(read).error());
    if (!*read) {
      if (auto ok = validate_alive_parent_with_encoded(arena, idx, expected, EncodedParent::unknown()); !ok) {
        return base::Err(std::move(ok).error());
      }
      continue;
    }
    if (auto ok = validate_alive_parent_with_encoded(arena, idx, expected, EncodedParent::of((*read)->first)); !ok) {
      return base::Err(std::move(ok).error());
    }
    const MavoValue& value = (*read)->second;
    for (const ContainerID& child : retained_child_refs(value)) {
      if (auto ok = register_alive_child(arena, idx, child, work); !ok) return base::Err(std::move(ok).error());
    }
    // A map can have mergeable children that are not plain container ids among its entries. They
    // are derived from the map's own id together with its value.
    if (const auto* map = value.as_map()) {
      if (auto self = arena.get_container_id(idx)) {
        for (const auto& [_, child] : mergeable_children_from_value(*self, *map)) {
          if (auto ok = register_alive_child(arena, idx, child, work); !ok) return base::Err(std::move(ok).error());
        }
      }
    }
  }
  return visited;
}

// Returns the store keys of containers created within vv that no stored parent still lists. It
// first gathers candidates and their encoded parents from all entries, then walks down from the
// roots and marks what it meets. What remains unmarked is the answer; nothing is deleted here.
Result<std::vector<std::vector<std::uint8_t>>> DocState::unreached_stored_containers(
    const version::VersionVector& vv) {
  struct Candidate {
    std::vector<std::uint8_t> key;
    std::optional<ContainerID> parent;
  };
  std::vector<std::vector<std::uint8_t>> out;
  if (vv.is_empty()) return out;
  auto entries = store.kv().clone().scan_all_entries();
  if (!entries) return base::Err(std::move(entries).error());

  // Candidates in scan order keep the answer deterministic.
  std::vector<std::pair<ContainerID, Candidate>> candidates;
  base::HashMap<ContainerID, std::size_t> candidate_of;
  base::HashSet<ContainerID> referenced;
  base::HashMap<ContainerID, std::vector<ContainerID>> under_unknown;
  std::vector<ContainerID> stored_roots;
  for (const auto& e : *entries) {
    auto id = ContainerID::try_from_bytes(e.key.bytes());
    if (!id) return base::Err(std::move(id).error());
    if (id->is_root()) {
      stored_roots.push_back(std::move(*id));
      continue;
    }
    const mavo_common::Counter* end = vv.get(id->peer());
    // The end in vv is exclusive: with an end of 10 for a peer, counter 9 is a candidate and
    // counter 10 is not. A peer absent from vv contributes none.
    if (id->counter() < 0 || !end || id->counter() >= *end) continue;
    auto header = container_store::ContainerWrapper::decode_header(e.value.bytes());
    if (!header) return base::Err(std::move(header).error());
    if (header->parent) {
      // The value of an unknown container type is not read for children, so its children are
      // grouped by the parent they encode.
      if (header->parent->container_type().is_unknown()) under_unknown[*header->parent].push_back(*id);
      referenced.insert(*header->parent);
    }
    candidate_of.emplace(*id, candidates.size());
    auto k = e.key.bytes();
    candidates.emplace_back(*id, Candidate{{k.begin(), k.end()}, header->parent});
  }

  std::vector<ContainerID> work;
  for (const ContainerID& r : stored_roots) {
    // A root that no candidate names as parent has no valid candidate child, so it is not read at
    // all.
    if (referenced.contains(r)) work.push_back(r);
  }
  base::HashSet<ContainerID> reached;
  const auto ctx = store.ctx();
  while (!work.empty()) {
    ContainerID id = std::move(work.back());
    work.pop_back();
    std::vector<ContainerID> children;
    if (id.container_type().is_unknown()) {
      if (auto it = under_unknown.find(id); it != under_unknown.end()) {
        // The list is moved out and its entry erased, so these children are handed over once.
        children = std::move(it.value());
        under_unknown.erase(it);
      }
    } else {
      auto idx = arena.register_container(id);
      if (!idx) return base::Err(std::move(idx).error());
      if (id.container_type() == mavo_common::ContainerType::Tree) {
        auto read = store.inner().try_get_parent_and_tree_meta_ids_ephemeral(*idx, ctx);
        if (!read) return base::Err(std::move(read).error());
        if (*read) children = std::move((*read)->second);
      } else {
        auto read = store.inner().try_get_parent_and_value_ephemeral(*idx, ctx);
        if (!read) return base::Err(std::move(read).error());
        if (*read) children = retained_child_refs((*read)->second);
      }
    }
    for (const ContainerID& child : children) {
      auto it = candidate_of.find(child);
      // Roots and containers outside vv never became candidates, so references to them are
      // skipped.
      if (it == candidate_of.end()) continue;
      const Candidate& c = candidates[it->second].second;
      // A listed child must name this container as its parent. An absent parent fails too, so
      // conflicting data gives an error and not a list of keys.
      if (!c.parent || !(*c.parent == id)) {
        return base::Err(MavoError::DecodeError(
            fmt::format("container {} is referenced by {}, but its snapshot state encodes parent {}",
                        child.debug_string(), id.debug_string(), opt_debug(c.parent))));
      }
      // Only a child that some candidate names as parent needs reading; a leaf is just marked. The
      // reached test has to come before the insert below, or no child would ever be queued.
      if (referenced.contains(child) && !reached.contains(child)) work.push_back(child);
      reached.insert(child);
    }
  }
  // Whole detached subtrees come out. If A encodes root R as parent but R no longer lists A, and B
  // lies under A, then neither is reached and the keys of both are returned.
  for (auto& [id, c] : candidates) {
    if (!reached.contains(id)) out.push_back(std::move(c.key));
  }
  return out;
}

}  // namespace mavo_internal::state
