/*
 * Gives map containers their edits and reads, for a handler that is either detached, with its
 * entries in a local value behind a lock, or attached to a document. Edits on an attached map open
 * a transaction and call the matching method that takes one, while detached edits change the local
 * entries directly. Inserts, deletes and clears on an attached map end in map-set operations, one
 * per key, a delete being a set without a value. Attaching replays the entries into a new handler
 * in the parent's document and recurses through child containers.
 */
#include "mavo_internal/handler/map.h"

#include <vector>

#include "base/panic.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

using mavo_common::InternalString;

// Edits of an attached map meet here. Key and value go both into the operation and into the hint,
// so the two must agree. An empty optional stands for deletion, which is not the same as setting a
// null value.
Result<void> record_set(txn::Transaction& t, const BasicHandler& a, std::string_view key,
                        std::optional<MavoValue> value) {
  InternalString k(key);
  return t.apply_local_op(a.container_idx(), op::content::MapSet{k, value}, txn::hint::Map{k, value},
                          a.doc_inner());
}

// The store's value under the key, a mergeable child's marker read as that
// child's container value.
Result<std::optional<MavoValue>> attached_get(const BasicHandler& a, std::string_view key) {
  // Three outcomes stay apart from here on: an error, no entry under the key, and an entry.
  auto got = a.with_doc_state(
      [&](state::DocState& s) { return s.store.map_get(a.container_idx(), key); });
  if (!got) return base::Err(std::move(got).error());
  std::optional<MavoValue> v = std::move(*got);
  if (!v) return std::optional<MavoValue>();
  return std::optional<MavoValue>(mavo_common::translate_mergeable_marker_value(a.id(), key, std::move(*v)));
}

}  // namespace

bool operator==(const MapHandler& a, const MapHandler& b) { return a.storage_ == b.storage_; }

MapHandler MapHandler::new_detached() { return MapHandler(MaybeDetached<Local>::new_detached(Local{})); }

Handler MapHandler::to_handler() const { return Handler(*this); }

ContainerID MapHandler::id() const { return storage_.id_or_detached(ContainerType::Map); }

ContainerIdx MapHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::Map); }

// ---- edits ----

Result<void> MapHandler::insert(std::string_view key, MavoValue value) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return insert_with_txn(t, key, std::move(value)); });
  }
  // The attached path makes the same check inside insert_with_txn, so both kinds of handler refuse
  // the same values.
  auto ok = ensure_no_regular_container_value(value);
  if (!ok) return ok;
  auto local = storage_.lock_detached();
  // Overwrites an entry already there. No comparison with the old value is needed, since no
  // operation is recorded for a detached map.
  local->value[std::string(key)] = ValueOrHandler(std::move(value));
  return {};
}

// Writes that change nothing are skipped: if the key holds 5, inserting 5 returns success without
// an operation, while inserting 6 records one. A missing key compares as different from every
// value, so setting null on an absent key is still recorded.
Result<void> MapHandler::insert_with_txn(txn::Transaction& t, std::string_view key, MavoValue value) const {
  auto ok = ensure_no_regular_container_value(value);
  if (!ok) return ok;
  auto current = get(key);
  if (!current) return base::Err(std::move(current).error());
  if (*current && **current == value) return {};
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  return record_set(t, **a, key, std::move(value));
}

// Leaves out the comparison made by insert_with_txn, so an equal value is recorded again on an
// attached map. The detached case can share insert, which overwrites without comparing.
Result<void> MapHandler::insert_without_skipping(std::string_view key, MavoValue value) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) return insert(key, std::move(value));
  return a->with_txn([&](txn::Transaction& t) -> Result<void> {
    auto ok = ensure_no_regular_container_value(value);
    if (!ok) return ok;
    return record_set(t, *a, key, std::move(value));
  });
}

Result<MapHandler> MapHandler::insert_container(std::string_view key, const MapHandler& child) const {
  auto h = insert_container(key, Handler(child));
  if (!h) return base::Err(std::move(h).error());
  // The dereference relies on the kind being kept: the detached path hands back the child itself,
  // and the attached path builds the new id from the child's kind.
  return *h->as_map();
}

// The returned handler is the one to go on with. For a detached map it is the child as given; for
// an attached map it is what the child's attach returns, bound to the new container.
Result<Handler> MapHandler::insert_container(std::string_view key, const Handler& child) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return insert_container_with_txn(t, key, child); });
  }
  // Detached content stays acyclic.
  auto ok = ensure_not_inserted_into_itself(to_handler(), child);
  if (!ok) return base::Err(std::move(ok).error());
  auto local = storage_.lock_detached();
  local->value[std::string(key)] = ValueOrHandler(child);
  return child;
}

Result<Handler> MapHandler::insert_container_with_txn(txn::Transaction& t, std::string_view key,
                                                      const Handler& child) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // Comes before anything is recorded, so a child from another document is turned down without
  // leaving an operation in the transaction.
  auto ok = ensure_handler_not_attached_to_other_doc(child, (*a)->doc_inner().get());
  if (!ok) return base::Err(std::move(ok).error());
  // The child's id is built from the ID of the operation about to be recorded: if the next counter
  // is 12, the set below takes 12 and the child carries it. No other operation may come between
  // this line and record_set, or the id would name the wrong one.
  const ContainerID child_id = ContainerID::new_normal(mavo_common::ID(t.peer(), t.next_counter()), child.kind());
  auto recorded = record_set(t, **a, key, MavoValue::from(child_id));
  if (!recorded) return base::Err(std::move(recorded).error());
  // The child's contents are written after the entry that introduces its id, so the operations
  // filling a container follow the one that creates it.
  return child.attach(t, to_handler(), child_id);
}

Result<void> MapHandler::delete_(std::string_view key) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return delete_with_txn(t, key); });
  }
  auto local = storage_.lock_detached();
  auto it = local->value.find(std::string(key));
  // Deleting a key that is not there succeeds and changes nothing.
  if (it != local->value.end()) local->value.erase(it);
  return {};
}

Result<void> MapHandler::delete_with_txn(txn::Transaction& t, std::string_view key) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // The key is not looked up first, so a missing key goes through record_set as well.
  return record_set(t, **a, key, std::nullopt);
}

Result<void> MapHandler::clear() const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return clear_with_txn(t); });
  }
  storage_.lock_detached()->value.clear();
  return {};
}

Result<void> MapHandler::clear_with_txn(txn::Transaction& t) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // Keys are copied out before the first delete, because each delete changes the very state that
  // is being walked here.
  auto keys = (*a)->with_state([](state::State& s) -> Result<std::vector<InternalString>> {
    const state::MapState* m = s.as_map();
    if (m == nullptr) base::panic("a map handler's state is not a map");
    std::vector<InternalString> out;
    m->for_each_entry([&](const InternalString& k, const auto&) { out.push_back(k); });
    return out;
  });
  if (!keys) return base::Err(std::move(keys).error());
  for (const InternalString& k : *keys) {
    // A failure stops the loop; deletions already recorded stay in the caller's transaction.
    auto ok = delete_with_txn(t, k.as_str());
    if (!ok) return ok;
  }
  return {};
}

// ---- reads ----

Result<std::optional<MavoValue>> MapHandler::get(std::string_view key) const {
  if (const BasicHandler* a = storage_.attached()) return attached_get(*a, key);
  auto local = storage_.lock_detached();
  auto it = local->value.find(std::string(key));
  if (it == local->value.end()) return std::optional<MavoValue>();
  return std::optional<MavoValue>(it->second.to_value());
}

// Differs from get in what it gives for a child container: a handler that can be edited, rather
// than a value. For an attached map that handler is made anew from the stored id on each call, in
// the same document.
Result<std::optional<ValueOrHandler>> MapHandler::get_(std::string_view key) const {
  if (const BasicHandler* a = storage_.attached()) {
    auto v = attached_get(*a, key);
    if (!v) return base::Err(std::move(v).error());
    if (!*v) return std::optional<ValueOrHandler>();
    if (const ContainerID* id = (*v)->as_container()) {
      auto h = Handler::new_attached(*id, a->doc_inner());
      if (!h) return base::Err(std::move(h).error());
      return std::optional<ValueOrHandler>(ValueOrHandler(std::move(*h)));
    }
    return std::optional<ValueOrHandler>(ValueOrHandler(std::move(**v)));
  }
  auto local = storage_.lock_detached();
  auto it = local->value.find(std::string(key));
  if (it == local->value.end()) return std::optional<ValueOrHandler>();
  return std::optional<ValueOrHandler>(it->second);
}

Result<std::size_t> MapHandler::len() const {
  if (const BasicHandler* a = storage_.attached()) {
    auto n = a->with_doc_state([&](state::DocState& s) { return s.store.map_len(a->container_idx()); });
    if (!n) return base::Err(std::move(n).error());
    // A container for which the store has no count is taken as empty.
    return n->value_or(0);
  }
  return storage_.lock_detached()->value.size();
}

Result<bool> MapHandler::is_empty() const {
  auto n = len();
  if (!n) return base::Err(std::move(n).error());
  return *n == 0;
}

Result<MavoValue> MapHandler::get_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  mavo_common::value::MavoMap out;
  auto local = storage_.lock_detached();
  for (const auto& [k, v] : local->value) out.emplace(k, v.to_value());
  // Values at the nesting bound would make the map one level too deep.
  auto map = mavo_common::value::MavoMapValue::try_from(std::move(out));
  if (!map) return base::Err(std::move(map).error());
  return MavoValue::from(std::move(*map));
}

Result<MavoValue> MapHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_deep_value();
  // Copied out first: children lock their own values.
  std::vector<std::pair<std::string, ValueOrHandler>> entries;
  {
    auto local = storage_.lock_detached();
    for (const auto& [k, v] : local->value) entries.emplace_back(k, v);
  }
  mavo_common::value::MavoMap out;
  for (auto& [k, v] : entries) {
    auto deep = v.to_deep_value();
    if (!deep) return base::Err(std::move(deep).error());
    out.emplace(std::move(k), std::move(*deep));
  }
  // The result is one level deeper than its deepest child, so the nesting bound can be passed here
  // even though each child stayed within it.
  auto map = mavo_common::value::MavoMapValue::try_from(std::move(out));
  if (!map) return base::Err(std::move(map).error());
  return MavoValue::from(std::move(*map));
}

// ---- attaching ----

Result<MapHandler> MapHandler::attach(txn::Transaction& t, const Handler& parent,
                                      const ContainerID& child) const {
  // The new contents go into the parent's document, so the parent has to be attached already. The
  // caller has recorded the child id under the parent beforehand, as insert_container_with_txn
  // does.
  const BasicHandler* p = parent.attached();
  if (p == nullptr) return base::Err(MavoError::MisuseDetachedContainer("inner_state"));
  auto made = Handler::new_attached(child, p->doc_inner());
  if (!made) return base::Err(std::move(made).error());
  const MapHandler* fresh = made->as_map();
  if (fresh == nullptr) base::panic("attaching a map made a handler of another kind: " + made->debug());
  // A map that is already attached is copied, and its own container stays as it is. Nested
  // containers go through insert_container_with_txn and so get new ids. An entry holding 1 and an
  // entry holding a child give two sets, the second followed by the child's own contents.
  if (const BasicHandler* a = storage_.attached()) {
    auto v = a->get_value();
    if (!v) return base::Err(std::move(v).error());
    const auto* m = v->as_map();
    if (m == nullptr) base::panic("a map's value is not a map: " + v->debug_string());
    for (const auto& [k, item] : **m) {
      if (const ContainerID* id = item.as_container()) {
        auto h = Handler::new_attached(*id, a->doc_inner());
        if (!h) return base::Err(std::move(h).error());
        auto ok = fresh->insert_container_with_txn(t, k, *h);
        if (!ok) return base::Err(std::move(ok).error());
      } else {
        auto ok = fresh->insert_with_txn(t, k, item);
        if (!ok) return base::Err(std::move(ok).error());
      }
    }
    return *fresh;
  }
  // The lock is held while the children attach and take their own locks. This depends on the check
  // in insert_container that keeps detached content acyclic: a map that contained itself would
  // never get through this loop.
  auto local = storage_.lock_detached();
  for (const auto& [k, item] : local->value) {
    if (const Handler* h = item.as_handler()) {
      auto ok = fresh->insert_container_with_txn(t, k, *h);
      if (!ok) return base::Err(std::move(ok).error());
    } else {
      auto ok = fresh->insert_with_txn(t, k, *item.as_value());
      if (!ok) return base::Err(std::move(ok).error());
    }
  }
  // Notes the attached counterpart in the local value. It comes last, so a failure in the loop
  // above leaves the value without one.
  local->attached = *fresh->storage().attached();
  return *fresh;
}

std::string MapHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "MapHandler " + a->id().to_string();
  return "MapHandler Detached";
}

}  // namespace mavo_internal::handler
