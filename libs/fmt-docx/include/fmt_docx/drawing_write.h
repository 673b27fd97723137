#pragma once
// Writers of the DrawingML pieces inside shape and picture properties, and
// the two texts the VML copy of a shape uses.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core_model/color.h"
#include "fmt_ooxml/xml.h"
#include "model_text/drawing.h"

namespace fmt_docx::drawing {

using fmt_ooxml::xml::XmlOut;
using core_model::color::Color;
using model_text::drawing::PictureFormat;
using model_text::drawing::ShapeLine;

void write_line(XmlOut& out, const ShapeLine& line);
void write_style(XmlOut& out, const Color& font_color);
void write_preset(XmlOut& out, std::string_view name, const std::map<std::string, std::int64_t>& adjust);
// The crop of the picture format; nothing when all four sides are 0.
void write_src_rect(XmlOut& out, const PictureFormat& format);
void write_blip_effects(XmlOut& out, const PictureFormat& format);
void write_picture_effects(XmlOut& out, const PictureFormat& format);
// "12.5pt": two decimals at most, trailing zeros of the fraction dropped.
std::string emu_pt(std::int64_t emu);
// "#RRGGBB", with black for an automatic colour.
std::string vml_color(const Color& color, const core_model::color::ColorScheme& scheme);

}  // namespace fmt_docx::drawing
