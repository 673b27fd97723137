// The styles part: document defaults, latent styles and every style as stored.
#include "fmt_docx/props_write.h"
#include "fmt_docx/write_parts.h"

namespace fmt_docx::styles {

namespace ms = model_text::style;
using fmt_ooxml::xml::XmlOut;
using props::AttrList;

namespace {
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
std::string b(bool v) { return v ? "1" : "0"; }

// Indexed by the enum value, so a new ConditionalKind needs its name at the same position here.
std::string_view conditional_name(ms::ConditionalKind k) {
  static constexpr std::string_view kNames[] = {"wholeTable", "band1Vert", "band2Vert", "band1Horz",
                                                "band2Horz",  "firstRow",  "lastRow",   "firstCol",
                                                "lastCol",    "neCell",    "nwCell",    "seCell",
                                                "swCell"};
  return kNames[static_cast<std::size_t>(k)];
}

// Takes its argument by value, so the stored style keeps the two fields that are cleared here. A
// style definition does not refer to a paragraph style of its own, and its run properties are
// written separately by the caller.
ms::ParagraphProperties without_style_and_mark(ms::ParagraphProperties p) {
  p.style.reset();
  p.run.reset();
  return p;
}
}  // namespace

// Defaults, latent styles and styles are written in the sequence the schema fixes for w:styles.
// Styles keep the order of the sheet, and nothing is sorted or merged.
std::vector<std::uint8_t> write_styles(const ms::StyleSheet& sheet, const core_model::color::ColorScheme& scheme) {
  XmlOut out;
  out.start("w:styles", {{"xmlns:w", kMainNs}});
  out.start("w:docDefaults");
  out.start("w:rPrDefault");
  // Empty defaults still get an explicit empty element, so w:rPrDefault is never left without its
  // child. The paragraph half below does the same.
  if (sheet.defaults.run.is_empty()) {
    out.empty("w:rPr");
  } else {
    props::write_rpr_styled(out, sheet.defaults.run, scheme, std::nullopt);
  }
  out.end("w:rPrDefault");
  out.start("w:pPrDefault");
  auto dp = sheet.defaults.paragraph;
  // Cleared before the emptiness test, so defaults that hold nothing but a style reference count
  // as empty.
  dp.style.reset();
  if (dp.is_empty()) {
    out.empty("w:pPr");
  } else {
    props::write_ppr_sect(out, dp, scheme, std::nullopt);
  }
  out.end("w:pPrDefault");
  out.end("w:docDefaults");
  if (sheet.latent) {
    const auto& l = *sheet.latent;
    AttrList a;
    // Each attribute is written only if it was set, which keeps an explicit false ("0") distinct
    // from an absent value.
    if (l.def_locked_state) a.add("w:defLockedState", b(*l.def_locked_state));
    if (l.def_ui_priority) a.add("w:defUIPriority", std::to_string(*l.def_ui_priority));
    if (l.def_semi_hidden) a.add("w:defSemiHidden", b(*l.def_semi_hidden));
    if (l.def_unhide_when_used) a.add("w:defUnhideWhenUsed", b(*l.def_unhide_when_used));
    if (l.def_q_format) a.add("w:defQFormat", b(*l.def_q_format));
    if (l.count) a.add("w:count", std::to_string(*l.count));
    if (l.exceptions.empty()) {
      a.empty_el(out, "w:latentStyles");
    } else {
      a.start(out, "w:latentStyles");
      for (const auto& e : l.exceptions) {
        AttrList x;
        x.add("w:name", e.name);
        if (e.locked) x.add("w:locked", b(*e.locked));
        if (e.ui_priority) x.add("w:uiPriority", std::to_string(*e.ui_priority));
        if (e.semi_hidden) x.add("w:semiHidden", b(*e.semi_hidden));
        if (e.unhide_when_used) x.add("w:unhideWhenUsed", b(*e.unhide_when_used));
        if (e.q_format) x.add("w:qFormat", b(*e.q_format));
        x.empty_el(out, "w:lsdException");
      }
      out.end("w:latentStyles");
    }
  }
  for (const auto& s : sheet.styles) {
    // Indexed by StyleKind. The values 0 and 2 share the "paragraph" type, so the file does not
    // tell these two kinds apart by w:type alone.
    static constexpr std::string_view kType[] = {"paragraph", "character", "paragraph", "table", "numbering"};
    AttrList a;
    a.add("w:type", std::string(kType[static_cast<std::size_t>(s.kind)]));
    if (s.default_) a.add("w:default", "1");
    if (s.custom_style) a.add("w:customStyle", "1");
    a.add("w:styleId", s.id);
    a.start(out, "w:style");
    // From here to w:qFormat the order is the schema's sequence for w:style, with the property
    // blocks after it. The flags are written as bare elements when true and left out when false.
    out.empty("w:name", {{"w:val", s.name}});
    if (s.based_on) out.empty("w:basedOn", {{"w:val", *s.based_on}});
    if (s.next) out.empty("w:next", {{"w:val", *s.next}});
    if (s.link) out.empty("w:link", {{"w:val", *s.link}});
    if (s.auto_redefine) out.empty("w:autoRedefine");
    if (s.hidden) out.empty("w:hidden");
    if (s.ui_priority) {
      auto p = std::to_string(*s.ui_priority);
      out.empty("w:uiPriority", {{"w:val", p}});
    }
    if (s.semi_hidden) out.empty("w:semiHidden");
    if (s.unhide_when_used) out.empty("w:unhideWhenUsed");
    if (s.q_format) out.empty("w:qFormat");
    if (s.kind == ms::StyleKind::Numbering) {
      if (s.paragraph.numbering) {
        // A numbering style writes only its link to the numbering. Copying that one field into
        // fresh properties keeps other paragraph settings out, and run properties are not written
        // for this kind.
        ms::ParagraphProperties only;
        only.numbering = s.paragraph.numbering;
        props::write_ppr_sect(out, only, scheme, std::nullopt);
      }
    } else {
      // Character styles have no paragraph properties; the other kinds reaching this branch write
      // them ahead of the run properties.
      if (s.kind != ms::StyleKind::Character)
        props::write_ppr_sect(out, without_style_and_mark(s.paragraph), scheme, std::nullopt);
      props::write_rpr_styled(out, s.run, scheme, std::nullopt);
      if (s.kind == ms::StyleKind::Table && s.table) {
        const auto& t = *s.table;
        auto tp = t.table;
        // Works on a copy. Style reference, grid and look describe a concrete table and not a
        // table style, and they are removed before is_empty() so that they cannot cause a w:tblPr
        // by themselves.
        tp.style.reset();
        tp.grid.clear();
        tp.look.reset();
        // The band sizes are passed to write_tbl_pr as well, so one of them is reason enough to
        // write the element when tp itself is empty.
        if (!tp.is_empty() || t.row_band_size || t.col_band_size)
          props::write_tbl_pr(out, tp, scheme, t.row_band_size, t.col_band_size);
        props::write_tc_pr(out, t.cell, 1, std::nullopt, scheme);
        // Conditional formats come after the properties of the whole table, and each repeats the
        // paragraph, run, cell order inside its own w:tblStylePr.
        for (const auto& c : t.conditionals) {
          out.start("w:tblStylePr", {{"w:type", conditional_name(c.kind)}});
          props::write_ppr_sect(out, without_style_and_mark(c.paragraph), scheme, std::nullopt);
          props::write_rpr_styled(out, c.run, scheme, std::nullopt);
          props::write_tc_pr(out, c.cell, 1, std::nullopt, scheme);
          out.end("w:tblStylePr");
        }
      }
    }
    out.end("w:style");
  }
  out.end("w:styles");
  // finish() is called on an rvalue, so out must not be used after this.
  return std::move(out).finish();
}

}  // namespace fmt_docx::styles
