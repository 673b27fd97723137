// Parses any bytes; accepted values are dumped again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "strict_json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = strict_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (v) (void)v->dump();
  return 0;
}
