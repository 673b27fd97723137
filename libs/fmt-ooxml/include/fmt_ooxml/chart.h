#pragma once
// DrawingML colour elements (srgbClr, schemeClr, sysClr, prstClr with their
// luminance, tint and shade modifiers) to and from the model's Color.
#include <optional>
#include <string_view>

#include "core_model/color.h"
#include "fmt_ooxml/xml.h"

namespace fmt_ooxml::chart {

// The colour of the first child of `el` that yields one.
std::optional<core_model::color::Color> read_color(const xml::El& el);
void write_color(xml::XmlOut& out, const core_model::color::Color& color);
// The modifier children of one colour element folded into one tint.
double color_of(const xml::El& color_element);

// The name of a slot in a document's colour references (tx1, bg1, ...).
std::string_view writing_name(core_model::color::ThemeColorSlot slot);

}  // namespace fmt_ooxml::chart
