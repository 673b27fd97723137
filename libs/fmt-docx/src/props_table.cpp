// Table, row-independent cell properties and their compound values.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::props {

namespace mp = model_text::props;
using core_model::units::Twips;
using xml::trim;

namespace {

std::optional<double> plain_decimal(std::string_view s) {
  s = trim(s);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, any = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, any = true;
  }
  if (!any || i != s.size()) return std::nullopt;
  std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

Twips length_or_zero(const El& el, std::string_view key) {
  auto a = el.attr(key);
  if (!a) return Twips(0);
  return Twips(xml::parse_twips(*a).value_or(0));
}

}  // namespace

std::optional<Width> read_width(const El& el) {
  std::string_view w = el.attr("w").value_or("0");
  std::string_view type = el.attr("type").value_or("dxa");
  if (type == "dxa") {
    auto t = xml::parse_twips(w);
    if (!t) return std::nullopt;
    return Width(Width::Dxa{Twips(*t)});
  }
  if (type == "pct") {
    std::string_view v = trim(w);
    std::optional<double> n;
    if (!v.empty() && v.back() == '%') {
      n = plain_decimal(v.substr(0, v.size() - 1));
      if (n) *n *= 50;
    } else {
      n = plain_decimal(v);
    }
    if (!n || !std::isfinite(*n)) return std::nullopt;
    double r = std::round(*n);
    if (r < 0) r = 0;
    if (r > 65535) r = 65535;
    return Width(Width::Pct{static_cast<std::uint16_t>(r)});
  }
  if (type == "auto") return Width(Width::Auto{});
  return std::nullopt;
}

std::optional<TableBorders> read_borders(const El& el, std::string_view ctx, Warnings& w) {
  TableBorders b;
  bool any = false;
  for (const El& c : el.elements()) {
    const std::string& n = c.name;
    std::optional<BorderSide>* side = nullptr;
    if (n == "top") side = &b.top;
    else if (n == "left" || n == "start") side = &b.left;
    else if (n == "bottom") side = &b.bottom;
    else if (n == "right" || n == "end") side = &b.right;
    else if (n == "insideH") side = &b.inside_h;
    else if (n == "insideV") side = &b.inside_v;
    if (!side) {
      w.warn("docx.border.dropped", "{ctx}: border {name} dropped",
             {{"ctx", std::string(ctx)}, {"name", c.qname()}});
      continue;
    }
    *side = read_border_side(c, ctx, w);
    any = true;
  }
  if (!any) return std::nullopt;
  return b;
}

std::optional<CellMargins> read_cell_margins(const El& el) {
  CellMargins m;
  bool any = false;
  for (const El& c : el.elements()) {
    const std::string& n = c.name;
    std::optional<Twips>* side = nullptr;
    if (n == "top") side = &m.top;
    else if (n == "left" || n == "start") side = &m.left;
    else if (n == "bottom") side = &m.bottom;
    else if (n == "right" || n == "end") side = &m.right;
    if (!side) continue;
    side->reset();
    if (auto wd = read_width(c))
      if (const auto* d = std::get_if<Width::Dxa>(&wd->value())) *side = d->value;
  }
  any = m.top || m.left || m.bottom || m.right;
  if (!any) return std::nullopt;
  return m;
}

TableLook read_tbl_look(const El& el) {
  std::uint64_t bits = 0;
  if (auto v = el.val()) bits = xml::parse_hex(*v, 0xFFFFFFFFULL).value_or(0);
  auto flag = [&](std::string_view attr, std::uint64_t bit) {
    if (auto a = el.attr(attr))
      if (auto b = xml::strict_bool(*a)) return *b;
    return (bits & bit) != 0;
  };
  TableLook l;
  l.first_row = flag("firstRow", 0x0020);
  l.last_row = flag("lastRow", 0x0040);
  l.first_column = flag("firstColumn", 0x0080);
  l.last_column = flag("lastColumn", 0x0100);
  l.banded_rows = !flag("noHBand", 0x0200);
  l.banded_columns = !flag("noVBand", 0x0400);
  return l;
}

std::optional<mp::PositionSpec> read_pos_spec(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  using P = mp::PositionSpec;
  if (*v == "inline") return P::InlineWithText;
  if (*v == "left" || *v == "top") return P::Start;
  if (*v == "center") return P::Center;
  if (*v == "right" || *v == "bottom") return P::End;
  if (*v == "inside") return P::Inside;
  if (*v == "outside") return P::Outside;
  return std::nullopt;
}

namespace {
std::optional<mp::PositionAnchor> anchor_of(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  if (*v == "text") return mp::PositionAnchor::Text;
  if (*v == "margin") return mp::PositionAnchor::Margin;
  if (*v == "page") return mp::PositionAnchor::Page;
  return std::nullopt;
}
}  // namespace

TablePosition read_tblp_pr(const El& el) {
  TablePosition p;
  p.left_from_text = length_or_zero(el, "leftFromText");
  p.right_from_text = length_or_zero(el, "rightFromText");
  p.top_from_text = length_or_zero(el, "topFromText");
  p.bottom_from_text = length_or_zero(el, "bottomFromText");
  p.x = length_or_zero(el, "tblpX");
  p.y = length_or_zero(el, "tblpY");
  p.horz_anchor = anchor_of(el.attr("horzAnchor"));
  p.vert_anchor = anchor_of(el.attr("vertAnchor"));
  p.x_spec = read_pos_spec(el.attr("tblpXSpec"));
  p.y_spec = read_pos_spec(el.attr("tblpYSpec"));
  p.overlap = true;
  return p;
}

TableProperties read_tbl_pr(const El& tbl_pr, std::string_view ctx, Warnings& w) {
  TableProperties t;
  bool overlap = true;
  for (const El& c : tbl_pr.elements()) {
    const std::string& n = c.name;
    if (n == "jc") {
      auto v = c.val();
      t.alignment.reset();
      if (v && (*v == "left" || *v == "start")) t.alignment = mp::TableAlignment::Left;
      else if (v && *v == "center") t.alignment = mp::TableAlignment::Center;
      else if (v && (*v == "right" || *v == "end")) t.alignment = mp::TableAlignment::Right;
      else
        w.warn("docx.table.alignmentDropped", "{ctx}: table alignment dropped",
               {{"ctx", std::string(ctx)}});
    } else if (n == "tblW") {
      t.width = read_width(c);
    } else if (n == "tblInd") {
      t.indent.reset();
      if (auto wd = read_width(c))
        if (const auto* d = std::get_if<Width::Dxa>(&wd->value())) t.indent = d->value;
    } else if (n == "tblpPr") {
      t.position = read_tblp_pr(c);
    } else if (n == "tblLook") {
      t.look = read_tbl_look(c);
    } else if (n == "tblStyle") {
      if (auto v = c.val()) t.style = std::string(*v);
      else t.style.reset();
    } else if (n == "tblLayout") {
      t.fixed_layout = c.attr("type") == std::optional<std::string_view>("fixed");
    } else if (n == "tblBorders") {
      t.borders = read_borders(c, ctx, w);
    } else if (n == "tblCellMar") {
      t.cell_margins = read_cell_margins(c);
    } else if (n == "tblOverlap") {
      overlap = c.val() != std::optional<std::string_view>("never");
    } else if (n == "tblPrChange" || n == "tblStyleRowBandSize" || n == "tblStyleColBandSize") {
      // change tracking and style banding (read by the style reader)
    } else {
      w.warn("docx.table.propertyDropped", "{ctx}: table property {name} dropped",
             {{"ctx", std::string(ctx)}, {"name", c.qname()}});
    }
  }
  if (t.position) t.position->overlap = overlap;
  return t;
}

CellProperties read_tc_pr(const El& tc_pr, std::string_view ctx, Warnings& w) {
  CellProperties p;
  for (const El& c : tc_pr.elements()) {
    const std::string& n = c.name;
    if (n == "tcW") {
      p.width = read_width(c);
    } else if (n == "shd") {
      p.shading = read_color(c, kFillAttrs);
      if (p.shading && p.shading->is_auto()) p.shading.reset();
    } else if (n == "tcMar") {
      p.margins = read_cell_margins(c);
    } else if (n == "tcBorders") {
      p.borders = read_borders(c, ctx, w);
    } else if (n == "vAlign") {
      auto v = c.val();
      p.v_align.reset();
      if (v && *v == "top") p.v_align = mp::CellVAlign::Top;
      else if (v && (*v == "center" || *v == "both")) p.v_align = mp::CellVAlign::Center;
      else if (v && *v == "bottom") p.v_align = mp::CellVAlign::Bottom;
    } else if (n == "vMerge" || n == "hMerge" || n == "gridSpan" || n == "cnfStyle" ||
               n == "hideMark" || n == "tcPrChange") {
      // merges and spans are read by the body reader
    } else {
      w.warn("docx.table.cellPropertyDropped", "{ctx}: table cell property {name} dropped",
             {{"ctx", std::string(ctx)}, {"name", c.qname()}});
    }
  }
  return p;
}

}  // namespace fmt_docx::props
