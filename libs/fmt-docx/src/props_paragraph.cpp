// Paragraph properties and the colour, border and indentation readers.
#include <cmath>
#include <string>

#include "base/debug_string.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::props {

namespace mp = model_text::props;
using core_model::color::ThemeColorSlot;
using core_model::units::Twips;
using xml::parse_twips;
using xml::toggle;
using xml::trim;

namespace {

std::optional<ThemeColorSlot> theme_slot(std::string_view v) {
  if (v == "dark1" || v == "text1") return ThemeColorSlot::Dk1;
  if (v == "light1" || v == "background1") return ThemeColorSlot::Lt1;
  if (v == "dark2" || v == "text2") return ThemeColorSlot::Dk2;
  if (v == "light2" || v == "background2") return ThemeColorSlot::Lt2;
  if (v == "accent1") return ThemeColorSlot::Accent1;
  if (v == "accent2") return ThemeColorSlot::Accent2;
  if (v == "accent3") return ThemeColorSlot::Accent3;
  if (v == "accent4") return ThemeColorSlot::Accent4;
  if (v == "accent5") return ThemeColorSlot::Accent5;
  if (v == "accent6") return ThemeColorSlot::Accent6;
  if (v == "hyperlink") return ThemeColorSlot::Hlink;
  if (v == "followedHyperlink") return ThemeColorSlot::FolHlink;
  return std::nullopt;
}

// The byte the writer would store for a tint, and whether it is a tint
// (positive) or a shade.
std::pair<bool, long> writer_byte(double v) {
  double c = v < -1 ? -1 : v > 1 ? 1 : v;
  double b = std::round((1 - std::fabs(c)) * 255);
  if (b < 0) b = 0;
  if (b > 255) b = 255;
  return {c > 0, static_cast<long>(b)};
}

std::optional<Twips> length_attr(const El& el, std::string_view key) {
  auto a = el.attr(key);
  if (!a) return std::nullopt;
  auto v = parse_twips(*a);
  if (!v) return std::nullopt;
  return Twips(*v);
}

}  // namespace

std::optional<std::uint8_t> hex_byte(std::string_view text) {
  auto v = xml::parse_hex(text, 0xFF);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

double snap(double x) {
  double r = std::round(x * 100) / 100;
  if (r == 0) return x;
  return writer_byte(r) == writer_byte(x) ? r : x;
}

std::optional<Color> read_color(const El& el, const ColorAttrs& n) {
  if (auto t = el.attr(n.theme)) {
    if (auto slot = theme_slot(*t)) {
      double tint = 0;
      std::optional<std::uint8_t> b;
      if (auto s = el.attr(n.shade); s && (b = hex_byte(*s))) {
        tint = snap(*b / 255.0 - 1);
      } else if (auto ti = el.attr(n.tint); ti && (b = hex_byte(*ti))) {
        tint = snap(1 - *b / 255.0);
      }
      return Color::themed(*slot, tint);
    }
  }
  auto p = el.attr(n.plain);
  if (!p) return std::nullopt;
  std::string_view v = trim(*p);
  if (v == "auto") return Color(Color::Auto{});
  auto rgb = Rgb::from_hex(v);
  if (!rgb) return std::nullopt;
  return Color(*rgb);
}

BorderSide read_border_side(const El& el, std::string_view ctx, Warnings& w) {
  BorderSide side;
  std::string_view val = el.val().value_or("single");
  using S = mp::BorderStyle;
  if (val == "single") side.style = S::Single;
  else if (val == "double") side.style = S::Double;
  else if (val == "dashed" || val == "dotDash" || val == "dotDotDash" || val == "dashSmallGap" ||
           val == "dashDotStroked")
    side.style = S::Dashed;
  else if (val == "dotted") side.style = S::Dotted;
  else if (val == "thick") side.style = S::Thick;
  else if (val == "nil" || val == "none") side.style = S::Nil;
  else {
    side.style = S::Single;
    w.warn("docx.border.styleAsSingle", "{ctx}: border style {style} read as single",
           {{"ctx", std::string(ctx)}, {"style", base::debug_quoted(val)}});
  }
  std::uint32_t sz = xml::attr_u32(el, "sz").value_or(0);
  side.width = BorderSide::width_from_eighths(sz);
  side.color = read_color(el, kBorderAttrs).value_or(Color(Color::Auto{}));
  if (auto sp = xml::attr_u32(el, "space"); sp && *sp != 0)
    side.space = static_cast<std::uint8_t>(*sp > 31 ? 31 : *sp);
  return side;
}

std::optional<Indent> read_indent(const El& ind, std::string_view ctx, Warnings& w) {
  Indent in;
  in.hanging = length_attr(ind, "hanging");
  in.left = length_attr(ind, "left");
  if (!in.left) in.left = length_attr(ind, "start");
  in.right = length_attr(ind, "right");
  if (!in.right) in.right = length_attr(ind, "end");
  if (!in.hanging) in.first_line = length_attr(ind, "firstLine");
  for (const auto& [key, value] : ind.attrs) {
    if (key.size() > 4 && key.size() >= 5 && key.compare(key.size() - 5, 5, "Chars") == 0) {
      w.warn("docx.paragraph.indentInChars", "{ctx}: indentation in characters dropped",
             {{"ctx", std::string(ctx)}});
      break;
    }
  }
  if (in.is_empty()) return std::nullopt;
  return in;
}

std::optional<Indent> read_indent_quiet(const El& ind) {
  Warnings scratch;
  return read_indent(ind, "", scratch);
}

namespace {

std::optional<mp::Spacing> read_spacing(const El& el, std::string_view ctx, Warnings& w) {
  mp::Spacing sp;
  if (auto line = length_attr(el, "line")) {
    std::string_view rule = el.attr("lineRule").value_or("auto");
    if (rule == "exact") sp.line = mp::LineSpacing(mp::LineSpacing::Exact{*line});
    else if (rule == "atLeast") sp.line = mp::LineSpacing(mp::LineSpacing::AtLeast{*line});
    else sp.line = mp::LineSpacing(mp::LineSpacing::Auto{line->value / 240.0});
  }
  for (std::string_view k : {"beforeAutospacing", "afterAutospacing"}) {
    auto v = el.attr(k);
    if (v && xml::strict_bool(*v) == true)
      w.warn("docx.paragraph.autoSpacing", "{ctx}: automatic paragraph spacing dropped",
             {{"ctx", std::string(ctx)}});
  }
  for (std::string_view k : {"beforeLines", "afterLines"}) {
    if (el.attr(k))
      w.warn("docx.paragraph.spacingInLines", "{ctx}: paragraph spacing in lines dropped",
             {{"ctx", std::string(ctx)}});
  }
  sp.before = length_attr(el, "before");
  sp.after = length_attr(el, "after");
  if (sp.is_empty()) return std::nullopt;
  return sp;
}

// One merge of the whole list: the last stop at a position wins, then a
// stable sort by position (what merging stop by stop would give).
std::vector<mp::TabStop> read_tabs(const El& el, std::string_view ctx, Warnings& w) {
  std::vector<mp::TabStop> stops;
  for (const El& t : el.elements()) {
    if (t.name != "tab") continue;
    auto pos = length_attr(t, "pos");
    if (!pos) continue;
    mp::TabStop s;
    s.position = *pos;
    std::string_view k = t.val().value_or("left");
    using K = mp::TabKind;
    if (k == "left" || k == "start") s.kind = K::Left;
    else if (k == "center") s.kind = K::Center;
    else if (k == "right" || k == "end") s.kind = K::Right;
    else if (k == "decimal") s.kind = K::Decimal;
    else if (k == "bar") s.kind = K::Bar;
    else if (k == "clear") s.kind = K::Clear;
    else {
      s.kind = K::Left;
      w.warn("docx.tabs.kindAsLeft", "{ctx}: tab stop kind {kind} read as left",
             {{"ctx", std::string(ctx)}, {"kind", base::debug_quoted(k)}});
    }
    std::string_view l = t.attr("leader").value_or("none");
    using L = mp::TabLeader;
    if (l == "dot") s.leader = L::Dot;
    else if (l == "hyphen") s.leader = L::Hyphen;
    else if (l == "underscore") s.leader = L::Underscore;
    else if (l == "heavy") {
      s.leader = L::Underscore;
      w.warn("docx.tabs.heavyLeader", "{ctx}: heavy tab leader read as underscore",
             {{"ctx", std::string(ctx)}});
    } else if (l == "middleDot") {
      s.leader = L::Dot;
      w.warn("docx.tabs.middleDotLeader", "{ctx}: middle-dot tab leader read as dots",
             {{"ctx", std::string(ctx)}});
    } else {
      s.leader = L::None;
    }
    stops.push_back(s);
  }
  // Keep the last stop of each position, in order of that last appearance.
  std::vector<mp::TabStop> kept;
  base::HashMap<std::int32_t, std::size_t> last;
  for (std::size_t i = 0; i < stops.size(); ++i) last[stops[i].position.value] = i;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (last[stops[i].position.value] == i) kept.push_back(stops[i]);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const mp::TabStop& a, const mp::TabStop& b) { return a.position < b.position; });
  return kept;
}

std::optional<mp::ParagraphBorders> read_pbdr(const El& el, std::string_view ctx, Warnings& w) {
  mp::ParagraphBorders b;
  for (const El& c : el.elements()) {
    const std::string& n = c.name;
    if (n == "top") b.top = read_border_side(c, ctx, w);
    else if (n == "left" || n == "start") b.left = read_border_side(c, ctx, w);
    else if (n == "bottom") b.bottom = read_border_side(c, ctx, w);
    else if (n == "right" || n == "end") b.right = read_border_side(c, ctx, w);
    else if (n == "between") b.between = read_border_side(c, ctx, w);
    else
      w.warn("docx.paragraph.borderDropped", "{ctx}: paragraph border {name} dropped",
             {{"ctx", std::string(ctx)}, {"name", c.qname()}});
  }
  if (b.is_empty()) return std::nullopt;
  return b;
}

std::optional<mp::NumberingRef> read_numpr(const El& el, std::string_view ctx, Warnings& w) {
  if (el.child("ins"))
    w.warn("docx.paragraph.numberingTracking", "{ctx}: numbering change tracking dropped",
           {{"ctx", std::string(ctx)}});
  const El* id = el.child("numId");
  if (!id) return std::nullopt;
  auto num_id = xml::attr_u32(*id, "val");
  if (!num_id) return std::nullopt;
  mp::NumberingRef r;
  r.num_id = *num_id;
  if (const El* l = el.child("ilvl")) {
    auto v = xml::attr_u32(*l, "val").value_or(0);
    r.level = static_cast<std::uint8_t>(v > 8 ? 8 : v);
  }
  return r;
}

}  // namespace

ParagraphProperties read_ppr(const El& ppr, std::string_view ctx, Warnings& w) {
  ParagraphProperties p;
  bool bidi = false;
  auto ctxs = [&] { return std::string(ctx); };
  for (const El& c : ppr.elements()) {
    const std::string& n = c.name;
    if (n == "pStyle") {
      if (auto v = c.val()) p.style = std::string(*v);
      else p.style.reset();
    } else if (n == "jc") {
      p.alignment.reset();
      auto v = c.val();
      if (!v) continue;
      using A = mp::Alignment;
      if (*v == "left" || *v == "start") p.alignment = A::Left;
      else if (*v == "center") p.alignment = A::Center;
      else if (*v == "right" || *v == "end") p.alignment = A::Right;
      else if (*v == "both" || *v == "distribute") p.alignment = A::Both;
      else if (*v == "lowKashida" || *v == "mediumKashida" || *v == "highKashida" ||
               *v == "thaiDistribute") {
        p.alignment = A::Both;
        w.warn("docx.paragraph.alignmentAsJustify", "{ctx}: alignment {value} read as justify",
               {{"ctx", ctxs()}, {"value", base::debug_quoted(*v)}});
      } else {
        w.warn("docx.paragraph.alignmentDropped", "{ctx}: alignment {value} dropped",
               {{"ctx", ctxs()}, {"value", base::debug_quoted(*v)}});
      }
    } else if (n == "ind") {
      p.indent = read_indent(c, ctx, w);
    } else if (n == "spacing") {
      p.spacing = read_spacing(c, ctx, w);
    } else if (n == "tabs") {
      p.tabs = read_tabs(c, ctx, w);
    } else if (n == "pBdr") {
      p.borders = read_pbdr(c, ctx, w);
    } else if (n == "shd") {
      p.shading = read_color(c, kFillAttrs);
      if (p.shading && p.shading->is_auto()) p.shading.reset();
    } else if (n == "numPr") {
      p.numbering = read_numpr(c, ctx, w);
    } else if (n == "outlineLvl") {
      p.outline_level.reset();
      if (auto v = xml::attr_u32(c, "val")) p.outline_level = static_cast<std::uint8_t>(*v > 9 ? 9 : *v);
    } else if (n == "keepNext") {
      p.keep_next = toggle(c);
    } else if (n == "keepLines") {
      p.keep_lines = toggle(c);
    } else if (n == "pageBreakBefore") {
      p.page_break_before = toggle(c);
    } else if (n == "widowControl") {
      p.widow_control = toggle(c);
    } else if (n == "contextualSpacing") {
      p.contextual_spacing = toggle(c);
    } else if (n == "suppressLineNumbers") {
      p.suppress_line_numbers = toggle(c);
    } else if (n == "suppressAutoHyphens") {
      p.suppress_auto_hyphens = toggle(c);
    } else if (n == "rPr") {
      RunProperties r = read_rpr(c, ctx, w);
      if (r.is_empty()) p.run.reset();
      else p.run = std::move(r);
    } else if (n == "bidi") {
      if (toggle(c)) {
        bidi = true;
        w.warn("docx.paragraph.rtl", "{ctx}: right-to-left paragraph direction dropped",
               {{"ctx", ctxs()}});
      }
    } else if (n == "sectPr" || n == "wordWrap" || n == "cnfStyle" || n == "pPrChange" ||
               n == "snapToGrid" || n == "autoSpaceDE" || n == "autoSpaceDN" ||
               n == "topLinePunct" || n == "overflowPunct" || n == "textAlignment" ||
               n == "adjustRightInd" || n == "kinsoku" || n == "divId") {
      // layout hints the model has no place for
    } else {
      w.warn("docx.paragraph.propertyDropped", "{ctx}: paragraph property {name} dropped",
             {{"ctx", ctxs()}, {"name", c.qname()}});
    }
  }
  if (bidi && p.alignment) {
    if (*p.alignment == mp::Alignment::Left) p.alignment = mp::Alignment::Right;
    else if (*p.alignment == mp::Alignment::Right) p.alignment = mp::Alignment::Left;
  }
  return p;
}

}  // namespace fmt_docx::props
