/*
 * Checks what the host answers when asked about tasks, backlinks, referenced blobs and tags across
 * several open notebooks. The tests build their data through Books, which writes blocks straight
 * into an open page document and then reports the change to the host, so that the queries work on
 * current content. Most results are compared as whole lists, which makes their order part of what
 * is tested. Bin, restore and purge are run between queries to show when a page stops counting.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::make_host;
using testing::parse_json;

// Notebook ids are picked by the test, not generated, so expected strings such as "a:open" and the
// order of results can be written out in full.
struct Books {
  NotesHost h = make_host();

  // The id doubles as the name. What comes back is the id of a new section "S", because pages need
  // a parent; callers already know the notebook id.
  std::string notebook(const std::string& id) {
    auto s = h.create_notebook(id, id);
    EXPECT_TRUE(s);
    return *h.create_section(id, std::nullopt, std::nullopt, "S");
  }
  // A page holding the blocks, written as the front end would.
  std::string page(const std::string& nb, const std::string& section, const std::string& title,
                   const nlohmann::json& blocks) {
    auto p = h.create_page(nb, section, std::nullopt, title);
    EXPECT_TRUE(p);
    // The page must still be open from create_page, since slot.open is dereferenced on the next
    // line. at() throws if the page has no slot.
    auto& slot = h.notebooks.at(nb)->slots.at(p->doc_id);
    EXPECT_TRUE(slot.open->import_blocks(blocks.get<std::vector<nlohmann::json>>(), h.now));
    // import_blocks works on the document itself and bypasses the host, so the host has to be told
    // before a query is made.
    EXPECT_TRUE(h.after_page_change(nb, p->doc_id));
    return p->doc_id;
  }
  // Pages have two ids: page() returns the document id, while delete_node and restore_node want
  // the id of the tree node.
  std::string node_of(const std::string& nb, const std::string& doc) {
    return *h.notebooks.at(nb)->doc.node_of_page_doc(doc);
  }
};

// The argument ticks the first item; the second stays open. So task_list(false) yields two open
// tasks and task_list(true) one of each.
nlohmann::json task_list(bool first_checked) {
  nlohmann::json items = nlohmann::json::array();
  items.push_back({{"type", "taskItem"},
                   {"attrs", {{"checked", first_checked}}},
                   {"content", {testing::paragraph("ticked?")}}});
  items.push_back({{"type", "taskItem"}, {"attrs", {{"checked", false}}}, {"content", {testing::paragraph("open")}}});
  return nlohmann::json::array({{{"type", "taskList"}, {"content", items}}});
}

// The notebook id is put in front of the text, so that one list shows both the order of notebooks
// and the order inside a page.
std::vector<std::string> texts(const std::vector<TaskEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.notebook_id + ":" + e.text);
  return out;
}

TEST(HostQueries, TasksByFilterBinAndKind) {
  Books w;
  // Opened "b" first: the order still follows the ids.
  std::string sb = w.notebook("b");
  std::string sa = w.notebook("a");
  w.page("b", sb, "B", task_list(false));
  std::string pa = w.page("a", sa, "A", task_list(true));
  using Strings = std::vector<std::string>;
  // Notebook a has its first item ticked and gives one open task, while b gives two. Ids sort a
  // before b although b was made first.
  EXPECT_EQ(texts(w.h.tasks(TaskFilter::Open)), (Strings{"a:open", "b:ticked?", "b:open"}));
  EXPECT_EQ(texts(w.h.tasks(TaskFilter::Done)), (Strings{"a:ticked?"}));
  EXPECT_EQ(texts(w.h.tasks(TaskFilter::All)), (Strings{"a:ticked?", "a:open", "b:ticked?", "b:open"}));
  auto all = w.h.tasks(TaskFilter::All);
  EXPECT_EQ(all[0].page_title, "A");
  // The path leads through the block tree by child index: block 0 is the task list, and its child
  // 0 is the ticked item.
  EXPECT_EQ(all[0].path, (std::vector<std::uint32_t>{0, 0}));
  std::vector<std::string> keys;
  auto j = all[0].to_json();
  // Walking the keys pins the order in which they are written. A plain nlohmann::json object would
  // sort them by name and put "block" first.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Strings{"notebookId", "docId", "pageTitle", "text", "checked", "block", "tags", "path"}));

  // The bin hides a page's tasks until it is restored.
  ASSERT_TRUE(w.h.delete_node("a", w.node_of("a", pa)));
  EXPECT_EQ(texts(w.h.tasks(TaskFilter::All)), (Strings{"b:ticked?", "b:open"}));
  ASSERT_TRUE(w.h.restore_node("a", w.node_of("a", pa), std::nullopt));
  // Two tasks of a and two of b are back after the restore.
  EXPECT_EQ(w.h.tasks(TaskFilter::All).size(), 4u);

  // Tags of a to-do kind make a block a task; others do not.
  auto custom = w.h.add_tag("b", "Call", std::nullopt, std::nullopt, model_notes::TagKind::CustomToDo);
  auto important = w.h.add_tag("b", "Big", std::nullopt, std::nullopt, model_notes::TagKind::Important);
  ASSERT_TRUE(custom && important);
  nlohmann::json tagged = nlohmann::json::array();
  // Both paragraphs are plain text blocks and differ in the tag id alone, so the kind of the tag
  // decides whether the block is a task.
  tagged.push_back({{"type", "paragraph"}, {"attrs", {{"tags", {*custom}}}}, {"content", {{{"type", "text"}, {"text", "ring"}}}}});
  tagged.push_back({{"type", "paragraph"}, {"attrs", {{"tags", {*important}}}}, {"content", {{{"type", "text"}, {"text", "big"}}}}});
  w.page("b", sb, "Tagged", tagged);
  auto b_open = texts(w.h.tasks(TaskFilter::Open));
  // Counting one entry keeps the check independent of the two open tasks that the page "B" already
  // adds to this list.
  EXPECT_EQ(std::count(b_open.begin(), b_open.end(), "b:ring"), 1);
  EXPECT_EQ(std::count(b_open.begin(), b_open.end(), "b:big"), 0);

  // A filter is read from a bare string or from an object with the name as its key. The object's
  // value may be null or an empty object, but 1 is refused, and "Open" fails because the case must
  // match.
  EXPECT_TRUE(read_task_filter("open") && *read_task_filter("open") == TaskFilter::Open);
  EXPECT_TRUE(*read_task_filter(parse_json(R"({"all":null})")) == TaskFilter::All);
  EXPECT_TRUE(*read_task_filter(parse_json(R"({"done":{}})")) == TaskFilter::Done);
  EXPECT_FALSE(read_task_filter("Open"));
  EXPECT_FALSE(read_task_filter(parse_json(R"({"done":1})")));
}

// All the links go into one paragraph, so times = 2 gives two links to the same page from a single
// block. The target is a document id, not a node id.
nlohmann::json link_to(const std::string& target, int times) {
  nlohmann::json content = nlohmann::json::array();
  for (int i = 0; i < times; ++i) content.push_back({{"type", "pageLink"}, {"attrs", {{"pageId", target}}}});
  return nlohmann::json::array({{{"type", "paragraph"}, {"content", content}}});
}

TEST(HostQueries, Backlinks) {
  Books w;
  std::string sa = w.notebook("a");
  std::string sb = w.notebook("b");
  // The target starts empty because its id is generated: the link to itself can't be written
  // before the page exists.
  std::string target = w.page("a", sa, "Target", nlohmann::json::array());
  // Its own link does not count; a double link counts once.
  ASSERT_TRUE(w.h.notebooks.at("a")->slots.at(target).open->import_blocks(
      link_to(target, 1).get<std::vector<nlohmann::json>>(), 0));
  ASSERT_TRUE(w.h.after_page_change("a", target));
  std::string twice = w.page("a", sa, "Twice", link_to(target, 2));
  std::string binned = w.page("a", sa, "Binned", link_to(target, 1));
  std::string far = w.page("b", sb, "Far", link_to(target, 1));
  ASSERT_TRUE(w.h.delete_node("a", w.node_of("a", binned)));
  // Four pages link to the target: itself, Twice, Binned and Far. The self link and the binned
  // page drop out, which leaves one entry from a and then one from b.
  auto refs = w.h.backlinks(target);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].doc_id, twice);
  EXPECT_EQ(refs[0].title, "Twice");
  EXPECT_EQ(refs[0].node_id, w.node_of("a", twice));
  EXPECT_EQ(refs[1].notebook_id, "b");
  EXPECT_EQ(refs[1].doc_id, far);
  // Comparing the dumped text of an ordered_json checks the order of the keys as well as their
  // values.
  EXPECT_EQ(refs[1].to_json().dump(), nlohmann::ordered_json({{"notebookId", "b"},
                                                              {"docId", far},
                                                              {"nodeId", *refs[1].node_id},
                                                              {"title", "Far"}})
                                          .dump());
  // An unknown page id is not an error here; it has no backlinks.
  EXPECT_TRUE(w.h.backlinks("pg-none").empty());
}

TEST(HostQueries, ReferencedBlobsSortedAndPurged) {
  Books w;
  std::string s = w.notebook("a");
  auto image = [](const std::string& blob) {
    return nlohmann::json::array({{{"type", "image"}, {"attrs", {{"blob", blob}}}}});
  };
  std::string p1 = w.page("a", s, "One", image("ff"));
  w.page("a", s, "Two", image("aa"));
  std::string s2 = *w.h.create_section("a", std::nullopt, std::nullopt, "Old");
  std::string p3 = w.page("a", s2, "Three", image("ff"));
  std::string p4 = w.page("a", s2, "Four", image("cc"));
  // The section takes Three and Four into the bin. Their blobs still count, as a restore could
  // bring the pages back.
  ASSERT_TRUE(w.h.delete_node("a", s2));
  EXPECT_EQ(*w.h.referenced_blobs("a"), (std::vector<std::string>{"aa", "cc", "ff"}));
  ASSERT_TRUE(w.h.purge_node("a", s2));
  // The purge removes the last use of "cc". "ff" was used by Three as well, but One still holds
  // it, so it stays.
  EXPECT_EQ(*w.h.referenced_blobs("a"), (std::vector<std::string>{"aa", "ff"}));
  EXPECT_EQ(w.h.referenced_blobs("zz").error().code(), "unknown_notebook");
  (void)p1;
  (void)p3;
  (void)p4;
}

TEST(HostQueries, TagChanges) {
  Books w;
  w.notebook("a");
  EXPECT_EQ(w.h.add_tag("zz", "x", std::nullopt, std::nullopt, model_notes::TagKind::Idea).error().code(),
            "unknown_notebook");
  auto id = w.h.add_tag("a", "Idea", std::string("bulb"), std::nullopt, model_notes::TagKind::Idea);
  ASSERT_TRUE(id);
  // Drops the effects queued by the setup, so the count further down covers the two updates alone.
  w.h.take_effects();
  // Reads the tag afresh on each call and returns a copy. If the id is missing, a default TagDef
  // comes back and the comparisons below fail.
  auto find = [&] {
    for (const auto& t : w.h.notebooks.at("a")->doc.tags()) {
      if (t.id == *id) return t;
    }
    return model_notes::TagDef{};
  };
  // nullopt means "leave as it is": the colour changes and the icon must survive.
  ASSERT_TRUE(w.h.update_tag("a", *id, std::nullopt, std::nullopt, std::string("#fff")));
  EXPECT_EQ(find().icon, "bulb");
  // An empty string is different from nullopt: it clears the icon, while the colour set before is
  // kept.
  ASSERT_TRUE(w.h.update_tag("a", *id, std::string("Thought"), std::string(""), std::nullopt));
  auto tag = find();
  EXPECT_EQ(tag.label, "Thought");
  EXPECT_FALSE(tag.icon);
  EXPECT_EQ(tag.color, "#fff");
  // One effect for each of the two successful updates, as nothing was taken from the queue in
  // between.
  EXPECT_EQ(w.h.take_effects().size(), 2u);
  auto unknown = w.h.update_tag("a", "t-none", std::string("x"), std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "unknown_tag");
  // A refused update must leave nothing to be stored.
  EXPECT_TRUE(w.h.take_effects().empty());
}

}  // namespace
}  // namespace notes_core::host
