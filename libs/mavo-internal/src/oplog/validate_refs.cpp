// Checks the element references of the movable-list moves and sets that an
// open import brought in, before the import is committed.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/success.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::oplog {

namespace {

// The insertion an element id stands for.
struct ResolvedElem {
  ID id;
  ContainerIdx container;
  bool is_list_insert = false;
};

// None when no stored change holds the element's lamport.
std::optional<ResolvedElem> resolve_elem(const ChangeStore& store, IdLp elem) {
  auto change = store.get_change_by_lamport_lte(elem);
  if (!change) return std::nullopt;
  const Change& c = **change;
  // In 64 bits: a change whose lamports run up to the limit still covers them.
  const std::uint64_t lamport_end = static_cast<std::uint64_t>(c.lamport) + c.atom_len();
  if (elem.lamport < c.lamport || elem.lamport >= lamport_end) return std::nullopt;
  const Counter counter = c.id.counter + static_cast<Counter>(elem.lamport - c.lamport);
  auto pos = change->get_op_with_counter(counter);
  if (!pos) return std::nullopt;
  const op::Op& op = pos->op();
  const auto* list = op.content.get_if<container::list::InnerListOp>();
  const bool is_insert = list != nullptr && list->get_if<container::list::list_op::Insert>() != nullptr;
  return ResolvedElem{ID(c.id.peer, counter), op.container, is_insert};
}

MavoError not_in_history(const MovableListElemRef& r) {
  return MavoError::DecodeError("Movable list op " + ID(r.op_peer, r.op_counter).debug_string() +
                                " targets element " + r.elem_id.to_string() +
                                ", which is not in the list's causal history");
}

}  // namespace

base::Result<void, MavoError> OpLog::validate_movable_list_elem_refs_in_import_scope() {
  if (!import_rollback_) BASE_RETURN_OK(base::Result<void, MavoError>);
  std::vector<MovableListElemRef> refs = std::exchange(import_rollback_->movable_list_refs, {});
  if (refs.empty()) BASE_RETURN_OK(base::Result<void, MavoError>);

  base::HashMap<IdLp, std::optional<ResolvedElem>> resolved;
  for (const MovableListElemRef& r : refs) {
    auto it = resolved.find(r.elem_id);
    if (it == resolved.end()) it = resolved.emplace(r.elem_id, resolve_elem(change_store_, r.elem_id)).first;
    const std::optional<ResolvedElem>& elem = it->second;

    if (elem) {
      if (r.elem_id.lamport >= r.op_lamport || !elem->is_list_insert || elem->container != r.container) {
        return base::Err(not_in_history(r));
      }
      // An earlier op of the same peer is always in the op's past.
      if (elem->id.peer == r.op_peer && elem->id.counter < r.op_counter) continue;
      auto node = dag_->try_get(ID(r.op_peer, r.op_counter));
      if (!node) return base::Err(std::move(node).error());
      if (!node->has_value()) return base::Err(not_in_history(r));
      auto vv = dag_->try_ensure_vv_for(**node);
      if (!vv) return base::Err(std::move(vv).error());
      const Counter* known = vv->get(elem->id.peer);
      if (elem->id.counter >= 0 && known != nullptr && *known > elem->id.counter) continue;
      return base::Err(not_in_history(r));
    }

    // The element may lie in a block the store could not parse.
    if (auto corrupt = change_store_.corrupt_block_error()) return base::Err(std::move(*corrupt));
    if (r.elem_id.lamport >= r.op_lamport) return base::Err(not_in_history(r));
    if (!dag_->has_shallow_root()) return base::Err(not_in_history(r));
    bool at_root = false;
    {
      auto cache = history_cache_.lock();
      at_root = (*cache)->shallow_root_has_movable_list_elem(r.container, r.elem_id);
    }
    if (!at_root) return base::Err(not_in_history(r));
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

}  // namespace mavo_internal::oplog
