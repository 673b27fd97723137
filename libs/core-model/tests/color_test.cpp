/*
 * Checks hex parsing and printing, slot names, tints, colour resolution and the default theme
 * against fixed values. Table-driven tests print the input of a failing row. The tint and resolve
 * tests build colours through hex(), so a fault in from_hex shows up there as well.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core_model/color.h"
#include "core_model/font.h"
#include "core_model/theme.h"
#include "core_model/units.h"

namespace {

using core_model::color::Color;
using core_model::color::ColorParseError;
using core_model::color::ColorScheme;
using core_model::color::Rgb;
using core_model::color::ThemeColorSlot;

// Dereferences without a check, so it is only for literals known to parse.
Rgb hex(const char* text) { return *Rgb::from_hex(text); }

TEST(Rgb, ToHexAlwaysTwoUpperCaseDigits) {
  EXPECT_EQ((Rgb{0, 0, 0}).to_hex(), "000000");
  // 15 and 1 show the padding: they must print as 0F and 01.
  EXPECT_EQ((Rgb{255, 15, 1}).to_hex(), "FF0F01");
  EXPECT_EQ((Rgb{0x44, 0x72, 0xC4}).to_hex(), "4472C4");
}

TEST(Rgb, FromHexAccepts) {
  // The eight-digit forms start with different pairs, FF and 00, and both must be ignored.
  for (const char* text : {"4472c4", "#4472C4", "FF4472C4", "#004472c4"})
    EXPECT_EQ(Rgb::from_hex(text), (Rgb{0x44, 0x72, 0xC4})) << text;
}

struct BadHex {
  const char* text;
  ColorParseError::Kind kind;
  // Digits without the "#"; stays 0 for InvalidDigit.
  std::size_t count;
};

TEST(Rgb, FromHexErrors) {
  using Kind = ColorParseError::Kind;
  // The row with \xC3\xA9 holds seven bytes, yet it reports a bad digit because digits are checked
  // before length.
  const BadHex cases[] = {
      {"##4472C4", Kind::InvalidDigit, 0}, {"12345G", Kind::InvalidDigit, 0},
      {"4472C\xC3\xA9", Kind::InvalidDigit, 0}, {" 4472C4", Kind::InvalidDigit, 0},
      {"", Kind::InvalidLength, 0},        {"#", Kind::InvalidLength, 0},
      {"4472C", Kind::InvalidLength, 5},   {"12345", Kind::InvalidLength, 5},
      {"#1234567", Kind::InvalidLength, 7},
  };
  for (const auto& c : cases) {
    auto r = Rgb::from_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // The error must carry the whole input, so "#1234567" keeps its "#" although the count is 7.
    EXPECT_EQ(r.error(), (ColorParseError{c.kind, c.text, c.count})) << c.text;
  }
}

TEST(ThemeColorSlot, OoxmlNames) {
  using core_model::color::from_ooxml_name;
  EXPECT_EQ(from_ooxml_name("bg2"), ThemeColorSlot::Lt2);
  EXPECT_EQ(from_ooxml_name("tx1"), ThemeColorSlot::Dk1);
  EXPECT_EQ(from_ooxml_name("folHlink"), ThemeColorSlot::FolHlink);
  // Differs from a known name only in case.
  EXPECT_EQ(from_ooxml_name("Accent1"), std::nullopt);
  EXPECT_EQ(from_ooxml_name("accent7"), std::nullopt);
  EXPECT_EQ(from_ooxml_name("folhlink"), std::nullopt);
}

struct TintCase {
  const char* color;
  double tint;
  const char* expected;
};

TEST(ApplyTint, KnownOfficeTints) {
  // Black at 0.5 reaches lightness 0.5, or 127.5, which rounds to 128 and prints 80. A tint of 2.0
  // is clamped to 1 and gives white.
  const TintCase cases[] = {
      {"4472C4", 0.4, "8FAADC"},  {"4472C4", 0.8, "DAE3F3"},
      {"4472C4", -0.25, "2F5597"}, {"ED7D31", 0.6, "F8CBAD"},
      {"44546A", -0.5, "222A35"}, {"000000", 0.5, "808080"},
      {"FFFFFF", -0.5, "808080"}, {"808080", 2.0, "FFFFFF"},
      {"4472C4", 0.0, "4472C4"},  {"123456", std::nan(""), "123456"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core_model::color::apply_tint(hex(c.color), c.tint).to_hex(), c.expected)
        << c.color << " " << c.tint;
}

TEST(Color, ResolveAndEquality) {
  const auto scheme = ColorScheme::default_();
  const Rgb automatic{1, 2, 3};
  EXPECT_EQ(Color::themed(ThemeColorSlot::Accent1, 0).resolve(scheme, automatic), hex("4472C4"));
  EXPECT_EQ(Color::themed(ThemeColorSlot::Accent1, -0.25).resolve(scheme, automatic),
            hex("2F5597"));
  ColorScheme black = scheme;
  // With every slot black, the expected {1, 2, 3} can only come from the automatic argument.
  black.colors.fill(Rgb{});
  EXPECT_EQ(Color().resolve(black, automatic), automatic);
  EXPECT_EQ(Color(hex("ABCDEF")).resolve(scheme, automatic), hex("ABCDEF"));

  EXPECT_EQ(Color::themed(ThemeColorSlot::Dk2, 0.5), Color::themed(ThemeColorSlot::Dk2, 0.5));
  const Color nan = Color::themed(ThemeColorSlot::Dk2, std::nan(""));
  EXPECT_FALSE(nan == nan);
  // Automatic and explicit black are different alternatives of the variant, so they are unequal.
  EXPECT_FALSE(Color() == Color(Rgb{}));
}

TEST(Theme, Defaults) {
  const auto theme = core_model::theme::Theme::default_();
  EXPECT_EQ(theme.name, "Office");
  EXPECT_EQ(theme.colors.name, "Office");
  // Listed in slot order, from Dk1 to FolHlink.
  const char* expected[] = {"000000", "FFFFFF", "44546A", "E7E6E6", "4472C4", "ED7D31",
                            "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(theme.colors.colors[i].to_hex(), expected[i]);
  EXPECT_EQ(theme.fonts.major_latin, "Calibri Light");
  EXPECT_EQ(theme.fonts.minor_latin, "Calibri");
  EXPECT_TRUE(theme.fonts.major_ea.empty() && theme.fonts.minor_cs.empty());
  // An empty family is still a named font, so the pointer is non-null.
  EXPECT_EQ(*core_model::font::FontFace::from("").named(), "");
}

}  // namespace
