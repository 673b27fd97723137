#pragma once
// A page is one engine document: "meta" (title, times, canvas flag), "doc"
// (the content tree), "ink" (strokes) and "canvas" (items). Every page
// starts from the same genesis change, so its content containers have the
// same ids on every device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo/mavo.h"
#include "model_notes/content.h"
#include "model_notes/error.h"
#include "model_notes/index.h"
#include "model_notes/records.h"

namespace model_notes {

struct PageMeta {
  std::string title;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  bool canvas = false;
  bool operator==(const PageMeta&) const = default;
};

// The genesis change as an updates blob; empty if the export failed.
std::vector<std::uint8_t> page_genesis();

class PageDoc {
 public:
  mavo::MavoDoc doc;

  static PageDoc from_doc(mavo::MavoDoc doc);
  static NotesResult<PageDoc> from_bytes(std::span<const std::uint8_t> snapshot,
                                         const std::vector<std::vector<std::uint8_t>>& updates);
  static PageDoc create_in(mavo::MavoDoc doc, const std::optional<std::string>& title, std::int64_t now);

  PageMeta meta() const;
  std::string title() const;
  NotesResult<void> set_title(const std::string& title, std::int64_t now);
  NotesResult<void> set_canvas(bool canvas, std::int64_t now);
  NotesResult<void> set_times(std::int64_t created, std::int64_t modified);

  NotesResult<void> add_stroke(const InkStroke& stroke);
  NotesResult<void> add_canvas_item(const CanvasItem& item);
  std::vector<CanvasItem> canvas_items() const;
  // The strokes in "ink" order, read leniently like the canvas items.
  std::vector<InkStroke> ink_strokes() const;

  PmNode content() const;
  nlohmann::json to_pm_json() const;
  std::string plain_text() const;
  // Appends blocks after the content, all or nothing: a list the writer
  // would refuse writes nothing.
  NotesResult<void> import_blocks(const std::vector<nlohmann::json>& blocks, std::int64_t now);
  PageIndexData index_data() const;

 private:
  explicit PageDoc(mavo::MavoDoc d) : doc(std::move(d)) {}
  mavo::MavoMap root(const char* name) const;
};

}  // namespace model_notes
