// The warning list and export format readers over any JSON text.
#include <cstddef>
#include <cstdint>

#include "notes_convert/warn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)notes_convert::read_export_format(text);
  auto v = strict_json::parse(text);
  // Text that is not strict JSON ends here, after the format reader has already seen it raw.
  if (!v) return 0;
  (void)notes_convert::read_export_format_value(*v);
  // Only a list that was read successfully is written out again, which runs the writer on whatever
  // the reader accepts.
  if (auto w = notes_convert::warn::read_warnings(*v)) {
    std::string out;
    notes_convert::warn::write_warnings(out, *w);
  }
  (void)notes_convert::warn::read_warning(*v);
  return 0;
}
