// A page built from the input (content blocks through import_blocks from
// any JSON strict_json accepts, ink, canvas), then every read. A refused
// import writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model_notes/history.h"
#include "model_notes/page_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace model_notes;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bytes as a stored page first: refused or read, never a stop.
  if (auto stored = PageDoc::from_bytes(std::span<const std::uint8_t>(data, size), {})) {
    (void)stored->index_data();
    (void)stored->canvas_items();
  }
  mavo::MavoDoc d;
  d.start_auto_commit();
  (void)d.set_peer_id(9);
  PageDoc page = PageDoc::create_in(std::move(d), "t", 1000);
  auto v = strict_json::parse(text);
  if (v) {
    std::vector<nlohmann::json> blocks;
    if (v->is_array()) {
      blocks.assign(v->begin(), v->end());
    } else {
      blocks.push_back(*v);
    }
    auto before = page.doc.export_(mavo::ExportMode::snapshot());
    if (!page.import_blocks(blocks, 2000)) {
      if (page.doc.export_(mavo::ExportMode::snapshot()) != before) std::abort();
    }
    if (auto strokes = read_ink_strokes_value(*v)) {
      for (const auto& s : *strokes) (void)page.add_stroke(s);
    }
    if (auto items = read_canvas_items_value(*v)) {
      for (const auto& c : *items) (void)page.add_canvas_item(c);
    }
  }
  auto snap = page.doc.export_(mavo::ExportMode::snapshot());
  if (!snap) return 0;
  auto opened = PageDoc::from_bytes(*snap, {});
  if (!opened) std::abort();
  (void)opened->meta();
  auto json = opened->to_pm_json();
  (void)json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)opened->plain_text();
  auto index = opened->index_data();
  (void)index.tasks_with({"todo"});
  (void)opened->canvas_items();
  (void)opened->ink_strokes();
  (void)history::change_groups(opened->doc, 60);
  return 0;
}
