// Markdown file bytes through the whole import.
#include <cstddef>
#include <cstdint>

#include "notes_convert/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  notes_convert::tags::TagCatalog cat;
  // Knows the single title "Plan" and gives nothing for others, so a lookup during the import can
  // end either way.
  cat.resolve_page = [](std::string_view t) -> std::optional<std::string> {
    if (t == "Plan") return std::string("pg-1");
    return std::nullopt;
  };
  (void)notes_convert::markdown::import_bytes({data, size}, cat);
  return 0;
}
