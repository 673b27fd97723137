/*
 * Checks the questions a Document answers about its own content: statistics, outline levels,
 * effective numbering, list labels and table of contents entries. Each test builds paragraphs with
 * the builders helpers, puts them in a document or passes them straight to a query, and compares
 * the result. Outline level and numbering come from the paragraph first and its styles second, and
 * the contents entries build on both, so a change to that lookup shows up in several tests.
 */
#include <gtest/gtest.h>

#include "builders.h"

namespace {

using namespace builders;
using document::Document;
using document::DocumentStatistics;

struct StatsCase {
  const char* name;
  std::vector<Inline> content;
  DocumentStatistics expected;  // words, characters, with spaces, paragraphs
};

inline_::NoteReference footnote() {
  inline_::NoteReference r;
  r.id = 1;
  return r;
}

// Notes and images split words without adding characters, so "ab", a footnote and "cd" make two
// words of four characters. A bookmark start and end count as one character each. A paragraph of
// only spaces adds nothing, not even to the count with spaces. Characters are counted, not UTF-8
// bytes, and the wide space U+3000 separates words.
TEST(Statistics, PerParagraphCases) {
  const StatsCase cases[] = {
      {"hello", {run("Hello world")}, {2, 10, 11, 1}},
      {"note", {run("ab"), footnote(), run("cd")}, {2, 4, 4, 1}},
      {"image", {run("ab"), inline_::Image{}, run("cd")}, {2, 4, 4, 1}},
      {"bookmark", {inline_::BookmarkStart{"b", 1}, inline_::BookmarkEnd{1}}, {1, 2, 2, 1}},
      {"page break", {inline_::Break{inline_::BreakKind::PageBreak}}, {0, 0, 0, 0}},
      {"image only", {inline_::Image{}}, {0, 0, 0, 0}},
      {"column break", {inline_::Break{inline_::BreakKind::ColumnBreak}}, {1, 1, 1, 1}},
      {"spaces", {run(" \t\u00A0 ")}, {0, 0, 0, 0}},
      {"wide", {run("caf\xC3\xA9\u3000x")}, {2, 5, 6, 1}},
  };
  for (const auto& c : cases) {
    Document d = Document::new_();
    // A new document already has one body paragraph, so its content can be set in place; with no
    // content it adds nothing to the statistics.
    d.body[0].paragraph()->content = c.content;
    EXPECT_EQ(d.statistics(), c.expected) << c.name;
    EXPECT_EQ(d.word_count(), c.expected.words) << c.name;
  }
  EXPECT_EQ(Document::new_().statistics(), DocumentStatistics{});
}

// The expected total equals "in cell" alone: 2 words, 6 characters, 7 with the space, 1 paragraph.
// Text boxes, notes, comments and headers each hold text here too, and counting one of them on top
// would raise the totals.
TEST(Statistics, OnlyBodyParagraphsCount) {
  Document d = Document::new_();
  d.body.push_back(table(10, {{{Block(para(11, {run("in cell")}))}}}));
  d.body[0].paragraph()->content = {text_box(12, {Block(para(13, {run("boxed words")}))})};
  section::Note n;
  n.id = 1;
  n.blocks.emplace_back(para(14, {run("note text")}));
  d.notes.push_back(n);
  comment::Comment c = make_comment(1);
  c.blocks.emplace_back(para(15, {run("comment text")}));
  d.comments.push_back(c);
  d.sections[0].headers.default_ = std::vector<Block>{Block(para(16, {run("head er")}))};
  EXPECT_EQ(d.statistics(), (DocumentStatistics{2, 6, 7, 1}));
}

class Queries : public ::testing::Test {
 protected:
  Document doc = Document::new_();

  // A null style leaves the paragraph without a style id, so queries fall back to the document's
  // default paragraph style.
  Paragraph styled(NodeId id, const char* style, std::string text) {
    Paragraph p = para(id, {run(std::move(text))});
    if (style) p.properties.style = style;
    return p;
  }
};

// The stored level counts from 0 and the answer from 1, so 0 gives 1. A stored 9 means body text
// and hides the level that Heading1 would supply.
TEST_F(Queries, OutlineLevels) {
  Paragraph own = para(1);
  own.properties.outline_level = 0;
  EXPECT_EQ(doc.outline_level(own), 1);
  Paragraph body_text = styled(2, "Heading1", "x");
  body_text.properties.outline_level = 9;
  EXPECT_EQ(doc.outline_level(body_text), std::nullopt);
  EXPECT_EQ(doc.outline_level(styled(3, "Heading2", "x")), 2);
  EXPECT_EQ(doc.outline_level(styled(4, nullptr, "x")), std::nullopt);  // Normal

  // A style can be a heading by its name alone, and styles based on it inherit the level. The A
  // and B styles are based on each other, so the search has to stop at a style it has already
  // visited.
  style::Style mine = style::Style::new_("MyHead", "Heading 3", style::StyleKind::Paragraph);
  style::Style below = style::Style::new_("Below", "below", style::StyleKind::Paragraph);
  below.based_on = "MyHead";
  style::Style a = style::Style::new_("A", "a", style::StyleKind::Paragraph);
  a.based_on = "B";
  style::Style b = style::Style::new_("B", "b", style::StyleKind::Paragraph);
  b.based_on = "A";
  // Only a single digit from 1 to 9 makes a heading id; two digits, a zero or a sign do not. The
  // name "heading 10" fails in the same way.
  const char* not_headings[] = {"Heading10", "Heading0", "Heading+1"};
  for (auto* s : {&mine, &below, &a, &b}) doc.styles.insert(*s);
  for (const char* id : not_headings) doc.styles.insert(style::Style::new_(id, id, style::StyleKind::Paragraph));
  doc.styles.insert(style::Style::new_("Ten", "heading 10", style::StyleKind::Paragraph));
  EXPECT_EQ(doc.outline_level(styled(5, "MyHead", "x")), 3);
  EXPECT_EQ(doc.outline_level(styled(6, "Below", "x")), 3);
  EXPECT_EQ(doc.outline_level(styled(7, "A", "x")), std::nullopt);
  for (const char* id : not_headings) EXPECT_EQ(doc.outline_level(styled(8, id, "x")), std::nullopt) << id;
  EXPECT_EQ(doc.outline_level(styled(9, "Ten", "x")), std::nullopt);
}

TEST_F(Queries, NumberingOfParagraphs) {
  style::Style listed = style::Style::paragraph_style("Listed", "listed");
  listed.paragraph.numbering = props::NumberingRef{3, 1};
  doc.styles.insert(listed);
  EXPECT_EQ(doc.numbering_of(styled(1, "Listed", "x")), (props::NumberingRef{3, 1}));
  Paragraph zero = styled(2, "Listed", "x");
  // Numbering id 0 on the paragraph switches off the list its style would give, which differs from
  // leaving numbering unset.
  zero.properties.numbering = props::NumberingRef{0, 0};
  EXPECT_EQ(doc.numbering_of(zero), std::nullopt);
  EXPECT_EQ(doc.numbering_of(styled(3, nullptr, "x")), std::nullopt);

  // Without a default paragraph style nothing comes from styles.
  Document bare = Document::empty(style::StyleSheet{}, page::PageSetup{});
  bare.styles.insert(listed);
  EXPECT_EQ(bare.numbering_of(styled(4, "Missing", "x")), std::nullopt);
  EXPECT_EQ(bare.outline_level(styled(4, "Missing", "x")), std::nullopt);
}

// Entry text is the list label, a space and the heading, with the tab turned into a space and the
// trailing space removed. A label without a letter or digit, such as a bullet, is left out. The
// blank heading yields no entry, and Heading4 lies outside the range 1 to 3.
TEST_F(Queries, TocUsesListLabelsWithLettersOrDigits) {
  doc.numbering.insert(numbering::NumberingDef::decimal_default(1));
  doc.numbering.insert(numbering::NumberingDef::bullet_default(2));
  doc.body.clear();
  for (NodeId id : {1, 2}) {
    Paragraph h = styled(id, "Heading1", id == 1 ? "Scope" : "Terms\tand words ");
    h.properties.numbering = props::NumberingRef{1, 0};
    doc.body.emplace_back(h);
  }
  Paragraph bulleted = styled(3, "Heading2", "Bulleted");
  bulleted.properties.numbering = props::NumberingRef{2, 0};
  doc.body.emplace_back(bulleted);
  doc.body.emplace_back(styled(4, "Heading1", "  "));
  doc.body.emplace_back(styled(5, "Heading4", "Too deep"));

  const auto labels = doc.list_numbers();
  // Only the three numbered paragraphs get a label, paired with their node ids in body order.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[1], (std::pair<NodeId, std::string>{2, "2."}));

  const auto entries = doc.build_toc_with(1, 3, block::TocSwitches{});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (block::TocEntry{"1. Scope", std::nullopt, 1, 1}));
  EXPECT_EQ(entries[1].text, "2. Terms and words");
  EXPECT_EQ(entries[2], (block::TocEntry{"Bulleted", std::nullopt, 3, 2}));
}

TEST_F(Queries, TocStyleListsAndOutlineSwitches) {
  doc.body = {Block(styled(1, "Title", "Report")), Block(styled(2, "Heading2", "Part")),
              Block(styled(3, nullptr, "Plain"))};
  // Stored level 2 counts from 0, so this paragraph is at outline level 3, inside the range used
  // below.
  doc.body[2].paragraph()->properties.outline_level = 2;
  block::TocSwitches styles;
  // The lowercase entry still matches the paragraph styled Title.
  styles.styles = {{"title", 1}};
  styles.without_outline_range = true;
  // Title is listed below the range; Heading2 has a style that is not
  // listed; the paragraph's own outline level still counts.
  const auto listed = doc.build_toc_with(2, 3, styles);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (block::TocEntry{"Report", std::nullopt, 1, 1}));
  EXPECT_EQ(listed[1], (block::TocEntry{"Plain", std::nullopt, 3, 3}));

  // Without an outline range and without listed styles there is no source of entries, so even the
  // range 1 to 9 comes out empty.
  block::TocSwitches none;
  none.use_outline_levels = none.without_outline_range = true;
  EXPECT_TRUE(doc.build_toc_with(1, 9, none).empty());

  const auto outline = doc.build_toc_with(2, 3, block::TocSwitches{});
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_EQ(outline[0].text, "Part");
  EXPECT_EQ(outline[1].level, 3);
}

// Caption labels match whatever their case, so "figure" and "FIGURE" both belong to "Figure". The
// Table caption and the one inside a text box are left out. Entry text is the run plus the field
// result, "Figure 1", without the paragraph's own list label "1.".
TEST_F(Queries, TableOfFiguresListsCaptions) {
  auto caption = [](NodeId id, const char* label, const char* text) {
    inline_::Field f;
    f.kind = inline_::FieldKind::Seq{label, {}, {}, {}, false, false};
    f.result = "1";
    return para(id, {run(text), f});
  };
  doc.numbering.insert(numbering::NumberingDef::decimal_default(1));
  Paragraph numbered = caption(2, "FIGURE", "Figure ");
  numbered.properties.numbering = props::NumberingRef{1, 0};
  doc.body = {Block(caption(1, "figure", "Figure ")), Block(numbered),
              Block(caption(3, "Table", "Table ")),
              Block(para(4, {text_box(5, {Block(caption(6, "Figure", "boxed"))})}))};
  EXPECT_EQ(doc.captions("Figure").size(), 2u);
  block::Toc toc;
  toc.caption_label = "Figure";
  const auto entries = doc.toc_entries(toc);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], (block::TocEntry{"Figure 1", std::nullopt, 2, 1}));
}

}  // namespace
