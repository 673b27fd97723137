// HTML file bytes through the whole import.
#include <cstddef>
#include <cstdint>

#include "notes_convert/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  notes_convert::ExportContext ctx;
  // Only the title "Plan" is found, so page lookups can both succeed and fail, depending on the
  // title in the input.
  ctx.resolve_page = [](std::string_view t) -> std::optional<std::string> {
    if (t == "Plan") return std::string("pg-1");
    return std::nullopt;
  };
  (void)notes_convert::html::import_bytes({data, size}, ctx);
  return 0;
}
