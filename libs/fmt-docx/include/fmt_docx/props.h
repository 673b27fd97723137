/*
 * Maps WordprocessingML property elements onto model property structs, one reader per element.
 * Readers that take a context string and Warnings report what they drop under that context; the
 * others have no way to report and answer with an empty optional or a default-valued struct.
 * Colour reading is shared by passing a ColorAttrs that says which attributes to look at, and the
 * writers use the same sets, so both directions agree on the names.
 */
#pragma once
// Readers of paragraph, run, table and cell formatting, with the colour,
// border, width and margin readers they share.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core_model/color.h"
#include "core_model/font.h"
#include "core_model/run.h"
#include "fmt_docx/error.h"
#include "fmt_ooxml/xml.h"
#include "model_text/paragraph_properties.h"
#include "model_text/table_properties.h"

namespace fmt_docx::props {

using core_model::color::Color;
using core_model::color::Rgb;
using core_model::run::RunProperties;
using fmt_ooxml::xml::El;
using model_text::props::BorderSide;
using model_text::props::CellMargins;
using model_text::props::CellProperties;
using model_text::props::Indent;
using model_text::props::ParagraphProperties;
using model_text::props::TableBorders;
using model_text::props::TableLook;
using model_text::props::TablePosition;
using model_text::props::TableProperties;
using model_text::props::Width;

// Attribute names of one colour: plain, theme, tint, shade.
struct ColorAttrs {
  // Views only, so the names must outlive the struct; the three constants below use string
  // literals.
  std::string_view plain, theme, tint, shade;
};
inline constexpr ColorAttrs kFillAttrs{"fill", "themeFill", "themeFillTint", "themeFillShade"};
inline constexpr ColorAttrs kBorderAttrs{"color", "themeColor", "themeTint", "themeShade"};
// Differs from kBorderAttrs only in the plain name, because a run colour keeps its value in "val".
inline constexpr ColorAttrs kRunColorAttrs{"val", "themeColor", "themeTint", "themeShade"};

std::optional<Color> read_color(const El& el, const ColorAttrs& names);
std::optional<std::uint8_t> hex_byte(std::string_view text);
double snap(double tint);

BorderSide read_border_side(const El& el, std::string_view ctx, Warnings& warnings);
std::optional<Indent> read_indent(const El& ind, std::string_view ctx, Warnings& warnings);
// Takes neither context nor collector, so a caller can look at an indent without adding a warning.
std::optional<Indent> read_indent_quiet(const El& ind);

ParagraphProperties read_ppr(const El& ppr, std::string_view ctx, Warnings& warnings);
RunProperties read_rpr(const El& rpr, std::string_view ctx, Warnings& warnings);

struct HighlightEntry {
  std::string_view name;
  Rgb rgb;
};
extern const std::array<HighlightEntry, 16> kHighlights;
std::optional<Rgb> highlight_rgb(std::string_view name);
// Returns a reference, so there is an answer for whatever colour is passed, unlike highlight_rgb,
// which is empty for a name it does not find.
const HighlightEntry& nearest_highlight(Rgb rgb);
std::optional<core_model::font::ThemeFont> read_fonts(const El& el, std::string_view attr);

std::optional<Width> read_width(const El& el);
std::optional<TableBorders> read_borders(const El& el, std::string_view ctx, Warnings& warnings);
std::optional<CellMargins> read_cell_margins(const El& el);
TableLook read_tbl_look(const El& el);
TablePosition read_tblp_pr(const El& el);
std::optional<model_text::props::PositionSpec> read_pos_spec(std::optional<std::string_view> v);

// `w:tblPr` and `w:tcPr`; `ctx` prefixes their warnings.
TableProperties read_tbl_pr(const El& tbl_pr, std::string_view ctx, Warnings& warnings);
// Merges are not part of this result: the body reader takes gridSpan and vMerge from the same
// element itself, as they belong to the cell and not to its properties.
CellProperties read_tc_pr(const El& tc_pr, std::string_view ctx, Warnings& warnings);

}  // namespace fmt_docx::props
