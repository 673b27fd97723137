// Applying a diff batch all or nothing: the batch's edits go into the open
// transaction inside a rollback scope, which removes them again on failure.
#include "mavo_internal/undo/apply_diff.h"

#include <utility>

#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/oplog.h"
#include "doc_access.h"

namespace mavo_internal {

namespace undo {

std::pair<ContainerID, bool> resolve_container_remap(const ContainerID& id, const ContainerRemap& remap) {
  ContainerID cur = id;
  bool remapped = false;
  // A damaged table with a loop must not spin: a chain is at most as long
  // as the table.
  for (std::size_t steps = 0; steps < remap.size(); ++steps) {
    auto it = remap.find(cur);
    if (it == remap.end()) break;
    cur = it->second;
    remapped = true;
  }
  return {std::move(cur), remapped};
}

std::vector<ContainerID> inserted_container_ids(const event::ListDiff& delta) {
  std::vector<ContainerID> out;
  delta.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!item.is_replace()) return;
    for (const handler::ValueOrHandler& v : item.as_replace().value) {
      mavo_common::MavoValue value = v.to_value();
      if (const ContainerID* id = value.as_container()) out.push_back(*id);
    }
  });
  return out;
}

namespace {
bool is_unknown_container(const handler::ValueOrHandler& v) {
  mavo_common::MavoValue value = v.to_value();
  const ContainerID* id = value.as_container();
  return id != nullptr && id->container_type().is_unknown();
}
}  // namespace

bool diff_has_unknown_value(const Diff& diff) {
  if (const event::ListDiff* list = diff.as_list()) {
    for (const ContainerID& id : inserted_container_ids(*list)) {
      if (id.container_type().is_unknown()) return true;
    }
    return false;
  }
  if (const delta::ResolvedMapDelta* map = diff.as_map()) {
    for (const auto& [key, v] : map->updated) {
      if (v.value && is_unknown_container(*v.value)) return true;
    }
  }
  return false;
}

}  // namespace undo

base::Result<void, MavoError> MavoDoc::apply_diff_all_or_nothing(undo::DiffBatch batch,
                                                                 undo::ContainerRemap& recreated_containers,
                                                                 bool skip_unreachable) {
  if (!can_edit()) return base::Err(MavoError::EditWhenDetached());
  // Held for the whole run: no other thread records into the scope, so a
  // failure can always be rolled back.
  lock::TxnExclusiveGuard gate = inner_->txn->lock_exclusive();
  {
    auto log = inner_->oplog->lock();
    Frontiers f = (*inner_->state->lock())->frontiers();
    auto vv = undo::frontiers_to_vv_or_not_found((*log)->dag(), f);
    if (!vv) return base::Err(std::move(vv).error());
  }
  std::optional<std::uint64_t> scope;
  {
    std::optional<TxnSlotGuard> slot(inner_->txn->lock());
    if (!(**slot).has_value() && can_edit()) {
      slot.reset();
      start_auto_commit();
      slot.emplace(inner_->txn->lock());
    }
    if ((**slot).has_value()) {
      auto [opened, id] = begin_apply_diff_scope_with_txn(***slot);
      if (opened) scope = id;
    }
  }
  undo::movable_list::Plans plans;
  undo::ElementRemap elements;
  auto result = apply_diff_with_movable_undo(std::move(batch), recreated_containers, skip_unreachable, plans,
                                             elements);
  if (!scope) return result;
  if (result) {
    end_apply_diff_scope(*scope);
    return result;
  }
  auto rolled = undo::detail::rollback_scope(*this, *scope, "apply_diff rollback must restore the document");
  if (!rolled) return rolled;
  return result;
}

}  // namespace mavo_internal
