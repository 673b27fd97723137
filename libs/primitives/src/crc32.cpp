/*
 * Computes CRC-32 a byte at a time from a table built at compile time; the state stays uninverted
 * between updates, so input may come in pieces.
 */
#include "primitives/crc32.h"

#include <array>

namespace primitives {

namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

void Crc32::update(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = state_;
  // The low byte picks the entry that stands for eight single-bit steps.
  for (std::uint8_t b : bytes) c = kTable[(c ^ b) & 0xffu] ^ (c >> 8);
  state_ = c;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  Crc32 c;
  c.update(bytes);
  return c.finish();
}

}  // namespace primitives
