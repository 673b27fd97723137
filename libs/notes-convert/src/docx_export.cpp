// Pages of editor JSON into one Word document. What Word cannot hold is
// simplified silently; only the writer can fail.
#include <cmath>
#include <limits>

#include "fmt_docx/write.h"
#include "notes_convert/docx.h"

namespace notes_convert::docx {

namespace mt = model_text;
namespace mi = model_text::inline_;
namespace mp = model_text::props;
using core_model::color::Rgb;
using core_model::units::Twips;

namespace {

// The fallback is static, so the returned reference stays valid and callers can loop over
// malformed nodes without a check.
const json& content_or_empty(const json& node) {
  static const json kEmpty = json::array();
  const json* c = pm::content_of(node);
  return c ? *c : kEmpty;
}

mi::Run plain_run(std::string text) {
  mi::Run r;
  r.text = std::move(text);
  return r;
}

bool is_list_type(std::string_view t) { return t == "bulletList" || t == "orderedList" || t == "taskList"; }

// A point is 12700 EMU, so 200 points give 2540000. Converting an out-of-range double to an
// integer is undefined, so NaN becomes 0 and large values stop at the limits; the upper literal
// rounds to 2^63, which is why the test uses >=.
std::int64_t emu_of(double points) {
  const double v = std::round(points * 12700.0);
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::optional<double> positive_number(const json& node, std::string_view name) {
  const json* v = pm::attr(node, name);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  // Written as a negation so that NaN is refused as well.
  if (!(d > 0)) return std::nullopt;
  return d;
}

// The width is in eighths of a point: 4 draws a half-point line.
mp::BorderSide single_line(std::uint32_t eighths, std::optional<std::uint8_t> space) {
  mp::BorderSide b;
  b.style = mp::BorderStyle::Single;
  b.width = mp::BorderSide::width_from_eighths(eighths);
  b.color = core_model::color::Color();
  b.space = space;
  return b;
}

}  // namespace

// Gives none for a missing, non-string or unparsable colour. Callers differ on that: text colour
// is then left alone, while a highlight falls back to yellow.
std::optional<Rgb> rgb_of(const json& attrs) {
  if (!attrs.is_object()) return std::nullopt;
  auto it = attrs.find("color");
  if (it == attrs.end() || !it->is_string()) return std::nullopt;
  auto parsed = pm::parse_color(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  auto rgb = Rgb::from_hex(*parsed);
  if (!rgb) return std::nullopt;
  return *rgb;
}

Exp::Exp(const BlobSource& b, const ExportContext& c)
    : doc(md::Document::new_()), blob_source(b), catalog(c) {
  // document() appends pages to this body and tests it for emptiness at the end, so it has to
  // start with nothing in it.
  doc.body.clear();
  auto code = mt::style::Style::new_("SourceCode", "Source Code", mt::style::StyleKind::Paragraph);
  code.based_on = "Normal";
  // Each code line becomes its own paragraph, so any spacing here would open gaps between the
  // lines of one block.
  code.paragraph.spacing = mp::Spacing{Twips(0), Twips(0), std::nullopt};
  code.run.font = core_model::font::FontFace::from("Courier New");
  code.run.size = 1000;
  doc.styles.insert(std::move(code));
  // Page measures are in twips, 20 to a point. A page 12240 wide with margins of 1440 would give
  // 9360 / 20 = 468 points, the limit image() scales to.
  const auto& page = doc.page;
  content_width = static_cast<double>(static_cast<std::int64_t>(page.width.value) - page.left.value -
                                      page.right.value) /
                  20.0;
  // Lists take their ids from this counter, so it must start above every definition the new
  // document already has.
  for (const auto& def : doc.numbering.instances) next_numbering_ = std::max(next_numbering_, def.id + 1);
}

// Style precedence is explicit style, then code, then quote. A numbered paragraph does not get the
// Quote style.
mb::Paragraph Exp::paragraph(const ParaCtx& ctx, std::vector<mb::Inline> inlines) {
  mb::Paragraph p;
  p.id = doc.next_id++;
  if (ctx.style) p.properties.style = *ctx.style;
  else if (ctx.code) p.properties.style = "SourceCode";
  else if (ctx.quote && !ctx.numbering) p.properties.style = "Quote";
  p.properties.numbering = ctx.numbering;
  // Numbered paragraphs leave their indent to the list level; only others turn depth into one, at
  // 720 twips (half an inch) per step. The product is taken in 64 bits and capped to fit the
  // signed field.
  if (ctx.depth > 0 && !ctx.numbering) {
    mp::Indent indent;
    indent.left = Twips(static_cast<std::int32_t>(std::min<std::uint64_t>(std::uint64_t{ctx.depth} * 720, INT32_MAX)));
    p.properties.indent = indent;
  }
  p.content = std::move(inlines);
  return p;
}

// Gives the block's tags as one unformatted run, which callers append after the block's own text.
// Without tags there is no run; a missing checked state counts as not done.
std::vector<mb::Inline> Exp::marker(const ExportContext& catalog, const json& node) {
  auto t = pm::block_tags(node);
  if (t.ids.empty()) return {};
  std::vector<mb::Inline> out;
  out.emplace_back(plain_run(catalog.marker(t.ids, t.checked.value_or(false))));
  return out;
}

// Collects a text node's marks into one property set first, then cuts the text at newlines and
// gives each piece that same set. With `code`, the code font is applied whatever the marks say.
std::vector<mb::Inline> Exp::runs(const json& content, bool code) {
  std::vector<mb::Inline> out;
  if (!content.is_array()) return out;
  for (const auto& n : content) {
    const std::string_view type = pm::type_of(n);
    if (type == "text") {
      core_model::run::RunProperties rp;
      std::optional<mt::link::Hyperlink> link;
      for (const auto& [mark, attrs] : pm::marks(n)) {
        if (mark == "bold") rp.bold = true;
        else if (mark == "italic") rp.italic = true;
        else if (mark == "underline") rp.underline = core_model::run::Underline::Single;
        else if (mark == "strike") rp.strike = true;
        else if (mark == "superscript") rp.vert_align = core_model::run::VertAlign::Superscript;
        else if (mark == "subscript") rp.vert_align = core_model::run::VertAlign::Subscript;
        else if (mark == "textStyle") {
          if (auto c = rgb_of(attrs)) rp.color = core_model::color::Color(*c);
        } else if (mark == "highlight") {
          // A highlight with no usable colour still has to show, so it becomes yellow.
          rp.highlight = core_model::color::Color(rgb_of(attrs).value_or(Rgb{0xFF, 0xFF, 0x00}));
        } else if (mark == "code") {
          rp.font = core_model::font::FontFace::from("Courier New");
        } else if (mark == "link") {
          // A later link mark replaces an earlier one even when its own target is refused.
          link.reset();
          auto it = attrs.is_object() ? attrs.find("href") : attrs.end();
          if (attrs.is_object() && it != attrs.end() && it->is_string()) {
            auto href = pm::safe_href(it->get_ref<const std::string&>());
            // Targets starting with "#" or "onenote:" get no hyperlink; their text is kept without
            // link formatting.
            if (href && !href->starts_with("#") && !href->starts_with("onenote:")) {
              mt::link::Hyperlink h;
              h.target = mt::link::LinkTarget::from_url(*href);
              link = std::move(h);
            }
          }
        }
      }
      // Done after the mark loop so that the link's blue and underline win over a textStyle
      // colour, whatever the order of the marks.
      if (link) {
        rp.color = core_model::color::Color(Rgb{0x05, 0x63, 0xC1});
        rp.underline = core_model::run::Underline::Single;
      }
      if (code) rp.font = core_model::font::FontFace::from("Courier New");
      const auto* text = n.find("text") != n.end() && n["text"].is_string() ? &n["text"].get_ref<const std::string&>() : nullptr;
      if (!text) continue;
      std::size_t begin = 0;
      // "a\nb" gives run, break, run. Empty pieces make no run, so "a\n\nb" gives two breaks in a
      // row and a trailing newline ends in a break.
      while (true) {
        const std::size_t end = text->find('\n', begin);
        const std::string_view piece = std::string_view(*text).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!piece.empty()) {
          mi::Run r;
          r.text = std::string(piece);
          r.properties = rp;
          r.hyperlink = link;
          out.emplace_back(std::move(r));
        }
        if (end == std::string::npos) break;
        out.emplace_back(mi::Break{mi::BreakKind::LineBreak});
        begin = end + 1;
      }
    } else if (type == "image") {
      if (auto img = image(n)) out.push_back(std::move(*img));
    } else if (type == "pageLink") {
      // The title stored in the node wins; the resolver is asked only when the node has none.
      std::string title;
      if (auto t = pm::attr_str(n, "title")) title = *t;
      else if (catalog.resolve_page) {
        if (auto r = catalog.resolve_page(pm::attr_str(n, "pageId").value_or(""))) title = *r;
      }
      out.emplace_back(plain_run(std::move(title)));
    } else if (type == "hardBreak") {
      out.emplace_back(mi::Break{mi::BreakKind::LineBreak});
    } else {
      // Unknown inline nodes keep their plain text.
      std::string t = pm::inline_text(n);
      if (!t.empty()) out.emplace_back(plain_run(std::move(t)));
    }
  }
  return out;
}

// Falls back to the alt text as a plain run when the blob is unavailable or its format is not one
// of the four accepted below, and to nothing when there is no alt either.
std::optional<mb::Inline> Exp::image(const json& node) {
  const std::optional<std::string> alt = pm::attr_str(node, "alt");
  const auto fallback = [&]() -> std::optional<mb::Inline> {
    if (!alt) return std::nullopt;
    return mb::Inline(plain_run(*alt));
  };
  const auto blob = pm::attr_str(node, "blob");
  const Bytes* bytes = blob ? blob_source.blob(*blob) : nullptr;
  if (!bytes) return fallback();
  // The format comes from the bytes themselves, not from a declared MIME type. WebP and SVG
  // therefore end up as alt text.
  const std::string mime = pm::sniff_mime(*bytes);
  if (mime != "image/jpeg" && mime != "image/png" && mime != "image/gif" && mime != "image/bmp")
    return fallback();

  // These points apply when neither the attributes nor the file's header give a size. The
  // attributes count only as a pair: a width without a height is ignored.
  double w = 200, h = 150;
  const auto aw = positive_number(node, "width"), ah = positive_number(node, "height");
  if (aw && ah) {
    w = *aw;
    h = *ah;
  } else if (auto px = pm::image_size(*bytes)) {
    // Pixels are taken at 96 to the inch and points are 72, so 400 pixels become 300 points.
    w = px->first * 0.75;
    h = px->second * 0.75;
  }
  if (content_width < w) {
    // The height must be scaled before w is overwritten. With 468 points available, 600 by 300
    // becomes 468 by 234.
    h = h * content_width / w;
    w = content_width;
  }
  // Each blob goes into the media store once.
  auto it = media_.find(*blob);
  if (it == media_.end()) it = media_.emplace(*blob, doc.media.insert(mime, *bytes)).first;
  mi::Image img;
  img.width = core_model::units::Emu(emu_of(w));
  img.height = core_model::units::Emu(emu_of(h));
  img.media = it->second;
  img.description = alt;
  return mb::Inline(std::move(img));
}

// Works in two passes: the first fixes the spans of all rows and thereby the number of grid
// columns, the second converts the cells using those spans.
mb::Table Exp::table(const json& node) {
  const json& rows = content_or_empty(node);
  // Spans per row, cut so that a row spans at most max(1024, its cells)
  // columns, each cell keeping at least one.
  std::vector<std::vector<std::uint32_t>> spans;
  // Starts at 1 so that a table without cells still has a column and the width division below
  // never divides by zero.
  std::uint64_t n = 1;
  for (const auto& row : rows) {
    const json& cells = content_or_empty(row);
    std::vector<std::uint32_t> s;
    s.reserve(cells.size());
    const std::uint64_t budget = std::max<std::uint64_t>(kMaxRowColumns, cells.size());
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::uint64_t span = 1;
      // A colspan that is missing, malformed or outside 2 to 65535 counts as 1; the upper limit
      // fits the 16-bit grid_span.
      if (auto c = pm::attr_uint(cells[i], "colspan"); c && *c >= 2 && *c <= 65535) span = *c;
      const std::uint64_t after = cells.size() - i - 1;
      // One column is held back for each cell still to come. In a row of 3 cells whose first asks
      // for 2000, it gets 1024 - 0 - 2 = 1022 and the others 1 each. Because of that reserve the
      // subtraction cannot go below 1.
      span = std::max<std::uint64_t>(1, std::min(span, budget - used - after));
      used += span;
      s.push_back(static_cast<std::uint32_t>(span));
    }
    n = std::max(n, used);
    spans.push_back(std::move(s));
  }
  mb::Table t;
  const auto& page = doc.page;
  const std::int64_t width = static_cast<std::int64_t>(page.width.value) - page.left.value - page.right.value;
  // All columns share the text width equally, rounded down to whole twips.
  const std::int64_t col = static_cast<std::int64_t>(std::floor(static_cast<double>(width) / static_cast<double>(n)));
  t.properties.grid.assign(n, Twips(static_cast<std::int32_t>(std::clamp<std::int64_t>(col, INT32_MIN, INT32_MAX))));

  // block() compares this counter with the nesting limit while the cells are converted, so it must
  // be raised before the loop and lowered again after it.
  ++table_depth_;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const json& cells = content_or_empty(rows[r]);
    mb::TableRow row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      mb::TableCell cell;
      // Cells start from a fresh context: list numbering, quote and indent around the table do not
      // reach inside.
      for (const auto& child : content_or_empty(cells[i])) block(child, ParaCtx{}, cell.blocks);
      // Word requires a paragraph in each cell, even an empty one.
      if (cell.blocks.empty()) cell.blocks.emplace_back(paragraph(ParaCtx{}, {}));
      cell.grid_span = static_cast<std::uint16_t>(spans[r][i]);
      // One header cell in the first row is enough to mark that whole row as a header.
      if (r == 0 && pm::type_of(cells[i]) == "tableHeader") row.properties.header = true;
      row.cells.push_back(std::move(cell));
    }
    t.rows.push_back(std::move(row));
  }
  --table_depth_;
  t.id = doc.next_id++;
  mp::TableBorders borders;
  borders.top = borders.left = borders.bottom = borders.right = borders.inside_h = borders.inside_v =
      single_line(4, std::nullopt);
  t.properties.borders = borders;
  return t;
}

// Word has no nested list object, so a list becomes flat paragraphs that carry a numbering id and
// level. `a` is the level: 0 at the outside, one more than the numbering handed down by the parent
// list, and at most 8, the last of Word's nine levels. Task lists get no numbering; their items
// are indented and start with a box character.
void Exp::list(const json& node, const ParaCtx& ctx, std::vector<mb::Block>& out) {
  const std::string_view type = pm::type_of(node);
  const std::uint8_t a =
      ctx.numbering ? static_cast<std::uint8_t>(std::min<unsigned>(ctx.numbering->level + 1u, 8u)) : 0;
  std::optional<std::uint32_t> num_id;
  if (type == "bulletList" || type == "orderedList") {
    // Each list gets a definition of its own, so a second ordered list starts counting afresh
    // instead of continuing the first.
    const std::uint32_t id = next_numbering_++;
    auto def = type == "bulletList" ? mt::numbering::NumberingDef::bullet_default(id)
                                    : mt::numbering::NumberingDef::decimal_default(id);
    if (type == "orderedList") {
      std::uint64_t start = 1;
      if (auto s = pm::attr_uint(node, "start"); s && *s < (1ull << 32)) start = *s;
      // The start belongs to level `a`, the only one this list's items use. A start of 2^32 or
      // more was ignored above and leaves 1.
      if (start != 1 && a < def.levels.size()) def.levels[a].start = static_cast<std::uint32_t>(start);
    }
    doc.numbering.instances.push_back(std::move(def));
    num_id = id;
  }
  // A task list has no numbering level to indent it, so the level is added to the depth: directly
  // inside an outermost bullet list, a is 1 and its items move in by one step.
  const std::uint32_t d = num_id ? ctx.depth : ctx.depth + a;
  const bool task = type == "taskList";
  for (const auto& item : content_or_empty(node)) {
    const json& children = content_or_empty(item);
    const json* checked = pm::attr(item, "checked");
    // Anything but a true boolean gives the empty box.
    const std::string box = checked && checked->is_boolean() && checked->get<bool>() ? "\u2611 " : "\u2610 ";
    for (std::size_t i = 0; i < children.size(); ++i) {
      const json& child = children[i];
      if (i == 0) {
        // Only the item's first child carries the number or bullet; numbering the later ones would
        // make each look like a new item.
        ParaCtx first;
        if (num_id) first.numbering = mp::NumberingRef{*num_id, a};
        first.depth = d;
        first.code = ctx.code;
        first.quote = ctx.quote;
        // Remembers where the child's output begins, because the box and the tag markers belong to
        // the first paragraph it adds. The child may also add nothing, hence the size check below.
        const std::size_t before = out.size();
        block(child, first, out);
        auto markers = marker(catalog, item);
        if (out.size() > before) {
          if (auto* p = out[before].paragraph()) {
            if (task) p->content.insert(p->content.begin(), mb::Inline(plain_run(box)));
            for (auto& m : markers) p->content.push_back(std::move(m));
          }
        }
        continue;
      }
      ParaCtx next;
      next.style = ctx.style;
      next.code = ctx.code;
      next.quote = ctx.quote;
      if (is_list_type(pm::type_of(child))) {
        if (num_id) {
          // The nested list receives this list's numbering only to derive its level from it: a
          // parent at level 0 puts it at 1. It then makes its own definition.
          next.numbering = mp::NumberingRef{*num_id, a};
          next.depth = d;
        } else {
          // Without numbering the nested list would start at level 0 again, so depth alone shows
          // the nesting.
          next.depth = d + 1;
        }
        list(child, next, out);
      } else {
        // Further blocks of an item are unnumbered and need an explicit indent to line up under
        // its text: one step at level 0, two at level 1.
        next.depth = d + a + 1;
        block(child, next, out);
      }
    }
  }
}

// Appends the Word blocks for one editor node to `out`, calling itself for containers. The context
// travels by reference and is copied before a change, so siblings never see each other's settings.
void Exp::block(const json& node, const ParaCtx& ctx, std::vector<mb::Block>& out) {
  const std::string_view type = pm::type_of(node);
  const json& content = content_or_empty(node);
  if (type == "paragraph") {
    auto inl = runs(content, ctx.code);
    for (auto& m : marker(catalog, node)) inl.push_back(std::move(m));
    out.emplace_back(paragraph(ctx, std::move(inl)));
  } else if (type == "heading") {
    std::uint64_t level = 1;
    // Out-of-range levels are pulled in, so 0 gives Heading1 and 9 gives Heading6.
    if (auto l = pm::attr_uint(node, "level")) level = std::clamp<std::uint64_t>(*l, 1, 6);
    ParaCtx c = ctx;
    c.style = "Heading" + std::to_string(level);
    auto inl = runs(content, false);
    for (auto& m : marker(catalog, node)) inl.push_back(std::move(m));
    out.emplace_back(paragraph(c, std::move(inl)));
  } else if (type == "codeBlock") {
    // The block is flattened to plain text and written as one paragraph per line. Blank lines stay
    // as empty paragraphs, and an empty block still gives one.
    const std::string text = pm::inline_text(node);
    ParaCtx c = ctx;
    c.code = true;
    std::size_t begin = 0;
    while (true) {
      const std::size_t end = text.find('\n', begin);
      std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      std::vector<mb::Inline> inl;
      if (!line.empty()) inl.emplace_back(plain_run(std::move(line)));
      out.emplace_back(paragraph(c, std::move(inl)));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  } else if (type == "blockquote") {
    ParaCtx c = ctx;
    // The outermost quote shows by style alone; each quote inside another adds one indent step.
    if (c.quote) c.depth += 1;
    c.quote = true;
    for (const auto& child : content) block(child, c, out);
  } else if (is_list_type(type)) {
    list(node, ctx, out);
  } else if (type == "table") {
    // The writer holds 64 levels of tables; deeper ones give their cells'
    // blocks in place.
    if (table_depth_ >= kMaxTableDepth) {
      // The fresh context is the one these blocks would have had inside real cells.
      for (const auto& row : content)
        for (const auto& cell : content_or_empty(row))
          for (const auto& child : content_or_empty(cell)) block(child, ParaCtx{}, out);
      return;
    }
    out.emplace_back(table(node));
  } else if (type == "image") {
    std::vector<mb::Inline> inl;
    // With neither a usable image nor alt text, the paragraph is still written but stays empty.
    if (auto img = image(node)) inl.push_back(std::move(*img));
    out.emplace_back(paragraph(ctx, std::move(inl)));
  } else if (type == "attachment") {
    std::string name = pm::attr_str(node, "name").value_or("attachment");
    std::vector<mb::Inline> inl;
    // Only the name goes into the document; the attached bytes do not.
    inl.emplace_back(plain_run("\U0001F4CE " + name));
    out.emplace_back(paragraph(ctx, std::move(inl)));
  } else if (type == "horizontalRule") {
    // A rule is an empty paragraph with a bottom border of 6 eighths, or 0.75 points. It takes
    // nothing from the context, so it is not indented inside lists or quotes.
    mb::Paragraph p = paragraph(ParaCtx{}, {});
    mp::ParagraphBorders b;
    b.bottom = single_line(6, 1);
    p.properties.borders = b;
    out.emplace_back(std::move(p));
  } else {
    // Unknown containers vanish but their children stay, in the same context.
    for (const auto& child : content) block(child, ctx, out);
  }
}

md::Document document(PageSource& pages, const BlobSource& blobs, const ExportContext& ctx) {
  Exp exp(blobs, ctx);
  const std::size_t count = pages.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& page = pages.page(i);
    // Only the first page can name the document; if it has no title, later pages are not tried.
    if (i == 0 && !page.title.empty()) exp.doc.properties.title = page.title;
    ParaCtx title_ctx;
    title_ctx.style = "Heading1";
    std::vector<mb::Inline> inl;
    if (!page.title.empty()) inl.emplace_back(plain_run(page.title));
    mb::Paragraph title = exp.paragraph(title_ctx, std::move(inl));
    // The page break hangs on the title paragraph, which is why one is written even for an
    // untitled page.
    if (i > 0) title.properties.page_break_before = true;
    exp.doc.body.emplace_back(std::move(title));
    for (const auto& block : content_or_empty(page.doc)) exp.block(block, ParaCtx{}, exp.doc.body);
  }
  // Each page adds at least its title paragraph, so this happens only when there are no pages at
  // all.
  if (exp.doc.body.empty()) exp.doc.body.emplace_back(exp.paragraph(ParaCtx{}, {}));
  exp.doc.normalize();
  // A member of a local object is not moved implicitly; without the move the whole document would
  // be copied.
  return std::move(exp.doc);
}

base::Result<Bytes, ConvertError> export_(const std::vector<ExportPage>& pages,
                                          const BlobSource& blobs, const ExportContext& ctx) {
  // Wraps the vector as a PageSource so that both overloads share one path.
  PageList list(pages);
  return export_(list, blobs, ctx);
}

base::Result<Bytes, ConvertError> export_(PageSource& pages, const BlobSource& blobs, const ExportContext& ctx) {
  auto bytes = fmt_docx::write::write(document(pages, blobs, ctx));
  // The writer's own error text is kept behind the common prefix.
  if (!bytes) return base::Err(ConvertError::message(std::string(kWriteFailed) + bytes.error().to_string()));
  return std::move(*bytes);
}

}  // namespace notes_convert::docx
