/*
 * Describes table, row and cell formatting as plain values that are copied and compared member by
 * member. Nearly every property is an optional, so "not given" stays distinct from "given with a
 * default-looking value", and code that writes the properties can leave out what was absent. The
 * three property structs each answer is_empty(), which tells whether anything is present at all.
 * Smaller structs such as margins, borders and position nest inside them as optionals of their
 * own.
 */
#pragma once
// Table, row and cell formatting. No merge operation: the reader fills
// them and the writer writes what is present.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model_text/paragraph_properties.h"

namespace model_text::props {

// Holds exactly one of three kinds of width. Because the unit is the variant's alternative and not
// a separate flag, a number can't be paired with the wrong unit.
class Width {
 public:
  struct Auto {
    // Auto carries no data, so two automatic widths are equal by definition.
    bool operator==(const Auto&) const { return true; }
  };
  struct Dxa {
    Twips value;
    bool operator==(const Dxa&) const = default;
  };
  // Fiftieths of a percent.
  struct Pct {
    // For example 2500 is 50 percent and 5000 is 100 percent.
    std::uint16_t value = 0;
    bool operator==(const Pct&) const = default;
  };

  Width() : value_(Auto{}) {}
  // These constructors are not explicit, so a function taking a Width also accepts a plain Auto,
  // Dxa or Pct.
  Width(Auto a) : value_(a) {}
  Width(Dxa d) : value_(d) {}
  Width(Pct p) : value_(p) {}

  const std::variant<Auto, Dxa, Pct>& value() const { return value_; }
  // Variant equality compares the held alternative first, so Dxa 0 and Pct 0 are different widths.
  bool operator==(const Width& o) const { return value_ == o.value_; }

 private:
  std::variant<Auto, Dxa, Pct> value_;
};

struct CellMargins {
  std::optional<Twips> top;
  std::optional<Twips> left;
  std::optional<Twips> bottom;
  std::optional<Twips> right;

  bool operator==(const CellMargins&) const = default;
};

struct TableBorders {
  std::optional<BorderSide> top;
  std::optional<BorderSide> left;
  std::optional<BorderSide> bottom;
  std::optional<BorderSide> right;
  std::optional<BorderSide> inside_h;
  std::optional<BorderSide> inside_v;

  bool operator==(const TableBorders&) const = default;
};

enum class TableAlignment : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct TableLook {
  bool first_row = false;
  bool last_row = false;
  bool first_column = false;
  bool last_column = false;
  bool banded_rows = false;
  bool banded_columns = false;

  bool operator==(const TableLook&) const = default;
};

enum class PositionSpec : std::uint8_t {
  InlineWithText = 0,
  Start = 1,
  Center = 2,
  End = 3,
  Inside = 4,
  Outside = 5,
};

enum class PositionAnchor : std::uint8_t { Text = 0, Margin = 1, Page = 2 };

struct TablePosition {
  Twips left_from_text;
  Twips right_from_text;
  Twips top_from_text;
  Twips bottom_from_text;
  Twips x;
  Twips y;
  std::optional<PositionSpec> x_spec;
  std::optional<PositionSpec> y_spec;
  std::optional<PositionAnchor> horz_anchor;
  std::optional<PositionAnchor> vert_anchor;
  bool overlap = true;

  bool operator==(const TablePosition&) const = default;
};

struct TableProperties {
  // The one list among the optionals: an empty vector is what counts as absent here.
  std::vector<Twips> grid;
  std::optional<std::string> style;
  std::optional<Twips> indent;
  std::optional<CellMargins> cell_margins;
  std::optional<Width> width;
  std::optional<TablePosition> position;
  std::optional<TableBorders> borders;
  std::optional<TableLook> look;
  // Three states: unset, explicitly false and explicitly true.
  std::optional<bool> fixed_layout;
  std::optional<TableAlignment> alignment;

  bool operator==(const TableProperties&) const = default;
  bool is_empty() const {
    // Tests presence, not content: fixed_layout holding false, or cell_margins holding four unset
    // sides, already makes the table non-empty. A field added above has to be added here too, or a
    // table carrying just that field would report itself as empty.
    return grid.empty() && !style && !indent && !cell_margins && !width && !position &&
           !borders && !look && !fixed_layout && !alignment;
  }
};

struct RowHeight {
  Twips value;
  bool exact = false;

  bool operator==(const RowHeight&) const = default;
};

struct RowProperties {
  std::optional<RowHeight> height;
  bool header = false;
  bool cant_split = false;

  bool operator==(const RowProperties&) const = default;
  // The two flags are plain bools, so a false one reads the same as one that was never given.
  bool is_empty() const { return !height && !header && !cant_split; }
};

enum class CellVAlign : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

struct CellProperties {
  std::optional<Width> width;
  std::optional<Color> shading;
  std::optional<TableBorders> borders;
  std::optional<CellVAlign> v_align;
  std::optional<CellMargins> margins;

  bool operator==(const CellProperties&) const = default;
  bool is_empty() const { return !width && !shading && !borders && !v_align && !margins; }
};

}  // namespace model_text::props
