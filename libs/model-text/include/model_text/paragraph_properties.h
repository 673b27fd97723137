/*
 * Describes formatting as layers in which an empty optional means "not stated here" and a present
 * value, even zero or false, is a statement. The apply method merges another set into the
 * receiver, and the style sheet resolves paragraphs from the same type. Small groups such as
 * Indent, Spacing and ParagraphBorders follow this convention, and their is_empty methods test
 * presence, not magnitude.
 */
#pragma once
// Paragraph formatting, every property optional like the run properties
// it carries for the paragraph mark.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_model/color.h"
#include "core_model/run.h"
#include "core_model/units.h"

namespace model_text::props {

using core_model::color::Color;
using core_model::run::RunProperties;
using core_model::units::Twips;

enum class Alignment : std::uint8_t { Left = 0, Center = 1, Right = 2, Both = 3 };

struct Indent {
  std::optional<Twips> left;
  std::optional<Twips> right;
  std::optional<Twips> first_line;
  std::optional<Twips> hanging;

  bool operator==(const Indent&) const = default;
  // Looks at presence alone: an indent with left set to 0 is not empty, because that zero can
  // cancel an inherited indent.
  bool is_empty() const { return !left && !right && !first_line && !hanging; }
};

// Holds one of three rules. Auto carries a plain factor while Exact and AtLeast carry a length,
// and separate types keep a factor from being read as twips.
class LineSpacing {
 public:
  struct Auto {
    double multiple = 1.0;
    bool operator==(const Auto&) const = default;
  };
  struct Exact {
    Twips value;
    bool operator==(const Exact&) const = default;
  };
  struct AtLeast {
    Twips value;
    bool operator==(const AtLeast&) const = default;
  };

  // The default is Auto with a multiple of 1.0, that is, single spacing.
  LineSpacing() : value_(Auto{}) {}
  LineSpacing(Auto a) : value_(a) {}
  LineSpacing(Exact e) : value_(e) {}
  LineSpacing(AtLeast a) : value_(a) {}

  const std::variant<Auto, Exact, AtLeast>& value() const { return value_; }
  // Null for Exact and AtLeast. The trailing underscore is there because auto is a keyword.
  const Auto* auto_() const { return std::get_if<Auto>(&value_); }
  bool operator==(const LineSpacing& o) const { return value_ == o.value_; }

 private:
  std::variant<Auto, Exact, AtLeast> value_;
};

struct Spacing {
  std::optional<Twips> before;
  std::optional<Twips> after;
  std::optional<LineSpacing> line;

  bool operator==(const Spacing&) const = default;
  bool is_empty() const { return !before && !after && !line; }
};

struct NumberingRef {
  // Refers to a numbering::NumberingDef by id, with level as the zero-based index into its levels;
  // nothing here checks that the instance exists.
  std::uint32_t num_id = 0;
  std::uint8_t level = 0;

  bool operator==(const NumberingRef&) const = default;
};

enum class BorderStyle : std::uint8_t {
  Single = 0,
  Double = 1,
  Dashed = 2,
  Dotted = 3,
  Thick = 4,
  Nil = 5,
};

struct BorderSide {
  BorderStyle style = BorderStyle::Single;
  Twips width;
  Color color;
  // Optional so that a stated distance of 0 stays distinct from none stated.
  std::optional<std::uint8_t> space;

  bool operator==(const BorderSide&) const = default;

  // Word states border widths in eighths of a point, and a point has 20 twips: 4 eighths are 10
  // twips, but 1 eighth is 2.5. The result is 64-bit while width_from_eighths takes 32 bits, so a
  // round trip needs a narrowing conversion.
  std::uint64_t width_eighths() const;
  static Twips width_from_eighths(std::uint32_t eighths);
};

struct ParagraphBorders {
  std::optional<BorderSide> top;
  std::optional<BorderSide> bottom;
  std::optional<BorderSide> left;
  std::optional<BorderSide> right;
  std::optional<BorderSide> between;

  bool operator==(const ParagraphBorders&) const = default;
  // A side whose style is Nil still counts as present, so borders switched off explicitly are not
  // empty.
  bool is_empty() const { return !top && !bottom && !left && !right && !between; }
};

enum class TabKind : std::uint8_t {
  Left = 0,
  Center = 1,
  Right = 2,
  Decimal = 3,
  Bar = 4,
  Clear = 5,
};

enum class TabLeader : std::uint8_t { None = 0, Dot = 1, Hyphen = 2, Underscore = 3 };

struct TabStop {
  // The sole key in merge_tabs: an added stop at 1440 replaces the one at 1440 whatever its kind
  // or leader, while a stop at 720 stays.
  Twips position;
  TabKind kind = TabKind::Left;
  TabLeader leader = TabLeader::None;

  bool operator==(const TabStop&) const = default;
};

// Replaces stops at the positions of `added`, then sorts stably by position.
void merge_tabs(std::vector<TabStop>& tabs, const std::vector<TabStop>& added);

struct ParagraphProperties {
  std::optional<std::string> style;
  std::optional<Alignment> alignment;
  std::optional<Indent> indent;
  std::optional<Spacing> spacing;
  std::optional<NumberingRef> numbering;
  // Like the other optional flags, it has three states: unset, on, and explicitly off. Testing the
  // optional itself asks whether it is set, not whether it is true.
  std::optional<bool> keep_next;
  std::optional<bool> keep_lines;
  std::optional<bool> widow_control;
  std::optional<bool> suppress_line_numbers;
  std::optional<bool> suppress_auto_hyphens;
  std::optional<bool> page_break_before;
  std::optional<bool> contextual_spacing;
  std::optional<std::uint8_t> outline_level;
  std::optional<ParagraphBorders> borders;
  std::optional<Color> shading;
  // Not optional, so an empty list cannot be told apart from tabs left unstated.
  std::vector<TabStop> tabs;
  std::optional<RunProperties> run;
  // Id of the section that ends with this paragraph.
  std::optional<std::uint32_t> section;

  bool operator==(const ParagraphProperties&) const = default;

  // Modifies the receiver and leaves other untouched, so the order of calls matters when several
  // layers are combined.
  void apply(const ParagraphProperties& other);
  bool is_empty() const;
};

}  // namespace model_text::props
