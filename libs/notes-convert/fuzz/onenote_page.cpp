// Any bytes as a OneNote section, read, then every page converted; what a
// page gives must write as JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fmt_onenote/read.h"
#include "notes_convert/onenote.h"
#include "strict_json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  onenote_reader::ReadLimits limits;
  // The caps bound the work and memory one input can cause.
  limits.max_objects = 200'000;
  limits.max_bytes = 64u << 20;
  auto read = fmt_onenote::read_section(std::span<const std::uint8_t>(data, size), "fuzz.one", limits);
  if (!read) return 0;
  // Tags are gathered before the conversion loop, which moves the pages away.
  notes_convert::onenote::custom_tags::Collector tags;
  for (const auto& p : read->value.pages)
    for (const auto& item : p.items)
      if (const auto* t = std::get_if<fmt_onenote::model::PageItem::Text>(&item.value))
        for (const auto& b : t->blocks) notes_convert::onenote::custom_tags::walk(b, tags);
  notes_convert::onenote::OneNoteContext ctx;
  // The right side is evaluated first, so the size is read before the new name is added: the first
  // tag gets "t0".
  for (const auto& e : tags.list) ctx.tag_ids[e.name] = "t" + std::to_string(ctx.tag_ids.size());
  ctx.resolve_page = [](std::string_view t) -> std::optional<std::string> {
    // Titles of odd length are found: "Plans" gives an id, "Plan" does not.
    if (t.size() % 2) return std::string("page");
    return std::nullopt;
  };
  for (auto& p : read->value.pages) {
    auto got = notes_convert::onenote::page(std::move(p), ctx);
    if (!strict_json::parse(nlohmann::json(got.value.blocks).dump())) std::abort();
    std::string items;
    model_notes::write_json(items, got.value.items);
    // append returns the same string, so the strokes follow the items after a comma, and the
    // brackets below make both one JSON array.
    model_notes::write_json(items.append(","), got.value.strokes);
    if (!strict_json::parse("[" + items + "]")) std::abort();
  }
  return 0;
}
