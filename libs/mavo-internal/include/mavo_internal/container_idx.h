/*
 * Packs a container type and an ordinal into one 32-bit integer, so comparing and hashing work on
 * a single word. The type is folded into five bits when the value is built, and get_type unfolds
 * it.
 */
#pragma once
// A container's compact name inside one document: the type code in bits
// 27-31 and the registration ordinal in bits 0-26. Only the arena maps it
// back to a ContainerID.
#include <cstdint>
#include <string>

#include "base/hash_map.h"
#include "mavo_common/container_type.h"

namespace mavo_internal {

class ContainerIdx {
 public:
  static constexpr std::uint32_t kIndexMask = 0x7FFFFFFu;
  // Registrations beyond this would run into the type bits.
  static constexpr std::uint32_t kMaxContainers = kIndexMask + 1;

  // Equal to type code 0 with ordinal 0, so a default value can't be told from that container.
  constexpr ContainerIdx() = default;
  static constexpr ContainerIdx from_raw(std::uint32_t raw) { return ContainerIdx(raw); }
  static constexpr ContainerIdx from_index_and_type(std::uint32_t index,
                                                    mavo_common::ContainerType type) {
    // Type code 2 with index 5 gives 0x10000005. The mask protects the type bits by wrapping:
    // index 0x8000000 becomes 0, so callers must stay below kMaxContainers.
    return ContainerIdx((static_cast<std::uint32_t>(type_bits(type)) << 27) |
                        (index & kIndexMask));
  }

  constexpr std::uint32_t raw() const { return raw_; }
  constexpr std::uint32_t to_index() const { return raw_ & kIndexMask; }
  constexpr mavo_common::ContainerType get_type() const {
    std::uint8_t code = static_cast<std::uint8_t>(raw_ >> 27);
    // The top bit marks an unknown type: 19 comes back as Unknown(3).
    if (code >= 16) return mavo_common::ContainerType::Unknown(static_cast<std::uint8_t>(code - 16));
    return mavo_common::ContainerType::from_type_code(code);
  }

  // "ContainerIdx(Text 5)"
  std::string debug_string() const {
    return "ContainerIdx(" + get_type().to_string() + " " + std::to_string(to_index()) + ")";
  }

  friend constexpr bool operator==(ContainerIdx a, ContainerIdx b) { return a.raw_ == b.raw_; }
  friend constexpr bool operator!=(ContainerIdx a, ContainerIdx b) { return a.raw_ != b.raw_; }
  // Sorts by type bits first, then by ordinal, not by registration order across types.
  friend constexpr bool operator<(ContainerIdx a, ContainerIdx b) { return a.raw_ < b.raw_; }
  std::uint64_t hash_value() const { return base::mix64(raw_); }

 private:
  constexpr explicit ContainerIdx(std::uint32_t raw) : raw_(raw) {}
  static constexpr std::uint8_t type_bits(mavo_common::ContainerType type) {
    std::uint8_t code = type.type_code();
    // Keeps only the code's low four bits: unknown 3 and 19 both become 19.
    if (type.is_unknown()) return static_cast<std::uint8_t>(16 + (code % 16));
    return code;
  }

  std::uint32_t raw_ = 0;
};

}  // namespace mavo_internal
