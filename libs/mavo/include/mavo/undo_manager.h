#pragma once
// Undo and redo of a document's own local edits, for the notes host: one
// manager per open document, a checkpoint after each user action.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "mavo/mavo.h"
#include "mavo_internal/undo/undo_manager.h"

namespace mavo {

class UndoManager {
 public:
  // Keeps at most this many undo steps unless told otherwise.
  static constexpr std::size_t kDefaultMaxUndoSteps = 100;

  explicit UndoManager(const MavoDoc& doc);
  static UndoManager new_(const MavoDoc& doc) { return UndoManager(doc); }

  // Applies from the next checkpoint on; steps already kept stay.
  void set_max_undo_steps(std::size_t steps) { m_.set_max_undo_steps(steps); }
  // Checkpoints closer together than this merge into one step; 0 never merges.
  void set_merge_interval(std::int64_t interval_ms) { m_.set_merge_interval(interval_ms); }
  // Commits whose origin begins with the prefix make no step and are never
  // taken back: they count as changes of others.
  void add_exclude_origin_prefix(std::string_view prefix) { m_.add_exclude_origin_prefix(prefix); }
  // Checkpoints between these form one step.
  void group_start() { m_.group_start(); }
  void group_end() { m_.group_end(); }
  // A value kept with each new step (the editor's carets, say), handed back
  // when the step is undone or redone. The hooks must not call the manager.
  void set_on_push(mavo_internal::undo::OnPush hook) { m_.set_on_push(std::move(hook)); }
  void set_on_pop(mavo_internal::undo::OnPop hook) { m_.set_on_pop(std::move(hook)); }
  bool set_top_meta(mavo_internal::undo::UndoOrRedo which, std::optional<MavoValue> meta) {
    return m_.set_top_meta(which, std::move(meta));
  }
  // Commits pending local edits and makes them a step.
  Result<void> record_new_checkpoint() { return m_.record_new_checkpoint(); }
  // True when the document changed. Pending local edits become a step first,
  // so an undo takes back what was just typed.
  Result<bool> undo() { return m_.undo(); }
  Result<bool> redo() { return m_.redo(); }

  // Recorded steps; edits not yet committed are not counted.
  std::size_t undo_count() { return m_.undo_count(); }
  std::size_t redo_count() { return m_.redo_count(); }
  bool can_undo() { return undo_count() > 0; }
  bool can_redo() { return redo_count() > 0; }

  mavo_internal::undo::UndoManager& inner() { return m_; }

 private:
  mavo_internal::undo::UndoManager m_;
};

}  // namespace mavo
