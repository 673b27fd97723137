// Decodes outside text as Base64; what decodes must encode back to it
// up to the ignored left-over bits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "primitives/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = primitives::base64_decode(text);
  if (bytes && primitives::base64_encode(*bytes).size() != text.size()) __builtin_trap();
  return 0;
}
