/*
 * Stores a font reference as either a literal family name or a theme font, never both. Exactly one
 * of named() and theme() therefore returns non-null, and callers branch on that.
 */
#pragma once
// Font references of runs and numbering levels.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace core_model::font {

enum class ThemeFont : std::uint8_t {
  MajorHAnsi = 0,
  MinorHAnsi = 1,
  MajorEastAsia = 2,
  MinorEastAsia = 3,
  MajorBidi = 4,
  MinorBidi = 5,
};

class FontFace {
 public:
  struct Named {
    std::string family;
    bool operator==(const Named&) const = default;
  };
  struct Theme {
    ThemeFont font = ThemeFont::MinorHAnsi;
    bool operator==(const Theme&) const = default;
  };

  // The default is a named font with an empty family, so named() is non-null even then.
  FontFace() : value_(Named{}) {}
  FontFace(Named n) : value_(std::move(n)) {}
  FontFace(ThemeFont t) : value_(Theme{t}) {}

  static FontFace from(std::string_view family) { return FontFace(Named{std::string(family)}); }

  // The pointer leads into this object and must not outlive it or a reassignment.
  const std::string* named() const {
    const auto* n = std::get_if<Named>(&value_);
    return n ? &n->family : nullptr;
  }
  const ThemeFont* theme() const {
    const auto* t = std::get_if<Theme>(&value_);
    return t ? &t->font : nullptr;
  }

  bool operator==(const FontFace& o) const { return value_ == o.value_; }

 private:
  std::variant<Named, Theme> value_;
};

}  // namespace core_model::font
