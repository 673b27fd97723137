/*
 * Reads and edits a list whose elements have IDs of their own, so that a move or an overwrite
 * names the element and not just a place. Detached lists work on a local vector behind a lock;
 * attached ones read the document's store or state and record operations in a transaction. Callers
 * give user indices, which count the visible elements, while recorded positions also count dead
 * items still kept in the state. Each edit therefore checks the user index against the length,
 * translates it from the current state, and then applies the operation. Attaching replays the
 * items, children included, into a new list.
 */
#include "mavo_internal/handler/movable_list_ops.h"

#include <fmt/format.h>

#include <limits>

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

namespace lo = container::list::list_op;
using mavo_common::CompactIdLp;
using mavo_common::ID;
using state::movable_list_state::ListIndexKind;
using state::movable_list_state::MovableListState;

// Reported as the position when start plus length would overflow, since the real end cannot be
// expressed.
constexpr std::uint64_t kOverflowPos = std::numeric_limits<std::uint64_t>::max();

// User index to op index: n gives the item count (after trailing dead
// items), below n the op index of the item holding the element.
std::size_t op_index(const MovableListState& s, std::size_t user) {
  // With the items A, a dead one, and B, user index 0 gives 0, user index 1 gives 2, and user
  // index 2, the length, gives 3. The last case is what makes appending work.
  auto o = s.convert_index(user, ListIndexKind::User, ListIndexKind::IncludeDead);
  // Callers compare the index with the length first, so a missing result means that length and
  // state disagree, which is treated as a broken invariant and not as bad input.
  if (!o) base::panic(fmt::format("movable list index {} past the length {}", user, s.len()));
  return *o;
}

op::RawOpContent list_op(lo::ListOp op) { return op::RawOpContent(container::list::ListOp(std::move(op))); }

// The slice can hold several values but gets exactly one, which matches the length of 1 in the
// insert hints that go with it.
op::RawOpContent insert_op(MavoValue value, std::size_t op_pos) {
  std::vector<MavoValue> values;
  values.push_back(std::move(value));
  return op::RawOpContent(container::list::ListOp(lo::RemoteInsert{lo::ListInsertSlice{std::move(values)}, op_pos}));
}

// The element held by the item at a user index; the callers checked the index.
std::pair<CompactIdLp, const state::movable_list_state::Element*> elem_at(const MovableListState& s,
                                                                          std::size_t index) {
  // The pointer in the pair refers into the state, so it may be used only within the state
  // callback. Callers copy out the ID or the value before they return.
  auto e = s.get_elem_at_given_pos(index, ListIndexKind::User);
  if (!e) base::panic(fmt::format("movable list item {} holds no element", index));
  return *e;
}

}  // namespace

const MovableListState& movable_list::state_of(state::State& s) {
  const MovableListState* m = s.as_movable_list();
  if (m == nullptr) base::panic("the state of a movable list handler is not a movable list state");
  return *m;
}

MovableListHandler MovableListHandler::new_detached() {
  return MovableListHandler(MaybeDetached<Local>::new_detached(Local{}));
}

Handler MovableListHandler::to_handler() const { return Handler(*this); }

ContainerID MovableListHandler::id() const { return storage_.id_or_detached(ContainerType::MovableList); }

ContainerIdx MovableListHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::MovableList); }

bool operator==(const MovableListHandler& a, const MovableListHandler& b) { return a.storage_ == b.storage_; }

std::string MovableListHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "MovableListHandler " + a->id().to_string();
  return "MovableListHandler Detached";
}

namespace movable_list {

// ---- reads ----

Result<std::size_t> len(const MovableListHandler& list) {
  // This is the count of user-visible elements, against which the edits below check their
  // positions. A container for which the store has no count has length 0.
  const BasicHandler* a = list.storage().attached();
  if (a == nullptr) return list.storage().lock_detached()->value.size();
  return a->with_doc_state([&](state::DocState& s) -> Result<std::size_t> {
    auto n = s.store.list_len(a->container_idx());
    if (!n) return base::Err(std::move(n).error());
    return n->value_or(0);
  });
}

namespace {

// The value at a user index from the store, building no state.
Result<std::optional<MavoValue>> stored_at(const BasicHandler& a, std::size_t index) {
  return a.with_doc_state(
      [&](state::DocState& s) -> Result<std::optional<MavoValue>> { return s.store.list_get(a.container_idx(), index); });
}

}  // namespace

Result<std::optional<MavoValue>> get(const MovableListHandler& list, std::size_t index) {
  if (const BasicHandler* a = list.storage().attached()) return stored_at(*a, index);
  auto local = list.storage().lock_detached();
  // Reading past the end gives an empty optional and no error, unlike the edits, which report the
  // position as out of bounds.
  if (index >= local->value.size()) return std::optional<MavoValue>();
  return std::optional<MavoValue>(local->value[index].to_value());
}

Result<std::optional<ValueOrHandler>> get_(const MovableListHandler& list, std::size_t index) {
  const BasicHandler* a = list.storage().attached();
  if (a == nullptr) {
    auto local = list.storage().lock_detached();
    if (index >= local->value.size()) return std::optional<ValueOrHandler>();
    return std::optional<ValueOrHandler>(local->value[index].clone());
  }
  auto v = stored_at(*a, index);
  if (!v) return base::Err(std::move(v).error());
  if (!*v) return std::optional<ValueOrHandler>();
  // A child is stored as its container id; it is turned into a handler in the same document so
  // that the caller can edit it. Other values are passed on as they are.
  if (const ContainerID* c = (*v)->as_container()) {
    auto h = Handler::new_attached(*c, a->doc_inner());
    if (!h) return base::Err(std::move(h).error());
    return std::optional<ValueOrHandler>(ValueOrHandler(std::move(*h)));
  }
  return std::optional<ValueOrHandler>(ValueOrHandler(std::move(**v)));
}

}  // namespace movable_list

Result<MavoValue> MovableListHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  auto local = storage_.lock_detached();
  std::vector<MavoValue> out;
  out.reserve(local->value.size());
  for (const auto& e : local->value) out.push_back(e.to_value());
  return MavoValue::from(std::move(out));
}

Result<MavoValue> MovableListHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  auto local = storage_.lock_detached();
  std::vector<MavoValue> out;
  out.reserve(local->value.size());
  // The list's own lock stays held while child containers take theirs. That works because
  // insert_container keeps detached content free of cycles.
  for (const auto& e : local->value) {
    auto v = e.to_deep_value();
    if (!v) return base::Err(std::move(v).error());
    out.push_back(std::move(*v));
  }
  auto list = mavo_common::MavoListValue::try_from(std::move(out));
  if (!list) return base::Err(std::move(list).error());
  return MavoValue::from(std::move(*list));
}

namespace movable_list {

Result<std::optional<cursor::Cursor>> get_cursor(const MovableListHandler& list, std::size_t pos, cursor::Side side) {
  // A cursor is tied to the ID of a list item, which a detached list does not have, so there is
  // none to give.
  if (!list.storage().is_attached()) return std::optional<cursor::Cursor>();
  const ContainerID list_id = list.id();
  return list.storage().with_state([&](state::State& st) -> Result<std::optional<cursor::Cursor>> {
    const MovableListState& s = movable_list::state_of(st);
    const std::size_t n = s.len();
    if (n == 0) {
      // An empty list has no item to hold on to, so the cursor names only the container and a
      // side. Middle has no meaning without an item and becomes Left; Left and Right are kept.
      const cursor::Side s0 = side == cursor::Side::Middle ? cursor::Side::Left : side;
      return std::optional<cursor::Cursor>(cursor::Cursor{std::nullopt, list_id, s0, 0});
    }
    // Any position at or past the end becomes the end itself: in a list of 3, both 3 and 10 give a
    // cursor without an item, on the right side, at position 3.
    if (pos >= n) return std::optional<cursor::Cursor>(cursor::Cursor{std::nullopt, list_id, cursor::Side::Right, n});
    auto leaf = s.inner().leaf_at(pos, ListIndexKind::User);
    if (!leaf) return std::optional<cursor::Cursor>();
    // The anchor is the ID of the item standing at this place, not the ID of the element it holds.
    const ID item = s.inner().item_tree().elem(*leaf).id.id();
    return std::optional<cursor::Cursor>(cursor::Cursor{item, list_id, side, pos});
  });
}

Result<std::vector<std::pair<CompactIdLp, MavoValue>>> element_pairs(const MovableListHandler& list) {
  return list.storage().with_state([&](state::State& st) -> Result<std::vector<std::pair<CompactIdLp, MavoValue>>> {
    std::vector<std::pair<CompactIdLp, MavoValue>> out;
    movable_list::state_of(st).iter_with_last_move_id_and_elem_id(
        [&](CompactIdLp e, const mavo_common::IdFull&, const state::movable_list_state::Element& el) {
          // The value is copied, because the element belongs to the state and the reference is not
          // to be kept after the callback.
          out.emplace_back(e, el.value);
        });
    return out;
  });
}

// Goes from the element to the item it points at, from there to a user index, and back to the
// element. An unknown element, or one whose item has no user index, gives an empty result and no
// error.
Result<std::optional<std::size_t>> index_of_element(const MovableListHandler& list, CompactIdLp elem) {
  return list.storage().with_state([&](state::State& st) -> Result<std::optional<std::size_t>> {
    const MovableListState& s = movable_list::state_of(st);
    auto it = s.inner().elements().find(elem);
    if (it == s.inner().elements().end()) return std::optional<std::size_t>();
    auto index = s.inner().get_list_item_index(it->second.pos, ListIndexKind::User);
    if (!index) return std::optional<std::size_t>();
    // Closes the round trip: the index counts only if the item found there holds this same
    // element. Without the comparison the caller could be given the place of another element.
    auto held = s.get_elem_at_given_pos(*index, ListIndexKind::User);
    if (!held || !(held->first == elem)) return std::optional<std::size_t>();
    return index;
  });
}

Result<CompactIdLp> element_at(const MovableListHandler& list, std::size_t index) {
  return list.storage().with_state([&](state::State& st) -> Result<CompactIdLp> {
    // Past the end there is no element either, rather than the last one.
    auto held = movable_list::state_of(st).get_elem_at_given_pos(index, ListIndexKind::User);
    if (!held) return base::Err(MavoError::NotFoundError("MovableList undo element or anchor disappeared"));
    return held->first;
  });
}

Result<bool> contains_child(const MovableListHandler& list, const ContainerID& child) {
  return list.storage().with_state(
      [&](state::State& st) -> Result<bool> { return movable_list::state_of(st).contains_child(child); });
}

// ---- edits inside the caller's transaction ----

Result<void> insert_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos,
                                                 const MavoValue& value) {
  // The position may equal the length, which appends: a list of 3 takes 0 to 3 and refuses 4. This
  // check is also what op_index relies on, as it panics on an index past the end.
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  if (pos > *n) return base::Err(out_of_bound(pos, *n));
  BASE_TRY_VOID(ensure_no_regular_container_value(value));
  auto p = list.storage().with_state([&](state::State& st) -> Result<std::size_t> {
    return op_index(movable_list::state_of(st), pos);
  });
  if (!p) return base::Err(std::move(p).error());
  const BasicHandler* a = list.storage().attached();
  // Operation and hint count differently. With the items A, a dead one, and B, inserting at user
  // index 1 records op position 2, while the hint keeps 1. Swapping the two would go unnoticed
  // until a list has dead items.
  return txn.apply_local_op(a->container_idx(), insert_op(value, *p), txn::hint::InsertList{1, pos},
                            a->doc_inner());
}

Result<void> delete_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos, std::size_t len) {
  // Deleting nothing succeeds before the position is looked at, so clearing an empty list records
  // no operation.
  if (len == 0) return {};
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  // Has to come before the addition below, which could otherwise wrap around to a small end that
  // passes the bounds check.
  if (pos > std::numeric_limits<std::size_t>::max() - len) return base::Err(MavoError::OutOfBound(kOverflowPos, *n, position_info()));
  const std::size_t end = pos + len;
  if (end > *n) return base::Err(out_of_bound(end, *n));
  // Each delete shifts what follows left by one, so the k-th one is
  // recorded k op positions before where its item stands now.
  using Target = std::pair<ID, std::size_t>;
  // The whole range is resolved before the first delete is applied, while the indices still
  // describe one unchanged state. With A, a dead item, B and C, deleting 2 from user index 1 finds
  // B at op index 2 and C at 3. They are recorded at 2 - 0 = 2 and 3 - 1 = 2, because C has moved
  // up once B is gone.
  auto targets = list.storage().with_state([&](state::State& st) -> Result<std::vector<Target>> {
    const MovableListState& s = movable_list::state_of(st);
    std::vector<Target> out;
    out.reserve(len);
    for (std::size_t i = pos; i < end; ++i) {
      auto leaf = s.inner().leaf_at(i, ListIndexKind::User);
      auto o = s.convert_index(i, ListIndexKind::User, ListIndexKind::IncludeDead);
      if (!leaf || !o) base::panic(fmt::format("movable list item {} is missing", i));
      // An op index counts the live items before it and the dead ones too, so it cannot be below
      // the user index. This also keeps the subtraction below from going under pos.
      if (*o < i) base::panic("assertion failed: op_index >= user_index");
      out.emplace_back(s.inner().item_tree().elem(*leaf).id.id(), *o - (i - pos));
    }
    return out;
  });
  if (!targets) return base::Err(std::move(targets).error());
  const BasicHandler* a = list.storage().attached();
  for (const auto& [item, op_pos] : *targets) {
    const auto at = static_cast<std::int64_t>(op_pos);
    // Each span covers one item because it carries that item's ID, and neighbours in the list need
    // not have consecutive IDs. The hint repeats the same user position each time, since after a
    // delete the next element to go has slid into it.
    BASE_TRY_VOID(txn.apply_local_op(
        a->container_idx(), list_op(lo::Delete{lo::DeleteSpanWithId{item, lo::DeleteSpan{at, 1}}}),
        txn::hint::DeleteList{container::list::DeleteSpan{static_cast<std::int64_t>(pos), 1}}, a->doc_inner()));
  }
  return {};
}

Result<void> move_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t from, std::size_t to) {
  // A move onto itself records nothing and returns before the range checks.
  if (from == to) return {};
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  if (from >= *n) return base::Err(out_of_bound(from, *n));
  // The target is the index the element will have afterwards, so the length itself is refused here
  // although an insert accepts it: in a list of 3 the last target is 2.
  if (to >= *n) return base::Err(out_of_bound(to, *n));
  // Holds copies of what the move needs from the state, so that nothing refers into the state any
  // more when the operation is applied and changes it.
  struct Plan {
    CompactIdLp elem;
    MavoValue value;
    std::size_t op_from = 0;
    std::size_t op_to = 0;
  };
  auto plan = list.storage().with_state([&](state::State& st) -> Result<Plan> {
    const MovableListState& s = movable_list::state_of(st);
    auto [elem, el] = elem_at(s, from);
    // Both positions are translated from the same state, before the element is taken out of its
    // old place.
    return Plan{elem, el->value, op_index(s, from), op_index(s, to)};
  });
  if (!plan) return base::Err(std::move(plan).error());
  const BasicHandler* a = list.storage().attached();
  // The operation carries op indices and the element's ID, the hint the value and the user
  // indices. With A, a dead item, B and C, moving user index 2 to 0 records 3 to 0, while the hint
  // says 2 to 0.
  return txn.apply_local_op(
      a->container_idx(),
      list_op(lo::Move{static_cast<std::uint32_t>(plan->op_from), plan->elem.to_id_lp(),
                       static_cast<std::uint32_t>(plan->op_to)}),
      txn::hint::Move{std::move(plan->value), static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)},
      a->doc_inner());
}

Result<void> set_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t index, const MavoValue& value) {
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  if (index >= *n) return base::Err(out_of_bound(index, *n));
  auto a = list.storage().attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // A set is addressed to the element's ID, so no op index is needed. The user index appears only
  // in the hint.
  auto elem = list.storage().with_state(
      [&](state::State& st) -> Result<CompactIdLp> { return elem_at(movable_list::state_of(st), index).first; });
  if (!elem) return base::Err(std::move(elem).error());
  BASE_TRY_VOID(ensure_no_regular_container_value(value));
  return txn.apply_local_op((*a)->container_idx(), list_op(lo::Set{elem->to_id_lp(), value}),
                            txn::hint::SetList{index, value}, (*a)->doc_inner());
}

Result<Handler> insert_container_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos,
                                                             const Handler& child) {
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  if (pos > *n) return base::Err(out_of_bound(pos, *n));
  auto p = list.storage().with_state([&](state::State& st) -> Result<std::size_t> {
    return op_index(movable_list::state_of(st), pos);
  });
  if (!p) return base::Err(std::move(p).error());
  const BasicHandler* a = list.storage().attached();
  // Done before the insert is applied, so that a child from another document leaves no entry
  // behind without its contents.
  BASE_TRY_VOID(ensure_handler_not_attached_to_other_doc(child, a->doc_inner().get()));
  // The id takes the counter of the insert that follows, so that insert must be the next operation
  // in the transaction. Applying anything else in between would give the child an id that belongs
  // to a different operation.
  const ContainerID id = ContainerID::new_normal(ID(txn.peer(), txn.next_counter()), child.kind());
  BASE_TRY_VOID(txn.apply_local_op(a->container_idx(), insert_op(MavoValue::from(id), *p),
                                   txn::hint::InsertList{1, pos}, a->doc_inner()));
  // Attaching comes after the insert, so the child's contents are recorded behind the operation
  // that introduces its id. The returned handler belongs to the new container.
  return child.attach(txn, list.to_handler(), id);
}

Result<Handler> set_container_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t index,
                                                          const Handler& child) {
  auto a = list.storage().attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  BASE_TRY_VOID(ensure_handler_not_attached_to_other_doc(child, (*a)->doc_inner().get()));
  // The id may be formed ahead of the checks below because they only read; the counter does not
  // move until the set is applied, and that set is the operation the id refers to.
  const ContainerID id = ContainerID::new_normal(ID(txn.peer(), txn.next_counter()), child.kind());
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  if (index >= *n) return base::Err(MavoError::OutOfBound(index, *n, ""));
  auto elem = list.storage().with_state(
      [&](state::State& st) -> Result<CompactIdLp> { return elem_at(movable_list::state_of(st), index).first; });
  if (!elem) return base::Err(std::move(elem).error());
  const MavoValue value = MavoValue::from(id);
  // The element stays in place under its own ID and gets the new container id as its value, so
  // unlike an insert this leaves the length as it was.
  BASE_TRY_VOID(txn.apply_local_op((*a)->container_idx(), list_op(lo::Set{elem->to_id_lp(), value}),
                                   txn::hint::SetList{index, value}, (*a)->doc_inner()));
  return child.attach(txn, list.to_handler(), id);
}

// ---- edits through the open transaction, or on the local value ----

Result<Handler> insert_container(const MovableListHandler& list, std::size_t pos, const Handler& child) {
  if (const BasicHandler* a = list.storage().attached()) {
    return a->with_txn([&](txn::Transaction& txn) { return insert_container_with_txn(list, txn, pos, child); });
  }
  // Keeps detached lists acyclic, which the recursive reads and attach need in order to end.
  BASE_TRY_VOID(ensure_not_inserted_into_itself(list.to_handler(), child));
  auto local = list.storage().lock_detached();
  // Checked with the lock already held, so the size cannot change between the check and the
  // insert.
  if (pos > local->value.size()) return base::Err(out_of_bound(pos, local->value.size()));
  local->value.insert(local->value.begin() + static_cast<std::ptrdiff_t>(pos), ValueOrHandler(child.to_handler()));
  return child;
}

Result<void> mov(const MovableListHandler& list, std::size_t from, std::size_t to) {
  if (const BasicHandler* a = list.storage().attached()) {
    return a->with_txn([&](txn::Transaction& txn) { return move_with_txn(list, txn, from, to); });
  }
  auto local = list.storage().lock_detached();
  auto& v = local->value;
  if (from >= v.size()) return base::Err(out_of_bound(from, v.size()));
  if (to >= v.size()) return base::Err(out_of_bound(to, v.size()));
  ValueOrHandler e = std::move(v[from]);
  // The target index needs no correction for the removal. Moving 0 to 2 in A, B, C, D leaves B, C,
  // D and then gives B, C, A, D, with A at index 2. The highest target allowed equals the size
  // after the erase, so the insert stays in range.
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(from));
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(to), std::move(e));
  return {};
}

Result<void> delete_(const MovableListHandler& list, std::size_t pos, std::size_t len) {
  if (const BasicHandler* a = list.storage().attached()) {
    return a->with_txn([&](txn::Transaction& txn) { return delete_with_txn(list, txn, pos, len); });
  }
  auto local = list.storage().lock_detached();
  auto& v = local->value;
  // Guards the sums below against wrapping, which would let a huge length pass the bounds check
  // and reach erase.
  if (pos > std::numeric_limits<std::size_t>::max() - len) return base::Err(MavoError::OutOfBound(kOverflowPos, v.size(), position_info()));
  if (pos + len > v.size()) return base::Err(out_of_bound(pos + len, v.size()));
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos), v.begin() + static_cast<std::ptrdiff_t>(pos + len));
  return {};
}

}  // namespace movable_list

Result<void> MovableListHandler::clear() const {
  if (const BasicHandler* a = storage_.attached()) {
    // The length is read inside the transaction and passed on at once, so the range covers the
    // list as it stands there. One delete is recorded for each element.
    return a->with_txn([&](txn::Transaction& txn) -> Result<void> {
      auto n = movable_list::len(*this);
      if (!n) return base::Err(std::move(n).error());
      return movable_list::delete_with_txn(*this, txn, 0, *n);
    });
  }
  storage_.lock_detached()->value.clear();
  return {};
}

// ---- attaching ----

Result<MovableListHandler> MovableListHandler::attach(txn::Transaction& txn, const Handler& parent,
                                                      const ContainerID& child) const {
  // The parent supplies the document the new list lives in. Callers attach a child only after
  // recording its id in an attached parent, so a detached one here is a broken invariant.
  const BasicHandler* pa = parent.attached();
  if (pa == nullptr) base::panic("a movable list is attached under a detached parent");
  auto made = Handler::new_attached(child, pa->doc_inner());
  if (!made) return base::Err(std::move(made).error());
  const MovableListHandler* target = made->as_movable_list();
  // The id carries the container kind, and callers build it from the child's own kind, so another
  // kind of handler cannot come out of a correct call.
  if (target == nullptr) base::panic(fmt::format("attach of a movable list given the id {}", child.to_string()));
  if (const BasicHandler* a = storage_.attached()) {
    // A copy of an attached list: children are copied deeply by their own attach.
    auto value = a->get_value();
    if (!value) return base::Err(std::move(value).error());
    const auto* items = value->as_list();
    if (items == nullptr) base::panic("the value of a movable list is not a list");
    // Serves as the append position: the new list starts empty and each round adds one element, so
    // the index equals the current length and passes the bounds check of the insert.
    std::size_t i = 0;
    for (const MavoValue& v : **items) {
      if (const ContainerID* c = v.as_container()) {
        auto h = Handler::new_attached(*c, a->doc_inner());
        if (!h) return base::Err(std::move(h).error());
        // The handler refers to the source child, whose attach then copies its contents under the
        // newly made id. The source list keeps its own child.
        auto r = movable_list::insert_container_with_txn(*target, txn, i, *h);
        if (!r) return base::Err(std::move(r).error());
      } else {
        BASE_TRY_VOID(movable_list::insert_with_txn(*target, txn, i, v));
      }
      ++i;
    }
    return *target;
  }
  // The lock is held through the whole loop, so the size and the entry references stay valid while
  // the children attach under their own locks.
  auto local = storage_.lock_detached();
  for (std::size_t i = 0; i < local->value.size(); ++i) {
    const ValueOrHandler& e = local->value[i];
    if (const Handler* h = e.as_handler()) {
      auto r = movable_list::insert_container_with_txn(*target, txn, i, *h);
      if (!r) return base::Err(std::move(r).error());
    } else {
      // An entry that is not a handler holds a plain value, so the dereference is covered by the
      // branch above.
      BASE_TRY_VOID(movable_list::insert_with_txn(*target, txn, i, *e.as_value()));
    }
  }
  // Links the local value to its attached counterpart once every item has been replayed. An
  // earlier failure returns before this line and leaves the link unset.
  local->attached = *target->storage().attached();
  return *target;
}

}  // namespace mavo_internal::handler
