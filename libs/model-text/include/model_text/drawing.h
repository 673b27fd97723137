/*
 * Models a drawing as a tree of plain values: a Drawing owns its children, its optional text and
 * its optional picture, so copying one copies the whole subtree. The kind field tells how to read
 * a node, while geometry, fill, line and placement sit in the same struct for every kind. Text
 * holds document blocks, and paragraph content can in turn hold drawings, so the headers form a
 * circle. For that reason block::Block is merely declared at the top and block.h is included last.
 */
#pragma once
// DrawingML shapes, text boxes, groups, pictures and canvases.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_model/color.h"
#include "core_model/media.h"
#include "core_model/units.h"
#include "model_text/anchor.h"
#include "model_text/ids.h"
#include "model_text/link.h"

namespace model_text::block {
// A declaration is enough here because std::vector accepts an incomplete element type until one of
// its members is used.
struct Block;
}

namespace model_text::drawing {

using core_model::color::Color;
using core_model::media::MediaId;
using core_model::units::Emu;

enum class LineDash : std::uint8_t {
  Solid = 0,
  Dot = 1,
  SysDash = 2,
  Dash = 3,
  DashDot = 4,
  LongDash = 5,
  LongDashDot = 6,
};

// The result has no empty state, unlike style::from_docx, so the return value alone cannot tell a
// caller that a name was not recognised.
LineDash from_prst(std::string_view name);

// No fill, or a solid colour.
struct ShapeFill {
  std::optional<Color> solid;
  bool operator==(const ShapeFill&) const = default;
};

struct ShapeLine {
  std::optional<Color> color;  // absent: no line
  Emu width;
  LineDash dash = LineDash::Solid;

  bool operator==(const ShapeLine&) const = default;
};

enum class PictureRecolor : std::uint8_t {
  None = 0,
  Grayscale = 1,
  Sepia = 2,
  Washout = 3,
  BlackWhite = 4,
};

struct Bevel {
  std::string preset;
  Emu width;
  Emu height;
  bool operator==(const Bevel&) const = default;
};

struct PictureFormat {
  // An absent value and a zero value are different states and compare unequal, so leave this empty
  // when there is no soft edge.
  std::optional<Emu> soft_edge;
  std::optional<std::string> geometry;
  std::optional<Bevel> bevel;
  std::optional<ShapeLine> outline;
  std::int32_t crop_left = 0;
  std::int32_t crop_top = 0;
  std::int32_t crop_right = 0;
  std::int32_t crop_bottom = 0;
  std::int32_t brightness = 0;
  std::int32_t contrast = 0;
  bool shadow = false;
  PictureRecolor recolor = PictureRecolor::None;

  bool operator==(const PictureFormat&) const = default;
};

struct DrawingPicture {
  PictureFormat format;
  MediaId media = 0;
  bool operator==(const DrawingPicture&) const = default;
};

// Vertical anchoring of text-box content ("t", "ctr", "b").
enum class TextAnchor : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

struct DrawingText {
  std::vector<block::Block> blocks;
  // With 914400 EMU to the inch, the side insets default to 0.1 inch (91440) and the top and
  // bottom ones to 0.05 inch (45720).
  Emu inset_left{91440};
  Emu inset_top{45720};
  Emu inset_right{91440};
  Emu inset_bottom{45720};
  bool auto_fit = false;
  bool wrap = true;
  TextAnchor anchor = TextAnchor::Top;

  bool operator==(const DrawingText&) const = default;
};

enum class DrawingKind : std::uint8_t { Shape = 0, TextBox = 1, Group = 2, Picture = 3, Canvas = 4 };

// Text-box chain: the box's chain `id` and its place `seq` (0 is the head).
struct TextLink {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  bool operator==(const TextLink&) const = default;
};

struct Drawing {
  std::optional<DrawingPicture> picture;
  std::string geometry = "rect";
  std::vector<Drawing> children;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> custom_geometry;
  std::optional<DrawingText> text;
  std::optional<link::Hyperlink> hyperlink;
  std::optional<inline_::Anchor> anchor;
  ShapeFill fill;
  ShapeLine line;
  std::optional<Color> style_color;
  block::NodeId id = 0;
  Emu width;
  Emu height;
  double rotation = 0.0;
  std::map<std::string, std::int64_t> adjust;
  Emu x;
  Emu y;
  // Absence means the box is in no chain; a default TextLink would instead make it the head of
  // chain 0.
  std::optional<TextLink> text_link;
  bool flip_h = false;
  bool flip_v = false;
  bool decorative = false;
  bool hidden = false;
  // Changing the kind leaves picture, text and children as they were, so update them together.
  DrawingKind kind = DrawingKind::Shape;

  Drawing() = default;
  Drawing(const Drawing&) = default;
  // Declaring the destructor suppresses the implicit moves, so they are requested by name. Being
  // noexcept, they let a growing vector of drawings move its elements instead of copying whole
  // subtrees.
  Drawing(Drawing&&) noexcept = default;
  Drawing& operator=(const Drawing&) = default;
  Drawing& operator=(Drawing&&) noexcept = default;
  // Tears nested group members down with an explicit stack.
  ~Drawing();

  // Takes in the id and the children, so two drawings that look alike but have different ids are
  // unequal.
  bool operator==(const Drawing&) const = default;

  static Drawing shape(block::NodeId id, std::string geometry, Emu width, Emu height);
  static Drawing group(block::NodeId id, Emu width, Emu height, std::vector<Drawing> children);
  static Drawing canvas(block::NodeId id, Emu width, Emu height, std::vector<Drawing> children);
  static Drawing picture_of(block::NodeId id, MediaId media, Emu width, Emu height);

  // Pre-order over the drawing and its group members (bounded depth).
  void walk_mut(const std::function<void(Drawing&)>& visit);
};

}  // namespace model_text::drawing

// Drawing text holds blocks; complete them for every user of this header.
#include "model_text/block.h"
