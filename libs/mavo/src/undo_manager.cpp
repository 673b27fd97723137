/*
 * Builds an undo manager over a document's engine with a default step limit.
 */
#include "mavo/undo_manager.h"

namespace mavo {

UndoManager::UndoManager(const MavoDoc& doc) : m_(mavo_internal::undo::UndoManager::new_(doc.inner())) {
  m_.set_max_undo_steps(kDefaultMaxUndoSteps);
}

}  // namespace mavo
