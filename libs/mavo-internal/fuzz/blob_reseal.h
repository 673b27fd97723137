#pragma once
// For fuzz targets of blobs: rewrites the header checksum of a mutated blob
// so that the mutation reaches the body. Inputs shorter than a header are
// left as they are (false).
#include <cstdint>
#include <vector>

#include <xxhash.h>

#include "mavo_internal/encoding/blob.h"

namespace mavo_internal::fuzz {

inline bool reseal_blob(std::vector<std::uint8_t>& b) {
  namespace enc = mavo_internal::encoding;
  if (b.size() < enc::kHeaderLen) return false;
  const std::uint32_t h = XXH32(b.data() + 20, b.size() - 20, enc::kXxhSeed);
  for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  return true;
}

}  // namespace mavo_internal::fuzz
