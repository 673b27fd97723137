// One OneNote page into blocks, canvas items and ink strokes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "notes_convert/onenote.h"

namespace notes_convert::onenote {

namespace {

// High digit first, so 255, 128, 0 gives "#FF8000".
std::string hex_color(const om::Color& c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (std::uint8_t v : {c.r, c.g, c.b}) {
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

// A frame value as a canvas coordinate: not-finite values give 0, which the
// plan's JSON can carry.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Clamping to two billion keeps the result inside 32 bits, where the cast would otherwise be
// undefined. Not-a-number passes through a clamp unchanged, so it is caught first.
std::int32_t rounded_limited(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -2e9, 2e9);
  return static_cast<std::int32_t>(std::round(v));
}

// Saturates instead of overflowing. The limits are divided by 1000, so any value between them can
// be multiplied.
std::int64_t millis(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<std::int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

// Floats in IEEE total order (-0 before +0), every not-a-number after +inf.
std::uint32_t order_key(float f) {
  if (std::isnan(f)) return std::numeric_limits<std::uint32_t>::max();
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Flipping all bits of negatives reverses their order, and setting the top bit puts positives
  // above them. -0 becomes 0x7FFFFFFF and +0 becomes 0x80000000.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Custom gives an empty id; paragraph() looks such tags up by name instead.
std::string_view builtin_id(om::NoteTagKindName k) {
  using K = om::NoteTagKindName;
  switch (k) {
    case K::todo: return "todo";
    case K::important: return "important";
    case K::question: return "question";
    case K::idea: return "idea";
    case K::critical: return "critical";
    case K::contact: return "contact";
    case K::address: return "address";
    case K::phone: return "phone";
    case K::remember: return "remember";
    case K::definition: return "definition";
    case K::highlight: return "highlight";
    case K::Custom: break;
  }
  return {};
}

// The custom name wins over the label, and the result may be empty. Collector and paragraph() both
// use this, so the names collected are the names looked up.
std::string tag_name(const om::Tag& t) {
  std::string_view name = pm::trim_ws(t.kind.custom);
  if (name.empty()) name = pm::trim_ws(t.label);
  return std::string(name);
}

// "heading" + optional "+" + digits of value at most 255.
std::optional<std::uint8_t> heading_number(std::string_view style) {
  // "heading2" and "heading+2" give 2, while "heading" alone, "heading2x" and "heading300" give
  // nothing. Checking the limit after each digit keeps v from overflowing on long input.
  constexpr std::string_view kPrefix = "heading";
  if (style.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = style.substr(kPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// List paragraphs do not match, so a "code" or "quote" style inside a list leaves the paragraph an
// ordinary list entry.
bool style_is(const om::Block::Paragraph& p, std::string_view s) {
  return !p.list && p.style && *p.style == s;
}

// Wraps the quote paragraphs gathered so far in one blockquote. The clear is needed because a
// moved-from vector has no guaranteed content.
void flush_quotes(pm::Nodes& quotes, std::vector<pm::Flat>& out) {
  if (quotes.empty()) return;
  out.push_back(pm::Flat{pm::node("blockquote", json::object(), std::move(quotes)), std::nullopt, 0});
  quotes.clear();
}

}  // namespace

// Joins neighbouring code paragraphs into one code block, one line each. A single empty line gives
// a block without a text node, while two empty lines give the text "\n".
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

// Returns the mark for a link, or nothing when the text should stay unlinked. OneNote links become
// page links if the title resolves; other addresses must pass safe_href.
std::optional<json> Conv::link_mark(const std::string& link) {
  if (link.rfind("onenote:", 0) == 0) {
    const std::size_t hash = link.find('#');
    std::string title;
    if (hash != std::string::npos) {
      // The title lies between "#" and the first "&". The cut comes before percent decoding, so an
      // encoded "%26" stays part of the title: "onenote:#A%26B&x" gives "A&B".
      const std::size_t amp = link.find('&', hash + 1);
      const std::string_view raw =
          std::string_view(link).substr(hash + 1, amp == std::string::npos ? std::string::npos : amp - hash - 1);
      title = std::string(pm::trim_ws(pm::percent_decode(raw)));
    }
    std::optional<std::string> id;
    // The resolver is optional and is asked only for a title that is not empty; a missing answer
    // leads to the warning below.
    if (hash != std::string::npos && !title.empty() && ctx_.resolve_page) id = ctx_.resolve_page(title);
    if (!id) {
      warnings.warn(code::kLink, "Links to OneNote pages outside the import were kept as text");
      return std::nullopt;
    }
    return pm::mark_with("pageLink", json{{"pageId", *id}});
  }
  if (auto href = pm::safe_href(link)) return pm::mark_with("link", json{{"href", *href}});
  return std::nullopt;
}

// Builds the inline content first, then picks heading or paragraph, and last attaches the tags.
// Code paragraphs do not come here, as blocks_at() collects their plain text.
json Conv::paragraph(const om::Block::Paragraph& p) {
  pm::Nodes run;
  for (const auto& r : p.runs) {
    // A linked run drops its underline and text colour, even if link_mark() then gives no mark.
    const bool linked = r.link.has_value();
    pm::Nodes marks;
    if (r.bold) marks.push_back(pm::mark("bold"));
    if (r.italic) marks.push_back(pm::mark("italic"));
    if (r.underline && !linked) marks.push_back(pm::mark("underline"));
    if (r.strikethrough) marks.push_back(pm::mark("strike"));
    if (r.superscript) marks.push_back(pm::mark("superscript"));
    if (r.subscript) marks.push_back(pm::mark("subscript"));
    // Black is treated as the default colour and gets no mark.
    if (r.color && !(*r.color == om::Color{0, 0, 0}) && !linked)
      marks.push_back(pm::mark_with("textStyle", json{{"color", hex_color(*r.color)}}));
    if (r.highlight) marks.push_back(pm::mark_with("highlight", json{{"color", hex_color(*r.highlight)}}));
    if (linked)
      if (auto m = link_mark(*r.link)) marks.push_back(std::move(*m));
    std::size_t begin = 0;
    while (true) {
      // Line feeds and vertical tabs become hard breaks, with the run's marks repeated on each
      // piece. "a\vb" gives "a", a break and "b"; a separator at the end leaves an empty last
      // piece.
      const std::size_t end = r.text.find_first_of("\n\v", begin);
      run.push_back(pm::text(r.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin), marks));
      if (end == std::string::npos) break;
      run.push_back(pm::node("hardBreak", json::object(), {}));
      begin = end + 1;
    }
  }
  run = pm::normalize_inline(std::move(run));

  json block;
  std::optional<std::uint8_t> level;
  // "title" maps to level 1. A style without a valid heading number gives a plain paragraph.
  if (style_is(p, "title")) level = 1;
  else if (!p.list && p.style) level = heading_number(*p.style);
  block = level ? pm::heading(*level, std::move(run)) : pm::node("paragraph", json::object(), std::move(run));

  std::vector<std::string> ids;
  std::optional<bool> checked;
  for (const auto& t : p.tags) {
    std::string id;
    if (t.kind.kind != om::NoteTagKindName::Custom) {
      id = std::string(builtin_id(t.kind.kind));
    } else {
      const std::string name = tag_name(t);
      if (!name.empty())
        if (auto it = ctx_.tag_ids.find(name); it != ctx_.tag_ids.end()) id = it->second;
    }
    // Ids keep their first position and are not repeated. Custom tags missing from the map leave
    // id empty and are skipped.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    // Stays unset while no tag has a check box. Otherwise one ticked box is enough: false and true
    // together give true.
    if (t.checked) checked = checked.value_or(false) || *t.checked;
  }
  if (!ids.empty()) {
    pm::set_attr(block, "tags", json(ids));
    if (checked) pm::set_attr(block, "checked", *checked);
  }
  return block;
}

// Puts the cells' blocks into the outer list, row by row. The depth is passed on unchanged, so a
// table inside one of these cells meets the same limit and is flattened too.
void Conv::flatten(om::Block::Table& t, std::size_t table_depth, std::vector<pm::Flat>& out) {
  for (auto& row : t.rows)
    for (auto& cell : row)
      for (auto& b : blocks_at(cell, table_depth)) out.push_back(pm::Flat{std::move(b), std::nullopt, 0});
}

pm::Nodes Conv::blocks(std::vector<om::Block>& list) { return blocks_at(list, 0); }

// Gathers neighbouring code and quote paragraphs, turns each block into a flat entry, and lets
// nest_lists build the list nesting at the end. It moves image and file bytes out of the input, so
// a list can be converted only once.
pm::Nodes Conv::blocks_at(std::vector<om::Block>& list, std::size_t table_depth) {
  std::vector<pm::Flat> out;
  std::vector<std::string> code_lines;
  pm::Nodes quotes;
  for (auto& block : list) {
    auto* p = std::get_if<om::Block::Paragraph>(&block.value);
    const bool is_code = p && style_is(*p, "code");
    const bool is_quote = p && style_is(*p, "quote");
    // A run ends at the first block of another kind and must be written before that block to keep
    // the order. Code and quote exclude each other, so at most one of the two collections holds
    // anything.
    if (!is_code) flush_code(code_lines, out);
    if (!is_quote) flush_quotes(quotes, out);
    if (is_code) {
      std::string line;
      for (const auto& r : p->runs) line += r.text;
      code_lines.push_back(std::move(line));
    } else if (p) {
      json b = paragraph(*p);
      if (is_quote) {
        quotes.push_back(std::move(b));
        continue;
      }
      std::optional<pm::ListKind> kind;
      if (p->list) {
        // An ordered list starts at its restart number, so 3 starts at 3; a missing or negative
        // one gives 1.
        if (!p->list->ordered) kind = pm::ListKind::bullet();
        else
          kind = pm::ListKind::ordered(p->list->restart && *p->list->restart >= 0
                                           ? static_cast<std::uint32_t>(*p->list->restart)
                                           : 1u);
      }
      out.push_back(pm::Flat{std::move(b), kind, p->level});
    } else if (auto* t = std::get_if<om::Block::Table>(&block.value)) {
      if (t->rows.empty()) continue;
      // Bounds the recursion through nested tables; the content is kept but the table structure is
      // not.
      if (table_depth >= kMaxTableDepth) {
        warnings.warn(code::kTableDepth, "Tables nested deeper than 64 levels were flattened");
        flatten(*t, table_depth, out);
        continue;
      }
      pm::Nodes rows;
      for (auto& row : t->rows) {
        pm::Nodes cells;
        for (auto& cell : row) {
          pm::Nodes content = blocks_at(cell, table_depth + 1);
          // Gives an empty cell one empty paragraph, so that each cell holds at least one block.
          if (content.empty()) content.push_back(pm::node("paragraph", json::object(), {}));
          cells.push_back(pm::node("tableCell", json::object(), std::move(content)));
        }
        rows.push_back(pm::node("tableRow", json::object(), std::move(cells)));
      }
      out.push_back(pm::Flat{pm::node("table", json::object(), std::move(rows)), std::nullopt, 0});
    } else if (auto* img = std::get_if<om::Block::Image>(&block.value)) {
      std::optional<std::pair<double, double>> size;
      // The size is passed on only when both sides are known.
      if (img->width && img->height) size = std::make_pair(double(*img->width), double(*img->height));
      out.push_back(pm::Flat{pm::image_block(std::move(img->image.bytes), img->image.mime, img->alt, size, blobs),
                             std::nullopt, 0});
    } else if (auto* f = std::get_if<om::Block::File>(&block.value)) {
      out.push_back(pm::Flat{pm::attachment_block(std::move(f->data), f->name, blobs), std::nullopt, 0});
    }
  }
  // A run that reaches the end of the list has no later block to flush it.
  flush_code(code_lines, out);
  flush_quotes(quotes, out);
  return pm::nest_lists(std::move(out));
}

// A page is a canvas if it has ink, or if two text frames lie side by side without sharing any
// width. Text from 0 to 100 and another starting at 120 make one; two texts stacked at the same x
// do not.
bool is_canvas(const om::OnePage& page) {
  // Some earlier span ends at or before this start, or starts at or after
  // this end: the smallest end and the largest start seen so far answer it
  // (not-a-number compares false, as it would pair by pair).
  for (const auto& item : page.items) {
    if (std::holds_alternative<om::PageItem::Ink>(item.value)) return true;
  }
  bool have_end = false, have_start = false;
  double min_end = 0, max_start = 0;
  for (const auto& item : page.items) {
    if (!std::holds_alternative<om::PageItem::Text>(item.value) || !item.frame || !item.frame->width) continue;
    const double start = item.frame->x;
    const double end = start + double(*item.frame->width);
    if (have_end && min_end <= start) return true;
    if (have_start && max_start >= end) return true;
    // A not-a-number must not become the stored minimum, as later comparisons against it would all
    // be false.
    if (!std::isnan(end) && (!have_end || end < min_end)) {
      min_end = end;
      have_end = true;
    }
    if (!std::isnan(start) && (!have_start || start > max_start)) {
      max_start = start;
      have_start = true;
    }
  }
  return false;
}

// Gives item indexes from top to bottom, then left to right. An item without a frame takes the
// position of the last framed item before it, or comes first if there is none. For A at y 50, B
// without a frame and C at y 10 the order is C, A, B.
std::vector<std::size_t> reading_order(const std::vector<om::PageItem>& items) {
  struct Key {
    std::uint32_t y, x;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  const float inf = std::numeric_limits<float>::infinity();
  Key last{order_key(-inf), order_key(-inf), 0};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].frame) last = Key{order_key(items[i].frame->y), order_key(items[i].frame->x), 0};
    keys.push_back(Key{last.y, last.x, i});
  }
  // Stability keeps a frameless item behind the one whose position it took. The integer keys give
  // a valid order even for not-a-number, which raw floats would not.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::vector<std::size_t> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(k.index);
  return out;
}

// Takes the page by value because image and file bytes are moved out of it. One Conv serves all
// items, so blobs and warnings add up across the page.
Converted<PageContent> page(om::OnePage pg, const OneNoteContext& ctx) {
  Conv conv(ctx);
  PageContent out;
  out.canvas = is_canvas(pg);
  out.title = std::string(pm::trim_ws(pg.title));
  if (pg.created) out.created = millis(*pg.created);
  if (pg.modified) out.modified = millis(*pg.modified);
  out.level = pg.level;

  std::size_t texts = 0, strokes = 0;
  for (const auto& item : pg.items) {
    if (std::holds_alternative<om::PageItem::Text>(item.value)) ++texts;
    if (const auto* ink = std::get_if<om::PageItem::Ink>(&item.value)) strokes += ink->strokes.size();
  }
  out.blocks.reserve(texts);
  out.strokes.reserve(strokes);
  if (out.canvas) out.items.reserve(pg.items.size());

  // Shared by canvas items and strokes, so a number is not used twice on a page: "c1" may be
  // followed by "s2".
  std::uint64_t counter = 0;
  // Without a frame the position fields keep their defaults. Only images ask for a height.
  const auto canvas_item = [&](const om::PageItem& item, std::string kind, bool with_height) {
    model_notes::CanvasItem c;
    c.id = "c" + std::to_string(++counter);
    c.kind = std::move(kind);
    if (item.frame) {
      c.x = finite_or_zero(item.frame->x);
      c.y = finite_or_zero(item.frame->y);
      c.w = finite_or_zero(item.frame->width.value_or(0));
      if (with_height) c.h = finite_or_zero(item.frame->height.value_or(0));
    }
    return c;
  };

  for (std::size_t index : reading_order(pg.items)) {
    auto& item = pg.items[index];
    if (auto* text = std::get_if<om::PageItem::Text>(&item.value)) {
      pm::Nodes blocks = conv.blocks(text->blocks);
      if (out.canvas) {
        auto c = canvas_item(item, "text", false);
        // On a canvas the text stays in the block list, and this attribute ties each block to its
        // box.
        for (auto& b : blocks) pm::set_attr(b, "canvasItem", c.id);
        out.items.push_back(std::move(c));
      }
      for (auto& b : blocks) out.blocks.push_back(std::move(b));
    } else if (auto* img = std::get_if<om::PageItem::Image>(&item.value)) {
      std::optional<std::pair<double, double>> size;
      if (item.frame && item.frame->width && item.frame->height)
        size = std::make_pair(double(*item.frame->width), double(*item.frame->height));
      // Built in both cases because this also stores the bytes. A canvas item then keeps only the
      // blob id, while a flowing page takes the node itself.
      json node = pm::image_block(std::move(img->image.bytes), img->image.mime, img->alt, size, conv.blobs);
      if (!out.canvas) {
        out.blocks.push_back(std::move(node));
        continue;
      }
      auto c = canvas_item(item, "image", true);
      c.blob = pm::attr_str(node, "blob");
      out.items.push_back(std::move(c));
    } else if (auto* file = std::get_if<om::PageItem::File>(&item.value)) {
      json node = pm::attachment_block(std::move(file->data), file->name, conv.blobs);
      if (out.canvas) {
        auto c = canvas_item(item, "text", false);
        pm::set_attr(node, "canvasItem", c.id);
        out.items.push_back(std::move(c));
      }
      out.blocks.push_back(std::move(node));
    } else if (auto* ink = std::get_if<om::PageItem::Ink>(&item.value)) {
      // Stroke points are relative to the ink's frame, so its origin is added to each one. Without
      // a frame the offset stays 0.
      double ox = 0, oy = 0;
      if (item.frame) {
        ox = item.frame->x;
        oy = item.frame->y;
      } else {
        conv.warnings.warn(code::kInkPosition, "Drawings from inside text were placed at the top left of the page");
      }
      for (const auto& s : ink->strokes) {
        model_notes::InkStroke st;
        st.id = "s" + std::to_string(++counter);
        st.tool = s.highlighter ? "highlighter" : "pen";
        st.color = hex_color(s.color);
        const std::int32_t w = rounded_limited(double(s.width) * 10.0);
        // Widths are stored in tenths and are at least 1; the test also keeps negative values away
        // from the unsigned cast.
        st.width = w < 2 ? 1u : static_cast<std::uint32_t>(w);
        st.points.reserve(s.points.size() * 3);
        for (const auto& pt : s.points) {
          // Each point takes three numbers: x, y and pressure. Adding the offset before scaling
          // means one rounding: 12.34 at offset 100 gives 1123.
          st.points.push_back(rounded_limited((double(pt.x) + ox) * 10.0));
          st.points.push_back(rounded_limited((double(pt.y) + oy) * 10.0));
          // A point without pressure gets the same value as one with pressure 0.5, since 127.5
          // rounds to 128. Not-a-number counts as 0.
          std::int32_t pressure = 128;
          if (pt.pressure) {
            const double p = std::isnan(*pt.pressure) ? 0.0 : std::clamp(double(*pt.pressure), 0.0, 1.0);
            pressure = static_cast<std::int32_t>(std::round(p * 255.0));
          }
          st.points.push_back(pressure);
        }
        out.strokes.push_back(std::move(st));
      }
    }
  }
  return Converted<PageContent>{std::move(out), conv.blobs.take(), conv.warnings.take()};
}

namespace custom_tags {

void Collector::add(std::string name, bool todo) {
  if (name.empty() || names.count(name)) return;
  names.insert(name);
  list.push_back(Entry{std::move(name), todo});
}

void walk(const om::Block& block, Collector& out) {
  if (const auto* p = std::get_if<om::Block::Paragraph>(&block.value)) {
    for (const auto& t : p->tags)
      if (t.kind.kind == om::NoteTagKindName::Custom) out.add(tag_name(t), t.checked.has_value());
  } else if (const auto* t = std::get_if<om::Block::Table>(&block.value)) {
    for (const auto& row : t->rows)
      for (const auto& cell : row)
        for (const auto& b : cell) walk(b, out);
  }
}

}  // namespace custom_tags

}  // namespace notes_convert::onenote
