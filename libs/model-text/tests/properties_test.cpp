/*
 * Checks how formatting properties combine and when they count as empty. The apply tests lay a
 * second set of paragraph properties over a base: a field that is set wins, an unset one leaves
 * the base alone, and nested groups merge by their own rules. The rest covers tab merging, border
 * width conversion, and the defaults of tables, columns, sections and note numbering.
 */
#include <gtest/gtest.h>

#include "model_text/paragraph_properties.h"
#include "model_text/section.h"
#include "model_text/table_properties.h"

namespace {

using namespace model_text::props;
using model_text::section::Columns;
using model_text::section::NoteNumbering;
using model_text::section::NoteRestart;
using model_text::section::Section;

TabStop stop(int pos, TabKind kind) { return TabStop{Twips(pos), kind, TabLeader::None}; }

// first_line and hanging act as one pair, so setting either replaces both. Otherwise a base first
// line of 360 would survive next to the new hanging indent of 360. An indent that sets only left
// keeps the pair.
TEST(ParagraphProperties, IndentPairIsReplacedWhole) {
  ParagraphProperties base;
  base.indent = Indent{};
  base.indent->first_line = Twips(360);

  ParagraphProperties hanging;
  hanging.indent = Indent{};
  hanging.indent->hanging = Twips(360);
  ParagraphProperties a = base;
  a.apply(hanging);
  EXPECT_EQ(a.indent->hanging, Twips(360));
  EXPECT_FALSE(a.indent->first_line);

  ParagraphProperties left;
  left.indent = Indent{};
  left.indent->left = Twips(720);
  ParagraphProperties b = base;
  b.apply(left);
  EXPECT_EQ(b.indent->first_line, Twips(360));
  EXPECT_EQ(b.indent->left, Twips(720));
}

TEST(ParagraphProperties, ApplyMergesSidesAndRun) {
  ParagraphProperties base;
  base.spacing = Spacing{Twips(100), Twips(200), std::nullopt};
  base.borders = ParagraphBorders{};
  base.borders->top = BorderSide{BorderStyle::Single, Twips(10), {}, std::nullopt};
  base.run = core_model::run::RunProperties{};
  base.run->bold = true;
  base.keep_next = true;

  ParagraphProperties over;
  // A zero is a set value, not an absent one: after drops from 200 to 0, while the unset before
  // stays 100. The same holds for keep_next, where false replaces true.
  over.spacing = Spacing{std::nullopt, Twips(0), LineSpacing(LineSpacing::Exact{Twips(240)})};
  over.borders = ParagraphBorders{};
  over.borders->bottom = BorderSide{BorderStyle::Double, Twips(5), {}, 2};
  over.run = core_model::run::RunProperties{};
  over.run->italic = true;
  over.keep_next = false;

  base.apply(over);
  EXPECT_EQ(base.spacing->before, Twips(100));
  EXPECT_EQ(base.spacing->after, Twips(0));
  EXPECT_EQ(base.spacing->line, LineSpacing(LineSpacing::Exact{Twips(240)}));
  EXPECT_TRUE(base.borders->top && base.borders->bottom);
  EXPECT_EQ(base.run->bold, true);
  EXPECT_EQ(base.run->italic, true);
  EXPECT_EQ(base.keep_next, false);
}

// A paragraph that carries nothing but a section id or a tab stop must not be taken for empty, or
// that content could be dropped as having no properties.
TEST(ParagraphProperties, EmptinessCountsSectionAndTabs) {
  EXPECT_TRUE(ParagraphProperties{}.is_empty());
  ParagraphProperties section;
  section.section = 3;
  EXPECT_FALSE(section.is_empty());
  ParagraphProperties tab;
  tab.tabs.push_back(stop(720, TabKind::Left));
  EXPECT_FALSE(tab.is_empty());
  EXPECT_TRUE(Indent{}.is_empty() && Spacing{}.is_empty() && ParagraphBorders{}.is_empty());
}

// Position is the key of a tab stop: an incoming stop replaces the one at its position, and with
// two incoming stops at 500 the later one wins. The result is in ascending order, negative
// positions first.
TEST(MergeTabs, ReplacesByPositionAndSorts) {
  std::vector<TabStop> tabs{stop(720, TabKind::Left), stop(1440, TabKind::Left)};
  merge_tabs(tabs, {stop(1440, TabKind::Right), stop(360, TabKind::Center)});
  EXPECT_EQ(tabs, (std::vector<TabStop>{stop(360, TabKind::Center), stop(720, TabKind::Left),
                                        stop(1440, TabKind::Right)}));
  std::vector<TabStop> twice;
  merge_tabs(twice, {stop(500, TabKind::Left), stop(500, TabKind::Bar)});
  EXPECT_EQ(twice, (std::vector<TabStop>{stop(500, TabKind::Bar)}));
  std::vector<TabStop> negative{stop(10, TabKind::Left)};
  merge_tabs(negative, {stop(-5, TabKind::Left)});
  EXPECT_EQ(negative.front().position, Twips(-5));
}

// One point is 20 twips or 8 eighths, so an eighth is 2.5 twips. Both ways round to the nearest
// unit: 2 twips are 0.8 and give 1, while 1 eighth is 2.5 and gives 3. Negative widths become 0,
// and the way back to twips stops at the largest int instead of overflowing.
TEST(BorderSide, EighthsConversions) {
  const std::pair<int, std::uint64_t> to_eighths[] = {{0, 0}, {1, 0}, {2, 1}, {5, 2}, {10, 4},
                                                     {-20, 0}, {2147483647, 858993459}};
  for (auto [twips, eighths] : to_eighths) {
    BorderSide b;
    b.width = Twips(twips);
    EXPECT_EQ(b.width_eighths(), eighths) << twips;
  }
  const std::pair<std::uint32_t, int> from_eighths[] = {
      {0, 0}, {1, 3}, {2, 5}, {3, 8}, {4, 10}, {6, 15}, {4294967295u, 2147483647}};
  for (auto [eighths, twips] : from_eighths)
    EXPECT_EQ(BorderSide::width_from_eighths(eighths), Twips(twips)) << eighths;
}

TEST(TableAndSection, EmptinessAndDefaults) {
  TableProperties grid_only;
  grid_only.grid.push_back(Twips(2000));
  EXPECT_FALSE(grid_only.is_empty());
  EXPECT_TRUE(TableProperties{}.is_empty());
  RowProperties header;
  header.header = true;
  EXPECT_FALSE(header.is_empty());
  EXPECT_TRUE(CellProperties{}.is_empty());

  // A separator or a custom gap alone makes the columns more than the plain single default, so
  // is_single must be false even though no column count was set.
  Columns sep;
  sep.separator = true;
  EXPECT_FALSE(sep.is_single());
  Columns spaced;
  spaced.space = Twips(720);
  EXPECT_FALSE(spaced.is_single());
  const Section s = Section::new_(4, model_text::page::PageSetup{});
  EXPECT_TRUE(s.columns.is_single());
  EXPECT_EQ(s.id, 4u);
  EXPECT_FALSE(s.headers.default_ || s.footers.first || s.page_start || s.footnotes);

  // non_default gives the numbering back when it differs from the default, and nothing when there
  // is no difference to report.
  NoteNumbering each_page;
  each_page.restart = NoteRestart::EachPage;
  EXPECT_EQ(each_page.non_default(), each_page);
  EXPECT_EQ(NoteNumbering{}.non_default(), std::nullopt);
}

}  // namespace
