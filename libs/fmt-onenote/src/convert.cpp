/*
 * Walks the reader's objects from the top down and rebuilds them as the model. Entries lead to
 * sections, sections to pages, and a page sends its outlines through items and element, which call
 * each other for nested text and table cells. Nested text comes out as a flat list of blocks with
 * levels. Drawings met inside text collect in the page's Ctx and join the page at its end, while
 * losses go to the one Warnings object passed along. Layout values arrive in half-inches and ink
 * in HIMETRIC; both leave as points.
 */
#include "fmt_onenote/convert.h"

#include <algorithm>
#include <cmath>

#include "unicode/unicode.h"

namespace fmt_onenote::convert {

using model::Block;
using model::PageItem;

namespace {

// The lowest byte is red: 0x00112233 gives r 51, g 34, b 17. The top byte is ignored.
model::Color color_of(std::uint32_t colorref) {
  return {static_cast<std::uint8_t>(colorref & 0xFF), static_cast<std::uint8_t>((colorref >> 8) & 0xFF),
          static_cast<std::uint8_t>((colorref >> 16) & 0xFF)};
}

// Turns NaN and infinity into an absent value, so the arithmetic that follows works on real
// numbers.
std::optional<float> finite(std::optional<float> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::optional<float> points(std::optional<float> half_inches) {
  auto v = finite(half_inches);
  if (!v) return std::nullopt;
  // Half an inch is 36 points, so 1.5 becomes 54.
  return *v * 36.0f;
}

std::optional<model::ItemFrame> frame(const rd::Layout& l, std::optional<float> width, std::optional<float> height) {
  // No offset at all means no frame, even if a size is known. One offset is enough, and the other
  // then counts as 0.
  if (!l.offset_x && !l.offset_y) return std::nullopt;
  model::ItemFrame f;
  f.x = finite(l.offset_x).value_or(0.0f) * 36.0f;
  f.y = finite(l.offset_y).value_or(0.0f) * 36.0f;
  f.width = points(width);
  f.height = points(height);
  return f;
}

// A picture's size: its own, else its layout's; a non-finite value counts as absent.
std::optional<float> picture_size(std::optional<float> own, std::optional<float> layout) {
  // The result is still in half-inches: frame scales it for pictures placed on the page, and
  // element does so itself for pictures in text.
  if (finite(own)) return own;
  return finite(layout);
}

std::optional<std::string> trimmed_alt(const std::optional<std::string>& alt) {
  if (!alt) return std::nullopt;
  std::string t(unicode::trim(*alt));
  if (t.empty()) return std::nullopt;
  return t;
}

// Zero and negative times are treated as not set.
std::optional<std::int64_t> positive(std::optional<std::int64_t> t) {
  if (t && *t > 0) return t;
  return std::nullopt;
}

}  // namespace

model::OneSection section(const rd::Section& s, warn::Warnings& w) {
  model::OneSection out;
  // Reader reports go first, ahead of the warnings that converting the pages adds.
  report(s.reports, w);
  out.name = s.name;
  for (const auto& series : s.series)
    for (const auto& p : series.pages) out.pages.push_back(page(p, w));
  if (s.color) out.color = color_of(*s.color);
  return out;
}

std::vector<model::NotebookItem> entries(const std::vector<rd::NotebookEntry>& e, warn::Warnings& w) {
  std::vector<model::NotebookItem> out;
  for (const auto& entry : e) {
    if (entry.group) {
      model::NotebookItem::Group g;
      g.name = entry.name;
      g.items = entries(entry.entries, w);
      out.push_back({std::move(g)});
    } else {
      out.push_back({section(entry.section, w)});
    }
  }
  return out;
}

model::OnePage page(const rd::Page& p, warn::Warnings& w) {
  model::OnePage out;
  out.title = p.title ? std::string(unicode::trim(*p.title)) : std::string();
  out.created = positive(p.created);
  out.modified = positive(p.modified);
  if (!out.modified) out.modified = out.created;
  // Reader levels start at 1 and the model's at 0, with 2 as the deepest: 1 gives 0, 3 gives 2, 7
  // gives 2, and 0 is held at 0.
  out.level = static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{p.level} - 1, 0, 2));
  // One per page, so drawings found in any of its outlines gather here until the page's own items
  // are done.
  Ctx ctx{w, {}};
  for (const auto& c : p.contents) {
    switch (c.kind) {
      case rd::PageContent::Kind::Outline: {
        PageItem::Text t;
        items(c.outline.items, 0, t.blocks, ctx);
        out.items.push_back({std::move(t), frame(c.outline.layout, c.outline.layout.max_width, c.outline.layout.max_height)});
        break;
      }
      case rd::PageContent::Kind::Picture: {
        auto data = image_data(c.picture, w);
        if (!data) break;
        const auto& l = c.picture.layout;
        out.items.push_back({PageItem::Image{std::move(*data), trimmed_alt(c.picture.alt)},
                             frame(l, picture_size(c.picture.picture_width, l.max_width),
                                   picture_size(c.picture.picture_height, l.max_height))});
        break;
      }
      case rd::PageContent::Kind::File: {
        auto data = file_data(c.file, w);
        if (!data) break;
        out.items.push_back({PageItem::File{c.file.name, std::move(*data)},
                             frame(c.file.layout, c.file.layout.max_width, c.file.layout.max_height)});
        break;
      }
      case rd::PageContent::Kind::Ink: {
        if (auto item = ink_item(c.ink, true)) out.items.push_back(std::move(*item));
        break;
      }
      case rd::PageContent::Kind::Other:
        w.warn(warn::code::kPageUnknownObject, warn::text::kPageUnknownObject);
        break;
    }
  }
  // Drawings lifted out of text come after the page's own items, whatever outline they stood in,
  // and carry no frame.
  for (auto& d : ctx.drawings) out.items.push_back(std::move(d));
  return out;
}

void items(const std::vector<rd::OutlineItem>& list, std::size_t depth, std::vector<Block>& out, Ctx& ctx) {
  // An element passes its children down even when it has none, so the empty test avoids a warning
  // for a leaf at depth 64. A non-empty list at depth 65 is dropped with everything below it.
  if (depth > kMaxOutlineDepth && !list.empty()) {
    ctx.warnings.warn(warn::code::kOutlineTooDeep, warn::text::kOutlineTooDeep, {{"max", "64"}});
    return;
  }
  for (const auto& item : list) {
    if (item.group) {
      // A group adds no level of its own; its items count as if they stood in the outer list.
      items(item.items, depth, out, ctx);
    } else {
      element(item.element, depth, out, ctx);
      // Children follow their parent in the same flat output: paragraph A with child B, then C,
      // gives levels 0, 1, 0.
      items(item.element.children, depth + 1, out, ctx);
    }
  }
}

void element(const rd::OutlineElement& el, std::size_t depth, std::vector<Block>& out, Ctx& ctx) {
  std::optional<model::ListInfo> list;
  // Just the first list entry is used, and every paragraph of this element gets a copy of it.
  if (!el.lists.empty()) list = map::list_info(el.lists[0].format, el.lists[0].restart);
  for (const auto& c : el.contents) {
    switch (c.kind) {
      case rd::Content::Kind::RichText: {
        const auto& t = c.text;
        Block::Paragraph para;
        map::RunStyle pstyle = style(t.paragraph);
        std::vector<map::RunStyle> styles;
        styles.reserve(t.run_styles.size());
        for (const auto& s : t.run_styles) styles.push_back(style(s));
        std::vector<map::LinkRange> links;
        for (const auto& l : t.links) links.push_back({l.target, l.start, l.end});
        para.runs = map::build_runs(t.text, t.run_index, styles, pstyle, links);
        for (const auto& ink : t.embedded_ink)
          if (auto item = ink_item(ink, false)) {
            // Kept for the end of the page, because a paragraph has no place for a drawing. Ink
            // without an extent gets neither an item nor a warning.
            ctx.drawings.push_back(std::move(*item));
            ctx.warnings.warn(warn::code::kInkInText, warn::text::kInkInText);
          }
        if (t.math) ctx.warnings.warn(warn::code::kMath, warn::text::kMath);
        for (const auto& tg : t.tags) para.tags.push_back(tag(tg));
        para.style = map::style_name(t.paragraph.style_id);
        para.list = list;
        // The cap keeps the cast to one byte from wrapping; items itself converts nothing deeper
        // than 64.
        para.level = static_cast<std::uint8_t>(std::min<std::size_t>(depth, 255));
        out.push_back({std::move(para)});
        break;
      }
      case rd::Content::Kind::Table: {
        if (!c.table.tags.empty()) ctx.warnings.warn(warn::code::kTableTags, warn::text::kTableTags);
        Block::Table table;
        for (const auto& row : c.table.rows) {
          std::vector<std::vector<Block>> cells;
          for (const auto& cell : row) {
            std::vector<Block> blocks;
            for (const auto& ce : cell) {
              element(ce, 0, blocks, ctx);
              items(ce.children, depth + 1, blocks, ctx);
            }
            cells.push_back(std::move(blocks));
          }
          table.rows.push_back(std::move(cells));
        }
        out.push_back({std::move(table)});
        break;
      }
      case rd::Content::Kind::Picture: {
        auto data = image_data(c.picture, ctx.warnings);
        if (!data) break;
        const auto& pic = c.picture;
        Block::Image img{std::move(*data), trimmed_alt(pic.alt), std::nullopt, std::nullopt};
        // No frame is involved here, so the half-inches are scaled on the spot: 4 becomes 144.
        if (auto wd = picture_size(pic.picture_width, pic.layout.max_width)) img.width = *wd * 36.0f;
        if (auto ht = picture_size(pic.picture_height, pic.layout.max_height)) img.height = *ht * 36.0f;
        out.push_back({std::move(img)});
        break;
      }
      case rd::Content::Kind::File: {
        auto data = file_data(c.file, ctx.warnings);
        if (data) out.push_back({Block::File{c.file.name, std::move(*data)}});
        break;
      }
      case rd::Content::Kind::Ink: {
        if (auto item = ink_item(c.ink, false)) {
          ctx.drawings.push_back(std::move(*item));
          ctx.warnings.warn(warn::code::kInkInOutline, warn::text::kInkInOutline);
        }
        break;
      }
      case rd::Content::Kind::Other:
        ctx.warnings.warn(warn::code::kOutlineUnknownObject, warn::text::kOutlineUnknownObject);
        break;
    }
  }
}

map::RunStyle style(const rd::Styling& s) {
  map::RunStyle out;
  out.font = s.font;
  out.size = s.font_size;
  if (s.font_color && !s.font_color->automatic) out.color = color_of(s.font_color->colorref);
  if (s.highlight && !s.highlight->automatic) out.highlight = color_of(s.highlight->colorref);
  out.bold = s.bold;
  out.italic = s.italic;
  out.underline = s.underline;
  out.strikethrough = s.strikethrough;
  out.superscript = s.superscript;
  out.subscript = s.subscript;
  out.hidden = s.hidden;
  return out;
}

void report(const std::vector<rd::Report>& reports, warn::Warnings& w) {
  for (const auto& r : reports) {
    if (r.page) w.warn(warn::code::kParserPageWarning, warn::text::kParserPageWarning, {{"page", *r.page}, {"message", r.message}});
    else w.warn(warn::code::kParserWarning, warn::text::kParserWarning, {{"message", r.message}});
  }
}

std::optional<model::ImageData> image_data(const rd::Picture& p, warn::Warnings& w) {
  if (p.link) w.warn(warn::code::kImageLink, warn::text::kImageLink);
  if (!p.tags.empty()) w.warn(warn::code::kImageTags, warn::text::kImageTags);
  // Link and tag warnings come before this test, so a picture dropped for lack of data still
  // reports them.
  if (p.data.state != rd::StreamState::Present) {
    w.warn(warn::code::kImageMissing, warn::text::kImageMissing);
    return std::nullopt;
  }
  std::optional<std::string_view> ext;
  if (p.extension) ext = *p.extension;
  return model::ImageData{p.data.bytes, map::image_mime(ext, p.data.bytes)};
}

std::optional<std::vector<std::uint8_t>> file_data(const rd::AttachedFile& f, warn::Warnings& w) {
  if (!f.tags.empty()) w.warn(warn::code::kAttachmentTags, warn::text::kAttachmentTags);
  if (f.data.state != rd::StreamState::Present) {
    // The name is part of the text, so missing files with different names stay separate warnings.
    w.warn(warn::code::kAttachmentMissing, warn::text::kAttachmentMissing, {{"name", f.name}});
    return std::nullopt;
  }
  return f.data.bytes;
}

std::optional<PageItem> ink_item(const rd::Ink& ink, bool with_frame) {
  std::vector<map::RawStroke> raw;
  collect_strokes(ink, 0, raw);
  auto e = map::ink_extent(raw);
  // Without an extent there is no origin to draw from, and the callers then add nothing.
  if (!e) return std::nullopt;
  PageItem item{PageItem::Ink{map::ink_strokes(raw, e->min_x, e->min_y)}, std::nullopt};
  if (with_frame) {
    model::ItemFrame f;
    // Stroke coordinates are HIMETRIC, 2540 to the inch, while the ink's offset is in half-inches:
    // min_x 1270 and offset 1 give 36 + 36 = 72 points.
    f.x = e->min_x * 72.0f / 2540.0f + finite(ink.offset_x).value_or(0.0f) * 36.0f;
    f.y = e->min_y * 72.0f / 2540.0f + finite(ink.offset_y).value_or(0.0f) * 36.0f;
    f.width = (e->max_x - e->min_x) * 72.0f / 2540.0f;
    f.height = (e->max_y - e->min_y) * 72.0f / 2540.0f;
    item.frame = f;
  }
  return item;
}

void collect_strokes(const rd::Ink& ink, std::size_t depth, std::vector<map::RawStroke>& out) {
  if (ink.group) {
    if (depth > kMaxInkDepth) return;
    // Nested groups are flattened into one stroke list, in their stored order, so a single extent
    // covers the whole drawing.
    for (const auto& child : ink.children) collect_strokes(child, depth + 1, out);
    return;
  }
  for (const auto& s : ink.strokes) out.push_back({s.points, s.color, s.height, s.pen_tip, s.transparency});
}

model::Tag tag(const rd::NoteTag& t) {
  // A tag without a definition ends up with an empty label and shape 0.
  std::string label = t.definition ? t.definition->label : std::string();
  std::uint16_t shape = t.definition ? t.definition->shape : 0;
  model::Tag out;
  out.label = std::string(unicode::trim(label));
  out.kind = map::tag_kind(out.label, shape);
  // Left unset for other tags, so that a plain label is not taken for an unticked box.
  if (map::is_check_box(shape) || t.task()) out.checked = t.completed();
  return out;
}

}  // namespace fmt_onenote::convert
