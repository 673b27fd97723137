/*
 * Exercises the public document and container types end to end. Most tests edit root containers of
 * an auto-committing document, read the result back through the same wrappers, and compare it with
 * values worked out by hand. Tests that exchange or branch history commit first and then pass
 * exported bytes, a version vector or frontiers to a second document or back to the first.
 */
#include "mavo/mavo.h"

#include <gtest/gtest.h>

namespace {

using mavo::MavoDoc;
using mavo::MavoList;
using mavo::MavoMap;
using mavo::MavoText;
using mavo::MavoValue;

// No peer id is set here, so tests compare contents and versions rather than fixed ids or bytes.
MavoDoc new_doc() {
  MavoDoc doc;
  doc.start_auto_commit();
  return doc;
}

TEST(Facade, MapGetGivesChildContainersAndValues) {
  MavoDoc doc = new_doc();
  MavoMap root = *doc.get_map("root");
  auto child = root.insert_container("child", MavoMap());
  ASSERT_TRUE(child) << child.error().to_string();
  ASSERT_TRUE(child->insert("k", MavoValue::from(std::int64_t{1})));
  ASSERT_TRUE(root.insert("n", MavoValue::from(2.5)));

  auto got = root.get("child");
  ASSERT_TRUE(got && *got);
  // The layers come off in order: the result, then the optional, then the variant that holds
  // either a container or a plain value.
  const auto* c = std::get_if<mavo::Container>(&**got);
  ASSERT_NE(c, nullptr);
  const auto* m = std::get_if<MavoMap>(c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id(), child->id());

  auto n = root.get("n");
  ASSERT_TRUE(n && *n);
  const auto* v = std::get_if<MavoValue>(&**n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, MavoValue::from(2.5));
  // A missing key is not an error: the result succeeds and its optional is empty.
  EXPECT_FALSE(*root.get("missing"));
}

TEST(Facade, PushContainerAppendsAtTheEnd) {
  MavoDoc doc = new_doc();
  MavoList list = *doc.get_list("ink");
  for (int i = 0; i < 3; ++i) {
    MavoMap stroke;
    // The map is filled before it belongs to any document. The deep read at the end shows that its
    // contents went along when it was pushed.
    ASSERT_TRUE(stroke.insert("i", MavoValue::from(std::int64_t{i})));
    auto pushed = list.push_container(std::move(stroke));
    ASSERT_TRUE(pushed) << pushed.error().to_string();
    EXPECT_EQ(*list.len(), static_cast<std::size_t>(i + 1));
  }
  auto deep = list.get_deep_value();
  ASSERT_TRUE(deep);
  const auto* items = deep->as_list();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ((**items).size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* m = (**items)[i].as_map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ((**m).map().at("i"), MavoValue::from(static_cast<std::int64_t>(i)));
  }
}

TEST(Facade, TextEditsReadBackAsStringAndDelta) {
  MavoDoc doc = new_doc();
  MavoText text = *doc.get_text("text");
  ASSERT_TRUE(text.insert(0, "hello world"));
  ASSERT_TRUE(text.insert(5, ","));
  ASSERT_TRUE(text.delete_(0, 1));
  ASSERT_TRUE(text.insert(0, "H\xC3\xA9"));  // positions count characters, not bytes
  // The text goes from "hello world" to "hello, world", then "ello, world", and then gets two
  // characters in front. That makes 13 characters but 14 bytes, as "é" takes two.
  EXPECT_EQ(*text.to_string(), "H\xC3\xA9" "ello, world");
  EXPECT_EQ(text.len_unicode(), 13u);
  auto delta = text.to_delta();
  ASSERT_TRUE(delta);
  // Text without styles reads as a single run, however many inserts built it.
  ASSERT_EQ(delta->size(), 1u);
  EXPECT_EQ((*delta)[0].insert, "H\xC3\xA9" "ello, world");
  EXPECT_FALSE((*delta)[0].attributes);
}

TEST(Facade, ExportedSnapshotLoadsIntoAnotherDocument) {
  MavoDoc a = new_doc();
  ASSERT_TRUE(a.get_text("text")->insert(0, "page"));
  a.commit();
  auto snapshot = a.export_(mavo::ExportMode::snapshot());
  ASSERT_TRUE(snapshot);
  MavoDoc b = new_doc();
  ASSERT_TRUE(b.import(*snapshot));
  EXPECT_EQ(*b.get_text("text")->to_string(), "page");
  // Equal versions show that importing adds no operations of the receiver's own.
  EXPECT_EQ(b.oplog_vv(), a.oplog_vv());
}

TEST(Facade, HasPendingWhileDependenciesAreMissing) {
  MavoDoc a = new_doc();
  ASSERT_TRUE(a.get_text("text")->insert(0, "one"));
  a.commit();
  auto first = a.export_(mavo::ExportMode::updates({}));
  ASSERT_TRUE(first);
  // The version is taken between the two edits, so the second export holds only " two", which
  // depends on the first.
  mavo::VersionVector after_first = a.oplog_vv();
  ASSERT_TRUE(a.get_text("text")->insert(3, " two"));
  a.commit();
  auto second = a.export_(mavo::ExportMode::updates(after_first));
  ASSERT_TRUE(second);
  MavoDoc b = new_doc();
  EXPECT_FALSE(b.has_pending());
  // The import succeeds although its dependency is absent; the change is kept as pending and not
  // applied.
  ASSERT_TRUE(b.import(*second));
  EXPECT_TRUE(b.has_pending());
  // Once the first part arrives, the waiting change is applied without being imported again, which
  // gives "one two".
  ASSERT_TRUE(b.import(*first));
  EXPECT_FALSE(b.has_pending());
  EXPECT_EQ(*b.get_text("text")->to_string(), "one two");
}

TEST(Facade, ForkedDocumentTakesEditsAtOnce) {
  MavoDoc doc = new_doc();
  ASSERT_TRUE(doc.get_text("text")->insert(0, "ab"));
  doc.commit();
  auto forked = doc.fork_at(doc.oplog_frontiers());
  ASSERT_TRUE(forked) << forked.error().to_string();
  // Auto commit is not started here, because `fork_at` has already done so.
  ASSERT_TRUE(forked->get_text("text")->insert(2, "c"));
  forked->commit();
  EXPECT_EQ(*forked->get_text("text")->to_string(), "abc");
  // The original keeps its own text, so the fork does not share state with it.
  EXPECT_EQ(*doc.get_text("text")->to_string(), "ab");
}

TEST(Facade, RevertBringsBackAnEarlierVersionAsNewChanges) {
  MavoDoc doc = new_doc();
  MavoText text = *doc.get_text("text");
  MavoList list = *doc.get_list("tags");
  ASSERT_TRUE(text.insert(0, "first draft"));
  doc.commit();
  const auto draft = doc.oplog_frontiers();
  // This removes "first " with its space, so the next insert gives "seconddraft".
  ASSERT_TRUE(text.delete_(0, 6));
  ASSERT_TRUE(text.insert(0, "second"));
  ASSERT_TRUE(list.push_container(MavoMap()));
  doc.commit();
  const auto before = doc.oplog_vv();
  auto reverted = doc.inner().revert_to(draft);
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  doc.commit();
  EXPECT_EQ(*text.to_string(), "first draft");
  // The revert covers the whole document, so the map pushed after the draft is gone from the list
  // as well.
  EXPECT_EQ(*list.len(), 0u);
  EXPECT_NE(doc.oplog_vv(), before);  // history kept, the revert added to it
}

TEST(Facade, TreeMovesAndReadsNodes) {
  MavoDoc doc = new_doc();
  mavo::MavoTree tree = *doc.get_tree("tree");
  using mavo_internal::state::TreeParentId;
  auto page = tree.handler().create_at(TreeParentId::Root(), 0);
  ASSERT_TRUE(page) << page.error().to_string();
  auto other = tree.handler().create_at(TreeParentId::Root(), 1);
  ASSERT_TRUE(other);
  // `mov_to` returns an error unless fractional indexes are enabled, so this also shows that they
  // are on for a new tree.
  ASSERT_TRUE(tree.mov_to(*other, TreeParentId::Node(*page), 0));
  EXPECT_EQ(**tree.parent(*other), TreeParentId::Node(*page));
  auto meta = tree.get_meta(*other);
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->insert("title", MavoValue::from(std::string("Page"))));
  ASSERT_TRUE(tree.delete_(*page));
  // A deleted node still counts as contained, so `contains` alone does not show that a node is
  // alive; `is_node_deleted` tells the two apart.
  EXPECT_TRUE(*tree.contains(*page));
  EXPECT_TRUE(*tree.is_node_deleted(*page));
}

}  // namespace
