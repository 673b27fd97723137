/*
 * Represents each piece of paragraph content as one Inline, a variant that holds exactly one
 * alternative at a time. Callers build it by implicit conversion from a Run, Image, Field and so
 * on, then query it with get or drawing, which return null when another alternative is stored. A
 * Field in turn carries a FieldKind, a second variant that parse creates from instruction text and
 * instruction writes back as text. Comment and bookmark ranges are not containers: their start and
 * end are separate inlines in the sequence, tied together by id.
 */
#pragma once
// The inline content of a paragraph: runs, pictures, drawings, breaks,
// fields, note references and comment and bookmark marks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core_model/run.h"
#include "model_text/anchor.h"
#include "model_text/box.h"
#include "model_text/drawing.h"
#include "model_text/ids.h"
#include "model_text/link.h"
#include "model_text/numbering.h"

namespace model_text::inline_ {

using comment::CommentId;
using core_model::run::RunProperties;
using link::BookmarkId;
using link::Hyperlink;

// Defines a field type without arguments. Its equality returns true because there is nothing to
// compare, yet the operator must exist for the variant's own comparison to compile. The macro is
// undefined again after the class.
#define MODEL_TEXT_EMPTY_FIELD(Name) \
  struct Name {                      \
    bool operator==(const Name&) const { return true; } \
  }

// Equality first compares which alternative is held and then its arguments, so Page and NumPages
// differ although both are empty structs.
class FieldKind {
 public:
  MODEL_TEXT_EMPTY_FIELD(Page);
  MODEL_TEXT_EMPTY_FIELD(NumPages);
  struct Date {
    // An absent picture is distinct from a present but empty one, and the two compare unequal.
    std::optional<std::string> picture;
    bool operator==(const Date&) const = default;
  };
  struct Time {
    std::optional<std::string> picture;
    bool operator==(const Time&) const = default;
  };
  MODEL_TEXT_EMPTY_FIELD(FileName);
  MODEL_TEXT_EMPTY_FIELD(Author);
  MODEL_TEXT_EMPTY_FIELD(Title);
  MODEL_TEXT_EMPTY_FIELD(Subject);
  MODEL_TEXT_EMPTY_FIELD(Keywords);
  MODEL_TEXT_EMPTY_FIELD(Comments);
  MODEL_TEXT_EMPTY_FIELD(LastSavedBy);
  struct SaveDate {
    std::optional<std::string> picture;
    bool operator==(const SaveDate&) const = default;
  };
  struct DocProperty {
    std::string name;
    bool operator==(const DocProperty&) const = default;
  };
  struct Ref {
    // The target is held by name, whereas BookmarkEnd carries just an id; BookmarkStart has both
    // and links the two.
    std::string bookmark;
    bool hyperlink = false;
    bool number = false;
    bool relative = false;
    bool full_context = false;
    bool position = false;
    bool operator==(const Ref&) const = default;
  };
  struct PageRef {
    std::string bookmark;
    bool hyperlink = false;
    bool operator==(const PageRef&) const = default;
  };
  struct NoteRef {
    std::string bookmark;
    bool hyperlink = false;
    bool note_format = false;
    bool operator==(const NoteRef&) const = default;
  };
  struct Seq {
    std::string identifier;
    std::optional<numbering::LevelKind> format;
    // Being optional, it keeps a restart at 0 apart from no restart at all.
    std::optional<std::uint32_t> restart;
    std::optional<std::uint8_t> level;
    bool repeat = false;
    bool hidden = false;
    bool operator==(const Seq&) const = default;
  };
  MODEL_TEXT_EMPTY_FIELD(SectionPages);
  struct StyleRef {
    std::string style;
    bool from_bottom = false;
    bool number = false;
    bool operator==(const StyleRef&) const = default;
  };

  using Value = std::variant<Page, NumPages, Date, Time, FileName, Author, Title, Subject,
                             Keywords, Comments, LastSavedBy, SaveDate, DocProperty, Ref,
                             PageRef, NoteRef, Seq, SectionPages, StyleRef>;

  // A default-constructed kind is a Page field, not an empty state, so code that fills it later
  // must not take the default for "unset".
  FieldKind() : value_(Page{}) {}
  // Accepts whatever the variant itself can be built from, which lets a FieldKind::PageRef be
  // passed where a FieldKind is expected. Other types are removed from overload resolution instead
  // of failing inside the constructor.
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  FieldKind(T&& v) : value_(std::forward<T>(v)) {}

  // Failure shows as an empty optional, which keeps it apart from the default Page kind.
  static std::optional<FieldKind> parse(std::string_view instruction);
  std::string instruction() const;

  const Value& value() const { return value_; }
  // T must be one of the alternatives of Value, or the call does not compile. The pointer refers
  // into this object and must not outlive it or an assignment to it.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  bool operator==(const FieldKind& o) const { return value_ == o.value_; }

 private:
  Value value_;
};

#undef MODEL_TEXT_EMPTY_FIELD

// The first argument of a field and what follows it.
std::optional<std::pair<std::string, std::string>> first_arg(std::string_view text);
// Tells just whether the switch is there; switch_arg is the one to call when its argument is
// needed.
bool has_switch(std::string_view text, char letter);
std::optional<std::string> switch_arg(std::string_view text, char letter);
std::optional<std::string> picture(std::string_view text);

struct Run {
  std::string text;
  std::optional<std::string> style;
  RunProperties properties;
  std::optional<Hyperlink> hyperlink;

  bool operator==(const Run&) const = default;
};

// Holds the media id, not the image data, so copies of an Image share one media entry.
struct Image {
  drawing::PictureFormat format;
  std::optional<std::string> description;
  std::optional<std::string> name;
  std::optional<Hyperlink> hyperlink;
  std::optional<Anchor> anchor;
  Emu width;
  Emu height;
  core_model::media::MediaId media = 0;
  bool hidden = false;
  bool decorative = false;

  bool operator==(const Image&) const = default;
};

enum class BreakKind : std::uint8_t { LineBreak = 0, PageBreak = 1, ColumnBreak = 2 };

struct Break {
  BreakKind kind = BreakKind::LineBreak;
  bool operator==(const Break&) const = default;
};

// The kind says what the field computes and result holds its text. They are stored independently:
// changing the kind does not refresh the result, and two fields that differ just in their result
// are unequal.
struct Field {
  FieldKind kind;
  std::string result;
  RunProperties properties;
  bool locked = false;

  bool operator==(const Field&) const = default;
};

enum class NoteKind : std::uint8_t { Footnote = 0, Endnote = 1 };

// Carries the same id and kind pair as section::Note. Compare both when matching them, since the
// id alone does not say whether a footnote or an endnote is meant.
struct NoteReference {
  std::uint32_t id = 0;
  NoteKind kind = NoteKind::Footnote;
  RunProperties properties;

  bool operator==(const NoteReference&) const = default;
};

// Pairs with the CommentEnd of the same id. Code that removes or moves one mark has to deal with
// its partner too.
struct CommentStart {
  CommentId id = 0;
  bool operator==(const CommentStart&) const = default;
};

struct CommentEnd {
  CommentId id = 0;
  bool operator==(const CommentEnd&) const = default;
};

struct BookmarkStart {
  std::string name;
  BookmarkId id = 0;
  bool operator==(const BookmarkStart&) const = default;
};

// Has no name of its own; it is found through the id it shares with its BookmarkStart.
struct BookmarkEnd {
  BookmarkId id = 0;
  bool operator==(const BookmarkEnd&) const = default;
};

class Inline {
 public:
  using Value = std::variant<Run, Image, Box<drawing::Drawing>, Break, Field, NoteReference,
                             CommentStart, CommentEnd, BookmarkStart, BookmarkEnd>;

  // The default is a run with empty text, so an Inline has a value from the start.
  Inline() : value_(Run{}) {}
  // Out of line: drawings hold blocks, complete only after this header.
  Inline(drawing::Drawing d);
  // Inline itself is excluded because this forwarding template could otherwise be a better match
  // than the copy constructor for a non-const Inline.
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&> &&
                                              !std::is_same_v<std::decay_t<T>, Inline>>>
  Inline(T&& v) : value_(std::forward<T>(v)) {}

  // Assigning another alternative through this reference destroys the old one, which leaves
  // pointers obtained earlier from get or drawing dangling.
  Value& value() { return value_; }
  const Value& value() const { return value_; }

  template <class T>
  T* get() {
    return std::get_if<T>(&value_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  // Looks through the Box, so callers see the drawing itself. get<drawing::Drawing>() would not
  // compile, because the variant stores Box<drawing::Drawing>.
  drawing::Drawing* drawing() {
    auto* b = std::get_if<Box<drawing::Drawing>>(&value_);
    return b ? b->get() : nullptr;
  }
  const drawing::Drawing* drawing() const {
    const auto* b = std::get_if<Box<drawing::Drawing>>(&value_);
    return b ? b->get() : nullptr;
  }

  bool operator==(const Inline& o) const { return value_ == o.value_; }

 private:
  Value value_;
};

}  // namespace model_text::inline_
