/*
 * Feeds JSON import plans through the parser into apply_import and checks the tree, page
 * documents, tags and queued effects that result. Most tests start from a World, whose notebook
 * already has one section and whose effects have been drained, so counts are taken relative to
 * that. The target says which notebook and parent receive the plan, or which id a notebook
 * described by the plan itself gets. Results list nodes and pages in plan order, which the checks
 * rely on when they match them by index.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "notes_core/plan/plan.h"

namespace notes_core::host {
namespace {

using testing::World;
using Kind = PersistEffect::Kind;

// A parse error is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then goes on with an empty plan.
plan::ImportPlan plan_of(const std::string& text) {
  auto p = plan::read_import_plan(text);
  EXPECT_TRUE(p) << p.error().message;
  return p ? *p : plan::ImportPlan{};
}

// A page's level sets its parent among the pages before it: levels 0, 1, 1, 2, 0 give a with
// children b and c, d below c, and e beside a. The page "deep" has level 3 but nothing before it,
// so it lands directly under its section.
TEST(HostImports, LevelsTrimmingTimesAndNodes) {
  World w;
  auto plan = plan_of(R"({"items":[
    {"kind":"section","name":"  Trip  ","pages":[
      {"title":"  a  ","level":0,"created":1000,"blocks":[{"type":"paragraph","content":[{"type":"text","text":"A"}]}]},
      {"title":"b","level":1,"created":2000,"modified":3000,"blocks":[]},
      {"title":"c","level":1,"modified":9,"blocks":[]},
      {"title":"d","level":2,"blocks":[]},
      {"title":"e","level":0,"blocks":[]}]},
    {"kind":"group","name":" G ","items":[
      {"kind":"section","name":"In1","pages":[{"title":"deep","level":3,"blocks":[]}]},
      {"kind":"section","name":"In2","color":"#abc","pages":[]}]}]})");
  auto r = w.h.apply_import(ImportTarget{w.nb, std::nullopt, std::nullopt}, std::move(plan), {});
  ASSERT_TRUE(r) << r.error().to_string();
  // Only the top items of the plan are listed, the section and the group; what lies inside them is
  // reached through their children.
  ASSERT_EQ(r->nodes.size(), 2u);
  auto& doc = w.book().doc;
  auto trip = *doc.get_node(r->nodes[0]);
  EXPECT_EQ(trip.title, "Trip");
  ASSERT_EQ(trip.children.size(), 2u);
  const auto& a = trip.children[0];
  EXPECT_EQ(a.title, "a");
  EXPECT_EQ(a.created, 1000);
  // With no modified time in the plan, the created time is used for both.
  EXPECT_EQ(a.modified, 1000);
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].title, "b");
  EXPECT_EQ(a.children[0].modified, 3000);
  EXPECT_EQ(a.children[1].title, "c");
  // The plan gives c a modified time but no created time, so the host's current time is filled in.
  EXPECT_EQ(a.children[1].created, w.h.now);
  ASSERT_EQ(a.children[1].children.size(), 1u);
  EXPECT_EQ(a.children[1].children[0].title, "d");
  EXPECT_EQ(trip.children[1].title, "e");
  auto group = *doc.get_node(r->nodes[1]);
  EXPECT_EQ(group.title, "G");
  ASSERT_EQ(group.children.size(), 2u);
  EXPECT_EQ(group.children[0].children.at(0).title, "deep");
  EXPECT_EQ(group.children[1].color, "#abc");
  ASSERT_EQ(r->pages.size(), 6u);
  // Page documents keep the planned title and times; they are stored again.
  const std::string a_doc = *a.page_doc;
  ASSERT_FALSE(w.book().slots.at(a_doc).is_open());
  EXPECT_TRUE(w.book().slots.at(a_doc).log.empty());
  auto opened = w.h.open_page(a_doc);
  ASSERT_TRUE(opened);
  auto& page = *w.book().slots.at(a_doc).open;
  // Trimming applies to the title in the tree only; the page document keeps the spaces as planned.
  EXPECT_EQ(page.title(), "  a  ");
  EXPECT_EQ(page.meta().created, 1000);
  EXPECT_EQ(page.meta().modified, 1000);
  EXPECT_NE(page.plain_text().find("A"), std::string::npos);
  // Effects: the notebook first, then the pages.
  auto fx = w.h.take_effects();
  // One effect for the notebook and at least one for each of the six pages. With the notebook
  // first, storage that stops partway has the tree before the pages it names.
  ASSERT_GE(fx.size(), 7u);
  EXPECT_EQ(fx[0].doc, w.nb);
  EXPECT_EQ(fx[1].doc, r->pages[0].doc_id);

  // The whole import is one undo step.
  EXPECT_TRUE(*w.h.undo(w.nb));
  // What remains after the undo is the section that World made.
  EXPECT_EQ(w.h.tree(w.nb)->size(), 1u);
}

// A planned document id is kept only if it is well formed and unused anywhere in the host;
// otherwise the page gets a generated "pg-" id and the import goes on.
TEST(HostImports, PlannedIdsNeverReuseAKnownDocument) {
  World w;
  std::string other = w.h.create_notebook("Other")->id;
  std::string os = *w.h.create_section(other, std::nullopt, std::nullopt, "S");
  auto binned = w.h.create_page(other, os, std::nullopt, "Bin");
  ASSERT_TRUE(w.h.delete_node(other, binned->node));
  // A stored page no tree names, and a document still waiting to be opened.
  w.book().slots.emplace("pg-slotonly", Slot::stored({}, {}));
  w.book().persist["pg-persisted"] = Persist{};
  ASSERT_TRUE(w.h.load_doc("nb-waiting", "pg-waiting", Bytes{}, {}));
  // The order matters to the checks below: first the ids already in use, then malformed ones such
  // as "a.b", and last the same free id twice.
  const std::string ids[] = {binned->doc_id, other, w.nb, "pg-slotonly", "pg-persisted", "pg-waiting", "nb-waiting",
                             "", std::string(129, 'x'), "a.b", "fine-1", "fine-1"};
  std::string pages = "[";
  for (const auto& id : ids) {
    if (pages.size() > 1) pages += ",";
    // The id is pasted into the JSON unescaped, so the list above must not hold quotes or
    // backslashes.
    pages += R"({"title":"t","docId":")" + id + R"(","blocks":[]})";
  }
  pages += "]";
  auto r = w.h.apply_import(ImportTarget{w.nb, std::nullopt, std::nullopt},
                            plan_of(R"({"items":[{"kind":"section","name":"S","pages":)" + pages + "}]}"), {});
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->pages.size(), std::size(ids));
  // Stops before the last two entries. Of the pair, the first "fine-1" keeps its id and the second
  // is then a duplicate within the same plan.
  for (std::size_t i = 0; i + 2 < std::size(ids); ++i) {
    EXPECT_NE(r->pages[i].doc_id, ids[i]) << i;
    EXPECT_EQ(r->pages[i].doc_id.substr(0, 3), "pg-") << i;
  }
  EXPECT_EQ(r->pages[std::size(ids) - 2].doc_id, "fine-1");
  EXPECT_NE(r->pages[std::size(ids) - 1].doc_id, "fine-1");
}

TEST(HostImports, TagsMergeByLabel) {
  World w;
  auto custom = w.h.add_tag(w.nb, "Work", std::nullopt, std::nullopt, model_notes::TagKind::Custom);
  ASSERT_TRUE(w.h.add_tag(w.nb, "To Do", std::nullopt, std::nullopt, model_notes::TagKind::ToDo));
  const std::size_t before = w.book().doc.tags().size();
  auto r = w.h.apply_import(ImportTarget{w.nb, std::nullopt, std::nullopt}, plan_of(R"({
    "tags":[{"placeholder":"p1","label":"Work","todo":false},
            {"placeholder":"p2","label":"To Do","todo":true},
            {"placeholder":"p3","label":"To Do","todo":true}],
    "items":[{"kind":"section","name":"S","pages":[{"title":"t","blocks":[
      {"type":"paragraph","attrs":{"tags":["p1","p2","p3"]},"content":[{"type":"text","text":"x"}]}]}]}]})"),
                            {});
  ASSERT_TRUE(r) << r.error().to_string();
  auto tags = w.book().doc.tags();
  ASSERT_EQ(tags.size(), before + 1);
  EXPECT_EQ(tags.back().label, "To Do");
  EXPECT_EQ(tags.back().kind, model_notes::TagKind::CustomToDo);
  auto opened = w.h.open_page(r->pages[0].doc_id);
  ASSERT_TRUE(opened);
  auto data = w.book().slots.at(r->pages[0].doc_id).open->index_data();
  ASSERT_EQ(data.tags.size(), 1u);
  // Placeholders are replaced in order and not merged, so the new tag's id appears twice on the
  // paragraph.
  EXPECT_EQ(data.tags[0].tags, (std::vector<std::string>{*custom, tags.back().id, tags.back().id}));
}

TEST(HostImports, TargetsAndFailures) {
  World w;
  // The plan describes no notebook of its own, so there is nothing to import into.
  auto none = w.h.apply_import(ImportTarget{}, plan_of(R"({"items":[]})"), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "this import needs a target notebook");
  auto closed = w.h.apply_import(ImportTarget{std::string("nb-x"), std::nullopt, std::nullopt}, plan_of("{}"), {});
  EXPECT_EQ(closed.error().code(), "unknown_notebook");
  auto no_parent = w.h.apply_import(ImportTarget{w.nb, std::nullopt, std::nullopt},
                                    plan_of(R"({"page":{"title":"p","blocks":[]}})"), {});
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().to_string(), "a page import needs a parent section or page");

  // A single page, with a blob; a plan with its own notebook and id.
  Bytes png{0x89, 'P', 'N', 'G'};
  auto single = w.h.apply_import(ImportTarget{w.nb, w.section, std::nullopt},
                                 plan_of(R"({"page":{"title":" One ","blocks":[]}})"), {png, png});
  ASSERT_TRUE(single) << single.error().to_string();
  // The title of a single page import keeps its spaces in the tree, unlike pages listed under a
  // section.
  EXPECT_EQ(w.book().doc.get_node(single->nodes[0])->title, " One ");
  auto fx = w.h.take_effects();
  EXPECT_EQ(testing::count_kind(fx, Kind::PutBlob, effects::blob_id(png)), 1u);
  auto own = w.h.apply_import(ImportTarget{std::nullopt, std::nullopt, std::string("nb-own")},
                              plan_of(R"({"notebook":{"name":"Mine","color":"#123"},
                                "items":[{"kind":"section","name":"S","pages":[]}]})"),
                              {});
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_EQ(own->notebook.id, "nb-own");
  EXPECT_EQ(own->notebook.info.color, "#123");
  EXPECT_EQ(own->tree.size(), 1u);
  auto j = own->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check. It is not alphabetical, so the result must be
  // built with a JSON type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"notebook", "tree", "nodes", "pages", "warnings"}));

  // Failing midway keeps what came before: the plan's own notebook stays.
  const std::size_t before = w.h.list_notebooks().size();
  // The notebook is created first, then the page fails for want of a parent. Nothing is rolled
  // back, so the list grows by one although the call returns an error.
  auto half = w.h.apply_import(ImportTarget{}, plan_of(R"({"notebook":{"name":"Half"},"page":{"title":"p","blocks":[]}})"), {});
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().code(), "bad_request");
  EXPECT_EQ(w.h.list_notebooks().size(), before + 1);
}

}  // namespace
}  // namespace notes_core::host
