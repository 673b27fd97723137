// What the diff application of undo, redo and revert shares.
#include "mavo_internal/undo/apply_diff.h"

#include <utility>


namespace mavo_internal {

namespace undo {

std::pair<ContainerID, bool> resolve_container_remap(const ContainerID& id, const ContainerRemap& remap) {
  ContainerID cur = id;
  bool remapped = false;
  // A damaged table with a loop must not spin: a chain is at most as long
  // as the table.
  for (std::size_t steps = 0; steps < remap.size(); ++steps) {
    auto it = remap.find(cur);
    if (it == remap.end()) break;
    cur = it->second;
    remapped = true;
  }
  return {std::move(cur), remapped};
}

std::vector<ContainerID> inserted_container_ids(const event::ListDiff& delta) {
  std::vector<ContainerID> out;
  delta.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!item.is_replace()) return;
    for (const handler::ValueOrHandler& v : item.as_replace().value) {
      mavo_common::MavoValue value = v.to_value();
      if (const ContainerID* id = value.as_container()) out.push_back(*id);
    }
  });
  return out;
}

namespace {
bool is_unknown_container(const handler::ValueOrHandler& v) {
  mavo_common::MavoValue value = v.to_value();
  const ContainerID* id = value.as_container();
  return id != nullptr && id->container_type().is_unknown();
}
}  // namespace

bool diff_has_unknown_value(const Diff& diff) {
  if (const event::ListDiff* list = diff.as_list()) {
    for (const ContainerID& id : inserted_container_ids(*list)) {
      if (id.container_type().is_unknown()) return true;
    }
    return false;
  }
  if (const delta::ResolvedMapDelta* map = diff.as_map()) {
    for (const auto& [key, v] : map->updated) {
      if (v.value && is_unknown_container(*v.value)) return true;
    }
  }
  return false;
}

}  // namespace undo

}  // namespace mavo_internal
