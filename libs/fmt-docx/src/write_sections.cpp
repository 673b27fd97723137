// One section as a w:sectPr fragment.
#include "fmt_docx/props_write.h"
#include "fmt_docx/write_parts.h"

namespace fmt_docx::sections {

namespace ms = model_text::section;
using fmt_ooxml::xml::XmlOut;
using props::AttrList;

namespace {
// The enum value is the index, so the order of the names has to follow the declaration order of
// HeaderSlot.
std::string_view slot_name(HeaderSlot s) {
  static constexpr std::string_view kNames[] = {"default", "first", "even"};
  return kNames[static_cast<std::size_t>(s)];
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

// Absent numbering and numbering left at its defaults both write nothing, so the section has no
// empty el. Only the two restart values tested below have an element; any other is left to the
// default by omission.
void write_note_pr(XmlOut& out, std::string_view el, const std::optional<ms::NoteNumbering>& nn) {
  if (!nn || nn->is_default()) return;
  out.start(el);
  if (nn->format) out.empty("w:numFmt", {{"w:val", numbering::kind_name(*nn->format)}});
  if (nn->start) {
    auto s = n(*nn->start);
    out.empty("w:numStart", {{"w:val", s}});
  }
  if (nn->restart == ms::NoteRestart::EachSection) out.empty("w:numRestart", {{"w:val", "eachSect"}});
  if (nn->restart == ms::NoteRestart::EachPage) out.empty("w:numRestart", {{"w:val", "eachPage"}});
  out.end(el);
}

std::string write_sect_pr(const Section& s, const std::vector<HeaderReference>& refs) {
  XmlOut out;
  // Whatever XmlOut put in its buffer on construction ends here. The return statement cuts that
  // prefix off, so this has to be read before the first start().
  std::size_t skip = out.buffer().size();  // a fragment: no declaration
  out.start("w:sectPr");
  // Two passes put all headers before all footers, and refs keeps its own order within each pass.
  for (bool footer : {false, true}) {
    for (const auto& r : refs) {
      if (r.footer != footer) continue;
      out.empty(footer ? "w:footerReference" : "w:headerReference",
                {{"w:type", slot_name(r.slot)}, {"r:id", r.id}});
    }
  }
  write_note_pr(out, "w:footnotePr", s.footnotes);
  write_note_pr(out, "w:endnotePr", s.endnotes);
  // The children go out in the order the w:sectPr schema sequence asks for, so a new element needs
  // its proper place among them. The empty first name is a placeholder for NextPage, which the
  // test below keeps from being written.
  static constexpr std::string_view kType[] = {"", "continuous", "evenPage", "oddPage"};
  if (s.kind != ms::SectionKind::NextPage)
    out.empty("w:type", {{"w:val", kType[static_cast<std::size_t>(s.kind)]}});
  const auto& p = s.page;
  AttrList sz;
  sz.add("w:w", n(p.width.value)).add("w:h", n(p.height.value));
  if (p.landscape) sz.add("w:orient", "landscape");
  sz.empty_el(out, "w:pgSz");
  AttrList mar;
  // The gutter is a fixed zero, not a value taken from the page.
  mar.add("w:top", n(p.top.value))
      .add("w:right", n(p.right.value))
      .add("w:bottom", n(p.bottom.value))
      .add("w:left", n(p.left.value))
      .add("w:header", n(p.header.value))
      .add("w:footer", n(p.footer.value))
      .add("w:gutter", "0");
  mar.empty_el(out, "w:pgMar");
  // Either value alone is enough for the element, and the one that is unset leaves its attribute
  // out.
  if (s.page_start || s.page_format) {
    AttrList a;
    if (s.page_format) a.add("w:fmt", std::string(numbering::kind_name(*s.page_format)));
    if (s.page_start) a.add("w:start", n(*s.page_start));
    a.empty_el(out, "w:pgNumType");
  }
  const auto& c = s.columns;
  if (!c.is_single()) {
    AttrList a;
    if (c.space) a.add("w:space", n(c.space->value));
    if (c.count >= 2) a.add("w:num", n(c.count));
    if (c.separator) a.add("w:sep", "1");
    // Individual widths are written only when there is exactly one per column. With a count of 3
    // but two widths, the else branch writes w:num="3" and no w:col children.
    if (!c.equal_width && c.count >= 2 && c.widths.size() == c.count) {
      a.add("w:equalWidth", "0");
      a.start(out, "w:cols");
      for (std::size_t i = 0; i < c.widths.size(); ++i) {
        AttrList col;
        col.add("w:w", n(c.widths[i].width.value));
        // The space follows a column, so the last one has none: three widths give two w:space
        // attributes.
        if (i + 1 < c.widths.size()) col.add("w:space", n(c.widths[i].space.value));
        col.empty_el(out, "w:col");
      }
      out.end("w:cols");
    } else {
      a.empty_el(out, "w:cols");
    }
  }
  if (s.title_page) out.empty("w:titlePg");
  out.end("w:sectPr");
  return out.buffer().substr(skip);
}

}  // namespace fmt_docx::sections
