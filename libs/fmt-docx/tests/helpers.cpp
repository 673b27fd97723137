/*
 * Builds small docx packages in memory from a Spec, reads them back, and renders document models
 * as compact strings that tests compare whole. make_docx wraps the body XML, adds the related
 * parts and relationships to the main part and writes the package; read_ok passes those bytes to
 * the reader. describe and describe_inlines turn the resulting blocks into text, with describe
 * calling itself for table cells. Failures are recorded as non-fatal expectations, and a default
 * or empty value is returned so the calling test can go on.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include "fmt_ooxml/package.h"

namespace fmt_docx::test {

using fmt_ooxml::Package;
using fmt_ooxml::PartName;

// The root element declares the prefixes in kW, so snippets can use them freely. The inner text
// goes in unescaped and must be well-formed XML itself.
std::string wrap(const char* root, const std::string& inner) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:") + root + " " + kW + ">" + inner +
         "</w:" + root + ">";
}

std::string doc_xml(const std::string& body) { return wrap("document", "<w:body>" + body + "</w:body>"); }

std::vector<std::uint8_t> make_docx(const Spec& spec) {
  Package pkg;
  auto main = *PartName::new_("/word/document.xml");
  pkg.insert_part(main, spec.main_type, spec.raw_document ? spec.body : doc_xml(spec.body));
  pkg.package_relationships_mut().add_with_mode(
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
      "word/document.xml", false);
  fmt_ooxml::Relationships rels;
  // Relationships are added in list order, and the XML in the spec body refers to them by that
  // order: the first entry is rId1, the second rId2.
  for (const auto& r : spec.related) {
    rels.add_with_mode("http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + r.type,
                       r.target, r.external);
    // An external target or a no_part entry keeps its relationship but gets no part, which lets a
    // test point at something that is not in the package.
    if (r.external || r.no_part) continue;
    // Targets are resolved against the main part, so "styles.xml" ends up beside it as
    // /word/styles.xml.
    auto name = main.resolve(r.target);
    EXPECT_TRUE(name.has_value()) << r.target;
    if (name) pkg.insert_part(*name, r.content_type, r.data);
  }
  if (!rels.empty()) pkg.set_relationships(main, std::move(rels));
  // Extra parts get no relationship from here, so they are present in the package without being
  // linked to the main part.
  for (const auto& [n, t] : spec.extra_parts) pkg.insert_part(*PartName::new_(n), t, std::string("<x/>"));
  auto bytes = pkg.write();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

}  // namespace fmt_docx::test

namespace fmt_docx::test {

namespace mi = model_text::inline_;
namespace mb = model_text::block;

// Joins the pieces with "|". The separator is written before the kind is known, so an inline of a
// kind not handled below still leaves a mark between others: 'a'||'b'.
std::string describe_inlines(const std::vector<mi::Inline>& content) {
  std::string out;
  for (const auto& in : content) {
    if (!out.empty()) out += "|";
    if (const auto* r = in.get<mi::Run>()) {
      out += "'" + r->text + "'";
      if (r->style) out += "{s=" + *r->style + "}";
      if (r->hyperlink) out += "{link=" + r->hyperlink->target.href() + "}";
      // Prints for an explicit true; bold that is unset and bold that is false look the same.
      if (r->properties.bold == true) out += "{b}";
    } else if (const auto* b = in.get<mi::Break>()) {
      out += b->kind == mi::BreakKind::PageBreak ? "<page>" : b->kind == mi::BreakKind::ColumnBreak ? "<col>" : "<br>";
    } else if (const auto* f = in.get<mi::Field>()) {
      out += "F(" + f->kind.instruction() + ")=" + f->result;
    } else if (const auto* n = in.get<mi::NoteReference>()) {
      out += (n->kind == mi::NoteKind::Footnote ? "fn" : "en") + std::to_string(n->id);
    } else if (const auto* cs = in.get<mi::CommentStart>()) {
      out += "cs" + std::to_string(cs->id);
    } else if (const auto* ce = in.get<mi::CommentEnd>()) {
      out += "ce" + std::to_string(ce->id);
    } else if (const auto* bs = in.get<mi::BookmarkStart>()) {
      out += "bs(" + bs->name + "," + std::to_string(bs->id) + ")";
    } else if (const auto* be = in.get<mi::BookmarkEnd>()) {
      out += "be(" + std::to_string(be->id) + ")";
    } else if (const auto* im = in.get<mi::Image>()) {
      out += "img(" + std::to_string(im->media) + ")";
    } else if (const auto* d = in.drawing()) {
      // The kind is printed as the enum's number, so expected strings such as drw(1,0) change if
      // the enumerators are reordered.
      out += "drw(" + std::to_string(static_cast<int>(d->kind)) + "," + std::to_string(d->children.size()) + ")";
    }
  }
  return out;
}

// Table rows are separated by "/" and cells by ",". A nested table is described inside its cell's
// parentheses, with the newlines between its blocks kept. An empty paragraph gives "P:".
std::string describe(const std::vector<mb::Block>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += "\n";
    if (const auto* p = b.paragraph()) {
      out += "P:" + describe_inlines(p->content);
    } else if (const auto* t = b.table()) {
      out += "T[";
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        if (r) out += "/";
        for (std::size_t c = 0; c < t->rows[r].cells.size(); ++c) {
          const auto& cell = t->rows[r].cells[c];
          if (c) out += ",";
          out += "(" + describe(cell.blocks) + ")";
          if (cell.grid_span != 1) out += "*" + std::to_string(cell.grid_span);
          // "^" marks the cell that starts a vertical merge and "v" a cell that continues it.
          if (cell.v_merge) out += cell.v_merge == mb::VMerge::Restart ? "^" : "v";
        }
      }
      out += "]";
    } else if (const auto* toc = b.toc()) {
      out += "TOC(" + std::to_string(toc->min_level) + "-" + std::to_string(toc->max_level) + ")";
      // The page is printed when the entry has one, so "[Notes:2]" and "[Details]" differ in that.
      for (const auto& e : toc->entries)
        out += "[" + e.text + (e.page ? ":" + std::to_string(*e.page) : "") + "]";
    }
  }
  return out;
}

ReadResult read_ok(const Spec& spec) {
  auto bytes = make_docx(spec);
  auto r = read::read_with_context(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  if (!r) return ReadResult{};
  return std::move(*r);
}

// Each line ends in a newline, so an empty result means that there were no lines at all.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace fmt_docx::test
