#pragma once
// Lengths of the word model: twips (1/20 pt) for text layout, EMU for
// drawing geometry.
#include <compare>
#include <cstdint>

namespace core_model::units {

struct Twips {
  std::int32_t value = 0;

  constexpr Twips() = default;
  constexpr explicit Twips(std::int32_t v) : value(v) {}
  constexpr auto operator<=>(const Twips&) const = default;
};

struct Emu {
  std::int64_t value = 0;

  constexpr Emu() = default;
  constexpr explicit Emu(std::int64_t v) : value(v) {}
  constexpr auto operator<=>(const Emu&) const = default;
};

inline constexpr std::int32_t kTwipsPerPoint = 20;
inline constexpr std::int32_t kTwipsPerInch = 1440;
inline constexpr std::int64_t kEmuPerPoint = 12700;
inline constexpr std::int64_t kEmuPerInch = 914400;

}  // namespace core_model::units
