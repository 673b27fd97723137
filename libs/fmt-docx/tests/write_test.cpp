// The writer: property fragments, parts, assembly, and read/write round trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fmt_docx/drawing_write.h"
#include "fmt_docx/props_write.h"
#include "fmt_docx/write.h"
#include "fmt_docx/write_parts.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/part_name.h"
#include "../bench/generated_docx.h"
#include "helpers.h"
#include "primitives/sha256.h"

namespace fmt_docx::test {
namespace {

namespace fs = std::filesystem;
namespace md = model_text::document;
namespace mb = model_text::block;
namespace mi = model_text::inline_;
namespace mp = model_text::props;
namespace cr = core_model::run;
namespace cc = core_model::color;
using core_model::units::Twips;
using fmt_ooxml::xml::XmlOut;

// The colour scheme that the fragment tests hand to the writer when a theme colour has to be
// resolved. It is a function-local static, built on the first call, so the returned reference
// stays valid for the rest of the run and can be captured freely by the callbacks.
const cc::ColorScheme& scheme() {
  static const cc::ColorScheme s = cc::ColorScheme::default_();
  return s;
}

// Runs one writer function against a fresh XmlOut and returns just the text that function added.
// This lets a test compare a single element without building a part or a package around it.
template <class F>
std::string frag(F&& f) {
  XmlOut out;
  // The length is taken before f runs, so whatever a new XmlOut already holds is cut off and the
  // expected strings need not mention it.
  std::size_t skip = out.buffer().size();
  f(out);
  return out.buffer().substr(skip);
}

// Run properties without a character style, hence nullopt as the last argument. The style case
// calls write_rpr_styled directly at the end of the next test.
std::string rpr(const cr::RunProperties& r) {
  return frag([&](XmlOut& o) { props::write_rpr_styled(o, r, scheme(), std::nullopt); });
}

TEST(WriteProps, RunPropertiesFragments) {
  // One row per property. A want that is empty or starts with <w:rPr> must match the whole output;
  // any other want needs to occur somewhere in it, which keeps rows short when only one attribute
  // matters.
  struct Case {
    const char* what;
    cr::RunProperties props;
    std::string want;
  };
  // Builds a property set from a lambda that changes a single field, so each row shows the one
  // thing that differs from the defaults.
  auto with = [](auto set) {
    cr::RunProperties r;
    set(r);
    return r;
  };
  // The size rows pin rounding to half-points, 50 units each: 1124 / 50 = 22.48 gives 22, 1125 /
  // 50 = 22.5 gives 23. The largest 32-bit value gives 85899346, so rounding up must not wrap. The
  // theme rows pin a byte scale: a shade of -0.25 leaves 0.75 * 255 = 191, or BF, and a tint of
  // 0.5 gives 128, or 80. In the tie row, blue 0x40 lies as far from black as from dark blue 0x80,
  // and black is taken.
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"bold on", with([](auto& r) { r.bold = true; }), "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"bold off", with([](auto& r) { r.bold = false; }),
       "<w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/></w:rPr>"},
      {"size 1124", with([](auto& r) { r.size = 1124; }), "<w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr>"},
      {"size 1125", with([](auto& r) { r.size = 1125; }), "<w:rPr><w:sz w:val=\"23\"/><w:szCs w:val=\"23\"/></w:rPr>"},
      {"size saturated", with([](auto& r) { r.size = 4294967295u; }),
       "<w:rPr><w:sz w:val=\"85899346\"/><w:szCs w:val=\"85899346\"/></w:rPr>"},
      {"theme shade", with([](auto& r) { r.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, -0.25); }),
       "themeColor=\"accent1\" w:themeShade=\"BF\""},
      {"theme tint", with([](auto& r) { r.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, 0.5); }),
       "w:themeTint=\"80\""},
      {"highlight none", with([](auto& r) { r.highlight = cc::Color(); }),
       "<w:rPr><w:highlight w:val=\"none\"/></w:rPr>"},
      {"highlight gray", with([](auto& r) { r.highlight = cc::Color(cc::Rgb{0x7F, 0x7F, 0x7F}); }),
       "<w:highlight w:val=\"darkGray\"/>"},
      {"highlight tie", with([](auto& r) { r.highlight = cc::Color(cc::Rgb{0, 0, 0x40}); }),
       "<w:highlight w:val=\"black\"/>"},
      {"font", with([](auto& r) { r.font = core_model::font::FontFace::from("Arial"); }),
       "<w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/></w:rPr>"},
      {"underline", with([](auto& r) { r.underline = cr::Underline::Wave; }), "<w:u w:val=\"wave\"/>"},
  };
  for (const auto& c : cases) {
    auto got = rpr(c.props);
    // rfind with position 0 can match only at the start, so this is a prefix test that doesn't
    // search the rest of the string.
    if (c.want.empty() || c.want.rfind("<w:rPr>", 0) == 0) {
      EXPECT_EQ(got, c.want) << c.what;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.what << ": " << got;
    }
  }
  // A themed colour with a tint of exactly 0 is the plain theme colour, so no tint attribute may
  // appear. Treating 0 as a positive tint would add a needless attribute to unmodified theme
  // colours.
  cr::RunProperties tint0;
  tint0.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, 0.0);
  EXPECT_EQ(rpr(tint0).find("themeTint"), std::string::npos);
  // A style name alone is enough to open w:rPr, even though the property set is empty. Compare the
  // "empty" row above, where nothing is written at all.
  EXPECT_EQ(frag([](XmlOut& o) { props::write_rpr_styled(o, {}, scheme(), "Strong"); }),
            "<w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr>");
}

TEST(WriteProps, ParagraphPropertiesFragments) {
  // Here want is the complete output in each row. The sect field is ready-made section XML, passed
  // separately because the paragraph itself holds just a section id.
  struct Case {
    const char* what;
    mp::ParagraphProperties props;
    std::optional<std::string> sect;
    std::string want;
  };
  auto with = [](auto set) {
    mp::ParagraphProperties p;
    set(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"only section id", with([](auto& p) { p.section = 3; }), std::nullopt, ""},
      {"section text", with([](auto& p) { p.section = 3; }), "<w:sectPr/>", "<w:pPr><w:sectPr/></w:pPr>"},
      {"empty mark", with([](auto& p) { p.run = cr::RunProperties{}; }), std::nullopt, ""},
      {"hanging wins", with([](auto& p) { p.indent = mp::Indent{Twips(10), std::nullopt, Twips(5), Twips(7)}; }),
       std::nullopt, "<w:pPr><w:ind w:left=\"10\" w:hanging=\"7\"/></w:pPr>"},
      {"line 1.15", with([](auto& p) { p.spacing = mp::Spacing{std::nullopt, std::nullopt, mp::LineSpacing::Auto{1.15}}; }),
       std::nullopt, "<w:pPr><w:spacing w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"},
      {"line 1.0", with([](auto& p) { p.spacing = mp::Spacing{std::nullopt, std::nullopt, mp::LineSpacing::Auto{1.0}}; }),
       std::nullopt, "<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"},
      {"outline 12", with([](auto& p) { p.outline_level = 12; }), std::nullopt,
       "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>"},
      {"both", with([](auto& p) { p.alignment = mp::Alignment::Both; }), std::nullopt,
       "<w:pPr><w:jc w:val=\"both\"/></w:pPr>"},
      {"numbering", with([](auto& p) { p.numbering = mp::NumberingRef{4, 1}; }), std::nullopt,
       "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"4\"/></w:numPr></w:pPr>"},
      {"shading auto", with([](auto& p) { p.shading = cc::Color(); }), std::nullopt, "<w:pPr></w:pPr>"},
      {"border no space",
       with([](auto& p) {
         p.borders = mp::ParagraphBorders{};
         // Border width goes from twips to eighths of a point: 20 twips are 1 point, so w:sz is 8.
         // The missing spacing is written as 0, and the automatic colour as the word auto.
         p.borders->top = mp::BorderSide{mp::BorderStyle::Single, Twips(20), cc::Color(), std::nullopt};
       }),
       std::nullopt,
       "<w:pPr><w:pBdr><w:top w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/></w:pBdr></w:pPr>"},
  };
  for (const auto& c : cases) {
    auto got = frag([&](XmlOut& o) {
      // The optional string is turned into an optional view by hand. The view points into the
      // row's own string, which lives in cases until the loop ends, so it can't dangle during the
      // call.
      props::write_ppr_sect(o, c.props, scheme(),
                            c.sect ? std::optional<std::string_view>(*c.sect) : std::nullopt);
    });
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(WriteProps, TableFragments) {
  // Writes one table look. Its hexadecimal value is a set of bits in which banding is stored
  // inverted, so a look with nothing switched on isn't zero.
  auto look = [](mp::TableLook l) { return frag([&](XmlOut& o) { props::write_tbl_look(o, l); }); };
  mp::TableLook usual;
  // First row 0x0020, first column 0x0080 and "no column banding" 0x0400 add up to 04A0. Row
  // banding is on, so its "no" bit 0x0200 stays clear. The default look below has both "no" bits
  // and nothing else: 0x0200 + 0x0400 = 0600.
  usual.first_row = usual.first_column = usual.banded_rows = true;
  EXPECT_NE(look(usual).find("w:val=\"04A0\""), std::string::npos);
  EXPECT_NE(look({}).find("w:val=\"0600\""), std::string::npos);
  // A position with no coordinates still writes its element. The overlap setting comes out as a
  // second element after w:tblpPr, not as an attribute of it, which is why the expected text holds
  // two siblings.
  mp::TablePosition pos;
  pos.overlap = false;
  EXPECT_EQ(frag([&](XmlOut& o) { props::write_tblp_pr(o, pos); }),
            "<w:tblpPr/><w:tblOverlap w:val=\"never\"/>");
  // A list whose single side is unset must leave out the w:tblBorders wrapper too, not write an
  // empty one.
  std::optional<mp::BorderSide> none;
  EXPECT_EQ(frag([&](XmlOut& o) { props::write_sides(o, "w:tblBorders", {{"w:top", &none}}, scheme()); }), "");
}

// Shortens calls to write_sect_pr. The references default to none, so a test of page setup or
// columns doesn't have to supply header or footer parts.
std::string sect(const model_text::section::Section& s, std::vector<sections::HeaderReference> refs = {}) {
  return sections::write_sect_pr(s, refs);
}

TEST(WriteSections, Fragments) {
  // Page width and height are written as given, with 16838 first: landscape adds the orient
  // attribute and doesn't swap the numbers. Margins left at their defaults are written as explicit
  // zeros.
  model_text::section::Section s;
  s.page.width = Twips(16838);
  s.page.height = Twips(11906);
  s.page.landscape = true;
  EXPECT_EQ(sect(s),
            "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/><w:pgMar w:top=\"0\" "
            "w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>");
  // The footer is listed first on purpose, since the writer has to put header references ahead of
  // footer references whatever the input order. The leading bool is true for a footer and false
  // for a header.
  auto refs = std::vector<sections::HeaderReference>{{true, model_text::section::HeaderSlot::Default, "rId9"},
                                                      {false, model_text::section::HeaderSlot::First, "rId8"}};
  auto got = sect({}, refs);
  // A header reference that isn't found yields npos, the largest size_t, which can't be less than
  // anything, so a missing header fails here as well as a wrong order.
  EXPECT_LT(got.find("w:headerReference w:type=\"first\" r:id=\"rId8\""), got.find("w:footerReference"));
  struct Cols {
    const char* what;
    model_text::section::Columns c;
    std::string want;
  };
  using model_text::section::ColumnWidth;
  // The columns fields run: widths, common space, equal widths, separator, count. A count of 1 is
  // left out, as is sep when off. For unequal widths the last column's space (30) isn't written,
  // since no column follows it. With a count of 3 but two widths the list can't describe the
  // columns, so just w:num is written.
  std::vector<Cols> cols = {
      {"one with space", {{}, Twips(720), true, false, 1}, "<w:cols w:space=\"720\"/>"},
      {"two equal sep", {{}, std::nullopt, true, true, 2}, "<w:cols w:num=\"2\" w:sep=\"1\"/>"},
      {"three unequal",
       {{{Twips(100), Twips(10)}, {Twips(200), Twips(20)}, {Twips(300), Twips(30)}}, std::nullopt, false, false, 3},
       "<w:cols w:num=\"3\" w:equalWidth=\"0\"><w:col w:w=\"100\" w:space=\"10\"/><w:col w:w=\"200\" "
       "w:space=\"20\"/><w:col w:w=\"300\"/></w:cols>"},
      {"three unequal, two entries",
       {{{Twips(100), Twips(10)}, {Twips(200), Twips(20)}}, std::nullopt, false, false, 3}, "<w:cols w:num=\"3\"/>"},
  };
  for (const auto& c : cols) {
    model_text::section::Section x;
    x.columns = c.c;
    EXPECT_NE(sect(x).find(c.want), std::string::npos) << c.what << ": " << sect(x);
  }
  model_text::section::Section notes;
  // Only the restart rule is set, so the note element must hold that one child, with no number
  // format or start value. The page number format is independent of it and goes into w:pgNumType.
  notes.footnotes = model_text::section::NoteNumbering{std::nullopt, model_text::section::NoteRestart::EachPage, std::nullopt};
  notes.page_format = model_text::numbering::LevelKind::LowerRoman;
  auto n = sect(notes);
  EXPECT_NE(n.find("<w:footnotePr><w:numRestart w:val=\"eachPage\"/></w:footnotePr>"), std::string::npos) << n;
  EXPECT_NE(n.find("<w:pgNumType w:fmt=\"lowerRoman\"/>"), std::string::npos) << n;
}

// Parts come back as bytes; the tests search them as strings. The copy goes by iterator range, so
// zero bytes would survive.
std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(WriteNumbering, InstancesAndGlyphs) {
  namespace mn = model_text::numbering;
  // An abstract definition with no instance using it doesn't justify a numbering part, so the
  // result is empty, not a part without w:num elements.
  mn::Numbering none;
  none.abstracts.push_back({{mn::Level{}}, 3});
  EXPECT_FALSE(numbering::write_numbering(none, scheme()));

  mn::Level bullet;
  bullet.kind = mn::LevelKind::Bullet;
  bullet.text = "\xE2\x97\x8F";  // U+25CF
  bullet.font = core_model::font::FontFace::from("Wingdings");
  // Writes one level at index 0. It captures nothing that changes; the level is an argument, so
  // the same lambda serves the bullet before and after its font is switched.
  auto lvl = [&](const mn::Level& l) { return frag([&](XmlOut& o) { numbering::write_level(o, 0, l, scheme()); }); };
  // Wingdings is a symbol font, so the round bullet U+25CF is written as the private-use code
  // U+F06C, where that font keeps the glyph. The run properties also carry the font itself, since
  // the code means nothing in another font.
  EXPECT_NE(lvl(bullet).find("w:lvlText w:val=\"\xEF\x81\xAC\""), std::string::npos);  // U+F06C
  EXPECT_NE(lvl(bullet).find("<w:rPr><w:rFonts w:ascii=\"Wingdings\" w:hAnsi=\"Wingdings\" w:hint=\"default\"/></w:rPr>"),
            std::string::npos);
  // With an ordinary text font the same bullet must stay U+25CF. Mapping it would show a missing
  // glyph, as Calibri has no symbol at the private-use code.
  bullet.font = core_model::font::FontFace::from("Calibri");
  EXPECT_NE(lvl(bullet).find("w:lvlText w:val=\"\xE2\x97\x8F\""), std::string::npos);
  // A default level has neither run properties nor a suffix, and writing empty or default elements
  // for them would make a read document grow on the way out.
  mn::Level plain;
  EXPECT_EQ(lvl(plain).find("w:rPr"), std::string::npos);
  EXPECT_EQ(lvl(plain).find("w:suff"), std::string::npos);

  // Three instances that need different treatment. The first matches abstract 5 and refers to it.
  // The second has a changed start value, so it can't share 5 and gets an abstract of its own. The
  // third names no known abstract. New ids continue from the highest one in use: 5 is taken, so
  // they are 6 and 7.
  mn::Numbering num;
  num.abstracts.push_back({{plain}, 5});
  mn::NumberingDef same;
  same.id = 1;
  same.abstract_id = 5;
  same.levels = {plain};
  // This override is for level index 12, beyond the nine levels a list has. It is written at 8,
  // the last valid index.
  same.overrides.push_back({std::nullopt, 3, 12});
  // The levels are replaced by what the abstract and the override resolve to, so the writer sees
  // no difference from abstract 5. Without this step the instance would hold the plain levels
  // while its override says otherwise.
  same.levels = *num.resolved_levels(same);
  // Copied after the levels were resolved, so the start value set two lines down is the single
  // difference from the first instance.
  mn::NumberingDef changed = same;
  changed.id = 2;
  changed.levels[0].start = 9;
  mn::NumberingDef fresh = mn::NumberingDef::bullet_default(3);
  num.instances = {same, changed, fresh};
  auto got = text_of(*numbering::write_numbering(num, scheme()));
  EXPECT_NE(got.find("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"5\"/><w:lvlOverride w:ilvl=\"8\">"),
            std::string::npos) << got;
  EXPECT_NE(got.find("<w:num w:numId=\"2\"><w:abstractNumId w:val=\"6\"/></w:num>"), std::string::npos) << got;
  EXPECT_NE(got.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"7\"/></w:num>"), std::string::npos) << got;
}

TEST(WriteNumbering, FreshIdsDoNotWrap) {
  namespace mn = model_text::numbering;
  mn::Numbering num;
  // Ids 4294967295 and 0 are both taken. Counting up from the highest would wrap to 0 and collide,
  // so the writer falls back to the smallest free ids, which are 1 and 2 for the two instances.
  num.abstracts.push_back({{mn::Level{}}, 4294967295u});
  num.abstracts.push_back({{mn::Level{}}, 0});
  num.instances = {mn::NumberingDef::decimal_default(1), mn::NumberingDef::decimal_default(2)};
  auto got = text_of(*numbering::write_numbering(num, scheme()));
  EXPECT_NE(got.find("<w:abstractNum w:abstractNumId=\"1\">"), std::string::npos) << got;
  EXPECT_NE(got.find("<w:abstractNum w:abstractNumId=\"2\">"), std::string::npos) << got;
}

TEST(WriteStyles, Fragments) {
  // An empty sheet still has to produce the document defaults with empty run and paragraph
  // properties, but no latent styles element.
  model_text::style::StyleSheet sheet;
  auto empty = text_of(styles::write_styles(sheet, scheme()));
  EXPECT_NE(empty.find("<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>"),
            std::string::npos);
  EXPECT_EQ(empty.find("latentStyles"), std::string::npos);
  // The file format has no linked type: such a style is written as a paragraph style with a w:link
  // to its character partner.
  auto linked = model_text::style::Style::new_("Heading1", "heading 1", model_text::style::StyleKind::Linked);
  linked.link = "Heading1Char";
  auto numstyle = model_text::style::Style::new_("List", "list", model_text::style::StyleKind::Numbering);
  // A numbering style keeps its reference to the list. The bold set on the next line must not show
  // up in the expected XML, because run properties aren't written for this kind of style.
  numstyle.paragraph.numbering = mp::NumberingRef{2, 0};
  numstyle.run.bold = true;
  sheet.styles = {linked, numstyle};
  sheet.latent = model_text::style::LatentStyles{};
  sheet.latent->count = 10;
  auto got = text_of(styles::write_styles(sheet, scheme()));
  EXPECT_NE(got.find("<w:latentStyles w:count=\"10\"/>"), std::string::npos);
  EXPECT_NE(got.find("<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:link w:val=\"Heading1Char\"/></w:style>"),
            std::string::npos) << got;
  EXPECT_NE(got.find("<w:style w:type=\"numbering\" w:styleId=\"List\"><w:name w:val=\"list\"/><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr></w:style>"),
            std::string::npos) << got;
}

TEST(WriteSettings, KeptAndGenerated) {
  // The settings part is edited as text: with_settings takes the kept bytes and changes just those
  // elements that disagree with the model. The off value asks for no hyphenation, on asks for it.
  md::DocumentSettings off, on;
  on.auto_hyphenation = true;
  auto kept = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The same opening tag starts each input and expected output. Its namespace is a placeholder, so
  // the rows show that the edit goes by element name and leaves the root tag untouched.
  const std::string head = "<w:settings xmlns:w=\"x\">";
  struct Case {
    const char* what;
    std::string in;
    md::DocumentSettings settings;
    std::string want;
  };
  md::DocumentSettings zone;
  zone.hyphenation_zone = 360;
  md::DocumentSettings sect_end;
  sect_end.endnotes_at_section_end = true;
  // Turning hyphenation off removes each occurrence, including one written as a start and end tag
  // pair. A setting that already agrees leaves the bytes as they are. A value of 0 is replaced by
  // a new element placed right after the root tag. The zone and the endnote position are changed
  // where they stand, so 100 becomes 360 and neighbouring endnote entries survive; a missing
  // endnotePr is inserted first.
  const std::vector<Case> cases = {
      {"remove", head + "<w:autoHyphenation/><w:b/></w:settings>", off, head + "<w:b/></w:settings>"},
      {"keep", head + "<w:autoHyphenation/></w:settings>", on, head + "<w:autoHyphenation/></w:settings>"},
      {"val 0", head + "<w:x/><w:autoHyphenation w:val=\"0\"/></w:settings>", on,
       head + "<w:autoHyphenation/><w:x/></w:settings>"},
      {"val false", head + "<w:autoHyphenation w:val=\"false\"/></w:settings>", on,
       head + "<w:autoHyphenation w:val=\"false\"/></w:settings>"},
      {"end tag", head + "<w:autoHyphenation></w:autoHyphenation><w:b/></w:settings>", off,
       head + "<w:b/></w:settings>"},
      {"two", head + "<w:autoHyphenation/><w:autoHyphenation/><w:b/></w:settings>", off, head + "<w:b/></w:settings>"},
      {"zone", head + "<w:autoHyphenation/><w:hyphenationZone w:val=\"100\"/></w:settings>",
       [] { md::DocumentSettings s; s.auto_hyphenation = true; s.hyphenation_zone = 360; return s; }(),
       head + "<w:autoHyphenation/><w:hyphenationZone w:val=\"360\"/></w:settings>"},
      {"zone equal", head + "<w:hyphenationZone w:val=\"360\"/></w:settings>", zone,
       head + "<w:hyphenationZone w:val=\"360\"/></w:settings>"},
      {"sect end", head + "<w:compat/></w:settings>", sect_end,
       head + "<w:endnotePr><w:pos w:val=\"sectEnd\"/></w:endnotePr><w:compat/></w:settings>"},
      {"sect end in place", head + "<w:endnotePr><w:pos w:val=\"docEnd\"/><w:endnote w:id=\"0\"/></w:endnotePr></w:settings>",
       sect_end, head + "<w:endnotePr><w:pos w:val=\"sectEnd\"/><w:endnote w:id=\"0\"/></w:endnotePr></w:settings>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(write::with_settings(kept(c.in), c.settings)), c.want) << c.what;
  // A settings part made from nothing, with the endnote flag on and the footnote flag off. The
  // separator ids -1 and 0 must therefore be listed under endnotePr alone.
  auto gen = text_of(write::default_settings_xml(false, false, true, {-1, 0, -1, 0}, off));
  EXPECT_NE(gen.find("<w:endnotePr><w:endnote w:id=\"-1\"/><w:endnote w:id=\"0\"/></w:endnotePr>"), std::string::npos);
  EXPECT_EQ(gen.find("footnotePr"), std::string::npos);
}

// ---- whole packages ----

struct Parts {
  fmt_ooxml::Package pkg;
  // Returns a part's contents as text. An invalid name and an absent part both give an empty
  // string, so a search in the result fails the test and nothing is dereferenced.
  std::string part(const std::string& name) const {
    auto pn = fmt_ooxml::PartName::new_(name);
    const auto* p = pn ? pkg.part(*pn) : nullptr;
    return p ? std::string(p->data.begin(), p->data.end()) : std::string();
  }
  // Names in package order. The order matters to the callers, which compare the whole list or take
  // slices counted from its end.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, p] : pkg.parts()) out.push_back(n.as_str());
    return out;
  }
  // One line per relationship, the id then the target, for the part named. A part without
  // relationships gives an empty string. The line breaks let a test match a complete target, as in
  // " media/image1.png\n".
  std::string rels(const std::string& name) const {
    auto pn = fmt_ooxml::PartName::new_(name);
    const auto* r = pn ? pkg.relationships(*pn) : nullptr;
    std::string out;
    if (r)
      for (const auto& x : *r) out += x.id + " " + x.target + "\n";
    return out;
  }
};

// Writes a document and opens the result as a package, so what gets checked has also passed
// through the zip layer. EXPECT is used because ASSERT returns without a value and can't be used
// in a function that returns one. On failure an empty Parts comes back and the caller's searches
// then fail.
Parts written(const md::Document& d, const read::DocxContext& ctx = {}) {
  auto bytes = write::write_with_context(d, ctx);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().to_string());
  Parts p;
  if (bytes) {
    auto pkg = fmt_ooxml::Package::open(*bytes);
    EXPECT_TRUE(pkg.has_value());
    if (pkg) p.pkg = std::move(*pkg);
  }
  return p;
}

// The id is the node id that tables of contents point at and that read-back comparisons look at.
// Tests that need neither pass 0.
mb::Paragraph para(std::uint64_t id, std::vector<mi::Inline> content) {
  mb::Paragraph p;
  p.id = id;
  p.content = std::move(content);
  return p;
}
mi::Run run(std::string text) {
  mi::Run r;
  r.text = std::move(text);
  return r;
}

TEST(WriteAssembly, MinimalPackage) {
  auto d = md::Document::new_();
  // Emptying the body checks the smallest legal document: the writer puts in one empty paragraph
  // ahead of the section properties.
  d.body.clear();
  auto p = written(d);
  // The exact list pins both which parts are written and their order, with the main document
  // first. Numbering, notes, comments and media must not appear, since this document has none.
  EXPECT_EQ(p.names(), (std::vector<std::string>{"/word/document.xml", "/word/styles.xml", "/word/settings.xml",
                                                  "/word/theme/theme1.xml", "/docProps/core.xml", "/docProps/app.xml"}));
  EXPECT_EQ(p.rels("/word/document.xml"), "rId1 styles.xml\nrId2 settings.xml\nrId3 theme/theme1.xml\n");
  auto doc = p.part("/word/document.xml");
  EXPECT_NE(doc.find("<w:body><w:p/><w:sectPr>"), std::string::npos) << doc;
  // Saving as a template changes the content type of the main part, while its name stays
  // /word/document.xml.
  auto tmpl = read::DocxContext{};
  tmpl.template_ = true;
  auto t = written(d, tmpl);
  EXPECT_EQ(t.pkg.parts().front().second.content_type, std::string(read::kTemplateContentType));
  EXPECT_EQ(t.names().front(), "/word/document.xml");
}

TEST(WriteAssembly, NotesCommentsAndHeaders) {
  auto d = md::Document::new_();
  d.numbering.instances.push_back(model_text::numbering::NumberingDef::bullet_default(1));
  // Note id 0 collides with the ids kept for separators, -1 and 0, and 1 is already used by the
  // other note. So note 0 becomes 2, in the notes part and in the reference in the body alike,
  // while note 1 keeps its id.
  mi::NoteReference r0{0, mi::NoteKind::Footnote, {}};
  mi::NoteReference r1{1, mi::NoteKind::Footnote, {}};
  d.body = {para(1, {run("a"), r0, r1, mi::CommentStart{7}, run("b"), mi::CommentEnd{7}})};
  d.notes.push_back({{para(2, {run("zero")})}, 0, mi::NoteKind::Footnote});
  d.notes.push_back({{para(3, {run("one")})}, 1, mi::NoteKind::Footnote});
  // Eleven comments, because paragraph ids are hexadecimal: they count up from 10000000, and the
  // eleventh is the first to need a letter, 1000000A. The first comment has id 7 and the others
  // 101 to 110. They share one author, who must be listed once among the people.
  for (std::uint32_t i = 0; i < 11; ++i) {
    model_text::comment::Comment c;
    c.id = i == 0 ? 7 : 100 + i;
    c.author = "Ann";
    // Comment 101 replies to 7 and has no range in the body. The writer opens its range next to
    // that of its parent, as the expected pair of commentRangeStart elements shows.
    if (i == 1) c.parent = 7;
    c.blocks = {para(10 + i, {run("c")})};
    d.comments.push_back(c);
  }
  // The section list is brought in line with the body first, because back() on an empty vector is
  // undefined. The header set next has no blocks, yet it must still become a part holding one
  // empty paragraph.
  d.sync_sections();
  d.sections.back().headers.default_ = std::vector<mb::Block>{};
  auto p = written(d);
  auto rels = p.rels("/word/document.xml");
  // The comparison stops at the line break after rId5. The order of the relationships that follow
  // isn't pinned, which is also why the header reference is matched up to "rId" without a number.
  EXPECT_EQ(rels.substr(0, rels.find("\n", rels.find("rId5"))),
            "rId1 styles.xml\nrId2 settings.xml\nrId3 theme/theme1.xml\nrId4 numbering.xml\nrId5 footnotes.xml");
  auto notes = p.part("/word/footnotes.xml");
  EXPECT_NE(notes.find("<w:footnote w:id=\"2\"><w:p><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/>"),
            std::string::npos) << notes;
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\">"), std::string::npos);
  auto doc = p.part("/word/document.xml");
  EXPECT_NE(doc.find("<w:footnoteReference w:id=\"2\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:commentRangeStart w:id=\"7\"/><w:commentRangeStart w:id=\"101\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:headerReference w:type=\"default\" r:id=\"rId"), std::string::npos);
  EXPECT_NE(p.part("/word/comments.xml").find("w14:paraId=\"1000000A\""), std::string::npos);
  EXPECT_NE(p.part("/word/commentsExtended.xml").find("w15:paraId=\"10000001\" w15:paraIdParent=\"10000000\""),
            std::string::npos);
  EXPECT_NE(p.part("/word/header1.xml").find("<w:p/></w:hdr>"), std::string::npos);
  EXPECT_EQ(p.part("/word/people.xml").find("w15:person w15:author=\"Ann\""),
            p.part("/word/people.xml").rfind("w15:person w15:author=\"Ann\""));
}

TEST(WriteBody, ParagraphFragments) {
  // Each row is the content of one paragraph. It goes through a complete write, so relationship
  // ids count from rId4: the first three belong to styles, settings and theme.
  struct Case {
    const char* what;
    std::vector<mi::Inline> content;
    std::string want;
  };
  model_text::link::Hyperlink link;
  link.target = model_text::link::LinkTarget::from_url("https://example.com/");
  // A run carrying the shared link. Neighbouring runs with an equal link are expected to end up
  // inside one w:hyperlink element.
  auto linked = [&](std::string t) {
    auto r = run(std::move(t));
    r.hyperlink = link;
    return r;
  };
  auto field_link = link;
  // The same target, but asked for as a complex field. It is a copy, so the link used by the other
  // rows stays an ordinary hyperlink element.
  field_link.as_field = true;
  auto as_field = run("f");
  as_field.hyperlink = field_link;
  // Double spaces and a no-break space at the end need xml:space="preserve"; plain text doesn't. A
  // carriage return vanishes, so "\r\n" gives one break and "\r" alone an empty run. Equal links
  // are joined even across a bookmark, which moves inside the element. A break between them does
  // split the link, and the second half gets a relationship of its own, rId5.
  const std::vector<Case> cases = {
      {"two spaces", {run("a  b")}, "<w:t xml:space=\"preserve\">a  b</w:t>"},
      {"plain", {run("ab")}, "<w:r><w:t>ab</w:t></w:r>"},
      {"nbsp end", {run("a\xC2\xA0")}, "xml:space=\"preserve\""},
      {"specials", {run("a\tb\r\nc")}, "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>"},
      {"only cr", {run("\r")}, "<w:p><w:r></w:r></w:p>"},
      {"links grouped", {linked("1"), mi::BookmarkStart{"m", 4}, linked("2"), linked("3"), run("4")},
       "<w:hyperlink r:id=\"rId4\" w:history=\"1\"><w:r><w:t>1</w:t></w:r><w:bookmarkStart w:id=\"4\" w:name=\"m\"/>"
       "<w:r><w:t>2</w:t></w:r><w:r><w:t>3</w:t></w:r></w:hyperlink><w:r><w:t>4</w:t></w:r>"},
      {"break splits", {linked("1"), mi::Break{}, linked("2")}, "<w:hyperlink r:id=\"rId5\""},
      {"field link", {as_field}, "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    auto d = md::Document::new_();
    d.body = {para(1, c.content)};
    auto doc = written(d).part("/word/document.xml");
    EXPECT_NE(doc.find(c.want), std::string::npos) << c.what << ": " << doc;
  }
}

// Builds a table from the spans of its cells: {{1, 2}, {1, 1, 1}} is two rows over a grid of three
// columns. Each cell gets one empty paragraph, as a cell needs at least one block.
mb::Table grid_table(std::vector<std::vector<std::uint16_t>> spans) {
  mb::Table t;
  for (const auto& row : spans) {
    mb::TableRow r;
    for (auto s : row) {
      mb::TableCell c;
      c.grid_span = s;
      c.blocks = {para(0, {})};
      r.cells.push_back(c);
    }
    t.rows.push_back(r);
  }
  return t;
}

TEST(WriteBody, Tables) {
  auto d = md::Document::new_();
  // The page is the wanted text width plus two margins of 1440, which leaves 9026 twips for the
  // table. Three columns get 9026 / 3 = 3008 each, rounded down, and the cell spanning two gets
  // 6016.
  d.page.width = Twips(9026 + 2880);
  d.sync_sections();
  auto t = grid_table({{1, 2}, {1, 1, 1}});
  t.rows[1].properties.height = mp::RowHeight{Twips(400), true};
  // Continues a vertical merge, which is written as a bare w:vMerge without a value.
  t.rows[1].cells[0].v_merge = mb::VMerge::Continue;
  // A table whose one row has no cells can't be written as valid XML, so it is left out. The
  // document must then contain a single w:tbl, followed by the empty paragraph the writer adds
  // after a closing table.
  mb::Table empty;
  empty.rows.emplace_back();
  d.body = {t, empty};
  auto doc = written(d).part("/word/document.xml");
  EXPECT_NE(doc.find("<w:tblGrid><w:gridCol w:w=\"3008\"/><w:gridCol w:w=\"3008\"/><w:gridCol w:w=\"3008\"/></w:tblGrid>"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:tcW w:w=\"6016\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:trHeight w:val=\"400\" w:hRule=\"exact\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:tcPr><w:tcW w:w=\"3008\" w:type=\"dxa\"/><w:vMerge/></w:tcPr>"), std::string::npos);
  EXPECT_EQ(doc.find("<w:tbl>"), doc.rfind("<w:tbl>"));
  EXPECT_NE(doc.find("</w:tbl><w:p/><w:sectPr>"), std::string::npos);

  // Widths from the first row, negatives as 0; a tiny text width.
  auto w = grid_table({{1, 1, 1}});
  for (auto [i, v] : {std::pair{0, 2000}, {1, 3000}, {2, -5}})
    w.rows[0].cells[static_cast<std::size_t>(i)].properties.width = mp::Width::Dxa{Twips(v)};
  d.body = {w};
  EXPECT_NE(written(d).part("/word/document.xml").find("<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"0\"/>"),
            std::string::npos);
  // A text width of 2 twips over five columns would round down to 0 each. The writer gives each
  // column at least 1, even though the sum of 5 is then wider than the page.
  d.page.width = Twips(2);
  d.page.left = d.page.right = Twips(0);
  d.sync_sections();
  d.body = {grid_table({{1, 1, 1, 1, 1}})};
  auto tiny = written(d).part("/word/document.xml");
  EXPECT_NE(tiny.find("<w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/></w:tblGrid>"),
            std::string::npos);
}

TEST(WriteBody, TablesOfContents) {
  auto d = md::Document::new_();
  mb::Toc toc;
  toc.min_level = 1;
  toc.max_level = 3;
  toc.switches.hyperlinks = true;
  // An entry holds its text, page, target paragraph id and level. Two entries point at paragraph 2
  // and must share one bookmark, so _Toc000000002 never appears; paragraph 99 doesn't exist and
  // gets none. Level 12 is held to the last style, TOC9.
  toc.entries = {{"Intro", 5, 2, 2}, {"Missing", std::nullopt, 99, 1}, {"Intro again", 6, 2, 12}};
  // A table of figures: the caption label replaces the outline range, so the field carries \c
  // "Figure".
  mb::Toc figures;
  figures.caption_label = "Figure";
  // Without entries and without an outline range the field instruction is just TOC, and its begin,
  // separator and end all have to fit into one paragraph for the field to be closed.
  mb::Toc empty;
  empty.switches.without_outline_range = true;
  d.body = {toc, para(2, {run("Intro")}), figures, empty};
  auto doc = written(d).part("/word/document.xml");
  EXPECT_NE(doc.find("<w:p><w:pPr><w:pStyle w:val=\"TOC2\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" "
                     "w:pos=\"9026\"/></w:tabs></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r>"
                     "<w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h </w:instrText></w:r><w:r><w:fldChar "
                     "w:fldCharType=\"separate\"/></w:r><w:hyperlink w:anchor=\"_Toc000000001\" w:history=\"1\"><w:r>"
                     "<w:t>Intro</w:t><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                     "xml:space=\"preserve\"> PAGEREF _Toc000000001 \\h </w:instrText></w:r>"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:pStyle w:val=\"TOC9\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"_Toc000000001\"/><w:r><w:t>Intro</w:t></w:r>"
                     "<w:bookmarkEnd w:id=\"0\"/></w:p>"),
            std::string::npos);
  EXPECT_EQ(doc.find("_Toc000000002"), std::string::npos);
  EXPECT_NE(doc.find(" TOC \\h \\z \\c \"Figure\" "), std::string::npos);
  EXPECT_NE(doc.find("<w:sdtContent><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                     "xml:space=\"preserve\"> TOC </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
                     "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:sdtContent></w:sdt><w:p/>"),
            std::string::npos);

  // The first heading id would pass the largest id: the smallest free ids are taken.
  d.body = {toc, para(2, {mi::BookmarkStart{"top", 4294967295u}, run("Intro"), mi::BookmarkEnd{4294967295u}})};
  auto wrapped = written(d).part("/word/document.xml");
  EXPECT_NE(wrapped.find("<w:bookmarkStart w:id=\"0\" w:name=\"_Toc000000001\"/>"), std::string::npos) << wrapped;
}

TEST(WriteBody, DeepNestingFails) {
  // Built from the inside out; the model's destructor tears it down iteratively.
  mb::Table inner = grid_table({{1}});
  for (int i = 0; i < 70; ++i) {
    mb::Table outer = grid_table({{1}});
    // The table is moved in at each step, so 70 levels cost no deep copies. An empty paragraph
    // follows it, since a table can't be the last thing in a cell.
    outer.rows[0].cells[0].blocks = {mb::Block(std::move(inner)), para(0, {})};
    inner = std::move(outer);
  }
  auto d = md::Document::new_();
  d.body = {mb::Block(std::move(inner))};
  // Calls write directly and not the written helper, which would count the expected error as a
  // failure. With 70 levels against a limit of 64 the writer must report an error, not run out of
  // stack.
  auto r = write::write(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid document: document nests deeper than 64 levels");
}

// ---- drawings ----

TEST(WriteDrawing, ShapePropertyFragments) {
  namespace mdr = model_text::drawing;
  using core_model::units::Emu;
  // No colour means no line: noFill is written and the dash is dropped with it. A negative width
  // becomes 0. A solid line needs no prstDash element, and an automatic colour still counts as a
  // colour.
  auto line = [](std::optional<cc::Color> c, std::int64_t w, mdr::LineDash d) {
    return frag([&](XmlOut& o) { drawing::write_line(o, mdr::ShapeLine{c, Emu(w), d}); });
  };
  EXPECT_EQ(line(std::nullopt, -5, mdr::LineDash::Dash), "<a:ln w=\"0\"><a:noFill/></a:ln>");
  EXPECT_EQ(line(cc::Color(cc::Rgb{1, 2, 3}), 9525, mdr::LineDash::Solid),
            "<a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"010203\"/></a:solidFill></a:ln>");
  EXPECT_NE(line(cc::Color(), 1, mdr::LineDash::Dot).find("<a:prstDash val=\"sysDot\"/></a:ln>"), std::string::npos);

  // Adjustments come from a std::map, so they are written in name order whatever order they were
  // inserted in: adj1 before adj2 below. That keeps the output the same from run to run.
  auto preset = [](std::map<std::string, std::int64_t> adj) {
    return frag([&](XmlOut& o) { drawing::write_preset(o, "roundRect", adj); });
  };
  EXPECT_EQ(preset({}), "<a:prstGeom prst=\"roundRect\"><a:avLst/></a:prstGeom>");
  EXPECT_EQ(preset({{"adj", 16667}}),
            "<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"val 16667\"/></a:avLst></a:prstGeom>");
  EXPECT_NE(preset({{"adj2", 2}, {"adj1", -1}}).find("<a:gd name=\"adj1\" fmla=\"val -1\"/><a:gd name=\"adj2\""),
            std::string::npos);

  // One picture format checked against three writers at once. An empty string means that writer
  // must add nothing, so each row also shows that a setting doesn't leak into the wrong element.
  struct Case {
    const char* what;
    mdr::PictureFormat format;
    std::string blip;     // write_blip_effects
    std::string src;      // write_src_rect
    std::string effects;  // write_picture_effects
  };
  auto with = [](auto set) {
    mdr::PictureFormat f;
    set(f);
    return f;
  };
  // A crop on one side writes that side alone, and a negative crop is kept. Washout has fixed
  // brightness and contrast, so the brightness of 20000 is ignored; with grayscale the unset
  // brightness is written as 0. Negative lengths, such as a soft edge of -3 or a bevel height of
  // -1, become 0. A bevel needs a scene with camera and light before it, and the writer supplies
  // both.
  const std::vector<Case> cases = {
      {"plain", {}, "", "", ""},
      {"crop top", with([](auto& f) { f.crop_top = 10000; }), "", "<a:srcRect t=\"10000\"/>", ""},
      {"crop all", with([](auto& f) { f.crop_left = 1, f.crop_top = -2, f.crop_right = 3, f.crop_bottom = 4; }), "",
       "<a:srcRect l=\"1\" t=\"-2\" r=\"3\" b=\"4\"/>", ""},
      {"washout keeps its own lum",
       with([](auto& f) { f.recolor = mdr::PictureRecolor::Washout, f.brightness = 20000; }),
       "<a:lum bright=\"70000\" contrast=\"-70000\"/>", "", ""},
      {"grayscale and contrast",
       with([](auto& f) { f.recolor = mdr::PictureRecolor::Grayscale, f.contrast = 30000; }),
       "<a:grayscl/><a:lum bright=\"0\" contrast=\"30000\"/>", "", ""},
      {"sepia is duotone", with([](auto& f) { f.recolor = mdr::PictureRecolor::Sepia; }),
       "<a:duotone><a:prstClr val=\"black\"/><a:srgbClr val=\"D9C3A5\"/></a:duotone>", "", ""},
      {"black and white", with([](auto& f) { f.recolor = mdr::PictureRecolor::BlackWhite; }),
       "<a:biLevel thresh=\"50000\"/>", "", ""},
      {"shadow and soft edge", with([](auto& f) { f.shadow = true, f.soft_edge = Emu(-3); }), "", "",
       "<a:effectLst><a:outerShdw blurRad=\"50800\" dist=\"38100\" dir=\"2700000\" algn=\"tl\" rotWithShape=\"0\">"
       "<a:prstClr val=\"black\"><a:alpha val=\"40000\"/></a:prstClr></a:outerShdw><a:softEdge rad=\"0\"/>"
       "</a:effectLst>"},
      {"bevel", with([](auto& f) { f.bevel = mdr::Bevel{"circle", Emu(63500), Emu(-1)}; }), "", "",
       "<a:scene3d><a:camera prst=\"orthographicFront\"><a:rot lat=\"0\" lon=\"0\" rev=\"0\"/></a:camera>"
       "<a:lightRig rig=\"threePt\" dir=\"t\"><a:rot lat=\"0\" lon=\"0\" rev=\"0\"/></a:lightRig></a:scene3d>"
       "<a:sp3d><a:bevelT w=\"63500\" h=\"0\" prst=\"circle\"/></a:sp3d>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frag([&](XmlOut& o) { drawing::write_blip_effects(o, c.format); }), c.blip) << c.what;
    EXPECT_EQ(frag([&](XmlOut& o) { drawing::write_src_rect(o, c.format); }), c.src) << c.what;
    EXPECT_EQ(frag([&](XmlOut& o) { drawing::write_picture_effects(o, c.format); }), c.effects) << c.what;
  }
  // The style block names the theme slot Lt1 by its document alias bg1. The three zero indexes
  // refer to no line, fill or effect of the theme, so just the font colour takes effect.
  EXPECT_EQ(frag([](XmlOut& o) { drawing::write_style(o, cc::Color::themed(cc::ThemeColorSlot::Lt1, 0)); }),
            "<wps:style><a:lnRef idx=\"0\"><a:scrgbClr r=\"0\" g=\"0\" b=\"0\"/></a:lnRef><a:fillRef idx=\"0\">"
            "<a:scrgbClr r=\"0\" g=\"0\" b=\"0\"/></a:fillRef><a:effectRef idx=\"0\"><a:scrgbClr r=\"0\" g=\"0\" "
            "b=\"0\"/></a:effectRef><a:fontRef idx=\"minor\"><a:schemeClr val=\"bg1\"/></a:fontRef></wps:style>");
  // One point is 12700 EMU, so 158750 gives 12.5. The row for 127000 checks that trimming zeros
  // after the decimal point doesn't turn 10 into 1. A negative length comes out as 0pt.
  for (auto [emu, pt] : std::vector<std::pair<std::int64_t, std::string>>{
           {12700, "1pt"}, {6350, "0.5pt"}, {158750, "12.5pt"}, {0, "0pt"}, {127000, "10pt"}, {-1, "0pt"}})
    EXPECT_EQ(drawing::emu_pt(emu), pt) << emu;
  // VML needs a concrete colour, so the automatic one becomes black. Each channel takes two
  // uppercase digits, which is why 0x0C must keep its leading zero.
  EXPECT_EQ(drawing::vml_color(cc::Color(), scheme()), "#000000");
  EXPECT_EQ(drawing::vml_color(cc::Color(cc::Rgb{0xAB, 0x0C, 0xFF}), scheme()), "#AB0CFF");
}

namespace mdr = model_text::drawing;
using core_model::units::Emu;

// A picture of 100 by 50 EMU. The odd, unequal numbers are easy to find in the output and would
// show width and height being swapped.
mi::Image image(core_model::media::MediaId media) {
  mi::Image img;
  img.media = media;
  img.width = Emu(100);
  img.height = Emu(50);
  return img;
}

// Writes a document whose body is one paragraph with the given content. The document is taken by
// value, so the caller's media and page setup are used but its body isn't replaced, and drawing
// ids start again at 1 with each call.
std::string body_of(md::Document d, std::vector<mi::Inline> content) {
  d.body = {para(1, std::move(content))};
  return written(d).part("/word/document.xml");
}

TEST(WriteDrawing, PicturesAndMediaParts) {
  auto d = md::Document::new_();
  // The media types decide the file extensions: image/png gives png and image/jpg gives jpeg. The
  // lookup is case sensitive, so IMAGE/PNG is unknown to it and falls back to bin.
  auto png = d.media.insert("image/png", {1, 2, 3});
  auto upper = d.media.insert("IMAGE/PNG", {4});
  auto jpg = d.media.insert("image/jpg", {5});
  d.body = {para(1, {image(png), run("x"), image(png), image(upper)}), para(2, {image(jpg)})};
  d.sync_sections();
  d.sections.back().headers.default_ = std::vector<mb::Block>{para(3, {image(png)})};
  auto p = written(d);
  auto names = p.names();
  // The media parts stand just before the two docProps parts, so they are the last five names
  // without the final two.
  const std::vector<std::string> media(names.end() - 5, names.end() - 2);
  EXPECT_EQ(media, (std::vector<std::string>{"/word/media/image1.png", "/word/media/image2.bin",
                                             "/word/media/image3.jpeg"}));
  EXPECT_EQ(p.part("/word/media/image1.png"), std::string("\x01\x02\x03"));
  auto doc_rels = p.rels("/word/document.xml");
  EXPECT_NE(doc_rels.find(" media/image1.png\n"), std::string::npos);
  // The picture appears twice in the body but needs one relationship. First and last match at the
  // same place prove there is no second.
  EXPECT_EQ(doc_rels.find(" media/image1.png\n"), doc_rels.rfind(" media/image1.png\n")) << doc_rels;
  // Relationship ids belong to a part, so the header counts from rId1 and has its own entry for
  // the same media file.
  EXPECT_NE(p.rels("/word/header1.xml").find("rId1 media/image1.png"), std::string::npos);
  auto doc = p.part("/word/document.xml");
  // The header was written first, so its picture took id 1.
  EXPECT_NE(doc.find("<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent "
                     "cx=\"100\" cy=\"50\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"2\" "
                     "name=\"\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/>"
                     "</wp:cNvGraphicFramePr><a:graphic><a:graphicData "
                     "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr>"
                     "<pic:cNvPr id=\"0\" name=\"\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip "
                     "r:embed=\"rId"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
                     "<a:ext cx=\"100\" cy=\"50\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
                     "</pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"),
            std::string::npos);

  // Named, described, hidden, decorative and linked.
  auto img = image(png);
  img.name = "Logo";
  img.description = "A <logo>";
  img.hidden = img.decorative = true;
  img.hyperlink = model_text::link::Hyperlink{};
  // A link to a bookmark inside the document becomes a relationship with the target #top, because
  // the picture's click element can refer to its target only through r:id.
  img.hyperlink->target = model_text::link::LinkTarget(model_text::link::LinkTarget::Bookmark{"top"});
  img.hyperlink->tooltip = "go";
  // Drops the section with the header, so that no picture is written before this one and its
  // drawing id is 1 again.
  d.sections.clear();
  // The lambda changes a copy of the document, so its media stay available while the body is
  // replaced for this one write.
  auto q = written([&] { auto e = d; e.body = {para(1, {img})}; return e; }());
  auto body = q.part("/word/document.xml");
  EXPECT_NE(body.find("<wp:docPr id=\"1\" name=\"Logo\" descr=\"A &lt;logo&gt;\" hidden=\"1\"><a:hlinkClick "
                      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" r:id=\"rId5\" tooltip=\"go\"/>"
                      "<a:extLst xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:ext "
                      "uri=\"{C183D7F6-B498-43B3-948B-1728B52AA6E4}\"><adec:decorative "
                      "xmlns:adec=\"http://schemas.microsoft.com/office/drawing/2017/decorative\" val=\"1\"/></a:ext>"
                      "</a:extLst></wp:docPr>"),
            std::string::npos) << body;
  EXPECT_NE(q.rels("/word/document.xml").find("rId5 #top"), std::string::npos);

  // A picture without its media fails the write.
  auto r = write::write([&] { auto e = d; e.body = {para(1, {run("a"), image(77)})}; return e; }());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid document: image references missing media 77");
  // The same check has to reach pictures inside a group, which are found while the members are
  // written and not among the paragraph's own content.
  auto in_group = mdr::Drawing::group(1, Emu(10), Emu(10), {mdr::Drawing::picture_of(2, 78, Emu(1), Emu(1))});
  auto g = write::write([&] { auto e = d; e.body = {para(1, {mi::Inline(in_group)})}; return e; }());
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().to_string(), "invalid document: image references missing media 78");
}

TEST(WriteDrawing, AnchorsAndPercentFallback) {
  auto d = md::Document::new_();
  d.page.width = Twips(11906);  // A4
  auto png = d.media.insert("image/png", {1});
  auto img = image(png);
  mi::Anchor a;
  // Word 2010 and later read the percentage; others need the fallback offset, worked out from the
  // page: 50000 thousandths of a percent of 11906 twips are 5953 twips, times 635 EMU per twip
  // gives 3780155.
  a.horizontal = mi::Placement<mi::HAlignPos>(mi::Placement<mi::HAlignPos>::Percent{50000});
  a.h_relative = mi::HRelative::Page;
  a.vertical = mi::Placement<mi::VAlignPos>(mi::Placement<mi::VAlignPos>::Align{mi::VAlignPos::Inside});
  a.v_relative = mi::VRelative::TopMargin;
  // Distances to the text can't be negative, so -4 is written as 0 while 7 stays. Position offsets
  // are different: the rows further down expect -12 to be kept.
  a.dist_left = Emu(-4);
  a.dist_top = Emu(7);
  // Behind and in front of the text share the wrapNone element; what tells them apart is the
  // behindDoc attribute, 1 here and 0 in the InFrontOfText row.
  a.wrap = mi::WrapMode::BehindText;
  img.anchor = a;
  auto doc = body_of(d, {img});
  EXPECT_NE(doc.find("<wp:anchor distT=\"7\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
                     "relativeHeight=\"251658241\" behindDoc=\"1\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"0\">"
                     "<wp:simplePos x=\"0\" y=\"0\"/><mc:AlternateContent><mc:Choice Requires=\"wp14\"><wp:positionH "
                     "relativeFrom=\"page\"><wp14:pctPosHOffset>50000</wp14:pctPosHOffset></wp:positionH></mc:Choice>"
                     "<mc:Fallback><wp:positionH relativeFrom=\"page\"><wp:posOffset>3780155</wp:posOffset>"
                     "</wp:positionH></mc:Fallback></mc:AlternateContent><wp:positionV relativeFrom=\"topMargin\">"
                     "<wp:align>inside</wp:align></wp:positionV><wp:extent cx=\"100\" cy=\"50\"/><wp:effectExtent "
                     "l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/><wp:docPr id=\"1\""),
            std::string::npos) << doc;

  struct Wrap {
    mi::WrapMode mode;
    mi::WrapSide side;
    std::string want;
  };
  // The side is written for square, tight and through. Top-and-bottom has no such attribute, so
  // the Right given there must not show. Tight and through also need an outline; without one in
  // the model the writer draws the full rectangle in its 21600-unit coordinates.
  const std::vector<Wrap> wraps = {
      {mi::WrapMode::Square, mi::WrapSide::Largest, "<wp:wrapSquare wrapText=\"largest\"/><wp:docPr"},
      {mi::WrapMode::Tight, mi::WrapSide::Left,
       "<wp:wrapTight wrapText=\"left\"><wp:wrapPolygon edited=\"0\"><wp:start x=\"0\" y=\"0\"/><wp:lineTo x=\"0\" "
       "y=\"21600\"/><wp:lineTo x=\"21600\" y=\"21600\"/><wp:lineTo x=\"21600\" y=\"0\"/><wp:lineTo x=\"0\" y=\"0\"/>"
       "</wp:wrapPolygon></wp:wrapTight>"},
      {mi::WrapMode::Through, mi::WrapSide::Right, "<wp:wrapThrough wrapText=\"right\"><wp:wrapPolygon"},
      {mi::WrapMode::TopAndBottom, mi::WrapSide::Right, "<wp:wrapTopAndBottom/><wp:docPr"},
      {mi::WrapMode::InFrontOfText, mi::WrapSide::Right, "behindDoc=\"0\""},
  };
  for (const auto& w : wraps) {
    auto x = img;
    x.anchor->wrap = w.mode;
    x.anchor->wrap_side = w.side;
    // Sets an explicit stacking height, which must be written as it is in place of the default one
    // expected above.
    x.anchor->relative_height = 9;
    x.anchor->horizontal = mi::Placement<mi::HAlignPos>(mi::Placement<mi::HAlignPos>::Offset{Emu(-12)});
    auto got = body_of(d, {x});
    EXPECT_NE(got.find(w.want), std::string::npos) << got;
    EXPECT_NE(got.find("relativeHeight=\"9\""), std::string::npos);
    EXPECT_NE(got.find("<wp:posOffset>-12</wp:posOffset>"), std::string::npos);
  }

  // The frame spans and the percentage product do not overflow: a frame
  // wider than 32 bits of twips saturates, the product takes 128 bits.
  d.page.width = Twips(2147483647);
  // The frame between the margins would be 2147483647 + 2 * 2147483648 = 6442450943 twips and is
  // held to 2147483647, or 1363652115845 EMU. Times the percentage of 2147483647 that is about 2.9
  // * 10^21, far beyond 64 bits, before the division by 100000 brings it back to the expected
  // offset. The smallest value is spelled as a subtraction because 2147483648 doesn't fit an int.
  d.page.left = d.page.right = Twips(-2147483647 - 1);
  img.anchor->h_relative = mi::HRelative::Margin;
  img.anchor->horizontal = mi::Placement<mi::HAlignPos>(mi::Placement<mi::HAlignPos>::Percent{2147483647});
  // Minus 100 percent of a page 10 twips high: 10 * 635 = 6350 EMU, with the sign kept.
  img.anchor->vertical = mi::Placement<mi::VAlignPos>(mi::Placement<mi::VAlignPos>::Percent{-100000});
  img.anchor->v_relative = mi::VRelative::Page;
  d.page.height = Twips(10);
  auto big = body_of(d, {img});
  EXPECT_NE(big.find("<wp:posOffset>29284206189740870</wp:posOffset>"), std::string::npos) << big;
  EXPECT_NE(big.find("<wp:posOffset>-6350</wp:posOffset>"), std::string::npos);
}

TEST(WriteDrawing, ShapesAndTheirVmlCopy) {
  auto d = md::Document::new_();
  struct Case {
    const char* what;
    mdr::Drawing drawing;
    std::vector<std::string> want;
  };
  // Makes a shape of 25400 by 6350 EMU, which is 2pt by 0.5pt in the VML copy, and lets the row
  // change it. Rows list several fragments to find, since one shape is written both as DrawingML
  // and as VML.
  auto shape = [](std::string geometry, auto set) {
    auto s = mdr::Drawing::shape(1, std::move(geometry), Emu(25400), Emu(6350));
    set(s);
    return s;
  };
  // DrawingML keeps theme references, while VML gets finished colours: accent1 as #4472C4 and its
  // darker line as #203864. A corner adjustment turns into 65536ths for VML: 50000 * 65536 /
  // 100000 = 32768, and the default of 16667 gives 10922, cut down. For the largest 64-bit value
  // the product needs more than 64 bits. Custom geometry that isn't well formed gives way to the
  // preset shape.
  const std::vector<Case> cases = {
      {"first shape",
       shape("rect", [](auto&) {}),
       {"<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline",
        "<wp:docPr id=\"1\" name=\"Shape 1\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData "
        "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr/><wps:spPr>"
        "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"25400\" cy=\"6350\"/></a:xfrm><a:prstGeom prst=\"rect\">"
        "<a:avLst/></a:prstGeom><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill><a:ln w=\"12700\">"
        "<a:solidFill><a:schemeClr val=\"accent1\"><a:lumMod val=\"50000\"/></a:schemeClr></a:solidFill></a:ln>"
        "</wps:spPr><wps:style>",
        "</wps:style><wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\" lIns=\"91440\" tIns=\"45720\" "
        "rIns=\"91440\" bIns=\"45720\" anchor=\"t\" anchorCtr=\"0\"><a:noAutofit/></wps:bodyPr></wps:wsp>"
        "</a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect "
        "id=\"_x0000_s1026\" style=\"width:2pt;height:0.5pt\" fillcolor=\"#4472C4\" strokecolor=\"#203864\" "
        "strokeweight=\"1pt\"/></w:pict></mc:Fallback></mc:AlternateContent></w:r>"}},
      {"rotation -90, flips, no fill, no line",
       shape("ellipse",
             [](auto& s) {
               // DrawingML wants an angle from 0 up to a full turn in 60000ths of a degree: -90
               // becomes 270 * 60000 = 16200000, and 360 becomes 0 and is left out. VML keeps the
               // degrees as given. The 1e300 row saturates at the largest 64-bit integer first,
               // and its remainder by 21600000 is 4375807.
               s.rotation = -90;
               s.flip_h = s.flip_v = true;
               s.fill.solid.reset();
               s.line.color.reset();
               // Without a style colour the wps:style element disappears completely, so wps:bodyPr
               // follows the shape properties directly in the expected text.
               s.style_color.reset();
               // An anchor makes the shape float, which the VML copy expresses as
               // position:absolute at the start of its style.
               s.anchor = mi::Anchor{};
             }),
       {"<a:xfrm rot=\"16200000\" flipH=\"1\" flipV=\"1\">", "<a:noFill/><a:ln w=\"12700\"><a:noFill/></a:ln></wps:spPr><wps:bodyPr",
        "<v:oval id=\"_x0000_s1026\" style=\"position:absolute;width:2pt;height:0.5pt;rotation:-90\" filled=\"f\" "
        "stroked=\"f\"/>"}},
      {"a full turn", shape("rect", [](auto& s) { s.rotation = 360; }), {"<a:xfrm><a:off", ";rotation:360\""}},
      {"huge rotation saturates", shape("rect", [](auto& s) { s.rotation = 1e300; }),
       {";rotation:9223372036854775807\"", "<a:xfrm rot=\"4375807\">"}},
      {"round rectangle", shape("roundRect", [](auto& s) { s.adjust["adj"] = 50000; }),
       {"<v:roundrect ", " arcsize=\"32768f\"/>"}},
      {"round rectangle without adj", shape("roundRect", [](auto&) {}), {" arcsize=\"10922f\"/>"}},
      {"round rectangle, huge adj", shape("roundRect", [](auto& s) { s.adjust["adj"] = INT64_MAX; }),
       {" arcsize=\"6044629098073145872f\"/>"}},
      {"custom geometry", shape("rect", [](auto& s) { s.custom_geometry = "<a:custGeom><a:pathLst/></a:custGeom>"; }),
       {"</a:xfrm><a:custGeom><a:pathLst/></a:custGeom><a:solidFill>"}},
      // Kept from a file that bound DrawingML to another prefix, which this part does not declare.
      {"custom geometry, other prefix",
       shape("rect", [](auto& s) { s.custom_geometry = "<d:custGeom><d:pathLst><x:path w=\"5\"/></d:pathLst></d:custGeom>"; }),
       {"</a:xfrm><a:custGeom><a:pathLst><a:path w=\"5\"/></a:pathLst></a:custGeom><a:solidFill>"}},
      {"custom geometry that is not one", shape("ellipse", [](auto& s) { s.custom_geometry = "<a:custGeom>"; }),
       {"</a:xfrm><a:prstGeom prst=\"ellipse\"><a:avLst/></a:prstGeom><a:solidFill>"}},
      {"text box",
       shape("rect",
             [](auto& s) {
               s.kind = mdr::DrawingKind::TextBox;
               s.name = "Box";
               s.text = mdr::DrawingText{};
               s.text->blocks = {para(5, {run("inside")})};
               s.text->wrap = false;
               s.text->auto_fit = true;
               s.text->anchor = mdr::TextAnchor::Center;
               // One inset is set and the other three keep their defaults of 45720 and 91440, so
               // the expected body properties show that they are handled one by one.
               s.text->inset_left = Emu(1);
               // The first box of a chain, sequence 0, holds the text and carries the chain id.
               // The linked row below has sequence 1, so it refers to chain 3 and has no text of
               // its own; its VML copy still needs a paragraph and gets an empty one.
               s.text_link = mdr::TextLink{3, 0};
             }),
       {"<wp:docPr id=\"1\" name=\"Box\"/>", "<wps:cNvSpPr txBox=\"1\"/>",
        "<wps:txbx id=\"3\"><w:txbxContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:txbxContent></wps:txbx>"
        "<wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"none\" lIns=\"1\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" "
        "anchor=\"ctr\" anchorCtr=\"0\"><a:spAutoFit/></wps:bodyPr>",
        "><v:textbox><w:txbxContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:txbxContent></v:textbox></v:rect>"}},
      {"linked text box",
       shape("rect",
             [](auto& s) {
               s.kind = mdr::DrawingKind::TextBox;
               s.text = mdr::DrawingText{};
               s.text_link = mdr::TextLink{3, 1};
             }),
       {"<wp:docPr id=\"1\" name=\"Text Box 1\"/>", "</wps:style><wps:linkedTxbx id=\"3\" seq=\"1\"/><wps:bodyPr",
        "<v:textbox><w:txbxContent><w:p/></w:txbxContent></v:textbox>"}},
  };
  for (const auto& c : cases) {
    auto got = body_of(d, {mi::Inline(c.drawing)});
    for (const auto& w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.what << ": " << w << "\n" << got;
  }
}

TEST(WriteDrawing, GroupsAndCanvases) {
  auto d = md::Document::new_();
  auto png = d.media.insert("image/png", {1});
  // The members have id 0 throughout, and the writer numbers them itself in the order it meets
  // them, a parent before its children: outer 1, inner 2, its shape 3.
  auto pic = mdr::Drawing::picture_of(0, png, Emu(5), Emu(6));
  pic.x = Emu(1);
  pic.description = "p";
  auto bare = mdr::Drawing::picture_of(0, png, Emu(5), Emu(6));
  bare.picture.reset();
  auto inner = mdr::Drawing::group(0, Emu(20), Emu(30), {mdr::Drawing::shape(0, "rect", Emu(1), Emu(2))});
  inner.x = Emu(7);
  inner.y = Emu(8);
  // The inner group is copied into the list, so it can be used again in the canvas below. Inside
  // another group it is written as grpSp without bodyPr; directly on a canvas it is a complete wgp
  // that ends with bodyPr.
  auto outer = mdr::Drawing::group(0, Emu(100), Emu(200), {inner, bare, pic});
  auto doc = body_of(d, {mi::Inline(outer)});
  EXPECT_NE(doc.find("<mc:Choice Requires=\"wpg\"><w:drawing><wp:inline"), std::string::npos);
  EXPECT_NE(doc.find("<wp:docPr id=\"1\" name=\"Group 1\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData "
                     "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><wpg:wgp>"
                     "<wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"100\" cy=\"200\"/>"
                     "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"100\" cy=\"200\"/></a:xfrm></wpg:grpSpPr><wpg:grpSp>"
                     "<wpg:cNvPr id=\"2\" name=\"Group 2\"/><wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x=\"7\" "
                     "y=\"8\"/><a:ext cx=\"20\" cy=\"30\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"20\" cy=\"30\"/>"
                     "</a:xfrm></wpg:grpSpPr><wps:wsp><wps:cNvPr id=\"3\" name=\"Shape 3\"/><wps:cNvSpPr/>"),
            std::string::npos) << doc;
  // The member without a picture used id 4; the picture has 5.
  EXPECT_NE(doc.find("</wpg:grpSp><pic:pic><pic:nvPicPr><pic:cNvPr id=\"5\" name=\"Picture 5\" descr=\"p\"/>"
                     "<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<pic:spPr><a:xfrm><a:off x=\"1\" y=\"0\"/><a:ext cx=\"5\" cy=\"6\"/></a:xfrm>"), std::string::npos);
  EXPECT_NE(doc.find("</pic:pic><wpg:bodyPr/></wpg:wgp></a:graphicData>"), std::string::npos);
  // A group has no VML copy. The fallback element is still written, but empty.
  EXPECT_NE(doc.find("</mc:Choice><mc:Fallback/></mc:AlternateContent>"), std::string::npos);

  // A canvas numbers its content in the same way: canvas 1, shape 2, group 3, and the shape in
  // that group 4. The background and outline are written even though the model sets neither.
  auto canvas = mdr::Drawing::canvas(0, Emu(10), Emu(10), {mdr::Drawing::shape(0, "rect", Emu(1), Emu(1)), inner});
  auto c = body_of(d, {mi::Inline(canvas)});
  EXPECT_NE(c.find("<mc:Choice Requires=\"wpc\">"), std::string::npos);
  EXPECT_NE(c.find("<wp:docPr id=\"1\" name=\"Canvas 1\"/>"), std::string::npos);
  EXPECT_NE(c.find("<wpc:wpc><wpc:bg><a:noFill/></wpc:bg><wpc:whole><a:ln w=\"9525\"><a:noFill/></a:ln></wpc:whole>"
                   "<wps:wsp><wps:cNvPr id=\"2\" name=\"Shape 2\"/>"),
            std::string::npos) << c;
  EXPECT_NE(c.find("</wps:wsp><wpg:wgp><wpg:cNvPr id=\"3\" name=\"Group 3\"/><wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm>"
                   "<a:off x=\"7\" y=\"8\"/>"),
            std::string::npos) << c;
  EXPECT_NE(c.find("<wps:cNvPr id=\"4\" name=\"Shape 4\"/>"), std::string::npos);
  EXPECT_NE(c.find("</wps:wsp><wpg:bodyPr/></wpg:wgp></wpc:wpc>"), std::string::npos);
}

TEST(WriteDrawing, NestedTextBoxesStayLinearAndBounded) {
  auto box_around = [](std::vector<mb::Block> blocks) {
    auto s = mdr::Drawing::shape(0, "rect", Emu(10), Emu(10));
    s.kind = mdr::DrawingKind::TextBox;
    s.text = mdr::DrawingText{};
    s.text->blocks = std::move(blocks);
    return s;
  };
  // Puts one box inside another, depth times, around a paragraph with the word core. The blocks
  // are moved at each step, so building stays cheap.
  auto nest = [&](int depth) {
    std::vector<mb::Block> blocks = {para(0, {run("core")})};
    for (int i = 0; i < depth; ++i) blocks = {para(0, {mi::Inline(box_around(std::move(blocks)))})};
    return blocks;
  };
  auto d = md::Document::new_();
  // Twelve boxes deep. If each box wrote its text for both DrawingML and VML, the core would be
  // there 2^12 = 4096 times.
  d.body = nest(12);
  auto doc = written(d).part("/word/document.xml");
  std::size_t copies = 0;
  // Searching for >core< with its angle brackets matches the text element's content and no
  // attribute. Each search starts one character after the last hit, so the loop ends.
  for (auto at = doc.find(">core<"); at != std::string::npos; at = doc.find(">core<", at + 1)) ++copies;
  // The outer box and its VML copy; the inner boxes only once in each.
  EXPECT_EQ(copies, 2u);
  EXPECT_NE(doc.find("</mc:Choice><mc:Fallback/></mc:AlternateContent>"), std::string::npos);

  d.body = nest(70);
  auto r = write::write(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid document: document nests deeper than 64 levels");
  // Groups nest through their members and not through blocks, so they have to count against the
  // same limit of 64 on their own.
  auto g = mdr::Drawing::shape(0, "rect", Emu(1), Emu(1));
  for (int i = 0; i < 70; ++i) g = mdr::Drawing::group(0, Emu(1), Emu(1), {std::move(g)});
  d.body = {para(1, {mi::Inline(std::move(g))})};
  auto deep = write::write(d);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().to_string(), "invalid document: document nests deeper than 64 levels");
}

// ---- round trips ----

std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(fs::path(VELKORA_SOURCE_DIR) / "libs/fmt-docx/tests/data" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the document's text parts into one string: body, headers and footers by slot, notes, and
// comments with author, date, parent and state. The comparison by value says only that two
// documents differ, while this string shows where.
std::string describe_parts(const md::Document& d) {
  std::string out = describe(d.body);
  for (const auto& s : d.sections)
    for (const auto* set : {&s.headers, &s.footers})
      for (auto slot : model_text::section::kHeaderSlots)
        if (set->slot(slot)) out += "\n--hf\n" + describe(*set->slot(slot));
  for (const auto& n : d.notes) out += "\n--note " + std::to_string(n.id) + "\n" + describe(n.blocks);
  for (const auto& c : d.comments)
    out += "\n--comment " + std::to_string(c.id) + " " + c.author + " " + c.initials + " " + c.date.value_or("") +
           (c.parent ? " re " + std::to_string(*c.parent) : "") + (c.done ? " done" : "") + "\n" + describe(c.blocks);
  return out;
}

TEST(WriteRoundTrip, FixturesReadBackEqualAndFixpoint) {
  // Each input goes through read, write, read and write. The two models must be equal apart from
  // the differences listed below, and the two written files must be the same byte for byte.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
  for (const char* name : {"text.docx", "layout.docx", "text.dotx"}) inputs.emplace_back(name, fixture(name));
  // The benchmark document, smaller.
  inputs.emplace_back("generated", bench::build_generated(300, 512));
  for (const auto& [name, input] : inputs) {
    auto first = read::read_with_context(input);
    ASSERT_TRUE(first.has_value()) << name;
    auto bytes = write::write_with_context(first->document, first->context);
    ASSERT_TRUE(bytes.has_value()) << name << ": " << bytes.error().to_string();
    auto second = read::read_with_context(*bytes);
    ASSERT_TRUE(second.has_value()) << name << ": " << second.error().to_string();
    // A copy to adjust, so that the model as read stays untouched for the later comparisons of the
    // context.
    auto expected = first->document;
    // A note reference without a character style of the reference's name is
    // written superscript, and so reads back superscript.
    for (auto* p : md::paragraphs_in_mut(expected.body))
      for (auto& in : p->content)
        if (auto* n = in.get<mi::NoteReference>()) {
          // The style is looked up by the fixed name for the kind of note. One of that name that
          // isn't a character style doesn't count, and a vertical alignment already set on the
          // reference is left alone.
          const auto* st = expected.styles.get(n->kind == mi::NoteKind::Footnote ? "FootnoteReference" : "EndnoteReference");
          if ((!st || st->kind != model_text::style::StyleKind::Character) && !n->properties.vert_align)
            n->properties.vert_align = cr::VertAlign::Superscript;
        }
    const auto& got = second->document;
    EXPECT_EQ(describe_parts(got), describe_parts(expected)) << name;
    EXPECT_TRUE(got.body == expected.body) << name;
    // Header and footer paragraphs take their node ids in the order of the
    // section's references, which the writer puts default, first, even
    // (the fixtures list even first): only those ids differ.
    auto without_hf_ids = [](std::vector<model_text::section::Section> list) {
      // Works on copies, as the list is passed by value. Ids in headers and footers are set to 0
      // on both sides, so text, properties and structure are still compared.
      for (auto& s : list)
        for (auto* set : {&s.headers, &s.footers})
          for (auto slot : model_text::section::kHeaderSlots)
            if (auto& blocks = set->slot(slot))
              for (auto* p : md::paragraphs_in_mut(*blocks)) p->id = 0;
      return list;
    };
    EXPECT_TRUE(without_hf_ids(got.sections) == without_hf_ids(expected.sections)) << name;
    EXPECT_TRUE(got.notes == expected.notes) << name;
    EXPECT_TRUE(got.comments == expected.comments) << name;
    EXPECT_TRUE(got.media == expected.media) << name;
    EXPECT_TRUE(got.styles == expected.styles) << name;
    EXPECT_TRUE(got.numbering == expected.numbering) << name;
    EXPECT_TRUE(got.page == expected.page) << name;
    EXPECT_TRUE(got.note_separators == expected.note_separators) << name;
    EXPECT_TRUE(got.properties == expected.properties) << name;
    EXPECT_TRUE(got.settings == expected.settings) << name;
    // Comments always get a people part, so their authors come back as people.
    EXPECT_TRUE(got.people == (expected.people.empty() ? expected.comment_people() : expected.people)) << name;
    EXPECT_EQ(second->context.template_, first->context.template_) << name;
    // A package without a theme part gets the built-in one.
    if (first->context.theme_xml) EXPECT_EQ(second->context.theme_xml, first->context.theme_xml) << name;
    else EXPECT_TRUE(second->context.theme_xml.has_value()) << name;
    // Likewise a settings part is always written.
    if (first->context.settings_xml) EXPECT_EQ(second->context.settings_xml, first->context.settings_xml) << name;
    else EXPECT_TRUE(second->context.settings_xml.has_value()) << name;
    // Writes the model that was read back, not the first one. Equal bytes mean that saving again
    // changes nothing, which also rules out timestamps, random ids and unordered containers in the
    // output.
    auto again = write::write_with_context(second->document, second->context);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *bytes) << name << ": not a fixpoint";
  }
}

// One document with every feature the writer knows: lists, a table with a
// span and a merge, inline and anchored pictures, a text box, a group,
// comments with a reply, notes, a table of contents, two sections with
// headers and footers, fields, hyperlinks and bookmarks.
md::Document every_feature() {
  // Borrows a real picture from a fixture, because an office suite opens this document later. If
  // the file can't be read, a single byte stands in and the function still returns a document, as
  // it can't use ASSERT.
  auto lay = read::read_with_context(fixture("layout.docx"));
  auto d = md::Document::new_();
  const auto* png = lay ? lay->document.media.get(0) : nullptr;
  auto media = d.media.insert(png ? png->content_type : "image/png", png ? png->bytes : std::vector<std::uint8_t>{1});
  d.numbering.instances.push_back(model_text::numbering::NumberingDef::bullet_default(1));
  d.numbering.instances.push_back(model_text::numbering::NumberingDef::decimal_default(2));
  // A list paragraph: num chooses the instance, 1 for bullets and 2 for decimal numbers, and level
  // is counted from 0.
  auto item = [](std::uint64_t id, std::string text, std::uint32_t num, std::uint8_t level) {
    auto p = para(id, {run(std::move(text))});
    p.properties.numbering = mp::NumberingRef{num, level};
    return p;
  };
  auto heading = para(10, {run("Introduction")});
  heading.properties.style = "Heading1";
  heading.properties.outline_level = 0;
  mb::Toc toc;
  toc.switches.hyperlinks = true;
  // The entry points at paragraph 10, the heading above. Changing that id in one place only would
  // leave the entry without a bookmark.
  toc.entries = {{"Introduction", 1, 10, 1}};
  model_text::link::Hyperlink link;
  link.target = model_text::link::LinkTarget::from_url("https://example.org/velkora");
  auto linked = run("a hyperlink");
  linked.hyperlink = link;
  mi::Field page_field;
  page_field.kind = *model_text::inline_::FieldKind::parse("PAGE");
  page_field.result = "1";
  auto inline_pic = image(media);
  // 914400 EMU are one inch. The anchored picture is copied after this line and so has the same
  // size.
  inline_pic.width = inline_pic.height = Emu(914400);
  auto anchored = inline_pic;
  anchored.anchor = mi::Anchor{};
  anchored.anchor->wrap = mi::WrapMode::Square;
  auto box = mdr::Drawing::shape(0, "roundRect", Emu(1828800), Emu(457200));
  box.kind = mdr::DrawingKind::TextBox;
  box.text = mdr::DrawingText{};
  box.text->blocks = {para(40, {run("Boxed words")})};
  box.anchor = mi::Anchor{};
  box.anchor->wrap = mi::WrapMode::TopAndBottom;
  auto member = mdr::Drawing::shape(0, "ellipse", Emu(457200), Emu(457200));
  auto second = member;
  // Moves the second ellipse right by its own width, so the two fill the group exactly: 2 * 457200
  // = 914400.
  second.x = Emu(457200);
  auto group = mdr::Drawing::group(0, Emu(914400), Emu(457200), {member, second});
  auto table = grid_table({{2, 1}, {1, 1, 1}, {1, 1, 1}});
  table.rows[0].cells[0].blocks = {para(50, {run("Spanned")})};
  // The merge starts in the last column of the second row and goes on in the third. Both rows have
  // three single cells, so cell index and grid column agree; in the first row, with its span of
  // two, they wouldn't.
  table.rows[1].cells[2].v_merge = mb::VMerge::Restart;
  table.rows[2].cells[2].v_merge = mb::VMerge::Continue;
  table.rows[1].cells[0].blocks = {para(51, {run("Cell")})};
  auto end_first = para(20, {run("End of the first section.")});
  // Ends section 1 at this paragraph. The number must match the id given to the first section
  // below; the paragraph after it falls into the last section.
  end_first.properties.section = 1;
  d.body = {toc,
            heading,
            para(11, {run("Text with "), linked, run(" and a page field "), page_field, run(".")}),
            item(12, "First bullet", 1, 0),
            item(13, "Nested bullet", 1, 1),
            item(14, "Numbered", 2, 0),
            para(15, {mi::BookmarkStart{"here", 1}, run("Bookmarked text"), mi::BookmarkEnd{1}}),
            para(16, {mi::CommentStart{1}, run("Commented text"), mi::CommentEnd{1}}),
            para(17, {run("A footnote"), mi::NoteReference{1, mi::NoteKind::Footnote, {}}, run(" and an endnote"),
                      mi::NoteReference{2, mi::NoteKind::Endnote, {}}}),
            para(18, {run("Inline picture "), inline_pic, run(" and an anchored one"), anchored}),
            para(19, {run("A text box"), mi::Inline(box), run(" and a group"), mi::Inline(group)}),
            table,
            end_first,
            para(21, {run("The second section.")})};
  d.notes.push_back({{para(30, {run("Footnote text")})}, 1, mi::NoteKind::Footnote});
  d.notes.push_back({{para(31, {run("Endnote text")})}, 2, mi::NoteKind::Endnote});
  model_text::comment::Comment c;
  c.id = 1;
  c.author = "Ann";
  c.initials = "A";
  c.blocks = {para(32, {run("A comment")})};
  d.comments.push_back(c);
  // The same object is reused for the reply, so fields not set again, the initials among them,
  // carry over from the first comment.
  c.id = 2;
  c.parent = 1;
  c.author = "Bo";
  c.blocks = {para(33, {run("A reply")})};
  d.comments.push_back(c);
  auto first = model_text::section::Section::new_(1, d.page);
  first.headers.default_ = std::vector<mb::Block>{para(60, {run("First header")})};
  first.footers.default_ = std::vector<mb::Block>{para(61, {run("First footer")})};
  auto last = model_text::section::Section::new_(2, d.page);
  last.headers.default_ = std::vector<mb::Block>{para(62, {run("Second header")})};
  last.footers.default_ = std::vector<mb::Block>{para(63, {run("Page "), page_field})};
  d.sections = {first, last};
  return d;
}

TEST(WriteRoundTrip, EveryFeatureDocumentReadsBackAndIsAFixpoint) {
  // The first write comes from a model built by hand, the later ones from models that were read.
  // Reading may settle details such as node ids, so the fixpoint is required between the second
  // and third write.
  auto bytes = write::write(every_feature());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
  auto first = read::read_with_context(*bytes);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto text = describe(first->document.body);
  // The fragments check that pictures, drawings, the spanned cell and the bookmark came back in
  // their places among the text; a full comparison with the hand-built model isn't made.
  for (const char* want : {"img(1)|' and an anchored one'|img(1)", "drw(1,0)|' and a group'|drw(2,2)", "'Spanned'",
                           "bs(here,1)"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // The text in the box isn't part of the body's own paragraphs, so it is gathered from the
  // drawings that carry text and checked separately.
  std::string boxed;
  for (const auto* p : md::paragraphs_in(first->document.body))
    for (const auto& in : p->content)
      if (const auto* dr = in.drawing(); dr && dr->text) boxed += describe(dr->text->blocks);
  EXPECT_EQ(boxed, "P:'Boxed words'");
  EXPECT_EQ(first->document.sections.size(), 2u);
  EXPECT_EQ(first->document.comments.size(), 2u);
  EXPECT_EQ(first->document.notes.size(), 2u);
  auto again = write::write_with_context(first->document, first->context);
  ASSERT_TRUE(again.has_value());
  auto second = read::read_with_context(*again);
  ASSERT_TRUE(second.has_value());
  auto last = write::write_with_context(second->document, second->context);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last == *again);
}

// The parts written for one document, uncompressed, hashed: the native and
// the WebAssembly builds must give the same digest.
TEST(WriteRoundTrip, SamePartsInEveryBuild) {
  auto bytes = write::write(every_feature());
  ASSERT_TRUE(bytes.has_value());
  auto pkg = fmt_ooxml::Package::open(*bytes);
  ASSERT_TRUE(pkg.has_value());
  std::string all;
  for (const auto& [name, part] : pkg->parts()) {
    // Name, content type, data and relationships go in package order, so a reordered part changes
    // the digest as much as changed content does. The zip bytes are left out, because compression
    // may differ between builds.
    all += name.as_str() + '\n' + part.content_type + '\n';
    all.append(part.data.begin(), part.data.end());
    if (const auto* rels = pkg->relationships(name))
      for (const auto& r : *rels) all += r.id + ' ' + r.rel_type + ' ' + r.target + '\n';
  }
  // The digest depends on every_feature, on the picture in layout.docx and on the writer's output.
  // A deliberate change to one of them needs a new digest here, and it has to be the same in both
  // builds.
  EXPECT_EQ(primitives::sha256_hex(all.data(), all.size()),
            "9f26781a026e7712fc67f3518aedf07829dd6d18817bb2382ea0b76d668b0858");
}

#ifndef __EMSCRIPTEN__
// Opens the written files in a real office suite. It starts other programs through a shell, which
// a WebAssembly build can't do, so it is compiled for native builds alone.
TEST(WriteRoundTrip, OfficeSuiteOpensWrittenFixtures) {
  std::string office;
  for (const char* bin : {"libreoffice", "soffice"}) {
    // command -v succeeds only if the program can be found. The first name that works is used, and
    // without either the test is skipped, not failed.
    if (std::system((std::string("command -v ") + bin + " >/dev/null 2>&1").c_str()) == 0) {
      office = bin;
      break;
    }
  }
  if (office.empty()) GTEST_SKIP() << "no libreoffice or soffice on PATH";
  std::random_device rd;
  // The random number keeps test runs that happen at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("velkora-docx-write-" + std::to_string(rd()));
  fs::create_directories(dir / "out");
  // Removes the directory when the test leaves its scope, including the early return of a failed
  // ASSERT. The error code form is used because remove_all could otherwise throw from a
  // destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  for (const char* name : {"text.docx", "layout.docx", "every.docx"}) {
    const bool built = std::string_view(name) == "every.docx";
    // The built document is wrapped into the same result type that reading a fixture returns,
    // since both branches of the conditional need one common type.
    auto first = built ? base::Result<read::ReadResult, Error>(read::ReadResult{every_feature(), {}, {}, {}})
                       : read::read_with_context(fixture(name));
    ASSERT_TRUE(first.has_value());
    auto bytes = write::write_with_context(first->document, first->context);
    ASSERT_TRUE(bytes.has_value());
    std::string out = std::string("w-") + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the converter opens it.
    std::ofstream(dir / out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    std::vector<std::string> texts;
    // Collects the run texts of the body in document order, to be looked for in the converted
    // text. Runs with tabs or line breaks are left out, as these characters needn't survive the
    // conversion unchanged.
    for (const auto* p : md::paragraphs_in(first->document.body))
      for (const auto& in : p->content)
        if (const auto* r = in.get<mi::Run>(); r && r->text.find_first_of("\t\n\r\f\v") == std::string::npos)
          texts.push_back(r->text);
    files.emplace_back(out, texts);
  }
  for (const char* format : {"pdf", "txt:Text"}) {
    // A separate user profile inside the temporary directory keeps the conversion away from the
    // user's own settings and from an instance that is already running. All files are converted by
    // one command per format.
    std::string cmd = office + " -env:UserInstallation=file://" + (dir / "profile").string() +
                      " --headless --convert-to " + format + " --outdir " + (dir / "out").string();
    for (const auto& f : files) cmd += " " + (dir / f.first).string();
    cmd += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  for (const auto& [name, texts] : files) {
    auto stem = fs::path(name).stem().string();
    std::ifstream pdf(dir / "out" / (stem + ".pdf"), std::ios::binary);
    // Filled with four zero bytes, so a missing or shorter PDF leaves some of them in place and
    // the comparison with %PDF fails.
    std::string head(4, '\0');
    pdf.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF") << name;
    std::ifstream txt(dir / "out" / (stem + ".txt"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(txt)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (const auto& t : texts) {
      // Each search starts after the previous hit, so the texts must appear in document order and
      // a repeated word can't be matched twice at one place. After a miss the position stays where
      // it was, and the remaining texts are still checked.
      auto found = all.find(t, at);
      EXPECT_NE(found, std::string::npos) << name << ": " << t;
      if (found != std::string::npos) at = found + t.size();
    }
  }
}
#endif

}  // namespace
}  // namespace fmt_docx::test
