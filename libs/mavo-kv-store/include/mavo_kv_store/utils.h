#pragma once
// Little-endian field readers over a byte slice: each gives the value and the
// rest of the slice, or "Invalid bytes" when the slice is too short.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "mavo_kv_store/error.h"

namespace mavo_kv_store::utils {

using Slice = std::span<const std::uint8_t>;

template <class T>
using Read = base::Result<std::pair<T, Slice>, Error>;

inline Read<std::uint8_t> get_u8_le(Slice s) {
  if (s.size() < 1) return base::Err(decode_error("Invalid bytes"));
  return std::pair{s[0], s.subspan(1)};
}

inline Read<std::uint16_t> get_u16_le(Slice s) {
  if (s.size() < 2) return base::Err(decode_error("Invalid bytes"));
  auto v = static_cast<std::uint16_t>(s[0] | (s[1] << 8));
  return std::pair{v, s.subspan(2)};
}

inline Read<std::uint32_t> get_u32_le(Slice s) {
  if (s.size() < 4) return base::Err(decode_error("Invalid bytes"));
  std::uint32_t v = static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
                    (static_cast<std::uint32_t>(s[2]) << 16) |
                    (static_cast<std::uint32_t>(s[3]) << 24);
  return std::pair{v, s.subspan(4)};
}

// Unchecked little-endian access for bytes already bounded by the caller.
inline std::uint16_t load_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16_le(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seed of every checksum of a table: the magic "MAVO" read little-endian.
inline constexpr std::uint32_t kChecksumSeed =
    'M' | ('A' << 8) | ('V' << 16) | (static_cast<std::uint32_t>('O') << 24);

std::uint32_t checksum(Slice bytes);

}  // namespace mavo_kv_store::utils
