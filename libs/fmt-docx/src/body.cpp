// Block level: paragraphs, tables, rows, cells, bookmarks and comment
// ranges between blocks, and tables of contents.
#include <algorithm>
#include <span>
#include <string>

#include "body_reader.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::read {

namespace mb = model_text::block;
namespace mi = model_text::inline_;
namespace mp = model_text::props;

// Counts items against the shared budget and records a limit error once it is exceeded. The limit
// itself is allowed: with a max of 1000, a total of 1000 passes and 1001 fails. A failure is
// permanent, so after the first one each later call returns false without counting.
bool Shared::charge(std::uint64_t items) {
  if (failure) return false;
  budget.used += items;
  if (budget.used <= budget.max) return true;
  failure = Error::ooxml(fmt_ooxml::Error::limit(
      "more than " + std::to_string(budget.max) + " document items"));
  return false;
}

// The relationships are looked up through the member, since the parameter has already been moved
// from; part_ must therefore stay declared before rels_.
BodyReader::BodyReader(Shared& shared, PartName part)
    : s_(shared), part_(std::move(part)), rels_(shared.package.relationships(part_)) {}

// Keeps the first error, so the one reported is the one that stopped the read.
void BodyReader::fail(Error e) {
  if (!s_.failure) s_.failure = std::move(e);
}

// Depth changes only on success, so leave() must be called after a true result and not after a
// false one.
bool BodyReader::enter() {
  if (depth_ >= model_text::kMaxNesting) {
    fail(Error::malformed(part_.as_str(), "content nests deeper than 64 levels"));
    return false;
  }
  ++depth_;
  return true;
}

// Ends the run being gathered and leaves the buffer ready for the next one. An empty buffer adds
// nothing, so calling this at each change of formatting creates no empty runs.
void flush(std::string& buf, const RunProperties& props, std::vector<Inline>& out) {
  if (buf.empty()) return;
  mi::Run r;
  r.text = std::move(buf);
  r.properties = props;
  out.emplace_back(std::move(r));
  buf.clear();
}

// Works down through table cells at whatever depth. The flag is only ever set, never reset, so one
// flag can gather the answer over many blocks if the caller starts it at false.
void strip_drawings(Block& block, bool& removed) {
  if (auto* p = block.paragraph()) {
    auto& c = p->content;
    std::size_t before = c.size();
    std::erase_if(c, [](const Inline& in) { return in.drawing() || in.get<mi::Image>(); });
    if (c.size() != before) removed = true;
  } else if (auto* t = block.table()) {
    for (auto& row : t->rows)
      for (auto& cell : row.cells)
        for (auto& b : cell.blocks) strip_drawings(b, removed);
  }
}

namespace {

// Only `s` is folded to lower case, so the prefix must already be lower case.
bool ascii_iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_toc_gallery(const El& sdt) {
  const El* pr = sdt.child("sdtPr");
  if (!pr) return false;
  // Depth first over an explicit stack.
  std::vector<const El*> stack{pr};
  while (!stack.empty()) {
    const El* e = stack.back();
    stack.pop_back();
    for (const El& c : e->elements()) {
      // Comparing optionals makes a gallery element without a value a plain mismatch.
      if (c.name == "docPartGallery" && c.val() == std::optional<std::string_view>("Table of Contents"))
        return true;
      stack.push_back(&c);
    }
  }
  return false;
}

// One item per inline plus one for each full 64 bytes of run or field text, so long text is
// charged too: a single run of 200 bytes costs 1 + 3 = 4.
std::uint64_t inline_cost(const std::vector<Inline>& content) {
  std::uint64_t n = content.size();
  for (const Inline& in : content) {
    if (const auto* r = in.get<mi::Run>()) n += r->text.size() / 64;
    else if (const auto* f = in.get<mi::Field>()) n += f->result.size() / 64;
  }
  return n;
}

}  // namespace

// Gives no inline for an unreadable id or a hidden bookmark. The id of a hidden start is
// remembered, so that its end is dropped as well and no end is left without a start.
std::optional<Inline> BodyReader::bookmark(const El& el) {
  auto id_text = el.attr("id");
  auto id = xml::attr_u32(el, "id");
  if (!id) return std::nullopt;
  if (el.name == "bookmarkEnd") {
    if (hidden_bookmarks_.count(std::string(*id_text))) return std::nullopt;
    return Inline(mi::BookmarkEnd{*id});
  }
  std::string_view name = el.attr("name").value_or("");
  // Case is ignored: "_Toc123" and "_GoBack" are hidden, but a bare "_toc" and the longer
  // "_GoBack2" are kept, because of the length tests.
  bool hidden = name.empty() || (name.size() > 4 && ascii_iequals_prefix(name, "_toc")) ||
                (name.size() == 7 && ascii_iequals_prefix(name, "_goback"));
  if (hidden) {
    hidden_bookmarks_.insert(std::string(*id_text));
    return std::nullopt;
  }
  return Inline(mi::BookmarkStart{std::string(name), *id});
}

// An end mark belongs after the text before it, so it joins the last paragraph. With no block yet,
// or a table last, it waits in pending_ and opens the next paragraph.
void BodyReader::mark_after(Inline in, std::vector<Block>& blocks) {
  if (!blocks.empty())
    if (auto* p = blocks.back().paragraph()) {
      p->content.push_back(std::move(in));
      return;
    }
  pending_.push_back(std::move(in));
}

// The laid-out entries are stored apart from the block, tied to it by id. They are charged with
// it, so a contents list of 40 entries costs 41 items.
Block BodyReader::toc_block(const toc::TocScan& scan) {
  mb::Toc t;
  t.id = next_id();
  t.switches = scan.switches;
  t.title = scan.title;
  t.caption_label = scan.caption;
  t.min_level = scan.levels.first;
  t.max_level = scan.levels.second;
  toc_entries.emplace_back(t.id, scan.entries);
  s_.charge(1 + scan.entries.size());
  return Block(std::move(t));
}

// Walks the children of a body, cell or wrapper and appends to the given list, so the contents of
// wrappers end up flat among their siblings. Wrappers leave depth_ alone and only cells raise it;
// a table of contents inside a top-level content control is thus still recognised.
void BodyReader::collect_blocks(const El& el, std::vector<Block>& blocks) {
  const auto& kids = el.children;
  // Once a TOC scan from a paragraph ran to the end of its run of sibling
  // paragraphs without the field ending, the rest of that run is not scanned again.
  std::size_t no_scan_before = 0;
  // The run of consecutive w:p siblings around `i`, found once per run so
  // that many TOC starts in one run stay linear.
  std::vector<const El*> run;
  // Parallel to `run`: at[k] is the index in kids of run[k].
  std::vector<std::size_t> at;
  std::size_t run_first = 0;  // index in `run` of kids[i], when cached
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (failed()) return;
    const El* c = kids[i].element();
    if (!c) continue;
    const std::string& n = c->name;
    if (n == "p") {
      if (main_body && depth_ == 0 && i >= no_scan_before) {
        toc::Scanner probe;
        probe.content(*c);
        if (probe.found()) {
          // The cached run serves as long as i lies within it; outside, it is collected again
          // starting from i.
          if (at.empty() || i > at.back() || i < at.front()) {
            run.clear();
            at.clear();
            for (std::size_t j = i; j < kids.size(); ++j) {
              const El* e = kids[j].element();
              if (!e) continue;
              // Children that are not elements are skipped above, but an element other than a
              // paragraph ends the run.
              if (e->name != "p") break;
              run.push_back(e);
              at.push_back(j);
            }
          }
          run_first = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), i) - at.begin());
          std::span<const El* const> rest(run.data() + run_first, run.size() - run_first);
          if (auto scan = toc::scan(rest, false)) {
            blocks.push_back(toc_block(*scan));
            // Moves to the last consumed paragraph, and the loop's increment then steps past it.
            // With at = {2, 3, 4, 5}, run_first 0 and 3 consumed elements, i becomes 4 and reading
            // resumes at 5. The scan must have consumed at least one element.
            i = at[run_first + scan->consumed_elements - 1];
            continue;
          }
          no_scan_before = at.back() + 1;
        }
      }
      paragraph(*c, blocks);
    } else if (n == "tbl") {
      table(*c, blocks);
    } else if (n == "sdt") {
      const El* content = c->child("sdtContent");
      if (!content) continue;
      if (main_body && depth_ == 0 && is_toc_gallery(*c)) sdt_toc(*c, blocks);
      else collect_blocks(*content, blocks);
    } else if (n == "ins" || n == "moveTo" || n == "customXml") {
      collect_blocks(*c, blocks);
    } else if (n == "AlternateContent") {
      // Only the Choice branch is read; a Fallback holds an alternative for the same content, and
      // reading both would duplicate it.
      if (const El* choice = c->child("Choice")) collect_blocks(*choice, blocks);
    } else if (n == "del" || n == "moveFrom") {
      s_.warnings.warn("docx.tracking.deletions", "tracked deletions dropped");
    } else if (n == "bookmarkStart") {
      // Starts wait for the next paragraph while ends attach to the previous one, so the range
      // encloses just the blocks between them.
      if (auto b = bookmark(*c)) pending_.push_back(std::move(*b));
    } else if (n == "bookmarkEnd") {
      if (auto b = bookmark(*c)) mark_after(std::move(*b), blocks);
    } else if (n == "commentRangeStart" || n == "commentRangeEnd") {
      auto id = xml::attr_u32(*c, "id");
      if (!id) continue;
      if (n == "commentRangeStart") pending_.emplace_back(mi::CommentStart{*id});
      else mark_after(Inline(mi::CommentEnd{*id}), blocks);
    } else if (n == "sectPr" || n == "tblPr" || n == "tcPr" || n == "trPr" || n == "proofErr" ||
               n == "permStart" || n == "permEnd") {
      // read elsewhere, or nothing the model keeps
    } else {
      s_.warnings.warn("docx.body.blockDropped", "block element {name} dropped", {{"name", c->qname()}});
    }
  }
}

// The caller has checked that sdtContent exists. Without a recognisable table of contents the
// control is read like ordinary content.
void BodyReader::sdt_toc(const El& sdt, std::vector<Block>& blocks) {
  const El* content = sdt.child("sdtContent");
  std::vector<const El*> paras;
  for (const El& e : content->elements())
    if (e.name == "p") paras.push_back(&e);
  auto scan = toc::scan(paras, true);
  if (!scan) {
    collect_blocks(*content, blocks);
    return;
  }
  blocks.push_back(toc_block(*scan));
  // Paragraphs the scan did not consume still follow the contents block as normal text.
  for (std::size_t k = scan->consumed_elements; k < paras.size() && !failed(); ++k)
    paragraph(*paras[k], blocks);
}

// Takes an id before reading the content, puts waiting marks ahead of the text, and appends the
// paragraph only if the budget allows it.
void BodyReader::paragraph(const El& p, std::vector<Block>& blocks) {
  mb::Paragraph para;
  para.id = next_id();
  if (const El* ppr = p.child("pPr")) {
    para.properties = props::read_ppr(*ppr, "paragraph", s_.warnings);
    if (const El* sect = ppr->child("sectPr")) {
      // Only a paragraph directly in the main text can end a section; the id says where the break
      // falls.
      if (main_body && depth_ == 0) section_breaks.emplace_back(para.id, *sect);
      else
        s_.warnings.warn("docx.section.outsideBody", "section break outside the main text dropped");
    }
  }
  fields_.clear();
  para.content = std::move(pending_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the content
  // reader runs.
  pending_.clear();
  read_content(p, para.content);
  // A field left open at the paragraph's end: the first showing one stays.
  if (fields_.showing) push_field(fields_.stack[*fields_.showing], para.content);
  fields_.clear();
  if (!s_.charge(1 + inline_cost(para.content))) return;
  blocks.emplace_back(std::move(para));
}

void BodyReader::table(const El& tbl, std::vector<Block>& blocks) {
  mb::Table t;
  t.id = next_id();
  if (const El* pr = tbl.child("tblPr")) t.properties = props::read_tbl_pr(*pr, "table", s_.warnings);
  if (const El* grid = tbl.child("tblGrid")) {
    for (const El& g : grid->elements()) {
      if (g.name != "gridCol") continue;
      auto w = g.attr("w");
      // A missing or unreadable width still adds a column of 0, which keeps later column positions
      // right for the span sums below.
      t.properties.grid.emplace_back(w ? xml::parse_twips(*w).value_or(0) : 0);
    }
  }
  if (!s_.charge(1)) return;
  collect_rows(tbl, t);
  if (failed()) return;
  const auto& grid = t.properties.grid;
  if (!grid.empty()) {
    for (auto& row : t.rows) {
      std::size_t at = 0;
      for (auto& cell : row.cells) {
        std::size_t span = cell.span();
        // Drops a cell width that merely repeats the grid. With columns 1000, 2000 and 1500, a
        // cell at column 1 spanning two loses a width of 3500 but keeps 3400. Cells reaching past
        // the grid keep theirs.
        if (at + span <= grid.size() && cell.properties.width) {
          if (const auto* d = std::get_if<mp::Width::Dxa>(&cell.properties.width->value())) {
            // Summed in 64 bits, so adding up many 32-bit column widths cannot overflow.
            std::int64_t sum = 0;
            for (std::size_t k = at; k < at + span; ++k) sum += grid[k].value;
            if (sum == d->value.value) cell.properties.width.reset();
          }
        }
        // Advances for cells that were not compared too, or the following cells would be measured
        // against the wrong columns.
        at += span;
      }
    }
  }
  blocks.emplace_back(std::move(t));
}

// Rows wrapped in content controls or customXml go into the same table, in document order.
void BodyReader::collect_rows(const El& el, mb::Table& t) {
  for (const El& c : el.elements()) {
    if (failed()) return;
    if (c.name == "tr") {
      mb::TableRow row;
      if (const El* pr = c.child("trPr")) {
        for (const El& e : pr->elements()) {
          if (e.name == "tblHeader") row.properties.header = xml::toggle(e);
          else if (e.name == "cantSplit") row.properties.cant_split = xml::toggle(e);
          else if (e.name == "trHeight") {
            auto v = e.val();
            mp::Twips h(v ? xml::parse_twips(*v).value_or(0) : 0);
            auto rule = e.attr("hRule");
            // "auto" means no fixed height, so none is stored. "exact" sets the flag, and a
            // missing or different rule leaves it false.
            if (rule == std::optional<std::string_view>("auto")) row.properties.height.reset();
            else row.properties.height = mp::RowHeight{h, rule == std::optional<std::string_view>("exact")};
          } else if (e.name == "cnfStyle" || e.name == "trPrChange") {
          } else {
            s_.warnings.warn("docx.table.rowPropertyDropped", "table row property {name} dropped",
                             {{"name", e.qname()}});
          }
        }
      }
      if (!s_.charge(1)) return;
      collect_cells(c, row);
      t.rows.push_back(std::move(row));
    } else if (c.name == "sdt") {
      if (const El* sc = c.child("sdtContent")) collect_rows(*sc, t);
    } else if (c.name == "customXml") {
      collect_rows(c, t);
    }
  }
}

void BodyReader::collect_cells(const El& tr, mb::TableRow& row) {
  for (const El& c : tr.elements()) {
    if (failed()) return;
    if (c.name == "tc") {
      mb::TableCell cell;
      if (const El* pr = c.child("tcPr")) {
        cell.properties = props::read_tc_pr(*pr, "table cell", s_.warnings);
        for (const El& e : pr->elements()) {
          if (e.name == "vMerge") {
            // A vMerge without a value continues the merge above; only "restart" begins a new one.
            cell.v_merge = e.val() == std::optional<std::string_view>("restart") ? mb::VMerge::Restart
                                                                                : mb::VMerge::Continue;
          } else if (e.name == "hMerge") {
            s_.warnings.warn("docx.table.hMerge",
                             "legacy horizontal merges (hMerge) read as separate cells");
          } else if (e.name == "gridSpan") {
            auto v = xml::attr_u32(e, "val");
            // Clamped to 1 through 63: missing, unreadable or 0 gives 1, 5 stays 5, and 70 gives
            // 63. The narrowing cast therefore never loses bits.
            cell.grid_span = !v || *v == 0 ? 1 : *v >= 63 ? 63 : static_cast<std::uint16_t>(*v);
          }
        }
      }
      // enter() comes last in the test, so every path that returns here has left the depth
      // unchanged, and leave() below pairs with a successful enter().
      if (!s_.charge(1) || !enter()) return;
      collect_blocks(c, cell.blocks);
      leave();
      row.cells.push_back(std::move(cell));
    } else if (c.name == "sdt") {
      if (const El* sc = c.child("sdtContent")) collect_cells(*sc, row);
    } else if (c.name == "customXml") {
      collect_cells(c, row);
    }
  }
}

}  // namespace fmt_docx::read
