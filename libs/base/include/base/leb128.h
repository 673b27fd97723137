#pragma once
// Unsigned LEB128 and zigzag. Decoders never read past the end they are given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace base {

// Writes the LEB128 of v at p, which has room for ten bytes; returns the end.
inline std::uint8_t* write_uleb128_at(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// Appends the LEB128 of v. A byte at a time: for the few bytes a varint
// takes, push_back costs less than one range insert.
inline void write_uleb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

constexpr std::uint64_t zigzag_encode(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

constexpr std::int64_t zigzag_decode(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

inline void write_sleb128_zigzag(std::vector<std::uint8_t>& out, std::int64_t v) {
  write_uleb128(out, zigzag_encode(v));
}

// Reads an unsigned LEB128 of at most `max_bits` significant bits at `pos`,
// advancing it; none on truncation, overlong or out-of-range input. At most
// ceil(max_bits / 7) bytes are read and the last may carry only the bits
// that remain (64 bits: a tenth byte of at most 1; 32 bits: a fifth byte of
// at most 15).
inline std::optional<std::uint64_t> read_uleb128(std::span<const std::uint8_t> in,
                                                 std::size_t& pos,
                                                 unsigned max_bits = 64) {
  if (max_bits == 0 || max_bits > 64) max_bits = 64;
  const unsigned max_bytes = (max_bits + 6) / 7;
  std::uint64_t result = 0;
  std::size_t p = pos;
  for (unsigned i = 0; i < max_bytes; ++i) {
    if (p >= in.size()) return std::nullopt;
    std::uint8_t byte = in[p++];
    if (i == max_bytes - 1 && (byte >> (max_bits - 7 * i)) != 0) return std::nullopt;
    result |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      pos = p;
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace base
