// A Word document into one page of editor JSON. Nothing the editor cannot
// show fails the import: it is dropped, simplified or kept as text, each
// kind of loss with a warning of its own.
#include <algorithm>
#include <cmath>

#include "notes_convert/docx.h"

namespace notes_convert::docx {

namespace mt = model_text;
namespace mi = model_text::inline_;
using model_text::props::NumberingRef;

namespace {

// Only the 26 ASCII capitals change, whatever the locale, and bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Word counts outline levels from 0, headings count from 1: 0 gives 1 and 8 gives 9. A stored 9 or
// more means no heading.
std::optional<std::uint8_t> heading_level(std::optional<std::uint8_t> outline) {
  if (outline && *outline < 9) return static_cast<std::uint8_t>(*outline + 1);
  return std::nullopt;
}

// Exactly one character may follow the prefix and it must be 1 to 9, so "Heading3" gives 3 while
// "Heading10" and "Heading0" give nothing.
std::optional<std::uint8_t> heading_digit(std::string_view text, std::string_view prefix) {
  if (text.size() != prefix.size() + 1 || text.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  const char d = text.back();
  if (d < '1' || d > '9') return std::nullopt;
  return static_cast<std::uint8_t>(d - '0');
}

// A tab becomes a space; C0 and C1 controls and DEL go. The reader's text
// is UTF-8, so the C1 controls are the pairs C2 80 to C2 9F.
std::string run_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F) {
      // The mask keeps the top three bits, which are 100 for 80 to 9F only. C2 85 is therefore
      // dropped as a pair, while C2 A0, the no-break space, is copied.
      continue;
    } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string hex_color(const core_model::color::Rgb& rgb) { return "#" + rgb.to_hex(); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Wraps the gathered quote paragraphs in one blockquote, so neighbouring quote paragraphs share a
// block. The clear after the move leaves the list empty and ready for the next quote.
void flush_quotes(pm::Nodes& quotes, std::vector<pm::Flat>& out) {
  if (quotes.empty()) return;
  out.push_back(pm::Flat{pm::node("blockquote", json::object(), std::move(quotes)), std::nullopt, 0});
  quotes.clear();
}

}  // namespace

// ---- The index of styles and numbering instances.

StyleIndex::StyleIndex(const md::Document& doc) : doc_(doc) {
  const auto& styles = doc.styles.styles;
  // With duplicate ids the first entry wins, since try_emplace leaves an existing key alone. The
  // same holds for numbering instances below.
  for (std::size_t i = 0; i < styles.size(); ++i) styles_.try_emplace(styles[i].id, i);
  for (std::size_t i = 0; i < doc.numbering.instances.size(); ++i)
    instances_.try_emplace(doc.numbering.instances[i].id, i);
  // One cache slot per style, at the same position as the style in the document's list; per_style
  // relies on this.
  cache_.resize(styles.size());
  for (const auto& s : styles)
    if (s.default_ && (s.kind == mt::style::StyleKind::Paragraph || s.kind == mt::style::StyleKind::Linked)) {
      // A pointer into the document's own style list, so the document must outlive the index and
      // the list must not change meanwhile.
      default_ = &s;
      break;
    }
}

const mt::style::Style* StyleIndex::style(std::string_view id) const {
  auto it = styles_.find(std::string(id));
  return it == styles_.end() ? nullptr : &doc_.styles.styles[it->second];
}

// A style id the document does not define is treated like no style at all: the default paragraph
// style applies, or null when there is none.
const mt::style::Style* StyleIndex::effective(const mb::Paragraph& p) const {
  if (p.properties.style)
    if (const auto* s = style(*p.properties.style)) return s;
  return default_;
}

template <class Field>
auto StyleIndex::resolved(std::size_t start, Field field) const {
  // The based-on chain from the style up, stopping at a style already seen,
  // as StyleSheet::chain does; the nearest present value wins.
  const auto& styles = doc_.styles.styles;
  base::HashSet<std::size_t> seen;
  std::size_t at = start;
  while (true) {
    const auto& s = styles[at];
    if (const auto& v = field(s.paragraph)) return v;
    seen.insert(at);
    if (!s.based_on) break;
    auto it = styles_.find(*s.based_on);
    // A parent id that is not defined ends the chain just as a loop does, and the document
    // defaults below still get their turn.
    if (it == styles_.end() || seen.count(it->second)) break;
    at = it->second;
  }
  return field(doc_.styles.defaults.paragraph);
}

// The slot is found by subtracting pointers, so the style must be an element of the document's
// list and not a copy. The callers get theirs from effective, which returns such pointers.
StyleIndex::PerStyle& StyleIndex::per_style(const mt::style::Style& s) {
  const std::size_t i = static_cast<std::size_t>(&s - doc_.styles.styles.data());
  PerStyle& c = cache_[i];
  if (c.done) return c;
  c.done = true;
  c.numbering = resolved(i, [](const mt::props::ParagraphProperties& p) -> const std::optional<NumberingRef>& {
    return p.numbering;
  });
  const auto outline = resolved(i, [](const mt::props::ParagraphProperties& p) -> const std::optional<std::uint8_t>& {
    return p.outline_level;
  });
  // A present outline level settles the matter even when it stands for body text: a stored 9
  // leaves the outline empty, and the style's id and name are not consulted.
  if (outline) {
    c.outline = heading_level(outline);
    return c;
  }
  const mt::style::Style* at = &s;
  // No outline level anywhere, so the heading is read from ids and names up the based-on chain. A
  // style based on "Heading2" gets 2. The limit of 16 styles also ends a chain that loops, as this
  // walk keeps no record of styles seen.
  for (int examined = 0; examined < 16 && at; ++examined) {
    if (auto d = heading_digit(at->id, "Heading")) {
      c.outline = d;
      break;
    }
    if (auto d = heading_digit(ascii_lower(at->name), "heading ")) {
      c.outline = d;
      break;
    }
    if (!at->based_on) break;
    at = style(*at->based_on);
  }
  return c;
}

std::optional<std::uint8_t> StyleIndex::outline_level(const mb::Paragraph& p) {
  // The paragraph's own level beats the style's, also when it says body text. That is how one
  // paragraph can opt out of a heading style.
  if (p.properties.outline_level) return heading_level(p.properties.outline_level);
  const auto* s = effective(p);
  if (!s) return std::nullopt;
  return per_style(*s).outline;
}

std::optional<NumberingRef> StyleIndex::numbering_of(const mb::Paragraph& p) {
  std::optional<NumberingRef> ref = p.properties.numbering;
  if (!ref) {
    const auto* s = effective(p);
    if (!s) return std::nullopt;
    ref = per_style(*s).numbering;
  }
  // A num_id of 0 is a present value that means no list. It stops the search up the style chain,
  // so a paragraph or derived style can switch off numbering it would inherit.
  if (!ref || ref->num_id == 0) return std::nullopt;
  return ref;
}

// Null stands for num_id 0, an unknown instance or a level beyond those defined; the caller then
// treats the paragraph as not in a list.
const mt::numbering::Level* StyleIndex::level(std::uint32_t num_id, std::uint8_t ilvl) const {
  if (num_id == 0) return nullptr;
  auto it = instances_.find(num_id);
  if (it == instances_.end()) return nullptr;
  const auto& def = doc_.numbering.instances[it->second];
  if (ilvl >= def.levels.size()) return nullptr;
  return &def.levels[ilvl];
}

// ---- The walk.

Imp::Imp(const md::Document& d, const tags::TagCatalog& c) : doc(d), catalog(c), index_(d) {}

// Each entry is one code paragraph, joined by newlines. A single blank line gives a codeBlock with
// no content, because no text node is made for an empty string; two blank lines give one newline.
void flush_code(std::vector<std::string>& lines, std::vector<pm::Flat>& out) {
  if (lines.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  pm::Nodes content;
  if (!joined.empty()) content.push_back(pm::text(std::move(joined), {}));
  out.push_back(pm::Flat{pm::node("codeBlock", json::object(), std::move(content)), std::nullopt, 0});
  lines.clear();
}

// The media entry must exist, as its pointer is used unchecked; inlines tests for it before
// calling.
json Imp::picture(const mi::Image& image) {
  std::optional<std::pair<double, double>> size;
  // Both sides must be positive or the size is left out altogether. The division turns 1270000
  // into 100.
  if (image.width.value > 0 && image.height.value > 0)
    size = std::make_pair(static_cast<double>(image.width.value) / 12700.0,
                          static_cast<double>(image.height.value) / 12700.0);
  auto known = media_blobs_.find(image.media);
  if (known == media_blobs_.end()) {
    const auto* m = doc.media.get(image.media);
    json node = pm::image_block(m->bytes, m->content_type, image.description, size, blobs);
    // The blob id is remembered per media entry, not per picture. The description and size belong
    // to each use, so they are set again below.
    media_blobs_.emplace(image.media, node["attrs"]["blob"].get<std::string>());
    return node;
  }
  // The same attributes image_block gives, without copying and hashing again.
  json attrs = json::object();
  attrs["blob"] = known->second;
  if (image.description && !image.description->empty()) attrs["alt"] = *image.description;
  if (size) {
    attrs["width"] = std::round(size->first);
    attrs["height"] = std::round(size->second);
  }
  return pm::node("image", std::move(attrs), {});
}

pm::Nodes Imp::inlines(const mb::Paragraph& p) {
  pm::Nodes out;
  for (const auto& item : p.content) {
    if (const auto* run = item.get<mi::Run>()) {
      const auto& rp = run->properties;
      // Word usually shows links coloured and underlined, so linked runs drop both marks. This
      // depends only on the run having a hyperlink, even if no link mark comes of it.
      const bool linked = run->hyperlink.has_value();
      const std::string_view style = run->style ? std::string_view(*run->style) : std::string_view();
      pm::Nodes marks;
      if (rp.bold.value_or(false) || style == "Strong") marks.push_back(pm::mark("bold"));
      if (rp.italic.value_or(false) || style == "Emphasis") marks.push_back(pm::mark("italic"));
      if (rp.underline && *rp.underline != core_model::run::Underline::None && !linked)
        marks.push_back(pm::mark("underline"));
      if (rp.strike.value_or(false) || rp.dstrike.value_or(false)) marks.push_back(pm::mark("strike"));
      if (rp.vert_align == core_model::run::VertAlign::Superscript) marks.push_back(pm::mark("superscript"));
      if (rp.vert_align == core_model::run::VertAlign::Subscript) marks.push_back(pm::mark("subscript"));
      if (rp.color && rp.color->rgb() && !linked)
        marks.push_back(pm::mark_with("textStyle", json{{"color", hex_color(*rp.color->rgb())}}));
      if (rp.highlight && rp.highlight->rgb())
        marks.push_back(pm::mark_with("highlight", json{{"color", hex_color(*rp.highlight->rgb())}}));
      if (rp.font && rp.font->named()) {
        // A fixed-width font is taken as the sign of inline code. The name is lowered and searched
        // for parts, so "Courier New" matches by "courier".
        const std::string f = ascii_lower(*rp.font->named());
        if (f.find("courier") != std::string::npos || f.find("consolas") != std::string::npos ||
            f.find("mono") != std::string::npos)
          marks.push_back(pm::mark("code"));
      }
      // A link to a bookmark inside the document, or a target that safe_href turns down, loses its
      // link mark but keeps its text.
      if (linked && !run->hyperlink->target.bookmark())
        if (auto href = pm::safe_href(run->hyperlink->target.href()))
          marks.push_back(pm::mark_with("link", json{{"href", *href}}));
      json node = json::object();
      node["type"] = "text";
      node["text"] = run_text(run->text);
      if (!marks.empty()) node["marks"] = json(std::move(marks));
      out.push_back(std::move(node));
    } else if (const auto* image = item.get<mi::Image>()) {
      // This test is what allows picture to use the media entry without checking it.
      if (doc.media.get(image->media)) out.push_back(picture(*image));
      else warnings.warn(code::kImageMissing, "An image without data was left out");
    } else if (item.drawing()) {
      warnings.warn(code::kDrawing, "Shapes, text boxes and charts were left out");
    } else if (const auto* br = item.get<mi::Break>()) {
      if (br->kind == mi::BreakKind::LineBreak) out.push_back(pm::node("hardBreak", json::object(), {}));
    } else if (const auto* field = item.get<mi::Field>()) {
      out.push_back(pm::text(field->result, {}));
      warnings.warn(code::kField, "Fields (page numbers, dates, references) were replaced by their text");
    } else if (item.get<mi::NoteReference>()) {
      warnings.warn(code::kNote, "Footnotes and endnotes were left out");
    }
  }
  return out;
}

json Imp::table(const mb::Table& t) {
  pm::Nodes rows;
  bool merged = false;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    // Only the first row can become a header; later rows marked as header are written as ordinary
    // cells.
    const bool header = r == 0 && row.properties.header;
    pm::Nodes cells;
    for (const auto& cell : row.cells) {
      // Cells go through the same walk as the body, so lists, quotes and nested tables work inside
      // them.
      pm::Nodes content = blocks(cell.blocks);
      // blocks drops empty paragraphs, so a blank cell comes back with nothing. The filler
      // paragraph keeps each cell with at least one block.
      if (content.empty()) content.push_back(pm::node("paragraph", json::object(), {}));
      json attrs = json::object();
      if (cell.grid_span > 1) attrs["colspan"] = cell.grid_span;
      // Each part of a vertical merge stays a cell of its own, so a merge over three rows gives
      // three cells. The warning is raised once per table.
      if (cell.v_merge) merged = true;
      cells.push_back(pm::node(header ? "tableHeader" : "tableCell", std::move(attrs), std::move(content)));
    }
    rows.push_back(pm::node("tableRow", json::object(), std::move(cells)));
  }
  if (merged) warnings.warn(code::kVMerge, "Vertically merged table cells were split");
  return pm::node("table", json::object(), std::move(rows));
}

// Gathers a flat list in document order, each entry with an optional list kind and depth, and lets
// nest_lists build the lists at the end. Code lines and quotes wait in two buffers until something
// else follows. At most one of them is filled at a time, because each kind flushes the other
// before adding to its own.
pm::Nodes Imp::blocks(const std::vector<mb::Block>& list) {
  std::vector<pm::Flat> out;
  std::vector<std::string> code_lines;
  pm::Nodes quotes;
  for (const auto& block : list) {
    if (block.toc()) {
      // Nothing is flushed here, so code or quote paragraphs on both sides of the contents still
      // join into one block.
      warnings.warn(code::kToc, "A table of contents was left out");
      continue;
    }
    if (const auto* t = block.table()) {
      flush_quotes(quotes, out);
      flush_code(code_lines, out);
      out.push_back(pm::Flat{table(*t), std::nullopt, 0});
      continue;
    }
    const auto& p = *block.paragraph();
    const std::string& S = p.properties.style ? *p.properties.style : std::string();
    const std::string s = ascii_lower(S);

    // The style id is searched for a part, so "HTMLPreformatted" counts as code. Such paragraphs
    // skip inlines and keep only plain text, without marks or pictures.
    if (s.find("code") != std::string::npos || s.find("preformatted") != std::string::npos) {
      flush_quotes(quotes, out);
      std::string line = p.text();
      // Vertical tabs and form feeds inside the paragraph become newlines, so one paragraph can
      // give several lines of code.
      for (char& c : line)
        if (c == '\x0B' || c == '\x0C') c = '\n';
      code_lines.push_back(std::move(line));
      continue;
    }
    flush_code(code_lines, out);

    std::optional<std::uint8_t> heading;
    // The Title style is matched exactly and comes before any outline level. Levels 7 to 9 are cut
    // to 6.
    if (S == "Title") heading = 1;
    else if (auto l = index_.outline_level(p)) heading = std::min<std::uint8_t>(*l, 6);

    pm::Nodes run = inlines(p);

    std::optional<bool> task;
    if (!run.empty() && pm::type_of(run.front()) == "text" && run.front()["text"].is_string()) {
      // The box is cut from the first text node in place, which must happen before the run is
      // moved into text_blocks.
      std::string& t = run.front()["text"].get_ref<std::string&>();
      static constexpr std::string_view kOpen = "\u2610", kTicked = "\u2611", kCrossed = "\u2612";
      std::size_t box = 0;
      if (starts_with(t, kOpen)) {
        task = false;
        box = kOpen.size();
      } else if (starts_with(t, kTicked) || starts_with(t, kCrossed)) {
        task = true;
        box = kTicked.size();
      }
      // The view points into t itself, so the rest is copied to a new string before t is assigned.
      if (task) t = std::string(pm::trim_ws_start(std::string_view(t).substr(box)));
    }

    std::optional<pm::ListKind> kind;
    std::uint8_t depth = 0;
    bool list_paragraph = false;
    // A numbered heading stays a heading; its numbering is not looked up.
    if (!heading) {
      if (auto ref = index_.numbering_of(p)) {
        if (const auto* level = index_.level(ref->num_id, ref->level)) {
          using LK = mt::numbering::LevelKind;
          if (level->kind == LK::Bullet) kind = pm::ListKind::bullet();
          else if (level->kind != LK::None) kind = pm::ListKind::ordered(level->start);
          if (kind) {
            list_paragraph = true;
            depth = ref->level;
          }
        }
      }
    }
    // A box beats both list kind and heading: the bullet or number gives way to the task kind, but
    // the list depth is kept.
    if (task) {
      kind = pm::ListKind::task(*task);
      if (!list_paragraph) depth = 0;
      heading.reset();
    }

    pm::Nodes made = pm::text_blocks(std::move(run), kind ? std::nullopt : heading, catalog);
    // Only empty paragraphs go. Other blocks stay even without content.
    std::erase_if(made, [](const json& b) {
      if (pm::type_of(b) != "paragraph") return false;
      const json* c = pm::content_of(b);
      return !c || c->empty();
    });

    const bool quote = s == "quote" || s == "intensequote" || s.find("blockquote") != std::string::npos;
    // A quote paragraph that is also a list item or a task is written as the list item, and ends
    // the quote before it.
    if (quote && !kind) {
      for (auto& b : made) quotes.push_back(std::move(b));
      continue;
    }
    flush_quotes(quotes, out);
    for (std::size_t i = 0; i < made.size(); ++i) {
      // Only the first block carries the list kind, so one Word paragraph gives at most one item.
      // Any further blocks follow without a kind.
      if (i == 0 && kind && pm::type_of(made[i]) == "paragraph")
        out.push_back(pm::Flat{std::move(made[i]), kind, depth});
      else
        out.push_back(pm::Flat{std::move(made[i]), std::nullopt, 0});
    }
  }
  flush_quotes(quotes, out);
  flush_code(code_lines, out);
  return pm::nest_lists(std::move(out));
}

base::Result<Converted<pm::Nodes>, ConvertError> import(std::span<const std::uint8_t> bytes,
                                                         const tags::TagCatalog& catalog) {
  return import(bytes, catalog, fmt_docx::read::ReadLimits{});
}

base::Result<Converted<pm::Nodes>, ConvertError> import(std::span<const std::uint8_t> bytes,
                                                         const tags::TagCatalog& catalog,
                                                         const fmt_docx::read::ReadLimits& limits) {
  // A failed read is the one error returned from here.
  auto read = fmt_docx::read::read_with_context(bytes, limits);
  if (!read) return base::Err(ConvertError::docx(read.error().to_string()));
  // Moved into its final place before Imp is built, since the index keeps pointers into it.
  const md::Document document = std::move(read->document);
  Imp imp(document, catalog);
  // The reader's warnings go in first, ahead of those from the walk.
  for (auto& w : read->warnings)
    imp.warnings.push(warn::ConvertWarning{std::move(w.code), std::move(w.params), std::move(w.text), w.count});
  // The walk fills the blobs and the warnings as it goes, so it has to finish before they are
  // taken.
  pm::Nodes blocks = imp.blocks(document.body);
  return Converted<pm::Nodes>{std::move(blocks), imp.blobs.take(), imp.warnings.take()};
}

}  // namespace notes_convert::docx
