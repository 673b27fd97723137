/*
 * Checks UndoManager through the public document types: text, map and tree edits are committed or
 * checkpointed into steps, then undone and redone while the visible value is compared. The cases
 * cover walking the whole stack, a concurrent edit from another document, the step limit, merging
 * by time, and structural tree changes. Edits reach the stack through commit,
 * record_new_checkpoint or an undo that finds them pending, so counts are read after one of these.
 */
#include "mavo/undo_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mavo::MavoDoc;
using mavo::MavoText;
using mavo::MavoValue;
using mavo::UndoManager;

MavoDoc new_doc() {
  MavoDoc doc;
  doc.start_auto_commit();
  return doc;
}

TEST(FacadeUndoManager, UndoAndRedoWalkBackAndForthThroughTheSteps) {
  MavoDoc doc = new_doc();
  UndoManager m(doc);
  MavoText text = *doc.get_text("text");
  EXPECT_FALSE(m.can_undo());
  EXPECT_EQ(m.undo(), false);

  const char* parts[] = {"hello", " world", "!"};
  // expected[i] is the text after i steps, so the undo loop runs from 2 down to 0 and the redo
  // loop from 1 up to 3.
  std::string expected[] = {"", "hello", "hello world", "hello world!"};
  for (const char* p : parts) {
    ASSERT_TRUE(text.insert(text.len_unicode(), p));
    doc.commit();
  }
  EXPECT_EQ(m.undo_count(), 3u);
  for (int i = 2; i >= 0; --i) {
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(*text.to_string(), expected[i]);
  }
  EXPECT_FALSE(m.can_undo());
  EXPECT_TRUE(m.can_redo());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(m.redo(), true);
    EXPECT_EQ(*text.to_string(), expected[i]);
  }
  EXPECT_EQ(m.redo(), false);

  // A remote edit stays when the local one is undone.
  MavoDoc other = new_doc();
  // The two documents must write under different peer ids, because an operation's id is its peer
  // and a counter; adding 1 rules out a clash.
  ASSERT_TRUE(other.set_peer_id(doc.peer_id() + 1));
  ASSERT_TRUE(other.import(*doc.export_(mavo::ExportMode::snapshot())));
  ASSERT_TRUE(other.get_text("text")->insert(0, ">"));
  other.commit();
  // Exporting from doc's own version sends what it lacks, here the insert of ">".
  ASSERT_TRUE(doc.import(*other.export_(mavo::ExportMode::updates(doc.oplog_vv()))));
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(*text.to_string(), ">hello world");
}

TEST(FacadeUndoManager, ANewManagerKeepsTheLastHundredSteps) {
  MavoDoc doc = new_doc();
  UndoManager m(doc);
  mavo::MavoMap map = *doc.get_map("m");
  // 101 commits are one more than the limit, so the oldest step is dropped and 100 remain.
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(map.insert("k", MavoValue::from(std::int64_t{i})));
    doc.commit();
  }
  EXPECT_EQ(m.undo_count(), 100u);
  m.set_max_undo_steps(3);
  EXPECT_EQ(m.undo_count(), 100u);  // trimmed at the next checkpoint
  ASSERT_TRUE(map.insert("k", MavoValue::from(std::int64_t{101})));
  ASSERT_TRUE(m.record_new_checkpoint());
  EXPECT_EQ(m.undo_count(), 3u);
}

TEST(FacadeUndoManager, CheckpointsPendingEditsAndMergeInterval) {
  struct Case {
    const char* name;
    std::int64_t interval_ms;
    std::size_t steps;
    const char* after_undo;
  };
  // With interval 0, c becomes a third step and one undo gives "ab"; with 3,600,000 ms a, b and c
  // share one step and one undo empties the text.
  for (const Case& c :
       {Case{"every checkpoint its own step", 0, 2, "ab"}, Case{"within an hour one step", 3'600'000, 1, ""}}) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = new_doc();
    UndoManager m(doc);
    m.set_merge_interval(c.interval_ms);
    MavoText text = *doc.get_text("text");
    ASSERT_TRUE(text.insert(0, "a"));
    EXPECT_EQ(m.undo_count(), 0u);  // not committed yet
    ASSERT_TRUE(m.record_new_checkpoint());
    EXPECT_EQ(m.undo_count(), 1u);
    ASSERT_TRUE(text.insert(1, "b"));
    ASSERT_TRUE(m.record_new_checkpoint());
    EXPECT_EQ(m.undo_count(), c.steps);
    // An edit not yet committed is taken back by the next undo, with the
    // step it merges into.
    ASSERT_TRUE(text.insert(2, "c"));
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(*text.to_string(), c.after_undo);
  }
}

// The nesting of a tree's nodes, "[]" per node around its children.
std::string shape(const MavoValue& nodes) {
  std::string out;
  // Recurses into the children list, so a root holding one leaf gives "[[]]" and two leaf roots
  // give "[][]". A node without a children key makes at throw.
  for (const MavoValue& n : **nodes.as_list()) out += "[" + shape((**n.as_map()).map().at("children")) + "]";
  return out;
}

// Undoing a deletion brings the nodes back under new ids: compared by shape.
TEST(FacadeUndoManager, TreeStructureEditsComeBack) {
  MavoDoc doc = new_doc();
  mavo::MavoTree tree = *doc.get_tree("pages");
  using mavo_internal::state::TreeParentId;
  auto section = tree.handler().create_at(TreeParentId::Root(), 0);
  auto page = tree.handler().create_at(TreeParentId::Root(), 1);
  ASSERT_TRUE(section && page);
  doc.commit();
  // Attached after the two nodes are committed, so the steps walked back are the deletion and then
  // the move, ending at two roots.
  UndoManager m(doc);
  auto now = [&] { return shape(*tree.get_deep_value()); };
  ASSERT_TRUE(tree.mov_to(*page, TreeParentId::Node(*section), 0));
  ASSERT_TRUE(m.record_new_checkpoint());
  ASSERT_TRUE(tree.delete_(*section));
  ASSERT_TRUE(m.record_new_checkpoint());
  EXPECT_EQ(now(), "");

  const char* expected[] = {"[[]]", "[][]"};
  for (const char* e : expected) {
    ASSERT_EQ(m.undo(), true);
    EXPECT_EQ(now(), e);
  }
  ASSERT_EQ(m.redo(), true);
  EXPECT_EQ(now(), "[[]]");
  ASSERT_EQ(m.redo(), true);
  EXPECT_EQ(now(), "");
}

}  // namespace
