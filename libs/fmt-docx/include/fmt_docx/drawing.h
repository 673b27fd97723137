#pragma once
// DrawingML readers for pictures and shapes: picture format, preset
// geometry, fills, lines, shape-style references, and elements written back
// as XML text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core_model/color.h"
#include "fmt_ooxml/xml.h"
#include "model_text/drawing.h"

namespace fmt_docx::drawing {

using core_model::color::Color;
using fmt_ooxml::xml::El;
using model_text::drawing::LineDash;
using model_text::drawing::PictureFormat;

// Unspecified (no fill element), none, or solid.
struct Fill {
  enum class Kind { Unspecified, None, Solid };
  Kind kind = Kind::Unspecified;
  Color color;
  bool operator==(const Fill&) const = default;
};

struct Line {
  std::optional<std::int64_t> width;
  Fill fill;
  LineDash dash = LineDash::Solid;
};

struct StyleRef {
  std::uint32_t idx = 0;
  Fill color;
};

struct Preset {
  std::string name = "rect";
  std::map<std::string, std::int64_t> adjust;
};

PictureFormat read_picture_format(const El& pic);
Preset read_preset(const El& prst_geom);
Fill read_fill(const El& el);
Line read_line(const El& ln);
StyleRef style_ref(const El* style, std::string_view name);
std::string el_to_xml(const El& el);

}  // namespace fmt_docx::drawing
