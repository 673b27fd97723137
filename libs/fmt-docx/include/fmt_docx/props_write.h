#pragma once
// Writers of run, paragraph, table and cell formatting, with the colour,
// border, width and margin writers they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_model/color.h"
#include "core_model/font.h"
#include "core_model/run.h"
#include "fmt_docx/props.h"
#include "fmt_ooxml/xml.h"
#include "model_text/block.h"
#include "model_text/paragraph_properties.h"
#include "model_text/table_properties.h"

namespace fmt_docx::props {

using core_model::color::ColorScheme;
using fmt_ooxml::xml::XmlOut;
using model_text::props::ParagraphBorders;

// Owned attribute list, handed to XmlOut as views.
class AttrList {
 public:
  AttrList& add(std::string_view name, std::string value) {
    items_.emplace_back(std::string(name), std::move(value));
    return *this;
  }
  bool empty() const { return items_.empty(); }
  void start(XmlOut& out, std::string_view el) const;
  void empty_el(XmlOut& out, std::string_view el) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<fmt_ooxml::xml::Attr> views() const;
  std::vector<std::pair<std::string, std::string>> items_;
};

// The colour attributes of one colour, under "w:"-prefixed names.
std::vector<std::pair<std::string, std::string>> color_attrs(const Color& color,
                                                             const ColorScheme& scheme,
                                                             const ColorAttrs& names);
// The two hexadecimal digits of a tint or shade.
std::string tint_byte(double tint);

void write_rpr_styled(XmlOut& out, const RunProperties& rpr, const ColorScheme& scheme,
                      std::optional<std::string_view> style);
void write_ppr_sect(XmlOut& out, const ParagraphProperties& ppr, const ColorScheme& scheme,
                    std::optional<std::string_view> sect);
void write_fonts(XmlOut& out, const core_model::font::FontFace& font, bool hint);
using SideSlot = std::pair<std::string_view, const std::optional<BorderSide>*>;
void write_sides(XmlOut& out, std::string_view container, const std::vector<SideSlot>& slots,
                 const ColorScheme& scheme);
void write_width(XmlOut& out, std::string_view el, const Width& width);
void write_margins_as(XmlOut& out, std::string_view container, const CellMargins& margins);
void write_indent(XmlOut& out, const Indent& indent);
void write_shading(XmlOut& out, const Color& fill, const ColorScheme& scheme);
void write_tblp_pr(XmlOut& out, const TablePosition& pos);
void write_tbl_look(XmlOut& out, const TableLook& look);
void write_tbl_pr(XmlOut& out, const TableProperties& tbl, const ColorScheme& scheme,
                  std::optional<std::uint8_t> row_band, std::optional<std::uint8_t> col_band);
void write_tc_pr(XmlOut& out, const CellProperties& cell, std::uint16_t span,
                 std::optional<model_text::block::VMerge> v_merge, const ColorScheme& scheme);

// Round half away from zero, saturating to 64 bits; NaN gives 0.
std::int64_t round_sat(double v);

}  // namespace fmt_docx::props
