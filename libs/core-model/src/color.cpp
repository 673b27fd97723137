/*
 * Parses and prints hex colours, maps scheme names to slots, shifts lightness in HLS space and
 * builds the default theme. Color::resolve ties these together: a themed colour is looked up in
 * the scheme and then passed through apply_tint. Nothing here keeps mutable state, so results
 * depend on the arguments alone.
 */
#include "core_model/color.h"

#include <algorithm>
#include <cmath>

#include "core_model/theme.h"

namespace core_model::color {

namespace {

// The -1 is what from_hex tests for; it checks every digit before any pair is combined.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Floating remainder in [0, 1).
double unit_mod(double x) {
  // fmod keeps the sign of its input, so -0.25 stays -0.25 and needs the added 1 to become 0.75.
  double r = std::fmod(x, 1.0);
  if (r < 0) r += 1.0;
  return r;
}

std::uint8_t channel(double v) {
  // Halves round away from zero: 0.5 gives 127.5 and then 128. Clamping comes before the cast
  // because an out-of-range double has no defined conversion.
  const double scaled = std::clamp(std::round(v * 255.0), 0.0, 255.0);
  return static_cast<std::uint8_t>(scaled);
}

}  // namespace

std::string Rgb::to_hex() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : {r, g, b}) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

base::Result<Rgb, ColorParseError> Rgb::from_hex(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Digits are checked before the length, so input with both faults reports InvalidDigit. A second
  // "#" also fails here.
  for (char c : digits) {
    if (hex_value(c) < 0)
      return base::Err(ColorParseError{ColorParseError::Kind::InvalidDigit, std::string(text), 0});
  }
  // Of eight digits the first two are dropped: "FF4472C4" is read as "4472C4".
  if (digits.size() == 8) digits.remove_prefix(2);
  else if (digits.size() != 6)
    return base::Err(ColorParseError{ColorParseError::Kind::InvalidLength,
                                     std::string(text), digits.size()});
  const auto pair = [&](std::size_t i) {
    return static_cast<std::uint8_t>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1]));
  };
  return Rgb{pair(0), pair(2), pair(4)};
}

std::optional<ThemeColorSlot> from_ooxml_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    ThemeColorSlot slot;
  };
  // Matching is case-sensitive, and the tx and bg names share slots with dk and lt.
  static constexpr Entry kNames[] = {
      {"dk1", ThemeColorSlot::Dk1},         {"tx1", ThemeColorSlot::Dk1},
      {"lt1", ThemeColorSlot::Lt1},         {"bg1", ThemeColorSlot::Lt1},
      {"dk2", ThemeColorSlot::Dk2},         {"tx2", ThemeColorSlot::Dk2},
      {"lt2", ThemeColorSlot::Lt2},         {"bg2", ThemeColorSlot::Lt2},
      {"accent1", ThemeColorSlot::Accent1}, {"accent2", ThemeColorSlot::Accent2},
      {"accent3", ThemeColorSlot::Accent3}, {"accent4", ThemeColorSlot::Accent4},
      {"accent5", ThemeColorSlot::Accent5}, {"accent6", ThemeColorSlot::Accent6},
      {"hlink", ThemeColorSlot::Hlink},     {"folHlink", ThemeColorSlot::FolHlink},
  };
  for (const auto& e : kNames)
    if (e.name == name) return e.slot;
  return std::nullopt;
}

ColorScheme ColorScheme::default_() {
  // The order must follow the ThemeColorSlot values, since the scheme is indexed by them: Accent1
  // is 4 and finds 4472C4.
  return ColorScheme{"Office",
                     {Rgb{0x00, 0x00, 0x00}, Rgb{0xFF, 0xFF, 0xFF}, Rgb{0x44, 0x54, 0x6A},
                      Rgb{0xE7, 0xE6, 0xE6}, Rgb{0x44, 0x72, 0xC4}, Rgb{0xED, 0x7D, 0x31},
                      Rgb{0xA5, 0xA5, 0xA5}, Rgb{0xFF, 0xC0, 0x00}, Rgb{0x5B, 0x9B, 0xD5},
                      Rgb{0x70, 0xAD, 0x47}, Rgb{0x05, 0x63, 0xC1}, Rgb{0x95, 0x4F, 0x72}}};
}

Rgb apply_tint(Rgb color, double tint) {
  // A NaN would pass through the clamps below and reach the integer cast in channel().
  if (tint == 0.0 || std::isnan(tint)) return color;
  const double r = color.r / 255.0;
  const double g = color.g / 255.0;
  const double b = color.b / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double l = (max + min) / 2.0;
  double h = 0.0;
  double s = 0.0;
  if (max != min) {
    const double d = max - min;
    // Neither divisor can be zero, because max and min differ here.
    s = l <= 0.5 ? d / (max + min) : d / (2.0 - max - min);
    const double rc = (max - r) / d;
    const double gc = (max - g) / d;
    const double bc = (max - b) / d;
    double hh;
    // Hue is counted in sixths of the circle, from red at 0, green at 2 and blue at 4. For 4472C4
    // blue is largest: 4 + 0.641 - 1 = 3.641, so h is about 0.607. With red largest the value can
    // be negative, hence unit_mod.
    if (r == max) hh = bc - gc;
    else if (g == max) hh = 2.0 + rc - bc;
    else hh = 4.0 + gc - rc;
    h = unit_mod(hh / 6.0);
  }
  const double t = std::clamp(tint, -1.0, 1.0);
  // A negative tint scales lightness towards 0, a positive one closes that share of the gap to 1:
  // black at 0.5 goes from 0 to 0.5.
  double l2 = t < 0 ? l * (1.0 + t) : l * (1.0 - t) + t;
  l2 = std::clamp(l2, 0.0, 1.0);
  if (s == 0.0) {
    const std::uint8_t v = channel(l2);
    return Rgb{v, v, v};
  }
  // m2 and m1 are the highest and lowest channel values, and their mean is l2.
  const double m2 = l2 <= 0.5 ? l2 * (1.0 + s) : l2 + s - l2 * s;
  const double m1 = 2.0 * l2 - m2;
  const auto value = [&](double offset) {
    // Red is read a third of the circle ahead of the hue and blue a third behind, so the sum can
    // leave [0, 1) and must wrap.
    const double hue = unit_mod(h + offset);
    if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
    if (hue < 0.5) return m2;
    if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
    return m1;
  };
  return Rgb{channel(value(1.0 / 3.0)), channel(value(0.0)), channel(value(-1.0 / 3.0))};
}

Rgb Color::resolve(const ColorScheme& scheme, Rgb automatic) const {
  if (const auto* rgb = std::get_if<Rgb>(&value_)) return *rgb;
  if (const auto* t = std::get_if<Themed>(&value_)) return apply_tint(scheme[t->slot], t->tint);
  return automatic;
}

}  // namespace core_model::color

namespace core_model::theme {

FontScheme FontScheme::default_() {
  // The ea and cs families stay empty.
  FontScheme s;
  s.name = "Office";
  s.major_latin = "Calibri Light";
  s.minor_latin = "Calibri";
  return s;
}

Theme Theme::default_() {
  return Theme{"Office", color::ColorScheme::default_(), FontScheme::default_()};
}

}  // namespace core_model::theme
