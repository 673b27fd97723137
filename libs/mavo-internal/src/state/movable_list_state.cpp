/*
 * Keeps a list whose entries can be moved and overwritten by splitting it in two: a tree of items
 * fixes the order, and a map of elements holds the values. An item points at the element it shows,
 * and the element records the id of that item; an item pointing at nothing is dead, hence the two
 * index kinds. InnerState changes the tree, the elements and the lookup maps together, while
 * MovableListState applies local ops through it and reads it for values, indexes and diffs. An
 * item must be in the tree before update_pos can link an element to it.
 */
#include "mavo_internal/state/movable_list_state.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/state/child_handler.h"

namespace mavo_internal::state::movable_list_state {

namespace {

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

std::int64_t len_of(const Cache& c, ListIndexKind kind) {
  return kind == ListIndexKind::User ? c.user_len : c.include_dead_len;
}

// The item at an index of the given kind; a User query lands on an item
// that holds an element.
struct ByIndex {
  std::int64_t k;
  ListIndexKind kind;
  btree::FindResult find_node(std::span<const Cache> kids) {
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const std::int64_t l = len_of(kids[i], kind);
      // The strict comparison also skips children of length zero. With user lengths 2, 0 and 3, k
      // = 2 becomes 0 after the first child, passes the second because 0 < 0 is false, and lands
      // in the third with k = 0.
      if (k < l) return {i, true};
      k -= l;
    }
    return {kids.size(), false};
  }
  btree::FindResult find_elem(const ListItem&) { return {0, true}; }
};

}  // namespace

namespace inner {

std::size_t InnerState::len(ListIndexKind kind) const {
  return static_cast<std::size_t>(len_of(tree_.root_cache(), kind));
}

std::optional<LeafHandle> InnerState::leaf_at(std::size_t index, ListIndexKind kind) const {
  if (index >= len(kind)) return std::nullopt;
  auto q = tree_.query(ByIndex{static_cast<std::int64_t>(index), kind});
  if (!q || !q->found) return std::nullopt;
  return q->leaf();
}

// Sums the lengths of what lies before the leaf, without the leaf itself. For a dead leaf, a User
// query thus gives the number of visible items before it.
std::size_t InnerState::get_index_of(LeafHandle leaf, ListIndexKind kind) const {
  std::int64_t before = 0;
  tree_.visit_previous_caches(leaf, [&](const Cache& c) { before += len_of(c, kind); });
  return static_cast<std::size_t>(before);
}

std::optional<std::size_t> InnerState::get_list_item_index(IdLp pos, ListIndexKind kind) const {
  auto it = id_to_leaf_.find(pos);
  if (it == id_to_leaf_.end()) return std::nullopt;
  return get_index_of(it->second, kind);
}

// The child map may still name a deleted element, since a local delete erases the element and
// leaves the map entry. The element is therefore looked up and its value compared with the child
// before an index is given.
std::optional<std::size_t> InnerState::get_child_index(const ContainerID& child) const {
  auto c = child_to_element_.find(child);
  if (c == child_to_element_.end()) return std::nullopt;
  auto e = elements_.find(c->second);
  if (e == elements_.end()) return std::nullopt;
  const auto* held = e->second.value.as_container();
  if (!held || !(*held == child)) return std::nullopt;
  auto l = id_to_leaf_.find(e->second.pos);
  if (l == id_to_leaf_.end()) return std::nullopt;
  BASE_ASSERT(tree_.elem(l->second).pointed_by == c->second,
              "internal error: entered unreachable code");
  return get_index_of(l->second, ListIndexKind::User);
}

bool InnerState::holds_child(const ContainerID& child) const {
  auto c = child_to_element_.find(child);
  if (c == child_to_element_.end()) return false;
  auto e = elements_.find(c->second);
  if (e == elements_.end()) return false;
  const auto* held = e->second.value.as_container();
  return held && *held == child;
}

std::vector<ContainerID> InnerState::child_containers() const {
  std::vector<ContainerID> out;
  for (const auto& [child, elem] : child_to_element_) {
    if (holds_child(child)) out.push_back(child);
  }
  return out;
}

void InnerState::point_leaf(LeafHandle leaf, std::optional<CompactIdLp> elem) {
  tree_.update_leaf(leaf, [&](ListItem& it) { it.pointed_by = elem; });
}

std::optional<MavoValue> InnerState::update_value(CompactIdLp elem, MavoValue value,
                                                  IdLp value_id) {
  // Runs first because value is moved from below, and the container id is read out of it.
  if (const auto* id = value.as_container()) child_to_element_.insert_or_assign(*id, elem);
  auto it = elements_.find(elem);
  if (it == elements_.end()) {
    elements_.emplace(elem, Element{std::move(value), value_id, kEmptyIdLp});
    return std::nullopt;
  }
  Element& el = it.value();
  // The old container's entry goes only if the value changes. When the same container is set
  // again, the entry written above must stay, or the child could no longer be found.
  if (const auto* old = el.value.as_container(); old && !(el.value == value)) {
    child_to_element_.erase(*old);
  }
  MavoValue prev = std::move(el.value);
  el.value = std::move(value);
  el.value_id = value_id;
  return prev;
}

// Links an element to the item at new_pos and unlinks it from its previous item. With remove_old
// the previous item leaves the tree; otherwise it stays as a dead item and is reported in
// old_leaf. An unchanged position gives an empty result.
PosUpdateResult InnerState::update_pos(CompactIdLp elem, IdLp new_pos, bool remove_old) {
  bool created = false;
  IdLp old_pos = kEmptyIdLp;
  auto it = elements_.find(elem);
  if (it == elements_.end()) {
    elements_.emplace(elem, Element{MavoValue(), kEmptyIdLp, new_pos});
    created = true;
  } else {
    if (it->second.pos == new_pos) return {};
    old_pos = it->second.pos;
    it.value().pos = new_pos;
  }
  PosUpdateResult r;
  if (auto l = id_to_leaf_.find(new_pos); l != id_to_leaf_.end()) {
    // Read before point_leaf fills pointed_by. It is false when the item already showed an
    // element, because no new place then becomes visible.
    r.now_visible = !tree_.elem(l->second).pointed_by.has_value();
    point_leaf(l->second, elem);
    r.new_leaf = l->second;
  }
  // An element without an earlier position has no old item to clean up. One just made by
  // update_value leaves here, as it still had the empty id.
  if (created || old_pos == kEmptyIdLp || old_pos == new_pos) return r;
  auto old = id_to_leaf_.find(old_pos);
  if (remove_old) {
    BASE_ASSERT(old != id_to_leaf_.end(), "internal error: entered unreachable code");
    const LeafHandle leaf = old->second;
    id_to_leaf_.erase(old);
    ListItem removed = tree_.remove(leaf);
    BASE_ASSERT(removed.pointed_by == elem, "internal error: entered unreachable code");
    return r;
  }
  if (old != id_to_leaf_.end()) {
    point_leaf(old->second, std::nullopt);
    r.old_leaf = old->second;
  }
  return r;
}

// Gives indexes that fit an insert followed by a delete. The links are already updated, so the old
// item is no longer counted. Moving A in A B C D behind C puts the new item at a = 2 and the old
// one at b = 0; insert_at becomes 3, since the old A still takes up a place, and delete_at is 0.
// Moving D to the front gives 0 and 4, as the new D is counted.
EventPos InnerState::convert_update_to_event_pos(const PosUpdateResult& r) const {
  EventPos p;
  if (r.now_visible) {
    BASE_ASSERT(r.new_leaf.has_value(), "internal error: entered unreachable code");
    const std::size_t a = get_index_of(*r.new_leaf, ListIndexKind::User);
    if (!r.old_leaf) {
      p.insert_at = a;
      return p;
    }
    const std::size_t b = get_index_of(*r.old_leaf, ListIndexKind::User);
    p.insert_at = b < a ? a + 1 : a;
    p.delete_at = b;
    return p;
  }
  if (r.old_leaf) p.delete_at = get_index_of(*r.old_leaf, ListIndexKind::User);
  return p;
}

void InnerState::push_inner(IdFull id, std::optional<std::pair<CompactIdLp, Element>> element) {
  ListItem item{std::nullopt, id};
  if (element) {
    auto& [e, el] = *element;
    if (const auto* c = el.value.as_container()) child_to_element_.insert_or_assign(*c, e);
    el.pos = id.idlp();
    elements_.insert_or_assign(e, std::move(el));
    item.pointed_by = e;
  }
  id_to_leaf_.insert_or_assign(id.idlp(), tree_.push(std::move(item)));
}

// index counts dead items too. The new item shows nothing until update_pos points it at an
// element, so the User length does not change here.
LeafHandle InnerState::insert_item(std::size_t index, IdFull id) {
  LeafHandle h;
  if (index >= len(ListIndexKind::IncludeDead)) {
    BASE_ASSERT(index == len(ListIndexKind::IncludeDead), "movable list index out of range");
    h = tree_.push(ListItem{std::nullopt, id});
  } else {
    h = tree_.insert_by_cursor(btree::Cursor{*leaf_at(index, ListIndexKind::IncludeDead), 0},
                               ListItem{std::nullopt, id})
            .leaf;
  }
  id_to_leaf_.insert_or_assign(id.idlp(), h);
  return h;
}

// Removes the items in [start, end), dead ones included, and forgets their ids. The elements they
// pointed at remain in the map, so the caller has to drop them.
std::vector<ListItem> InnerState::drain(std::size_t start, std::size_t end) {
  BASE_ASSERT(start <= end && end <= len(ListIndexKind::IncludeDead),
              "movable list delete out of range");
  if (start == end) return {};
  auto first = leaf_at(start, ListIndexKind::IncludeDead);
  auto last = leaf_at(end - 1, ListIndexKind::IncludeDead);
  std::vector<ListItem> items = tree_.drain(btree::Cursor{*first, 0}, btree::Cursor{*last, 1});
  for (const auto& it : items) id_to_leaf_.erase(it.id.idlp());
  return items;
}

}  // namespace inner

// ---- Queries ----

const MavoValue* MovableListState::get(std::size_t index, ListIndexKind kind) const {
  if (index >= len()) return nullptr;
  auto e = get_elem_at_given_pos(index, kind);
  return e ? &e->second->value : nullptr;
}

// The end maps to the end, so a position behind the last entry converts too. With items A, dead,
// B, User index 1 becomes 2 and User index 2 becomes 3, while IncludeDead index 1 becomes 1.
std::optional<std::size_t> MovableListState::convert_index(std::size_t index, ListIndexKind from,
                                                           ListIndexKind to) const {
  const std::size_t n = inner_.len(from);
  if (index == n) return inner_.len(to);
  if (index > n) return std::nullopt;
  auto leaf = inner_.leaf_at(index, from);
  if (!leaf) return std::nullopt;
  return inner_.get_index_of(*leaf, to);
}

// Gives nothing for a dead item, which an IncludeDead index can reach. The pointer refers into the
// element map, so it must not be kept across a change to that map.
std::optional<std::pair<CompactIdLp, const Element*>> MovableListState::get_elem_at_given_pos(
    std::size_t index, ListIndexKind kind) const {
  auto leaf = inner_.leaf_at(index, kind);
  if (!leaf) return std::nullopt;
  const auto& item = inner_.item_tree().elem(*leaf);
  if (!item.pointed_by) return std::nullopt;
  auto it = inner_.elements().find(*item.pointed_by);
  BASE_ASSERT(it != inner_.elements().end(), "internal error: entered unreachable code");
  return std::make_pair(*item.pointed_by, &it->second);
}

void MovableListState::iter_with_last_move_id_and_elem_id(
    const std::function<void(CompactIdLp, const IdFull&, const Element&)>& f) const {
  for (const auto& item : inner_.item_tree().iter()) {
    if (!item.pointed_by) continue;
    auto it = inner_.elements().find(*item.pointed_by);
    BASE_ASSERT(it != inner_.elements().end(), "internal error: entered unreachable code");
    f(*item.pointed_by, item.id, it->second);
  }
}

std::vector<MavoValue> MovableListState::iter() const {
  std::vector<MavoValue> out;
  out.reserve(len());
  iter_with_last_move_id_and_elem_id(
      [&](CompactIdLp, const IdFull&, const Element& el) { out.push_back(el.value); });
  return out;
}

Result<MavoValue> MovableListState::get_value() {
  auto l = mavo_common::value::MavoListValue::try_from(iter());
  if (!l) return base::Err(std::move(l).error());
  return MavoValue::from(std::move(*l));
}

std::optional<Index> MovableListState::get_child_index(const ContainerID& id) const {
  auto i = inner_.get_child_index(id);
  if (!i) return std::nullopt;
  return Index::Position(*i);
}

history_cache::ShallowMovableListState MovableListState::shallow_view() const {
  history_cache::ShallowMovableListState view;
  base::HashMap<IdLp, IdFull> placed;
  view.items.reserve(include_dead_len());
  for (const auto& item : inner_.item_tree().iter()) {
    view.items.push_back({item.pointed_by, item.id});
    placed.insert_or_assign(item.id.idlp(), item.id);
  }
  // Elements store only the IdLp of their item, so the full id comes from the items gathered
  // above. Without a matching item, placed_by stays empty.
  for (const auto& [e, el] : inner_.elements()) {
    history_cache::ShallowMovableListState::Element v{el.value, std::nullopt};
    if (auto it = placed.find(el.pos); it != placed.end()) v.placed_by = it->second;
    view.elements.emplace(e, std::move(v));
  }
  return view;
}

// ---- Local ops ----

namespace {

MavoError no_compact_lamport(mavo_common::Lamport lamport) {
  return MavoError::TransactionError(fmt::format(
      "Movable list op at lamport {} leaves no id for its element", lamport));
}

}  // namespace

// Applies one op and returns the containers whose elements were deleted or overwritten. The id
// checks come before the first change in their branch, so an error leaves the list as it was.
Result<std::vector<ContainerID>> MovableListState::apply_local_op(const op::RawOp& raw,
                                                                  const op::Op&) {
  namespace lo = container::list::list_op;
  const auto* list = raw.content.get_if<container::list::ListOp>();
  if (!list) unreachable();
  std::vector<ContainerID> removed;
  if (const auto* ins = list->get_if<lo::RemoteInsert>()) {
    const auto* values = std::get_if<std::vector<MavoValue>>(&ins->slice.v);
    if (!values) unreachable();
    // Widened to 64 bits so that the last lamport cannot wrap. For lamport 10 and three values the
    // ids use 10, 11 and 12, and 12 is the one checked.
    const std::uint64_t k = values->size();
    // Every new element's id must have its compact form.
    if (k > 0 && std::uint64_t{raw.lamport} + k - 1 >= CompactIdLp::kReservedLamport) {
      return base::Err(no_compact_lamport(static_cast<mavo_common::Lamport>(
          std::min<std::uint64_t>(std::uint64_t{raw.lamport} + k - 1, CompactIdLp::kReservedLamport))));
    }
    for (std::size_t j = 0; j < values->size(); ++j) {
      const IdFull id(raw.id.peer, raw.lamport + static_cast<mavo_common::Lamport>(j),
                      raw.id.counter + static_cast<mavo_common::Counter>(j));
      // The item comes first so that update_pos finds its leaf. The element is then made with its
      // value and linked last, which turns the item visible.
      inner_.insert_item(ins->pos + j, id);
      const CompactIdLp elem = CompactIdLp::new_(id.peer, id.lamport);
      inner_.update_value(elem, (*values)[j], id.idlp());
      inner_.update_pos(elem, id.idlp(), false);
    }
  } else if (const auto* del = list->get_if<lo::Delete>()) {
    const auto& span = del->span.span;
    // A negative length counts backwards from pos, inclusive. pos 5 with length -3 gives start 3
    // and end 6, the same as pos 3 with length 3; length 0 gives an empty range.
    const std::int64_t start = span.signed_len > 0 ? span.pos : span.pos + span.signed_len + 1;
    const std::int64_t end = span.signed_len > 0 ? span.pos + span.signed_len : span.pos + 1;
    BASE_ASSERT(start >= 0 && start <= end, "movable list delete out of range");
    for (const auto& item :
         inner_.drain(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) {
      if (!item.pointed_by) continue;
      auto it = inner_.elements_mut().find(*item.pointed_by);
      BASE_ASSERT(it != inner_.elements_mut().end(), "internal error: entered unreachable code");
      if (const auto* c = it->second.value.as_container()) removed.push_back(*c);
      inner_.elements_mut().erase(it);
    }
  } else if (const auto* mv = list->get_if<lo::Move>()) {
    auto elem = CompactIdLp::try_from(mv->elem_id);
    if (!elem) return base::Err(no_compact_lamport(mv->elem_id.lamport));
    const IdFull id(raw.id.peer, raw.lamport, raw.id.counter);
    // The old item is still in the tree when the new one goes in, so a forward move aims one
    // further. For A B C with from 0 and to 2, the new item enters at 3, and removing the old one
    // at 0 leaves A at index 2.
    inner_.insert_item(mv->from < mv->to ? mv->to + 1 : mv->to, id);
    inner_.update_pos(*elem, id.idlp(), true);
  } else if (const auto* set = list->get_if<lo::Set>()) {
    auto elem = CompactIdLp::try_from(set->elem_id);
    if (!elem) return base::Err(no_compact_lamport(set->elem_id.lamport));
    auto old = inner_.update_value(*elem, set->value, IdLp(raw.id.peer, raw.lamport));
    if (old && old->as_container()) removed.push_back(*old->as_container());
  } else {
    unreachable();
  }
  return removed;
}

Result<Diff> MovableListState::to_diff(const SharedArena& arena, const DocRef& doc) {
  delta::ListDeltaRope out;
  delta::ListDeltaValue group;
  for (auto& v : iter()) {
    // A full group is flushed before the next value goes in; the last, partly filled one follows
    // after the loop.
    if (group.size() == delta::ListDeltaValue::capacity) {
      out.push_insert(std::move(group), event::ListDeltaMeta{});
      group = delta::ListDeltaValue();
    }
    auto h = to_value_or_handler(arena, doc, std::move(v));
    if (!h) return base::Err(std::move(h).error());
    group.push(std::move(*h));
  }
  if (!group.empty()) out.push_insert(std::move(group), event::ListDeltaMeta{});
  return Diff::List(std::move(out));
}

}  // namespace mavo_internal::state::movable_list_state
