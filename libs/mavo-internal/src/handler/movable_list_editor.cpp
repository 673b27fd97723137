/*
 * Runs list edits inside the transaction the editor holds, by handing its list and that
 * transaction to the movable_list functions. Reads go through the list's state instead and are not
 * given the transaction. Indexes are passed on unchecked, so bounds are left to those functions,
 * and a failed edit comes back as their error.
 */
#include "mavo_internal/handler/movable_list_editor.h"

#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/state/movable_list_state.h"

namespace mavo_internal::handler {

Result<void> MovableListEditor::with_state(const std::function<void(const state::MovableListState&)>& read) {
  return movable_list::with_state(list_, [&](const state::MovableListState& s) -> Result<void> {
    read(s);
    return {};
  });
}

std::optional<MavoValue> MovableListEditor::get(std::size_t index) {
  // Read from the state, as the undo plan's other reads are.
  auto v = movable_list::with_state(list_, [&](const state::MovableListState& s) -> Result<std::optional<MavoValue>> {
    // The value is copied inside the callback, so no pointer into the state outlives the read.
    const MavoValue* at = s.get(index, state::movable_list_state::ListIndexKind::User);
    return at ? std::optional<MavoValue>(*at) : std::nullopt;
  });
  // A failed read looks the same to the caller as an index with no value.
  if (!v) return std::nullopt;
  return std::move(*v);
}

Result<void> MovableListEditor::delete_(std::size_t index, std::size_t len) {
  return movable_list::delete_with_txn(list_, txn_, index, len);
}

Result<void> MovableListEditor::move(std::size_t from, std::size_t to) { return movable_list::move_with_txn(list_, txn_, from, to); }

Result<void> MovableListEditor::insert(std::size_t index, MavoValue value) {
  return movable_list::insert_with_txn(list_, txn_, index, value);
}

Result<ContainerID> MovableListEditor::insert_container(std::size_t index, ContainerType kind) {
  auto child = Handler::new_unattached(kind);
  if (!child) return base::Err(std::move(child).error());
  auto made = movable_list::insert_container_with_txn(list_, txn_, index, *child);
  if (!made) return base::Err(std::move(made).error());
  // Reports the id of the handler the insert returned, not that of child, which was made
  // unattached.
  return made->id();
}

Result<void> MovableListEditor::set(std::size_t index, MavoValue value) {
  return movable_list::set_with_txn(list_, txn_, index, value);
}

Result<ContainerID> MovableListEditor::set_container(std::size_t index, ContainerType kind) {
  auto child = Handler::new_unattached(kind);
  if (!child) return base::Err(std::move(child).error());
  auto made = movable_list::set_container_with_txn(list_, txn_, index, *child);
  if (!made) return base::Err(std::move(made).error());
  return made->id();
}

}  // namespace mavo_internal::handler
