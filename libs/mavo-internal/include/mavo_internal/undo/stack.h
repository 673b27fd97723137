#pragma once
// An undo or redo stack: items (counter spans of the manager's own peer) in
// segments, each segment with the remote changes made after its items.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "mavo_common/id.h"
#include "mavo_common/span.h"
#include "mavo_common/value.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/undo/diff_batch.h"

namespace mavo_internal::undo {

using mavo_common::Counter;
using mavo_common::CounterSpan;

struct StackItem {
  CounterSpan span;
  // What the push hook gave for the step (the editor's carets, say); a
  // merged commit keeps the value of the step it joins.
  std::shared_ptr<const mavo_common::MavoValue> meta;
  friend bool operator==(const StackItem& a, const StackItem& b) { return a.span == b.span; }
};

// Shared: a popped item keeps its segment's batch alive. Identity by pointer.
using RemoteBatch = std::shared_ptr<sync::Mutex<DiffBatch>>;

struct StackSegment {
  std::deque<StackItem> items;  // oldest first
  RemoteBatch remote;
};

struct PoppedItem {
  StackItem item;
  RemoteBatch remote;
};

class Stack {
 public:
  Stack();

  // One empty segment with a new empty batch.
  void clear();
  // True when the span became an item of its own (not merged).
  bool push_with_merge(Counter start, Counter end, bool can_merge);
  // The newest item's value; false when the stack is empty.
  bool set_top_meta(std::shared_ptr<const mavo_common::MavoValue> meta);
  std::optional<PoppedItem> pop();
  // Puts back an item whose undo failed; `remote` must be the newest
  // segment's batch.
  void restore_popped(StackItem item, const RemoteBatch& remote);
  // The container diffs of one document event.
  void compose_remote_event(std::span<const event::ContainerDiff* const> diffs);
  void transform_based_on_this_delta(const DiffBatch& applied);
  // Drops the oldest item (the manager's step limit).
  void pop_front();

  std::size_t size() const { return size_; }
  bool is_empty() const { return size_ == 0; }
  const std::deque<StackSegment>& segments() const { return segments_; }

 private:
  static StackSegment new_segment();

  std::deque<StackSegment> segments_;  // oldest first; never empty
  std::size_t size_ = 0;
};

}  // namespace mavo_internal::undo
