/*
 * Applies diffs to a movable list, in which positions and the elements pointing at them are
 * tracked separately, and reports the outcome as a list event. Deletes are applied first, then new
 * positions are added without elements, and last the elements are given their values and
 * positions. Elements lost in the first step are remembered, so that one which comes back with the
 * same value is reported as a move. Event indices count visible items, while the diff's own
 * indices also count dead positions. A separate check walks a diff without changing anything and
 * returns an error where applying it would hit an assertion.
 */
#include <fmt/format.h>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/state/child_handler.h"
#include "mavo_internal/state/movable_list_state.h"

namespace mavo_internal::state::movable_list_state {

namespace {

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

}  // namespace

// Replays the lengths of the list delta against the state, dead positions included. With 5
// positions, retaining 3 and deleting 3 fails because 5 < 6. Retaining 3, inserting 2 and deleting
// 2 passes: the length becomes 7, the cursor 5, and 5 + 2 still fits.
Result<void> MovableListState::validate_diff(const InternalDiff& diff) const {
  const auto* d = diff.as_movable_list();
  if (!d) unreachable();
  std::size_t len = include_dead_len();
  std::size_t pos = 0;
  for (const auto& item : d->list.vec) {
    if (const auto* r = item.as_retain()) {
      pos += r->retain;
      if (len < pos) {
        return base::Err(MavoError::DecodeError(
            fmt::format("movable list diff retains {} items but state only has {}", pos, len)));
      }
    } else if (const auto* ins = item.as_insert()) {
      if (len < pos) {
        return base::Err(MavoError::DecodeError(
            fmt::format("movable list diff inserts at {} but state only has {}", pos, len)));
      }
      pos += ins->insert.size();
      len += ins->insert.size();
    } else {
      const std::size_t n = item.as_delete()->delete_;
      if (len < pos + n) {
        return base::Err(MavoError::DecodeError(
            fmt::format("movable list diff deletes {} at {} but state only has {}", n, pos, len)));
      }
      // The cursor stays where it is, because the items after the deleted ones move down to it.
      len -= n;
    }
  }
  if (references_absent_elem(d->elements)) {
    return base::Err(MavoError::Unknown(mavo_common::format_internal_error_message(
        "movable list diff lacks the value or position of an element absent from state", BASE_HERE())));
  }
  return {};
}

// An element missing from the state has no stored value or position to fall back on, so its delta
// must bring both. For an element already in the state, either may be left out.
bool MovableListState::references_absent_elem(
    const base::HashMap<CompactIdLp, delta::ElementDelta>& elements) const {
  for (const auto& [e, d] : elements) {
    if ((!d.pos || !d.value_id) && inner_.elements().find(e) == inner_.elements().end()) return true;
  }
  return false;
}

Result<void> MovableListState::apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) {
  auto r = apply_diff_and_convert(std::move(diff), ctx);
  if (!r) return base::Err(std::move(r).error());
  BASE_RETURN_OK(Result<void>);
}

namespace {

using delta::ListDeltaRope;
using event::ListDeltaMeta;

// Composes the small deltas of one diff into the event.
class EventBuilder {
 public:
  EventBuilder(const SharedArena& arena, DocRef doc) : arena_(arena), doc_(std::move(doc)) {}

  // The index refers to the list as left by the deltas composed so far, not to the list before the
  // diff, so the order of calls matters. from_move marks the inserted item as moved and not newly
  // created.
  Result<void> insert(std::size_t at, const MavoValue& v, bool from_move) {
    auto h = to_value_or_handler(arena_, doc_, v);
    if (!h) return base::Err(std::move(h).error());
    delta::ListDeltaValue group;
    group.push(std::move(*h));
    ListDeltaRope small;
    small.push_retain(at, ListDeltaMeta{});
    small.push_insert(std::move(group), ListDeltaMeta{from_move});
    event_.compose(small);
    return {};
  }
  void delete_(std::size_t at, std::size_t n) {
    // Deleting a range of purely dead positions changes nothing visible and so adds nothing to the
    // event.
    if (n == 0) return;
    ListDeltaRope small;
    small.push_retain(at, ListDeltaMeta{});
    small.push_delete(n);
    event_.compose(small);
  }
  // Moves the event out, so it is meant to be called once, after the last change.
  ListDeltaRope take() { return std::move(event_); }

 private:
  const SharedArena& arena_;
  DocRef doc_;
  ListDeltaRope event_;
};

}  // namespace

Result<Diff> MovableListState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) {
  auto* d = diff.as_movable_list();
  if (!d) unreachable();
  EventBuilder event(ctx.arena, ctx.doc);
  // Values of elements whose positions this diff deleted.
  base::HashMap<CompactIdLp, MavoValue> deleted;
  auto& elements = inner_.elements_mut();

  // 1. Deletes, in the old index space.
  std::size_t i = 0;
  // The index is not advanced after a delete, since the drain closes the gap.
  for (const auto& item : d->list.vec) {
    if (const auto* r = item.as_retain()) {
      i += r->retain;
      continue;
    }
    if (item.is_insert()) continue;
    const std::size_t n = item.as_delete()->delete_;
    // Translated before the drain, while the positions still exist. For a live, a dead and another
    // live position, deleting 2 from index 1 covers one visible item, so the event deletes 1 and
    // the alive count below must also be 1.
    auto us = convert_index(i, ListIndexKind::IncludeDead, ListIndexKind::User);
    auto ue = convert_index(i + n, ListIndexKind::IncludeDead, ListIndexKind::User);
    BASE_ASSERT(us && ue, "movable list delete out of range");
    event.delete_(*us, *ue - *us);
    std::size_t alive = 0;
    for (const auto& gone : inner_.drain(i, i + n)) {
      if (!gone.pointed_by) continue;
      ++alive;
      const CompactIdLp e = *gone.pointed_by;
      auto it = elements.find(e);
      BASE_ASSERT(it != elements.end(), "internal error: entered unreachable code");
      // The value is kept so that a later reinsertion can be compared with it.
      deleted.insert_or_assign(e, it->second.value);
      if (!d->elements.empty() && ctx.mode != DiffMode::Checkout) {
        if (auto de = d->elements.find(e); de != d->elements.end()) {
          auto& entry = de.value();
          // The element is about to be erased, yet step 4 requires a value and a position from any
          // element it does not find. The parts the diff left out are therefore copied from the
          // state. Clearing value_updated records that the value itself did not change.
          if (!entry.value_id) {
            entry.value = it->second.value;
            entry.value_id = it->second.value_id;
            entry.value_updated = false;
          }
          if (!entry.pos) entry.pos = it->second.pos;
        }
      }
      elements.erase(it);
    }
    BASE_ASSERT(alive == *ue - *us, "internal error: entered unreachable code");
  }

  // 2. Inserts of new, still dead, positions in the new index space.
  i = 0;
  for (const auto& item : d->list.vec) {
    if (const auto* r = item.as_retain()) {
      i += r->retain;
    } else if (const auto* ins = item.as_insert()) {
      // Deletes are already applied and are skipped here. Retaining 2 and inserting two ids puts
      // them at 2 and 3 and leaves the index at 4. The new positions stay dead until an element
      // points at them.
      for (std::size_t j = 0; j < ins->insert.size(); ++j) inner_.insert_item(i + j, ins->insert[j]);
      i += ins->insert.size();
    }
  }

  // Whether the element comes back unchanged from a deleted position.
  auto same_as_deleted = [&](CompactIdLp e, const MavoValue& v) {
    auto it = deleted.find(e);
    if (it == deleted.end()) return false;
    const bool same = it->second == v;
    // Dropping the record also protects the element from step 5, which erases the elements still
    // listed in deleted.
    deleted.erase(it);
    return same;
  };
  auto emit_pos = [&](CompactIdLp e, const PosUpdateResult& r, const MavoValue& v,
                      bool value_updated) -> Result<void> {
    // Turns one position change into event operations. The insert is composed before the delete,
    // so delete_at is an index into the list that already contains the inserted item.
    const EventPos p = inner_.convert_update_to_event_pos(r);
    if (p.insert_at) {
      const bool same = same_as_deleted(e, v);
      // Counts as a move if the element returns with the value it was deleted with, or if it
      // leaves a visible place and its value was not updated.
      auto ok = event.insert(*p.insert_at, v, same || (!value_updated && p.delete_at));
      if (!ok) return ok;
    }
    if (p.delete_at) event.delete_(*p.delete_at, 1);
    // The element ended up at a position that is not visible, so the state does not keep it.
    if (!r.now_visible) elements.erase(e);
    return {};
  };

  // 4. Elements.
  for (auto it = d->elements.begin(); it != d->elements.end(); ++it) {
    const CompactIdLp e = it->first;
    delta::ElementDelta& de = it.value();
    auto cur = elements.find(e);
    if (cur == elements.end()) {
      // The element is new or was drained in step 1, so there is nothing to merge with and both
      // parts must be present.
      BASE_ASSERT(de.pos && de.value_id, "internal error: entered unreachable code");
      inner_.update_value(e, de.value, *de.value_id);
      const PosUpdateResult r = inner_.update_pos(e, *de.pos, false);
      auto ok = emit_pos(e, r, de.value, de.value_updated);
      if (!ok) return base::Err(std::move(ok).error());
      continue;
    }
    // Copied before the updates below can change the stored element.
    const IdLp old_pos = cur->second.pos;
    if (de.value_id) {
      const Element& c = cur->second;
      // On import the larger value id wins, and a tie keeps the stored value. Other modes take the
      // diff's value as given.
      if (ctx.mode == DiffMode::Import && c.value_id >= *de.value_id) {
        // The state's value is the later one.
      } else if (c.value == de.value) {
        // The visible value is the same, so the id alone is refreshed and no event is produced.
        if (c.value_id != *de.value_id) inner_.update_value(e, de.value, *de.value_id);
      } else {
        deleted.erase(e);
        inner_.update_value(e, de.value, *de.value_id);
        // A changed value is reported as a delete and an insert at the same visible index. If the
        // element's position has no visible index, the state changes without an event.
        if (auto k = inner_.get_list_item_index(elements.at(e).pos, ListIndexKind::User)) {
          event.delete_(*k, 1);
          auto ok = event.insert(*k, de.value, false);
          if (!ok) return base::Err(std::move(ok).error());
        }
      }
    }
    if (de.pos && *de.pos != old_pos) {
      // On import a position replaces the stored one just when its id is greater, so an older move
      // does not undo a newer one.
      if (ctx.mode == DiffMode::Import && !(old_pos < *de.pos)) continue;
      const PosUpdateResult r = inner_.update_pos(e, *de.pos, false);
      auto now = elements.find(e);
      BASE_ASSERT(now != elements.end(), "internal error: entered unreachable code");
      // Copied because emit_pos() may erase the element while it still needs the value.
      const MavoValue v = now->second.value;
      auto ok = emit_pos(e, r, v, de.value_updated);
      if (!ok) return base::Err(std::move(ok).error());
    }
  }

  // 5. Elements whose positions went and did not come back.
  for (const auto& [e, v] : deleted) elements.erase(e);
  // The event is an ordinary list diff; moves show up in it through the from_move mark on inserts.
  return Diff::List(event.take());
}

}  // namespace mavo_internal::state::movable_list_state
