#pragma once
// Undo and redo of one document's own local changes: every local commit of
// the document's peer becomes a step, remote changes are kept per stack
// segment so that an undo moves past them, a checkout or a new peer starts
// over.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/undo/apply_diff.h"
#include "mavo_internal/undo/movable_list.h"
#include "mavo_internal/undo/stack.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal::undo {

using mavo_common::PeerID;

// Milliseconds since the Unix epoch; tests put their own clock here.
using WallClock = std::function<std::int64_t()>;
// The system clock; 0 before the epoch.
std::int64_t system_now_ms();

// The next counter of the peer in the document's op log; 0 without ops.
Counter get_counter_end(const MavoDoc& doc, PeerID peer);

// Which stack a hook is about: undo (a new local step, or the step a redo
// made) or redo (the step an undo made).
enum class UndoOrRedo : std::uint8_t { Undo = 0, Redo = 1 };
// Called for each new item of a stack (not for a commit merged into one);
// what it gives is kept with the item.
using OnPush = std::function<std::optional<mavo_common::MavoValue>(UndoOrRedo, mavo_common::CounterSpan)>;
// Called after an item was undone or redone, with the item's value.
using OnPop = std::function<void(UndoOrRedo, const mavo_common::MavoValue*)>;

struct UndoManagerInner {
  Stack undo_stack;
  Stack redo_stack;
  std::optional<Counter> next_counter;
  std::int64_t last_undo_time = 0;
  std::int64_t merge_interval = 0;
  std::size_t max_undo_steps = std::numeric_limits<std::size_t>::max();
  bool processing_undo = false;
  WallClock clock = system_now_ms;
  // Commits whose origin begins with one of these are no step: they count
  // as remote changes, so no later step takes them back.
  std::vector<std::string> exclude_origin_prefixes;
  // Inside a group every checkpoint after the group's first merges into
  // the group's one step.
  bool grouping = false;
  bool group_has_step = false;
  OnPush on_push;
  OnPop on_pop;

  void record_checkpoint(Counter end);
  bool excluded(std::string_view origin) const;
  void pushed(Stack& stack, UndoOrRedo which, Counter start, Counter end, bool can_merge);
};

// A re-entrant lock around a cell that lends its value to one holder at a
// time: the event handlers run on the committing thread, possibly inside a
// step, and must never find the value already lent out.
class InnerCell {
 public:
  class Borrow {
   public:
    explicit Borrow(InnerCell& cell);
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow();
    UndoManagerInner* operator->() const { return &cell_->value_; }
    UndoManagerInner& operator*() const { return cell_->value_; }

   private:
    InnerCell* cell_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  Borrow borrow() { return Borrow(*this); }

 private:
  std::recursive_mutex mutex_;
  bool borrowed_ = false;
  UndoManagerInner value_;
};

class UndoManager {
 public:
  static UndoManager new_(const MavoDoc& doc);
  UndoManager(UndoManager&&) = default;
  UndoManager& operator=(UndoManager&&) = delete;
  UndoManager(const UndoManager&) = delete;

  void set_max_undo_steps(std::size_t steps);
  void set_merge_interval(std::int64_t interval_ms);
  void add_exclude_origin_prefix(std::string_view prefix);
  // Between these, the checkpoints taken form one step.
  void group_start();
  void group_end();
  // The hooks run inside the engine's event delivery: they must not call
  // back into this manager.
  void set_on_push(OnPush hook);
  void set_on_pop(OnPop hook);
  // Replaces the value of the newest item of a stack (for callers that
  // learn it only after the push); false when the stack is empty.
  bool set_top_meta(UndoOrRedo which, std::optional<mavo_common::MavoValue> meta);
  // Commits pending local edits and records them as a step.
  base::Result<void, MavoError> record_new_checkpoint();
  // True when the step produced new operations.
  base::Result<bool, MavoError> undo();
  base::Result<bool, MavoError> redo();

  // ---- reads and seams ----
  void set_clock(WallClock clock);
  std::size_t undo_count();
  std::size_t redo_count();
  PeerID peer() const { return peer_->load(); }
  const std::shared_ptr<sync::Mutex<ContainerRemap>>& recreated_containers() const { return recreated_containers_; }
  const std::shared_ptr<sync::Mutex<ElementRemap>>& recreated_elements() const { return recreated_elements_; }

 private:
  explicit UndoManager(const MavoDoc& doc);
  base::Result<bool, MavoError> perform(bool undo);

  std::shared_ptr<std::atomic<PeerID>> peer_;
  std::shared_ptr<sync::Mutex<ContainerRemap>> recreated_containers_;
  std::shared_ptr<InnerCell> inner_;
  utils::subscription::Subscription peer_subscription_;
  utils::subscription::Subscription event_subscription_;
  MavoDoc doc_;
  std::shared_ptr<sync::Mutex<ElementRemap>> recreated_elements_;
};

}  // namespace mavo_internal::undo
