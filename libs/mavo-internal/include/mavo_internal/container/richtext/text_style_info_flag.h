#pragma once
// The one-byte expand behaviour carried by a style op. The whole byte travels
// with the op, so bits this code does not name are kept as they are.
#include <cstdint>

namespace mavo_internal::container::richtext {

struct TextStyleInfoFlag {
  // Text inserted right before the range joins the style.
  static constexpr std::uint8_t kExpandBefore = 0x02;
  // Text inserted right after the range joins the style.
  static constexpr std::uint8_t kExpandAfter = 0x04;
  // Set in every flag the style rules produce.
  static constexpr std::uint8_t kFromRules = 0x80;

  std::uint8_t data = 0;

  constexpr TextStyleInfoFlag() = default;
  constexpr explicit TextStyleInfoFlag(std::uint8_t byte) : data(byte) {}
  static constexpr TextStyleInfoFlag from_byte(std::uint8_t byte) { return TextStyleInfoFlag(byte); }
  constexpr std::uint8_t to_byte() const { return data; }

  constexpr bool expand_before() const { return (data & kExpandBefore) != 0; }
  constexpr bool expand_after() const { return (data & kExpandAfter) != 0; }

  friend constexpr bool operator==(TextStyleInfoFlag, TextStyleInfoFlag) = default;
  std::uint64_t hash_value() const { return data; }
};

}  // namespace mavo_internal::container::richtext
