// Sections written in both layouts by the fixture writer read back into the
// reader's objects.
#include <gtest/gtest.h>

#include "fixture_writer.h"
#include "onenote_reader/one_ids.h"
#include "onenote_reader/reader.h"
#include "onenote_reader/store.h"

namespace {

using namespace onenote_fixture;
namespace p = onenote_reader::prop;
using onenote_reader::Content;
using onenote_reader::PageContent;

enum class Layout { Packaged, RevisionStore };

// Takes the same fixture through either writer, so a test body can compare both layouts against
// one set of expected values.
Bytes write(const Fixture& f, Layout l) {
  return l == Layout::Packaged ? write_packaged(f) : write_revision_store(f);
}

// Each TEST_P on this class runs once for each layout, with GetParam() naming the one to write.
class BothLayouts : public ::testing::TestWithParam<Layout> {};

INSTANTIATE_TEST_SUITE_P(Layouts, BothLayouts, ::testing::Values(Layout::Packaged, Layout::RevisionStore));

// Builds one section holding each kind of content that the first test reads back, so the values
// here and the expectations there must change together. Nodes are made from the inside out: a call
// such as element() takes the ids that earlier calls returned.
Fixture rich_section() {
  SectionBuilder sb;
  sb.color = 0x00336699;
  auto& pg = sb.page("  Plan  ");
  pg.level = 2;
  // FILETIME counts 100 ns steps from 1601, and 11644473600 is the number of seconds from 1601 to
  // 1970. The page must therefore read back as created at Unix time 1'700'000'000.
  pg.created_filetime = (11644473600ULL + 1'700'000'000ULL) * 10'000'000ULL;
  // This 32-bit time counts seconds from 1980, so the reader has to add 315532800, the seconds
  // from 1970 to 1980.
  pg.modified_time32 = 1'000'000'000u;
  Props bold;
  bold.flag(p::kBold).text(p::kFont, "Calibri").uint(p::kFontSize, 22).uint(p::kFontColor, 0x000000FF);
  Props link_field;
  link_field.flag(p::kHidden).flag(p::kHyperlink);
  Props link_text;
  link_text.flag(p::kHyperlink);
  std::uint32_t def = pg.tag_definition("To Do", 3);
  Props tagged;
  // The state value 1 is what the test later sees as completed().
  tagged.sets(p::kNoteTagStates, {PageBuilder::tag_state(def, 1)});
  // Three runs of 6, 32 and 4 characters: plain text, a hidden field that carries the link target,
  // and the visible link text. The field starts with the marker U+FDDF, which counts as one of its
  // 32 characters.
  std::uint32_t para = pg.paragraph({{u"Hello ", bold},
                                     {u"\uFDDFHYPERLINK \"https://example.com\"", link_field},
                                     {u"site", link_text}},
                                    Props().text(p::kParagraphStyleId, "h1"), tagged);
  Props list;
  list.utf16(p::kNumberListFormat, u"\u0001\u2022", false).uint(p::kListRestart, 3);
  std::uint32_t list_node = pg.add(onenote_reader::jcid::kNumberListNode, list);
  std::uint32_t child = pg.element({pg.text("child")});
  std::uint32_t el = pg.element({para}, {child}, list_node);
  std::uint32_t cell = pg.element({pg.text("cell")});
  // One row of two cells, the second without elements, to show that an empty cell keeps its place
  // in the row.
  std::uint32_t tbl = pg.table({{{cell}, {}}});
  std::uint32_t tbl_el = pg.element({tbl});
  // No maximum height is set, so the test can check that an absent property stays absent and does
  // not turn into zero.
  pg.place(pg.outline({el, tbl_el}, Props().f32(p::kOffsetHoriz, 1.0f).f32(p::kOffsetVert, 2.0f).f32(p::kLayoutMaxWidth, 10.0f)));
  pg.place(pg.picture({0x89, 'P', 'N', 'G'}, ".png", Props().text(p::kImageAltText, "logo").f32(p::kPictureWidth, 4.0f)));
  pg.place(pg.attachment("notes.pdf", {'%', 'P', 'D', 'F'}));
  pg.place(pg.ink({{{1000, 2000}, {3540, 2000}}}));
  // A second page without contents shows that the first page's objects do not spill into the next
  // one.
  sb.page("Second");
  return sb.fixture();
}

TEST_P(BothLayouts, ReadsPagesTextTablesFilesAndInk) {
  Bytes bytes = write(rich_section(), GetParam());
  // The section takes its name from the file name without the extension, here "Work".
  auto s = onenote_reader::read_section(bytes, "Work.one");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "Work");
  EXPECT_EQ(s->color, 0x00336699u);
  ASSERT_EQ(s->series.size(), 1u);
  ASSERT_EQ(s->series[0].pages.size(), 2u);
  const auto& page = s->series[0].pages[0];
  // The spaces around the title must survive, as the reader is not to trim it.
  EXPECT_EQ(page.title, "  Plan  ");
  EXPECT_EQ(page.level, 2u);
  EXPECT_EQ(page.created, 1'700'000'000);
  EXPECT_EQ(page.modified, 1'000'000'000 + 315532800);
  ASSERT_EQ(page.contents.size(), 4u);
  ASSERT_EQ(page.contents[0].kind, PageContent::Kind::Outline);
  const auto& outline = page.contents[0].outline;
  EXPECT_EQ(outline.layout.offset_x, 1.0f);
  EXPECT_EQ(outline.layout.max_width, 10.0f);
  EXPECT_FALSE(outline.layout.max_height);
  ASSERT_EQ(outline.items.size(), 2u);
  const auto& el = outline.items[0].element;
  ASSERT_EQ(el.contents.size(), 1u);
  ASSERT_EQ(el.contents[0].kind, Content::Kind::RichText);
  const auto& rt = el.contents[0].text;
  EXPECT_EQ(rt.text, "Hello \xEF\xB7\x9FHYPERLINK \"https://example.com\"site");
  // The index holds only the boundaries between runs, so three styles need two entries: 6, then 6
  // + 32 = 38. Positions count characters and not UTF-8 bytes; U+FDDF takes three bytes in the
  // text above, which would have made the second entry 40.
  EXPECT_EQ(rt.run_index, (std::vector<std::uint32_t>{6, 38}));
  ASSERT_EQ(rt.run_styles.size(), 3u);
  EXPECT_TRUE(rt.run_styles[0].bold);
  EXPECT_EQ(rt.run_styles[0].font, "Calibri");
  EXPECT_EQ(rt.run_styles[0].font_size, 22);
  ASSERT_TRUE(rt.run_styles[0].font_color);
  // A COLORREF keeps red in its lowest byte, so 0xFF is pure red.
  EXPECT_EQ(rt.run_styles[0].font_color->colorref, 0xFFu);
  EXPECT_TRUE(rt.run_styles[1].hidden);
  EXPECT_EQ(rt.paragraph.style_id, "h1");
  ASSERT_EQ(rt.links.size(), 1u);
  EXPECT_EQ(rt.links[0].target, "https://example.com");
  // The link covers only the visible "site", not the hidden field that names its target. The end
  // is exclusive: 38 + 4 = 42.
  EXPECT_EQ(rt.links[0].start, 38u);
  EXPECT_EQ(rt.links[0].end, 42u);
  ASSERT_EQ(rt.tags.size(), 1u);
  ASSERT_TRUE(rt.tags[0].definition);
  EXPECT_EQ(rt.tags[0].definition->label, "To Do");
  EXPECT_EQ(rt.tags[0].definition->shape, 3);
  EXPECT_TRUE(rt.tags[0].completed());
  ASSERT_EQ(el.lists.size(), 1u);
  // The leading count of the characters that follow is not part of the format.
  EXPECT_EQ(el.lists[0].format, U"\u2022");
  EXPECT_EQ(el.lists[0].restart, 3);
  ASSERT_EQ(el.children.size(), 1u);
  EXPECT_EQ(el.children[0].element.contents[0].text.text, "child");
  const auto& tbl = outline.items[1].element.contents.at(0);
  ASSERT_EQ(tbl.kind, Content::Kind::Table);
  ASSERT_EQ(tbl.table.rows.size(), 1u);
  ASSERT_EQ(tbl.table.rows[0].size(), 2u);
  // Rows hold cells, and a cell is itself a list of elements, hence the chain of indexes.
  EXPECT_EQ(tbl.table.rows[0][0].at(0).contents.at(0).text.text, "cell");
  EXPECT_TRUE(tbl.table.rows[0][1].empty());

  const auto& pic = page.contents[1].picture;
  EXPECT_EQ(pic.data.state, onenote_reader::StreamState::Present);
  EXPECT_EQ(pic.data.bytes, (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(pic.extension, ".png");
  EXPECT_EQ(pic.alt, "logo");
  EXPECT_EQ(pic.picture_width, 4.0f);
  const auto& file = page.contents[2].file;
  EXPECT_EQ(file.name, "notes.pdf");
  EXPECT_EQ(file.data.bytes, (Bytes{'%', 'P', 'D', 'F'}));
  const auto& ink = page.contents[3].ink;
  ASSERT_EQ(ink.strokes.size(), 1u);
  EXPECT_EQ(ink.strokes[0].points, (std::vector<std::pair<float, float>>{{1000, 2000}, {3540, 2000}}));
  EXPECT_EQ(ink.strokes[0].height, 35.0f);
  EXPECT_EQ(s->series[0].pages[1].title, "Second");
  EXPECT_TRUE(s->reports.empty());
}

// Nil references (the CompactID 0) in object, space and context lists read
// as no object, keep their places, and take no entry of the packaged
// layout's lists: the references after them name the right objects.
TEST_P(BothLayouts, NilReferencesNameNoObject) {
  SectionBuilder sb;
  // With this flag the writer puts a nil ahead of the real entries in the section's own lists,
  // which the store checks below count on.
  sb.nil_references = true;
  auto& pg = sb.page("Plan");
  std::uint32_t child = pg.element({pg.text("child")});
  // An empty text whose only run has nil formatting: the run must still read back, with a default
  // style.
  std::uint32_t empty = pg.add(onenote_reader::jcid::kRichTextNode,
                               Props().utf16(p::kRichEditTextUnicode, u"").refs(p::kTextRunFormatting, {{kNilRef}}));
  // Nils stand first in the outline and in the element's contents, and last among its children, so
  // both a leading and a trailing nil are covered.
  pg.place(pg.outline({kNilRef, pg.element({kNilRef, empty, pg.text("after")}, {child, kNilRef})}));
  sb.page("Second");
  Bytes bytes = write(sb.fixture(), GetParam());

  // The store is opened directly first, because the nils are still visible at this level; the
  // section reader further down leaves them out.
  onenote_reader::Budget budget;
  auto store = onenote_reader::open_store(bytes, budget);
  ASSERT_TRUE(store) << store.error().message;
  auto root = (*store)->space((*store)->root_cell());
  // The outer test catches a failed lookup and the inner one a space that is not there.
  ASSERT_TRUE(root && *root);
  const onenote_reader::Object* section = (*root)->root(1);
  ASSERT_TRUE(section);
  auto series = section->props.objects(p::kElementChildNodes);
  // The nil and the one page series.
  ASSERT_EQ(series.size(), 2u);
  EXPECT_TRUE(series[0].is_nil());
  const onenote_reader::Object* first = (*root)->object(series[1]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->jcid, onenote_reader::jcid::kPageSeriesNode);
  auto pages = first->props.spaces(p::kChildGraphSpaceElementNodes);
  // One nil and two pages; the nil is counted and keeps index 0.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages[0].space.is_nil());
  EXPECT_FALSE(pages[1].space.is_nil());
  // The context list: a nil, then the context the page's space is named by.
  const onenote_reader::Property* contexts = nullptr;
  // The context list is found by its type, not by a property id.
  for (const auto& prop : section->props.props)
    if (prop.type == onenote_reader::PropType::ContextIds) contexts = &prop;
  ASSERT_TRUE(contexts);
  ASSERT_EQ(contexts->objects.size(), 2u);
  EXPECT_TRUE(contexts->objects[0].is_nil());
  EXPECT_EQ(contexts->objects[1].n, pages[1].space.n);
  EXPECT_TRUE(contexts->objects[1].guid == pages[1].space.guid);

  // The same bytes through the section reader: the nils must vanish without a report, leaving one
  // outline item of two, two contents of three and one child of two.
  auto s = onenote_reader::read_section(bytes, "Plan.one");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->reports.empty()) << s->reports.at(0).message;
  ASSERT_EQ(s->series.size(), 1u);
  ASSERT_EQ(s->series[0].pages.size(), 2u);
  const auto& page = s->series[0].pages[0];
  ASSERT_EQ(page.contents.size(), 1u);
  const auto& items = page.contents[0].outline.items;
  ASSERT_EQ(items.size(), 1u);
  const auto& el = items[0].element;
  ASSERT_EQ(el.contents.size(), 2u);
  EXPECT_EQ(el.contents[0].text.text, "");
  ASSERT_EQ(el.contents[0].text.run_styles.size(), 1u);  // the nil formatting keeps its run
  EXPECT_FALSE(el.contents[0].text.run_styles[0].bold);
  EXPECT_EQ(el.contents[1].text.text, "after");
  ASSERT_EQ(el.children.size(), 1u);
  EXPECT_EQ(el.children[0].element.contents.at(0).text.text, "child");
}

// Joins a revision store whose root has no revision to a packaged copy of the same table of
// contents. The reader has to go on to the copy to learn what the file is.
TEST(RevisionStore, RootWithoutRevisionHandsOverToThePackagedCopy) {
  Fixture toc = toc_fixture({"A.one", "Group"}, 0x00010203);
  toc.damage.root_without_revision = true;
  Bytes stub = write_revision_store(toc);
  // The damage is cleared before the second write, so only the stub carries it and the copy is
  // whole.
  toc.damage = {};
  Bytes copy = write_packaged(toc);
  Bytes both = stub;
  both.insert(both.end(), copy.begin(), copy.end());
  // The section reader tells a table of contents by the copy's schema.
  auto as_section = onenote_reader::read_section(both, "Open Notebook.onetoc2");
  // A table of contents is refused as a section. The exact error kind matters, since a reader that
  // stopped at the stub could also fail, but for another reason.
  ASSERT_FALSE(as_section);
  EXPECT_EQ(as_section.error().kind, onenote_reader::ErrorKind::NotASection);
}

}  // namespace
