/*
 * Implements the list handle in two modes that share one interface. A detached list edits a vector
 * of values and handlers under its own lock, while an attached one reads the document state and
 * records operations in a transaction. The public edits choose the mode and, when attached, open a
 * transaction and call their `_with_txn` counterpart, which runs its checks before recording
 * anything. Attaching joins the modes: it makes a handler for the new id and replays the items
 * through those same inserts, so nested containers are attached in turn.
 */
#include "mavo_internal/handler/list.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

namespace lo = container::list::list_op;
using mavo_common::IdFull;

constexpr std::size_t kMaxPos = std::numeric_limits<std::size_t>::max();

// Records a single element as a slice of one. The hint repeats the same length and position, so
// both have to change together if this ever inserts more.
Result<void> record_insert(txn::Transaction& t, const BasicHandler& a, std::size_t pos, MavoValue value) {
  std::vector<MavoValue> values;
  values.push_back(std::move(value));
  op::RawOpContent content(container::list::ListOp(lo::RemoteInsert{lo::ListInsertSlice{std::move(values)}, pos}));
  return t.apply_local_op(a.container_idx(), std::move(content), txn::hint::InsertList{1, pos}, a.doc_inner());
}

Result<void> record_delete(txn::Transaction& t, const BasicHandler& a, std::size_t pos, const IdFull& id) {
  // One span of length 1 serves both the operation and the hint, which keeps them in agreement.
  // The id names the element being removed, so it has to be the one standing at `pos`.
  const lo::DeleteSpan span{static_cast<std::int64_t>(pos), 1};
  op::RawOpContent content(
      container::list::ListOp(lo::Delete{lo::DeleteSpanWithId{mavo_common::ID(id.peer, id.counter), span}}));
  return t.apply_local_op(a.container_idx(), std::move(content), txn::hint::DeleteList{span}, a.doc_inner());
}

const state::ListState& list_state_of(const state::State& s) {
  const state::ListState* l = s.as_list();
  if (l == nullptr) base::panic("a list handler's state is not a list");
  return *l;
}

// The ids of the elements at positions [from, to) of the state.
std::vector<IdFull> ids_in(const state::ListState& l, std::size_t from, std::size_t to) {
  std::vector<IdFull> out;
  // `from` must not exceed `to`, since the unsigned difference would wrap to a huge size.
  out.reserve(to - from);
  std::size_t i = 0;
  l.for_each([&](const state::list_state::Elem& e) {
    // Positions are counted while every element is visited: for a, b, c, d with from 1 and to 3,
    // the ids of b and c are kept. A range past the end gives fewer ids without an error, so
    // callers check the bounds first.
    if (i >= from && i < to) out.push_back(e.id);
    ++i;
  });
  return out;
}

Result<std::size_t> attached_len(const BasicHandler& a) {
  auto n = a.with_doc_state([&](state::DocState& s) { return s.store.list_len(a.container_idx()); });
  if (!n) return base::Err(std::move(n).error());
  // A list for which the store reports no length counts as empty.
  return n->value_or(0);
}

}  // namespace

bool operator==(const ListHandler& a, const ListHandler& b) { return a.storage_ == b.storage_; }

ListHandler ListHandler::new_detached() { return ListHandler(MaybeDetached<Local>::new_detached(Local{})); }

Handler ListHandler::to_handler() const { return Handler(*this); }

ContainerID ListHandler::id() const { return storage_.id_or_detached(ContainerType::List); }

ContainerIdx ListHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::List); }

std::string ListHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "ListHandler " + a->id().to_string();
  return "ListHandler Detached";
}

// ---- reads ----

Result<std::size_t> ListHandler::len() const {
  if (const BasicHandler* a = storage_.attached()) return attached_len(*a);
  return storage_.lock_detached()->value.size();
}

Result<bool> ListHandler::is_empty() const {
  auto n = len();
  if (!n) return base::Err(std::move(n).error());
  return *n == 0;
}

Result<std::optional<ValueOrHandler>> ListHandler::get_(std::size_t index) const {
  if (const BasicHandler* a = storage_.attached()) {
    auto v = a->with_doc_state([&](state::DocState& s) { return s.store.list_get(a->container_idx(), index); });
    if (!v) return base::Err(std::move(v).error());
    if (!*v) return std::optional<ValueOrHandler>();
    // The store returns child containers as ids. They become handlers only here, after the state
    // callback has finished, and belong to the same document.
    if (const ContainerID* id = (*v)->as_container()) {
      auto h = Handler::new_attached(*id, a->doc_inner());
      if (!h) return base::Err(std::move(h).error());
      return std::optional<ValueOrHandler>(ValueOrHandler(std::move(*h)));
    }
    return std::optional<ValueOrHandler>(ValueOrHandler(std::move(**v)));
  }
  auto local = storage_.lock_detached();
  // An index past the end gives an empty result and not an error, unlike the edits.
  if (index >= local->value.size()) return std::optional<ValueOrHandler>();
  return std::optional<ValueOrHandler>(local->value[index]);
}

// Unlike get_, this leaves a child container as its id value and makes no handler for it.
Result<std::optional<MavoValue>> ListHandler::get(std::size_t index) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_doc_state([&](state::DocState& s) { return s.store.list_get(a->container_idx(), index); });
  }
  auto local = storage_.lock_detached();
  if (index >= local->value.size()) return std::optional<MavoValue>();
  return std::optional<MavoValue>(local->value[index].to_value());
}

Result<std::optional<cursor::Cursor>> ListHandler::get_cursor(std::size_t pos, cursor::Side side) const {
  using cursor::Cursor;
  using cursor::Side;
  const BasicHandler* a = storage_.attached();
  // A detached list has no element ids for a cursor to hold on to, so the result is empty.
  if (a == nullptr) return std::optional<Cursor>();
  return a->with_state([&](state::State& s) -> Result<std::optional<Cursor>> {
    const state::ListState& l = list_state_of(s);
    const std::size_t n = l.len();
    // With no element to anchor to, the cursor carries only the container and position 0, and the
    // middle side is turned into left.
    if (n == 0) return Cursor::new_(std::nullopt, a->id(), side == Side::Middle ? Side::Left : side, 0);
    // At or past the end the given side is ignored: with 3 elements, position 5 gives a cursor
    // without an id, on the right side, at 3.
    if (pos >= n) return Cursor::new_(std::nullopt, a->id(), Side::Right, n);
    // `pos` is below the length here, so exactly one id comes back and front() is valid.
    const IdFull id = ids_in(l, pos, pos + 1).front();
    return Cursor::new_(mavo_common::ID(id.peer, id.counter), a->id(), side, pos);
  });
}

Result<MavoValue> ListHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  std::vector<MavoValue> out;
  {
    // The inner scope frees the lock once the values are copied, before the list value is built.
    // Children are taken as ids, so none of their locks is needed.
    auto local = storage_.lock_detached();
    out.reserve(local->value.size());
    for (const ValueOrHandler& v : local->value) out.push_back(v.to_value());
  }
  auto list = mavo_common::value::MavoListValue::try_from(std::move(out));
  if (!list) return base::Err(std::move(list).error());
  return MavoValue::from(std::move(*list));
}

Result<MavoValue> ListHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  // Copied out first: children lock their own values.
  Local items = storage_.lock_detached()->value;
  std::vector<MavoValue> out;
  out.reserve(items.size());
  for (const ValueOrHandler& v : items) {
    // A child handler is asked for its own content, which repeats this step for lists inside it.
    // The first failure ends the whole read.
    auto deep = v.to_deep_value();
    if (!deep) return base::Err(std::move(deep).error());
    out.push_back(std::move(*deep));
  }
  auto list = mavo_common::value::MavoListValue::try_from(std::move(out));
  if (!list) return base::Err(std::move(list).error());
  return MavoValue::from(std::move(*list));
}

// ---- edits ----

Result<void> ListHandler::insert(std::size_t pos, MavoValue value) const {
  if (const BasicHandler* a = storage_.attached()) {
    // Moving the value out inside the callback is fine because with_txn runs the callback at most
    // once.
    return a->with_txn([&](txn::Transaction& t) { return insert_with_txn(t, pos, std::move(value)); });
  }
  auto ok = ensure_no_regular_container_value(value);
  if (!ok) return ok;
  auto local = storage_.lock_detached();
  // A position equal to the size appends: with 3 elements, 3 is accepted and 4 is refused.
  if (pos > local->value.size()) return base::Err(out_of_bound(pos, local->value.size()));
  local->value.insert(local->value.begin() + static_cast<std::ptrdiff_t>(pos), ValueOrHandler(std::move(value)));
  return {};
}

Result<void> ListHandler::insert_with_txn(txn::Transaction& t, std::size_t pos, MavoValue value) const {
  auto n = len();
  if (!n) return base::Err(std::move(n).error());
  if (pos > *n) return base::Err(out_of_bound(pos, *n));
  // len() also answers for detached lists, so a bad position is reported first, and only then is a
  // detached list turned down.
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // The last check before recording, so a refused value leaves the transaction as it was.
  auto ok = ensure_no_regular_container_value(value);
  if (!ok) return ok;
  return record_insert(t, **a, pos, std::move(value));
}

// Attached, the result is a new handler for the container created in the document. Detached, the
// given child itself is stored and returned, so later edits through it show up in this list.
Result<Handler> ListHandler::insert_container(std::size_t pos, const Handler& child) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return insert_container_with_txn(t, pos, child); });
  }
  // Detached content stays acyclic.
  auto ok = ensure_not_inserted_into_itself(to_handler(), child);
  if (!ok) return base::Err(std::move(ok).error());
  auto local = storage_.lock_detached();
  if (pos > local->value.size()) return base::Err(out_of_bound(pos, local->value.size()));
  local->value.insert(local->value.begin() + static_cast<std::ptrdiff_t>(pos), ValueOrHandler(child));
  return child;
}

Result<MapHandler> ListHandler::insert_container(std::size_t pos, const MapHandler& child) const {
  auto h = insert_container(pos, Handler(child));
  if (!h) return base::Err(std::move(h).error());
  // The result has the kind of the child passed in, in both modes, so the map pointer is not null.
  return *h->as_map();
}

Result<TextHandler> ListHandler::insert_container(std::size_t pos, const TextHandler& child) const {
  auto h = insert_container(pos, Handler(child));
  if (!h) return base::Err(std::move(h).error());
  return *h->as_text();
}

Result<Handler> ListHandler::insert_container_with_txn(txn::Transaction& t, std::size_t pos,
                                                       const Handler& child) const {
  auto n = len();
  if (!n) return base::Err(std::move(n).error());
  if (pos > *n) return base::Err(out_of_bound(pos, *n));
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // Checks the child together with everything nested in it before the insert is recorded, so a
  // refused child leaves no operation behind.
  auto ok = ensure_handler_not_attached_to_other_doc(child, (*a)->doc_inner().get());
  if (!ok) return base::Err(std::move(ok).error());
  // The child's id is the id the next operation will get, so nothing may be recorded between this
  // line and the insert. With peer 7 and next counter 12, the child is container 12 of peer 7, and
  // the insert that creates it takes counter 12.
  const ContainerID child_id = ContainerID::new_normal(mavo_common::ID(t.peer(), t.next_counter()), child.kind());
  auto recorded = record_insert(t, **a, pos, MavoValue::from(child_id));
  if (!recorded) return base::Err(std::move(recorded).error());
  // The content follows only after the insert that creates the container, so its operations have
  // an existing container to go into.
  return child.attach(t, to_handler(), child_id);
}

Result<void> ListHandler::delete_(std::size_t pos, std::size_t len) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return delete_with_txn(t, pos, len); });
  }
  Local removed;  // dropped after the lock: children may hold locks of their own
  {
    auto local = storage_.lock_detached();
    const std::size_t n = local->value.size();
    // Written as a subtraction because pos + len could wrap around. With pos 2 and the largest
    // possible len, the sum would come out as 1 and pass the next test.
    if (len > kMaxPos - pos) return base::Err(out_of_bound(kMaxPos, n));
    if (pos + len > n) return base::Err(out_of_bound(pos + len, n));
    auto from = local->value.begin() + static_cast<std::ptrdiff_t>(pos);
    auto to = from + static_cast<std::ptrdiff_t>(len);
    // The elements are moved out first, so the erase below destroys only emptied ones while the
    // lock is held.
    removed.assign(std::make_move_iterator(from), std::make_move_iterator(to));
    local->value.erase(from, to);
  }
  return {};
}

Result<void> ListHandler::delete_with_txn(txn::Transaction& t, std::size_t pos, std::size_t len) const {
  // A zero length succeeds before the bounds are looked at, whatever `pos` is.
  if (len == 0) return {};
  auto n = this->len();
  if (!n) return base::Err(std::move(n).error());
  if (len > kMaxPos - pos) return base::Err(out_of_bound(kMaxPos, *n));
  const std::size_t end = pos + len;
  if (end > *n) return base::Err(out_of_bound(end, *n));
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // All ids are read before the first delete, since each delete changes what stands at these
  // positions. Reading them up front lets the loop pair every delete with the right element.
  auto ids = (*a)->with_state([&](state::State& s) -> Result<std::vector<IdFull>> {
    const state::ListState& l = list_state_of(s);
    // Measured again on the state the ids come from, so ids_in returns exactly `len` of them.
    if (end > l.len()) return base::Err(out_of_bound(end, l.len()));
    return ids_in(l, pos, end);
  });
  if (!ids) return base::Err(std::move(ids).error());
  // Each delete shifts the rest left, so every one is at `pos`.
  for (const IdFull& id : *ids) {
    // For a, b, c, d with pos 1 and len 2, the ids are those of b and c. Deleting b at 1 brings c
    // to 1, where the second delete finds it. If a delete fails, the earlier ones stay recorded in
    // the transaction.
    auto ok = record_delete(t, **a, pos, id);
    if (!ok) return ok;
  }
  return {};
}

Result<void> ListHandler::clear() const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) -> Result<void> {
      // The length is read inside the transaction callback, so the range fits the list as it is
      // when the deletes are recorded.
      auto n = len();
      if (!n) return base::Err(std::move(n).error());
      return delete_with_txn(t, 0, *n);
    });
  }
  // The old elements are swapped out under the lock and destroyed at the end of the function,
  // after the temporary guard has let go.
  Local removed = std::exchange(storage_.lock_detached()->value, Local{});
  return {};
}

// ---- attaching ----

Result<ListHandler> ListHandler::attach(txn::Transaction& t, const Handler& parent,
                                        const ContainerID& child) const {
  const BasicHandler* p = parent.attached();
  if (p == nullptr) return base::Err(MavoError::MisuseDetachedContainer("inner_state"));
  // The new list lives in the parent's document under the id chosen by the caller, and it starts
  // out without this list's items.
  auto made = Handler::new_attached(child, p->doc_inner());
  if (!made) return base::Err(std::move(made).error());
  const ListHandler* fresh = made->as_list();
  if (fresh == nullptr) base::panic("attaching a list made a handler of another kind: " + made->debug());
  // An attached list is copied, not moved: its items are recorded again in the new list, and the
  // source stays as it was.
  if (const BasicHandler* a = storage_.attached()) {
    auto v = a->get_value();
    if (!v) return base::Err(std::move(v).error());
    const auto* items = v->as_list();
    if (items == nullptr) base::panic("a list's value is not a list: " + v->debug_string());
    std::size_t i = 0;
    for (const MavoValue& item : **items) {
      if (const ContainerID* id = item.as_container()) {
        // The handler is opened in the source's document. The insert below then gives the copy a
        // new id, so source and copy do not share children.
        auto h = Handler::new_attached(*id, a->doc_inner());
        if (!h) return base::Err(std::move(h).error());
        auto ok = fresh->insert_container_with_txn(t, i, *h);
        if (!ok) return base::Err(std::move(ok).error());
      } else {
        auto ok = fresh->insert_with_txn(t, i, item);
        if (!ok) return base::Err(std::move(ok).error());
      }
      // `i` equals the number of items already copied, so each insert goes to the end and the
      // order is kept.
      ++i;
    }
    return *fresh;
  }
  // The lock is held for the whole replay, and nested children lock their own content meanwhile.
  // This depends on detached content having no cycles, as a cycle would come back to this lock.
  auto local = storage_.lock_detached();
  for (std::size_t i = 0; i < local->value.size(); ++i) {
    const ValueOrHandler& item = local->value[i];
    if (const Handler* h = item.as_handler()) {
      // A child container is inserted and attached in one call, which brings its own content along
      // before the next item is handled.
      auto ok = fresh->insert_container_with_txn(t, i, *h);
      if (!ok) return base::Err(std::move(ok).error());
    } else {
      auto ok = fresh->insert_with_txn(t, i, *item.as_value());
      if (!ok) return base::Err(std::move(ok).error());
    }
  }
  // Notes the attached counterpart in the shared cell, where other copies of this detached handler
  // can find it. It is set only after every item went in, so a failed replay leaves it untouched.
  // The stored record is a counted handle on the document.
  local->attached = *fresh->storage().attached();
  return *fresh;
}

}  // namespace mavo_internal::handler
