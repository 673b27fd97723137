/*
 * Turns the bytes of an imported file into a plan plus the blobs it refers to. build_import picks
 * the path: Markdown, HTML and the docx fallback yield one page, while OneNote yields a tree of
 * groups, sections and pages. The OneNote path first walks the whole tree to gather tags and give
 * pages their ids, then converts, because a link may name a page that comes later. Both walks must
 * visit pages in the same order, since ids are matched to pages by position alone. Reader and
 * converter failures come back as CoreError, with no partial plan.
 */
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "fmt_onenote/read.h"
#include "notes_convert/docx.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "notes_core/plan/convert.h"
#include "unicode/unicode.h"

namespace notes_core::plan::convert {

namespace {

namespace om = fmt_onenote::model;
namespace nc = notes_convert;

// Compares against max - by before adding, so the sum can't wrap: with n at 4294967295 and by = 1,
// n exceeds 4294967294 and stays at the maximum.
void saturating_add(std::uint32_t& n, std::uint32_t by = 1) {
  n = n > std::numeric_limits<std::uint32_t>::max() - by ? std::numeric_limits<std::uint32_t>::max() : n + by;
}

void count_blobs(const std::vector<Blob>& blobs, ImportStats& stats) {
  for (const Blob& b : blobs) {
    // The match is case-sensitive and includes the slash: "image/png" counts as an image, a bare
    // "image" as an attachment.
    if (b.mime.size() >= 6 && b.mime.compare(0, 6, "image/") == 0) {
      saturating_add(stats.images);
    } else {
      saturating_add(stats.attachments);
    }
  }
}

// Converts a single-page format. The title starts as the one made from the file name, and a title
// found by the HTML reader replaces it. Any kind other than Markdown or Html lands in the docx
// branch, so a new ImportKind needs its own branch here or in build_import.
base::Result<Imported, CoreError> import_page(ImportKind kind, std::string_view file_name, ByteView bytes,
                                              const ImportContextData& ctx) {
  nc::ExportContext catalog = page_context(ctx);
  std::string title = nc::title_from_file_name(file_name);
  nc::Converted<nc::pm::Nodes> converted;
  if (kind == ImportKind::Markdown) {
    auto r = nc::markdown::import_bytes(bytes, catalog);
    if (!r) return base::Err(convert_error(std::move(r).error()));
    converted = std::move(*r);
  } else if (kind == ImportKind::Html) {
    auto r = nc::html::import_bytes(bytes, catalog);
    if (!r) return base::Err(convert_error(std::move(r).error()));
    if (r->title) title = std::move(*r->title);
    converted = std::move(r->converted);
  } else {
    auto r = nc::docx::import(bytes, catalog);
    if (!r) return base::Err(convert_error(std::move(r).error()));
    converted = std::move(*r);
  }
  Imported out;
  PlanPage page;
  // take_title works on the nodes in converted.value, so it has to run before they move into the
  // page.
  page.title = nc::take_title(converted.value, std::move(title));
  page.blocks = std::move(converted.value);
  out.plan.page = std::move(page);
  out.plan.warnings = std::move(converted.warnings);
  out.plan.stats.pages = 1;
  // Counting must come before the blobs are moved out on the next line.
  count_blobs(converted.blobs, out.plan.stats);
  out.blobs = std::move(converted.blobs);
  return out;
}

ConvertWarning from_reader(fmt_onenote::warn::ImportWarning w) {
  return ConvertWarning{std::move(w.code), std::move(w.params), std::move(w.text), w.count};
}

// Equal texts become one warning at the place of the first, counts added.
std::vector<ConvertWarning> merge_warnings(std::vector<ConvertWarning> list) {
  // Counts 2 for text A, 1 for B and 3 for A again give A with 5, then B with 1. The other fields,
  // code and params, stay those of the first warning with that text.
  std::vector<ConvertWarning> kept;
  base::HashMap<std::string, std::size_t> by_text;
  for (ConvertWarning& w : list) {
    auto it = by_text.find(w.text);
    if (it != by_text.end()) {
      auto& count = kept[it->second].count;
      count = count > std::numeric_limits<std::uint64_t>::max() - w.count
                  ? std::numeric_limits<std::uint64_t>::max()
                  : count + w.count;
      continue;
    }
    // The map holds an index because kept may reallocate as it grows. The text is copied as the
    // key before the warning is moved away.
    by_text.emplace(w.text, kept.size());
    kept.push_back(std::move(w));
  }
  return kept;
}

// Gathers pages depth-first, in file order, descending into a group where it stands among its
// siblings. onenote_plan::walk follows the same order, so change the two together.
void collect_pages(std::vector<om::NotebookItem>& items, std::vector<om::OnePage*>& out) {
  for (om::NotebookItem& item : items) {
    if (auto* s = std::get_if<om::OneSection>(&item.value)) {
      for (om::OnePage& p : s->pages) out.push_back(&p);
    } else {
      collect_pages(std::get<om::NotebookItem::Group>(item.value).items, out);
    }
  }
}

base::Result<Imported, CoreError> import_onenote(std::string_view file_name, ByteView bytes,
                                                 std::uint64_t seed) {
  std::vector<ConvertWarning> warnings;
  std::vector<om::NotebookItem> items;
  Imported out;
  // "MSCF" is the signature of a cabinet file, which here holds a whole notebook. Any other input,
  // including one under four bytes, is read as a lone section, and plan.notebook then stays unset.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MSCF", 4) == 0) {
    auto r = fmt_onenote::read_package(bytes, file_name);
    if (!r) return base::Err(onenote_error(std::move(r).error()));
    for (auto& w : r->warnings) warnings.push_back(from_reader(std::move(w)));
    PlanNotebook nb{std::move(r->value.name), std::nullopt};
    if (r->value.color) nb.color = color_text(*r->value.color);
    out.plan.notebook = std::move(nb);
    items = std::move(r->value.items);
  } else {
    auto r = fmt_onenote::read_section(bytes, file_name);
    if (!r) return base::Err(onenote_error(std::move(r).error()));
    for (auto& w : r->warnings) warnings.push_back(from_reader(std::move(w)));
    items.push_back(om::NotebookItem{std::move(r->value)});
  }

  // These pointers reach into items, so items must not grow or be reordered while they are in use.
  // Tags are collected now because the later walk moves the pages away.
  const std::vector<om::OnePage*> pages = all_pages(items);
  nc::onenote::custom_tags::Collector collected;
  for (const om::OnePage* p : pages) {
    for (const om::PageItem& item : p->items) {
      if (const auto* text = std::get_if<om::PageItem::Text>(&item.value)) {
        for (const om::Block& b : text->blocks) nc::onenote::custom_tags::walk(b, collected);
      }
    }
  }
  nc::onenote::OneNoteContext ctx;
  for (std::size_t i = 0; i < collected.list.size(); ++i) {
    auto& e = collected.list[i];
    // The index keeps placeholders distinct: the first tag gets "import-tag-0", the second
    // "import-tag-1". The name has moved into the tag by the next line, so the map key is read
    // from tag.label.
    PlanTag tag{fmt::format("import-tag-{}", i), std::move(e.name), e.todo};
    ctx.tag_ids.emplace(tag.label, tag.placeholder);
    out.plan.tags.push_back(std::move(tag));
  }

  PageIds gen(seed);
  std::vector<std::string> ids;
  ids.reserve(pages.size());
  base::HashMap<std::string, std::string> titles;
  // Ids are handed out before any page is converted, so resolve_page can answer for pages both
  // before and after the one holding the link.
  for (const om::OnePage* p : pages) {
    ids.push_back(gen.next());
    titles.emplace(title_key(p->title), ids.back());
  }
  ctx.resolve_page = [&titles](std::string_view text) -> std::optional<std::string> {
    auto it = titles.find(title_key(text));
    if (it == titles.end()) return std::nullopt;
    return it->second;
  };

  nc::pm::Blobs blobs;
  onenote_plan::Counters counters;
  std::size_t next_id = 0;
  // Reader warnings are already in the list, so those from page conversion follow them; merging
  // waits until both are in.
  out.plan.items = onenote_plan::walk(items, ctx, ids, next_id, blobs, warnings, counters);
  out.blobs = blobs.take();
  out.plan.stats.sections = counters.sections;
  out.plan.stats.pages = counters.pages;
  count_blobs(out.blobs, out.plan.stats);
  out.plan.warnings = merge_warnings(std::move(warnings));
  return out;
}

}  // namespace

// Titles are stored and looked up through this one key, so "  Foo Bar " and "foo bar" meet.
// Lookups that skip it would miss.
std::string title_key(std::string_view title) { return unicode::to_lower(nc::pm::trim_ws(title)); }

nc::ExportContext page_context(const ImportContextData& ctx) {
  nc::ExportContext c;
  c.defs = ctx.tags;
  // The lambda keeps a reference to ctx.titles, so the returned context must not outlive ctx. The
  // keys of that map have to be in title_key form already.
  c.resolve_page = [&titles = ctx.titles](std::string_view text) -> std::optional<std::string> {
    auto it = titles.find(title_key(text));
    if (it == titles.end()) return std::nullopt;
    return it->second;
  };
  return c;
}

// Two uppercase hex digits per channel, zero-padded: 255, 128, 0 gives "#FF8000".
std::string color_text(const om::Color& c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

// A SplitMix64 step: the state advances by an odd constant and the mixing is reversible, so one
// generator doesn't repeat an id within 2^64 calls. The same starting state gives the same ids
// again. Unsigned wrap-around is intended.
std::string PageIds::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  return fmt::format("pg-{:016x}", z);
}

CoreError convert_error(nc::ConvertError e) { return CoreError::format(e.to_string()); }
CoreError onenote_error(fmt_onenote::OneNoteError e) { return CoreError::format(e.to_string()); }

std::vector<om::OnePage*> all_pages(std::vector<om::NotebookItem>& items) {
  std::vector<om::OnePage*> out;
  collect_pages(items, out);
  return out;
}

namespace onenote_plan {

// Builds the plan tree while emptying the source tree. next_id, blobs, warnings and counters are
// passed by reference through the recursion, so numbering and totals run on across groups. Groups
// themselves are not counted.
std::vector<PlanItem> walk(std::vector<om::NotebookItem>& items, const nc::onenote::OneNoteContext& ctx,
                           const std::vector<std::string>& ids, std::size_t& next_id, nc::pm::Blobs& blobs,
                           std::vector<ConvertWarning>& warnings, Counters& counters) {
  std::vector<PlanItem> out;
  out.reserve(items.size());
  for (om::NotebookItem& item : items) {
    if (auto* g = std::get_if<om::NotebookItem::Group>(&item.value)) {
      PlanItem::Group group{std::string(nc::pm::trim_ws(g->name)), {}};
      group.items = walk(g->items, ctx, ids, next_id, blobs, warnings, counters);
      out.push_back(PlanItem{std::move(group)});
      continue;
    }
    auto& s = std::get<om::OneSection>(item.value);
    saturating_add(counters.sections);
    PlanItem::Section section{std::string(nc::pm::trim_ws(s.name)), std::nullopt, {}};
    if (s.color) section.color = color_text(*s.color);
    section.pages.reserve(s.pages.size());
    for (om::OnePage& one : s.pages) {
      auto conv = nc::onenote::page(std::move(one), ctx);
      for (Blob& b : conv.blobs) blobs.push(std::move(b));
      for (ConvertWarning& w : conv.warnings) warnings.push_back(std::move(w));
      nc::PageContent& c = conv.value;
      PlanPage page;
      page.title = std::move(c.title);
      page.level = c.level;
      // Takes the next id in visiting order. If ids has run out, docId is left as it was and the
      // page is still added.
      if (next_id < ids.size()) page.docId = ids[next_id++];
      page.created = c.created;
      page.modified = c.modified;
      page.blocks = std::move(c.blocks);
      page.canvas = c.canvas;
      page.items = std::move(c.items);
      page.strokes = std::move(c.strokes);
      section.pages.push_back(std::move(page));
      saturating_add(counters.pages);
    }
    out.push_back(PlanItem{std::move(section)});
  }
  return out;
}

}  // namespace onenote_plan

base::Result<Imported, CoreError> build_import(ImportKind kind, std::string_view file_name, ByteView bytes,
                                               const ImportContextData& ctx, std::uint64_t seed) {
  // OneNote uses the seed and ignores ctx; the other kinds do the reverse.
  if (kind == ImportKind::OneNote) return import_onenote(file_name, bytes, seed);
  return import_page(kind, file_name, bytes, ctx);
}

}  // namespace notes_core::plan::convert
