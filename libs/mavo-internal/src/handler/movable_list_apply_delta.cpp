#include "mavo_internal/handler/movable_list_apply_delta.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler::movable_list_apply_delta {

namespace {

// k + n, held at the largest index instead of wrapping (n comes from a delta).
std::size_t saturating_add(std::size_t k, std::uint64_t n) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  return n > kMax - k ? kMax : k + static_cast<std::size_t>(n);
}

}  // namespace

std::optional<ContainerID> child_id(const ValueOrHandler& v) {
  if (const auto* h = v.as_handler()) return h->id();
  if (const auto* id = v.as_value()->as_container()) return *id;
  return std::nullopt;
}

MovePlan plan_moves(const delta::ListDeltaRope& d, const ContainerRemap& remap,
                    const ChildAt& child_at, std::size_t len) {
  MovePlan plan;
  base::HashMap<ContainerID, std::size_t> deleted;
  std::size_t k = 0;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (item.is_retain()) {
      k = saturating_add(k, item.as_retain().len);
      return;
    }
    const std::uint64_t del = item.as_replace().delete_;
    if (del == 0) return;
    // A delta reaching past the list deletes nothing there.
    const std::size_t end = saturating_add(k, del);
    for (std::size_t i = k; i < end && i < len; ++i)
      if (auto id = child_at(i)) deleted.insert_or_assign(*id, i);
    plan.deletions.emplace_back(k, end);
    k = end;
  });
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
      deleted.erase(hit);
    }
  });
  std::sort(plan.moved_from.begin(), plan.moved_from.end());
  return plan;
}


namespace {

using state::movable_list_state::ListIndexKind;

ContainerID resolve(ContainerID id, const ContainerRemap& remap) {
  for (std::size_t steps = 0; steps < remap.size(); ++steps) {
    auto next = remap.find(id);
    if (next == remap.end()) break;
    id = next->second;
  }
  return id;
}

// The first member of the sorted list at or above `v`.
std::size_t lower(const std::vector<std::size_t>& sorted, std::size_t v) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
}

}  // namespace

Result<MovePlan> plan_moves(const MovableListHandler& list, const delta::ListDeltaRope& d,
                            const ContainerRemap& remap) {
  return movable_list::with_state(list, [&](const state::MovableListState& s) -> Result<MovePlan> {
    return plan_moves(
        d, remap,
        [&](std::size_t i) -> std::optional<ContainerID> {
          const MavoValue* v = s.get(i, ListIndexKind::User);
          if (v == nullptr) return std::nullopt;
          if (const ContainerID* c = v->as_container()) return *c;
          return std::nullopt;
        },
        s.len());
  });
}

Result<void> apply_delta(const MovableListHandler& list, delta::ListDeltaRope d, ContainerRemap& remap) {
  auto n = movable_list::len(list);
  if (!n) return base::Err(std::move(n).error());
  {
    std::uint64_t sum = 0;
    bool over = false;
    d.tree().for_each([&](const delta::ListDeltaItem& item) {
      if (over) return;
      const std::uint64_t add = item.is_retain() ? item.as_retain().len : item.as_replace().delete_;
      sum = add > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                  : sum + add;
      over = sum > *n;
    });
    if (over) return base::Err(MavoError::OutOfBound(sum, *n, "apply_delta"));
  }
  if (!list.is_attached()) base::panic("apply_delta on a detached movable list");
  auto planned = plan_moves(list, d, remap);
  if (!planned) return base::Err(std::move(planned).error());
  const MovePlan& plan = *planned;
  const std::vector<std::size_t>& kept = plan.moved_from;

  // Highest first, so the old indexes below each gap stay valid; the kept
  // children stay where they are until they are moved.
  std::size_t top = kept.size();
  for (auto pair = plan.deletions.rbegin(); pair != plan.deletions.rend(); ++pair) {
    const auto [start, end] = *pair;
    std::size_t hi = end;
    while (top > 0 && kept[top - 1] >= start) {
      const std::size_t m = kept[--top];
      if (m + 1 < hi) BASE_TRY_VOID(movable_list::delete_(list, m + 1, hi - m - 1));
      hi = m;
    }
    if (start < hi) BASE_TRY_VOID(movable_list::delete_(list, start, hi - start));
  }

  std::vector<std::uint8_t> moved(kept.size(), 0);
  std::size_t cursor = 0, old = 0, last_retain_end = 0, pending = 0, next_move = 0;
  Result<void> failed;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (!failed) return;
    if (item.is_retain()) {
      const auto len = static_cast<std::size_t>(item.as_retain().len);
      cursor += pending + len;
      old += len;
      last_retain_end = old;
      pending = 0;
      return;
    }
    const auto& rep = item.as_replace();
    if (const auto del = static_cast<std::size_t>(rep.delete_); del > 0) {
      for (std::size_t k = lower(kept, old); k < kept.size() && kept[k] < old + del; ++k)
        pending += moved[k] == 0;
      old += del;
    }
    for (const ValueOrHandler& v : rep.value) {
      auto child = child_id(v);
      if (!child) {
        failed = list.storage().attached()->with_txn(
            [&](txn::Transaction& txn) { return movable_list::insert_with_txn(list, txn, cursor, *v.as_value()); });
        if (!failed) return;
        ++cursor;
        continue;
      }
      std::optional<ChildMove> entry;
      if (next_move < plan.child_moves.size()) entry = plan.child_moves[next_move++];
      if (entry) {
        const std::size_t k = lower(kept, entry->old_index);
        if (k == kept.size() || kept[k] != entry->old_index)
          base::panic(fmt::format("moved child {} has no kept index", entry->id.to_string()));
        moved[k] = 1;
        const bool in_stretch = last_retain_end <= entry->old_index && entry->old_index < old;
        auto from = movable_list::with_state(list, [&](const state::MovableListState& s) -> Result<std::optional<std::size_t>> {
          return s.inner().get_child_index(entry->id);
        });
        if (!from) {
          failed = base::Err(std::move(from).error());
          return;
        }
        if (!*from)
          base::panic(fmt::format("moved child {} is missing from movable list {}", entry->id.to_string(),
                                  list.id().to_string()));
        if (**from < cursor) {
          failed = movable_list::mov(list, **from, cursor - 1);
        } else {
          failed = movable_list::mov(list, **from, cursor);
          ++cursor;
        }
        if (!failed) return;
        if (in_stretch) --pending;
        continue;
      }
      const ContainerID id = resolve(*child, remap);
      if (rep.attr.from_move) {
        auto held = movable_list::contains_child(list, id);
        if (!held) {
          failed = base::Err(std::move(held).error());
          return;
        }
        if (*held) continue;
      }
      auto fresh = Handler::new_unattached(id.container_type());
      if (!fresh) {
        failed = base::Err(std::move(fresh).error());
        return;
      }
      auto attached = list.storage().attached()->with_txn(
          [&](txn::Transaction& txn) { return movable_list::insert_container_with_txn(list, txn, cursor, *fresh); });
      if (!attached) {
        failed = base::Err(std::move(attached).error());
        return;
      }
      remap.insert_or_assign(id, attached->id());
      ++cursor;
    }
  });
  return failed;
}

Result<std::optional<ContainerID>> unknown_container_created_by_delta(const MovableListHandler& list,
                                                                      const delta::ListDeltaRope& d,
                                                                      const ContainerRemap& remap) {
  auto planned = plan_moves(list, d, remap);
  if (!planned) return base::Err(std::move(planned).error());
  const MovePlan& plan = *planned;
  std::optional<base::HashSet<ContainerID>> deleted;
  std::size_t next_move = 0;
  std::optional<ContainerID> found;
  Result<void> failed;
  d.tree().for_each([&](const delta::ListDeltaItem& item) {
    if (found || !failed || item.is_retain()) return;
    const auto& rep = item.as_replace();
    for (const ValueOrHandler& v : rep.value) {
      auto child = child_id(v);
      if (!child) continue;
      std::optional<ChildMove> entry;
      if (next_move < plan.child_moves.size()) entry = plan.child_moves[next_move++];
      if (entry || !child->container_type().is_unknown()) continue;
      const ContainerID id = resolve(*child, remap);
      if (!rep.attr.from_move) {
        found = id;
        return;
      }
      auto held = movable_list::contains_child(list, id);
      if (!held) {
        failed = base::Err(std::move(held).error());
        return;
      }
      if (!*held) {
        found = id;
        return;
      }
      if (!deleted) {
        auto ids = movable_list::with_state(list, [&](const state::MovableListState& s) -> Result<base::HashSet<ContainerID>> {
          base::HashSet<ContainerID> out;
          for (const auto& [start, end] : plan.deletions) {
            for (std::size_t i = start; i < end && i < s.len(); ++i) {
              if (std::binary_search(plan.moved_from.begin(), plan.moved_from.end(), i)) continue;
              const MavoValue* at = s.get(i, ListIndexKind::User);
              if (at != nullptr && at->as_container() != nullptr) out.insert(*at->as_container());
            }
          }
          return out;
        });
        if (!ids) {
          failed = base::Err(std::move(ids).error());
          return;
        }
        deleted = std::move(*ids);
      }
      if (deleted->count(id) > 0) {
        found = id;
        return;
      }
    }
  });
  if (!failed) return base::Err(std::move(failed).error());
  return found;
}

}  // namespace mavo_internal::handler::movable_list_apply_delta
