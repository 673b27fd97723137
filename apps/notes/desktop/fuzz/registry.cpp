// The "notebooks.json" reader: any bytes read as a registry, which writes
// back and reads again to the same entries.
#include <cstdlib>
#include <string_view>

#include "app_notes_lib/folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto registry = app_notes_lib::decode_registry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto text = app_notes_lib::encode_registry(registry)) {
    if (app_notes_lib::decode_registry(*text) != registry) std::abort();
  }
  return 0;
}
