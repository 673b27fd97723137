// Run, paragraph, table and cell formatting as WordprocessingML.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fmt_docx/props_write.h"

namespace fmt_docx::props {

namespace cc = core_model::color;
namespace cr = core_model::run;
namespace mp = model_text::props;
using model_text::block::VMerge;

void AttrList::start(XmlOut& out, std::string_view el) const {
  auto v = views();
  out.start(el, std::span<const fmt_ooxml::xml::Attr>(v));
}
void AttrList::empty_el(XmlOut& out, std::string_view el) const {
  auto v = views();
  out.empty(el, std::span<const fmt_ooxml::xml::Attr>(v));
}
// The attributes are built from items_ for a single call, so the AttrList has to live until the
// element has been written. Insertion order is kept.
std::vector<fmt_ooxml::xml::Attr> AttrList::views() const {
  std::vector<fmt_ooxml::xml::Attr> v;
  v.reserve(items_.size());
  for (const auto& [k, val] : items_) v.emplace_back(k, val);
  return v;
}

namespace {

void empty1(XmlOut& out, std::string_view el, std::string_view name, std::string_view value) {
  out.empty(el, {{name, value}});
}
void val_el(XmlOut& out, std::string_view el, std::string_view value) { empty1(out, el, "w:val", value); }

// Three states matter here. An unset value writes nothing and lets the style decide, true writes
// the bare element, and false writes an explicit "0" that can turn off what a style turned on.
// Treating unset as false would break inheritance.
void toggle(XmlOut& out, std::string_view el, const std::optional<bool>& v) {
  if (!v) return;
  if (*v) {
    out.empty(el);
  } else {
    val_el(out, el, "0");
  }
}

// Indexed by the enum's numeric value, like the other name tables in this file. Reordering or
// extending an enum without changing its table would give wrong names or read past the end.
std::string_view slot_name(cc::ThemeColorSlot s) {
  static constexpr std::string_view kNames[] = {
      "text1",   "background1", "text2",   "background2", "accent1",   "accent2",
      "accent3", "accent4",     "accent5", "accent6",     "hyperlink", "followedHyperlink"};
  return kNames[static_cast<std::size_t>(s)];
}

std::string_view theme_font_name(core_model::font::ThemeFont f) {
  static constexpr std::string_view kNames[] = {"majorHAnsi",    "minorHAnsi", "majorEastAsia",
                                                "minorEastAsia", "majorBidi",  "minorBidi"};
  return kNames[static_cast<std::size_t>(f)];
}

std::string_view border_style(mp::BorderStyle s) {
  static constexpr std::string_view kNames[] = {"single", "double", "dashed", "dotted", "thick", "nil"};
  return kNames[static_cast<std::size_t>(s)];
}

// Start and End name different edges on each axis: End is "right" horizontally and "bottom"
// vertically. The remaining names are the same for both.
std::string_view spec_name(mp::PositionSpec s, bool x_axis) {
  switch (s) {
    case mp::PositionSpec::InlineWithText: return "inline";
    case mp::PositionSpec::Start: return x_axis ? "left" : "top";
    case mp::PositionSpec::Center: return "center";
    case mp::PositionSpec::End: return x_axis ? "right" : "bottom";
    case mp::PositionSpec::Inside: return "inside";
    case mp::PositionSpec::Outside: return "outside";
  }
  return "inline";
}

std::string_view anchor_name(mp::PositionAnchor a) {
  static constexpr std::string_view kNames[] = {"text", "margin", "page"};
  return kNames[static_cast<std::size_t>(a)];
}

std::string num(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Rounds halves away from zero and saturates, because converting a double outside the 64-bit range
// to an integer is undefined. NaN becomes 0.
std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // As a double this constant is 2^63, one more than the largest 64-bit value, so equality must
  // saturate as well.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Encodes the part of the colour that is kept, ignoring the sign, so a stronger tint gives a
// smaller byte. A tint of 0.4 gives 0.6 * 255 = 153, or "99"; -0.25 gives 191.25, rounded to 191,
// or "BF".
std::string tint_byte(double tint) {
  double t = std::clamp(tint, -1.0, 1.0);
  auto v = std::clamp<std::int64_t>(round_sat((1.0 - std::fabs(t)) * 255.0), 0, 255);
  // Room for two hex digits and the terminator. The clamp to 0..255 above guarantees that two
  // digits are enough.
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v));
  return buf;
}

// Returns the plain colour first, then the theme attributes if there are any. The caller chooses
// the attribute names, so text, borders and fills share this logic.
std::vector<std::pair<std::string, std::string>> color_attrs(const Color& color,
                                                             const ColorScheme& scheme,
                                                             const ColorAttrs& names) {
  std::vector<std::pair<std::string, std::string>> out;
  auto w = [](std::string_view n) { return "w:" + std::string(n); };
  // An automatic colour has no RGB value or theme slot to write, so "auto" is the whole answer.
  if (color.is_auto()) {
    out.emplace_back(w(names.plain), "auto");
    return out;
  }
  std::string hex = color.resolve(scheme, Rgb{}).to_hex();
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  // The resolved hex is written for theme colours too, giving readers that ignore theme attributes
  // a usable value.
  out.emplace_back(w(names.plain), hex);
  if (const auto* t = color.theme()) {
    out.emplace_back(w(names.theme), std::string(slot_name(t->slot)));
    // Zero means the slot's colour is unmodified and NaN has no usable value, so neither writes an
    // attribute. A positive tint goes out as the tint and a negative one as the shade; tint_byte
    // drops the sign, so the attribute name alone carries the direction.
    if (t->tint != 0.0 && !std::isnan(t->tint)) {
      out.emplace_back(w(t->tint > 0 ? names.tint : names.shade), tint_byte(t->tint));
    }
  }
  return out;
}

// A named font fills the literal attributes and a theme font the theme ones, never both, since a
// theme attribute would take precedence over a literal name. The hint is requested by numbering
// levels and not by ordinary runs.
void write_fonts(XmlOut& out, const core_model::font::FontFace& font, bool hint) {
  AttrList a;
  if (const auto* n = font.named()) {
    a.add("w:ascii", *n).add("w:hAnsi", *n);
  } else if (const auto* t = font.theme()) {
    a.add("w:asciiTheme", std::string(theme_font_name(*t)))
        .add("w:hAnsiTheme", std::string(theme_font_name(*t)));
  }
  if (hint) a.add("w:hint", "default");
  a.empty_el(out, "w:rFonts");
}

// Emits either nothing or one complete w:rPr. The numbering writer relies on both: it checks for
// empty output and strips the wrapper by its length. A style alone is enough to write the element.
void write_rpr_styled(XmlOut& out, const RunProperties& r, const ColorScheme& scheme,
                      std::optional<std::string_view> style) {
  if (!style && r.is_empty()) return;
  out.start("w:rPr");
  // From here on the order of the calls is the schema's element order, with the style reference
  // first.
  if (style) val_el(out, "w:rStyle", *style);
  if (r.font) write_fonts(out, *r.font, false);
  toggle(out, "w:b", r.bold);
  // Complex script text has its own bold and italic switches, so each is written twice to keep
  // mixed text consistent.
  toggle(out, "w:bCs", r.bold);
  toggle(out, "w:i", r.italic);
  toggle(out, "w:iCs", r.italic);
  toggle(out, "w:caps", r.caps);
  toggle(out, "w:smallCaps", r.small_caps);
  toggle(out, "w:strike", r.strike);
  toggle(out, "w:dstrike", r.dstrike);
  toggle(out, "w:outline", r.outline);
  toggle(out, "w:shadow", r.shadow);
  toggle(out, "w:emboss", r.emboss);
  toggle(out, "w:imprint", r.imprint);
  toggle(out, "w:vanish", r.vanish);
  if (r.color) {
    AttrList a;
    for (auto& [k, v] : color_attrs(*r.color, scheme, kRunColorAttrs)) a.add(k, v);
    a.empty_el(out, "w:color");
  }
  if (r.spacing) val_el(out, "w:spacing", num(r.spacing->value));
  if (r.width) val_el(out, "w:w", num(*r.width));
  if (r.kern) val_el(out, "w:kern", num(*r.kern));
  if (r.position) val_el(out, "w:position", num(*r.position));
  if (r.size) {
    // 64 bits: a size near the top of u32 must not wrap to a tiny one.
    std::string half = std::to_string((static_cast<std::uint64_t>(*r.size) + 25) / 50);
    val_el(out, "w:sz", half);
    val_el(out, "w:szCs", half);
  }
  if (r.highlight) {
    // Word highlights come from a fixed set of names, so any real colour is mapped to the nearest
    // one, with white passed as the fallback for resolving. An automatic colour is written as
    // "none", which differs from leaving the element out because it can cancel an inherited
    // highlight.
    if (r.highlight->is_auto()) {
      val_el(out, "w:highlight", "none");
    } else {
      val_el(out, "w:highlight",
             nearest_highlight(r.highlight->resolve(scheme, Rgb{255, 255, 255})).name);
    }
  }
  if (r.underline) {
    static constexpr std::string_view kU[] = {"none", "single", "double", "dotted",
                                              "dash", "wave",   "words"};
    val_el(out, "w:u", kU[static_cast<std::size_t>(*r.underline)]);
  }
  if (r.vert_align) {
    static constexpr std::string_view kV[] = {"baseline", "superscript", "subscript"};
    val_el(out, "w:vertAlign", kV[static_cast<std::size_t>(*r.vert_align)]);
  }
  toggle(out, "w:rtl", r.rtl);
  out.end("w:rPr");
}

// Each slot pairs an element name with a pointer to an optional side, and the output follows the
// order of the slots. If no side is set the container is left out as well.
void write_sides(XmlOut& out, std::string_view container, const std::vector<SideSlot>& slots,
                 const ColorScheme& scheme) {
  if (std::none_of(slots.begin(), slots.end(), [](const SideSlot& s) { return s.second->has_value(); }))
    return;
  out.start(container);
  for (const auto& [name, side] : slots) {
    if (!*side) continue;
    const auto& s = **side;
    AttrList a;
    a.add("w:val", std::string(border_style(s.style)))
        .add("w:sz", std::to_string(s.width_eighths()))
        .add("w:space", std::to_string(s.space.value_or(0)));
    for (auto& [k, v] : color_attrs(s.color, scheme, kBorderAttrs)) a.add(k, v);
    a.empty_el(out, name);
  }
  out.end(container);
}

// The type attribute tells the reader how to take the number, so the two are written together. An
// automatic width still carries a "0". The last branch takes whatever is neither Auto nor Dxa and
// writes it as a percentage.
void write_width(XmlOut& out, std::string_view el, const Width& width) {
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, Width::Auto>) {
          out.empty(el, {{"w:w", "0"}, {"w:type", "auto"}});
        } else if constexpr (std::is_same_v<T, Width::Dxa>) {
          auto v = num(w.value.value);
          out.empty(el, {{"w:w", v}, {"w:type", "dxa"}});
        } else {
          auto v = num(w.value);
          out.empty(el, {{"w:w", v}, {"w:type", "pct"}});
        }
      },
      width.value());
}

void write_margins_as(XmlOut& out, std::string_view container, const CellMargins& m) {
  // Unset margins are skipped one by one, but a margin set to zero is still written, since it
  // overrides an inherited one.
  if (!m.top && !m.left && !m.bottom && !m.right) return;
  out.start(container);
  if (m.top) write_width(out, "w:top", Width::Dxa{*m.top});
  if (m.left) write_width(out, "w:left", Width::Dxa{*m.left});
  if (m.bottom) write_width(out, "w:bottom", Width::Dxa{*m.bottom});
  if (m.right) write_width(out, "w:right", Width::Dxa{*m.right});
  out.end(container);
}

void write_indent(XmlOut& out, const Indent& ind) {
  if (ind.is_empty()) return;
  AttrList a;
  if (ind.left) a.add("w:left", num(ind.left->value));
  if (ind.right) a.add("w:right", num(ind.right->value));
  // Hanging and first-line indents exclude each other in the format, so a hanging indent wins when
  // both are set.
  if (ind.hanging) {
    a.add("w:hanging", num(ind.hanging->value));
  } else if (ind.first_line) {
    a.add("w:firstLine", num(ind.first_line->value));
  }
  a.empty_el(out, "w:ind");
}

void write_shading(XmlOut& out, const Color& fill, const ColorScheme& scheme) {
  // An automatic fill writes no element, so it does not override shading from a style.
  if (fill.is_auto()) return;
  AttrList a;
  // "clear" means no pattern, so just the fill colour shows; the pattern colour is left automatic.
  a.add("w:val", "clear").add("w:color", "auto");
  for (auto& [k, v] : color_attrs(fill, scheme, kFillAttrs)) a.add(k, v);
  a.empty_el(out, "w:shd");
}

// The section properties arrive as finished markup in `sect`, not from the paragraph's own section
// field. Element order follows the schema, which puts the paragraph mark's run formatting and then
// the section at the end.
void write_ppr_sect(XmlOut& out, const ParagraphProperties& ppr, const ColorScheme& scheme,
                    std::optional<std::string_view> sect) {
  // Works on a copy in which an empty run and the section field are cleared, so that neither of
  // them makes the emptiness test below fail. Without this a plain paragraph could get an empty
  // w:pPr.
  ParagraphProperties p = ppr;
  if (p.run && p.run->is_empty()) p.run.reset();
  p.section.reset();
  if (p.is_empty() && !sect) return;
  out.start("w:pPr");
  if (p.style) val_el(out, "w:pStyle", *p.style);
  toggle(out, "w:keepNext", p.keep_next);
  toggle(out, "w:keepLines", p.keep_lines);
  toggle(out, "w:pageBreakBefore", p.page_break_before);
  toggle(out, "w:widowControl", p.widow_control);
  if (p.numbering) {
    out.start("w:numPr");
    val_el(out, "w:ilvl", num(p.numbering->level));
    val_el(out, "w:numId", num(p.numbering->num_id));
    out.end("w:numPr");
  }
  toggle(out, "w:suppressLineNumbers", p.suppress_line_numbers);
  if (p.borders) {
    const auto& b = *p.borders;
    // The slots point into p.borders, which outlives this call.
    write_sides(out, "w:pBdr",
                {{"w:top", &b.top}, {"w:left", &b.left}, {"w:bottom", &b.bottom},
                 {"w:right", &b.right}, {"w:between", &b.between}},
                scheme);
  }
  if (p.shading) write_shading(out, *p.shading, scheme);
  if (!p.tabs.empty()) {
    static constexpr std::string_view kKind[] = {"left", "center", "right", "decimal", "bar", "clear"};
    static constexpr std::string_view kLeader[] = {"none", "dot", "hyphen", "underscore"};
    out.start("w:tabs");
    for (const auto& t : p.tabs) {
      AttrList a;
      a.add("w:val", std::string(kKind[static_cast<std::size_t>(t.kind)]));
      // No leader is the default, so the attribute appears only for a visible one.
      if (t.leader != mp::TabLeader::None)
        a.add("w:leader", std::string(kLeader[static_cast<std::size_t>(t.leader)]));
      a.add("w:pos", num(t.position.value));
      a.empty_el(out, "w:tab");
    }
    out.end("w:tabs");
  }
  toggle(out, "w:suppressAutoHyphens", p.suppress_auto_hyphens);
  if (p.spacing && !p.spacing->is_empty()) {
    const auto& s = *p.spacing;
    AttrList a;
    if (s.before) a.add("w:before", num(s.before->value));
    if (s.after) a.add("w:after", num(s.after->value));
    if (s.line) {
      std::visit(
          [&](const auto& l) {
            using T = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<T, mp::LineSpacing::Auto>) {
              // Automatic line spacing is counted in 240ths of a line: a multiple of 1.5 becomes
              // 360. The saturating rounding keeps a huge or NaN multiple from an undefined
              // conversion. Exact and minimum spacing are already lengths and are written
              // unchanged.
              a.add("w:line", num(round_sat(l.multiple * 240.0))).add("w:lineRule", "auto");
            } else if constexpr (std::is_same_v<T, mp::LineSpacing::Exact>) {
              a.add("w:line", num(l.value.value)).add("w:lineRule", "exact");
            } else {
              a.add("w:line", num(l.value.value)).add("w:lineRule", "atLeast");
            }
          },
          s.line->value());
    }
    a.empty_el(out, "w:spacing");
  }
  if (p.indent) write_indent(out, *p.indent);
  toggle(out, "w:contextualSpacing", p.contextual_spacing);
  if (p.alignment) {
    static constexpr std::string_view kJc[] = {"left", "center", "right", "both"};
    val_el(out, "w:jc", kJc[static_cast<std::size_t>(*p.alignment)]);
  }
  // Capped at 9, the highest value the format allows, which stands for body text.
  if (p.outline_level) val_el(out, "w:outlineLvl", num(std::min<int>(*p.outline_level, 9)));
  if (p.run) write_rpr_styled(out, *p.run, scheme, std::nullopt);
  if (sect) out.raw(*sect);
  out.end("w:pPr");
}

void write_tblp_pr(XmlOut& out, const TablePosition& p) {
  AttrList a;
  // Zero distances and offsets are left out, since a missing attribute already means zero.
  auto tw = [&](std::string_view n, core_model::units::Twips t) {
    if (t.value != 0) a.add(n, num(t.value));
  };
  tw("w:leftFromText", p.left_from_text);
  tw("w:rightFromText", p.right_from_text);
  tw("w:topFromText", p.top_from_text);
  tw("w:bottomFromText", p.bottom_from_text);
  if (p.vert_anchor) a.add("w:vertAnchor", std::string(anchor_name(*p.vert_anchor)));
  if (p.horz_anchor) a.add("w:horzAnchor", std::string(anchor_name(*p.horz_anchor)));
  if (p.x_spec) a.add("w:tblpXSpec", std::string(spec_name(*p.x_spec, true)));
  tw("w:tblpX", p.x);
  if (p.y_spec) a.add("w:tblpYSpec", std::string(spec_name(*p.y_spec, false)));
  tw("w:tblpY", p.y);
  // Written even with no attributes, because the element's presence is what makes the table float.
  a.empty_el(out, "w:tblpPr");
  // Overlap is allowed by default, so only its refusal is written. It follows w:tblpPr directly,
  // as the schema asks.
  if (!p.overlap) val_el(out, "w:tblOverlap", "never");
}

void write_tbl_look(XmlOut& out, const TableLook& l) {
  // The banding bits are inverted, because the format stores "no banding". First row, first column
  // and banded rows without banded columns give 0x20 + 0x80 + 0x400, written as "04A0". The
  // separate attributes below repeat the same flags and must stay in step with the mask.
  unsigned mask = (l.first_row ? 0x20u : 0) | (l.last_row ? 0x40u : 0) | (l.first_column ? 0x80u : 0) |
                  (l.last_column ? 0x100u : 0) | (l.banded_rows ? 0 : 0x200u) |
                  (l.banded_columns ? 0 : 0x400u);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", mask);
  auto b = [](bool v) { return std::string_view(v ? "1" : "0"); };
  out.empty("w:tblLook", {{"w:val", buf},
                          {"w:firstRow", b(l.first_row)},
                          {"w:lastRow", b(l.last_row)},
                          {"w:firstColumn", b(l.first_column)},
                          {"w:lastColumn", b(l.last_column)},
                          {"w:noHBand", b(!l.banded_rows)},
                          {"w:noVBand", b(!l.banded_columns)}});
}

namespace {
// The slots hold pointers into `b`, so the result must not outlive it. Tables and cells share this
// order of sides.
std::vector<SideSlot> six(const TableBorders& b) {
  return {{"w:top", &b.top},       {"w:left", &b.left},         {"w:bottom", &b.bottom},
          {"w:right", &b.right},   {"w:insideH", &b.inside_h}, {"w:insideV", &b.inside_v}};
}
}  // namespace

// Unlike the paragraph and cell writers this one has no early return, since a table must have a
// w:tblPr even if it is empty. The band sizes come in as separate arguments and are written only
// when given.
void write_tbl_pr(XmlOut& out, const TableProperties& t, const ColorScheme& scheme,
                  std::optional<std::uint8_t> row_band, std::optional<std::uint8_t> col_band) {
  out.start("w:tblPr");
  if (t.style) val_el(out, "w:tblStyle", *t.style);
  if (t.position) write_tblp_pr(out, *t.position);
  if (row_band) val_el(out, "w:tblStyleRowBandSize", num(*row_band));
  if (col_band) val_el(out, "w:tblStyleColBandSize", num(*col_band));
  if (t.width) write_width(out, "w:tblW", *t.width);
  if (t.alignment) {
    static constexpr std::string_view kJc[] = {"left", "center", "right"};
    val_el(out, "w:jc", kJc[static_cast<std::size_t>(*t.alignment)]);
  }
  if (t.indent) write_width(out, "w:tblInd", Width::Dxa{*t.indent});
  if (t.borders) write_sides(out, "w:tblBorders", six(*t.borders), scheme);
  // Both values are written when the option is set, so an explicit "autofit" can override a fixed
  // layout from the style.
  if (t.fixed_layout) empty1(out, "w:tblLayout", "w:type", *t.fixed_layout ? "fixed" : "autofit");
  if (t.cell_margins) write_margins_as(out, "w:tblCellMar", *t.cell_margins);
  if (t.look) write_tbl_look(out, *t.look);
  out.end("w:tblPr");
}

void write_tc_pr(XmlOut& out, const CellProperties& c, std::uint16_t span,
                 std::optional<VMerge> v_merge, const ColorScheme& scheme) {
  // Span and vertical merge are passed separately from the cell's properties, so all three have to
  // be checked before the element can be skipped.
  if (!v_merge && span <= 1 && c.is_empty()) return;
  out.start("w:tcPr");
  if (c.width) write_width(out, "w:tcW", *c.width);
  // A span of 0 or 1 is an ordinary cell and needs no element.
  if (span >= 2) val_el(out, "w:gridSpan", num(span));
  if (v_merge) {
    if (*v_merge == VMerge::Restart) {
      val_el(out, "w:vMerge", "restart");
    } else {
      // A w:vMerge without a value means that the cell continues the merge begun above it.
      out.empty("w:vMerge");
    }
  }
  if (c.borders) write_sides(out, "w:tcBorders", six(*c.borders), scheme);
  if (c.shading) write_shading(out, *c.shading, scheme);
  if (c.margins) write_margins_as(out, "w:tcMar", *c.margins);
  if (c.v_align) {
    static constexpr std::string_view kV[] = {"top", "center", "bottom"};
    val_el(out, "w:vAlign", kV[static_cast<std::size_t>(*c.v_align)]);
  }
  out.end("w:tcPr");
}

}  // namespace fmt_docx::props
