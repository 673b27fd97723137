/*
 * Gives the movable-list undo code its view of a live document: it reads list state, moves between
 * versions without emitting events, and creates editors bound to the transaction set for the step.
 */
#include "undo_doc_adapter.h"

#include "doc_access.h"
#include "mavo_internal/handler/movable_list_editor.h"

namespace mavo_internal::undo::detail {

void UndoDocAdapter::with_list(const ContainerID& list,
                               const std::function<void(bool, const state::MovableListState*)>& read) {
  auto g = doc_.inner()->state->lock();
  state::DocState& st = real_state(**g);
  const bool reachable = st.get_reachable(list);
  const state::MovableListState* s = nullptr;
  if (auto idx = st.arena.id_to_idx(list)) {
    auto got = st.store.get_or_create_mut(*idx);
    if (got && *got != nullptr) s = (*got)->as_movable_list();
  }
  // The callback runs with the state lock held, and its state pointer is null when the id is
  // unknown or names another kind of container.
  read(reachable, s);
}

base::Result<void, MavoError> UndoDocAdapter::checkout(const Frontiers& to) {
  return doc_._checkout_without_emitting(to, false, false);
}

std::unique_ptr<movable_list::ListEditor> UndoDocAdapter::movable_list_editor(const ContainerID& list) {
  if (txn_ == nullptr) return nullptr;
  std::optional<handler::Handler> h = doc_.get_handler(list);
  if (!h || !h->as_movable_list()) return nullptr;
  return std::make_unique<handler::MovableListEditor>(*h->as_movable_list(), *txn_);
}

}  // namespace mavo_internal::undo::detail
