#pragma once
// A movable list handler as the undo layer edits it: every edit goes into
// the one transaction the undo step holds.
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/undo/movable_list.h"

namespace mavo_internal::handler {

class MovableListEditor final : public undo::movable_list::ListEditor {
 public:
  // The transaction must outlive the editor.
  MovableListEditor(MovableListHandler list, txn::Transaction& txn) : list_(std::move(list)), txn_(txn) {}

  Result<void> with_state(const std::function<void(const state::MovableListState&)>& read) override;
  std::optional<MavoValue> get(std::size_t index) override;
  Result<void> delete_(std::size_t index, std::size_t len) override;
  Result<void> move(std::size_t from, std::size_t to) override;
  Result<void> insert(std::size_t index, MavoValue value) override;
  Result<ContainerID> insert_container(std::size_t index, ContainerType kind) override;
  Result<void> set(std::size_t index, MavoValue value) override;
  Result<ContainerID> set_container(std::size_t index, ContainerType kind) override;

 private:
  MovableListHandler list_;
  txn::Transaction& txn_;
};

}  // namespace mavo_internal::handler
