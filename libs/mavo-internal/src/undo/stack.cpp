/*
 * Holds undo or redo steps as counter spans grouped into segments, oldest first. Each segment also
 * has a shared, locked batch of the remote changes that came after its steps. Pushes and pops work
 * on the back, trimming on the front. At least one segment stays in the list at all times, so
 * callers of back() need no check.
 */
#include "mavo_internal/undo/stack.h"

#include "base/panic.h"

namespace mavo_internal::undo {

StackSegment Stack::new_segment() {
  return StackSegment{{}, std::make_shared<sync::Mutex<DiffBatch>>()};
}

Stack::Stack() { segments_.push_back(new_segment()); }

void Stack::clear() {
  segments_.clear();
  segments_.push_back(new_segment());
  size_ = 0;
}

bool Stack::push_with_merge(Counter start, Counter end, bool can_merge) {
  StackSegment& top = segments_.back();
  const bool remote_since = !top.remote->lock()->is_empty();
  if (remote_since) {
    // Remote changes came after these items: the new step starts a segment.
    StackSegment seg = new_segment();
    seg.items.push_back(StackItem{CounterSpan(start, end), nullptr});
    segments_.push_back(std::move(seg));
    ++size_;
    return true;
  }
  // Only touching spans merge: an item 0 to 5 pushed on with 5 to 8 becomes 0 to 8, while a start
  // of 6 gets its own item.
  if (can_merge && !top.items.empty() && top.items.back().span.end == start) {
    top.items.back().span.end = end;
    return false;
  }
  top.items.push_back(StackItem{CounterSpan(start, end), nullptr});
  ++size_;
  return true;
}

bool Stack::set_top_meta(std::shared_ptr<const mavo_common::MavoValue> meta) {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->items.empty()) continue;
    it->items.back().meta = std::move(meta);
    return true;
  }
  return false;
}

std::optional<PoppedItem> Stack::pop() {
  while (segments_.size() > 1 && segments_.back().items.empty()) {
    StackSegment removed = std::move(segments_.back());
    segments_.pop_back();
    // Older steps must still move past these changes, so they are composed after the batch below
    // before the segment goes.
    auto removed_batch = removed.remote->lock();
    if (!removed_batch->is_empty()) {
      auto below = segments_.back().remote->lock();
      below->compose(*removed_batch);
    }
  }
  StackSegment& top = segments_.back();
  if (segments_.size() == 1 && top.items.empty()) {
    top.remote->lock()->clear();
    return std::nullopt;
  }
  --size_;
  // The batch itself is handed out, not a copy, and the emptied segment stays, so restore_popped
  // can match the pointer.
  PoppedItem out{top.items.back(), top.remote};
  top.items.pop_back();
  return out;
}

void Stack::restore_popped(StackItem item, const RemoteBatch& remote) {
  StackSegment& top = segments_.back();
  if (top.remote != remote) base::panic("failed undo lost its remote-diff row");
  top.items.push_back(item);
  ++size_;
}

void Stack::compose_remote_event(std::span<const event::ContainerDiff* const> diffs) {
  if (size_ == 0) return;
  auto batch = segments_.back().remote->lock();
  for (const event::ContainerDiff* change : diffs) {
    if (const Diff* d = chosen_diff(*change)) batch->compose_diff(change->id, *d);
  }
}

void Stack::transform_based_on_this_delta(const DiffBatch& applied) {
  if (size_ == 0) return;
  segments_.back().remote->lock()->transform(applied, false);
}

// Leading empty segments go with their batches, since those changes came before each step that
// remains.
void Stack::pop_front() {
  while (!segments_.empty() && segments_.front().items.empty()) segments_.pop_front();
  if (segments_.empty()) {
    segments_.push_back(new_segment());
    return;
  }
  segments_.front().items.pop_front();
  --size_;
  if (segments_.front().items.empty()) {
    segments_.pop_front();
    if (segments_.empty()) segments_.push_back(new_segment());
  }
}

}  // namespace mavo_internal::undo
