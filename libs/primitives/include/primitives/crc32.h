#pragma once
// CRC-32 as zlib and Ethernet use it: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace primitives {

class Crc32 {
 public:
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text) {
    update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::uint32_t finish() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t crc32(std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32(std::string_view text) {
  return crc32(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

}  // namespace primitives
