/*
 * Exercises two sides of UndoManager on a live document: commits whose origin is excluded from
 * undo, and the hooks that attach a value to a step. The tests append strings through type, which
 * commits after its insert, then walk the steps with undo and redo and compare the whole text. The
 * manager is attached before the first edit, and exclusion prefixes are set before the commits
 * they must catch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavo/undo_manager.h"

namespace {

using mavo::MavoDoc;
using mavo::MavoValue;
using mavo::UndoManager;
using mavo_internal::undo::UndoOrRedo;

MavoDoc new_doc(mavo::PeerID peer) {
  MavoDoc doc;
  doc.start_auto_commit();
  // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
  // returning MavoDoc cannot do.
  EXPECT_TRUE(doc.set_peer_id(peer));
  return doc;
}

void type(MavoDoc& doc, const char* s, const char* origin = nullptr) {
  mavo::MavoText t = *doc.get_text("t");
  ASSERT_TRUE(t.insert(t.len_unicode(), s));
  if (origin) {
    doc.commit_with_origin(origin);
  } else {
    doc.commit();
  }
}

TEST(FacadeUndoExclusion, AnExcludedCommitIsNoStepAndIsNeverTakenBack) {
  MavoDoc doc = new_doc(1);
  UndoManager m(doc);
  m.add_exclude_origin_prefix("sys:init");
  type(doc, "a");
  type(doc, "[init]", "sys:init/page");
  type(doc, "b");
  EXPECT_EQ(m.undo_count(), 2u);
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(*doc.get_text("t")->to_string(), "a[init]");
  ASSERT_EQ(m.undo(), true);
  // Undoing a must leave the later [init] standing, and the two redos then put a before it and b
  // after it again.
  EXPECT_EQ(*doc.get_text("t")->to_string(), "[init]");
  EXPECT_FALSE(m.can_undo());
  ASSERT_EQ(m.redo(), true);
  ASSERT_EQ(m.redo(), true);
  EXPECT_EQ(*doc.get_text("t")->to_string(), "a[init]b");
  // Other origins still make steps.
  type(doc, "c", "notes:text");
  EXPECT_EQ(m.undo_count(), 3u);
}

TEST(FacadeUndoExclusion, AnExcludedCommitRightAfterAStepStaysOutOfItsSpan) {
  MavoDoc doc = new_doc(1);
  UndoManager m(doc);
  m.set_merge_interval(100000);
  m.add_exclude_origin_prefix("sys:");
  type(doc, "x");
  type(doc, "y", "sys:fix");
  type(doc, "z");
  // z cannot merge with x across the excluded commit.
  EXPECT_EQ(m.undo_count(), 2u);
  ASSERT_EQ(m.undo(), true);
  EXPECT_EQ(*doc.get_text("t")->to_string(), "xy");
}

TEST(FacadeUndoHooks, PushValuesTravelWithTheirStepsAndMergedCommitsKeepTheirs) {
  MavoDoc doc = new_doc(1);
  UndoManager m(doc);
  std::int64_t next = 0;
  std::vector<std::pair<UndoOrRedo, std::int64_t>> pushed, popped;
  m.set_on_push([&](UndoOrRedo which, mavo_common::CounterSpan) {
    pushed.emplace_back(which, next);
    return std::optional<MavoValue>(MavoValue::from(next++));
  });
  m.set_on_pop([&](UndoOrRedo which, const MavoValue* v) {
    // -1 marks a null or non-integer value; next counts up from 0, so a hook value cannot be
    // mistaken for it.
    popped.emplace_back(which, v && v->as_i64() ? *v->as_i64() : -1);
  });
  m.set_merge_interval(100000);
  type(doc, "a");
  type(doc, "b");  // merged into the first step: no push
  ASSERT_EQ(pushed.size(), 1u);
  ASSERT_EQ(m.undo(), true);
  ASSERT_EQ(popped.size(), 1u);
  EXPECT_EQ(popped[0], std::make_pair(UndoOrRedo::Undo, std::int64_t{0}));
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[1].first, UndoOrRedo::Redo);
  ASSERT_EQ(m.redo(), true);
  // The undo popped 0 and pushed a redo step holding 1, so this redo hands back 1.
  EXPECT_EQ(popped[1], std::make_pair(UndoOrRedo::Redo, std::int64_t{1}));

  // A value set after the push replaces the hook's.
  EXPECT_TRUE(m.set_top_meta(UndoOrRedo::Undo, MavoValue::from(std::string("late"))));
  m.set_on_pop([&](UndoOrRedo, const MavoValue* v) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_string()->as_str(), "late");
  });
  ASSERT_EQ(m.undo(), true);
}

}  // namespace
