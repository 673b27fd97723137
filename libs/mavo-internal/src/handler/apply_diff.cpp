#include "mavo_internal/handler/apply_diff.h"

#include <algorithm>
#include <limits>

#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/handler/movable_list_apply_delta.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/txn/transaction.h"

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

std::optional<mavo_common::value::MavoMap> attributes_of(const event::TextMeta& meta) {
  if (meta.is_empty()) return std::nullopt;
  return meta.map();
}

// The whole delta in one apply_delta call of the text handler.
Result<void> replay_text(const TextHandler& text, const event::TextDiff& d) {
  std::vector<TextDelta> items;
  d.tree().for_each([&](const delta::TextDeltaItem& item) {
    if (item.is_retain()) {
      items.push_back(TextDelta::Retain(static_cast<std::size_t>(item.as_retain().len),
                                        attributes_of(item.as_retain().attr)));
      return;
    }
    const auto& r = item.as_replace();
    if (!r.value.as_str().empty()) items.push_back(TextDelta::Insert(std::string(r.value.as_str()), attributes_of(r.attr)));
    if (r.delete_ > 0) items.push_back(TextDelta::Delete(static_cast<std::size_t>(r.delete_)));
  });
  return text.apply_delta(items);
}

// Children come back as new, empty containers of their kind; the remap
// table says which new container stands for which old one.
Result<void> replay_list(const ListHandler& list, const event::ListDiff& d, ContainerRemap& remap) {
  const BasicHandler* attached = list.storage().attached();
  if (attached == nullptr) base::panic("list diff replay on a detached list");
  std::size_t index = 0;
  Result<void> failed;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!failed) return;
    if (item.is_retain()) {
      index += static_cast<std::size_t>(item.as_retain().len);
      return;
    }
    const auto& r = item.as_replace();
    if (r.delete_ > 0) {
      if (auto ok = list.delete_(index, static_cast<std::size_t>(r.delete_)); !ok) {
        failed = std::move(ok);
        return;
      }
    }
    for (const ValueOrHandler& v : r.value) {
      if (std::optional<ContainerID> old_id = mavo::diff_value_container_id(v)) {
        auto child = Handler::new_unattached(old_id->container_type());
        if (!child) {
          failed = base::Err(std::move(child).error());
          return;
        }
        auto stored = list.insert_container(index, *child);
        if (!stored) {
          failed = base::Err(std::move(stored).error());
          return;
        }
        record(remap, *old_id, stored->id());
      } else {
        const MavoValue value = *v.as_value();
        auto ok = attached->with_txn([&](txn::Transaction& t) { return list.insert_with_txn(t, index, value); });
        if (!ok) {
          failed = std::move(ok);
          return;
        }
      }
      ++index;
    }
  });
  return failed;
}

// The metadata maps of nodes that an earlier replay made as copies of gone
// nodes.
base::HashSet<ContainerID> copies_of_gone_nodes(const ContainerRemap& remap) {
  base::HashSet<ContainerID> out;
  for (const auto& [from, to] : remap) {
    if (to.container_type() == mavo_common::ContainerType::Map) out.insert(to);
  }
  return out;
}

// Where a replayed node goes: its key, and the siblings that move to new
// keys to make room for it.
struct Placement {
  delta::FractionalIndex position;
  std::vector<std::pair<mavo_common::TreeID, delta::FractionalIndex>> respread;
};

// The key that puts the node where the diff wants it among its current
// siblings. Mostly that is the diff's own key, which a replayed op places
// after every sibling with an equal key (siblings with equal keys, from
// concurrent inserts between the same neighbours, are ordered by the ops
// that placed them, and a replayed op is the newest). Where that is not the
// index the diff wants, a key made between the neighbours at that index
// puts it there; between two equal keys, the siblings of that run after it
// get new keys too. The index is trusted only where the key cannot tell:
// - inside the run of siblings whose keys equal the diff's key;
// - where only siblings that replay placed under new keys (re-created
//   nodes, and nodes this replay placed) stand between the place the key
//   gives and the index.
// Other siblings there (another peer's concurrent inserts) make the index
// stale, and the key decides.
Result<Placement> place_at_index(const TreeHandler& tree, state::TreeParentId parent,
                                 delta::FractionalIndex position, std::size_t wanted,
                                 std::optional<mavo_common::TreeID> target,
                                 const base::HashSet<ContainerID>& copies,
                                 const base::HashSet<mavo_common::TreeID>& placed) {
  auto kids = tree.children_with_positions(parent);
  if (!kids) return base::Err(std::move(kids).error());
  if (!kids->has_value()) return Placement{std::move(position), {}};
  std::vector<std::pair<mavo_common::TreeID, delta::FractionalIndex>> siblings;
  for (auto& [id, key] : **kids) {
    if (!key) continue;
    if (target && id == *target) {
      // Already where the diff wants it.
      if (siblings.size() == wanted && key->as_bytes() == position.as_bytes()) return Placement{std::move(position), {}};
      continue;
    }
    siblings.emplace_back(id, std::move(*key));
  }
  const std::size_t n = siblings.size();
  if (wanted > n) return Placement{std::move(position), {}};
  // The run of siblings with the diff's key is [lo, hi); the key alone
  // places the node at hi.
  std::size_t lo = 0;
  while (lo < n && siblings[lo].second < position) ++lo;
  std::size_t hi = lo;
  while (hi < n && siblings[hi].second.as_bytes() == position.as_bytes()) ++hi;
  auto only_copies = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const mavo_common::TreeID id = siblings[i].first;
      if (!placed.contains(id) && !copies.contains(state::tree_state::meta_container_id(id))) return false;
    }
    return true;
  };
  std::size_t at = wanted;
  if (wanted < lo && !only_copies(wanted, lo)) at = lo;
  if (wanted > hi && !only_copies(hi, wanted)) at = hi;
  if (at == hi) return Placement{std::move(position), {}};
  std::optional<delta::FractionalIndex> left;
  std::optional<delta::FractionalIndex> right;
  if (at > 0) left = siblings[at - 1].second;
  if (at < n) right = siblings[at].second;
  if (!left || !right || left->as_bytes() != right->as_bytes()) {
    auto between = delta::FractionalIndex::new_(left, right);
    if (!between) return Placement{std::move(position), {}};
    return Placement{std::move(*between), {}};
  }
  // Between two equal keys: spread the node and the rest of their run up
  // to the next key.
  std::size_t end = at;
  while (end < n && siblings[end].second.as_bytes() == left->as_bytes()) ++end;
  std::optional<delta::FractionalIndex> upper;
  if (end < n) upper = siblings[end].second;
  auto keys = delta::FractionalIndex::generate_n_evenly(left, upper, end - at + 1);
  if (!keys || keys->size() != end - at + 1) return Placement{std::move(position), {}};
  Placement out{std::move((*keys)[0]), {}};
  for (std::size_t i = at; i < end; ++i) out.respread.emplace_back(siblings[i].first, std::move((*keys)[i - at + 1]));
  return out;
}

// A node that is gone comes back as a new node; the remap table then names
// the new node's metadata map for the old one.
Result<void> replay_tree(const TreeHandler& tree, const delta::TreeDiff& d, ContainerRemap& remap) {
  namespace te = delta::tree_external;
  base::HashSet<ContainerID> copies = copies_of_gone_nodes(remap);
  // The nodes this replay has placed: their keys may be new, and the
  // indexes of the later items count them where they now stand.
  base::HashSet<mavo_common::TreeID> placed;
  for (const delta::TreeDiffItem& item : d.diff) {
    mavo_common::TreeID target = item.target;
    if (std::holds_alternative<te::Delete>(item.action)) {
      remap_tree_id(target, remap);
      auto deleted = tree.is_node_deleted(target);
      if (!deleted) return base::Err(std::move(deleted).error());
      if (*deleted) continue;
      if (auto ok = tree.delete_(target); !ok) return ok;
      continue;
    }
    state::TreeParentId parent;
    delta::FractionalIndex position;
    std::size_t index = 0;
    if (const auto* c = std::get_if<te::Create>(&item.action)) {
      parent = c->parent;
      position = c->position;
      index = c->index;
    } else {
      const auto& m = std::get<te::Move>(item.action);
      parent = m.parent;
      position = m.position;
      index = m.index;
    }
    if (parent.is_node()) {
      mavo_common::TreeID p = *parent.tree_id();
      remap_tree_id(p, remap);
      parent = state::TreeParentId::Node(p);
    }
    remap_tree_id(target, remap);
    auto unexist = tree.is_node_unexist(target);
    if (!unexist) return base::Err(std::move(unexist).error());
    bool gone = *unexist;
    if (!gone) {
      auto deleted = tree.is_node_deleted(target);
      if (!deleted) return base::Err(std::move(deleted).error());
      gone = *deleted;
    }
    // A move only puts a node back in its place: a node that was itself
    // deleted since (by another peer) stays deleted.
    if (gone && std::holds_alternative<te::Move>(item.action)) {
      auto now = tree.get_node_parent(target);
      if (!now) return base::Err(std::move(now).error());
      if (*now && (*now)->is_deleted()) continue;
    }
    auto placement = place_at_index(tree, parent, std::move(position), index,
                                    gone ? std::nullopt : std::optional<mavo_common::TreeID>(target), copies, placed);
    if (!placement) return base::Err(std::move(placement).error());
    // The siblings that make room move first, so that the node's key lands
    // between its neighbours' final keys.
    for (auto& [sibling, key] : placement->respread) {
      auto made_room = tree.move_at_with_target_for_apply_diff(parent, std::move(key), sibling);
      if (!made_room) return base::Err(std::move(made_room).error());
      placed.insert(sibling);
    }
    position = std::move(placement->position);
    if (gone) {
      auto next = tree.__internal__next_tree_id();
      if (!next) return base::Err(std::move(next).error());
      auto created = tree.create_at_with_target_for_apply_diff(parent, position, *next);
      if (!created) return base::Err(std::move(created).error());
      if (*created) {
        record(remap, state::tree_state::meta_container_id(target), state::tree_state::meta_container_id(*next));
        copies.insert(state::tree_state::meta_container_id(*next));
      }
      continue;
    }
    placed.insert(target);
    auto moved = tree.move_at_with_target_for_apply_diff(parent, position, target);
    if (!moved) {
      // A concurrent move has put the new parent below the node. Skip it, as
      // an import does: failing would leave an undo step that can never run
      // on its stack, blocking every step below it.
      const auto* tree_error = moved.error().tree_error();
      if (tree_error != nullptr && tree_error->kind() == mavo_common::MavoTreeError::Kind::CyclicMoveError) continue;
      return base::Err(std::move(moved).error());
    }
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
      return replay_text(*h.as_text(), *diff.as_text());
    case ContainerType::Kind::List:
      if (diff.as_list() == nullptr) return wrong_kind("Invalid diff type for list container");
      return replay_list(*h.as_list(), *diff.as_list(), remap);
    case ContainerType::Kind::MovableList:
      if (diff.as_list() == nullptr) return wrong_kind("Invalid diff type for movable list container");
      return movable_list_apply_delta::apply_delta(*h.as_movable_list(), std::move(*diff.as_list()), remap);
    case ContainerType::Kind::Tree:
      if (diff.as_tree() == nullptr) return wrong_kind("Invalid diff type for tree container");
      return replay_tree(*h.as_tree(), *diff.as_tree(), remap);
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
