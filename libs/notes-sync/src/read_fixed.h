#pragma once
// A fixed-size field of a compact record: raw bytes, no length.
#include <array>
#include <cstring>

#include "base/compact.h"

namespace notes_sync::detail {

template <std::size_t N>
bool read_fixed(base::compact::Reader& r, std::array<std::uint8_t, N>& out) {
  auto b = r.read_raw(N);
  if (!b) return false;
  std::memcpy(out.data(), b->data(), N);
  return true;
}

}  // namespace notes_sync::detail
