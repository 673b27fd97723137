#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::add_page;
using testing::add_section;
using testing::make_host;
using testing::write_text;

// The document ids of the hits, in order.
std::vector<std::string> found(NotesHost& h, std::string_view query,
                               std::optional<std::string_view> notebook = std::nullopt, std::uint32_t limit = 50) {
  std::vector<std::string> out;
  for (const auto& hit : h.search(query, notebook, limit)) out.push_back(hit.doc_id);
  return out;
}

model_notes::NotebookDoc& nbdoc(NotesHost& h, const std::string& nb) { return **h.notebook_doc(nb); }

// A notebook "nb" with a group holding a section, and a loose section.
struct Bin {
  NotesHost h = make_host();
  std::string group, inner, loose;
  model_notes::NewPage in_group, in_loose, alone;

  Bin() {
    EXPECT_TRUE(h.create_notebook("N", std::string("nb")));
    group = *nbdoc(h, "nb").create_group(std::nullopt, std::nullopt, "G", h.now);
    inner = *nbdoc(h, "nb").create_section(group, std::nullopt, "Inner", h.now);
    EXPECT_TRUE(h.after_notebook_change("nb"));
    loose = add_section(h, "nb");
    in_group = add_page(h, "nb", inner, "Harbour in group");
    in_loose = add_page(h, "nb", loose, "Harbour in section");
    alone = add_page(h, "nb", loose, "Harbour alone");
  }

  void change(const std::function<model_notes::NotesResult<void>(model_notes::NotebookDoc&)>& f) {
    auto r = f(nbdoc(h, "nb"));
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(h.after_notebook_change("nb"));
  }
};

TEST(HostSearch, RecycleBinHidesPagesButKeepsThemIndexed) {
  // What is deleted: the page itself (none), its section or its group.
  for (const auto& [name, node] : std::vector<std::pair<const char*, std::string Bin::*>>{
           {"page itself", nullptr}, {"its section", &Bin::loose}, {"its group", &Bin::group}}) {
    SCOPED_TRACE(name);
    Bin b;
    ASSERT_EQ(found(b.h, "harbour").size(), 3u);
    // Deleting a page, its section or its group hides what lies below.
    const std::string target = node ? b.*node : b.alone.node;
    b.change([&](auto& d) { return d.delete_(target, b.h.now); });
    const auto hidden = b.h.hidden_pages();
    ASSERT_EQ(hidden.count("nb"), 1u);
    std::vector<std::string> left = found(b.h, "harbour");
    for (const auto& p : {b.in_group, b.in_loose, b.alone}) {
      const bool gone = hidden.at("nb").contains(p.doc_id);
      EXPECT_EQ(std::count(left.begin(), left.end(), p.doc_id), gone ? 0 : 1) << p.doc_id;
    }
    EXPECT_EQ(left.size() + hidden.at("nb").size(), 3u);
    EXPECT_FALSE(hidden.at("nb").empty());
    // Still indexed; back on restore.
    for (const auto& p : {b.in_group, b.in_loose, b.alone}) EXPECT_TRUE(b.h.search_index.id_of("nb", p.doc_id));
    b.change([&](auto& d) { return d.restore(target, b.h.now); });
    EXPECT_EQ(found(b.h, "harbour").size(), 3u);
    EXPECT_TRUE(b.h.hidden_pages().at("nb").empty());
  }
}

TEST(HostSearch, AcrossNotebooksAndFiltered) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("A", std::string("na")));
  ASSERT_TRUE(h.create_notebook("B", std::string("nb")));
  auto pa = add_page(h, "na", add_section(h, "na"), "Lantern");
  auto pb = add_page(h, "nb", add_section(h, "nb"), "Lanterns");
  write_text(h, "nb", pb.doc_id, "a lantern by the lantern");
  // Both match in the title; then more body matches rank first.
  EXPECT_EQ(found(h, "lantern"), (std::vector<std::string>{pb.doc_id, pa.doc_id}));
  auto hits = h.search("lantern", std::string_view("nb"), 50);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].to_json(),
            "{\"notebookId\":\"nb\",\"docId\":\"" + pb.doc_id +
                "\",\"title\":\"Lanterns\",\"titleRanges\":[[0,8]],\"snippet\":\"a lantern by the lantern\","
                "\"ranges\":[[2,9],[17,24]]}");
  EXPECT_TRUE(found(h, "lantern", std::string_view("zz")).empty());
  EXPECT_TRUE(found(h, "lantern", std::nullopt, 0).empty());
  EXPECT_EQ(found(h, "lantern", std::nullopt, 1), std::vector<std::string>{pb.doc_id});
  EXPECT_TRUE(found(h, "\"\"").empty());
  // A page of a deleted section in one notebook hides nothing in another.
  auto doc = h.notebook_doc("na");
  ASSERT_TRUE((*doc)->delete_(pa.node, h.now));
  ASSERT_TRUE(h.after_notebook_change("na"));
  EXPECT_EQ(found(h, "lantern"), std::vector<std::string>{pb.doc_id});
  // Closing a notebook drops its entries.
  ASSERT_TRUE(h.close_notebook("nb"));
  EXPECT_TRUE(found(h, "lantern").empty());
  EXPECT_FALSE(h.search_index.id_of("nb", pb.doc_id));
  EXPECT_TRUE(h.search_index.id_of("na", pa.doc_id));
  EXPECT_EQ(h.hidden_pages().size(), 1u);
}

TEST(HostSearch, EditsAndRenamesAreFoundByTheNextSearch) {
  NotesHost h = make_host();
  ASSERT_TRUE(h.create_notebook("N", std::string("nb")));
  std::string section = add_section(h, "nb");
  auto page = add_page(h, "nb", section, "Plans");
  auto other = add_page(h, "nb", section, "Other");
  EXPECT_TRUE(found(h, "quince").empty());
  // A page change only marks the page; the search indexes it first.
  write_text(h, "nb", page.doc_id, "quince jam");
  EXPECT_EQ(h.notebooks.at("nb")->dirty.count(page.doc_id), 1u);
  EXPECT_EQ(found(h, "quin"), std::vector<std::string>{page.doc_id});
  EXPECT_TRUE(h.notebooks.at("nb")->dirty.empty());
  write_text(h, "nb", other.doc_id, "more quince");
  EXPECT_EQ(found(h, "\"quince ja\""), std::vector<std::string>{page.doc_id});
  EXPECT_EQ(found(h, "quince").size(), 2u);
  // A rename is found by its new title only.
  ASSERT_TRUE(nbdoc(h, "nb").rename(page.node, "Orchard", h.now));
  ASSERT_TRUE(h.after_notebook_change("nb"));
  auto hits = h.search("orch", std::nullopt, 50);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "Orchard");
  EXPECT_TRUE(found(h, "plans").empty());
  // Closing and reopening the page keeps its entry as it was.
  ASSERT_TRUE(h.close_page(page.doc_id));
  EXPECT_EQ(found(h, "quince jam"), std::vector<std::string>{page.doc_id});
}

TEST(HostSearch, PurgedPagesLeaveTheResults) {
  Bin b;
  // Purged here: the host drops the page documents.
  b.change([&](auto& d) { return d.delete_(b.in_loose.node, b.h.now); });
  auto purged = nbdoc(b.h, "nb").purge_node(b.in_loose.node, b.h.now);
  ASSERT_TRUE(purged) << purged.error().to_string();
  ASSERT_TRUE(b.h.after_notebook_change("nb"));
  ASSERT_TRUE(b.h.drop_pages("nb", *purged));
  EXPECT_FALSE(b.h.search_index.id_of("nb", b.in_loose.doc_id));
  EXPECT_EQ(found(b.h, "harbour").size(), 2u);
  // Purged on another device: the notebook update alone takes the page out,
  // also one that was never opened here.
  auto snap = nbdoc(b.h, "nb").snapshot();
  ASSERT_TRUE(snap);
  auto replica = model_notes::NotebookDoc::from_bytes(*snap, {});
  ASSERT_TRUE(replica);
  ASSERT_TRUE(own(replica->doc, 777));
  const mavo::VersionVector from = replica->doc.oplog_vv();
  ASSERT_TRUE(replica->delete_(b.alone.node, b.h.now));
  ASSERT_TRUE(replica->purge_node(b.alone.node, b.h.now));
  auto update = replica->doc.export_(mavo::ExportMode::updates(from));
  ASSERT_TRUE(update);
  ASSERT_TRUE(b.h.import_updates("nb", *update));
  b.h.refresh();  // the index's readers settle it first
  EXPECT_FALSE(b.h.search_index.id_of("nb", b.alone.doc_id));
  EXPECT_EQ(found(b.h, "harbour"), std::vector<std::string>{b.in_group.doc_id});
}

}  // namespace
}  // namespace notes_core::host
