#pragma once
// The one error of the notes model. The kinds keep their order: the host's
// error codes follow the position.
#include <cstdint>
#include <optional>
#include <string>

#include "mavo/mavo.h"

namespace model_notes {

class NotesError {
 public:
  enum class Kind : std::uint8_t {
    Engine,
    Export,
    UnknownNode,
    InvalidPlacement,
    MoveUnderItself,
    ParentDeleted,
    NotDeleted,
    InvalidContent,
    UnknownTag,
    UnknownItem,
  };

  static NotesError Engine(mavo::MavoError e);
  static NotesError Export(mavo::MavoEncodeError e);
  static NotesError UnknownNode(std::string id) { return NotesError(Kind::UnknownNode, std::move(id)); }
  // `kind`: the placed node's kind text; `parent`: "the notebook root" or the
  // parent's kind text.
  static NotesError InvalidPlacement(std::string kind, std::string parent) {
    return NotesError(Kind::InvalidPlacement, std::move(kind), std::move(parent));
  }
  static NotesError MoveUnderItself() { return NotesError(Kind::MoveUnderItself); }
  static NotesError ParentDeleted(std::string id) { return NotesError(Kind::ParentDeleted, std::move(id)); }
  static NotesError NotDeleted(std::string id) { return NotesError(Kind::NotDeleted, std::move(id)); }
  static NotesError InvalidContent(std::string what) {
    return NotesError(Kind::InvalidContent, std::move(what));
  }
  static NotesError UnknownTag(std::string id) { return NotesError(Kind::UnknownTag, std::move(id)); }
  static NotesError UnknownItem(std::string id) { return NotesError(Kind::UnknownItem, std::move(id)); }

  Kind kind() const { return kind_; }
  // The position of the kind in the list above.
  int position() const { return static_cast<int>(kind_); }
  // The carried text (the first of InvalidPlacement's two).
  const std::string& detail() const { return a_; }
  const std::string& detail2() const { return b_; }
  const std::optional<mavo::MavoError>& engine_error() const { return engine_; }
  const std::optional<mavo::MavoEncodeError>& export_error() const { return export_; }

  std::string to_string() const;
  bool operator==(const NotesError& o) const { return to_string() == o.to_string() && kind_ == o.kind_; }

 private:
  explicit NotesError(Kind k, std::string a = {}, std::string b = {})
      : kind_(k), a_(std::move(a)), b_(std::move(b)) {}

  Kind kind_;
  std::string a_;
  std::string b_;
  std::optional<mavo::MavoError> engine_;
  std::optional<mavo::MavoEncodeError> export_;
};

template <class T>
using NotesResult = base::Result<T, NotesError>;

}  // namespace model_notes
