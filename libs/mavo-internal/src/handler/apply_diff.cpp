#include "mavo_internal/handler/apply_diff.h"

#include <limits>

#include "base/panic.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/state/tree_state.h"

namespace mavo_internal::handler {

namespace {

void record(ContainerRemap& remap, const ContainerID& old_id, const ContainerID& new_id) {
  if (old_id != new_id) remap[old_id] = new_id;
}

Result<void> wrong_kind(const char* text) { return base::Err(MavoError::DecodeError(text)); }

Result<void> replay_map(const MapHandler& map, delta::ResolvedMapDelta d, ContainerRemap& remap,
                        CreatedMergeable& created) {
  for (auto& [key, entry] : d.updated) {
    Result<void> ok;
    if (!entry.value) {
      ok = map.delete_(key.as_str());
    } else if (std::optional<ContainerID> child = mavo::diff_value_container_id(*entry.value)) {
      ok = apply_map_container_diff_value(map, key.as_str(), *child, remap, created);
    } else {
      ok = map.insert_without_skipping(key.as_str(), *entry.value->as_value());
    }
    if (!ok) return ok;
  }
  return {};
}

}  // namespace

Result<void> apply_map_container_diff_value(const MapHandler& map, std::string_view key,
                                            const ContainerID& old_id, ContainerRemap& remap,
                                            CreatedMergeable& created) {
  if (old_id.is_mergeable()) {
    const ContainerID parent = map.id();
    const ContainerID new_id = ContainerID::new_mergeable(parent, key, old_id.container_type());
    auto ok = map.insert_without_skipping(key, mavo_common::mergeable_marker(parent, key, old_id.container_type()));
    if (!ok) return ok;
    created.insert(new_id);
    record(remap, old_id, new_id);
    return {};
  }
  auto child = Handler::new_unattached(old_id.container_type());
  if (!child) return base::Err(std::move(child).error());
  if (!map.is_attached()) {
    map.storage().lock_detached()->value[std::string(key)] = ValueOrHandler(*child);
    record(remap, old_id, child->id());
    return {};
  }
  const BasicHandler& a = *map.storage().attached();
  auto stored = a.with_txn([&](txn::Transaction& t) { return map.insert_container_with_txn(t, key, *child); });
  if (!stored) return base::Err(std::move(stored).error());
  record(remap, old_id, stored->id());
  return {};
}

void remap_tree_id(mavo_common::TreeID& id, const ContainerRemap& remap) {
  if (remap.empty()) return;
  ContainerID key = state::tree_state::meta_container_id(id);
  bool found = false;
  // Bounded by the table: a damaged table with a loop must not spin.
  for (std::size_t steps = 0; steps <= remap.size(); ++steps) {
    auto it = remap.find(key);
    if (it == remap.end()) break;
    key = it->second;
    found = true;
  }
  if (!found) return;
  if (key.is_root()) base::panic("a tree node's remap chain ends at a root container: " + key.to_string());
  id = mavo_common::TreeID(key.peer(), key.counter());
}

Result<void> apply_diff(const Handler& h, event::Diff diff, ContainerRemap& remap, CreatedMergeable& created) {
  switch (h.kind().kind()) {
    case ContainerType::Kind::Map: {
      auto* d = diff.as_map();
      if (d == nullptr) return wrong_kind("Invalid diff type for map container");
      return replay_map(*h.as_map(), std::move(*d), remap, created);
    }
    case ContainerType::Kind::Counter: {
      std::optional<double> n = diff.as_counter();
      if (!n) return wrong_kind("Invalid diff type for counter container");
      return h.as_counter()->increment(*n);
    }
    case ContainerType::Kind::Text:
      if (diff.as_text() == nullptr) return wrong_kind("Invalid diff type for text container");
      return base::Err(MavoError::NotImplemented("text diff replay"));
    case ContainerType::Kind::List:
      if (diff.as_list() == nullptr) return wrong_kind("Invalid diff type for list container");
      return base::Err(MavoError::NotImplemented("list diff replay"));
    case ContainerType::Kind::MovableList:
      if (diff.as_list() == nullptr) return wrong_kind("Invalid diff type for movable list container");
      return base::Err(MavoError::NotImplemented("movable list diff replay"));
    case ContainerType::Kind::Tree:
      if (diff.as_tree() == nullptr) return wrong_kind("Invalid diff type for tree container");
      return base::Err(MavoError::NotImplemented("tree diff replay"));
    case ContainerType::Kind::Unknown: break;
  }
  return {};
}

}  // namespace mavo_internal::handler

namespace mavo_internal::mavo {

std::optional<mavo_common::ContainerID> diff_value_container_id(const handler::ValueOrHandler& v) {
  if (const handler::Handler* h = v.as_handler()) return h->id();
  if (const mavo_common::ContainerID* id = v.as_value()->as_container()) return *id;
  return std::nullopt;
}

}  // namespace mavo_internal::mavo
