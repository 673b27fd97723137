/*
 * Builds NotesError values and renders them as messages, with kind_ deciding which stored part is
 * read.
 */
#include "model_notes/error.h"

#include <fmt/format.h>

namespace model_notes {

// Takes over the engine error whole, so its own message is still available to to_string.
NotesError NotesError::Engine(mavo::MavoError e) {
  NotesError n(Kind::Engine);
  n.engine_ = std::move(e);
  return n;
}

NotesError NotesError::Export(mavo::MavoEncodeError e) {
  NotesError n(Kind::Export);
  n.export_ = std::move(e);
  return n;
}

// An Engine or Export error without a payload gives just its prefix.
std::string NotesError::to_string() const {
  switch (kind_) {
    case Kind::Engine: return "mavo: " + (engine_ ? engine_->to_string() : std::string());
    case Kind::Export: return "mavo export: " + (export_ ? export_->to_string() : std::string());
    case Kind::UnknownNode: return "unknown node " + a_;
    // a_ is the thing being placed and b_ the target, so swapping them reverses the message.
    case Kind::InvalidPlacement: return fmt::format("a {} cannot be placed under {}", a_, b_);
    case Kind::MoveUnderItself: return "a node cannot be moved under itself";
    case Kind::ParentDeleted:
      return fmt::format("the parent of {} is deleted; restore it or choose a target", a_);
    case Kind::NotDeleted: return a_ + " is not deleted";
    case Kind::InvalidContent: return "invalid content: " + a_;
    case Kind::UnknownTag: return "unknown tag " + a_;
    case Kind::UnknownItem: return "unknown item " + a_;
  }
  // Reached only when kind_ matches none of the cases above.
  return {};
}

}  // namespace model_notes
