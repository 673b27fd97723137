// Trees far deeper than the nesting bound: walks stop at the bound and
// dropping the tree does not recurse.
#include <gtest/gtest.h>

#include "builders.h"

namespace {

using namespace builders;

// A walk or destructor that recursed once per level would need 20000 nested calls on these trees.
constexpr int kDepth = 20000;

// Growing vectors must move, never deep-copy.
static_assert(std::is_nothrow_move_constructible_v<Inline>);
// When a copyable element's move constructor may throw, std::vector copies the elements as it
// grows, so noexcept matters for each type that nests.
static_assert(std::is_nothrow_move_constructible_v<Paragraph>);
static_assert(std::is_nothrow_move_constructible_v<Block>);
static_assert(std::is_nothrow_move_constructible_v<drawing::Drawing>);
static_assert(std::is_nothrow_move_constructible_v<block::TableCell>);

// Builds from the inside out, so table 1 is the deepest and the table with id depth the outermost.
// Each level is moved into the next; copying would duplicate the whole tree below at every step.
Block deep_tables(int depth, NodeId innermost) {
  Block current(para(innermost, {run("deep")}));
  for (int i = 0; i < depth; ++i) {
    block::Table t;
    t.id = static_cast<NodeId>(i + 1);
    t.rows.emplace_back();
    t.rows[0].cells.emplace_back();
    t.rows[0].cells[0].blocks.push_back(std::move(current));
    current = Block(std::move(t));
  }
  return current;
}

// Every level is a paragraph holding a group that holds a text box, whose text is the next level
// down.
Block deep_text_boxes(int depth) {
  Block current(para(0));
  for (int i = 0; i < depth; ++i) {
    drawing::Drawing box = text_box(static_cast<NodeId>(2 * i + 1), {});
    box.text->blocks.push_back(std::move(current));
    std::vector<drawing::Drawing> members;
    members.push_back(std::move(box));
    Paragraph holder = para(static_cast<NodeId>(2 * i + 2));
    holder.content.emplace_back(drawing::Drawing::group(0, {}, {}, std::move(members)));
    current = Block(std::move(holder));
  }
  return current;
}

TEST(Nesting, DeepTablesAreWalkedToTheBoundAndDroppedFlat) {
  document::Document doc = document::Document::empty(style::StyleSheet{}, page::PageSetup{});
  doc.body.push_back(deep_tables(kDepth, 999999999));
  doc.next_id = 1000000000;
  EXPECT_EQ(document::paragraphs_in(doc.body).size(), 0u);
  EXPECT_EQ(doc.find_block(999999999), nullptr);
  // This table lies ten levels below the outermost one, whose id is kDepth, and so within the
  // bound. The paragraph at the very bottom is not.
  EXPECT_NE(doc.find_block(kDepth - 10), nullptr);
  EXPECT_EQ(doc.statistics().words, 0u);
  doc.fix_bookmarks();
  doc.fix_text_chains();
  std::uint64_t counter = doc.next_id;
  document::normalize_blocks(doc.body, counter);
  // The pass appends a paragraph, since a block list must not end with a table.
  EXPECT_EQ(doc.body.size(), 2u);
}

TEST(Nesting, DeepTextBoxesInGroupsAreDroppedFlat) {
  std::vector<Block> blocks;
  blocks.push_back(deep_text_boxes(kDepth));
  int drawings = 0;
  document::for_each_drawing_mut(blocks, [&](drawing::Drawing&) { ++drawings; });
  // Counts the outermost group and its text box. The text of a group member is not entered, so the
  // levels below stay unseen.
  EXPECT_EQ(drawings, 2);
}

TEST(Nesting, DeepGroupsAreDroppedFlat) {
  drawing::Drawing current = drawing::Drawing::shape(0, "rect", {}, {});
  for (int i = 0; i < kDepth; ++i) {
    std::vector<drawing::Drawing> members;
    members.push_back(std::move(current));
    current = drawing::Drawing::group(static_cast<NodeId>(i + 1), {}, {}, std::move(members));
  }
  int visited = 0;
  current.walk_mut([&](drawing::Drawing&) { ++visited; });
  // The outermost group is level 0, so levels 0 to kMaxNesting are visited.
  EXPECT_EQ(visited, model_text::kMaxNesting + 1);
}

}  // namespace
