#pragma once
// Containers already found deleted, in two sets because they are cleared on
// different events: under a map or list parent, and under a tree or movable
// list parent. Alive containers are never cached.
#include "base/hash_map.h"
#include "mavo_internal/container_idx.h"

namespace mavo_internal::state::dead_containers_cache {

struct DeadContainersCache {
  base::HashSet<ContainerIdx> map_and_list;
  base::HashSet<ContainerIdx> tree_and_movable_list;

  bool contains(ContainerIdx idx) const {
    return map_and_list.contains(idx) || tree_and_movable_list.contains(idx);
  }
  // Both sets, the first keeping its storage.
  void clear_all() {
    map_and_list.clear();
    tree_and_movable_list = {};
  }
  void clear_tree_and_movable_list() { tree_and_movable_list = {}; }
};

}  // namespace mavo_internal::state::dead_containers_cache

namespace mavo_internal::state {
using dead_containers_cache::DeadContainersCache;
}
