// Paragraph, run and table property readers on single elements.
#include <gtest/gtest.h>

#include <string>

#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"
#include "helpers.h"

namespace fmt_docx::props {
namespace {

namespace mp = model_text::props;
using core_model::color::ThemeColorSlot;

// Builds one property element in the w namespace, so the readers can be called directly without a
// package. A failed parse returns a default element after the failed expectation.
xml::El el(const std::string& inner, const char* root = "pPr") {
  auto r = xml::parse(std::string("<w:") + root + " " + test::kW + ">" + inner + "</w:" + root + ">", "/t.xml");
  EXPECT_TRUE(r.has_value());
  return r ? *r : xml::El();
}

std::string lines(const Warnings& w) {
  std::string out;
  for (const auto& x : w.list()) out += x.line() + "\n";
  return out;
}

// With w:bidi on, "start" means the right edge, so it becomes Right, while "both" is unaffected.
// The direction itself is dropped with a warning. A w:bidi of 0 counts as absent, and a w:jc
// without a value leaves the alignment unset silently.
TEST(ParagraphProps, AlignmentAndDirection) {
  struct Case {
    const char* xml;
    std::optional<mp::Alignment> align;
    const char* warnings;
  } cases[] = {
      {"<w:jc w:val=\"both\"/><w:bidi/>", mp::Alignment::Both, "p: right-to-left paragraph direction dropped\n"},
      {"<w:jc w:val=\"start\"/><w:bidi/>", mp::Alignment::Right, "p: right-to-left paragraph direction dropped\n"},
      {"<w:jc w:val=\"left\"/><w:bidi w:val=\"0\"/>", mp::Alignment::Left, ""},
      {"<w:jc w:val=\"lowKashida\"/>", mp::Alignment::Both, "p: alignment \"lowKashida\" read as justify\n"},
      {"<w:jc w:val=\"sideways\"/>", std::nullopt, "p: alignment \"sideways\" dropped\n"},
      {"<w:jc/>", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Warnings w;
    auto p = read_ppr(el(c.xml), "p", w);
    EXPECT_EQ(p.alignment, c.align) << c.xml;
    EXPECT_EQ(lines(w), c.warnings) << c.xml;
  }
}

TEST(ParagraphProps, IndentSpacingTabsNumbering) {
  Warnings w;
  auto p = read_ppr(el("<w:ind w:hanging=\"360\" w:firstLine=\"720\"/>"
                       "<w:spacing w:line=\"276\" w:beforeAutospacing=\"1\" w:afterLines=\"5\" w:after=\"x\"/>"
                       "<w:tabs><w:tab w:pos=\"720\"/><w:tab w:val=\"center\" w:pos=\"720\"/><w:tab w:pos=\"360\" "
                       "w:leader=\"heavy\"/><w:tab w:val=\"num\" w:pos=\"100\"/><w:tab/></w:tabs>"
                       "<w:numPr><w:ilvl w:val=\"12\"/><w:numId w:val=\"3\"/></w:numPr><w:outlineLvl w:val=\"15\"/>"
                       "<w:shd w:fill=\"auto\"/><w:framePr/>"),
                    "p", w);
  ASSERT_TRUE(p.indent);
  // When both are given, hanging wins and the first-line indent is ignored.
  EXPECT_EQ(p.indent->hanging, mp::Twips(360));
  EXPECT_FALSE(p.indent->first_line);
  ASSERT_TRUE(p.spacing && p.spacing->line && p.spacing->line->auto_());
  // Automatic line spacing is counted in 240ths of a line: 276 / 240 = 1.15.
  EXPECT_DOUBLE_EQ(p.spacing->line->auto_()->multiple, 1.15);
  // A value that is not a number leaves the spacing unset, without a warning.
  EXPECT_FALSE(p.spacing->after);
  // Five w:tab elements give three stops, sorted by position as 100, 360 and 720. The later stop
  // at 720 replaces the earlier one, which is why that stop is centred, and the one without a
  // position is skipped.
  ASSERT_EQ(p.tabs.size(), 3u);
  EXPECT_EQ(p.tabs[0].position, mp::Twips(100));
  EXPECT_EQ(p.tabs[1].position, mp::Twips(360));
  EXPECT_EQ(p.tabs[1].leader, mp::TabLeader::Underscore);
  EXPECT_EQ(p.tabs[2].kind, mp::TabKind::Center);
  // The list level 12 is lowered to 8, the highest level there is; 3 is the w:numId.
  EXPECT_EQ(p.numbering, (mp::NumberingRef{3, 8}));
  // An outline level of 15 is limited to 9.
  EXPECT_EQ(p.outline_level, 9);
  // A fill of "auto" names no colour, so no shading is set.
  EXPECT_FALSE(p.shading);
  EXPECT_EQ(lines(w),
            "p: automatic paragraph spacing dropped\n"
            "p: paragraph spacing in lines dropped\n"
            "p: heavy tab leader read as underscore\n"
            "p: tab stop kind \"num\" read as left\n"
            "p: paragraph property w:framePr dropped\n");
  Warnings w2;
  auto q = read_ppr(el("<w:ind w:leftChars=\"200\" w:firstLineChars=\"100\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr>"
                       "<w:pBdr><w:bar/></w:pBdr>"),
                    "p", w2);
  // Indents given in characters cannot be turned into twips here, so nothing is left to store and
  // the indent stays unset instead of becoming zero.
  EXPECT_FALSE(q.indent);
  // A level without a w:numId refers to no list, so the numbering is unset and no warning is
  // given.
  EXPECT_FALSE(q.numbering);
  EXPECT_FALSE(q.borders);
  EXPECT_EQ(lines(w2), "p: indentation in characters dropped\np: paragraph border w:bar dropped\n");
}

TEST(ParagraphProps, BordersAndColours) {
  Warnings w;
  auto p = read_ppr(el("<w:pBdr><w:top w:val=\"nil\"/><w:left w:val=\"wave\" w:sz=\"1\" w:space=\"40\"/></w:pBdr>"
                       "<w:shd w:fill=\"FFFFFF\" w:themeFill=\"accent1\" w:themeFillShade=\"BF\"/>"),
                    "p", w);
  ASSERT_TRUE(p.borders && p.borders->top && p.borders->left);
  // An explicit "nil" is stored as a border of style Nil, which differs from having no top border.
  EXPECT_EQ(p.borders->top->style, mp::BorderStyle::Nil);
  // Border width is given in eighths of a point, so 1 is 20 / 8 = 2.5 twips, rounded to 3.
  EXPECT_EQ(p.borders->left->width, mp::Twips(3));
  // The space of 40 is limited to 31.
  EXPECT_EQ(p.borders->left->space, 31);
  // The theme colour takes priority over the plain fill FFFFFF. The shade BF is 191 of 255, about
  // 0.75, which is expressed as a quarter darker, -0.25.
  EXPECT_EQ(p.shading, core_model::color::Color::themed(ThemeColorSlot::Accent1, -0.25));
  EXPECT_EQ(lines(w), "p: border style \"wave\" read as single\n");
}

TEST(RunProps, Values) {
  Warnings w;
  auto r = read_rpr(el("<w:b/><w:i w:val=\"0\"/><w:caps w:val=\"maybe\"/><w:sz w:val=\"99999999\"/>"
                       "<w:u w:val=\"wavyDoubleX\"/><w:w w:val=\"150%\"/><w:position w:val=\"3pt\"/>"
                       "<w:vertAlign w:val=\"baseline\"/><w:rFonts w:ascii=\"\" w:hAnsi=\"Arial\"/>"
                       "<w:cs/><w:effect/>",
                       "rPr"),
                    "run", w);
  EXPECT_EQ(r.bold, true);
  // An explicit 0 gives false and not an unset value, so it can switch off italics coming from a
  // style.
  EXPECT_EQ(r.italic, false);
  // A toggle with an unknown word counts as on.
  EXPECT_EQ(r.caps, true);
  // A huge size ends at the largest 32-bit value instead of wrapping round to a small one.
  EXPECT_EQ(r.size, 4294967295u);
  EXPECT_EQ(r.underline, core_model::run::Underline::Single);
  EXPECT_EQ(r.width, 150);
  // Position is held in half-points, so 3pt becomes 6.
  EXPECT_EQ(r.position, 6);
  EXPECT_EQ(r.vert_align, core_model::run::VertAlign::Baseline);
  // An empty w:ascii is passed over and the font comes from w:hAnsi.
  EXPECT_EQ(r.font, core_model::font::FontFace::from("Arial"));
  EXPECT_EQ(lines(w),
            "run: underline style \"wavyDoubleX\" read as single\n"
            "run: complex script run formatting dropped\n"
            "run: run property w:effect dropped\n");
}

// Run shading is turned into a highlight, and a fill that is not a highlight colour takes the
// nearest one with a warning. An explicit w:highlight beats shading in either order, and "none"
// gives an empty Color rather than an unset value. An unknown name such as "pink" leaves it unset.
TEST(RunProps, HighlightFromShading) {
  struct Case {
    const char* xml;
    std::optional<core_model::color::Color> highlight;
    const char* warnings;
  } cases[] = {
      {"<w:shd w:fill=\"FFFF00\"/>", core_model::color::Rgb{0xFF, 0xFF, 0}, ""},
      {"<w:shd w:fill=\"FFFF10\"/>", core_model::color::Rgb{0xFF, 0xFF, 0},
       "r: run shading FFFF10 approximated by highlight FFFF00\n"},
      {"<w:highlight w:val=\"none\"/><w:shd w:fill=\"FF0000\"/>", core_model::color::Color(),
       ""},
      {"<w:shd w:fill=\"FF0000\"/><w:highlight w:val=\"none\"/>", core_model::color::Color(), ""},
      {"<w:highlight w:val=\"pink\"/>", std::nullopt, "r: unknown highlight color \"pink\" dropped\n"},
  };
  for (const auto& c : cases) {
    Warnings w;
    auto r = read_rpr(el(c.xml, "rPr"), "r", w);
    EXPECT_EQ(r.highlight, c.highlight) << c.xml;
    EXPECT_EQ(lines(w), c.warnings) << c.xml;
  }
  EXPECT_EQ(nearest_highlight({0x80, 0x80, 0x80}).name, "darkGray");
}

TEST(TableProps, Readers) {
  using W = mp::Width;
  auto width = [](const char* attrs) { return read_width(el("", (std::string("tblW ") + attrs).c_str())); };
  (void)width;
  // Percentages are stored in fiftieths of a percent, so "50%" is 50 * 50 = 2500, while a bare
  // "100" is already in that unit. Negative percentages become 0. "auto" ignores its number, "nil"
  // gives no width, and without a type the value is a length, so "1in" is 1440 twips.
  struct Case {
    const char* xml;
    std::optional<W> w;
  } cases[] = {
      {"<w:x w:type=\"pct\" w:w=\"50%\"/>", W(W::Pct{2500})}, {"<w:x w:type=\"pct\" w:w=\"100\"/>", W(W::Pct{100})},
      {"<w:x w:type=\"pct\" w:w=\"200%\"/>", W(W::Pct{10000})}, {"<w:x w:type=\"pct\" w:w=\"-10%\"/>", W(W::Pct{0})},
      {"<w:x w:type=\"auto\" w:w=\"5000\"/>", W(W::Auto{})},    {"<w:x w:type=\"nil\"/>", std::nullopt},
      {"<w:x w:w=\"1in\"/>", W(W::Dxa{mp::Twips(1440)})},
  };
  for (const auto& c : cases) EXPECT_EQ(read_width(*el(c.xml).elements().begin()), c.w) << c.xml;
  // The bits of 04A0 set first row, first column and "no vertical bands". The separate
  // w:noVBand="0" overrides its bit, so banded columns are on again, and the unreadable w:firstRow
  // leaves the first row on.
  auto look = read_tbl_look(*el("<w:tblLook w:val=\"04A0\" w:noVBand=\"0\" w:firstRow=\"x\"/>").elements().begin());
  EXPECT_TRUE(look.first_row && look.first_column && look.banded_rows && look.banded_columns);
  EXPECT_FALSE(look.last_row || look.last_column);
  auto pos = read_tblp_pr(*el("<w:tblpPr w:tblpXSpec=\"center\" w:tblpY=\"2.5cm\"/>").elements().begin());
  EXPECT_EQ(pos.x_spec, mp::PositionSpec::Center);
  // 2.5 cm is 2.5 / 2.54 * 1440 = 1417.3 twips, rounded to 1417.
  EXPECT_EQ(pos.y, mp::Twips(1417));
  Warnings w;
  auto t = read_tbl_pr(el("<w:jc w:val=\"both\"/><w:tblOverlap w:val=\"never\"/><w:tblBorders><w:tl2br/></w:tblBorders>"
                          "<w:tblCellMar><w:top w:type=\"pct\" w:w=\"5\"/><w:left w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar>",
                          "tblPr"),
                       "table", w);
  // "both" suits paragraphs but not tables, so it is dropped with a warning.
  EXPECT_FALSE(t.alignment);
  // w:tblOverlap alone does not make a table floating, so no position is created.
  EXPECT_FALSE(t.position);
  EXPECT_FALSE(t.borders);
  ASSERT_TRUE(t.cell_margins);
  // A percentage cannot be held as a margin in twips, so the top margin is skipped silently and
  // the left one is still read.
  EXPECT_FALSE(t.cell_margins->top);
  EXPECT_EQ(t.cell_margins->left, mp::Twips(108));
  EXPECT_EQ(lines(w), "table: table alignment dropped\ntable: border w:tl2br dropped\n");
}

}  // namespace
}  // namespace fmt_docx::props
