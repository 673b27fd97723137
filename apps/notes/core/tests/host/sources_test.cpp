/*
 * Feeds Markdown, HTML, Word and OneNote content and pasted HTML through the host's import calls,
 * and checks what the export calls gather. Imported pages are read back through open_page or the
 * notebook tree, and the effect queue shows which blobs are to be stored. Part of the input is
 * read from data directories given by macros at build time, and the package test also runs the
 * gcab tool, skipping itself if that fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "host_fixture.h"

namespace notes_core::host {
namespace {

using testing::World;
using Kind = PersistEffect::Kind;

// The trailing slash is needed because file names are appended directly.
const std::string kOneNote = std::string(VELKORA_SHARED_DATA) + "/onenote/";

// A file that can't be opened gives empty Bytes without an error here, so a wrong path shows up
// later, in the import that receives them.
Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The page is opened first because an import may leave its slot closed, and slot.open can be read
// only once the document is loaded. open_page also tells which notebook the page lives in.
std::string page_text(NotesHost& h, const std::string& doc) {
  auto opened = h.open_page(doc);
  EXPECT_TRUE(opened) << opened.error().to_string();
  return h.notebooks.at(opened->notebook_id)->slots.at(doc).open->plain_text();
}

TEST(HostSources, ImportContextFoldsTitles) {
  World w;
  auto a = w.h.create_page(w.nb, w.section, std::nullopt, "Ärger");
  // Differs from the first title by case and by surrounding spaces. Folding must trim it and lower
  // the non-ASCII "Ä" too.
  auto b = w.h.create_page(w.nb, w.section, std::nullopt, "  ärger ");
  auto c = w.h.create_page(w.nb, w.section, std::nullopt, "ÄRGER");
  // Three spaces trim to nothing, so this page is found under the empty key.
  auto blank = w.h.create_page(w.nb, w.section, std::nullopt, "   ");
  auto binned = w.h.create_page(w.nb, w.section, std::nullopt, "Zed");
  ASSERT_TRUE(a && b && c && blank && binned);
  ASSERT_TRUE(w.h.delete_node(w.nb, binned->node));
  auto ctx = w.h.import_context(w.nb);
  ASSERT_TRUE(ctx);
  // Five pages give two entries. The three spellings share the key "ärger", where the page made
  // first wins, and the binned "Zed" is left out.
  EXPECT_EQ(ctx->titles, (std::map<std::string, std::string>{{"ärger", a->doc_id}, {"", blank->doc_id}}));
  EXPECT_EQ(ctx->tags, w.book().doc.tags());
  EXPECT_EQ(w.h.import_context("nb-none").error().code(), "unknown_notebook");
}

TEST(HostSources, PageImportsOfMarkdownHtmlAndWord) {
  World w;
  auto md = w.h.import_page(plan::ImportKind::Markdown, "notes.md", bytes_of("# Plan\n\nHello **world**\n"), w.nb,
                            w.section);
  ASSERT_TRUE(md) << md.error().to_string();
  ASSERT_EQ(md->pages.size(), 1u);
  // The bold mark covers one word of the sentence. Finding "Hello world" shows that the asterisks
  // were parsed away and that the text on both sides of the mark joins up.
  EXPECT_NE(page_text(w.h, md->pages[0].doc_id).find("Hello world"), std::string::npos);
  auto html = w.h.import_page(plan::ImportKind::Html, "page.html",
                              bytes_of("<html><body><h1>Heading</h1><p>Some <b>bold</b> text</p></body></html>"),
                              w.nb, w.section);
  ASSERT_TRUE(html) << html.error().to_string();
  EXPECT_NE(page_text(w.h, html->pages[0].doc_id).find("bold"), std::string::npos);
  auto docx = w.h.import_page(plan::ImportKind::Docx, "text.docx",
                              load(std::string(VELKORA_SOURCE_DIR) + "/libs/fmt-docx/tests/data/text.docx"), w.nb,
                              w.section);
  ASSERT_TRUE(docx) << docx.error().to_string();
  EXPECT_FALSE(page_text(w.h, docx->pages[0].doc_id).empty());
  // Three pages under the section, in import order.
  EXPECT_EQ(w.book().doc.get_node(w.section)->children.size(), 3u);
  auto closed = w.h.import_page(plan::ImportKind::Markdown, "x.md", bytes_of("x"), "nb-none", w.section);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), "unknown_notebook");
}

TEST(HostSources, OneNoteSectionIntoANotebook) {
  World w;
  // The target notebook is required for a single section. The two empty options leave the rest of
  // the placement to the host.
  auto r = w.h.import_onenote("New Section 1.one", load(kOneNote + "New Section 1.one"), w.nb, std::nullopt,
                              std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->nodes.size(), 1u);
  auto section = w.book().doc.get_node(r->nodes[0]);
  ASSERT_TRUE(section);
  // The section is named after the file, with the ".one" ending removed.
  EXPECT_EQ(section->title, "New Section 1");
  ASSERT_FALSE(r->pages.empty());
  EXPECT_EQ(section->children.at(0).title, "Test Page");
  // Each imported page gets a slot, but its document is not kept open. Code that wants the content
  // has to call open_page first.
  for (const auto& p : r->pages) EXPECT_FALSE(w.book().slots.at(p.doc_id).is_open());

  // A cabinet file begins with the four bytes MSCF. Three bytes are too short for that, and "MSCX"
  // differs in the fourth, so both count as a section and are refused for want of a target.
  for (const Bytes& bad : {Bytes{'M', 'S', 'C'}, bytes_of("MSCX and more")}) {
    auto e = w.h.import_onenote("x.one", bad, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), "a OneNote section (.one) needs a target notebook");
  }
  // "abcd" is no OneNote section either, but the missing notebook is reported: the target is
  // checked before the content can matter.
  EXPECT_EQ(w.h.import_onenote("x.one", bytes_of("abcd"), std::string("nb-none"), std::nullopt, std::nullopt)
                .error()
                .code(),
            "unknown_notebook");
}

TEST(HostSources, OneNotePackageMakesItsNotebook) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that go on at the same time from overwriting each
  // other's package.
  fs::path out = fs::temp_directory_path() / ("host-" + std::to_string(::getpid()) + ".onepkg");
  // Changing the directory first makes the paths stored in the package relative, which is what
  // shows the group folder. The quotes are needed for the spaces in the names.
  std::string cmd = "cd '" + kOneNote + "' && gcab -c '" + out.string() +
                    "' 'Open Notebook.onetoc2' 'New Section 1.one' 'New Section Group/Open Notebook.onetoc2' "
                    "'New Section Group/New Section 1.one' 'New Section Group/New Section 2.one' >/dev/null 2>&1";
  // A non-zero status also covers a machine without gcab, so the test is skipped there and does
  // not fail.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "gcab failed";
  // The bytes are read into memory before the file is removed, so nothing is left behind even if a
  // later check stops the test.
  Bytes bytes = load(out.string());
  fs::remove(out);
  NotesHost h = testing::make_host();
  auto r = h.import_onenote("My Notes.onepkg", bytes, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->notebook.info.name, "My Notes");
  // Five files make two top nodes: the lone section, and the group with its two sections. The
  // .onetoc2 files do not appear as nodes.
  ASSERT_EQ(r->tree.size(), 2u);
  EXPECT_EQ(r->tree[0].title, "New Section 1");
  EXPECT_EQ(r->tree[1].title, "New Section Group");
  EXPECT_EQ(r->tree[1].kind, model_notes::NodeKind::Group);
  EXPECT_EQ(r->tree[1].children.size(), 2u);
  EXPECT_EQ(r->pages.size(), 4u);
  EXPECT_EQ(r->notebook.pages, 4u);
  auto fx = h.take_effects();
  std::size_t blobs = 0;
  // The comparison yields a bool, which adds 1 for each PutBlob effect and 0 for the others.
  for (const auto& e : fx) blobs += e.kind == Kind::PutBlob;
  EXPECT_GE(blobs, 1u);
  // The new notebook heads the queue, ahead of the effects for its pages and blobs.
  EXPECT_EQ(fx[0].doc, r->notebook.id);
}

TEST(HostSources, PasteQueuesItsImages) {
  World w;
  // A 1x1 PNG as a data address.
  const char* png64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  auto r = w.h.paste_html(w.nb, std::string("<p>Hi</p><img src=\"data:image/png;base64,") + png64 + "\">");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->first["type"], "doc");
  auto fx = w.h.take_effects();
  // Pasting returns the content to the caller and writes no page, so the stored image is the one
  // effect.
  ASSERT_EQ(fx.size(), 1u);
  EXPECT_EQ(fx[0].kind, Kind::PutBlob);
  // For PutBlob the doc field holds the blob's id. The returned document must name that same id,
  // or the image could not be found again.
  EXPECT_NE(r->first.dump().find(fx[0].doc), std::string::npos);
  EXPECT_EQ(w.h.paste_html("nb-none", "<p>x</p>").error().code(), "unknown_notebook");
}

TEST(HostSources, ExportSources) {
  World w;
  auto image = [](const std::string& blob) {
    return nlohmann::json{{"type", "image"}, {"attrs", {{"blob", blob}}}};
  };
  auto top = w.h.create_page(w.nb, w.section, std::nullopt, "Top");
  auto sub = w.h.create_page(w.nb, top->node, std::nullopt, "Sub");
  auto subsub = w.h.create_page(w.nb, sub->node, std::nullopt, "SubSub");
  auto second = w.h.create_page(w.nb, w.section, std::nullopt, "Second");
  ASSERT_TRUE(top && sub && subsub && second);
  // The blocks go directly into the open document, without after_page_change. The export still
  // sees them, as b1 and b2 are expected below.
  ASSERT_TRUE(w.book().slots.at(top->doc_id).open->import_blocks({image("b1")}, 0));
  ASSERT_TRUE(w.book().slots.at(second->doc_id).open->import_blocks({image("b1"), image("b2")}, 0));
  std::string other = w.h.create_notebook("Other")->id;
  std::string os = *w.h.create_section(other, std::nullopt, std::nullopt, "OS");
  auto far = w.h.create_page(other, os, std::nullopt, "Far");

  auto s = w.h.section_export_source(w.nb, w.section);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(s->section);
  EXPECT_EQ(s->title, "S");
  std::vector<std::pair<std::string, int>> got;
  for (const auto& p : s->pages) got.emplace_back(p.title, p.level);
  // Pages come parent first, then their sub-pages, before the next sibling. The level is the depth
  // below the section: Top 0, Sub 1, SubSub 2, and back to 0 for Second.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"Top", 0}, {"Sub", 1}, {"SubSub", 2}, {"Second", 0}}));
  // b1 sits on two pages but is listed once.
  EXPECT_EQ(s->blobs, (std::vector<std::string>{"b1", "b2"}));
  // The title map reaches beyond the exported section: Far belongs to another notebook.
  EXPECT_EQ(s->titles.at(far->doc_id), "Far");

  // A page node: the page at 0, its sub-pages from 1.
  auto from_page = w.h.section_export_source(w.nb, top->node);
  ASSERT_TRUE(from_page);
  ASSERT_EQ(from_page->pages.size(), 3u);
  EXPECT_EQ(from_page->pages[0].level, 0);
  EXPECT_EQ(from_page->pages[1].level, 1);

  std::string empty = *w.h.create_section(w.nb, std::nullopt, std::nullopt, "Empty");
  auto e = w.h.section_export_source(w.nb, empty);
  ASSERT_TRUE(e);
  // A section without pages still exports one page, which carries the section's title and an empty
  // document.
  ASSERT_EQ(e->pages.size(), 1u);
  EXPECT_EQ(e->pages[0].title, "Empty");
  EXPECT_EQ(e->pages[0].doc, nlohmann::json::parse(R"({"content":[],"type":"doc"})"));
  std::string group = *w.h.create_group(w.nb, std::nullopt, std::nullopt, "G");
  auto g = w.h.section_export_source(w.nb, group);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().code(), "bad_request");
  EXPECT_EQ(g.error().to_string(), group + " is a section group, not a section");

  // A page export titles the page by its node.
  ASSERT_TRUE(w.book().slots.at(sub->doc_id).open->set_title("Inner title", 0));
  auto p = w.h.page_export_source(sub->doc_id);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->section);
  ASSERT_EQ(p->pages.size(), 1u);
  EXPECT_EQ(p->pages[0].title, "Sub");
  EXPECT_EQ(p->title, "Sub");
  // A notebook's id is no page either, and it gets the same code as an id that doesn't exist.
  EXPECT_EQ(w.h.page_export_source(w.nb).error().code(), "unknown_doc");
  EXPECT_EQ(w.h.page_export_source("pg-none").error().code(), "unknown_doc");
}

}  // namespace
}  // namespace notes_core::host
