/*
 * Pins down the basic contracts of the document model: what a new or empty document holds, how
 * nodes are found by id, how a paragraph turns into text, and which defaults drawings get. The
 * trees come from the shared builders and are edited through public members without a normalizing
 * pass, so each expectation speaks about exactly the tree that was written. Lookups and drawing
 * walks cross the same nested tree but do not reach equally far, and the tests mark that limit.
 */
#include <gtest/gtest.h>

#include "builders.h"

namespace {

using namespace builders;
using document::Document;
using drawing::Drawing;
using drawing::DrawingKind;
using drawing::LineDash;

// A new document already has one empty paragraph and one section whose page equals the document's
// own. The paragraph takes id 1, so next_id stands at 2; section ids are counted apart, which is
// why the section can be 1 as well.
TEST(Document, NewIsReadyToEdit) {
  const Document d = Document::new_();
  ASSERT_EQ(d.body.size(), 1u);
  EXPECT_EQ(d.body[0].id(), 1u);
  EXPECT_TRUE(d.body[0].paragraph()->content.empty());
  EXPECT_EQ(d.next_id, 2u);
  ASSERT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(d.sections[0].id, 1u);
  EXPECT_EQ(d.sections[0].page, d.page);
  EXPECT_EQ(d.page.width, core_model::units::Twips(11906));
  EXPECT_EQ(d.page.height, core_model::units::Twips(16838));
  EXPECT_EQ(d.page.header, core_model::units::Twips(708));
  EXPECT_FALSE(d.sections[0].headers.default_);
  EXPECT_EQ(d.styles.styles.size(), 57u);

  // Document::empty adds no paragraph or section, so id 1 is still free.
  const Document e = Document::empty(style::StyleSheet{}, page::PageSetup{});
  EXPECT_TRUE(e.body.empty() && e.sections.empty());
  EXPECT_EQ(e.next_id, 1u);
}

TEST(Document, LookupsFollowContainerOrder) {
  Document d = Document::empty(style::StyleSheet{}, page::PageSetup{});
  d.body.emplace_back(para(1, {run("body")}));
  section::Note note;
  note.id = 5;
  note.kind = inline_::NoteKind::Footnote;
  note.blocks.emplace_back(para(2));
  d.notes.push_back(note);

  // A text box in a table cell of a comment.
  comment::Comment c = make_comment(9);
  c.blocks.push_back(table(3, {{{Block(para(4, {text_box(5, {Block(para(6))})}))}}}));
  d.comments.push_back(c);
  section::Section s = section::Section::new_(1, d.page);
  s.footers.default_ = std::vector<Block>{Block(para(7))};
  s.headers.even = std::vector<Block>{Block(para(8))};
  d.sections.push_back(s);
  block::Toc toc;
  toc.id = 10;
  d.body.emplace_back(toc);

  EXPECT_EQ(d.note(5)->kind, inline_::NoteKind::Footnote);  // whatever kind is asked for
  EXPECT_EQ(d.note(6), nullptr);
  EXPECT_EQ(d.comment(9)->id, 9u);
  ASSERT_NE(d.find_paragraph(6), nullptr);
  EXPECT_EQ(d.find_paragraph(6)->id, 6u);
  EXPECT_EQ(d.find_block(3)->table()->id, 3u);
  // Id 3 exists but belongs to a table, so the paragraph lookup gives null where find_block
  // succeeds.
  EXPECT_EQ(d.find_paragraph(3), nullptr);
  EXPECT_EQ(d.find_block(10)->toc()->id, 10u);
  EXPECT_EQ(d.find_block(99), nullptr);
  d.find_block_mut(7)->paragraph()->content.push_back(run("x"));
  EXPECT_EQ(d.find_paragraph(7)->text(), "x");

  // The order is fixed by kind, not by insertion: comments were added before the section and
  // footers before headers, yet headers come before footers and comments come last. The entries
  // point at the live block lists, so a change through them changes the document.
  const auto containers = d.containers_mut();
  ASSERT_EQ(containers.size(), 5u);
  EXPECT_EQ(containers[0], &d.body);
  EXPECT_EQ(containers[1], &d.notes[0].blocks);
  EXPECT_EQ(containers[2], &*d.sections[0].headers.even);
  EXPECT_EQ(containers[3], &*d.sections[0].footers.default_);
  EXPECT_EQ(containers[4], &d.comments[0].blocks);
}

// The walk over drawings counts both the group and the text box in it, but find_in does not enter
// the text of a group member, so paragraph 4 is not found.
TEST(Document, FindSkipsGroupMembersText) {
  std::vector<Drawing> members{text_box(3, {Block(para(4))})};
  std::vector<Block> blocks{Block(para(1, {Drawing::group(2, {}, {}, members)}))};
  EXPECT_EQ(document::find_in(blocks, 4), nullptr);
  int visited = 0;
  document::for_each_drawing_mut(blocks, [&](Drawing&) { ++visited; });
  EXPECT_EQ(visited, 2);
}

// text() writes one character for each item here that is not a run, so an offset in the string
// still points at a definite item: U+FEFF for bookmark and comment marks, U+0002 for the note
// reference, U+000C for the page break, U+FFFC for the field and the image. In display_text() the
// field shows its result 7 and the marks vanish.
TEST(Paragraph, TextKeepsMarkerPositions) {
  inline_::NoteReference ref;
  ref.id = 1;
  inline_::Field field;
  field.result = "7";
  const Paragraph p = para(1, {run("ab"), inline_::BookmarkStart{"m", 1}, ref,
                               inline_::Break{inline_::BreakKind::PageBreak}, field,
                               inline_::Image{}, inline_::CommentEnd{2}, run("c")});
  EXPECT_EQ(p.text(), "ab\uFEFF\u0002\u000C\uFFFC\uFFFC\uFEFFc");
  EXPECT_EQ(p.display_text(), "ab 7c");
  EXPECT_EQ(para(2, {inline_::Break{inline_::BreakKind::ColumnBreak},
                     inline_::Break{inline_::BreakKind::LineBreak}}).text(),
            "\u000E\u000B");
}

// A stored span of 0 counts as 1, so the first row is 1 + 3 = 4 columns wide. The shorter second
// row adds nothing, and a table without rows has 0 columns.
TEST(Table, GridColumns) {
  Block t = table(1, {{{}, {}}, {{}}});
  t.table()->rows[0].cells[0].grid_span = 0;
  t.table()->rows[0].cells[1].grid_span = 3;
  EXPECT_EQ(t.table()->grid_cols(), 4u);
  EXPECT_EQ(t.table()->rows[0].cells[0].span(), 1);
  EXPECT_EQ(block::Table{}.grid_cols(), 0u);
}

// Two-dot patterns share the one-dot styles, and an empty name gives Dash instead of failing.
TEST(Drawing, PresetDashes) {
  const std::pair<const char*, LineDash> cases[] = {
      {"solid", LineDash::Solid},          {"dot", LineDash::Dot},
      {"sysDot", LineDash::Dot},           {"sysDash", LineDash::SysDash},
      {"sysDashDotDot", LineDash::DashDot}, {"lgDashDotDot", LineDash::LongDashDot},
      {"lgDash", LineDash::LongDash},      {"dash", LineDash::Dash},
      {"Dash", LineDash::Dash},            {"", LineDash::Dash},
  };
  for (auto [name, dash] : cases) EXPECT_EQ(drawing::from_prst(name), dash) << name;
}

TEST(Drawing, ConstructorDefaults) {
  using core_model::color::Color;
  using core_model::color::ThemeColorSlot;
  const Drawing shape = Drawing::shape(1, "ellipse", core_model::units::Emu(5), {});
  EXPECT_EQ(shape.geometry, "ellipse");
  EXPECT_EQ(shape.fill.solid, Color::themed(ThemeColorSlot::Accent1, 0));
  EXPECT_EQ(shape.line.color, Color::themed(ThemeColorSlot::Accent1, -0.5));
  EXPECT_EQ(shape.line.width, core_model::units::Emu(12700));
  EXPECT_EQ(shape.style_color, Color::themed(ThemeColorSlot::Lt1, 0));
  // A picture has no fill, line or style colour, where a shape takes theme colours. Its line still
  // has a width, 9525 EMU against the shape's 12700.
  const Drawing picture = Drawing::picture_of(2, 7, {}, {});
  EXPECT_EQ(picture.kind, DrawingKind::Picture);
  EXPECT_EQ(picture.picture->media, 7u);
  EXPECT_EQ(picture.picture->format, drawing::PictureFormat{});
  EXPECT_FALSE(picture.fill.solid || picture.line.color || picture.style_color);
  EXPECT_EQ(picture.line.width, core_model::units::Emu(9525));
  const Drawing canvas = Drawing::canvas(3, {}, {}, {shape});
  EXPECT_EQ(canvas.kind, DrawingKind::Canvas);
  EXPECT_EQ(canvas.geometry, "rect");

  // Inline drawings are deep values.
  Inline a = text_box(4, {Block(para(5, {run("x")}))});
  Inline b = a;
  // The edit goes through b alone; if both inlines shared one drawing, a would read "xy" as well.
  b.drawing()->text->blocks[0].paragraph()->content.push_back(run("y"));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.drawing()->text->blocks[0].paragraph()->text(), "x");
}

TEST(Person, Local) {
  const auto p = comment::Person::local("Ann");
  EXPECT_EQ(p.author, "Ann");
  EXPECT_EQ(p.provider_id, "None");
  EXPECT_EQ(p.user_id, "Ann");
}

}  // namespace
