/*
 * Keeps one diff per container in a map, beside a list that remembers the order in which
 * containers were added, and folds a series of spans into a single undo batch. Map and list must
 * name the same ids, as walking the order panics on an id without a diff. The undo function gets
 * its diffs from a callback and carries a running batch from span to span with transform and
 * compose.
 */
#include "mavo_internal/undo/diff_batch.h"

#include <algorithm>
#include <optional>

#include "base/panic.h"

namespace mavo_internal::undo {

namespace {

const Diff& diff_in_order(const DiffBatch& batch, const ContainerID& id) {
  auto it = batch.diffs.find(id);
  if (it == batch.diffs.end()) base::panic("diff batch order names " + id.to_string() + " without a diff");
  return it->second;
}

}  // namespace

const Diff* chosen_diff(const event::ContainerDiff& change) {
  // A kept change takes precedence over the plain diff; null means that it exists but is empty.
  if (!change.kept_change) return &change.diff;
  if (change.kept_change->is_empty()) return nullptr;
  return &*change.kept_change->diff;
}

DiffBatch DiffBatch::from_changes(std::vector<event::DocDiff> changes) {
  DiffBatch out;
  out.order.reserve(changes.size());
  for (event::DocDiff& doc_diff : changes) {
    for (event::ContainerDiff& change : doc_diff.diffs) {
      if (change.kept_change && change.kept_change->is_empty()) continue;
      Diff& chosen = change.kept_change ? *change.kept_change->diff : change.diff;
      if (!out.diffs.emplace(change.id, std::move(chosen)).second) {
        base::panic("Duplicate container ID in diff events");
      }
      out.order.push_back(change.id);
    }
  }
  return out;
}

const Diff* DiffBatch::get(const ContainerID& id) const {
  auto it = diffs.find(id);
  return it == diffs.end() ? nullptr : &it->second;
}

void DiffBatch::compose_diff(const ContainerID& id, const Diff& diff) {
  auto it = diffs.find(id);
  if (it != diffs.end()) {
    // An id already present keeps its place in the order.
    it.value().compose_ref(diff);
    return;
  }
  diffs.emplace(id, diff);
  order.push_back(id);
}

void DiffBatch::compose(const DiffBatch& other) {
  if (other.is_empty()) return;
  for (const ContainerID& id : other.order) compose_diff(id, diff_in_order(other, id));
}

void DiffBatch::transform(const DiffBatch& other, bool left_prior) {
  if (other.is_empty() || is_empty()) return;
  for (auto it = diffs.begin(); it != diffs.end(); ++it) {
    if (const Diff* theirs = other.get(it->first)) it.value().transform(*theirs, left_prior);
  }
}

std::vector<std::pair<const ContainerID*, const Diff*>> DiffBatch::iter() const {
  std::vector<std::pair<const ContainerID*, const Diff*>> out;
  out.reserve(order.size());
  for (const ContainerID& id : order) out.emplace_back(&id, &diff_in_order(*this, id));
  return out;
}

void DiffBatch::remove(const ContainerID& id) {
  // Returning early guarantees that the find below hits, since erasing at end() would be
  // undefined.
  if (diffs.erase(id) == 0) return;
  order.erase(std::find(order.begin(), order.end(), id));
}

void DiffBatch::clear() {
  order.clear();
  diffs.clear();
}

// With spans S1 and S2, undoing S1 is first rebased over the step from S1's end to S2's end. That
// result is then rebased over undoing S2 and composed after it, and the sum is finally rebased
// over last.
base::Result<DiffBatch, MavoError> undo(const std::vector<std::pair<IdSpan, Frontiers>>& spans,
                                        const AfterLastSpan& last, const CalcDiff& calc_diff,
                                        const OnLastDiff& on_last_diff) {
  std::optional<DiffBatch> result;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& [span, deps] = spans[i];
    const bool is_last = i + 1 == spans.size();
    const Frontiers v_i(span.id_last());
    auto a = calc_diff(v_i, deps);
    if (!a) return base::Err(std::move(a.error()));
    DiffBatch a_i = std::move(*a);

    DiffBatch b_i;
    if (!is_last) {
      auto b = calc_diff(v_i, Frontiers(spans[i + 1].first.id_last()));
      if (!b) return base::Err(std::move(b.error()));
      b_i = std::move(*b);
    } else if (const auto* f = std::get_if<Frontiers>(&last)) {
      auto b = calc_diff(v_i, *f);
      if (!b) return base::Err(std::move(b.error()));
      b_i = std::move(*b);
    } else {
      b_i = std::get<DiffBatch>(last);
    }

    if (result) {
      result->transform(a_i, true);
      a_i.compose(*result);
    }
    // Sees the composed batch before it is rebased over last.
    if (is_last) on_last_diff(a_i);
    a_i.transform(b_i, true);
    result = std::move(a_i);
  }
  // Without spans the batch is empty and on_last_diff is never called.
  return result ? std::move(*result) : DiffBatch();
}

}  // namespace mavo_internal::undo
