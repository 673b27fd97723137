// Paragraphs, runs, fields, links, marks and tables of one part.
#include <algorithm>

#include "fmt_docx/props_write.h"
#include "part_writer.h"
#include "unicode/unicode.h"

namespace fmt_docx::write {

namespace mp = model_text::props;
namespace ms = model_text::style;
using model_text::link::Hyperlink;

// Every map holds pointers into d, so the document must stay alive and unchanged while the indexes
// are in use. For the maps filled with emplace, a repeated id keeps its first entry.
Indexes::Indexes(const md::Document& d) {
  for (const auto& n : d.notes) notes.emplace(n.id, &n);
  for (const auto& c : d.comments) {
    comments.emplace(c.id, &c);
    // A thread lists the comment itself and its direct replies. With comment 1 and comment 2 whose
    // parent is 1, threads[1] holds both and threads[2] holds just comment 2.
    threads[c.id].push_back(&c);
    // A comment that names itself as parent is not added again, or its markers would be written
    // twice.
    if (c.parent && *c.parent != c.id) threads[*c.parent].push_back(&c);
  }
  for (const auto& s : d.styles.styles) styles.emplace(s.id, &s);
  auto it = styles.find("CommentReference");
  // A style with this id but another kind does not count, because a run can refer to a character
  // style only.
  comment_reference_style = it != styles.end() && it->second->kind == ms::StyleKind::Character;
}

PartWriter::PartWriter(const md::Document& doc, const Indexes& idx,
                       const core_model::color::ColorScheme& theme, Shared& shared,
                       std::int32_t text_width, fmt_ooxml::Relationships r)
    : rels(std::move(r)), doc_(doc), idx_(idx), theme_(theme), shared_(shared), text_width_(text_width) {}

// Consumes the writer. The relationships are collected while the XML is being written, so the pair
// is complete only after the last block.
std::pair<fmt_ooxml::Bytes, fmt_ooxml::Relationships> PartWriter::finish() && {
  return {std::move(xml).finish(), std::move(rels)};
}

// Writes a block list in order and stops at the first failure, leaving the XML as far as it got.
// The caller must then discard the part.
base::Result<void, Error> PartWriter::blocks(const std::vector<mb::Block>& list) {
  for (const auto& b : list) {
    if (const auto* p = b.paragraph()) {
      BASE_TRY_VOID(paragraph(*p, std::nullopt));
    } else if (const auto* t = b.table()) {
      BASE_TRY_VOID(table(*t));
    } else if (const auto* c = b.toc()) {
      toc(*c);
    }
  }
  // The list has to end in a paragraph. An empty list, or one ending in a table or a contents
  // block, gets one empty paragraph added; a list already ending in a paragraph is left alone.
  if (list.empty() || !list.back().paragraph()) xml.empty("w:p");
  return {};
}

namespace {
// Unicode white space, which is wider than ASCII: the no-break space and the ideographic space
// count too. text() tests both ends of a piece with it.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Writes a run holding a single reference mark. The id is given for a commentReference in the text
// and left out for the annotationRef inside the comment itself.
void comment_ref_run(fmt_ooxml::xml::XmlOut& xml, bool styled, std::string_view el,
                     std::optional<std::string_view> id) {
  xml.start("w:r");
  if (styled) {
    xml.start("w:rPr");
    xml.empty("w:rStyle", {{"w:val", "CommentReference"}});
    xml.end("w:rPr");
  }
  if (id) {
    xml.empty(el, {{"w:id", *id}});
  } else {
    xml.empty(el);
  }
  xml.end("w:r");
}
}  // namespace

// Readers may trim white space that is not marked as preserved. "a b" needs no mark, while " a",
// "a " and "a  b" with two inner spaces do. An empty piece writes nothing, so two control
// characters in a row leave no empty w:t between them.
void PartWriter::text(std::string_view piece) {
  if (piece.empty()) return;
  auto cs = unicode::decode_utf8(piece);
  bool preserve = !cs.empty() && (is_white(cs.front()) || is_white(cs.back()));
  if (!preserve) preserve = piece.find("  ") != std::string_view::npos;
  if (preserve) {
    xml.text_el("w:t", {{"xml:space", "preserve"}}, piece);
  } else {
    xml.text_el("w:t", {}, piece);
  }
}

// Needs an open w:r. Plain characters gather in piece, and each special character first flushes
// them and then writes its own element, which keeps the order: "a\tb" becomes the text a, a w:tab
// and the text b.
void PartWriter::run_text(std::string_view s) {
  std::string piece;
  std::size_t i = 0;
  auto flush = [&] {
    text(piece);
    piece.clear();
  };
  while (i < s.size()) {
    auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the UTF-8 sequence, so a multi-byte character is compared
    // and copied whole.
    std::size_t w = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the string takes just the bytes that are left, which keeps
    // i from passing the end.
    if (i + w > s.size()) w = s.size() - i;
    std::string_view ch = s.substr(i, w);
    i += w;
    if (ch == "\t") { flush(); xml.empty("w:tab"); continue; }
    if (ch == "\n" || ch == "\v") { flush(); xml.empty("w:br"); continue; }
    if (ch == "\f") { flush(); xml.empty("w:br", {{"w:type", "page"}}); continue; }
    if (ch == "\x0e") { flush(); xml.empty("w:br", {{"w:type", "column"}}); continue; }
    // Dropping the carriage return makes "\r\n" one break instead of two.
    if (ch == "\r") continue;
    // These two are the UTF-8 bytes of U+00AD and U+2011, which WordprocessingML writes as
    // elements of their own.
    if (ch == "\xC2\xAD") { flush(); xml.empty("w:softHyphen"); continue; }
    if (ch == "\xE2\x80\x91") { flush(); xml.empty("w:noBreakHyphen"); continue; }
    piece.append(ch);
  }
  flush();
}

// Turns a style id into one that w:rStyle can name: a character style gives its own id and a
// linked style gives the id in its link. Unknown ids and other kinds give nothing, so the run goes
// out without a style. The view points into the indexed style and lives as long as the document.
std::optional<std::string_view> PartWriter::run_style(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  auto it = idx_.styles.find(*id);
  if (it == idx_.styles.end()) return std::nullopt;
  const auto* s = it->second;
  if (s->kind == ms::StyleKind::Character) return std::string_view(s->id);
  if (s->kind == ms::StyleKind::Linked && s->link) return std::string_view(*s->link);
  return std::nullopt;
}

void PartWriter::run(const mi::Run& r) {
  // A run without text leaves no trace, even if it has properties or a style. toc() relies on this
  // for entries without a page number.
  if (r.text.empty()) return;
  xml.start("w:r");
  props::write_rpr_styled(xml, r.properties, theme_, run_style(r.style));
  run_text(r.text);
  xml.end("w:r");
}

// Uses the named reference style when the document has it as a character style. Otherwise the mark
// is raised directly with superscript, unless the run already sets a vertical alignment of its
// own.
void PartWriter::reference_rpr(mi::NoteKind kind, const core_model::run::RunProperties& rpr) {
  std::string_view name = kind == mi::NoteKind::Footnote ? "FootnoteReference" : "EndnoteReference";
  auto it = idx_.styles.find(name);
  bool counts = it != idx_.styles.end() && it->second->kind == ms::StyleKind::Character;
  auto copy = rpr;
  if (!counts && !copy.vert_align) copy.vert_align = core_model::run::VertAlign::Superscript;
  props::write_rpr_styled(xml, copy, theme_, counts ? std::optional<std::string_view>(name) : std::nullopt);
}

// Opens the link in one of two forms and leaves it open, so the runs written next become its
// content. Each call needs a close_link() with the same link, since as_field decides there which
// form is closed.
void PartWriter::open_link(const Hyperlink& h) {
  if (!h.as_field) {
    props::AttrList a;
    // A bookmark target is named directly by w:anchor. Other targets need a relationship in this
    // part, and the element carries just its id.
    if (const auto* b = h.target.bookmark()) {
      a.add("w:anchor", b->name);
    } else {
      const auto& rel = rels.add_with_mode(
          "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
          h.target.href(), true);
      a.add("r:id", rel.id);
    }
    if (h.tooltip) a.add("w:tooltip", *h.tooltip);
    a.add("w:history", "1");
    a.start(xml, "w:hyperlink");
    return;
  }
  // The field form is a begin mark, the instruction and a separate mark, each in its own run. What
  // follows is the field result until close_link() writes the end mark.
  xml.start("w:r");
  xml.empty("w:fldChar", {{"w:fldCharType", "begin"}});
  xml.end("w:r");
  xml.start("w:r");
  xml.text_el("w:instrText", {{"xml:space", "preserve"}}, " " + h.field_instruction() + " ");
  xml.end("w:r");
  xml.start("w:r");
  xml.empty("w:fldChar", {{"w:fldCharType", "separate"}});
  xml.end("w:r");
}

void PartWriter::close_link(const Hyperlink& h) {
  if (!h.as_field) {
    xml.end("w:hyperlink");
    return;
  }
  xml.start("w:r");
  xml.empty("w:fldChar", {{"w:fldCharType", "end"}});
  xml.end("w:r");
}

void PartWriter::field(const mi::Field& f) {
  std::string instr = " " + f.kind.instruction() + " ";
  if (f.locked) {
    xml.start("w:fldSimple", {{"w:instr", instr}, {"w:fldLock", "1"}});
  } else {
    xml.start("w:fldSimple", {{"w:instr", instr}});
  }
  // The result run is left out only if there is neither text nor formatting. An empty result with
  // formatting still gets a run, which keeps that formatting in the file.
  if (!f.result.empty() || !f.properties.is_empty()) {
    xml.start("w:r");
    props::write_rpr_styled(xml, f.properties, theme_, std::nullopt);
    run_text(f.result);
    xml.end("w:r");
  }
  xml.end("w:fldSimple");
}

void PartWriter::note_reference(const mi::NoteReference& n) {
  auto it = idx_.notes.find(n.id);
  // A reference is dropped without an error if its note is unknown, is of the other kind or was
  // given no id in shared_. This avoids a mark that points at nothing.
  if (it == idx_.notes.end() || it->second->kind != n.kind) return;
  auto id = shared_.note_ids.find(n.id);
  if (id == shared_.note_ids.end()) return;
  xml.start("w:r");
  reference_rpr(n.kind, n.properties);
  // The written id is the one assigned in shared_.note_ids, not the id of the model.
  auto text = std::to_string(id->second);
  xml.empty(n.kind == mi::NoteKind::Footnote ? "w:footnoteReference" : "w:endnoteReference",
            {{"w:id", text}});
  xml.end("w:r");
}

void PartWriter::comment_marker(std::uint32_t id, bool start) {
  auto it = idx_.comments.find(id);
  // Markers of a reply are skipped here, because the loop below writes them together with those of
  // the parent. For a comment 1 with reply 2, the start of 1 writes range starts for 1 and 2 at
  // the same place.
  if (it == idx_.comments.end() || it->second->parent) return;
  auto th = idx_.threads.find(id);
  if (th == idx_.threads.end()) return;
  for (const auto* c : th->second) {
    auto cid = std::to_string(c->id);
    if (start) {
      xml.empty("w:commentRangeStart", {{"w:id", cid}});
    } else {
      xml.empty("w:commentRangeEnd", {{"w:id", cid}});
      // The flag leaves out just the reference runs; the range marks are still written.
      if (!suppress_comment_refs)
        comment_ref_run(xml, idx_.comment_reference_style, "w:commentReference", cid);
    }
  }
}

// Writes one w:p, with the section properties inside its w:pPr when sect is given. On failure the
// element stays open, so the output cannot be used any further.
base::Result<void, Error> PartWriter::paragraph(const mb::Paragraph& p, std::optional<std::string_view> sect) {
  if (tagged_para_id && tagged_paragraph == p.id) {
    xml.start("w:p", {{"w14:paraId", *tagged_para_id}, {"w14:textId", "77777777"}});
  } else {
    xml.start("w:p");
  }
  props::write_ppr_sect(xml, p.properties, theme_, sect);
  if (annotation_ref_pending) {
    // Both pending marks are cleared before they are written, so just the first paragraph that
    // comes along carries them. If the content starts with a table, that is the first paragraph
    // within its cells.
    annotation_ref_pending = false;
    comment_ref_run(xml, idx_.comment_reference_style, "w:annotationRef", std::nullopt);
  }
  if (pending_note_ref) {
    auto kind = *pending_note_ref;
    pending_note_ref.reset();
    xml.start("w:r");
    reference_rpr(kind, {});
    xml.empty(kind == mi::NoteKind::Footnote ? "w:footnoteRef" : "w:endnoteRef");
    xml.end("w:r");
  }
  const std::pair<std::uint32_t, std::string>* heading = nullptr;
  // The bookmark encloses the whole heading. toc() looks up the same map by the paragraph id and
  // links to this name.
  if (auto h = shared_.heading_bookmarks.find(p.id); h != shared_.heading_bookmarks.end()) {
    heading = &h->second;
    auto id = std::to_string(heading->first);
    xml.empty("w:bookmarkStart", {{"w:id", id}, {"w:name", heading->second}});
  }
  const Hyperlink* open = nullptr;
  for (const auto& in : p.content) {
    const auto& v = in.value();
    const auto* r = std::get_if<mi::Run>(&v);
    bool marker = std::holds_alternative<mi::CommentStart>(v) || std::holds_alternative<mi::CommentEnd>(v) ||
                  std::holds_alternative<mi::BookmarkStart>(v) || std::holds_alternative<mi::BookmarkEnd>(v);
    // Neighbouring runs with equal links share one link element. Comment and bookmark markers do
    // not interrupt it, so a linked run, a comment end and a run with the same link give one link.
    // Other content, or a run with a different link, closes it first.
    bool same = r && r->hyperlink && open && *r->hyperlink == *open;
    if (open && !same && !marker) {
      close_link(*open);
      open = nullptr;
    }
    if (r && r->hyperlink && !open) {
      // Points into p.content, so the link is not copied and stays valid until the loop is over.
      open = &*r->hyperlink;
      open_link(*open);
    }
    // Starts as success; only pictures and drawings can change it, as the other kinds of inline
    // content have no failure to report.
    base::Result<void, Error> done;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, mi::Run>) {
            run(x);
          } else if constexpr (std::is_same_v<T, mi::Image>) {
            done = picture(x);
          } else if constexpr (std::is_same_v<T, model_text::Box<model_text::drawing::Drawing>>) {
            if (x.get()) done = drawing(*x);
          } else if constexpr (std::is_same_v<T, mi::Break>) {
            xml.start("w:r");
            if (x.kind == mi::BreakKind::PageBreak) xml.empty("w:br", {{"w:type", "page"}});
            else if (x.kind == mi::BreakKind::ColumnBreak) xml.empty("w:br", {{"w:type", "column"}});
            else xml.empty("w:br");
            xml.end("w:r");
          } else if constexpr (std::is_same_v<T, mi::Field>) {
            field(x);
          } else if constexpr (std::is_same_v<T, mi::NoteReference>) {
            note_reference(x);
          } else if constexpr (std::is_same_v<T, mi::CommentStart>) {
            comment_marker(x.id, true);
          } else if constexpr (std::is_same_v<T, mi::CommentEnd>) {
            comment_marker(x.id, false);
          } else if constexpr (std::is_same_v<T, mi::BookmarkStart>) {
            auto id = std::to_string(x.id);
            xml.empty("w:bookmarkStart", {{"w:id", id}, {"w:name", x.name}});
          } else if constexpr (std::is_same_v<T, mi::BookmarkEnd>) {
            auto id = std::to_string(x.id);
            xml.empty("w:bookmarkEnd", {{"w:id", id}});
          }
        },
        v);
    // A picture without its media ends the paragraph where it stands.
    if (!done) return done;
  }
  // The link must be closed before the heading bookmark and the paragraph end, or a w:hyperlink
  // would still be open at the end of w:p.
  if (open) close_link(*open);
  if (heading) {
    auto id = std::to_string(heading->first);
    xml.empty("w:bookmarkEnd", {{"w:id", id}});
  }
  xml.end("w:p");
  return {};
}

base::Result<void, Error> PartWriter::table(const mb::Table& t) {
  // The level counter is shared with enter(), so tables, text boxes and group members nested in
  // each other all count towards one limit.
  if (depth_ >= model_text::kMaxNesting)
    return base::Err(Error::invalid("document nests deeper than 64 levels"));
  // A table without a single cell writes nothing at all, not even an empty w:tbl.
  bool any = std::any_of(t.rows.begin(), t.rows.end(), [](const mb::TableRow& r) { return !r.cells.empty(); });
  if (!any) return {};
  const std::size_t n = t.grid_cols();
  const std::size_t c = std::max<std::size_t>(n, 1);
  std::vector<std::int32_t> grid;
  if (!t.properties.grid.empty()) {
    for (auto w : t.properties.grid) grid.push_back(std::max(w.value, 0));
  } else {
    // Without a stored grid, the first row can supply the widths, provided it has one cell for
    // each column and every cell has a fixed width.
    bool from_row = !t.rows.empty() && t.rows.front().cells.size() == c;
    if (from_row) {
      for (const auto& cell : t.rows.front().cells) {
        const auto* d = cell.properties.width ? std::get_if<mp::Width::Dxa>(&cell.properties.width->value()) : nullptr;
        if (!d) {
          // One cell without a fixed width discards the widths gathered so far, and the columns
          // are shared out evenly below.
          from_row = false;
          grid.clear();
          break;
        }
        grid.push_back(std::max(d->value.value, 0));
      }
    }
    if (!from_row) {
      // Even split of the text width: 9000 twips over 4 columns give 2250 each. Raising the total
      // to at least the column count keeps each column at 1 or more when the text width is zero or
      // negative.
      std::int64_t w = std::max<std::int64_t>(text_width_, static_cast<std::int64_t>(c));
      grid.assign(c, static_cast<std::int32_t>(std::min<std::int64_t>(w / static_cast<std::int64_t>(c), INT32_MAX)));
    }
  }
  ++depth_;
  xml.start("w:tbl");
  props::write_tbl_pr(xml, t.properties, theme_, std::nullopt, std::nullopt);
  xml.start("w:tblGrid");
  for (auto w : grid) {
    auto s = std::to_string(w);
    xml.empty("w:gridCol", {{"w:w", s}});
  }
  xml.end("w:tblGrid");
  for (const auto& row : t.rows) {
    // A row without cells is skipped, so the file can have fewer rows than the model.
    if (row.cells.empty()) continue;
    xml.start("w:tr");
    const auto& rp = row.properties;
    if (!rp.is_empty()) {
      xml.start("w:trPr");
      if (rp.cant_split) xml.empty("w:cantSplit");
      if (rp.height) {
        auto h = std::to_string(rp.height->value.value);
        xml.empty("w:trHeight", {{"w:val", h}, {"w:hRule", rp.height->exact ? "exact" : "atLeast"}});
      }
      if (rp.header) xml.empty("w:tblHeader");
      xml.end("w:trPr");
    }
    std::size_t col = 0;
    for (const auto& cell : row.cells) {
      const std::size_t s = cell.span();
      xml.start("w:tc");
      auto cp = cell.properties;
      // A cell without a width gets the sum of the grid columns it covers. With a grid of 2000,
      // 3000 and 1000, a cell at column 1 spanning 2 gets 4000. A cell that reaches past the grid
      // stays without a width. Only the local copy of the properties is changed.
      if (!cp.width && col + s <= grid.size()) {
        std::int64_t sum = 0;
        for (std::size_t k = col; k < col + s; ++k) sum += grid[k];
        cp.width = mp::Width::Dxa{core_model::units::Twips(static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX)))};
      }
      props::write_tc_pr(xml, cp, cell.grid_span, cell.v_merge, theme_);
      for (const auto& b : cell.blocks) {
        if (const auto* p = b.paragraph()) {
          auto r = paragraph(*p, std::nullopt);
          // No guard object restores the level here, so each early return has to give it back by
          // hand.
          if (!r) { --depth_; return r; }
        } else if (const auto* nt = b.table()) {
          auto r = table(*nt);
          if (!r) { --depth_; return r; }
        } else if (const auto* c = b.toc()) {
          toc(*c);
        }
      }
      xml.end("w:tc");
      col += s;
    }
    xml.end("w:tr");
  }
  xml.end("w:tbl");
  --depth_;
  return {};
}

namespace {
void fld_char(fmt_ooxml::xml::XmlOut& xml, std::string_view type) {
  xml.start("w:r");
  xml.empty("w:fldChar", {{"w:fldCharType", type}});
  xml.end("w:r");
}
void instr(fmt_ooxml::xml::XmlOut& xml, std::string_view text) {
  xml.start("w:r");
  xml.text_el("w:instrText", {{"xml:space", "preserve"}}, text);
  xml.end("w:r");
}
}  // namespace

// Writes the contents block as a TOC field within a content control. The entries from the model
// are the stored result of the field, so a reader can show them without updating it.
void PartWriter::toc(const mb::Toc& t) {
  std::string instruction;
  if (t.caption_label) {
    instruction = " TOC \\h \\z \\c \"" + *t.caption_label + "\" ";
  } else if (t.switches.without_outline_range) {
    instruction = " TOC" + t.switches.instruction() + " ";
  } else {
    // Levels 1 to 3 give TOC \o "1-3", followed by the text of the switches.
    instruction = " TOC \\o \"" + std::to_string(t.min_level) + "-" + std::to_string(t.max_level) + "\"" +
                  t.switches.instruction() + " ";
  }
  // The field opens inside the first entry paragraph and closes inside the last one, so the
  // opening part is kept as a step to be called there or in the empty case.
  auto field_start = [&] {
    fld_char(xml, "begin");
    instr(xml, instruction);
    fld_char(xml, "separate");
  };
  xml.start("w:sdt");
  xml.start("w:sdtPr");
  xml.start("w:docPartObj");
  xml.empty("w:docPartGallery", {{"w:val", "Table of Contents"}});
  xml.empty("w:docPartUnique");
  xml.end("w:docPartObj");
  xml.end("w:sdtPr");
  xml.start("w:sdtContent");
  if (t.title) {
    xml.start("w:p");
    xml.start("w:pPr");
    xml.empty("w:pStyle", {{"w:val", "TOCHeading"}});
    xml.end("w:pPr");
    mi::Run r;
    r.text = *t.title;
    run(r);
    xml.end("w:p");
  }
  // The right tab stands at the full text width, which lines the page numbers up at the right edge
  // behind the dots.
  const std::string pos = std::to_string(std::max(text_width_, 0));
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const auto& e = t.entries[i];
    const std::string* bookmark = nullptr;
    if (auto h = shared_.heading_bookmarks.find(e.target); h != shared_.heading_bookmarks.end())
      bookmark = &h->second.second;
    xml.start("w:p");
    xml.start("w:pPr");
    // Levels outside 1 to 9 are pulled into that range, so level 0 uses TOC1 and level 12 uses
    // TOC9. Caption lists use one style for all entries.
    std::string style = t.caption_label ? std::string("TableofFigures")
                                        : "TOC" + std::to_string(std::clamp<int>(e.level, 1, 9));
    xml.empty("w:pStyle", {{"w:val", style}});
    xml.start("w:tabs");
    xml.empty("w:tab", {{"w:val", "right"}, {"w:leader", "dot"}, {"w:pos", pos}});
    xml.end("w:tabs");
    xml.end("w:pPr");
    if (i == 0) field_start();
    const bool linked = bookmark && t.switches.hyperlinks;
    if (linked) xml.start("w:hyperlink", {{"w:anchor", *bookmark}, {"w:history", "1"}});
    mi::Run r;
    if (t.caption_label || t.switches.shows_page(e.level)) {
      r.text = e.text + "\t";
      run(r);
      std::string n = e.page ? std::to_string(*e.page) : std::string();
      // With a bookmark, the page number is the result of a PAGEREF field nested in the TOC field,
      // so a reader can refresh it. Without one it is plain text. An unknown page leaves the
      // number empty.
      if (bookmark) {
        fld_char(xml, "begin");
        instr(xml, " PAGEREF " + *bookmark + " \\h ");
        fld_char(xml, "separate");
        r.text = n;
        run(r);
        fld_char(xml, "end");
      } else {
        r.text = n;
        run(r);
      }
    } else {
      r.text = e.text;
      run(r);
    }
    if (linked) xml.end("w:hyperlink");
    if (i + 1 == t.entries.size()) fld_char(xml, "end");
    xml.end("w:p");
  }
  // Without entries the loop never opens the field, so a paragraph of its own holds its start and
  // end.
  if (t.entries.empty()) {
    xml.start("w:p");
    field_start();
    fld_char(xml, "end");
    xml.end("w:p");
  }
  xml.end("w:sdtContent");
  xml.end("w:sdt");
}

}  // namespace fmt_docx::write
