// Section properties.
#include "fmt_docx/sections.h"

#include <string>

#include "base/debug_string.h"
#include "fmt_docx/numbering.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::sections {

using core_model::units::Twips;
using fmt_ooxml::xml::El;
using model_text::section::ColumnWidth;
using model_text::section::Columns;
using model_text::section::NoteNumbering;
using model_text::section::NoteRestart;
using model_text::section::SectionKind;

// Twips are 1/1440 inch, so this is an A4 sheet (210 by 297 mm) with margins of one inch. It is
// also the starting point of read_sect_pr, and so decides what a section without pgSz or pgMar
// looks like.
model_text::page::PageSetup default_page() {
  model_text::page::PageSetup p;
  p.width = Twips(11906);
  p.height = Twips(16838);
  p.top = p.right = p.bottom = p.left = Twips(1440);
  p.header = p.footer = Twips(708);
  return p;
}

namespace {

// A missing or unreadable attribute leaves out untouched, so the default page value survives a
// partly filled element.
void set_length(const El& el, std::string_view key, Twips& out) {
  if (auto a = el.attr(key))
    if (auto v = xml::parse_twips(*a)) out = Twips(*v);
}

// Columns have no earlier value to fall back on, so a missing or unreadable length becomes 0 here.
Twips length_or_zero(const El& el, std::string_view key) {
  auto a = el.attr(key);
  return Twips(a ? xml::parse_twips(*a).value_or(0) : 0);
}

void dropped(Warnings& w, const std::string& name) {
  w.warn("docx.section.propertyDropped", "section: {name} dropped", {{"name", name}});
}

// An explicit num decides the count, otherwise the col children do, held between 1 and 45 so that
// it fits the 8-bit field. Without a valid equalWidth, columns are equal just when no col is
// listed. Own widths are kept if there is one for each column: num 3 with two col children and
// equalWidth off falls back to three equal columns.
Columns read_cols(const El& el) {
  Columns c;
  std::vector<ColumnWidth> widths;
  for (const El& col : el.elements())
    if (col.name == "col") widths.push_back({length_or_zero(col, "w"), length_or_zero(col, "space")});
  auto num = xml::attr_u32(el, "num");
  auto eq_attr = el.attr("equalWidth");
  std::optional<bool> eq = eq_attr ? xml::strict_bool(*eq_attr) : std::nullopt;
  bool equal = eq ? *eq : widths.empty();
  std::size_t count;
  if (num) count = *num == 0 ? 1 : *num > 45 ? 45 : *num;
  else if (equal || widths.empty()) count = 1;
  else count = widths.size() > 45 ? 45 : widths.size();
  c.count = static_cast<std::uint8_t>(count);
  if (auto s = el.attr("space"))
    if (auto v = xml::parse_twips(*s)) c.space = Twips(*v);
  auto sep = el.attr("sep");
  c.separator = sep && xml::strict_bool(*sep) == true;
  if (!equal && widths.size() == count) {
    c.equal_width = false;
    c.widths = std::move(widths);
  } else {
    c.equal_width = true;
  }
  return c;
}

std::optional<NoteNumbering> read_note_pr(const El& el, Warnings& w) {
  NoteNumbering n;
  std::string parent = el.qname();
  for (const El& c : el.elements()) {
    if (c.name == "numFmt") {
      auto v = c.val().value_or("");
      n.format = numbering::number_format(v);
      // The format stays unset when the name is unknown, and the warning quotes the value that was
      // lost.
      if (!n.format) dropped(w, parent + "/" + c.qname() + " " + base::debug_quoted(v));
    } else if (c.name == "numStart") {
      n.start = xml::attr_u32(c, "val");
    } else if (c.name == "numRestart") {
      auto v = c.val();
      // A missing or unknown value counts as continuous numbering.
      n.restart = v == std::optional<std::string_view>("eachSect")   ? NoteRestart::EachSection
                  : v == std::optional<std::string_view>("eachPage") ? NoteRestart::EachPage
                                                                     : NoteRestart::Continuous;
    } else if (c.name == "pos") {
      auto v = c.val();
      // The position is not stored in the section. The three known values pass silently, and
      // another value is reported; the endnote position of the document is read from the settings
      // part instead.
      if (v && *v != "docEnd" && *v != "sectEnd" && *v != "pageBottom")
        dropped(w, parent + "/" + c.qname());
    } else {
      dropped(w, parent + "/" + c.qname());
    }
  }
  return n.non_default();
}

}  // namespace

// Starts from the default page and overwrites what the children give, so a repeated element
// replaces the values it sets. Header and footer references come back as bare relationship ids in
// file order; the caller has to resolve them and read the parts. index is stored as the section's
// number.
std::pair<Section, std::vector<HeaderReference>> read_sect_pr(const El& sect_pr, std::uint32_t index,
                                                              Warnings& w) {
  Section s = Section::new_(index, default_page());
  std::vector<HeaderReference> refs;
  for (const El& c : sect_pr.elements()) {
    const std::string& n = c.name;
    if (n == "pgSz") {
      set_length(c, "w", s.page.width);
      set_length(c, "h", s.page.height);
      // Orientation sets the flag alone; width and height are taken as written and are not
      // swapped.
      s.page.landscape = c.attr("orient") == std::optional<std::string_view>("landscape");
    } else if (n == "pgMar") {
      set_length(c, "top", s.page.top);
      set_length(c, "right", s.page.right);
      set_length(c, "bottom", s.page.bottom);
      set_length(c, "left", s.page.left);
      set_length(c, "header", s.page.header);
      set_length(c, "footer", s.page.footer);
      if (auto g = c.attr("gutter"))
        if (auto v = xml::parse_twips(*g); v && *v != 0)
          w.warn("docx.section.gutter", "section: gutter margin dropped");
    } else if (n == "cols") {
      s.columns = read_cols(c);
    } else if (n == "type") {
      auto v = c.val();
      if (v == std::optional<std::string_view>("continuous")) s.kind = SectionKind::Continuous;
      else if (v == std::optional<std::string_view>("evenPage")) s.kind = SectionKind::EvenPage;
      else if (v == std::optional<std::string_view>("oddPage")) s.kind = SectionKind::OddPage;
      else if (v == std::optional<std::string_view>("nextColumn")) {
        s.kind = SectionKind::Continuous;
        w.warn("docx.section.columnBreak", "section: column break section read as continuous");
      } else s.kind = SectionKind::NextPage;
    } else if (n == "titlePg") {
      s.title_page = xml::toggle(c);
    } else if (n == "pgNumType") {
      s.page_start = xml::attr_u32(c, "start");
      // Cleared first, so a repeated pgNumType without fmt does not keep the format of the one
      // before.
      s.page_format.reset();
      if (auto f = c.attr("fmt")) {
        s.page_format = numbering::number_format(*f);
        if (!s.page_format)
          w.warn("docx.section.pageNumberFormat", "section: page number format {format} read as decimal",
                 {{"format", base::debug_quoted(*f)}});
      }
      if (c.attr("chapStyle"))
        w.warn("docx.section.chapterNumbers", "section: chapter numbers in page numbers dropped");
    } else if (n == "footnotePr") {
      s.footnotes = read_note_pr(c, w);
    } else if (n == "endnotePr") {
      s.endnotes = read_note_pr(c, w);
    } else if (n == "headerReference" || n == "footerReference") {
      auto t = c.attr("type");
      HeaderSlot slot;
      if (!t || *t == "default") slot = HeaderSlot::Default;
      else if (*t == "first") slot = HeaderSlot::First;
      else if (*t == "even") slot = HeaderSlot::Even;
      else {
        w.warn("docx.section.unknownHeaderType", "section: header/footer of unknown type dropped");
        // Goes on with the next child, so the reference is dropped and the rest of the section is
        // still read.
        continue;
      }
      auto id = c.attr("id");
      if (!id) continue;
      // Two references to the same slot are both returned; the reader fills slots in this order,
      // so the later one stays.
      refs.push_back({n == "footerReference", slot, std::string(*id)});
    } else if (n == "bidi" || n == "rtlGutter") {
      // Reported when switched on; an explicit off says the same as leaving it out.
      if (xml::toggle(c)) dropped(w, c.qname());
    } else if (n == "textDirection") {
      auto v = c.val();
      // Both accepted values mean ordinary horizontal text, so dropping them changes nothing.
      if (!(v == std::optional<std::string_view>("tb") || v == std::optional<std::string_view>("lrTb")))
        dropped(w, c.qname());
    } else if (n == "docGrid" || n == "formProt" || n == "noEndnote" || n == "printerSettings" ||
               n == "sectPrChange") {
      // nothing the model keeps
    } else {
      dropped(w, c.qname());
    }
  }
  return {std::move(s), std::move(refs)};
}

}  // namespace fmt_docx::sections
