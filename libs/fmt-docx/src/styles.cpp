// The styles part.
#include "fmt_docx/styles.h"

#include <string>

#include "base/debug_string.h"
#include "base/hash_map.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::styles {

using fmt_ooxml::xml::El;
using model_text::style::ConditionalFormat;
using model_text::style::LatentException;
using model_text::style::LatentStyles;
using model_text::style::Style;
using model_text::style::StyleKind;
using model_text::style::StyleSheet;
using model_text::style::TableStyle;

namespace {

// Keeps three states apart: on, off, and not given or not a valid boolean. The latent style fields
// store that third state, while on_attr folds it into off.
std::optional<bool> strict_attr(const El& el, std::string_view key) {
  auto a = el.attr(key);
  return a ? xml::strict_bool(*a) : std::nullopt;
}

bool on_attr(const El& el, std::string_view key) { return strict_attr(el, key) == true; }

// Values left out stay unset rather than false, so an exception that gives just a priority can be
// told from one that switches a flag off. Exceptions without a name are skipped.
LatentStyles read_latent(const El& el) {
  LatentStyles l;
  l.def_locked_state = strict_attr(el, "defLockedState");
  l.def_semi_hidden = strict_attr(el, "defSemiHidden");
  l.def_unhide_when_used = strict_attr(el, "defUnhideWhenUsed");
  l.def_q_format = strict_attr(el, "defQFormat");
  l.def_ui_priority = xml::attr_u32(el, "defUIPriority");
  l.count = xml::attr_u32(el, "count");
  for (const El& c : el.elements()) {
    if (c.name != "lsdException") continue;
    auto name = c.attr("name");
    if (!name) continue;
    LatentException e;
    e.name = std::string(*name);
    e.locked = strict_attr(c, "locked");
    e.semi_hidden = strict_attr(c, "semiHidden");
    e.unhide_when_used = strict_attr(c, "unhideWhenUsed");
    e.q_format = strict_attr(c, "qFormat");
    e.ui_priority = xml::attr_u32(c, "uiPriority");
    l.exceptions.push_back(std::move(e));
  }
  return l;
}

bool child_toggle(const El& el, std::string_view name) {
  const El* c = el.child(name);
  return c && xml::toggle(*c);
}

std::optional<std::string> child_val(const El& el, std::string_view name) {
  const El* c = el.child(name);
  if (!c) return std::nullopt;
  auto v = c->val();
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Values above 255 are capped before the cast, because 256 would otherwise wrap to 0. A missing or
// unreadable value gives no size.
std::optional<std::uint8_t> band_size(const El& tbl_pr, std::string_view name) {
  const El* c = tbl_pr.child(name);
  if (!c) return std::nullopt;
  auto v = xml::attr_u32(*c, "val");
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v > 255 ? 255 : *v);
}

bool has_child_element(const El& el) { return el.elements().begin() != el.elements().end(); }

// Reads the formatting for one region of a table, such as its first row, into ts. An unknown or
// missing type drops the whole element with a warning, since there is no kind to file it under.
void read_conditional(const El& el, TableStyle& ts, const std::string& ctx, Warnings& w) {
  auto type = el.attr("type");
  auto kind = type ? model_text::style::from_docx(*type) : std::nullopt;
  if (!kind) {
    std::string k = type ? "Some(" + base::debug_quoted(*type) + ")" : "None";
    w.warn("docx.styles.conditionalDropped", "{ctx}: conditional table formatting {kind} dropped",
           {{"ctx", ctx}, {"kind", k}});
    return;
  }
  ConditionalFormat f;
  f.kind = *kind;
  for (const El& c : el.elements()) {
    if (c.name == "pPr") {
      f.paragraph = props::read_ppr(c, ctx, w);
      // The shared paragraph reader may also fill a style link and run formatting for the
      // paragraph mark; both are cleared so that a conditional format does not carry them.
      f.paragraph.style.reset();
      f.paragraph.run.reset();
    } else if (c.name == "rPr") {
      f.run = props::read_rpr(c, ctx, w);
    } else if (c.name == "tcPr") {
      f.cell = props::read_tc_pr(c, ctx, w);
    } else if (c.name == "trPr" || c.name == "tblPr") {
      // An empty element holds no formatting, so it passes without a warning.
      if (has_child_element(c))
        w.warn("docx.styles.conditionalChildDropped",
               "{ctx}: conditional table/row formatting {name} dropped",
               {{"ctx", ctx}, {"name", c.name == "trPr" ? "w:trPr" : "w:tblPr"}});
    } else {
      w.warn("docx.styles.childDropped", "{ctx}: {name} dropped", {{"ctx", ctx}, {"name", c.qname()}});
    }
  }
  auto& list = ts.conditionals;
  // A later format of the same kind replaces the earlier one and moves to the end: kinds A, B and
  // then A again leave B, A. Walking backwards keeps the indexes still to be visited valid while
  // entries are erased.
  for (std::size_t i = list.size(); i-- > 0;)
    if (list[i].kind == f.kind) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  list.push_back(std::move(f));
}

// Returns nothing for a style without an id, silently, or of an unknown type, with a warning.
// Simple values are fetched by name first; the loop then reads the formatting children and reports
// the ones not handled.
std::optional<Style> read_style(const El& el, const std::string& part, Warnings& w) {
  auto id = el.attr("styleId");
  if (!id) return std::nullopt;
  std::string_view type = el.attr("type").value_or("paragraph");
  StyleKind kind;
  if (type == "paragraph") {
    const El* link = el.child("link");
    // A paragraph style counts as linked once its link element has a value; whether the named
    // style exists is not checked here.
    kind = (link && link->val()) ? StyleKind::Linked : StyleKind::Paragraph;
  } else if (type == "character") kind = StyleKind::Character;
  else if (type == "table") kind = StyleKind::Table;
  else if (type == "numbering") kind = StyleKind::Numbering;
  else {
    w.warn("docx.styles.kindDropped", "{part}: {kind} style {id} dropped",
           {{"part", part}, {"kind", std::string(type)}, {"id", base::debug_quoted(*id)}});
    return std::nullopt;
  }
  std::string ctx = part + " (style " + std::string(*id) + ")";
  auto name = child_val(el, "name");
  // A style without a name is known by its id.
  Style s = Style::new_(*id, name ? *name : std::string(*id), kind);
  s.based_on = child_val(el, "basedOn");
  s.next = child_val(el, "next");
  s.link = child_val(el, "link");
  s.default_ = on_attr(el, "default");
  s.custom_style = on_attr(el, "customStyle");
  s.q_format = child_toggle(el, "qFormat");
  s.hidden = child_toggle(el, "hidden");
  s.semi_hidden = child_toggle(el, "semiHidden");
  s.unhide_when_used = child_toggle(el, "unhideWhenUsed");
  s.auto_redefine = child_toggle(el, "autoRedefine");
  if (const El* u = el.child("uiPriority")) s.ui_priority = xml::attr_u32(*u, "val");
  TableStyle ts;
  // Lets the warning about table formatting on a non-table style wait until the loop is over, so
  // that several such children cause one warning.
  bool collected = false;  // cell or conditional formatting seen
  for (const El& c : el.elements()) {
    const std::string& n = c.name;
    if (n == "pPr") {
      s.paragraph = props::read_ppr(c, ctx, w);
      // A style inherits through basedOn, so a paragraph style reference inside its formatting is
      // removed and reported.
      if (s.paragraph.style) {
        s.paragraph.style.reset();
        w.warn("docx.styles.pStyleInStyle", "{ctx}: w:pStyle inside a style dropped", {{"ctx", ctx}});
      }
      if (s.paragraph.run) {
        s.paragraph.run.reset();
        w.warn("docx.styles.markFormatting", "{ctx}: paragraph mark formatting dropped", {{"ctx", ctx}});
      }
    } else if (n == "rPr") {
      s.run = props::read_rpr(c, ctx, w);
    } else if (n == "tblPr") {
      // Passed over for other kinds without setting collected, so this element alone does not lead
      // to the warning at the end.
      if (kind != StyleKind::Table) continue;
      ts.table = props::read_tbl_pr(c, ctx, w);
      ts.row_band_size = band_size(c, "tblStyleRowBandSize");
      ts.col_band_size = band_size(c, "tblStyleColBandSize");
    } else if (n == "tcPr") {
      ts.cell = props::read_tc_pr(c, ctx, w);
      collected = true;
    } else if (n == "trPr") {
      if (has_child_element(c))
        w.warn("docx.styles.tableRowFormatting", "{ctx}: table style row formatting dropped",
               {{"ctx", ctx}});
    } else if (n == "tblStylePr") {
      read_conditional(c, ts, ctx, w);
      collected = true;
    } else if (n == "name" || n == "next" || n == "link" || n == "basedOn" || n == "aliases" ||
               n == "hidden" || n == "locked" || n == "qFormat" || n == "uiPriority" ||
               n == "semiHidden" || n == "unhideWhenUsed" || n == "autoRedefine" ||
               n == "personal" || n == "personalCompose" || n == "personalReply" || n == "rsid") {
      // read above, or nothing the model keeps
    } else {
      w.warn("docx.styles.childDropped", "{ctx}: {name} dropped", {{"ctx", ctx}, {"name", c.qname()}});
    }
  }
  if (kind == StyleKind::Table) {
    // A table style without any table formatting leaves s.table unset rather than holding an empty
    // object.
    if (!ts.is_empty()) s.table = std::move(ts);
  } else if (collected) {
    w.warn("docx.styles.tableFormattingOnNonTable",
           "{ctx}: table formatting of a non-table style dropped", {{"ctx", ctx}});
  }
  return s;
}

}  // namespace

// Styles are kept in file order. XML that does not parse is returned as an error, while trouble
// with a single style costs just that style and adds a warning.
base::Result<StyleSheet, Error> read_styles(std::string_view bytes, std::string_view part,
                                            Warnings& w, const fmt_ooxml::xml::ParseLimits& limits) {
  BASE_TRY(root, xml::parse(bytes, part, limits));
  StyleSheet sheet;
  std::string p(part);
  base::HashSet<std::string> ids;
  for (const El& c : root.elements()) {
    if (c.name == "docDefaults") {
      std::string ctx = p + " (document defaults)";
      // Starts afresh, so a repeated docDefaults replaces the earlier one as a whole instead of
      // mixing with it.
      sheet.defaults = {};
      if (const El* rd = c.child("rPrDefault"))
        if (const El* r = rd->child("rPr")) sheet.defaults.run = props::read_rpr(*r, ctx, w);
      if (const El* pd = c.child("pPrDefault"))
        if (const El* pp = pd->child("pPr")) sheet.defaults.paragraph = props::read_ppr(*pp, ctx, w);
    } else if (c.name == "latentStyles") {
      sheet.latent = read_latent(c);
    } else if (c.name == "style") {
      auto s = read_style(c, p, w);
      if (!s) continue;
      // The first style with an id wins. The test comes after read_style, so a style dropped there
      // does not reserve its id: if a style "A" of unknown type is followed by a paragraph style
      // "A", the second is kept. A duplicate may still have added warnings about its own content.
      if (ids.count(s->id)) {
        w.warn("docx.styles.duplicateId", "{part}: duplicate style id {id} dropped",
               {{"part", p}, {"id", base::debug_quoted(s->id)}});
        continue;
      }
      ids.insert(s->id);
      sheet.styles.push_back(std::move(*s));
    } else {
      // Unknown children of the root are named in a warning and do not stop the read.
      w.warn("docx.styles.elementDropped", "{part}: {name} dropped", {{"part", p}, {"name", c.qname()}});
    }
  }
  return sheet;
}

}  // namespace fmt_docx::styles
