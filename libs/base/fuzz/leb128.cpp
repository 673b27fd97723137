// Reads LEB128 values until the input ends or is refused.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/leb128.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (!base::read_uleb128(in, pos, 32)) break;
  }
  return 0;
}
