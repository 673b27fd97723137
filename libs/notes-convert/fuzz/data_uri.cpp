// data: URIs of any text.
#include <cstddef>
#include <cstdint>

#include "notes_convert/pm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length comes from size, so a zero byte inside the text does not cut it short.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)notes_convert::pm::decode_data_uri(text);
  (void)notes_convert::pm::percent_decode(text);
  return 0;
}
