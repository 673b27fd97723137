#pragma once
// The theme part ("theme1.xml"): its colour and font schemes read into the
// model's Theme, and a theme part written for a Theme.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core_model/color.h"
#include "core_model/theme.h"
#include "fmt_ooxml/error.h"
#include "fmt_ooxml/xml.h"

namespace fmt_ooxml::theme {

inline constexpr std::string_view kDrawingMlNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/main";

base::Result<core_model::theme::Theme, Error> parse_theme(std::string_view bytes,
                                                          std::string_view part);
inline base::Result<core_model::theme::Theme, Error> parse_theme(
    std::span<const std::uint8_t> bytes, std::string_view part) {
  return parse_theme(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     part);
}
core_model::color::ColorScheme color_scheme_of(const xml::El& clr_scheme);
std::string theme_xml_with(const core_model::theme::Theme& theme, bool system_colors,
                           bool panose);
std::string office_theme_xml(bool system_colors);

}  // namespace fmt_ooxml::theme
