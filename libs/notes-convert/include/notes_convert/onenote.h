#pragma once
// One OneNote page into the content of a notes page: flow blocks, canvas
// items, ink strokes, its title, times and sub-page level. Never fails.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "fmt_onenote/model.h"
#include "model_notes/records.h"
#include "notes_convert/convert.h"
#include "notes_convert/pm.h"

namespace notes_convert {

struct PageContent {
  std::optional<std::int64_t> created;   // milliseconds since the epoch
  std::optional<std::int64_t> modified;
  std::string title;
  pm::Nodes blocks;
  std::vector<model_notes::CanvasItem> items;
  std::vector<model_notes::InkStroke> strokes;
  bool canvas = false;
  std::uint8_t level = 0;
};

}  // namespace notes_convert

namespace notes_convert::onenote {

namespace om = fmt_onenote::model;

struct OneNoteContext {
  // The id of the tag the import creates, by the name custom_tags::walk gave.
  std::map<std::string, std::string> tag_ids;
  std::function<std::optional<std::string>(std::string_view)> resolve_page;
};

namespace code {
inline constexpr std::string_view kLink = "notes.onenote.link";
inline constexpr std::string_view kInkPosition = "notes.onenote.inkPosition";
inline constexpr std::string_view kTableDepth = "notes.onenote.tableDepth";
}  // namespace code

// Tables nested deeper than this give their cells' blocks in place: three
// editor nodes per level must stay within the plan's JSON nesting.
inline constexpr std::size_t kMaxTableDepth = 64;

class Conv {
 public:
  explicit Conv(const OneNoteContext& ctx) : ctx_(ctx) {}

  pm::Nodes blocks(std::vector<om::Block>& list);

  pm::Blobs blobs;
  warn::Warnings warnings;

 private:
  pm::Nodes blocks_at(std::vector<om::Block>& list, std::size_t table_depth);
  // The blocks of a too-deep table's cells, in place.
  void flatten(om::Block::Table& t, std::size_t table_depth, std::vector<pm::Flat>& out);
  json paragraph(const om::Block::Paragraph& p);
  std::optional<json> link_mark(const std::string& link);

  const OneNoteContext& ctx_;
};

// Turns the pending code lines into one code block.
void flush_code(std::vector<std::string>& lines, std::vector<pm::Flat>& out);

bool is_canvas(const om::OnePage& page);
// The page's item indexes in reading order.
std::vector<std::size_t> reading_order(const std::vector<om::PageItem>& items);

Converted<PageContent> page(om::OnePage page, const OneNoteContext& ctx);

namespace custom_tags {

struct Entry {
  std::string name;
  bool todo = false;
};

// The names of the tags that are not built-in, each once, in first use order.
struct Collector {
  std::vector<Entry> list;
  base::HashSet<std::string> names;

  void add(std::string name, bool todo);
};

void walk(const om::Block& block, Collector& out);

}  // namespace custom_tags

}  // namespace notes_convert::onenote
