/*
 * Works out, without touching the list, which entries a delta removes and which child containers
 * it merely moves. One walk over the delta notes the deleted ranges and the containers inside
 * them; a second looks up each inserted container among those, following the remap where needed.
 */
#include "mavo_internal/handler/movable_list_apply_delta.h"

#include <algorithm>

namespace mavo_internal::handler::movable_list_apply_delta {

std::optional<ContainerID> child_id(const ValueOrHandler& v) {
  if (const auto* h = v.as_handler()) return h->id();
  if (const auto* id = v.as_value()->as_container()) return *id;
  return std::nullopt;
}

MovePlan plan_moves(const delta::ListDeltaRope& d, const ContainerRemap& remap,
                    const ChildAt& child_at) {
  MovePlan plan;
  base::HashMap<ContainerID, std::size_t> deleted;
  // Counts positions in the old list, so retains and deletes advance it and inserted values do
  // not: retain 1 then delete 2 gives the range 1 to 3, end excluded.
  std::size_t k = 0;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (item.is_retain()) {
      k += item.as_retain().len;
      return;
    }
    const std::size_t del = item.as_replace().delete_;
    if (del == 0) return;
    for (std::size_t i = k; i < k + del; ++i)
      if (auto id = child_at(i)) deleted.insert_or_assign(*id, i);
    plan.deletions.emplace_back(k, k + del);
    k += del;
  });
  // With no deleted children, child_moves stays empty even if containers are inserted.
  if (deleted.empty()) return plan;

  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (item.is_retain()) return;
    for (const auto& v : item.as_replace().value) {
      auto id = child_id(v);
      if (!id) continue;
      // The remap only ever points at newer containers; the bound keeps a
      // damaged table from looping.
      for (std::size_t steps = 0; steps < remap.size() && deleted.count(*id) == 0; ++steps) {
        auto next = remap.find(*id);
        if (next == remap.end()) break;
        id = next->second;
      }
      auto hit = deleted.find(*id);
      if (hit == deleted.end()) {
        plan.child_moves.emplace_back(std::nullopt);
        continue;
      }
      plan.child_moves.emplace_back(ChildMove{hit->second, *id});
      plan.moved_from.push_back(hit->second);
      // A deleted child can be moved once; a second insert of the same id gets the empty entry.
      deleted.erase(hit);
    }
  });
  std::sort(plan.moved_from.begin(), plan.moved_from.end());
  return plan;
}

}  // namespace mavo_internal::handler::movable_list_apply_delta
