/*
 * Describes where a floating object sits and how text flows around it. On each axis a Placement
 * gives the position and a relative enum names what it is measured from; Anchor joins both axes
 * with the wrapping settings and the text distances.
 */
#pragma once
// Placement of floating pictures and drawings.
#include <cstdint>
#include <variant>

#include "core_model/units.h"

namespace model_text::inline_ {

using core_model::units::Emu;

// "inside" and "outside" are kept so that mirrored layouts survive.
enum class HAlignPos : std::uint8_t { Left = 0, Center = 1, Right = 2, Inside = 3, Outside = 4 };
enum class VAlignPos : std::uint8_t { Top = 0, Center = 1, Bottom = 2, Inside = 3, Outside = 4 };

// The OOXML relativeFrom values.
enum class HRelative : std::uint8_t {
  Margin = 0,
  Page = 1,
  Column = 2,
  Character = 3,
  LeftMargin = 4,
  RightMargin = 5,
  InsideMargin = 6,
  OutsideMargin = 7,
};

enum class VRelative : std::uint8_t {
  Margin = 0,
  Page = 1,
  Paragraph = 2,
  Line = 3,
  TopMargin = 4,
  BottomMargin = 5,
  InsideMargin = 6,
  OutsideMargin = 7,
};

enum class WrapMode : std::uint8_t {
  Square = 0,
  Tight = 1,
  Through = 2,
  TopAndBottom = 3,
  BehindText = 4,
  InFrontOfText = 5,
};

// "wrapText": bothSides, left, right, largest.
enum class WrapSide : std::uint8_t { BothSides = 0, Left = 1, Right = 2, Largest = 3 };

// Holds exactly one kind of position. The template parameter keeps horizontal and vertical
// alignments apart, so one cannot be stored on the other axis. Equality also compares the kind: an
// Offset never equals a Percent.
template <class A>
class Placement {
 public:
  struct Align {
    A position{};
    bool operator==(const Align&) const = default;
  };
  struct Offset {
    Emu value;
    bool operator==(const Offset&) const = default;
  };
  // Thousandths of a percent.
  struct Percent {
    // 50% is stored as 50000.
    std::int32_t value = 0;
    bool operator==(const Percent&) const = default;
  };

  // Names Offset explicitly, because a default-built variant would hold its first alternative,
  // Align.
  Placement() : value_(Offset{}) {}
  Placement(Align a) : value_(a) {}
  Placement(Offset o) : value_(o) {}
  Placement(Percent p) : value_(p) {}

  const std::variant<Align, Offset, Percent>& value() const { return value_; }
  bool operator==(const Placement& o) const { return value_ == o.value_; }

 private:
  std::variant<Align, Offset, Percent> value_;
};

// Equality covers every field, so two anchors with different wrap_side differ even when both are
// BehindText.
struct Anchor {
  Emu dist_top;
  Emu dist_bottom;
  Emu dist_left;
  Emu dist_right;
  Placement<HAlignPos> horizontal;
  Placement<VAlignPos> vertical;
  HRelative h_relative = HRelative::Column;
  VRelative v_relative = VRelative::Paragraph;
  std::uint32_t relative_height = 0;
  WrapMode wrap = WrapMode::InFrontOfText;
  WrapSide wrap_side = WrapSide::BothSides;
  bool layout_in_cell = true;
  bool locked = false;
  bool allow_overlap = false;

  bool operator==(const Anchor&) const = default;
};

}  // namespace model_text::inline_
