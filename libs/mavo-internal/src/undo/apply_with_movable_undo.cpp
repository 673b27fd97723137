// Replaying a diff batch container by container through the handlers,
// following re-created containers and honouring movable-list undo plans.
#include <optional>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/undo/apply_diff.h"
#include "doc_access.h"
#include "mavo_internal/handler/apply_diff.h"
#include "mavo_internal/handler/handler.h"

namespace mavo_internal {

using mavo_common::ContainerID;
using undo::Diff;

namespace {

using undo::detail::real_state;

// (element id, value) of every visible element, in list order.
std::optional<std::vector<std::pair<mavo_common::CompactIdLp, mavo_common::MavoValue>>> list_elements(
    MavoDoc& doc, const ContainerID& list) {
  auto idx = doc.inner()->arena.id_to_idx(list);
  if (!idx) return std::nullopt;
  auto g = doc.inner()->state->lock();
  // Null or absent here means the arena knows the index but the store yields no state for it; the
  // caller gets nullopt rather than an empty list, so the two stay distinct. The guard g outlives
  // s, which points into the locked state.
  auto got = real_state(**g).store.get_or_create_mut(*idx);
  if (!got || *got == nullptr) return std::nullopt;
  const state::MovableListState* s = (*got)->as_movable_list();
  if (s == nullptr) return std::nullopt;
  std::vector<std::pair<mavo_common::CompactIdLp, mavo_common::MavoValue>> out;
  for (std::size_t i = 0; i < s->len(); ++i) {
    auto e = s->get_elem_at_given_pos(i, state::movable_list_state::ListIndexKind::User);
    if (!e) break;
    out.emplace_back(e->first, e->second->value);
  }
  return out;
}

// Which new element now stands for each planned one, when the list came
// out exactly as planned.
void record_recreated_elements(const undo::movable_list::ValuesPlan& plan,
                               const std::vector<std::pair<mavo_common::CompactIdLp, mavo_common::MavoValue>>& now,
                               const undo::ContainerRemap& containers, undo::ElementRemap& elements) {
  // Plan and list are matched purely by position, so differing lengths leave the element map
  // untouched.
  if (now.size() != plan.elements.size()) return;
  for (std::size_t i = 0; i < now.size(); ++i) {
    mavo_common::MavoValue want = plan.elements[i].value;
    // A planned child container may since have been re-created under another id. Its id is
    // translated first, otherwise a correctly rebuilt list would compare as different.
    if (const ContainerID* c = want.as_container()) want = mavo_common::MavoValue::from(undo::movable_list::remap(*c, containers));
    if (!(want == now[i].second)) return;
  }
  // Writing starts only after every value has matched, so a mismatch halfway records nothing. The
  // key is the id the plan's element currently resolves to: if planned A already resolves to B and
  // the list now holds C, the entry added is B to C. An element that already resolves to itself in
  // the list adds nothing, which avoids a self-loop.
  for (std::size_t i = 0; i < now.size(); ++i) {
    const mavo_common::CompactIdLp reached = undo::movable_list::remap(plan.elements[i].id, elements);
    if (reached != now[i].first) elements.insert_or_assign(reached, now[i].first);
  }
}

}  // namespace

// Applies the diffs in batch order. A container that is missing or whose handler fails does not
// stop the loop, so an error can come back with other containers already changed; a caller that
// needs all or nothing must wrap this in a scope it can roll back.
base::Result<void, MavoError> MavoDoc::apply_diff_with_movable_undo(undo::DiffBatch batch,
                                                                    undo::ContainerRemap& recreated_containers,
                                                                    bool skip_unreachable,
                                                                    undo::movable_list::Plans& plans,
                                                                    undo::ElementRemap& recreated_elements) {
  if (!can_edit()) return base::Err(MavoError::EditWhenDetached());
  // Runs before the first write, so a batch refused here has applied none of its diffs.
  if (auto r = check_apply_diff_creates_no_unknown_container(batch, recreated_containers, skip_unreachable, plans);
      !r) {
    return r;
  }
  base::Result<void, MavoError> result;
  std::vector<ContainerID> missing;
  base::HashSet<ContainerID> mergeable;
  const SharedArena& arena = inner_->arena;
  for (const ContainerID& x : batch.order) {
    auto found = batch.diffs.find(x);
    if (found == batch.diffs.end()) base::panic("diff batch order names " + x.to_string() + " without a diff");
    // The diff is moved out of the batch, so an id may appear only once in the order.
    Diff d = std::move(found.value());
    const auto [y, remapped] = undo::resolve_container_remap(x, recreated_containers);
    // A non-root id unknown to the arena may still exist in the state, in which case
    // ensure_container sets it up for the handler lookup below. Ids found nowhere are collected,
    // so that one error can name them all.
    if (!y.is_root() && !arena.id_to_idx(y)) {
      auto g = inner_->state->lock();
      state::DocState& st = real_state(**g);
      if (!st.does_container_exist(y)) {
        missing.push_back(y);
        continue;
      }
      if (auto made = st.store.ensure_container(y); !made) return base::Err(std::move(made).error());
    }
    if (skip_unreachable) {
      auto g = inner_->state->lock();
      state::DocState& st = real_state(**g);
      bool skip;
      // A re-created container is skipped only once it is deleted, while one under its original id
      // must be reachable from the document.
      if (remapped) {
        auto idx = arena.id_to_idx(y);
        skip = idx && st.is_deleted(*idx);
      } else {
        skip = !st.get_reachable(y);
      }
      if (skip) continue;
    }
    std::optional<handler::Handler> target = get_handler(y);
    if (!target) return base::Err(MavoError::ContainersNotFound({y}));
    std::optional<undo::movable_list::Plan> plan;
    if (auto it = plans.find(x); it != plans.end()) {
      // Plans are keyed by the id used in the batch, not by the remapped one, and each is consumed
      // when its container is reached.
      plan = std::move(it.value());
      plans.erase(x);
    }
    base::Result<void, MavoError> one;
    if (!plan) {
      one = handler::apply_diff(*target, std::move(d), recreated_containers, mergeable);
    } else if (plan->is_native()) {
      one = base::Err(MavoError::TransactionError("MovableList identity undo requires the transaction guard"));
    } else {
      if (y.container_type() != mavo_common::ContainerType::MovableList) {
        base::panic("a movable-list undo plan for a container that is not a movable list");
      }
      // A planned list gets a set of its own, so this call shares no mergeable ids with the other
      // containers.
      base::HashSet<ContainerID> own;
      one = handler::apply_diff(*target, std::move(d), recreated_containers, own);
      if (one) {
        // Read back only after a successful apply, when recreated_containers can already translate
        // children made by that same call.
        auto now = list_elements(*this, y);
        if (!now) {
          one = base::Err(MavoError::MisuseDetachedContainer("with_state"));
        } else {
          record_recreated_elements(*plan->values(), *now, recreated_containers, recreated_elements);
        }
      }
    }
    // A later failure replaces an earlier one, and a success never clears it: if the second and
    // fourth containers fail, the fourth's error is returned.
    if (!one) result = std::move(one);
  }
  // Missing containers outrank any handler error gathered in the loop.
  if (!missing.empty()) return base::Err(MavoError::ContainersNotFound(std::move(missing)));
  return result;
}

// Wraps the replay in a scope on the open transaction: success closes the scope, failure rolls it
// back before the error is returned.
base::Result<void, MavoError> MavoDoc::apply_diff_all_or_nothing(undo::DiffBatch batch,
                                                                 undo::ContainerRemap& recreated_containers,
                                                                 bool skip_unreachable) {
  if (!can_edit()) return base::Err(MavoError::EditWhenDetached());
  // Held for the whole run: no other thread records into the scope, so a
  // failure can always be rolled back.
  lock::TxnExclusiveGuard gate = inner_->txn->lock_exclusive();
  {
    // Only the failure matters here; the version vector itself is dropped. The block also releases
    // both locks before the transaction slot is taken.
    auto log = inner_->oplog->lock();
    Frontiers f = (*inner_->state->lock())->frontiers();
    auto vv = undo::frontiers_to_vv_or_not_found((*log)->dag(), f);
    if (!vv) return base::Err(std::move(vv).error());
  }
  std::optional<std::uint64_t> scope;
  {
    std::optional<TxnSlotGuard> slot(inner_->txn->lock());
    // The slot is released around start_auto_commit and locked again afterwards, so its content
    // has to be tested anew below.
    if (!(**slot).has_value() && can_edit()) {
      slot.reset();
      start_auto_commit();
      slot.emplace(inner_->txn->lock());
    }
    if ((**slot).has_value()) {
      auto [opened, id] = begin_apply_diff_scope_with_txn(***slot);
      // Only a scope opened by this call is remembered. Without one, the result goes back as it
      // is, with no closing or rollback here.
      if (opened) scope = id;
    }
  }
  // Left empty, so every container takes the plain handler path.
  undo::movable_list::Plans plans;
  undo::ElementRemap elements;
  auto result = apply_diff_with_movable_undo(std::move(batch), recreated_containers, skip_unreachable, plans,
                                             elements);
  if (!scope) return result;
  if (result) {
    end_apply_diff_scope(*scope);
    return result;
  }
  // A failed rollback hides the original error, since the document's state is then the more
  // pressing matter.
  auto rolled = undo::detail::rollback_scope(*this, *scope, "apply_diff rollback must restore the document");
  if (!rolled) return rolled;
  return result;
}

}  // namespace mavo_internal
