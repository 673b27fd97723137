// The mapping on reader objects built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fmt_onenote/convert.h"

namespace {

using namespace fmt_onenote;
namespace rd = onenote_reader;

// Only the text is set; a test that needs styles, tags or lists adds them itself.
rd::OutlineItem paragraph_item(const std::string& text) {
  rd::OutlineItem item;
  rd::Content c;
  c.kind = rd::Content::Kind::RichText;
  c.text.text = text;
  item.element.contents.push_back(c);
  return item;
}

// A text box whose paragraphs nest `levels` deep (depths 0 .. levels-1).
rd::Outline nested(std::size_t levels) {
  rd::Outline o;
  rd::OutlineItem root = paragraph_item("0");
  // Points at the innermost item so far. Each item gets a single child, so no later push moves an
  // item this pointer refers to.
  rd::OutlineItem* at = &root;
  for (std::size_t d = 1; d < levels; ++d) {
    at->element.children.push_back(paragraph_item(std::to_string(d)));
    at = &at->element.children.back();
  }
  o.items.push_back(std::move(root));
  return o;
}

std::vector<std::string> codes(const warn::Warnings& w) {
  std::vector<std::string> out;
  for (const auto& x : w.list()) out.push_back(x.code);
  return out;
}

// Checks both sides of the nesting limit. 65 levels have depths 0 to 64 and all survive; 66 and 80
// levels lose the rest but still give 65 blocks.
TEST(Items, DepthSixtyFourIsKeptAndDeeperDroppedOnce) {
  for (std::size_t levels : {65u, 66u, 80u}) {
    warn::Warnings w;
    convert::Ctx ctx{w, {}};
    std::vector<model::Block> blocks;
    convert::items(nested(levels).items, 0, blocks, ctx);
    ASSERT_EQ(blocks.size(), 65u) << levels;
    EXPECT_EQ(std::get<model::Block::Paragraph>(blocks.back().value).level, 64);
    if (levels == 65) {
      EXPECT_TRUE(w.list().empty());
    } else {
      // With 80 levels, fifteen paragraphs are lost, yet a single entry reports it.
      ASSERT_EQ(w.list().size(), 1u);
      EXPECT_EQ(w.list()[0].text, "Text nested deeper than 64 levels was dropped");
      EXPECT_EQ(w.list()[0].params.at("max"), "64");
    }
  }
}

// Feeds one page with edge values in nearly every field, then a second one with unusable times.
TEST(Page, FramesTimesLevelsAndUnknownObjects) {
  rd::Page p;
  p.title = "  Plan \n";
  // The modified time stays unset, so the page is expected to reuse the created time for it.
  p.created = 1000;
  // Above the highest page level, so it is expected to come back as 2.
  p.level = 5;
  rd::PageContent box;
  box.kind = rd::PageContent::Kind::Outline;
  box.outline = nested(2);
  // Layout values scale by 36: the offset 1 gives x 36 and the width 10 gives 360. The infinite
  // offset counts as 0, and the absent height stays absent.
  box.outline.layout = {1.0f, std::numeric_limits<float>::infinity(), 10.0f, std::nullopt};
  p.contents.push_back(box);
  rd::PageContent unframed = box;
  // With neither offset set there is no frame at all, even though width and height are given.
  unframed.outline.layout = {std::nullopt, std::nullopt, 10.0f, 3.0f};
  p.contents.push_back(unframed);
  rd::PageContent pic;
  pic.kind = rd::PageContent::Kind::Picture;
  // No extension is given, so the type has to come from the GIF signature in the data.
  pic.picture.data = {rd::StreamState::Present, {'G', 'I', 'F', '8', '9', 'a'}};
  // Alternative text made only of blanks must end up absent, not empty.
  pic.picture.alt = "  ";
  pic.picture.picture_width = std::numeric_limits<float>::quiet_NaN();
  // One known offset is enough for a frame, and the width 2 becomes 72.
  pic.picture.layout = {0.0f, std::nullopt, 2.0f, std::nullopt};
  p.contents.push_back(pic);
  rd::PageContent other;
  other.kind = rd::PageContent::Kind::Other;
  p.contents.push_back(other);
  p.contents.push_back(other);
  warn::Warnings w;
  auto page = convert::page(p, w);
  EXPECT_EQ(page.title, "Plan");
  EXPECT_EQ(page.created, 1000);
  EXPECT_EQ(page.modified, 1000);
  EXPECT_EQ(page.level, 2);
  // Two text boxes and the picture remain; the two unknown objects leave only a warning.
  ASSERT_EQ(page.items.size(), 3u);
  ASSERT_TRUE(page.items[0].frame);
  EXPECT_EQ(page.items[0].frame->x, 36.0f);
  EXPECT_EQ(page.items[0].frame->y, 0.0f);
  EXPECT_EQ(page.items[0].frame->width, 360.0f);
  EXPECT_FALSE(page.items[0].frame->height);
  EXPECT_FALSE(page.items[1].frame);
  const auto& img = std::get<model::PageItem::Image>(page.items[2].value);
  EXPECT_EQ(img.image.mime, "image/gif");
  EXPECT_FALSE(img.alt);
  EXPECT_EQ(page.items[2].frame->width, 72.0f);  // a NaN picture width falls back to the layout
  ASSERT_EQ(w.list().size(), 1u);
  EXPECT_EQ(w.list()[0].text, "An unsupported object on a page was dropped");
  // Both unknown objects produce the same text, so they share one entry with a count of 2.
  EXPECT_EQ(w.list()[0].count, 2u);

  rd::Page old;
  // Zero and negative times are treated as missing, so neither may appear on the page.
  old.created = 0;
  old.modified = -5;
  auto o = convert::page(old, w);
  EXPECT_FALSE(o.created);
  EXPECT_FALSE(o.modified);
  EXPECT_EQ(o.level, 0);
}

// One element holds every kind of content that triggers a warning, so the test fixes the texts as
// well as the order in which they are raised.
TEST(Element, EveryWarningOfTheMapping) {
  rd::OutlineElement el;
  rd::Content text;
  text.kind = rd::Content::Kind::RichText;
  text.text.text = "a=b";
  text.text.math = true;
  rd::Ink stroke_ink;
  stroke_ink.strokes.push_back({{{0, 0}, {2540, 0}}, std::nullopt, 100, std::nullopt, std::nullopt});
  text.text.embedded_ink = {stroke_ink};
  text.text.paragraph.style_id = "h2";
  rd::NoteTag todo;
  // The label has blanks and capitals around a known name, and the shape is a check box, so the
  // status can turn into a checked mark.
  todo.definition = rd::NoteTagDefinition{" To Do ", 3};
  todo.status = 1;
  // The second tag has no definition; it must survive as a custom tag without a checked state.
  text.text.tags = {todo, rd::NoteTag{}};
  el.contents.push_back(text);
  // The U+FFFD marker makes the list numbered, the next character gives format 1, and 7 is the
  // restart value.
  el.lists.push_back({U"\uFFFD\u0001", 7});
  rd::Content table;
  table.kind = rd::Content::Kind::Table;
  table.table.tags = {todo};
  rd::OutlineElement cell;
  // The cell reuses the whole text content, so its ink and equation are met a second time inside
  // the table.
  cell.contents.push_back(text);
  // The first row has one filled and one empty cell; the second row has no cells. Both shapes must
  // be preserved.
  table.table.rows = {{{cell}, {}}, {}};
  el.contents.push_back(table);
  // The picture and the file below get no data, so both are dropped after the warnings about their
  // tags.
  rd::Content pic;
  pic.kind = rd::Content::Kind::Picture;
  pic.picture.link = "https://x";
  pic.picture.tags = {todo};
  el.contents.push_back(pic);
  rd::Content file;
  file.kind = rd::Content::Kind::File;
  file.file.name = "a.pdf";
  file.file.tags = {todo};
  el.contents.push_back(file);
  rd::Content ink;
  ink.kind = rd::Content::Kind::Ink;
  ink.ink = stroke_ink;
  el.contents.push_back(ink);
  rd::Content other;
  el.contents.push_back(other);

  warn::Warnings w;
  convert::Ctx ctx{w, {}};
  std::vector<model::Block> blocks;
  convert::element(el, 3, blocks, ctx);
  // Only the paragraph and the table become blocks. Ink moves to the drawings list, and the other
  // contents are dropped.
  ASSERT_EQ(blocks.size(), 2u);
  const auto& para = std::get<model::Block::Paragraph>(blocks[0].value);
  EXPECT_EQ(para.level, 3);
  EXPECT_EQ(para.style, "heading2");
  ASSERT_TRUE(para.list);
  EXPECT_TRUE(para.list->ordered);
  EXPECT_EQ(para.list->number_format, 1);
  EXPECT_EQ(para.list->restart, 7);
  ASSERT_EQ(para.tags.size(), 2u);
  EXPECT_EQ(para.tags[0].label, "To Do");
  EXPECT_EQ(para.tags[0].checked, true);
  EXPECT_EQ(para.tags[1].kind.kind, model::NoteTagKindName::Custom);
  EXPECT_FALSE(para.tags[1].checked);
  const auto& tbl = std::get<model::Block::Table>(blocks[1].value);
  ASSERT_EQ(tbl.rows.size(), 2u);
  ASSERT_EQ(tbl.rows[0].size(), 2u);
  // Levels start again at 0 inside a cell, although the element itself sits at level 3.
  EXPECT_EQ(std::get<model::Block::Paragraph>(tbl.rows[0][0].at(0).value).level, 0);
  EXPECT_TRUE(tbl.rows[0][1].empty());
  EXPECT_TRUE(tbl.rows[1].empty());
  EXPECT_EQ(ctx.drawings.size(), 3u);  // text ink twice (paragraph and cell), outline ink once
  EXPECT_FALSE(ctx.drawings[0].frame);

  // Listed in the order of first occurrence. Repeats from the table cell only raise the counts and
  // add no lines.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"onenote.ink.inText", "Handwriting inside text was imported as a separate drawing"},
      {"onenote.math", "An equation was imported as plain text"},
      {"onenote.table.tags", "Tags on a table were dropped"},
      {"onenote.image.link", "A link on a picture was dropped"},
      {"onenote.image.tags", "Tags on a picture were dropped"},
      {"onenote.image.missing", "A picture without image data was dropped"},
      {"onenote.attachment.tags", "Tags on an attached file were dropped"},
      {"onenote.attachment.missing", "The attached file \"a.pdf\" has no data and was dropped"},
      {"onenote.ink.inOutline", "A drawing inside a text box was imported as a separate drawing"},
      {"onenote.outline.unknownObject", "An unsupported object in a text box was dropped"},
  };
  // Must be an assertion that stops the test: the loop below indexes the warnings by the expected
  // size.
  ASSERT_EQ(w.list().size(), expected.size()) << ::testing::PrintToString(codes(w));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(w.list()[i].code, expected[i].first);
    EXPECT_EQ(w.list()[i].text, expected[i].second);
  }
  // The ink inside text occurs once in the paragraph and once in the table cell.
  EXPECT_EQ(w.list()[0].count, 2u);
}

TEST(InkItem, PageFrameFromExtentAndOffsets) {
  rd::Ink ink;
  // The points span 1000 to 3540 across and stay at 2000 down. Scaled by 72/2540, that gives x
  // 28.35, y 56.69, width 72 and height 0.
  ink.strokes.push_back({{{1000, 2000}, {3540, 2000}}, std::nullopt, 35, std::nullopt, std::nullopt});
  auto item = convert::ink_item(ink, true);
  ASSERT_TRUE(item && item->frame);
  EXPECT_NEAR(item->frame->x, 28.346457f, 1e-4);
  EXPECT_NEAR(item->frame->y, 56.692913f, 1e-4);
  EXPECT_FLOAT_EQ(*item->frame->width, 72.0f);
  EXPECT_EQ(*item->frame->height, 0.0f);
  // The offset is added on top of the ink's own position, at 36 per unit.
  ink.offset_x = 1.0f;
  EXPECT_NEAR(convert::ink_item(ink, true)->frame->x, 28.346457f + 36.0f, 1e-4);
  // Without the page flag the item still exists but carries no frame.
  EXPECT_FALSE(convert::ink_item(ink, false)->frame);

  rd::Ink nan_ink;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  nan_ink.strokes.push_back({{{nan, nan}}, std::nullopt, 35, std::nullopt, std::nullopt});
  // Ink without a single finite point has no extent, so no item is made at all.
  EXPECT_FALSE(convert::ink_item(nan_ink, true));

  // Groups: 64 levels below the top still count, deeper ones do not.
  auto deep = [&](std::size_t levels) {
    // Wraps the strokes in the given number of groups. Each group has one child, so the pointer
    // stays valid while the chain grows.
    rd::Ink top;
    rd::Ink* at = &top;
    for (std::size_t i = 0; i < levels; ++i) {
      at->group = true;
      at->children.emplace_back();
      at = &at->children.back();
    }
    *at = ink;
    return top;
  };
  // 65 groups around the strokes still give an item; one more puts them out of reach.
  EXPECT_TRUE(convert::ink_item(deep(65), true));
  EXPECT_FALSE(convert::ink_item(deep(66), true));
}

// The same message comes once with a page and once without. The page name becomes part of the
// text, so the two must not be merged and have different codes.
TEST(Reports, PageReportsNameTheirPage) {
  warn::Warnings w;
  convert::report({{"bad node", std::string("Plan")}, {"bad node", std::nullopt}}, w);
  ASSERT_EQ(w.list().size(), 2u);
  EXPECT_EQ(w.list()[0].code, "onenote.parser.pageWarning");
  EXPECT_EQ(w.list()[0].text, "Page \"Plan\": bad node");
  EXPECT_EQ(w.list()[1].code, "onenote.parser.warning");
}

}  // namespace
