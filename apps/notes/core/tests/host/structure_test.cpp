/*
 * Drives changes to the notebook tree through the host: creating, renaming, moving, colouring,
 * deleting and purging nodes, with undo and redo. After a change the tests take the queued effects
 * and compare their kinds and documents in order, since that queue is what gets stored. Failing
 * calls are checked for their error code and for leaving the queue empty. Tests call take_effects
 * before the step they look at, because effects pile up until they are taken.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::add_page;
using testing::make_host;
using Kind = PersistEffect::Kind;

struct Book : testing::World {
  std::string title(const std::string& node) { return book().doc.get_node(node)->title; }
};

// Keeps the kind and the document of each effect and drops its bytes, so that an expected queue
// can be written as a short list.
std::vector<std::pair<Kind, std::string>> shape(const std::vector<PersistEffect>& fx) {
  std::vector<std::pair<Kind, std::string>> out;
  for (const auto& e : fx) out.emplace_back(e.kind, e.doc);
  return out;
}

TEST(HostStructure, CreatePageQueuesNotebookThenPage) {
  Book w;
  auto none = w.h.create_page("nb-none", w.section, std::nullopt, "P");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "unknown_notebook");
  // A refused call queues nothing. It also shows that the fixture hands over a host whose queue is
  // already empty.
  EXPECT_TRUE(w.h.effects().empty());

  auto page = w.h.create_page(w.nb, w.section, std::nullopt, "P");
  ASSERT_TRUE(page) << page.error().to_string();
  // The id is "pg-" and 16 lower-case hex digits, 3 + 16 = 19 characters. The search two lines
  // below starts at index 3 to skip the prefix.
  ASSERT_EQ(page->doc_id.size(), 19u);
  EXPECT_EQ(page->doc_id.substr(0, 3), "pg-");
  EXPECT_EQ(page->doc_id.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  // The notebook's update, which holds the node naming the page, is queued before the page's own.
  EXPECT_EQ(shape(w.h.take_effects()),
            (std::vector<std::pair<Kind, std::string>>{{Kind::Append, w.nb}, {Kind::Append, page->doc_id}}));
  EXPECT_TRUE(w.book().slots.at(page->doc_id).is_open());
  EXPECT_TRUE(w.book().index.count(page->doc_id));
  auto opened = w.h.open_page(page->doc_id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->title, "P");
  // The page is already open, so opening it again reads but stores nothing.
  EXPECT_TRUE(w.h.take_effects().empty());
  auto bad = w.h.create_page(w.nb, "0@1", std::nullopt, "P");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "unknown_node");
}

TEST(HostStructure, RenameSectionAndNeverStoredPage) {
  Book w;
  ASSERT_TRUE(w.h.rename(w.nb, w.section, "Renamed"));
  // A section has no document of its own; its title lives in the notebook, hence a single effect.
  EXPECT_EQ(shape(w.h.take_effects()), (std::vector<std::pair<Kind, std::string>>{{Kind::Append, w.nb}}));
  EXPECT_EQ(w.title(w.section), "Renamed");

  // A page node whose document never arrived gets one, from the genesis.
  auto node = add_page(w.h, w.nb, w.section, "Old");
  w.h.take_effects();
  ASSERT_TRUE(w.h.rename(w.nb, node.node, "New"));
  // Renaming a page writes to two places: the title on the node and the title inside the document.
  EXPECT_EQ(shape(w.h.take_effects()),
            (std::vector<std::pair<Kind, std::string>>{{Kind::Append, w.nb}, {Kind::Append, node.doc_id}}));
  EXPECT_EQ(w.book().slots.at(node.doc_id).open->title(), "New");
  EXPECT_TRUE(w.book().dirty.count(node.doc_id));

  // The same page switched to canvas; the bad ids.
  auto other = add_page(w.h, w.nb, w.section, "Canvas");
  w.h.take_effects();
  ASSERT_TRUE(w.h.set_canvas(other.doc_id, true));
  EXPECT_TRUE(w.book().slots.at(other.doc_id).open->meta().canvas);
  // The canvas flag is kept in the page alone, so the notebook is not written, unlike with a
  // rename.
  EXPECT_EQ(shape(w.h.take_effects()), (std::vector<std::pair<Kind, std::string>>{{Kind::Append, other.doc_id}}));
  EXPECT_EQ(w.h.set_canvas("pg-none", true).error().code(), "unknown_doc");
  // A notebook's id is known but is not a page, so the answer is bad_request and not unknown_doc.
  auto nb_id = w.h.set_canvas(w.nb, true);
  ASSERT_FALSE(nb_id);
  EXPECT_EQ(nb_id.error().code(), "bad_request");
  EXPECT_EQ(nb_id.error().to_string(), w.nb + " is a notebook");
  // The refused call must not leave a page slot behind under the notebook's id.
  EXPECT_FALSE(w.book().slots.count(w.nb));
}

TEST(HostStructure, UndoRedoOfMovesTagsAndColours) {
  Book w;
  std::string a = *w.h.create_section(w.nb, std::nullopt, std::nullopt, "A");
  std::string b = *w.h.create_section(w.nb, std::nullopt, std::nullopt, "B");
  // Fetches the tree anew on each call, so it shows the state after the latest move or undo.
  // Titles of the top level are enough here.
  auto order = [&] {
    std::vector<std::string> out;
    auto tree = w.h.tree(w.nb);
    for (const auto& n : *tree) out.push_back(n.title);
    return out;
  };
  ASSERT_EQ(order(), (std::vector<std::string>{"S", "A", "B"}));
  // Starting from S, A, B, moving B to 0 gives B, S, A; moving A to 0 then gives A, B, S.
  ASSERT_TRUE(w.h.move_node(w.nb, b, std::nullopt, 0));
  ASSERT_TRUE(w.h.move_node(w.nb, a, std::nullopt, 0));
  ASSERT_EQ(order(), (std::vector<std::string>{"A", "B", "S"}));
  w.h.take_effects();
  // The star reads the bool inside the result: true if a step was undone, false if there was none.
  // An error, such as an unknown notebook, is a separate case.
  EXPECT_TRUE(*w.h.undo(w.nb));
  EXPECT_EQ(order(), (std::vector<std::string>{"B", "S", "A"}));
  EXPECT_EQ(shape(w.h.take_effects()), (std::vector<std::pair<Kind, std::string>>{{Kind::Append, w.nb}}));
  EXPECT_TRUE(*w.h.redo(w.nb));
  EXPECT_EQ(order(), (std::vector<std::string>{"A", "B", "S"}));
  EXPECT_FALSE(*w.h.redo(w.nb));

  // Taken as a baseline, so the test doesn't depend on how many tags a new notebook starts with.
  const std::size_t builtin = w.book().doc.tags().size();
  auto tag = w.h.add_tag(w.nb, "Later", std::nullopt, std::nullopt, model_notes::TagKind::ToDo);
  ASSERT_TRUE(tag);
  ASSERT_TRUE(w.h.set_color(w.nb, a, std::string("#f00")));
  // Steps come off newest first: the colour here, then the tag, and then the move of A that redo
  // had put back on the stack.
  EXPECT_TRUE(*w.h.undo(w.nb));
  EXPECT_FALSE(w.book().doc.get_node(a)->color);
  EXPECT_EQ(w.book().doc.tags().size(), builtin + 1);
  EXPECT_TRUE(*w.h.undo(w.nb));
  EXPECT_EQ(w.book().doc.tags().size(), builtin);
  EXPECT_TRUE(*w.h.undo(w.nb));
  EXPECT_EQ(order(), (std::vector<std::string>{"B", "S", "A"}));
}

TEST(HostStructure, FirstEditOfASessionIsOneUndoStep) {
  // The notebook as stored by an earlier run.
  NotesHost first = make_host();
  std::string nb = first.create_notebook("Work")->id;
  std::string section = *first.create_section(nb, std::nullopt, std::nullopt, "S");
  // The snapshot is all that passes to the second host, much as if it had been read from storage.
  Bytes snap = *snapshot_of(first.notebooks.at(nb)->doc.doc);

  NotesHost h = NotesHost::with_peers("laptop", 3003, 4004);
  ASSERT_TRUE(h.load_doc(nb, nb, snap, {}));
  ASSERT_TRUE(h.open_notebook(nb));
  // Loaded history belongs to an earlier session and offers no step to undo.
  EXPECT_FALSE(*h.undo(nb));
  ASSERT_TRUE(h.rename(nb, section, "Renamed"));
  // The new peer is recorded along with the edit, yet undo takes the edit.
  EXPECT_EQ(h.notebooks.at(nb)->doc.device_of(3003), "laptop");
  EXPECT_TRUE(*h.undo(nb));
  EXPECT_EQ(h.notebooks.at(nb)->doc.get_node(section)->title, "S");
  EXPECT_EQ(h.notebooks.at(nb)->doc.device_of(3003), "laptop");
  // Had the device record been a step of its own, there would be one more to undo here.
  EXPECT_FALSE(*h.undo(nb));

  // A rebind's rewrites are no step either.
  ASSERT_TRUE(h.rename(nb, section, "Again"));
  ASSERT_TRUE(h.rebind_device("laptop", "dev-9"));
  EXPECT_TRUE(*h.undo(nb));
  EXPECT_EQ(h.notebooks.at(nb)->doc.get_node(section)->title, "S");
  EXPECT_EQ(h.notebooks.at(nb)->doc.device_of(3003), "dev-9");
}

TEST(HostStructure, GroupedCheckpointsUndoTogether) {
  Book w;
  Notebook& nb = w.book();
  // Steps made before group_end merge into one. C is made after it and stays a step of its own.
  nb.undo.group_start();
  ASSERT_TRUE(w.h.create_section(w.nb, std::nullopt, std::nullopt, "A"));
  ASSERT_TRUE(w.h.create_section(w.nb, std::nullopt, std::nullopt, "B"));
  nb.undo.group_end();
  ASSERT_TRUE(w.h.create_section(w.nb, std::nullopt, std::nullopt, "C"));
  EXPECT_TRUE(*w.h.undo(w.nb));
  // Undoing C leaves S, A and B. The next undo removes A and B together and leaves S; without the
  // group there would still be two.
  EXPECT_EQ(w.h.tree(w.nb)->size(), 3u);
  EXPECT_TRUE(*w.h.undo(w.nb));
  EXPECT_EQ(w.h.tree(w.nb)->size(), 1u);
}

TEST(HostStructure, PurgeDeletesDocumentsAndForgetsUndo) {
  Book w;
  // With nothing expired, the purge returns an empty list and doesn't touch the notebook.
  EXPECT_TRUE(w.h.purge_expired(w.nb)->empty());
  EXPECT_TRUE(w.h.take_effects().empty());
  auto p1 = w.h.create_page(w.nb, w.section, std::nullopt, "One");
  auto p2 = w.h.create_page(w.nb, w.section, std::nullopt, "Two");
  ASSERT_TRUE(p1 && p2);
  ASSERT_TRUE(w.h.delete_node(w.nb, w.section));
  // The bin lists the deleted section as one entry; its two pages go with it and are not listed
  // beside it.
  EXPECT_EQ(w.h.recycle_bin(w.nb)->size(), 1u);
  w.h.take_effects();
  auto purged = w.h.purge_node(w.nb, w.section);
  ASSERT_TRUE(purged) << purged.error().to_string();
  EXPECT_EQ(*purged, (std::vector<std::string>{p1->doc_id, p2->doc_id}));
  // The notebook's change goes first and the page documents are deleted after it, so the tree has
  // let go of the pages by then.
  EXPECT_EQ(shape(w.h.take_effects()), (std::vector<std::pair<Kind, std::string>>{
                                           {Kind::Append, w.nb}, {Kind::Delete, p1->doc_id}, {Kind::Delete, p2->doc_id}}));
  EXPECT_FALSE(w.book().slots.count(p1->doc_id));
  EXPECT_FALSE(w.book().index.count(p2->doc_id));
  // The purge cannot be undone into pages without documents.
  EXPECT_FALSE(*w.h.undo(w.nb));
  EXPECT_TRUE(w.h.recycle_bin(w.nb)->empty());

  // A failing model step changes nothing.
  auto again = w.h.purge_node(w.nb, w.section);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "unknown_node");
  EXPECT_TRUE(w.h.take_effects().empty());
  std::string s2 = *w.h.create_section(w.nb, std::nullopt, std::nullopt, "T");
  // Purging needs a node that is already in the bin. A live one is refused, and restore refuses it
  // with the same code.
  EXPECT_EQ(w.h.purge_node(w.nb, s2).error().code(), "not_deleted");
  EXPECT_TRUE(w.h.restore_node(w.nb, s2, std::nullopt).error().code() == "not_deleted");
}

TEST(HostStructure, NotebookHeaderAndReads) {
  Book w;
  ASSERT_TRUE(w.h.rename_notebook(w.nb, "Home"));
  ASSERT_TRUE(w.h.set_notebook_color(w.nb, std::string("#00f")));
  EXPECT_EQ(w.book().doc.info().name, "Home");
  EXPECT_EQ(w.book().doc.info().color, "#00f");
  // Clears the effects of the two header edits, so that what follows shows reads alone.
  w.h.take_effects();
  ASSERT_TRUE(w.h.tree(w.nb));
  ASSERT_TRUE(w.h.recycle_bin(w.nb));
  EXPECT_TRUE(w.h.take_effects().empty());
  EXPECT_EQ(w.h.tree("nb-none").error().code(), "unknown_notebook");
  EXPECT_EQ(w.h.undo("nb-none").error().code(), "unknown_notebook");
  // Index 0 puts the group ahead of the section "S", which is why front() below is the group.
  std::string g = *w.h.create_group(w.nb, std::nullopt, 0, "G");
  ASSERT_TRUE(w.h.create_section(w.nb, g, std::nullopt, "Inner"));
  EXPECT_EQ(w.h.tree(w.nb)->front().children.size(), 1u);
}

}  // namespace
}  // namespace notes_core::host
