/*
 * Checks that themes survive writing and reading, that damaged or partial themes fall back to
 * defaults, and how chart colours map between DrawingML and the Color type. The chart half rests
 * on one idea: brightness modifiers are folded into a single signed tint on reading and unfolded
 * into lumMod and lumOff on writing. The last loop runs both directions against each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fmt_ooxml/chart.h"
#include "fmt_ooxml/theme.h"

namespace fmt_ooxml {
namespace {

using core_model::color::Color;
using core_model::color::ColorScheme;
using core_model::color::Rgb;
using core_model::color::ThemeColorSlot;
using core_model::theme::Theme;

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// The snippets use the a: prefix without declaring it; the parser accepts that, and lookups go by
// local name.
xml::El el_of(std::string_view s) {
  auto r = xml::parse(s, "/t.xml");
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : xml::El{};
}

TEST(ThemeTest, OfficeThemeBytes) {
  std::string on = theme::office_theme_xml(true);
  EXPECT_EQ(on.rfind(std::string(xml::XmlOut::kDeclaration) +
                         "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                         "name=\"Office Theme\"><a:themeElements><a:clrScheme name=\"Office\">",
                     0),
            0u);
  for (const char* piece : {
           "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>",
           "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>",
           "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>",
           "<a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme>",
           "<a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Calibri Light\" "
           "panose=\"020F0302020204030204\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>"
           "</a:majorFont><a:minorFont><a:latin typeface=\"Calibri\" "
           "panose=\"020F0502020204030204\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>"
           "</a:minorFont></a:fontScheme>",
           "<a:ln w=\"19050\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
           "val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>",
           "</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>",
       }) {
    EXPECT_TRUE(contains(on, piece)) << piece;
  }
  // Without any line break the two sides would be npos and 0, so this also requires that there is
  // one.
  EXPECT_EQ(on.find('\n'), on.find("\r\n") + 1);  // the only line break
  std::string off = theme::office_theme_xml(false);
  EXPECT_TRUE(contains(off, "<a:dk1><a:srgbClr val=\"000000\"/></a:dk1>"));
  EXPECT_TRUE(contains(off, "<a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"));

  Theme custom = Theme::default_();
  custom.fonts.major_latin = "Arial";
  // With both flags off the panose attribute is gone, even for Calibri, which carries one in the
  // Office theme above.
  std::string no_panose = theme::theme_xml_with(custom, false, false);
  EXPECT_TRUE(contains(no_panose, "<a:latin typeface=\"Arial\"/>"));
  EXPECT_TRUE(contains(no_panose, "<a:latin typeface=\"Calibri\"/>"));
}

TEST(ThemeTest, ParsesItsOwnOutputBack) {
  auto t = theme::parse_theme(theme::office_theme_xml(true), "/word/theme/theme1.xml");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->name, "Office Theme");
  EXPECT_EQ(t->colors, ColorScheme::default_());
  EXPECT_EQ(t->fonts.name, "Office");
  EXPECT_EQ(t->fonts.major_latin, "Calibri Light");
  EXPECT_EQ(t->fonts.minor_latin, "Calibri");

  // The parser fills gaps with defaults, so a field lost on the way would go unnoticed if it still
  // had its default value here.
  Theme custom = Theme::default_();
  custom.name = "Mine & \"yours\"";
  custom.colors.name = "Scheme";
  custom.colors.colors[5] = Rgb{1, 2, 3};
  custom.fonts.minor_ea = "MS Mincho";
  auto back = theme::parse_theme(theme::theme_xml_with(custom, true, true), "/t.xml");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, custom);
}

TEST(ThemeTest, LenientReading) {
  // A slot without a readable colour keeps its default: the schemeClr in accent1 is not followed,
  // and lt1 is not hex. A leading # is accepted, and of eight hex digits the first two are
  // dropped, so 80FF0000 gives FF0000. In dk1 the sysClr has no lastClr, so the next child is
  // used. tx2 is taken as another name for dk2.
  auto t = theme::parse_theme(
      "<a:theme xmlns:a=\"x\"><a:themeElements><a:clrScheme name=\"S\">"
      "<a:accent1><a:schemeClr val=\"accent2\"/></a:accent1>"
      "<a:accent2><a:srgbClr val=\"#FF0000\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"80FF0000\"/></a:accent3>"
      "<a:dk1><a:sysClr val=\"windowText\"/><a:srgbClr val=\"111111\"/></a:dk1>"
      "<a:lt1><a:srgbClr val=\"nothex\"/></a:lt1>"
      "<a:tx2><a:srgbClr val=\"222222\"/></a:tx2>"
      "<a:unknown><a:srgbClr val=\"333333\"/></a:unknown>"
      "</a:clrScheme><a:fontScheme><a:majorFont><a:latin/></a:majorFont></a:fontScheme>"
      "</a:themeElements></a:theme>",
      "/t.xml");
  ASSERT_TRUE(t.has_value());
  const ColorScheme def = ColorScheme::default_();
  EXPECT_EQ(t->name, "Office");
  EXPECT_EQ(t->colors.name, "S");
  EXPECT_EQ(t->colors[ThemeColorSlot::Accent1], def[ThemeColorSlot::Accent1]);
  EXPECT_EQ(t->colors[ThemeColorSlot::Accent2], (Rgb{255, 0, 0}));
  EXPECT_EQ(t->colors[ThemeColorSlot::Accent3], (Rgb{255, 0, 0}));
  EXPECT_EQ(t->colors[ThemeColorSlot::Dk1], (Rgb{0x11, 0x11, 0x11}));
  EXPECT_EQ(t->colors[ThemeColorSlot::Lt1], def[ThemeColorSlot::Lt1]);
  EXPECT_EQ(t->colors[ThemeColorSlot::Dk2], (Rgb{0x22, 0x22, 0x22}));
  EXPECT_EQ(t->fonts.major_latin, "Calibri Light");

  // The root is opened but not closed, so no element is ever complete and the error says that
  // there is none.
  auto bad = theme::parse_theme("<a:theme>", "/word/theme/theme1.xml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "malformed /word/theme/theme1.xml: no root element");
}

TEST(ChartTest, ModifiersFoldIntoOneTint) {
  struct Case {
    const char* xml;
    double tint;
  };
  // Values are in units of 1/100000. lumMod alone and shade give val - 1, so 75000 is -0.25; tint
  // gives 1 - val, so 40000 is 0.6; beside a lumOff of 40000 the result is the offset, 0.4. A
  // shade after a tint replaces it. The result does not go above 1, and 33333.3 is rounded to
  // 33333 before it is scaled.
  const Case cases[] = {
      {"<c/>", 0.0},
      {"<c><a:lumMod val=\"75000\"/></c>", -0.25},
      {"<c><a:lumMod val=\"60000\"/><a:lumOff val=\"40000\"/></c>", 0.4},
      {"<c><a:tint val=\"40000\"/></c>", 0.6},
      {"<c><a:shade val=\"50000\"/></c>", -0.5},
      {"<c><a:tint val=\"40000\"/><a:shade val=\"25000\"/></c>", -0.75},
      {"<c><a:lumMod val=\"bad\"/><a:lumOff val=\"-300000\"/></c>", 0.0},
      {"<c><a:lumOff val=\"300000\"/></c>", 1.0},
      {"<c><a:lumMod val=\"33333.3\"/></c>", -0.66667},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(chart::color_of(el_of(c.xml)), c.tint) << c.xml;
}

TEST(ChartTest, ReadColor) {
  auto read = [](const char* xml) { return chart::read_color(el_of(xml)); };
  EXPECT_EQ(read("<f><a:prstClr val=\"orange\"/></f>"), Color(Rgb{0, 0, 0}));
  EXPECT_EQ(read("<f><a:prstClr val=\"grey\"/></f>"), Color(Rgb{0x80, 0x80, 0x80}));
  EXPECT_EQ(read("<f><a:scrgbClr r=\"0\"/><a:srgbClr val=\"00FF00\"/></f>"), Color(Rgb{0, 255, 0}));
  // A child that cannot be read is passed over for the next one, so "bogus" gives way to tx2. The
  // slot and its tint stay separate.
  EXPECT_EQ(read("<f><a:schemeClr val=\"bogus\"/><a:schemeClr val=\"tx2\"><a:lumMod "
                 "val=\"75000\"/></a:schemeClr></f>"),
            Color::themed(ThemeColorSlot::Dk2, -0.25));
  // A fixed RGB colour is returned without a tint of its own, so the modifier is worked into the
  // value: lumMod 50000 becomes -0.5 and is applied to white.
  EXPECT_EQ(read("<f><a:srgbClr val=\"zz\"/><a:sysClr val=\"window\"/><a:sysClr lastClr=\"FFFFFF\">"
                 "<a:lumMod val=\"50000\"/></a:sysClr></f>"),
            Color(core_model::color::apply_tint(Rgb{255, 255, 255}, -0.5)));
  EXPECT_EQ(read("<f><a:hslClr/></f>"), std::nullopt);
}

TEST(ChartTest, WriteColor) {
  struct Case {
    Color color;
    const char* xml;
  };
  // A negative tint t becomes lumMod 1 + t, so -0.25 is 75000. A positive one becomes lumMod 1 - t
  // and lumOff t, so 0.4 is 60000 and 40000. Tints are limited to the range -1 to 1 first, which
  // makes 2.0 come out as 0 and 100000, and NaN is written like no tint.
  const Case cases[] = {
      {Color(), "<a:schemeClr val=\"tx1\"/>"},
      {Color(Rgb{0xAB, 0x01, 0xFF}), "<a:srgbClr val=\"AB01FF\"/>"},
      {Color::themed(ThemeColorSlot::Dk1, 0.0), "<a:schemeClr val=\"tx1\"/>"},
      {Color::themed(ThemeColorSlot::Lt2, std::nan("")), "<a:schemeClr val=\"bg2\"/>"},
      {Color::themed(ThemeColorSlot::Accent1, -0.25),
       "<a:schemeClr val=\"accent1\"><a:lumMod val=\"75000\"/></a:schemeClr>"},
      {Color::themed(ThemeColorSlot::Accent1, 0.4),
       "<a:schemeClr val=\"accent1\"><a:lumMod val=\"60000\"/><a:lumOff val=\"40000\"/></a:schemeClr>"},
      {Color::themed(ThemeColorSlot::Accent1, 2.0),
       "<a:schemeClr val=\"accent1\"><a:lumMod val=\"0\"/><a:lumOff val=\"100000\"/></a:schemeClr>"},
      {Color::themed(ThemeColorSlot::FolHlink, -3.0),
       "<a:schemeClr val=\"folHlink\"><a:lumMod val=\"0\"/></a:schemeClr>"},
  };
  for (const auto& c : cases) {
    xml::XmlOut out;
    chart::write_color(out, c.color);
    EXPECT_EQ(out.buffer().substr(xml::XmlOut::kDeclaration.size()), c.xml);
  }
  // Written theme colours read back with their tints.
  for (double t : {-0.25, 0.4, 0.0}) {
    xml::XmlOut out;
    // read_color looks at the children of the element it is given, so the colour needs a parent to
    // be read back.
    out.start("f");
    chart::write_color(out, Color::themed(ThemeColorSlot::Accent6, t));
    out.end("f");
    auto el = el_of(out.buffer());
    EXPECT_EQ(chart::read_color(el), Color::themed(ThemeColorSlot::Accent6, t));
  }
}

}  // namespace
}  // namespace fmt_ooxml
