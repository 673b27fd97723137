/*
 * Turns the captured inverses into plans and carries them out on the live lists. A model of each
 * list is undone span by span, the latest first, and each change it makes is noted as an edit that
 * names elements by id instead of index. A list with a full-insert snapshot can instead get a plan
 * that holds just the resulting values. Applying a native plan looks up every index anew and
 * records each re-created element or container in the shared remaps, so the edits must run in the
 * order they were made.
 */
#include "mavo_internal/undo/movable_list_plan.h"

#include "base/panic.h"
#include "mavo_internal/delta/list_delta.h"

namespace mavo_internal::undo::movable_list {

namespace {

// A container value is led to the container that now replaces it; other values pass through
// unchanged.
MavoValue resolved_value(const MavoValue& v, const ContainerRemap& recreated_containers) {
  if (const ContainerID* c = v.as_container()) return MavoValue::from(remap(*c, recreated_containers));
  return v;
}

const ContainerID* container_of(const MavoValue& v) { return v.as_container(); }

MavoError vanished() { return MavoError::NotFoundError("MovableList undo element or anchor disappeared"); }

// Where the element now stands in the list, by its id as the map resolves
// it at this moment.
base::Result<std::optional<std::size_t>, MavoError> index_of(ListEditor& editor, CompactIdLp id,
                                                             const ElementRemap& recreated_elements) {
  const CompactIdLp current = remap(id, recreated_elements);
  std::optional<std::size_t> out;
  auto r = editor.with_state([&](const MovableListState& s) {
    if (auto e = read_element(s, current)) out = e->index;
  });
  // A failed read is an error, while an element that is not visible is an empty result; the
  // reinsert check in apply_native depends on the difference.
  if (!r) return base::Err(std::move(r.error()));
  return out;
}

// For edits that cannot go on without the element: its absence becomes an error here.
base::Result<std::size_t, MavoError> required_index(ListEditor& editor, CompactIdLp id,
                                                    const ElementRemap& recreated_elements) {
  auto i = index_of(editor, id, recreated_elements);
  if (!i) return base::Err(std::move(i.error()));
  if (!*i) return base::Err(vanished());
  return **i;
}

// Wraps the containers that the edits would bring back in a single list insert, the form in which
// a diff batch can carry them.
Diff created_containers_diff(const NativePreflight& preflight) {
  std::vector<handler::ValueOrHandler> values;
  for (const ContainerID& c : preflight.created_containers) values.emplace_back(MavoValue::from(c));
  delta::ListDeltaBuilder b;
  b.insert_many(values, event::ListDeltaMeta{});
  return Diff::List(b.build());
}

}  // namespace

// The keys ascend with the position in the input, so the ordered map walks the elements in list
// order. Later placements take a key between two neighbours and leave the other keys alone.
Model Model::new_(std::vector<Element> elements) {
  Model m;
  if (elements.empty()) return m;
  auto keys = FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, elements.size());
  BASE_ASSERT(keys && keys->size() == elements.size(), "undo model keys could not be made");
  for (std::size_t k = 0; k < elements.size(); ++k) {
    // Copied first, because the element is moved from in the same call and the order in which
    // arguments are evaluated is not fixed.
    const CompactIdLp id = elements[k].id;
    m.put(id, (*keys)[k], std::move(elements[k]));
  }
  return m;
}

// The two maps mirror each other, id to key and key to element, and must change together. Placing
// an element that is already there is a programming error, so it has to be removed first.
void Model::put(CompactIdLp id, FractionalIndex key, Element element) {
  BASE_ASSERT(keys.emplace(id, key).second, "undo model element is already placed");
  BASE_ASSERT(order.emplace(std::move(key), std::move(element)).second, "undo model key is already taken");
}

std::optional<Element> Model::remove(CompactIdLp id) {
  auto k = keys.find(id);
  if (k == keys.end()) return std::nullopt;
  // A copy, since erasing the entry destroys the key that is still needed to find the element.
  const FractionalIndex key = k->second;
  keys.erase(k);
  auto it = order.find(key);
  BASE_ASSERT(it != order.end(), "undo model element missing");
  Element out = std::move(it->second);
  order.erase(it);
  return out;
}

// Only the sequence is current: the index field of each element still holds the value it was
// captured with.
std::vector<Element> Model::elements() const {
  std::vector<Element> out;
  out.reserve(order.size());
  for (const auto& [key, e] : order) out.push_back(e);
  return out;
}

// Reverses one span on the model. Created elements go first, then the before list is walked from
// left to right to restore positions and values. Each edit is recorded as it is made, so replaying
// them in order meets the same neighbours. Spans must come latest first, as each one starts from
// the model the previous call left.
void Model::undo(const Inverse& inverse, const ElementRemap& recreated_elements,
                 const ContainerRemap& recreated_containers, std::vector<Edit>& edits, NativePreflight& preflight) {
  const auto& before = inverse.before.elements;
  base::HashMap<CompactIdLp, const Element*> b_of, a_of;
  for (const Element& b : before) b_of.emplace(b.id, &b);
  for (const Element& a : inverse.after.elements) a_of.emplace(a.id, &a);
  // Snapshots name elements by their old ids and the model by the current ones, so an id is
  // resolved before it meets the model, but not when the two snapshots are compared.
  auto resolved = [&](CompactIdLp id) { return remap(id, recreated_elements); };

  // What the span created goes.
  for (const Element& a : inverse.after.elements) {
    // Created means touched by the span, visible after it and not visible before it.
    if (!inverse.after.ids.contains(a.id) || b_of.contains(a.id)) continue;
    const CompactIdLp x = resolved(a.id);
    // An element that is already gone from the model needs no edit.
    if (auto removed = remove(x)) {
      if (const ContainerID* c = container_of(removed->value)) preflight.removed_containers.insert(*c);
      edits.push_back(Delete{x});
    }
  }

  // Elements the span moved, or deleted and still gone.
  base::HashSet<CompactIdLp> moving;
  // A changed last move id shows that the span moved the element. It must still be in the model,
  // or there is nothing to move back.
  auto moved_by_span = [&](const Element& b, CompactIdLp x) {
    auto a = a_of.find(b.id);
    return a != a_of.end() && !(a->second->last_move_id == b.last_move_id) && contains(x);
  };
  // An element that is back in the model already is not inserted a second time.
  auto deleted_by_span = [&](const Element& b, CompactIdLp x) { return !a_of.contains(b.id) && !contains(x); };
  for (const Element& b : before) {
    if (!inverse.before.ids.contains(b.id)) continue;
    const CompactIdLp x = resolved(b.id);
    if (moved_by_span(b, x) || deleted_by_span(b, x)) moving.insert(x);
  }

  // The right anchor of each position: the next element that stays put.
  std::vector<std::optional<CompactIdLp>> right(before.size());
  // Runs from the end so that each slot can inherit from the one after it. With A, M, B, where M
  // is moving, both A and M get B as right anchor, and B gets none.
  for (std::size_t i = before.size(); i-- > 1;) {
    const CompactIdLp x = resolved(before[i].id);
    right[i - 1] = contains(x) && !moving.contains(x) ? std::optional<CompactIdLp>(x) : right[i];
  }

  std::optional<CompactIdLp> left;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Element& b = before[i];
    const CompactIdLp x = resolved(b.id);
    if (inverse.before.ids.contains(b.id)) {
      const bool reposition = moved_by_span(b, x);
      const bool reinsert = deleted_by_span(b, x);
      if (reposition || reinsert) {
        // Taken out before the neighbours are looked up, so that it cannot be its own neighbour. A
        // moved element keeps the value it has now; a deleted one gives nothing here and is
        // rebuilt from the before snapshot.
        std::optional<Element> element = remove(x);
        std::optional<MavoValue> value;
        if (reinsert) {
          value = resolved_value(b.value, recreated_containers);
          element = Element{*value, x, b.index, b.last_move_id, b.value_id};
          if (const ContainerID* c = container_of(*value)) preflight.created_containers.insert(*c);
        }
        std::optional<FractionalIndex> lower, upper;
        // The left anchor wins, and the key falls between it and its direct successor: with A and
        // C in the model and A on the left, the element lands between them. Failing that it goes
        // right before the right anchor, and with neither to the front, as apply_native does with
        // index 0.
        if (left && contains(*left)) {
          auto at = order.find(keys.at(*left));
          lower = at->first;
          if (++at != order.end()) upper = at->first;
        } else if (right[i] && contains(*right[i])) {
          auto at = order.find(keys.at(*right[i]));
          upper = at->first;
          if (at != order.begin()) lower = std::prev(at)->first;
        } else if (!order.empty()) {
          upper = order.begin()->first;
        }
        auto key = FractionalIndex::new_(lower, upper);
        BASE_ASSERT(key.has_value(), "undo model found no key between two neighbours");
        put(x, std::move(*key), std::move(*element));
        edits.push_back(Place{std::move(value), x, left, right[i]});
      }
      auto a = a_of.find(b.id);
      // Only elements visible on both sides of the span can need this; a reinserted one already
      // got its old value above.
      if (a != a_of.end() && !(a->second->value_id == b.value_id) && contains(x)) {
        MavoValue v = resolved_value(b.value, recreated_containers);
        Element& current = order.at(keys.at(x));
        // An unchanged container is neither removed nor created, so it stays out of the preflight
        // sets.
        if (!(v == current.value)) {
          if (const ContainerID* c = container_of(current.value)) preflight.removed_containers.insert(*c);
          if (const ContainerID* c = container_of(v)) preflight.created_containers.insert(*c);
        }
        current.value = v;
        current.value_id = b.value_id;
        edits.push_back(Set{std::move(v), x});
      }
    }
    // Elements just placed count too, so a run of restored neighbours is chained one after the
    // other in its old order.
    if (contains(x)) left = x;
  }
}

Plans prepare(UndoDoc& doc, const std::vector<Inverse>& inverses, const FullInsertSnapshots& full_inserts,
              const ContainerRemap& recreated_containers, const ElementRemap& recreated_elements,
              DiffBatch& inverse_batch) {
  // Per list, the latest span first.
  std::vector<std::pair<ContainerID, std::vector<const Inverse*>>> groups;
  // Holds positions in groups, not pointers, because groups may reallocate while it grows.
  base::HashMap<ContainerID, std::size_t> group_of;
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
    auto [g, fresh] = group_of.emplace(it->container, groups.size());
    if (fresh) groups.emplace_back(it->container, std::vector<const Inverse*>());
    groups[g->second].second.push_back(&*it);
  }
  auto group = [&](const ContainerID& c) -> const std::vector<const Inverse*>* {
    auto g = group_of.find(c);
    return g == group_of.end() ? nullptr : &groups[g->second].second;
  };

  Plans plans;
  for (const auto& [list, entry] : full_inserts) {
    const auto& [span_index, snapshot] = entry;
    std::vector<Element> elements = snapshot.elements;
    // The model is searched by resolved ids, so they must be in place before it is built.
    for (Element& e : elements) {
      e.id = remap(e.id, recreated_elements);
      e.value = resolved_value(e.value, recreated_containers);
    }
    Model model = Model::new_(std::move(elements));
    if (const auto* invs = group(list)) {
      std::vector<Edit> dropped;
      NativePreflight unused;
      for (const Inverse* inv : *invs) {
        // Only spans numbered below the snapshot's are undone: for index 2, spans 0 and 1 are and
        // span 2 is not. The edits are dropped because the plan carries the final values.
        if (inv->span < span_index) model.undo(*inv, recreated_elements, recreated_containers, dropped, unused);
      }
    }
    plans.insert_or_assign(list, Plan{ValuesPlan{model.elements()}});
  }

  for (const auto& [list, invs] : groups) {
    const ContainerID current = remap(list, recreated_containers);
    bool any_complete = false, all_reachable = true;
    Scope touched;
    for (const Inverse* inv : invs) {
      // Both sides are gathered, anchors included, so that a partial model holds every element the
      // edits may refer to.
      for (const Snapshot* s : {&inv->before, &inv->after}) {
        any_complete = any_complete || s->complete;
        all_reachable = all_reachable && s->reachable;
        for (const Element& e : s->elements) touched.ids.insert(remap(e.id, recreated_elements));
      }
    }
    // One complete snapshot calls for the whole list. Otherwise the touched elements and anchors
    // are enough, since edits refer to neighbours by id and the model needs only their relative
    // order.
    Snapshot now = any_complete ? Snapshot::capture(doc, current)
                                : Snapshot::capture_span(doc, current, touched, touched, false);
    // Without a native plan the list keeps its values plan, if it got one above.
    if (!now.reachable || !all_reachable) continue;
    if (!(current == list)) {
      // The list itself was re-created: every element must be followable.
      base::HashSet<CompactIdLp> present;
      for (const Element& e : now.elements) present.insert(e.id);
      bool lost = false;
      for (const Inverse* inv : invs) {
        for (const Element& e : inv->after.elements) {
          // An element can be followed if a replacement is recorded for it or if it is present
          // under its own id. One that is neither rules out the native plan for the list.
          lost = lost || (!recreated_elements.contains(e.id) && !present.contains(e.id));
        }
      }
      if (lost) continue;
    }
    Model model = Model::new_(std::move(now.elements));
    NativePlan native;
    for (const Inverse* inv : invs) {
      model.undo(*inv, recreated_elements, recreated_containers, native.edits, native.preflight);
    }
    // Only for the unknown-container check; the native stage removes it.
    Diff entry = created_containers_diff(native.preflight);
    // An existing entry is replaced in its slot; a new one is also added to order, so that the map
    // and the order list name the same containers.
    if (auto it = inverse_batch.diffs.find(list); it != inverse_batch.diffs.end()) {
      it.value() = std::move(entry);
    } else {
      inverse_batch.diffs.emplace(list, std::move(entry));
      inverse_batch.order.push_back(list);
    }
    // Replaces a values plan made above for the same list, so the native plan takes precedence.
    plans.insert_or_assign(list, Plan{std::move(native)});
  }
  return plans;
}

// Runs the edits one by one, finding each index just before use because earlier edits shift the
// list. An error stops it midway with the earlier edits already made.
base::Result<void, MavoError> Plan::apply_native(const Plan& plan, const ContainerID& list, UndoDoc& doc,
                                                 ContainerRemap& recreated_containers,
                                                 ElementRemap& recreated_elements) {
  const ContainerID current = remap(list, recreated_containers);
  std::unique_ptr<ListEditor> editor = doc.movable_list_editor(current);
  if (!editor) return base::Err(MavoError::NotFoundError("MovableList undo container disappeared"));
  const NativePlan* native = plan.native();
  if (!native) return base::Err(MavoError::TransactionError("expected native MovableList undo plan"));

  for (const Edit& edit : native->edits) {
    if (const auto* del = std::get_if<Delete>(&edit)) {
      BASE_TRY(i, required_index(*editor, del->id, recreated_elements));
      BASE_TRY_VOID(editor->delete_(i, 1));
    } else if (const auto* set = std::get_if<Set>(&edit)) {
      BASE_TRY(i, required_index(*editor, set->id, recreated_elements));
      if (const ContainerID* c = set->value.as_container()) {
        const ContainerID wanted = remap(*c, recreated_containers);
        auto held = editor->get(i);
        const ContainerID* held_id = held ? held->as_container() : nullptr;
        // The slot already holds the wanted container, and setting it again would put a new one in
        // its place.
        if (held_id && *held_id == wanted) continue;
        BASE_TRY(created, editor->set_container(i, wanted.container_type()));
        // Recorded at once, so that later edits and plans reach the new container through the old
        // id.
        recreated_containers.insert_or_assign(wanted, created);
      } else {
        BASE_TRY_VOID(editor->set(i, set->value));
      }
    } else {
      const auto& place = std::get<Place>(edit);
      std::size_t t = 0;
      if (place.left_anchor) {
        BASE_TRY(l, required_index(*editor, *place.left_anchor, recreated_elements));
        // Just behind the left anchor: an anchor at 4 gives 5. Before a right anchor its own index
        // serves, as the anchor shifts along.
        t = l + 1;
      } else if (place.right_anchor) {
        BASE_TRY(r, required_index(*editor, *place.right_anchor, recreated_elements));
        t = r;
      }
      if (!place.value) {
        BASE_TRY(f, required_index(*editor, place.id, recreated_elements));
        // Taking the element out from before the target shifts the target down by one: moving from
        // 1 to behind an anchor at 4 gives 5, then 4. From 6 the target stays 5.
        if (f < t) --t;
        BASE_TRY_VOID(editor->move(f, t));
        continue;
      }
      BASE_TRY(present, index_of(*editor, place.id, recreated_elements));
      // A second copy would leave two elements for one id, so this stops with an error.
      if (present) return base::Err(MavoError::TransactionError("MovableList undo element already restored"));
      if (const ContainerID* c = place.value->as_container()) {
        BASE_TRY(created, editor->insert_container(t, c->container_type()));
        // Keyed by the end of the chain, so an earlier entry from A to B is kept and extended by B
        // to C.
        recreated_containers.insert_or_assign(remap(*c, recreated_containers), created);
      } else {
        BASE_TRY_VOID(editor->insert(t, *place.value));
      }
      // The insert gives the element a new id, which is read back from the slot it was put in.
      std::optional<CompactIdLp> now_at;
      BASE_TRY_VOID(editor->with_state([&](const MovableListState& s) {
        if (auto e = element_at(s, t)) now_at = e->id;
      }));
      if (!now_at) return base::Err(vanished());
      // From here on the later edits that name the old id, as target or as anchor, resolve to the
      // new element.
      recreated_elements.insert_or_assign(remap(place.id, recreated_elements), *now_at);
    }
  }
  return {};
}

}  // namespace mavo_internal::undo::movable_list
