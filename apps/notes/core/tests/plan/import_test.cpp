// The import driver on real files, through the wire's frames.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixture_writer.h"
#include "notes_convert/onenote.h"
#include "notes_convert/pm.h"
#include "onenote_reader/one_ids.h"
#include "notes_core/plan/frame.h"
#include "notes_core/plan/wire.h"

#ifndef __EMSCRIPTEN__
#include <unistd.h>

#include <filesystem>
#endif

namespace notes_core::plan {
namespace {

using convert::build_import;
using nlohmann::json;

const std::string kSrc = VELKORA_SOURCE_DIR;
const std::string kOneNote = std::string(VELKORA_SHARED_DATA) + "/onenote/";

// A file that can't be opened fails the expectation but still returns, with no bytes, so expect
// follow-on failures from the import after it.
Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lists pages depth first through sections and groups, then the single page if there is one. The
// OneNote tests rely on this order, since they compare each docId with the next value of a fresh
// PageIds. The pointers lead into the plan's own vectors, so they hold only while the plan lives
// and its lists are not changed.
const std::vector<PlanPage*> pages_of(ImportPlan& plan) {
  std::vector<PlanPage*> out;
  std::vector<std::vector<PlanItem>*> todo{&plan.items};
  std::function<void(std::vector<PlanItem>&)> rec = [&](std::vector<PlanItem>& items) {
    for (auto& it : items) {
      if (auto* s = std::get_if<PlanItem::Section>(&it.value)) {
        for (auto& p : s->pages) out.push_back(&p);
      } else {
        // std::get throws when the item is not a group, so a further kind of item would stop the
        // test here instead of having its pages silently left out.
        rec(std::get<PlanItem::Group>(it.value).items);
      }
    }
  };
  rec(plan.items);
  if (plan.page) out.push_back(&*plan.page);
  return out;
}

// The blob ids the plan names, in order: each page's blocks, then its
// canvas items.
std::vector<std::string> named_blobs(ImportPlan& plan) {
  // One BlobRefs serves all pages, so a picture used on two of them is named once, at its first
  // place.
  BlobRefs refs;
  for (PlanPage* p : pages_of(plan)) {
    blob_refs(json(p->blocks), refs);
    for (const auto& item : p->items) {
      if (item.blob) refs.add(*item.blob);
    }
  }
  return refs.ids;
}

// Imports through the wire, checks the frame against the plan, and returns
// the plan read back from the frame.
ImportPlan import_framed(std::string_view kind, const std::string& name, const Bytes& bytes, std::uint64_t seed = 0,
                         const std::string& context = "{}") {
  // The name goes through dump() so that quotes and backslashes, as in a/b\c.d.md, are escaped.
  // The context is put in as it stands and must already be JSON.
  std::string req = R"({"kind":")" + std::string(kind) + R"(","fileName":)" + json(name).dump() +
                    ",\"seed\":" + std::to_string(seed) + ",\"context\":" + context + "}";
  auto frame = convert::wire::import_file(req, bytes);
  EXPECT_TRUE(frame) << (frame ? "" : frame.error());
  // ASSERT macros return void and can't be used in a function that returns a plan. An empty plan
  // goes back instead, and the caller's own checks fail on it.
  if (!frame) return {};
  auto decoded = decode_frame(*frame);
  EXPECT_TRUE(decoded);
  auto plan = read_import_plan(decoded->json);
  EXPECT_TRUE(plan) << (plan ? "" : plan.error().message);
  if (!plan) return {};
  // Writing the plan again must give the same text, which shows that reading dropped nothing and
  // that the key order is fixed.
  EXPECT_EQ(to_json_text(*plan), decoded->json);
  // Records carry no ids in the frame; a record belongs to the blob that the plan names at the
  // same position. blob_id works the id out from the bytes alone, so comparing the two lists
  // catches a missing, extra, repeated or misplaced record.
  std::vector<std::string> record_ids;
  for (const auto& r : decoded->records) record_ids.push_back(notes_convert::pm::blob_id(r));
  EXPECT_EQ(named_blobs(*plan), record_ids) << name;
  // *plan is not the name of a local, so without the move the whole plan would be copied.
  return std::move(*plan);
}

TEST(BuildImport, Markdown) {
  auto plan = import_framed("markdown", "notes/every_block.md", load(kSrc + "/libs/notes-convert/tests/data/every_block.md"));
  ASSERT_TRUE(plan.page);
  EXPECT_EQ(plan.page->title, "Every <block>");
  EXPECT_EQ(plan.page->level, 0);
  // A single-page import carries no page id; the OneNote tests below are the ones that expect ids.
  EXPECT_FALSE(plan.page->docId);
  EXPECT_EQ(plan.page->blocks.front()["type"], "heading");  // the level-2 heading stays
  EXPECT_TRUE(plan.items.empty());
  // The lone page counts although no section holds it.
  EXPECT_EQ(plan.stats.pages, 1u);
  EXPECT_EQ(plan.stats.sections, 0u);
}

TEST(BuildImport, PageTitles) {
  struct Case {
    const char* kind;
    const char* name;
    const char* text;
    const char* title;
    const char* first_type;
  };
  // A leading level-1 heading becomes the title, trimmed, and leaves the blocks, so the paragraph
  // comes first. With only a level-2 heading the file name serves: a/b\Name.x.md loses its folders
  // at either kind of slash and only its last extension, which gives "Name.x". In HTML an h1 wins
  // over the title element.
  const Case cases[] = {
      {"markdown", "a/b\\c.d.md", "#  Head  \n\ntext", "Head", "paragraph"},
      {"markdown", "a/b\\Name.x.md", "## Two\n", "Name.x", "heading"},
      {"html", "x.html", "<title>T</title><p>p</p>", "T", "paragraph"},
      {"html", "x.html", "<title>T</title><h1>H</h1><p>p</p>", "H", "paragraph"},
  };
  for (const auto& c : cases) {
    auto plan = import_framed(c.kind, c.name, text_bytes(c.text));
    ASSERT_TRUE(plan.page) << c.text;
    EXPECT_EQ(plan.page->title, c.title) << c.text;
    // at() throws on a page without blocks rather than reading past the end.
    EXPECT_EQ(plan.page->blocks.at(0)["type"], c.first_type) << c.text;
  }
}

TEST(BuildImport, HtmlFile) {
  auto plan = import_framed("html", "every_block.html", load(kSrc + "/libs/notes-convert/tests/data/every_block.html"));
  ASSERT_TRUE(plan.page);
  EXPECT_EQ(plan.page->title, "Every <block>");
  EXPECT_EQ(plan.stats.pages, 1u);
}

TEST(BuildImport, ImagesAndAttachmentsCounted) {
  // Two pictures and a file as data URIs; "image" without the slash is a file.
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const std::string gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  std::string html = "<p><img src=\"" + png + "\"><img src=\"" + gif + "\"></p>";
  auto plan = import_framed("html", "p.html", text_bytes(html));
  // The numbers are sections, pages, images and attachments: one page outside any section, with
  // two images.
  EXPECT_EQ(plan.stats, (ImportStats{0, 1, 2, 0}));
}

TEST(BuildImport, Word) {
  for (const char* name : {"text.docx", "layout.docx"}) {
    auto plan = import_framed("docx", std::string("/home/u/") + name, load(kSrc + "/libs/fmt-docx/tests/data/" + name));
    ASSERT_TRUE(plan.page) << name;
    EXPECT_FALSE(plan.page->title.empty());
    EXPECT_EQ(plan.stats.pages, 1u);
    // named_blobs drops repeats, so the counters have to count distinct blobs and not the places
    // that show them.
    EXPECT_EQ(plan.stats.images + plan.stats.attachments, static_cast<std::uint32_t>(named_blobs(plan).size()));
  }
}

TEST(BuildImport, FailuresAreFormat) {
  // These cases call build_import itself to reach the error object and its code; import_framed
  // only expects success.
  ImportContextData ctx;
  const Bytes bad_utf8 = {0xC3, 0x28};
  auto md = build_import(ImportKind::Markdown, "a.md", bad_utf8, ctx, 0);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().code(), "format");
  EXPECT_EQ(md.error().to_string(), "the file is not valid UTF-8 text");
  auto docx = build_import(ImportKind::Docx, "a.docx", text_bytes("not a zip"), ctx, 0);
  ASSERT_FALSE(docx);
  EXPECT_EQ(docx.error().code(), "format");
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // colon is left open.
  EXPECT_EQ(docx.error().to_string().rfind("the .docx file could not be read: ", 0), 0u);
  // Shorter than the cabinet signature: the section reader refuses it.
  auto one = build_import(ImportKind::OneNote, "a.one", text_bytes("MSC"), ctx, 0);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().code(), "format");
}

// The seed alone decides the ids, so a fixed seed makes an import repeatable. SplitMix64 steps its
// state before mixing, so seed 0 works like another seed. The third value keeps its leading zero,
// so the hex part is padded to 16 digits.
TEST(PageIdsTest, SplitMix64) {
  convert::PageIds zero(0);
  EXPECT_EQ(zero.next(), "pg-e220a8397b1dcdaf");
  EXPECT_EQ(zero.next(), "pg-6e789e6aa1b965f4");
  EXPECT_EQ(zero.next(), "pg-06c45d188009454f");
  EXPECT_EQ(convert::PageIds(1).next(), "pg-910a2dec89025cc1");
}

// Folds the tree into one line that a case can hold as a literal. A section gives its name, the
// color directly behind it, and title/level for each page, as in "New Section 1#8AA8E4(Test
// Page/0;)". A group gives its name and, in square brackets, its items in the same form.
std::string describe(const std::vector<PlanItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += ", ";
    if (auto* s = std::get_if<PlanItem::Section>(&it.value)) {
      out += s->name + (s->color ? *s->color : "") + "(";
      for (const auto& p : s->pages) out += p.title + "/" + std::to_string(p.level) + ";";
      out += ")";
    } else {
      const auto& g = std::get<PlanItem::Group>(it.value);
      out += g.name + "[" + describe(g.items) + "]";
    }
  }
  return out;
}

TEST(BuildImport, OneNoteSections) {
  struct Case {
    const char* file;
    const char* tree;
    ImportStats stats;
    std::size_t warnings;
  };
  // An untitled page shows as nothing before the slash, so "(/0;/0;)" stands for two untitled
  // pages at level 0.
  const Case cases[] = {
      {"New Section 1.one", "New Section 1#8AA8E4(Test Page/0;)", {1, 1, 1, 0}, 1},
      {"New Section Group/New Section 1.one", "New Section 1#9BBBD2(Test Page 2/0;)", {1, 1, 0, 0}, 0},
      {"New Section Group/New Section 2.one", "New Section 2#AB9CB7(Test Page 3/0;Test Page 4/0;)", {1, 2, 1, 1}, 0},
      {"non-legacy/New Section 1 2.one", "New Section 1 2#8AA8E4(Test Page/0;Test Page/0;)", {1, 2, 1, 0}, 1},
      {"non-legacy/New Section 2.one", "New Section 2#F6B078(/0;/0;)", {1, 2, 0, 0}, 0},
      {"non-legacy/New Section 3.one", "New Section 3#B49EDE(/0;)", {1, 1, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    Bytes bytes = load(kOneNote + c.file);
    // The context maps a title that some of these pages have to "pg-x". The import with the
    // default context at the end of the loop must give an equal plan, ids included.
    auto plan = import_framed("oneNote", c.file, bytes, 0, R"({"titles":{"test page":"pg-x"},"tags":[]})");
    EXPECT_EQ(describe(plan.items), c.tree) << c.file;
    EXPECT_EQ(plan.stats, c.stats) << c.file;
    EXPECT_EQ(plan.warnings.size(), c.warnings) << c.file;
    EXPECT_FALSE(plan.notebook);
    EXPECT_FALSE(plan.page);
    EXPECT_TRUE(plan.tags.empty());
    // A fresh generator with the request's seed must give the same ids in page order, so each page
    // takes exactly one value.
    convert::PageIds ids(0);
    for (PlanPage* p : pages_of(plan)) EXPECT_EQ(p->docId, ids.next());
    // The request's context makes no difference to a OneNote import.
    EXPECT_EQ(import_framed("oneNote", c.file, bytes, 0), plan);
  }
}

// Custom tags shared by pages, one picture on two pages, and titles that
// differ only in case and white space, in a section of the fixture writer.
TEST(BuildImport, OneNoteTagsBlobsAndTitles) {
  namespace p = onenote_reader::prop;
  using onenote_fixture::PageBuilder;
  // This is not a complete PNG, yet the stats below count it as an image, so the import must not
  // depend on decoding it.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
  onenote_fixture::SectionBuilder sb;
  // Both pages define both tags for themselves. The first uses "Follow up" on both paragraphs and
  // the second uses one of each, so "Waiting" first comes into use on the second page.
  for (const char* title : {"Same", " SAME "}) {
    auto& pg = sb.page(title);
    std::uint32_t follow = pg.tag_definition("Follow up", 50);
    std::uint32_t wait = pg.tag_definition("Waiting", 51);
    onenote_fixture::Props plain;
    std::uint32_t a = pg.paragraph({{u"first", plain}}, {}, onenote_fixture::Props().sets(p::kNoteTagStates, {PageBuilder::tag_state(follow, 0)}));
    std::uint32_t b = pg.paragraph({{u"second", plain}}, {}, onenote_fixture::Props().sets(p::kNoteTagStates, {PageBuilder::tag_state(std::string(title) == "Same" ? follow : wait, 0)}));
    pg.place(pg.outline({pg.element({a}), pg.element({b})}));
    pg.place(pg.picture(png, ".png"));
  }
  Bytes bytes = onenote_fixture::write_packaged(sb.fixture());
  auto plan = import_framed("oneNote", "Tags.one", bytes);
  // The four definitions come down to two plan tags, numbered from 0 across the whole import and
  // not per page.
  ASSERT_EQ(plan.tags.size(), 2u);
  EXPECT_EQ(plan.tags[0], (PlanTag{"import-tag-0", "Follow up", plan.tags[0].todo}));
  EXPECT_EQ(plan.tags[1].placeholder, "import-tag-1");
  EXPECT_EQ(plan.tags[1].label, "Waiting");
  // The picture lies on two pages and counts once.
  EXPECT_EQ(plan.stats, (ImportStats{1, 2, 1, 0}));
  auto pages = pages_of(plan);
  ASSERT_EQ(pages.size(), 2u);
  const std::string first = json(pages[0]->blocks).dump();
  EXPECT_NE(first.find("\"import-tag-0\""), std::string::npos) << first;
  EXPECT_NE(json(pages[1]->blocks).dump().find("\"import-tag-1\""), std::string::npos);
  EXPECT_EQ(convert::title_key(pages[1]->title), convert::title_key(pages[0]->title));
}

// Links between the section's own pages, where two titles share a key, and
// links out of the import on two pages, whose equal warnings become one.
TEST(BuildImport, OneNoteLinksAndMergedWarnings) {
  namespace p = onenote_reader::prop;
  onenote_fixture::SectionBuilder sb;
  // A link is built from two runs: a hidden one, opened by U+FDDF, that holds the HYPERLINK code
  // with its target, and the visible word after it. Both carry the hyperlink flag; only the first
  // is hidden.
  onenote_fixture::Props field;
  field.flag(p::kHidden).flag(p::kHyperlink);
  onenote_fixture::Props linked;
  linked.flag(p::kHyperlink);
  auto link = [&](onenote_fixture::PageBuilder& pg, std::u16string target) {
    return pg.element({pg.paragraph({{u"\uFDDFHYPERLINK \"onenote:" + target + u"\"", field}, {u"go", linked}})});
  };
  auto& same = sb.page("Same");
  same.place(same.outline({link(same, u"#Elsewhere&section-id={1}")}));
  auto& upper = sb.page(" SAME ");
  upper.place(upper.outline({upper.element({upper.text("second of the two")})}));
  auto& links = sb.page("Links");
  // "%20same%20" has to be unescaped, trimmed and compared without case to find a page. "Same" and
  // " SAME " then both fit, and the checks below want the earlier one linked and the later one not
  // mentioned.
  links.place(links.outline({link(links, u"#%20same%20&section-id={2}"), link(links, u"#Nowhere")}));
  auto plan = import_framed("oneNote", "Links.one", onenote_fixture::write_packaged(sb.fixture()));
  auto pages = pages_of(plan);
  ASSERT_EQ(pages.size(), 3u);
  const std::string blocks = json(pages[2]->blocks).dump();
  EXPECT_NE(blocks.find(json{{"pageId", *pages[0]->docId}}.dump()), std::string::npos) << blocks;
  EXPECT_EQ(blocks.find(*pages[1]->docId), std::string::npos) << blocks;
  // Two links lead out of the import: "#Elsewhere" on the first page and "#Nowhere" on the third.
  // Their warnings are equal, so one remains with a count of 2.
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_EQ(plan.warnings[0].code, notes_convert::onenote::code::kLink);
  EXPECT_EQ(plan.warnings[0].text, "Links to OneNote pages outside the import were kept as text");
  EXPECT_EQ(plan.warnings[0].count, 2u);
}

#ifndef __EMSCRIPTEN__
// The frame the browser's module must give byte for byte (its node test
// compares).
TEST(BuildImport, FrameForTheModule) {
  namespace fs = std::filesystem;
  // The request names no context, which import_framed always sends, so this also shows that the
  // field may be left out.
  auto frame = convert::wire::import_file(R"({"kind":"oneNote","fileName":"New Section 1.one","seed":7})",
                                          load(kOneNote + "New Section 1.one"));
  ASSERT_TRUE(frame);
  fs::create_directories(kSrc + "/build/plan-frames");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(kSrc + "/build/plan-frames/New Section 1.one.frame", std::ios::binary)
      .write(reinterpret_cast<const char*>(frame->data()), static_cast<std::streamsize>(frame->size()));
}

// A package made with gcab from the sample notebook with its group.
TEST(BuildImport, OneNotePackage) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time from writing the same package.
  fs::path out = fs::temp_directory_path() / ("plan-" + std::to_string(::getpid()) + ".onepkg");
  // Changing directory first lets the files be named by relative paths, so the folder "New Section
  // Group" is what the package records as the group. The quotes are needed for the spaces.
  std::string cmd = "cd '" + kOneNote + "' && gcab -c '" + out.string() +
                    "' 'Open Notebook.onetoc2' 'New Section 1.one' 'New Section Group/Open Notebook.onetoc2' "
                    "'New Section Group/New Section 1.one' 'New Section Group/New Section 2.one' >/dev/null 2>&1";
  // A missing gcab also gives a nonzero status, so the test is skipped on such machines and does
  // not fail.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "gcab failed";
  Bytes bytes = load(out.string());
  fs::remove(out);
  // The path in the request need not exist. The bytes are already loaded, and the name only
  // supplies the notebook's name, without folders and extension.
  auto plan = import_framed("oneNote", "/tmp/My Notes.onepkg", bytes, 1);
  ASSERT_TRUE(plan.notebook);
  EXPECT_EQ(plan.notebook->name, "My Notes");
  EXPECT_EQ(describe(plan.items),
            "New Section 1#8AA8E4(Test Page/0;), New Section Group[New Section 1#9BBBD2(Test Page 2/0;), "
            "New Section 2#AB9CB7(Test Page 3/0;Test Page 4/0;)]");
  // Counted over the one blob list of the whole package.
  EXPECT_EQ(plan.stats, (ImportStats{3, 4, 2, 1}));
  auto pages = pages_of(plan);
  ASSERT_EQ(pages.size(), 4u);
  // One id sequence runs through the whole package, across sections and into the group; it does
  // not start again for each section.
  convert::PageIds ids(1);
  for (PlanPage* p : pages) EXPECT_EQ(p->docId, ids.next());
  EXPECT_EQ(pages[0]->docId, "pg-910a2dec89025cc1");
}
#endif

}  // namespace
}  // namespace notes_core::plan
