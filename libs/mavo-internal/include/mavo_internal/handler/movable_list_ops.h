#pragma once
// The movable list handler's edits and reads. Elements keep their identity
// while they move or get new values. Edits take user indexes (visible
// elements only); the recorded ops carry op indexes, which also count the
// positions whose element moved away.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "mavo_common/id.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/handler.h"

namespace mavo_internal::state::movable_list_state {
class MovableListState;
}

namespace mavo_internal::handler::movable_list {

using state::movable_list_state::MovableListState;

// ---- edits inside the caller's transaction (attached only) ----
Result<void> insert_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos,
                             const MavoValue& value);
Result<void> delete_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos, std::size_t len);
// Afterwards the element stands at `to`.
Result<void> move_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t from, std::size_t to);
Result<void> set_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t index,
                          const MavoValue& value);
Result<Handler> insert_container_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t pos,
                                          const Handler& child);
Result<Handler> set_container_with_txn(const MovableListHandler& list, txn::Transaction& txn, std::size_t index,
                                       const Handler& child);

// ---- edits through the open transaction, or of the local value ----
// Attached: the new attached child; detached: the given child itself.
Result<Handler> insert_container(const MovableListHandler& list, std::size_t pos, const Handler& child);
Result<void> mov(const MovableListHandler& list, std::size_t from, std::size_t to);
Result<void> delete_(const MovableListHandler& list, std::size_t pos, std::size_t len);

// ---- reads ----
Result<std::size_t> len(const MovableListHandler& list);
Result<std::optional<ValueOrHandler>> get_(const MovableListHandler& list, std::size_t index);
Result<std::optional<MavoValue>> get(const MovableListHandler& list, std::size_t index);
Result<std::optional<cursor::Cursor>> get_cursor(const MovableListHandler& list, std::size_t pos, cursor::Side side);
// Whether a visible element holds the child container.
Result<bool> contains_child(const MovableListHandler& list, const ContainerID& child);

// ---- reads for the undo manager ----
// (element id, value) of every visible element, in list order.
Result<std::vector<std::pair<mavo_common::CompactIdLp, MavoValue>>> element_pairs(const MovableListHandler& list);
// The element's user index, while the item found there still holds it.
Result<std::optional<std::size_t>> index_of_element(const MovableListHandler& list, mavo_common::CompactIdLp elem);
// The element held at a user index; NotFoundError when there is none.
Result<mavo_common::CompactIdLp> element_at(const MovableListHandler& list, std::size_t index);

// The list's state in a `with_state` body; another kind stops.
const MovableListState& state_of(state::State& s);

// The body runs on the list's state under the document-state lock.
template <class F>
auto with_state(const MovableListHandler& list, F&& body) {
  return list.storage().with_state([&](state::State& s) { return body(state_of(s)); });
}

}  // namespace mavo_internal::handler::movable_list
