// Styles, numbering and section properties.
#include <gtest/gtest.h>

#include <string>

#include "fmt_docx/numbering.h"
#include "fmt_docx/sections.h"
#include "fmt_docx/styles.h"
#include "fmt_docx/xml.h"
#include "helpers.h"

namespace fmt_docx {
namespace {

using test::kW;
using test::wrap;

// One line per distinct warning, in list order, so a test can compare the complete set and would
// notice an unexpected extra one.
std::string lines(const Warnings& w) {
  std::string out;
  for (const auto& x : w.list()) out += x.line() + "\n";
  return out;
}

// Six styles go in and three come out: the first Normal, H1 and Grid. The duplicate and the
// comment style are reported, while the style without an id goes without a warning.
TEST(Styles, KindsDuplicatesAndDrops) {
  Warnings w;
  auto sheet = styles::read_styles(
      wrap("styles",
           "<w:rsid/>"
           "<w:style w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
           "<w:style w:styleId=\"Normal\"><w:name w:val=\"Second\"/></w:style>"
           "<w:style w:type=\"paragraph\"><w:name w:val=\"no id\"/></w:style>"
           "<w:style w:type=\"comment\" w:styleId=\"C\"/>"
           "<w:style w:type=\"paragraph\" w:styleId=\"H1\"><w:link w:val=\"H1Char\"/>"
           "<w:pPr><w:pStyle w:val=\"X\"/><w:rPr><w:b/></w:rPr><w:keepNext/></w:pPr><w:tcPr/></w:style>"
           "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:tblPr><w:tblStyleRowBandSize w:val=\"300\"/></w:tblPr>"
           "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/></w:rPr></w:tblStylePr>"
           "<w:tblStylePr w:type=\"lastRow\"/><w:tblStylePr w:type=\"firstRow\"><w:rPr><w:i/></w:rPr></w:tblStylePr>"
           "<w:tblStylePr/></w:style>"
           "<w:latentStyles w:defQFormat=\"maybe\" w:count=\"3\"><w:lsdException/><w:lsdException "
           "w:name=\"Quote\" w:qFormat=\"1\"/></w:latentStyles>"),
      "/word/styles.xml", w);
  ASSERT_TRUE(sheet.has_value());
  ASSERT_EQ(sheet->styles.size(), 3u);
  // The first definition of an id wins, so the name is "Normal" and not "Second". This style has
  // no w:type and is still kept.
  EXPECT_EQ(sheet->styles[0].name, "Normal");
  const auto& h1 = sheet->styles[1];
  // The w:link element turns a style declared as a paragraph style into a linked one.
  EXPECT_EQ(h1.kind, model_text::style::StyleKind::Linked);
  EXPECT_EQ(h1.link, "H1Char");
  // Without a w:name the style id serves as the name.
  EXPECT_EQ(h1.name, "H1");
  // w:pStyle and the paragraph mark's w:rPr are dropped with warnings, but w:keepNext after them
  // is still read, so one dropped child does not end the reading of w:pPr.
  EXPECT_FALSE(h1.paragraph.style);
  EXPECT_FALSE(h1.paragraph.run);
  EXPECT_EQ(h1.paragraph.keep_next, true);
  EXPECT_FALSE(h1.table);
  const auto& grid = sheet->styles[2];
  ASSERT_TRUE(grid.table);
  // The band size 300 is limited to 255, without a warning.
  EXPECT_EQ(grid.table->row_band_size, 255);
  // Four w:tblStylePr elements leave two entries. The one without a type is reported as "None",
  // and the last entry is the italic firstRow.
  ASSERT_EQ(grid.table->conditionals.size(), 2u);
  EXPECT_EQ(grid.table->conditionals[1].kind, model_text::style::ConditionalKind::FirstRow);
  EXPECT_EQ(grid.table->conditionals[1].run.italic, true);
  ASSERT_TRUE(sheet->latent);
  // "maybe" does not switch this flag on, unlike the toggle elements of run properties, where an
  // unknown word counts as on.
  EXPECT_FALSE(sheet->latent->def_q_format);
  // The w:lsdException without a name is skipped silently, which leaves the one for "Quote".
  EXPECT_EQ(sheet->latent->exceptions.size(), 1u);
  EXPECT_EQ(lines(w),
            "/word/styles.xml: w:rsid dropped\n"
            "/word/styles.xml: duplicate style id \"Normal\" dropped\n"
            "/word/styles.xml: comment style \"C\" dropped\n"
            "/word/styles.xml (style H1): w:pStyle inside a style dropped\n"
            "/word/styles.xml (style H1): paragraph mark formatting dropped\n"
            "/word/styles.xml (style H1): table formatting of a non-table style dropped\n"
            "/word/styles.xml (style Grid): conditional table formatting None dropped\n");
  // XML that cannot be parsed makes the whole read fail with an error, in contrast to unsupported
  // content, which costs a warning.
  Warnings w2;
  auto bad = styles::read_styles("<w:styles", "/word/styles.xml", w2);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Xml);
}

TEST(Numbering, LevelsInstancesAndBullets) {
  Warnings w;
  auto n = numbering::read_numbering(
      wrap("numbering",
           "<w:abstractNum w:abstractNumId=\"5\"><w:numStyleLink w:val=\"x\"/>"
           "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\xEF\x82\xB7\"/>"
           "<w:rPr><w:rFonts w:ascii=\"SYMBOL\" w:hAnsi=\"Symbol\"/></w:rPr></w:lvl>"
           "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"chicago\"/><w:lvlRestart w:val=\"12\"/>"
           "<w:lvlJc w:val=\"start\"/><w:rPr><w:rFonts w:ascii=\"Wingdings\"/><w:b/></w:rPr></w:lvl>"
           "<w:lvl w:ilvl=\"9\"/></w:abstractNum>"
           "<w:abstractNum w:abstractNumId=\"5\"/>"
           "<w:abstractNum w:abstractNumId=\"6\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
           "<w:lvlText w:val=\"o\"/><w:rPr><w:rFonts w:ascii=\"Wingdings\"/></w:rPr></w:lvl></w:abstractNum>"
           "<w:num w:numId=\"0\"><w:abstractNumId w:val=\"5\"/></w:num>"
           "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"6\"/></w:num>"
           "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"5\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride "
           "w:val=\"abc\"/></w:lvlOverride><w:lvlOverride w:ilvl=\"1\"><w:startOverride/></w:lvlOverride></w:num>"
           "<w:num w:numId=\"4\"/><w:num w:numId=\"7\"><w:abstractNumId w:val=\"99\"/></w:num>"),
      "/word/numbering.xml", w);
  ASSERT_TRUE(n.has_value());
  const auto& a = n->numbering.abstracts;
  // The second abstractNum 5 is dropped and reported, so ids 5 and 6 remain.
  ASSERT_EQ(a.size(), 2u);
  // Levels 0 and 2 are given and level 1 is filled in, so the index in the vector equals the level
  // number. The level with w:ilvl 9 lies beyond the last level, 8, and is skipped without a
  // warning.
  ASSERT_EQ(a[0].levels.size(), 3u);
  // The Symbol character becomes the Unicode bullet. The font is recognised whatever its case,
  // since it is spelled "SYMBOL" here.
  EXPECT_EQ(a[0].levels[0].text, "\xE2\x80\xA2");
  EXPECT_EQ(a[0].levels[0].font, core_model::font::FontFace::from("SYMBOL"));
  // The bullet font is kept on the level itself, so with nothing else in w:rPr the run properties
  // stay unset.
  EXPECT_FALSE(a[0].levels[0].run);
  // The filled-in level gets a default text made from its own number, "%2." for index 1, and
  // starts at 1.
  EXPECT_EQ(a[0].levels[1].text, "%2.");
  EXPECT_EQ(a[0].levels[1].start, 1u);
  // A restart value of 12 is limited to 9.
  EXPECT_EQ(a[0].levels[2].restart, 9);
  // Bold stays in the run properties while the Wingdings font beside it is taken out.
  EXPECT_EQ(a[0].levels[2].run->bold, true);
  EXPECT_FALSE(a[0].levels[2].run->font);
  // In Wingdings the letter "o" draws a box, so the text becomes the Unicode white square.
  EXPECT_EQ(a[1].levels[0].text, "\xE2\x96\xA1");
  // One of the five w:num elements remains as an instance. Number 0 vanishes silently, 4 and 7 are
  // reported because they lack a usable abstractNum, and of the two with id 3 the later one wins,
  // hence abstract id 5.
  ASSERT_EQ(n->numbering.instances.size(), 1u);
  EXPECT_EQ(n->numbering.instances[0].abstract_id, 5u);
  ASSERT_EQ(n->num_instances.size(), 2u);
  // Level 0 is listed because its w:startOverride has a value. Level 1 has the element without
  // w:val and is left out.
  EXPECT_EQ(n->num_instances[1].start_levels, std::vector<std::uint8_t>{0});
  // The start value "abc" is not a number and is read as 0.
  EXPECT_EQ(n->numbering.instances[0].overrides[0].start, 0u);
  EXPECT_EQ(lines(w),
            "/word/numbering.xml: numbering style links dropped\n"
            "word/numbering.xml: number format \"chicago\" read as decimal\n"
            "/word/numbering.xml: duplicate abstractNum 5 dropped\n"
            "/word/numbering.xml: num 4 without abstractNumId dropped\n"
            "/word/numbering.xml: num 7 references missing abstractNum 99; dropped\n");
  // The lookup itself returns nothing for an unknown format; reading it as decimal and warning
  // about it happens in read_numbering.
  EXPECT_FALSE(numbering::number_format("chicago"));
  EXPECT_EQ(numbering::number_format("upperRoman"), model_text::numbering::LevelKind::UpperRoman);
}

// The root declares the prefixes in kW, which r:id needs. The inner text must be well-formed,
// because the parsed element is used directly after the check. The 2 is the section id expected by
// the test below.
std::pair<sections::Section, std::vector<sections::HeaderReference>> sect(const std::string& inner, Warnings& w) {
  auto el = xml::parse(std::string("<w:sectPr ") + kW + ">" + inner + "</w:sectPr>", "/t.xml");
  EXPECT_TRUE(el.has_value());
  return sections::read_sect_pr(*el, 2, w);
}

TEST(Sections, PageColumnsNumberingReferences) {
  Warnings w;
  auto [s, refs] = sect("<w:pgSz w:w=\"12240\" w:h=\"15840\" w:orient=\"landscape\"/>"
                        "<w:pgMar w:top=\"-1440\" w:gutter=\"720\"/><w:cols w:num=\"2\"><w:col w:w=\"4000\"/>"
                        "<w:col w:w=\"5000\"/></w:cols><w:type w:val=\"nextColumn\"/>"
                        "<w:pgNumType w:fmt=\"chicago\" w:start=\"3\"/><w:footnotePr><w:numRestart "
                        "w:val=\"eachPage\"/></w:footnotePr><w:endnotePr><w:pos w:val=\"pageBottom\"/></w:endnotePr>"
                        "<w:headerReference w:type=\"odd\" r:id=\"rId1\"/><w:headerReference r:id=\"rId2\"/>"
                        "<w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:footerReference/>"
                        "<w:bidi w:val=\"0\"/><w:vAlign w:val=\"center\"/>",
                        w);
  EXPECT_EQ(s.id, 2u);
  EXPECT_EQ(s.page.width.value, 12240);
  EXPECT_TRUE(s.page.landscape);
  // A negative top margin keeps its sign, while the left margin, which is not given, defaults to
  // 1440 twips, or one inch.
  EXPECT_EQ(s.page.top.value, -1440);
  EXPECT_EQ(s.page.left.value, 1440);
  // Two w:col elements match w:num 2, so their widths are kept and the columns are not equal.
  EXPECT_FALSE(s.columns.equal_width);
  EXPECT_EQ(s.columns.widths.size(), 2u);
  // A section starting in the next column is read as continuous, with a warning.
  EXPECT_EQ(s.kind, model_text::section::SectionKind::Continuous);
  // The unknown number format is left unset but does not affect the start value next to it.
  EXPECT_EQ(s.page_start, 3u);
  EXPECT_FALSE(s.page_format);
  ASSERT_TRUE(s.footnotes);
  EXPECT_EQ(s.footnotes->restart, model_text::section::NoteRestart::EachPage);
  // The endnote settings hold just a position, which is not enough to create them, and no warning
  // is given.
  EXPECT_FALSE(s.endnotes);
  // Type "odd" is unknown and reported, and the footer reference without an id is skipped
  // silently. The header without a type and the default one remain.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1].id, "rId3");
  // w:bidi with the value 0 is switched off and so gives no warning.
  EXPECT_EQ(lines(w),
            "section: gutter margin dropped\n"
            "section: column break section read as continuous\n"
            "section: page number format \"chicago\" read as decimal\n"
            "section: header/footer of unknown type dropped\n"
            "section: w:vAlign dropped\n");
  Warnings w2;
  // Two widths for three columns do not match, so the widths are discarded and the count of 3 is
  // kept with equal columns.
  auto three = sect("<w:cols w:num=\"3\"><w:col w:w=\"4000\"/><w:col w:w=\"5000\"/></w:cols>", w2).first;
  EXPECT_EQ(three.columns.count, 3);
  EXPECT_TRUE(three.columns.equal_width);
  EXPECT_TRUE(three.columns.widths.empty());
  // The column count is held between 1 and 45: 60 becomes 45 and 0 becomes 1.
  EXPECT_EQ(sect("<w:cols w:num=\"60\"/>", w2).first.columns.count, 45);
  EXPECT_EQ(sect("<w:cols w:num=\"0\"/>", w2).first.columns.count, 1);
  // Three w:col elements without w:num still give one column, as the count is not taken from the
  // number of children.
  EXPECT_EQ(sect("<w:cols w:equalWidth=\"1\"><w:col/><w:col/><w:col/></w:cols>", w2).first.columns.count, 1);
  // None of these column adjustments adds a warning.
  EXPECT_TRUE(w2.list().empty());
}

}  // namespace
}  // namespace fmt_docx
