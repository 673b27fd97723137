#pragma once
// Colours of the word model: 3-byte RGB, theme slots with a tint, and the
// automatic colour.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace core_model::color {

struct ColorParseError {
  enum class Kind { InvalidDigit, InvalidLength };
  Kind kind;
  std::string text;       // the whole input, "#" included
  std::size_t count = 0;  // number of digits, for InvalidLength

  bool operator==(const ColorParseError&) const = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const Rgb&) const = default;

  std::string to_hex() const;
  static base::Result<Rgb, ColorParseError> from_hex(std::string_view text);
};

enum class ThemeColorSlot : std::uint8_t {
  Dk1 = 0,
  Lt1 = 1,
  Dk2 = 2,
  Lt2 = 3,
  Accent1 = 4,
  Accent2 = 5,
  Accent3 = 6,
  Accent4 = 7,
  Accent5 = 8,
  Accent6 = 9,
  Hlink = 10,
  FolHlink = 11,
};

inline constexpr std::size_t kThemeColorSlots = 12;

// The slot of an OOXML scheme-colour name ("dk1", "tx1", ... "folHlink").
std::optional<ThemeColorSlot> from_ooxml_name(std::string_view name);

struct ColorScheme {
  std::string name;
  std::array<Rgb, kThemeColorSlots> colors{};

  bool operator==(const ColorScheme& o) const {
    return name == o.name && colors == o.colors;
  }
  const Rgb& operator[](ThemeColorSlot slot) const {
    return colors[static_cast<std::size_t>(slot)];
  }

  static ColorScheme default_();
};

// Lightens (tint > 0) or darkens (tint < 0) in HLS space.
Rgb apply_tint(Rgb color, double tint);

class Color {
 public:
  struct Auto {
    bool operator==(const Auto&) const { return true; }
  };
  struct Themed {
    ThemeColorSlot slot = ThemeColorSlot::Dk1;
    double tint = 0.0;
    // NaN tints compare unequal, also to themselves.
    bool operator==(const Themed& o) const { return slot == o.slot && tint == o.tint; }
  };

  Color() : value_(Auto{}) {}
  Color(Auto a) : value_(a) {}
  Color(Rgb rgb) : value_(rgb) {}
  Color(Themed t) : value_(t) {}
  static Color themed(ThemeColorSlot slot, double tint) { return Color(Themed{slot, tint}); }

  bool is_auto() const { return std::holds_alternative<Auto>(value_); }
  const Rgb* rgb() const { return std::get_if<Rgb>(&value_); }
  const Themed* theme() const { return std::get_if<Themed>(&value_); }
  const std::variant<Auto, Rgb, Themed>& value() const { return value_; }

  bool operator==(const Color& o) const { return value_ == o.value_; }

  Rgb resolve(const ColorScheme& scheme, Rgb automatic) const;

 private:
  std::variant<Auto, Rgb, Themed> value_;
};

}  // namespace core_model::color
