#pragma once
// The document as the movable-list undo capture and plans see it.
#include <functional>
#include <memory>

#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/undo/movable_list.h"

namespace mavo_internal::undo::detail {

class UndoDocAdapter final : public movable_list::UndoDoc {
 public:
  explicit UndoDocAdapter(MavoDoc& doc) : doc_(doc) {}

  void with_list(const ContainerID& list,
                 const std::function<void(bool reachable, const state::MovableListState* state)>& read) override;
  base::Result<void, MavoError> checkout(const Frontiers& to) override;
  // Edits go into `txn`, which the undo step holds; none without it.
  std::unique_ptr<movable_list::ListEditor> movable_list_editor(const ContainerID& list) override;

  void set_txn(Transaction* txn) { txn_ = txn; }

 private:
  MavoDoc& doc_;
  Transaction* txn_ = nullptr;
};

}  // namespace mavo_internal::undo::detail
