// Snapshot checks, initialisation and reset; whole-container diffs and deep
// values.
#include <fmt/format.h>

#include "base/hash_map.h"
#include "base/limits.h"
#include "base/panic.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/tree_state/meta_value.h"

namespace mavo_internal::state {

using mavo_common::value::MavoListValue;
using mavo_common::value::MavoMap;
using mavo_common::value::MavoMapValue;
using mavo_common::value::ValueList;
using mavo_common::value::ValueMap;

namespace {

// Falls back to the index's own debug text when the arena has no id for it, so an error message
// can still point at a container.
std::string id_debug(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.get_container_id(idx);
  return id ? id->debug_string() : idx.debug_string();
}

// The result is a DecodeError whatever kind came in. A DecodeError contributes its bare text, any
// other kind its to_string() form. A caller that must tell kinds apart has to look before
// wrapping, as finish does in deep_value_walk.
MavoError named(const SharedArena& arena, ContainerIdx idx, const MavoError& e) {
  std::string why = e.kind() == MavoError::Kind::DecodeError ? e.text() : e.to_string();
  return MavoError::DecodeError(fmt::format("container {}: {}", id_debug(arena, idx), why));
}

MavoError too_deep(const SharedArena& arena, ContainerIdx idx) {
  return MavoError::DecodeError(fmt::format("container {} nests deeper than {} levels",
                                            id_debug(arena, idx), base::kMaxNestingDepth));
}

MavoError tree_shape_error() {
  return MavoError::DecodeError("tree value: a node without its meta map or children list");
}

}  // namespace

// ---- tree metadata ----

namespace tree_state {

// Collects one id per node with a work list in place of recursion, so a deep tree does not use up
// the call stack. Ids come out in work-list order, not document order: for roots A (child A1) and
// B (child B1) the result is B, A, A1, B1. A node without a container id as meta or without a
// children list fails the whole call.
Result<std::vector<ContainerID>> meta_ids_of(const MavoValue& tree_value) {
  std::vector<ContainerID> out;
  const auto* top = tree_value.as_list();
  if (!top) return base::Err(tree_shape_error());
  // The work list holds pointers into tree_value and copies nothing, so the value must stay
  // unchanged during the walk.
  std::vector<const ValueList*> work{&**top};
  while (!work.empty()) {
    const ValueList* list = work.back();
    work.pop_back();
    for (auto it = list->items().rbegin(); it != list->items().rend(); ++it) {
      const auto* node = it->as_map();
      const MavoValue* meta = node ? (*node)->get("meta") : nullptr;
      const MavoValue* children = node ? (*node)->get("children") : nullptr;
      if (!meta || !meta->as_container() || !children || !children->as_list()) {
        return base::Err(tree_shape_error());
      }
      out.push_back(*meta->as_container());
      work.push_back(&**children->as_list());
    }
  }
  return out;
}

// Rebuilds the forest from the leaves up, one frame per children list. meta_value is asked for a
// node only after all its children are built: for roots A (child A1) and B (child B1) the order is
// A1, A, B1, B. Errors from meta_value and from try_from are handed on unchanged, and the caller
// tells them apart by kind.
Result<MavoValue> get_meta_value(const MavoValue& tree_value, const MetaValueOf& meta_value) {
  struct Frame {
    const ValueList* list;
    std::size_t next = 0;
    std::vector<MavoValue> built;
    const ValueMap* node;  // whose children `list` is; none at the top
  };
  const auto* top = tree_value.as_list();
  if (!top) return base::Err(tree_shape_error());
  std::vector<Frame> stack;
  stack.push_back(Frame{&**top, 0, {}, nullptr});
  while (true) {
    Frame& f = stack.back();
    if (f.next < f.list->size()) {
      const MavoValue& item = (*f.list)[f.next++];
      const auto* node = item.as_map();
      const MavoValue* meta = node ? (*node)->get("meta") : nullptr;
      const MavoValue* children = node ? (*node)->get("children") : nullptr;
      if (!meta || !meta->as_container() || !children || !children->as_list()) {
        return base::Err(tree_shape_error());
      }
      const ValueList* kids = &**children->as_list();
      // Pushing may move the frames and leave f dangling, so the loop goes round and fetches it
      // again. kids and node point into tree_value and are not affected.
      stack.push_back(Frame{kids, 0, {}, &**node});
      continue;
    }
    auto list = MavoListValue::try_from(std::move(f.built));
    if (!list) return base::Err(std::move(list).error());
    // Saved before the pop, which destroys the frame that f refers to.
    const ValueMap* node = f.node;
    stack.pop_back();
    // Only the top frame has no node, so an empty stack here means the whole forest is built.
    if (!node) return MavoValue::from(std::move(*list));
    // Works on a copy of the node's map: entries other than meta and children carry over, and the
    // input stays as it was.
    MavoMap m = node->map();
    auto meta = meta_value(*node->get("meta")->as_container());
    if (!meta) return base::Err(std::move(meta).error());
    m.insert_or_assign("meta", std::move(*meta));
    m.insert_or_assign("children", MavoValue::from(std::move(*list)));
    auto map = MavoMapValue::try_from(std::move(m));
    if (!map) return base::Err(std::move(map).error());
    // After the pop the back is the parent's frame. There is one, because the top frame has
    // already returned above.
    stack.back().built.push_back(MavoValue::from(std::move(*map)));
  }
}

}  // namespace tree_state

// ---- snapshot checks ----

Result<void> DocState::check_before_decode_snapshot() {
  // Tested here although can_import_snapshot also refuses during a transaction, so that this case
  // gets its own message.
  if (in_txn) return base::Err(MavoError::DecodeError("State is in txn"));
  if (!can_import_snapshot()) {
    return base::Err(MavoError::DecodeError("State is not empty, cannot import snapshot directly"));
  }
  return {};
}

bool DocState::can_import_snapshot() {
  if (in_txn) return false;
  // String bytes in the arena rule out a direct import whatever the store says.
  if (arena.extent().str_bytes != 0) return false;
  if (store.shallow_root_store()) return false;
  auto empty = store.can_import_snapshot();
  // An error from the store's check counts as a refusal and is not passed on.
  return empty && *empty;
}

// Without recording this comes down to pre_txn and setting the frontiers. With recording, each
// container's state is turned into one diff and all go out as a single Import batch. The frontiers
// are set last, so an error on the way leaves the old ones in place.
Result<void> DocState::init_with_states_and_version(Frontiers new_frontiers, InternalString origin) {
  pre_txn(InternalString(""), EventTrigger::Import);
  if (event_recorder.recording) {
    if (auto ok = store.load_all(); !ok) return ok;
    std::vector<InternalContainerDiff> diffs;
    auto ok = store.iter_all_containers_mut([&](ContainerIdx idx, State& s) -> Result<void> {
      auto whole = state_to_diff(s);
      if (!whole) return base::Err(std::move(whole).error());
      InternalContainerDiff d;
      d.idx = idx;
      d.diff = event::DiffVariant(std::move(*whole));
      d.mode = DiffMode::Checkout;
      diffs.push_back(std::move(d));
      return {};
    });
    if (!ok) return ok;
    InternalDocDiff batch;
    batch.origin = std::move(origin);
    batch.trigger = EventTrigger::Import;
    batch.diffs = std::move(diffs);
    // A copy, because new_frontiers is still needed for the state's own frontiers below.
    batch.version = new_frontiers;
    record_diff(std::move(batch));
  }
  frontiers = std::move(new_frontiers);
  return {};
}

void DocState::reset_to_empty_for_failed_snapshot_import() {
  // Read before the recorder is replaced, since the new one would no longer tell.
  const bool was_recording = event_recorder.recording;
  frontiers = Frontiers();
  store = ContainerStore::new_(arena, config, peer);
  // The rejected bytes must not keep answering for parents.
  arena.clear_parent_resolver();
  arena.forget_parents_of_normal_containers();
  in_txn = false;
  // The fresh recorder drops whatever the failed import had recorded. Recording restarts only now
  // that the frontiers and the store are the empty ones, so it begins from the reset state.
  event_recorder = EventRecorder{};
  if (was_recording) start_recording();
  dead_containers_cache = DeadContainersCache{};
  alive_containers_cache.reset();
}

// ---- whole containers ----

Result<Diff> DocState::container_full_diff(ContainerIdx idx) {
  auto s = store.get_or_create_mut(idx);
  if (!s) return base::Err(std::move(s).error());
  return state_to_diff(**s);
}

Result<bool> DocState::is_container_state_empty(ContainerIdx idx) {
  auto s = store.get_or_create_mut(idx);
  if (!s) return base::Err(std::move(s).error());
  return (*s)->is_state_empty();
}

// Only movable list deltas matter here, and the first one that refers to an element its target
// state lacks decides the answer. A copy in ahead takes the place of the stored state for its
// container, and the store is then not asked.
Result<bool> DocState::needs_checkout_diff(const std::vector<InternalContainerDiff>& diffs,
                                           const StatesAhead* ahead) {
  for (const InternalContainerDiff& d : diffs) {
    const InternalDiff* internal = d.diff.as_internal();
    const delta::MovableListInnerDelta* ml = internal ? internal->as_movable_list() : nullptr;
    if (!ml) continue;
    if (ahead) {
      auto copy = ahead->copies.find(d.idx);
      if (copy != ahead->copies.end()) {
        if (copy->second.as_movable_list()->references_absent_elem(ml->elements)) return true;
        continue;
      }
    }
    auto s = store.get_container(d.idx);
    if (!s) return base::Err(std::move(s).error());
    if (*s) {
      const MovableListState* list = (*s)->as_movable_list();
      if (!list) {
        base::panic("internal error: entered unreachable code: movable list diff for a non movable list container");
      }
      if (list->references_absent_elem(ml->elements)) return true;
      continue;
    }
    // With no state at all there is nothing to fill a gap from, so each element must bring both
    // its position and its value id. One that has a value id but no position already makes the
    // answer true.
    for (const auto& [_, e] : ml->elements) {
      if (!e.pos || !e.value_id) return true;
    }
  }
  return false;
}

// ---- deep values ----

Result<MavoValue> DocState::get_container_deep_value(ContainerIdx idx) { return deep_value_walk(idx); }

// Depth-first walk with its own stack. enter reads a container and opens a frame if it has
// children, the main loop enters the children one by one, and finish puts their finished values
// into the parent. A slot goes from Unseen to OnPath to Done; a container without children skips
// OnPath.
Result<MavoValue> DocState::deep_value_walk(ContainerIdx root) {
  using Child = std::pair<ContainerID, ContainerIdx>;
  struct Frame {
    ContainerIdx idx;
    MavoValue value;
    std::vector<Child> children;
    std::vector<std::pair<InternalString, ContainerIdx>> mergeable;
    std::size_t next = 0;
  };
  enum class Mark : std::uint8_t { Unseen, OnPath, Done };
  // Each container once per call, shared by every place that holds it.
  struct Slot {
    Mark mark = Mark::Unseen;
    // Places in frames not finished yet that take the value: the last one
    // takes it without a copy.
    std::uint32_t takers = 0;
    MavoValue value;
  };
  // A small document's slots sit at their containers' indexes. In a large
  // one they are kept in the order met and found through a map, so that a
  // walk over a few of its containers costs what it reads, not what the
  // document holds.
  constexpr std::size_t kDenseSlots = 1024;
  // Taken once, so the choice between dense and mapped slots holds for the whole call even if
  // registering children adds containers to the arena. An extent of 1024 is still dense, 1025 uses
  // the map.
  const std::size_t extent = arena.extent().containers;
  const bool dense = extent <= kDenseSlots;
  std::vector<Slot> slots;
  base::HashMap<std::uint32_t, std::uint32_t> slot_at;
  std::vector<Frame> stack;
  // Children of the frames not reached yet: reads the walk knows it will make.
  std::size_t pending = 0;
  container_store::WalkReader reader(store.inner());

  // The returned reference lasts only until the next call, which may grow the vector.
  auto slot = [&](ContainerIdx idx) -> Slot& {
    const std::uint32_t i = idx.to_index();
    if (dense) {
      // The first call makes room for all containers known at the start. One registered during the
      // walk can lie beyond that: with an extent of 10, index 12 grows the vector to 13.
      if (i >= slots.size()) slots.resize(std::max<std::size_t>(i + 1, extent));
      return slots[i];
    }
    auto [it, added] = slot_at.try_emplace(i, static_cast<std::uint32_t>(slots.size()));
    if (added) slots.emplace_back();
    return slots[it->second];
  };
  // Looks without creating a slot, so asking about a container not met yet costs no memory.
  auto mark_of = [&](ContainerIdx idx) {
    const std::uint32_t i = idx.to_index();
    if (dense) return i < slots.size() ? slots[i].mark : Mark::Unseen;
    auto it = slot_at.find(i);
    return it == slot_at.end() ? Mark::Unseen : slots[it->second].mark;
  };
  auto finished = [&](ContainerIdx idx, MavoValue v) {
    Slot& s = slot(idx);
    s.mark = Mark::Done;
    s.value = std::move(v);
  };
  auto register_child = [&](Frame& f, const ContainerID& id) -> Result<ContainerIdx> {
    auto c = arena.register_container(id);
    if (!c) return base::Err(std::move(c).error());
    f.children.emplace_back(id, *c);
    // A frame counts all its places on entry, before any child is read. If A holds C and D, and D
    // holds C too, C has two takers once D is entered; D then gets a copy and A, finishing last,
    // still finds the value.
    ++slot(*c).takers;
    return *c;
  };
  // A value taken by its last place leaves the walk; a place found later
  // (the same child under two parents) reads it again.
  auto take = [&](ContainerIdx c) -> MavoValue {
    Slot& s = slot(c);
    // With the same child in two places takers is 2: the first take copies and leaves 1, the
    // second reaches 0 and moves the value out.
    if (s.takers > 0 && --s.takers == 0) {
      s.mark = Mark::Unseen;
      return std::move(s.value);
    }
    return s.value;
  };

  // Reads the container; a frame when it has children to expand first.
  auto enter = [&](ContainerIdx idx) -> Result<void> {
    // Comes before the depth check, so a cycle is reported as one and not as too much nesting.
    if (mark_of(idx) == Mark::OnPath) {
      return base::Err(MavoError::DecodeError(
          fmt::format("container {} holds itself", id_debug(arena, idx))));
    }
    // Applies to containers without children too: with the limit's number of frames open, no
    // further container is read.
    if (stack.size() >= base::kMaxNestingDepth) return base::Err(too_deep(arena, idx));
    auto read = reader.value(idx, store.ctx(), pending);
    if (!read) return base::Err(named(arena, idx, read.error()));
    if (!*read) {
      // A container with nothing stored reads as the default value of its type and needs no frame.
      finished(idx, mavo_common::value::default_value(idx.get_type()));
      return {};
    }
    Frame f{idx, std::move(**read), {}, {}, 0};
    // Refused because finish only knows how to fill lists and maps.
    if (f.value.as_container()) {
      return base::Err(MavoError::DecodeError(
          fmt::format("container {} has a container id as its value", id_debug(arena, idx))));
    }
    if (const auto* list = f.value.as_list()) {
      if (idx.get_type() == mavo_common::ContainerType::Tree) {
        // A tree's value nests plain lists and maps, so its child containers are the nodes'
        // metadata maps alone.
        auto metas = tree_state::meta_ids_of(f.value);
        if (!metas) return base::Err(named(arena, idx, metas.error()));
        f.children.reserve(metas->size());
        for (const ContainerID& id : *metas) BASE_TRY_VOID(register_child(f, id));
      } else {
        f.children.reserve((*list)->size());
        for (const MavoValue& v : **list) {
          if (const ContainerID* id = v.as_container()) BASE_TRY_VOID(register_child(f, *id));
        }
      }
    } else if (const auto* map = f.value.as_map()) {
      f.children.reserve((*map)->size());
      // A mergeable child is marked by an 8-byte binary value.
      bool marker = false;
      for (const auto& [_, v] : **map) {
        if (const ContainerID* id = v.as_container()) BASE_TRY_VOID(register_child(f, *id));
        if (const auto* b = v.as_binary(); b && b->size() == 8) marker = true;
      }
      // The id lookup and the search for mergeable children run only when some value could be a
      // marker. If the arena has no id for the container, its markers stay plain binary values.
      if (auto self = marker ? arena.get_container_id(idx) : std::nullopt) {
        for (auto& [key, id] : mergeable_children_from_value(*self, *map)) {
          BASE_TRY(c, register_child(f, id));
          f.mergeable.emplace_back(std::move(key), c);
        }
      }
    }
    if (f.children.empty()) {
      finished(idx, std::move(f.value));
      return {};
    }
    // Marked before any child is entered, so that a descendant leading back here is caught.
    slot(idx).mark = Mark::OnPath;
    pending += f.children.size();
    stack.push_back(std::move(f));
    return {};
  };

  // The frame's value with its children's deep values in place.
  auto finish = [&](Frame& f) -> Result<MavoValue> {
    // Children are asked for in the order they were registered; any other
    // order still finds them through the arena.
    std::size_t cursor = 0;
    auto deep = [&](const ContainerID& id) -> Result<MavoValue> {
      std::optional<ContainerIdx> c;
      // Lists ask in registration order and hit the cursor. A tree with roots A (child A1) and B
      // (child B1) registers B, A, A1, B1 but asks A1, A, B1, B, so the first three go through the
      // arena while the cursor waits at B.
      if (cursor < f.children.size() && f.children[cursor].first == id) {
        c = f.children[cursor++].second;
      } else {
        c = arena.id_to_idx(id);
      }
      if (!c || mark_of(*c) != Mark::Done) base::panic("called `Option::unwrap()` on a `None` value");
      // A tree asks for its metadata in its own way: copies only.
      if (f.idx.get_type() == mavo_common::ContainerType::Tree) return slot(*c).value;
      return take(*c);
    };
    if (f.value.as_list()) {
      if (f.idx.get_type() == mavo_common::ContainerType::Tree) {
        auto v = tree_state::get_meta_value(f.value, deep);
        if (!v) {
          // deep itself never returns an error, so a DecodeError here speaks of the tree's shape;
          // any other kind comes from building a list or map and is reported as too much nesting.
          const bool shape = v.error().kind() == MavoError::Kind::DecodeError;
          return base::Err(shape ? named(arena, f.idx, v.error()) : too_deep(arena, f.idx));
        }
        return std::move(*v);
      }
      // The frame's value is read for this walk alone: children are put in
      // place of their ids, the list copied only when shared.
      auto filled = f.value.as_list_mut()->make_mut().replace_each([&](MavoValue& v) {
        // The dereference relies on deep either giving a value or panicking. The id lives inside
        // v, and is overwritten only after deep has returned.
        if (const ContainerID* id = v.as_container()) v = *deep(*id);
      });
      if (!filled) return base::Err(too_deep(arena, f.idx));
      return std::move(f.value);
    }
    // Children replaced in place: the map is copied only when shared.
    ValueMap& m = f.value.as_map_mut()->make_mut();
    auto filled = m.replace_each([&](const std::string&, MavoValue& v) {
      if (const ContainerID* id = v.as_container()) v = *deep(*id);
    });
    if (!filled) return base::Err(too_deep(arena, f.idx));
    // These children are known by key and have no container id in the map, so the pass above does
    // not reach them.
    for (const auto& [key, c] : f.mergeable) {
      if (!m.insert(std::string(key.as_str()), take(c))) return base::Err(too_deep(arena, f.idx));
    }
    return std::move(f.value);
  };

  if (auto ok = enter(root); !ok) return base::Err(std::move(ok).error());
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.children.size()) {
      // next is advanced before enter, which may push a frame and leave f dangling.
      ContainerIdx c = f.children[f.next++].second;
      // Lowered before the read, so the reader is told only of reads still to come: with three
      // children under the root, the first is read with pending at 2.
      --pending;
      // Already read for another place and still held in its slot, so it is not read again.
      if (mark_of(c) == Mark::Done) continue;
      if (auto ok = enter(c); !ok) return base::Err(std::move(ok).error());
      continue;
    }
    auto v = finish(f);
    if (!v) return base::Err(std::move(v).error());
    // Copied out because the pop destroys the frame.
    ContainerIdx idx = f.idx;
    stack.pop_back();
    finished(idx, std::move(*v));
  }
  // No place registered the root as a child, so its value has no other taker and can be moved.
  return std::move(slot(root).value);
}

}  // namespace mavo_internal::state
