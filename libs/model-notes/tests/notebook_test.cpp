/*
 * Exercises a notebook document through its own calls: the header fields, the tag list, the tree
 * of groups, sections and pages, and the recycle bin. The documents are built in memory, usually
 * with a fixed peer id, changed with explicit times and read back through the same object. Where
 * those calls cannot produce a stored value, a test writes it straight into the underlying map or
 * list and commits before reading. After structural edits the tree, the page list and the bin are
 * also compared with a second reading from the reference helpers.
 */
#include <gtest/gtest.h>

#include "model_notes/common.h"
#include "model_notes/notebook_doc.h"
#include "reference.h"

namespace model_notes {
namespace {

using mavo::MavoValue;

// A new notebook named "N", created at 1999 ms. The header tests compare against both values, and
// the fixed peer keeps ids built from peer and counter repeatable.
NotebookDoc fresh(std::uint64_t peer = 1) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  EXPECT_TRUE(d.set_peer_id(peer));
  return NotebookDoc::create_in(std::move(d), "N", 1999);
}

// Collects the timestamp of each change reachable from the current heads, in the order the engine
// visits them. Returning true from the callback keeps the walk going.
std::vector<std::int64_t> stamps(mavo::MavoDoc& doc) {
  std::vector<std::int64_t> out;
  auto heads = doc.oplog_frontiers();
  std::vector<mavo::ID> ids(heads.begin(), heads.end());
  (void)doc.travel_change_ancestors(ids, [&](const auto& m) {
    out.push_back(m.timestamp);
    return true;
  });
  return out;
}

// Compares serialized text rather than objects, so key order and null fields count too. The checks
// are EXPECTs: a mismatch is reported and the calling test goes on.
void expect_matches_engine(const NotebookDoc& nb) {
  EXPECT_EQ(to_json_text(nb.tree()), reference::tree_json(nb));
  EXPECT_EQ(reference::pages_text(nb.pages()), reference::pages_text(reference::pages(nb)));
  EXPECT_EQ(to_json_text(nb.recycle_bin()), reference::bin_json(nb));
}

TEST(NotebookHeader, CreateInfoAndJson) {
  NotebookDoc nb = fresh();
  NotebookInfo info = nb.info();
  EXPECT_EQ(info, (NotebookInfo{"N", std::nullopt, 1, 1999}));
  EXPECT_EQ(to_json_text(info), R"({"name":"N","color":null,"formatVersion":1,"created":1999})");
  // Creation leaves exactly one change. Its stamp is in whole seconds, so 1999 ms becomes 1 and
  // not 2, while the header keeps the full 1999.
  EXPECT_EQ(stamps(nb.doc), std::vector<std::int64_t>{1});
  auto tags = nb.tags();
  ASSERT_EQ(tags.size(), 11u);
  EXPECT_EQ(tags[0], (TagDef{"todo", TagKind::ToDo, "", "checkbox", std::nullopt}));
  EXPECT_EQ(tags[10], (TagDef{"highlight", TagKind::Highlight, "", "marker", std::nullopt}));

  // With no snapshot and no updates the notebook still opens, and the reads supply the defaults:
  // empty name, version 1, created 0. The built-in tags are absent because creation writes them;
  // reading does not make them up.
  auto empty = NotebookDoc::from_bytes({}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->info(), (NotebookInfo{"", std::nullopt, 1, 0}));
  EXPECT_TRUE(empty->tags().empty());
}

// The version is read as an unsigned 32-bit number. A string, 4294967296 (one past the maximum)
// and -1 fall back to 1, 2.9 is cut to 2, and the maximum 4294967295 is kept. A missing created
// time reads as 0.
TEST(NotebookHeader, LenientFormatVersion) {
  struct Case {
    MavoValue v;
    std::uint32_t want;
  } cases[] = {{MavoValue::from("2"), 1},
               {MavoValue::from(std::int64_t{4294967296}), 1},
               {MavoValue::from(std::int64_t{-1}), 1},
               {MavoValue::from(2.9), 2},
               {MavoValue::from(std::int64_t{4294967295}), 4294967295u}};
  for (const auto& c : cases) {
    NotebookDoc nb = fresh();
    ASSERT_TRUE(nb.doc.get_map("notebook")->insert("formatVersion", c.v));
    ASSERT_TRUE(nb.doc.get_map("notebook")->delete_("created"));
    nb.doc.commit();
    EXPECT_EQ(nb.info().format_version, c.want);
    EXPECT_EQ(nb.info().created, 0);
  }
}

TEST(NotebookHeader, RenameColorPeers) {
  NotebookDoc nb = fresh();
  // An empty string is a value of its own here: the name becomes empty and the color is present
  // but empty. Only nullopt removes the color.
  ASSERT_TRUE(nb.rename_notebook("", 5000));
  ASSERT_TRUE(nb.set_notebook_color("", 5000));
  EXPECT_EQ(nb.info().color, std::string());
  ASSERT_TRUE(nb.set_notebook_color(std::nullopt, 5000));
  EXPECT_EQ(nb.info().color, std::nullopt);
  EXPECT_EQ(nb.info().name, "");

  // The result tells whether anything was written. Registering the same name again must return
  // false and leave the version vector as it was, or each repeated registration would add
  // operations to the history.
  EXPECT_EQ(nb.register_peer(7, "A"), true);
  EXPECT_EQ(get_str(*nb.doc.get_map("peers"), "7"), "A");
  auto vv = nb.doc.oplog_vv();
  EXPECT_EQ(nb.register_peer(7, "A"), false);
  EXPECT_EQ(nb.doc.oplog_vv(), vv);
  EXPECT_EQ(nb.register_peer(7, "B"), true);
  EXPECT_EQ(nb.device_of(7), "B");
  // An entry that is not a string counts as no device name, so device_of gives nothing and the
  // next registration replaces it.
  ASSERT_TRUE(nb.doc.get_map("peers")->insert("9", MavoValue::from(std::int64_t{3})));
  nb.doc.commit();
  EXPECT_EQ(nb.device_of(9), std::nullopt);
  EXPECT_EQ(nb.register_peer(9, "C"), true);
  EXPECT_EQ(nb.device_of(9), "C");
}

TEST(NotebookTags, AddUpdateAndLenientRead) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  ASSERT_TRUE(d.set_peer_id(161));
  // from_doc is used instead of create_in so that the document has no operations of this peer yet;
  // the 57 inserts below then set the counter exactly.
  NotebookDoc nb = NotebookDoc::from_doc(std::move(d));
  // Bring the peer's counter to 57.
  auto filler = *nb.doc.get_list("filler");
  for (int i = 0; i < 57; ++i) ASSERT_TRUE(filler.handler().insert(0, MavoValue::from(std::int64_t{i})));
  // The new id is made of the peer in hex and the counter before the insert: peer 161 is a1 and
  // the counter is 57, which gives t-a1-57.
  auto id = nb.add_tag("L", std::nullopt, "#fff", TagKind::Custom);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "t-a1-57");
  EXPECT_EQ(nb.tags().back(), (TagDef{"t-a1-57", TagKind::Custom, "L", std::nullopt, "#fff"}));

  // In an update, nullopt leaves a field alone and an empty string clears the icon or color. The
  // label differs: an empty label is stored as it is. So this call yields label "", icon "star"
  // and no color.
  ASSERT_TRUE(nb.update_tag("t-a1-57", "", "star", ""));
  EXPECT_EQ(nb.tags().back(), (TagDef{"t-a1-57", TagKind::Custom, "", "star", std::nullopt}));
  ASSERT_TRUE(nb.update_tag("t-a1-57", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(nb.tags().back().icon, "star");
  ASSERT_TRUE(nb.update_tag("t-a1-57", std::nullopt, "", std::nullopt));
  EXPECT_EQ(nb.tags().back().icon, std::nullopt);

  auto list = *nb.doc.get_list("tags");
  // Puts a plain string, then a map with nothing but an id, at the front of the list. The string
  // is skipped on reading and the map gets defaults, so two tags remain: "k" of kind Custom, and
  // the one added above.
  ASSERT_TRUE(list.handler().insert(0, MavoValue::from("x")));
  auto m = list.insert_container(0, mavo::MavoMap());
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->insert("id", MavoValue::from("k")));
  nb.doc.commit();
  auto tags = nb.tags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], (TagDef{"k", TagKind::Custom, "", std::nullopt, std::nullopt}));
  auto err = nb.update_tag("x", "a", std::nullopt, std::nullopt);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(), "unknown tag x");
}

// The allowed parents: groups and sections go under the root or a group, pages under a section or
// another page. A parent id that is well formed but absent and one that cannot be parsed give the
// same "unknown node" error.
TEST(NotebookTree, PlacementRules) {
  NotebookDoc nb = fresh();
  auto g = *nb.create_group(std::nullopt, std::nullopt, "G", 10);
  auto s = *nb.create_section(g, std::nullopt, "S", 10);
  auto p = *nb.create_page_with_doc(s, std::nullopt, "P", "D", 10);
  struct Case {
    NodeKind kind;
    std::optional<std::string> parent;
    const char* error;  // empty: allowed
  } cases[] = {
      {NodeKind::Page, std::nullopt, "a page cannot be placed under the notebook root"},
      {NodeKind::Page, g, "a page cannot be placed under group"},
      {NodeKind::Page, s, ""},
      {NodeKind::Page, p.node, ""},
      {NodeKind::Section, p.node, "a section cannot be placed under page"},
      {NodeKind::Group, s, "a group cannot be placed under section"},
      {NodeKind::Section, s, "a section cannot be placed under section"},
      {NodeKind::Group, g, ""},
      {NodeKind::Section, std::nullopt, ""},
      {NodeKind::Group, "99@99", "unknown node 99@99"},
      {NodeKind::Group, "nonsense", "unknown node nonsense"},
  };
  for (const auto& c : cases) {
    // The three calls return results with different value types. Mapping each value to 0 gives the
    // conditional one common type and keeps the error, which is all the table checks.
    auto r = c.kind == NodeKind::Page ? nb.create_page_with_doc(c.parent, std::nullopt, "x", std::nullopt, 20).map([](auto&&) { return 0; })
             : c.kind == NodeKind::Group ? nb.create_group(c.parent, std::nullopt, "x", 20).map([](auto&&) { return 0; })
                                          : nb.create_section(c.parent, std::nullopt, "x", 20).map([](auto&&) { return 0; });
    if (*c.error) {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error().to_string();
    }
  }
  // A kind differing only in case reads as a page but has no kind.
  auto odd = *nb.create_group(std::nullopt, std::nullopt, "odd", 30);
  auto odd_id = *nb.parse_id(odd);
  ASSERT_TRUE(nb.meta(odd_id)->insert("kind", MavoValue::from("Group")));
  nb.doc.commit();
  EXPECT_EQ(nb.kind_of(odd_id), std::nullopt);
  EXPECT_EQ(nb.node(odd_id, false).kind, NodeKind::Page);
  // Reading is lenient but editing is not: the node can be listed, yet it is refused both as a
  // parent and as the node to move, with the error of an id that does not exist.
  EXPECT_EQ(nb.create_section(odd, std::nullopt, "x", 40).error().to_string(), "unknown node " + odd);
  EXPECT_EQ(nb.move_node(odd, std::nullopt, 0, 40).error().to_string(), "unknown node " + odd);
  expect_matches_engine(nb);
}

// A page created without a document id gets one derived from its own node id: "pg-", the peer in
// hex and the node's counter. Peer 255 gives "pg-ff-" followed by that counter.
TEST(NotebookTree, FallbackPageDocAndJson) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  ASSERT_TRUE(d.set_peer_id(255));
  NotebookDoc nb = NotebookDoc::from_doc(std::move(d));
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 7);
  auto sid = *nb.parse_id(s);
  EXPECT_EQ(to_json_text(nb.tree()),
            R"([{"id":")" + s + R"(","parent":null,"kind":"section","title":"S","color":null,"pageDoc":null,"created":7,"modified":7,"children":[]}])");
  auto p = *nb.create_page_with_doc(s, std::nullopt, "P", std::nullopt, 8);
  auto pid = *nb.parse_id(p.node);
  EXPECT_EQ(p.doc_id, "pg-ff-" + std::to_string(pid.counter));
  EXPECT_EQ(to_json_text(p), R"({"node":")" + p.node + R"(","docId":")" + p.doc_id + R"("})");
  EXPECT_EQ(nb.node_of_page_doc(p.doc_id), p.node);
  EXPECT_EQ(nb.page_doc_of(pid), p.doc_id);
  EXPECT_EQ(nb.parent_of(pid), sid);
  EXPECT_EQ(nb.parent_of(sid), std::nullopt);
}

// Callers count only live siblings, while the engine's child list also holds the deleted ones.
// With A and C deleted from A B C D, live index 0 is B at engine index 1, and live index 1 is D at
// 3. An index past the end, or none, means append, which is 4.
TEST(NotebookTree, LiveIndexMapping) {
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  std::vector<std::string> k;
  for (const char* t : {"A", "B", "C", "D"}) k.push_back(nb.create_page_with_doc(s, std::nullopt, t, std::nullopt, 1)->node);
  ASSERT_TRUE(nb.delete_(k[0], 2));
  ASSERT_TRUE(nb.delete_(k[2], 2));
  auto sid = *nb.parse_id(s);
  struct Case {
    std::optional<std::uint64_t> index;
    std::uint64_t want;
  } cases[] = {{0, 1}, {1, 3}, {2, 4}, {7, 4}, {std::nullopt, 4}};
  for (const auto& c : cases) EXPECT_EQ(nb.mavo_index(sid, c.index, std::nullopt), c.want);
  auto x = nb.create_page_with_doc(s, 1, "X", std::nullopt, 3)->node;
  auto kids = nb.children_of(sid);
  // children_of includes deleted nodes, so the count is the four first pages plus X.
  ASSERT_EQ(kids.size(), 5u);
  EXPECT_EQ(kids[3].to_string(), x);  // between C and D
  expect_matches_engine(nb);
}

TEST(NotebookTree, MovesAndModified) {
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  auto sid = *nb.parse_id(s);
  std::vector<std::string> k;
  for (const char* t : {"B", "C", "D"}) k.push_back(nb.create_page_with_doc(s, std::nullopt, t, std::nullopt, 1)->node);
  // The target index is counted without the node being moved. Taking B out of B C D leaves C D, so
  // index 2 is the end and the order becomes C D B. Counting B itself would have put it before D.
  ASSERT_TRUE(nb.move_node(k[0], s, 2, 5000));
  auto kids = nb.children_of(sid);
  EXPECT_EQ(kids.back().to_string(), k[0]);
  // C is already first at this point. The move changes no position but still sets the modified
  // time.
  ASSERT_TRUE(nb.move_node(k[1], s, 0, 6000));
  EXPECT_EQ(nb.children_of(sid).front().to_string(), k[1]);
  EXPECT_EQ(nb.get_node(k[1])->modified, 6000);
  expect_matches_engine(nb);

  auto g = *nb.create_group(std::nullopt, std::nullopt, "G", 1);
  auto inner = *nb.create_section(g, std::nullopt, "I", 1);
  // The cycle check comes before the placement rules: a group under a section would be refused
  // anyway, yet the error reported is the one about moving a node under itself. The node itself
  // counts as part of its own subtree.
  EXPECT_EQ(nb.move_node(g, inner, 0, 7).error().to_string(), "a node cannot be moved under itself");
  EXPECT_EQ(nb.move_node(g, g, 0, 7).error().to_string(), "a node cannot be moved under itself");
  auto other = *nb.create_section(std::nullopt, std::nullopt, "O", 1);
  auto other_page = nb.create_page_with_doc(other, std::nullopt, "OP", std::nullopt, 1)->node;
  EXPECT_EQ(nb.move_node(s, other_page, 0, 7).error().to_string(), "a section cannot be placed under page");
  ASSERT_TRUE(nb.move_node(s, g, 0, 8));
  EXPECT_EQ(nb.parent_of(sid)->to_string(), g);
  expect_matches_engine(nb);
}

TEST(NotebookTree, RenameColorTimes) {
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  // As with the notebook color, an empty string is stored and nullopt clears. Each of these edits
  // also stamps the modified time it is given.
  ASSERT_TRUE(nb.set_color(s, "", 2));
  EXPECT_EQ(nb.get_node(s)->color, std::string());
  ASSERT_TRUE(nb.set_color(s, std::nullopt, 3));
  EXPECT_EQ(nb.get_node(s)->color, std::nullopt);
  EXPECT_EQ(nb.get_node(s)->modified, 3);
  ASSERT_TRUE(nb.rename(s, "", 4));
  // set_times writes both times as passed, negative ones included, and replaces the 4 that the
  // rename has just stamped.
  ASSERT_TRUE(nb.set_times(s, -5, 9));
  auto n = *nb.get_node(s);
  EXPECT_EQ(n.title, "");
  EXPECT_EQ(n.created, -5);
  EXPECT_EQ(n.modified, 9);
  EXPECT_EQ(nb.rename("1@1", "x", 1).error().to_string(), "unknown node 1@1");
}

TEST(RecycleBin, DeleteRestoreAndListing) {
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  auto p = nb.create_page_with_doc(s, std::nullopt, "P", "D", 1)->node;
  auto q = nb.create_page_with_doc(s, std::nullopt, "Q", "E", 1)->node;
  // P is deleted on its own before its section, so both carry a mark. Q never gets one and is in
  // the bin only through S.
  ASSERT_TRUE(nb.delete_(p, 1000));
  ASSERT_TRUE(nb.delete_(s, 2000));
  EXPECT_TRUE(nb.tree().empty());
  auto bin = nb.recycle_bin();
  ASSERT_EQ(bin.size(), 2u);
  // The bin lists the newest mark first. Each marked node has its own entry, so P is left out of
  // the children shown under S, and its parent_deleted flag tells that its section is gone too.
  EXPECT_EQ(bin[0].node.id, s);
  EXPECT_EQ(bin[0].deleted, 2000);
  EXPECT_FALSE(bin[0].parent_deleted);
  ASSERT_EQ(bin[0].node.children.size(), 1u);  // Q only
  EXPECT_EQ(bin[0].node.children[0].id, q);
  EXPECT_EQ(bin[1].node.id, p);
  EXPECT_TRUE(bin[1].parent_deleted);
  auto pages = nb.pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].in_bin && pages[1].in_bin);
  // get_node leaves out deleted children and counts Q alone; node with true as its second argument
  // keeps them and counts both.
  EXPECT_EQ(nb.get_node(s)->children.size(), 1u);
  EXPECT_EQ(nb.node(*nb.parse_id(s), true).children.size(), 2u);
  expect_matches_engine(nb);

  // A plain restore puts a node back where it was, so it needs a live parent. Q is refused for
  // another reason: it has no mark of its own to remove.
  EXPECT_EQ(nb.restore(p, 3000).error().to_string(), "the parent of " + p + " is deleted; restore it or choose a target");
  EXPECT_EQ(nb.restore(q, 3000).error().to_string(), q + " is not deleted");
  // Restoring S clears only the mark on S. P was deleted separately and stays in the bin.
  ASSERT_TRUE(nb.restore(s, 3000));
  EXPECT_EQ(nb.recycle_bin().size(), 1u);
  EXPECT_EQ(nb.get_node(s)->modified, 3000);

  auto s2 = *nb.create_section(std::nullopt, std::nullopt, "S2", 1);
  auto g = *nb.create_group(std::nullopt, std::nullopt, "G", 1);
  ASSERT_TRUE(nb.delete_(s2, 10));
  EXPECT_EQ(nb.restore_to(p, s2, 4000).error().to_string(),
            "the parent of " + s2 + " is deleted; restore it or choose a target");
  EXPECT_EQ(nb.restore_to(p, g, 4000).error().to_string(), "a page cannot be placed under group");
  EXPECT_EQ(nb.restore_to(p, "x", 4000).error().to_string(), "unknown node x");
  // restore_to moves the node and clears its mark in one call. Q is a valid target because it
  // became live again with S.
  ASSERT_TRUE(nb.restore_to(p, q, 4000));
  EXPECT_EQ(nb.parent_of(*nb.parse_id(p))->to_string(), q);
  EXPECT_EQ(nb.own_deleted(*nb.parse_id(p)), std::nullopt);
  expect_matches_engine(nb);

  // Equal times keep pre-order; a second delete moves the mark.
  auto a = nb.create_page_with_doc(s, std::nullopt, "A", std::nullopt, 1)->node;
  // B is deleted before A at the same time, so A coming first can only result from tree order. The
  // third entry is S2, whose mark of 10 is older.
  auto b = nb.create_page_with_doc(s, std::nullopt, "B", std::nullopt, 1)->node;
  ASSERT_TRUE(nb.delete_(b, 50));
  ASSERT_TRUE(nb.delete_(a, 50));
  bin = nb.recycle_bin();
  ASSERT_EQ(bin.size(), 3u);
  EXPECT_EQ(bin[0].node.id, a);
  EXPECT_EQ(bin[1].node.id, b);
  ASSERT_TRUE(nb.delete_(b, 60));
  EXPECT_EQ(nb.recycle_bin()[0].node.id, b);
  expect_matches_engine(nb);
}

// Purging returns the page document ids of the removed subtree: the descendants in pre-order, then
// the purged node itself. For P1 that is D3, D1. For the section, which has no document, it is D1,
// D3, D2.
TEST(RecycleBin, PurgeOrder) {
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  auto p1 = nb.create_page_with_doc(s, std::nullopt, "P1", "D1", 1)->node;
  nb.create_page_with_doc(s, std::nullopt, "P2", "D2", 1);
  nb.create_page_with_doc(p1, std::nullopt, "P3", "D3", 1);
  ASSERT_TRUE(nb.delete_(p1, 5));
  auto one = nb.purge_node(p1, 6);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<std::string>{"D3", "D1"}));
  // A purged node is gone for good: its id no longer parses, whereas a deleted one can still be
  // looked up.
  EXPECT_EQ(nb.parse_id(p1).error().to_string(), "unknown node " + p1);
  EXPECT_EQ(nb.purge_node(s, 6).error().to_string(), s + " is not deleted");

  NotebookDoc nb2 = fresh();
  s = *nb2.create_section(std::nullopt, std::nullopt, "S", 1);
  p1 = nb2.create_page_with_doc(s, std::nullopt, "P1", "D1", 1)->node;
  nb2.create_page_with_doc(s, std::nullopt, "P2", "D2", 1);
  nb2.create_page_with_doc(p1, std::nullopt, "P3", "D3", 1);
  ASSERT_TRUE(nb2.delete_(s, 5));
  EXPECT_EQ(*nb2.purge_node(s, 6), (std::vector<std::string>{"D1", "D3", "D2"}));
  EXPECT_EQ(nb2.node_of_page_doc("D1"), std::nullopt);
  expect_matches_engine(nb2);
}

// A mark expires once it is 60 days old, which is 60 × 86400000 = 5184000000 ms, with the exact
// boundary included. A mark later than now has not expired. The rows at both ends of the 64-bit
// range have differences that do not fit in a signed 64-bit value, so the answer must not depend
// on a plain signed subtraction.
TEST(RecycleBin, ExpiryBoundaryAndExtremes) {
  struct Case {
    std::int64_t t, now;
    bool expired;
  } cases[] = {
      {0, 5184000000, true},
      {0, 5183999999, false},
      {INT64_MAX, INT64_MAX, false},
      {INT64_MAX - 1, INT64_MIN, false},
      {INT64_MIN, INT64_MAX, true},
      {INT64_MIN, INT64_MIN + 5184000000, true},
      {INT64_MIN, INT64_MIN + 5183999999, false},
      {INT64_MAX - 5184000000, INT64_MAX, true},
      {5, -5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_expired(c.t, c.now), c.expired) << c.t << " " << c.now;

  const std::int64_t day = 86400000;
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  auto p = nb.create_page_with_doc(s, std::nullopt, "P", "D", 1)->node;
  ASSERT_TRUE(nb.delete_(s, 0));
  ASSERT_TRUE(nb.delete_(p, 50 * day));
  auto vv = nb.doc.oplog_vv();
  // One millisecond early nothing is removed, and the unchanged version vector shows that no
  // operation was written either.
  EXPECT_TRUE(nb.purge_expired(60 * day - 1)->empty());
  EXPECT_EQ(nb.doc.oplog_vv(), vv);
  // The section's mark is 60 days old and the page's only 10, but purging the section removes
  // everything below it, so the younger page goes too.
  EXPECT_EQ(*nb.purge_expired(60 * day), std::vector<std::string>{"D"});
  EXPECT_TRUE(nb.tree().empty());
  EXPECT_TRUE(nb.recycle_bin().empty());

  NotebookDoc nb2 = fresh();
  s = *nb2.create_section(std::nullopt, std::nullopt, "S", 1);
  p = nb2.create_page_with_doc(s, std::nullopt, "P", "D", 1)->node;
  ASSERT_TRUE(nb2.delete_(s, 0));
  // The reverse case: on day 59 the page's mark is 64 days old and the section's 59. Only the page
  // is purged, although its parent is itself in the bin and stays there.
  ASSERT_TRUE(nb2.delete_(p, -5 * day));
  EXPECT_EQ(*nb2.purge_expired(59 * day), std::vector<std::string>{"D"});
  EXPECT_EQ(nb2.recycle_bin().size(), 1u);
  // A mark from another device at the far end of the range.
  ASSERT_TRUE(nb2.delete_(s, INT64_MAX));
  EXPECT_TRUE(nb2.purge_expired(INT64_MIN)->empty());
}

TEST(NotebookTree, LenientKeysOfEveryKind) {
  // Each key holding each kind of stored value reads by the rules.
  NotebookDoc nb = fresh();
  auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
  auto sid = *nb.parse_id(s);
  std::vector<MavoValue> values = {MavoValue(), MavoValue::from(true), MavoValue::from(2.5),
                                   MavoValue::from(std::int64_t{3}), MavoValue::from("t"),
                                   MavoValue::from(std::vector<std::uint8_t>{1})};
  // Each of the seven keys takes six plain values and then a nested map, and each time the reading
  // must equal the reference. The key is deleted before the next round so that faults in one key
  // do not mix with another.
  for (const char* key : {"title", "created", "modified", "color", "pageDoc", "deleted", "kind"}) {
    for (const MavoValue& v : values) {
      ASSERT_TRUE(nb.meta(sid)->insert(key, v));
      nb.doc.commit();
      expect_matches_engine(nb);
      TreeNode n = nb.node(sid, true);
      (void)n;
    }
    ASSERT_TRUE(nb.meta(sid)->insert_container(key, mavo::MavoMap()));
    nb.doc.commit();
    expect_matches_engine(nb);
    ASSERT_TRUE(nb.meta(sid)->delete_(key));
    nb.doc.commit();
  }
  // The loop ended by deleting the kind, so it is set again before the last check. A fractional
  // mark is cut to whole milliseconds: 2.9 reads as 2.
  ASSERT_TRUE(nb.meta(sid)->insert("kind", MavoValue::from("section")));
  ASSERT_TRUE(nb.meta(sid)->insert("deleted", MavoValue::from(2.9)));
  nb.doc.commit();
  EXPECT_EQ(nb.own_deleted(sid), 2);
}

// Two pages may name the same document; the lookup then returns the first in tree order. X is
// created first but sits in the second section, so Y is found until S2 is moved to the front.
TEST(NotebookTree, RepeatedPageDocsFirstInPreOrder) {
  NotebookDoc nb = fresh();
  auto s1 = *nb.create_section(std::nullopt, std::nullopt, "S1", 1);
  auto s2 = *nb.create_section(std::nullopt, std::nullopt, "S2", 1);
  auto late = nb.create_page_with_doc(s2, std::nullopt, "X", "DUP", 1)->node;
  auto early = nb.create_page_with_doc(s1, std::nullopt, "Y", "DUP", 1)->node;
  EXPECT_EQ(nb.node_of_page_doc("DUP"), early);
  ASSERT_TRUE(nb.move_node(s2, std::nullopt, 0, 2));
  EXPECT_EQ(nb.node_of_page_doc("DUP"), late);
  EXPECT_EQ(nb.node_of_page_doc("none"), std::nullopt);
}

}  // namespace
}  // namespace model_notes
