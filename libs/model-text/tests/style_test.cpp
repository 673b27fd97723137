/*
 * Checks the style sheet: its built-in set, the based-on chains and the paragraph properties
 * resolved along them. office_defaults builds the sheet, chain orders a style's ancestors from the
 * root down, and resolve_paragraph lays their properties over the sheet's defaults in that order.
 * The later tests use small hand-made styles for loops, cleared tabs, constructors and the title
 * casing of names.
 */
#include <gtest/gtest.h>

#include "model_text/style.h"

namespace {

using namespace model_text::style;
using core_model::color::Color;
using core_model::color::ThemeColorSlot;
using model_text::props::Twips;

std::vector<std::string> ids(const std::vector<const Style*>& chain) {
  std::vector<std::string> out;
  for (const Style* s : chain) out.push_back(s->id);
  return out;
}

// The test framework makes a new fixture for each test, so one that replaces or adds styles does
// not disturb the others.
class OfficeDefaults : public ::testing::Test {
 protected:
  StyleSheet sheet = StyleSheet::office_defaults();
  const Style& at(const char* id) {
    const Style* s = sheet.get(id);
    EXPECT_NE(s, nullptr) << id;
    return *s;
  }
};

TEST_F(OfficeDefaults, ListOrderAndCount) {
  // This must be an assertion that stops the test, since the loop below indexes up to 56.
  ASSERT_EQ(sheet.styles.size(), 57u);
  // Positions matter as well as presence. The linked character styles form one block from 33 to
  // 48, after the TOC styles and before the tables, so a new linked style shifts everything behind
  // its place.
  const std::pair<std::size_t, const char*> positions[] = {
      {0, "Normal"},           {1, "Heading1"},     {9, "Heading9"},     {10, "DefaultParagraphFont"},
      {18, "Quote"},           {26, "Header"},      {30, "TOC1"},        {32, "TOC3"},
      {33, "Heading1Char"},    {41, "Heading9Char"}, {42, "TitleChar"},  {48, "FootnoteTextChar"},
      {49, "TableNormal"},     {50, "TableGrid"},   {51, "PlainTable1"}, {52, "ListTable3"},
      {53, "GridTable4-Accent1"}, {55, "GridTable4-Accent3"}, {56, "NoList"},
  };
  for (auto [index, id] : positions) EXPECT_EQ(sheet.styles[index].id, id) << index;
}

// A linked style and its character style name each other in link, and the character one repeats
// the run properties, priority and hidden flag of its partner. Its id adds "Char" to the partner's
// id, and its name is in title case with " Char" at the end. Caption is a plain paragraph style,
// not a linked one.
TEST_F(OfficeDefaults, LinkedCharacterStyles) {
  const Style& h1 = at("Heading1");
  EXPECT_EQ(h1.kind, StyleKind::Linked);
  EXPECT_EQ(h1.link, "Heading1Char");
  const Style& c = at("Heading1Char");
  EXPECT_EQ(c.name, "Heading 1 Char");
  EXPECT_EQ(c.kind, StyleKind::Character);
  EXPECT_EQ(c.based_on, "DefaultParagraphFont");
  EXPECT_EQ(c.link, "Heading1");
  EXPECT_TRUE(c.custom_style);
  EXPECT_EQ(c.ui_priority, 9u);
  EXPECT_EQ(c.run, h1.run);
  EXPECT_EQ(at("FootnoteTextChar").name, "Footnote Text Char");
  EXPECT_TRUE(at("FootnoteTextChar").semi_hidden);
  EXPECT_EQ(at("IntenseQuoteChar").name, "Intense Quote Char");
  EXPECT_EQ(at("Quote").kind, StyleKind::Linked);
  EXPECT_EQ(at("Caption").kind, StyleKind::Paragraph);
}

TEST_F(OfficeDefaults, PropertiesOfSelectedStyles) {
  const Style& h3 = at("Heading3");
  // Outline levels are stored from 0, so Heading3 holds 2.
  EXPECT_EQ(h3.paragraph.outline_level, 2);
  EXPECT_EQ(h3.paragraph.spacing->before, Twips(40));
  EXPECT_EQ(h3.run.size, 1200u);
  EXPECT_EQ(h3.run.color, Color::themed(ThemeColorSlot::Accent1, -0.5));
  EXPECT_EQ(at("Heading1").paragraph.spacing->before, Twips(240));
  EXPECT_FALSE(at("Heading1").unhide_when_used);
  EXPECT_TRUE(at("Heading2").unhide_when_used);
  EXPECT_EQ(at("Heading9").run.italic, true);
  // An unset size is meaningful: the text then takes its size from further down the chain or the
  // defaults.
  EXPECT_FALSE(at("Heading5").run.size);

  // NoSpacing stands on its own, so changes to Normal do not reach it.
  EXPECT_FALSE(at("NoSpacing").based_on);
  EXPECT_FALSE(at("ListParagraph").next);
  EXPECT_EQ(at("ListParagraph").based_on, "Normal");
  EXPECT_EQ(at("Header").paragraph.tabs.size(), 2u);
  EXPECT_EQ(at("Hyperlink").run.underline, core_model::run::Underline::Single);
  EXPECT_EQ(at("FootnoteReference").run.vert_align, core_model::run::VertAlign::Superscript);
  EXPECT_FALSE(at("TOC1").paragraph.indent);
  EXPECT_EQ(at("TOC3").paragraph.indent->left, Twips(440));
  EXPECT_TRUE(at("TOC2").auto_redefine);

  const Style& normal_table = at("TableNormal");
  EXPECT_TRUE(normal_table.default_);
  EXPECT_EQ(normal_table.table->table.cell_margins->left, Twips(108));
  // The numbered accent styles should differ only in their color slot, so Accent2 has to appear
  // both in the header row shading and, at 0.4, in the inner borders.
  const Style& grid2 = at("GridTable4-Accent2");
  ASSERT_EQ(grid2.table->conditionals.size(), 6u);
  EXPECT_EQ(grid2.table->conditionals[0].kind, ConditionalKind::FirstRow);
  EXPECT_EQ(grid2.table->conditionals[0].cell.shading,
            Color::themed(ThemeColorSlot::Accent2, 0));
  EXPECT_EQ(grid2.table->table.borders->inside_v->color,
            Color::themed(ThemeColorSlot::Accent2, 0.4));
  EXPECT_EQ(at("ListTable3").table->conditionals.size(), 8u);
  EXPECT_FALSE(at("ListTable3").table->table.borders->inside_h);
  EXPECT_TRUE(at("NoList").table == std::nullopt);
  EXPECT_EQ(at("NoList").kind, StyleKind::Numbering);
}

// A chain runs from the root to the style itself, so that properties applied in this order let the
// more specific style win. An unknown id gives an empty chain.
TEST_F(OfficeDefaults, Chains) {
  EXPECT_EQ(ids(sheet.chain("Heading2")), (std::vector<std::string>{"Normal", "Heading2"}));
  EXPECT_EQ(ids(sheet.chain("Heading1Char")),
            (std::vector<std::string>{"DefaultParagraphFont", "Heading1Char"}));
  EXPECT_EQ(ids(sheet.chain("GridTable4-Accent2")),
            (std::vector<std::string>{"TableNormal", "GridTable4-Accent2"}));
  EXPECT_TRUE(sheet.chain("Missing").empty());
}

TEST_F(OfficeDefaults, ResolveParagraph) {
  const auto quote = sheet.resolve_paragraph("Quote");
  EXPECT_EQ(quote.style, "Quote");
  EXPECT_EQ(quote.spacing->before, Twips(200));
  EXPECT_EQ(quote.spacing->after, Twips(160));
  EXPECT_EQ(quote.spacing->line,
            model_text::props::LineSpacing(model_text::props::LineSpacing::Auto{259.0 / 240.0}));
  EXPECT_EQ(quote.indent->left, Twips(864));
  EXPECT_FALSE(quote.run);  // run properties of styles take no part

  // An unknown id still resolves, to the sheet's defaults, and the style field stays unset instead
  // of repeating the bad id.
  auto missing = sheet.resolve_paragraph("Missing");
  EXPECT_FALSE(missing.style);
  // The expectation above does not stop the test, so the reset keeps the comparison to the other
  // fields even if a style was set.
  missing.style.reset();
  EXPECT_EQ(missing, sheet.defaults.paragraph);
}

// insert matches by id. A known id keeps its place in the list and the old style is returned; a
// new id goes to the end and nothing is returned.
TEST_F(OfficeDefaults, InsertReplacesInPlace) {
  Style mine = Style::paragraph_style("Normal", "Mine");
  const auto old = sheet.insert(mine);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "Normal");
  EXPECT_EQ(sheet.styles.size(), 57u);
  EXPECT_EQ(sheet.styles[0].name, "Mine");
  EXPECT_FALSE(sheet.insert(Style::paragraph_style("New", "new")));
  EXPECT_EQ(sheet.styles.back().id, "New");
}

// A and B are based on each other. Starting at A, the walk adds B, meets A again and stops;
// reversed, that gives B, A. B then supplies tabs at 720 and 1440, and A's Clear stop removes the
// one at 720 without staying in the result itself.
TEST(StyleSheet, LoopsAndClearTabs) {
  StyleSheet sheet;
  Style a = Style::new_("A", "a", StyleKind::Paragraph);
  a.based_on = "B";
  Style b = Style::new_("B", "b", StyleKind::Paragraph);
  b.based_on = "A";
  b.paragraph.tabs = {{Twips(720), model_text::props::TabKind::Left, {}},
                      {Twips(1440), model_text::props::TabKind::Left, {}}};
  a.paragraph.tabs = {{Twips(720), model_text::props::TabKind::Clear, {}}};
  sheet.styles = {a, b};
  EXPECT_EQ(ids(sheet.chain("A")), (std::vector<std::string>{"B", "A"}));
  const auto resolved = sheet.resolve_paragraph("A");
  ASSERT_EQ(resolved.tabs.size(), 1u);
  EXPECT_EQ(resolved.tabs[0].position, Twips(1440));
}

TEST(Style, ConstructorsAndConditionalNames) {
  // A Table style starts with an empty table part that callers can fill at once; the paragraph
  // style has none.
  EXPECT_TRUE(Style::new_("T", "t", StyleKind::Table).table);
  EXPECT_TRUE(Style::new_("T", "t", StyleKind::Table).table->is_empty());
  EXPECT_FALSE(Style::new_("P", "p", StyleKind::Paragraph).table);
  const Style c = Style::character("C", "c", 7);
  EXPECT_EQ(c.ui_priority, 7u);
  EXPECT_EQ(c.based_on, "DefaultParagraphFont");
  EXPECT_EQ(Style::table_style("G", "g").based_on, "TableNormal");
  EXPECT_EQ(from_docx("firstRow"), ConditionalKind::FirstRow);
  EXPECT_EQ(from_docx("swCell"), ConditionalKind::SwCell);
  // The names are matched with exact case.
  EXPECT_EQ(from_docx("FirstRow"), std::nullopt);
}

// Words are split at single spaces, so double and leading spaces survive. The first character uses
// the full Unicode uppercase mapping, which can yield two: sharp s becomes SS. That literal is cut
// in two because a hex escape takes in every hex digit after it, and the letter a is one.
TEST(TitleCase, PiecesAndFullMappings) {
  const std::pair<const char*, const char*> cases[] = {
      {"footnote text", "Footnote Text"},
      {"toc  1", "Toc  1"},
      {" lead", " Lead"},
      {"\xC3\x9F" "a", "SSa"},         // one character becomes two
      {"\xEF\xAC\x81x y", "FIx Y"},    // a ligature
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(title_case(in), out) << in;
}

}  // namespace
