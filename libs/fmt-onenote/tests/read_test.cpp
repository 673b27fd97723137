// The entry points: recognising files, naming, and whole sections written by
// the fixture writer in both layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture_writer.h"
#include "fmt_onenote/read.h"
#include "section_render.h"
#include "onenote_reader/one_ids.h"
#include "onenote_reader/store.h"

namespace {

using namespace fmt_onenote;
using namespace onenote_fixture;
namespace p = onenote_reader::prop;
namespace guids = onenote_reader::guids;

// A file of zeros with only the fields that recognition looks at: the file type at 0, the format
// at 48 and `ffv` at 64, lowest byte first, so 0x2A becomes 2A 00 00 00. `size` must be at least
// 68 to hold them.
Bytes header_bytes(const onenote_reader::Guid& type, const onenote_reader::Guid& format, std::uint32_t ffv,
                   std::size_t size = 1024) {
  Bytes b(size, 0);
  std::memcpy(b.data(), type.bytes.data(), 16);
  std::memcpy(b.data() + 48, format.bytes.data(), 16);
  for (int i = 0; i < 4; ++i) b[64 + i] = static_cast<std::uint8_t>(ffv >> (8 * i));
  return b;
}

// Each input goes through both entry points and must fail in both. Where the header already shows
// the wrong kind of file, the user gets that message and not a complaint of the reader.
TEST(Recognise, WrongFilesGetPreciseErrorsBeforeTheReader) {
  const auto one = guids::file_type_section(), toc = guids::file_type_toc();
  const auto rs = guids::format_revision_store(), pk = guids::format_packaging();
  const auto other = onenote_reader::Guid::parse("{01020304-0506-0708-090A-0B0C0D0E0F10}");
  Bytes cab = {'M', 'S', 'C', 'F'};
  struct Case {
    const char* what;
    Bytes bytes;
    // An empty text here or in as_section means that the call has to fail but its wording is not
    // checked: the header suits that entry point, and the failure comes later, from the content.
    std::string as_package;
    std::string as_section;
  };
  const std::string pkg_wrong = "not a OneNote package (.onepkg) file";
  const std::string sec_wrong = "not a OneNote section (.one) file";
  const std::string sec_not_pkg = "this is a OneNote section (.one), not a notebook package (.onepkg)";
  const std::string v2007 =
      "OneNote 2007 files are not supported: open the section in OneNote 2010 or later and save it again";
  // The "packaged" case has 68 bytes, just enough for the last header field, so recognition must
  // not ask for more. The "unknown format" case gets the OneNote 2007 message from its format
  // alone, as its version field is the same 0x2A as in the "section" case.
  const Case cases[] = {
      {"empty", {}, pkg_wrong, sec_wrong},
      {"text", Bytes(100, 'x'), pkg_wrong, sec_wrong},
      {"packaged", header_bytes(one, pk, 0, 68), sec_not_pkg, ""},
      {"unknown format", header_bytes(one, other, 0x2A), v2007, v2007},
      {"section", header_bytes(one, rs, 0x2A), sec_not_pkg, ""},
      {"toc", header_bytes(toc, rs, 0x1B), pkg_wrong, "this is a OneNote notebook (.onetoc2), not a section (.one)"},
      {"cabinet", cab, "", "this is a OneNote notebook (.onepkg), not a section (.one)"},
  };
  for (const auto& c : cases) {
    auto pk_r = read_package(c.bytes, "x.onepkg");
    ASSERT_FALSE(pk_r) << c.what;
    if (!c.as_package.empty()) {
      EXPECT_EQ(pk_r.error().to_string(), c.as_package) << c.what;
    }
    auto se_r = read_section(c.bytes, "x.one");
    ASSERT_FALSE(se_r) << c.what;
    if (!c.as_section.empty()) {
      EXPECT_EQ(se_r.error().to_string(), c.as_section) << c.what;
    }
  }
}

TEST(Classify, ReaderMessagesAndOldWriters) {
  const auto one = guids::file_type_section(), rs = guids::format_revision_store();
  // The two headers differ in the version field only, so any difference in the answers below comes
  // from it.
  Bytes old = header_bytes(one, rs, 0x1A), current = header_bytes(one, rs, 0x2A);
  // The old header outweighs the reader's message: "boom" says nothing about versions, yet the
  // answer is OneNote2007. With the current header the same message is passed on behind a fixed
  // prefix.
  EXPECT_EQ(classify("boom", old).kind(), OneNoteError::Kind::OneNote2007);
  EXPECT_EQ(classify("boom", current).to_string(), "the OneNote file could not be read: boom");
  // The word "encrypted" is found in the middle of a message, so the reader's exact wording does
  // not matter.
  EXPECT_EQ(classify("this is encrypted, sorry", current).to_string(),
            "password-protected sections cannot be imported: remove the password in OneNote first");
  EXPECT_EQ(classify("Not a section file: x", current).to_string(),
            "this is a OneNote notebook (.onetoc2), not a section (.one)");
  // One letter short of the phrase in the case before: a partial match must not turn into the
  // notebook message, and the error stays Unreadable.
  EXPECT_EQ(classify("Not a section fil", current).kind(), OneNoteError::Kind::Unreadable);
  // Truncated revision-store sections from old writers: the reader fails, the header tells.
  auto r = read_section(old, "old.one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OneNoteError::Kind::OneNote2007);
  // As empty behind its header as the old file, but with a current version there is nothing better
  // to say than Unreadable.
  auto r2 = read_section(current, "new.one");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), OneNoteError::Kind::Unreadable);
}

// The two ways a section can be stored. The tests below take this as their parameter, so each
// expectation must hold for both without a branch.
enum class Layout { Packaged, RevisionStore };
Bytes write(const Fixture& f, Layout l) { return l == Layout::Packaged ? write_packaged(f) : write_revision_store(f); }

class Sections : public ::testing::TestWithParam<Layout> {};
INSTANTIATE_TEST_SUITE_P(Layouts, Sections, ::testing::Values(Layout::Packaged, Layout::RevisionStore));

// The file is refused for what it contains: the message is the same in both layouts, and the one a
// revision-store header of that type gives in the recognition test.
TEST_P(Sections, PackagedTableOfContentsIsNoSection) {
  Bytes toc = write(toc_fixture({"A.one"}), GetParam());
  auto r = read_section(toc, "Open Notebook.onetoc2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "this is a OneNote notebook (.onetoc2), not a section (.one)");
}

// Only the opening bytes of a JPEG and a PNG with a little filler, not pictures that could be
// decoded. The reader must hand such bytes on unchanged.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};

// Shared by the tests for whole reading, missing file data and encryption. Adding or moving an
// item changes the indexes and counts they check.
Fixture typical_section() {
  SectionBuilder sb;
  // Lowest byte red, so this is pure green: 0, FF, 0 in the section that is read.
  sb.color = 0x0000FF00;
  {
    auto& pg = sb.page("Test Page");
    // FILETIME counts steps of 100 ns from 1601. 11644473600 seconds lie between 1601 and 1970,
    // and ten million steps make a second, so the page must read as Unix time 1600000000.
    pg.created_filetime = (11644473600ULL + 1'600'000'000ULL) * 10'000'000ULL;
    Props big;
    // Font sizes are stored in half points: 28 here is expected as 14 points, the 22 of the plain
    // runs as 11.
    big.text(p::kFont, "Arial").uint(p::kFontSize, 28).flag(p::kBold);
    Props plain;
    plain.text(p::kFont, "Calibri").uint(p::kFontSize, 22);
    Props field;
    // A hidden run holds the link's target, and the visible run after it takes the target over.
    // The field itself must not appear in the text.
    field.flag(p::kHidden).flag(p::kHyperlink);
    Props link;
    link.flag(p::kHyperlink).flag(p::kUnderline);
    Props math;
    math.flag(p::kMathFormatting).text(p::kFont, "Cambria Math");
    std::uint32_t todo = pg.tag_definition("To Do", 3);
    std::uint32_t important = pg.tag_definition("Important", 13);
    std::uint32_t p1 = pg.paragraph({{u"Big ", big}, {u"small", plain}});
    // Five runs go in and four come out, as the field run is used up. The last one is marked as a
    // link without a field before it, so its own text has to serve as the target.
    std::uint32_t p2 = pg.paragraph({{u"see ", plain},
                                     {u"\uFDDFHYPERLINK \"https://example.org/\"", field},
                                     {u"here", link},
                                     {u" or ", plain},
                                     {u"www.example.net", link}});
    // Both letters lie beyond U+FFFF: two UTF-16 units each in the fixture, four UTF-8 bytes each
    // in the result.
    std::uint32_t p3 = pg.paragraph({{u"\U0001D44E=\U0001D44F", math}});
    std::uint32_t p4 = pg.paragraph({{u"task", plain}}, {}, Props().sets(p::kNoteTagStates, {PageBuilder::tag_state(todo, 0)}));
    // State 1, where the to-do tag has 0. On "Important" it must still not read as checked.
    std::uint32_t p5 = pg.paragraph({{u"key", plain}}, {}, Props().sets(p::kNoteTagStates, {PageBuilder::tag_state(important, 1)}));
    Props bullet;
    // The first unit equals the number of units after it: 1 before the bullet here, 3 in the
    // number format below.
    bullet.utf16(p::kNumberListFormat, u"\u0001\u2022", false);
    std::uint32_t bl = pg.add(onenote_reader::jcid::kNumberListNode, bullet);
    Props number;
    // The length 4 is needed because the third unit is zero: taken as a plain literal, the string
    // would end there and lose its full stop.
    number.utf16(p::kNumberListFormat, std::u16string(u"\u0003\uFFFD\u0000.", 4), false).uint(p::kListRestart, 1);
    std::uint32_t nl = pg.add(onenote_reader::jcid::kNumberListNode, number);
    std::uint32_t i1 = pg.element({pg.text("one")}, {}, bl);
    std::uint32_t i2 = pg.element({pg.text("first")}, {}, nl);
    std::uint32_t heading = pg.paragraph({{u"Heading", plain}}, Props().text(p::kParagraphStyleId, "h1"));
    std::uint32_t c11 = pg.element({pg.text("a1")}), c12 = pg.element({pg.text("b1")});
    std::uint32_t c21 = pg.element({pg.text("a2")}), c22 = pg.element({pg.text("b2")});
    std::uint32_t tbl = pg.table({{{c11}, {c12}}, {{c21}, {c22}}});
    // The order here, not the order of creation above, decides the block indexes: the heading
    // becomes block 0 although it was made late, and the table becomes block 8.
    std::uint32_t outline = pg.outline(
        {pg.element({heading}), pg.element({p1}), pg.element({p2}), pg.element({p3}), pg.element({p4}),
         pg.element({p5}), i1, i2, pg.element({tbl})},
        Props().f32(p::kOffsetHoriz, 1.0f).f32(p::kOffsetVert, 1.5f).f32(p::kLayoutMaxWidth, 12.0f));
    pg.place(outline);
    pg.place(pg.picture(kJpeg, ".jpg", Props().f32(p::kOffsetHoriz, 2.0f).f32(p::kPictureWidth, 5.0f).f32(p::kPictureHeight, 4.0f)));
    pg.place(pg.ink({{{1363, 38643}, {17926, 40660}}}, Props().f32(p::kOffsetHoriz, 0.5f)));
  }
  {
    auto& pg = sb.page("Files");
    pg.level = 2;
    // Placed inside an outline, the picture becomes a block of a text box and not an item of the
    // page. The blanks around its alternative text are expected to go.
    pg.place(pg.outline({pg.element({pg.picture(kPng, ".png", Props().text(p::kImageAltText, " chart "))})}));
    pg.place(pg.attachment("report.pdf", {'%', 'P', 'D', 'F', '-'}));
    pg.place(pg.attachment("sound.mp3", {'I', 'D', '3'}));
  }
  // A page with neither title nor content must still be counted.
  sb.page("");
  return sb.fixture();
}

TEST_P(Sections, TypicalSectionReadsWhole) {
  Bytes bytes = write(typical_section(), GetParam());
  // The folder and the extension are dropped to get the section's name.
  auto r = read_section(bytes, "notes/New Section 1.one");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& s = r->value;
  EXPECT_EQ(s.name, "New Section 1");
  EXPECT_EQ(s.color, (model::Color{0, 0xFF, 0}));
  ASSERT_EQ(s.pages.size(), 3u);
  struct PageFacts {
    std::string title;
    std::uint8_t level;
    std::size_t items;
  };
  // Levels are stored from 1 and read from 0, so the 2 set on "Files" gives 1. Three items each:
  // outline, picture and ink on the first page, outline and two attachments on the second.
  const PageFacts facts[] = {{"Test Page", 0, 3}, {"Files", 1, 3}, {"", 0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.pages[i].title, facts[i].title);
    EXPECT_EQ(s.pages[i].level, facts[i].level);
    EXPECT_EQ(s.pages[i].items.size(), facts[i].items) << i;
  }
  EXPECT_EQ(s.pages[0].created, 1'600'000'000);

  const auto& box = std::get<model::PageItem::Text>(s.pages[0].items[0].value);
  // Positions and sizes are stored in half inches, 36 points each: 1.0 gives 36, 1.5 gives 54 and
  // the width 12 gives 432. The picture's 5 by 4 become 180 by 144 in the same way.
  EXPECT_EQ(s.pages[0].items[0].frame->x, 36.0f);
  EXPECT_EQ(s.pages[0].items[0].frame->y, 54.0f);
  EXPECT_EQ(s.pages[0].items[0].frame->width, 432.0f);
  ASSERT_EQ(box.blocks.size(), 9u);
  // A wrong index or another kind of block throws and so fails the test, where a plain [] would
  // read past the end. The paragraph is returned as a copy.
  auto para = [&](std::size_t i) { return std::get<model::Block::Paragraph>(box.blocks.at(i).value); };
  EXPECT_EQ(para(0).style, "heading1");
  ASSERT_EQ(para(1).runs.size(), 2u);
  EXPECT_EQ(para(1).runs[0].text, "Big ");
  EXPECT_EQ(para(1).runs[0].font, "Arial");
  EXPECT_EQ(para(1).runs[0].size, 14.0f);
  EXPECT_TRUE(para(1).runs[0].bold);
  EXPECT_EQ(para(1).runs[1].size, 11.0f);
  ASSERT_EQ(para(2).runs.size(), 4u);
  EXPECT_EQ(para(2).runs[1].text, "here");
  EXPECT_EQ(para(2).runs[1].link, "https://example.org/");
  EXPECT_TRUE(para(2).runs[1].underline);
  // A typed address has no field: its text is the target.
  EXPECT_EQ(para(2).runs[2].link, std::nullopt);
  EXPECT_EQ(para(2).runs[3].link, "www.example.net");
  EXPECT_EQ(para(3).runs.at(0).text, "\xF0\x9D\x91\x8E=\xF0\x9D\x91\x8F");
  ASSERT_EQ(para(4).tags.size(), 1u);
  EXPECT_EQ(para(4).tags[0].kind.kind, model::NoteTagKindName::todo);
  EXPECT_EQ(para(4).tags[0].checked, false);
  EXPECT_EQ(para(5).tags.at(0).kind.kind, model::NoteTagKindName::important);
  EXPECT_FALSE(para(5).tags[0].checked);
  EXPECT_EQ(para(6).list->bullet, "\xE2\x80\xA2");
  EXPECT_TRUE(para(7).list->ordered);
  EXPECT_EQ(para(7).list->number_format, 0);
  EXPECT_EQ(para(7).list->restart, 1);
  const auto& tbl = std::get<model::Block::Table>(box.blocks[8].value);
  ASSERT_EQ(tbl.rows.size(), 2u);
  EXPECT_EQ(std::get<model::Block::Paragraph>(tbl.rows[1][1].at(0).value).runs.at(0).text, "b2");

  const auto& pic = std::get<model::PageItem::Image>(s.pages[0].items[1].value);
  EXPECT_EQ(pic.image.mime, "image/jpeg");
  EXPECT_EQ(pic.image.bytes, kJpeg);
  EXPECT_EQ(s.pages[0].items[1].frame->width, 180.0f);
  EXPECT_EQ(s.pages[0].items[1].frame->height, 144.0f);
  const auto& ink = std::get<model::PageItem::Ink>(s.pages[0].items[2].value);
  ASSERT_EQ(ink.strokes.size(), 1u);
  EXPECT_EQ(ink.strokes[0].points.size(), 2u);
  // Ink points count 2540 to the inch, so the stroke's least x is 1363 * 72 / 2540 points. The 18
  // is the ink's own offset of 0.5 half inches, added on top.
  EXPECT_NEAR(s.pages[0].items[2].frame->x, 1363 * 72.0f / 2540 + 18, 1e-3);

  const auto& files_box = std::get<model::PageItem::Text>(s.pages[1].items[0].value);
  const auto& png = std::get<model::Block::Image>(files_box.blocks.at(0).value);
  EXPECT_EQ(png.image.mime, "image/png");
  EXPECT_EQ(png.alt, "chart");
  const auto& pdf = std::get<model::PageItem::File>(s.pages[1].items[1].value);
  EXPECT_EQ(pdf.name, "report.pdf");
  EXPECT_EQ(pdf.data, (Bytes{'%', 'P', 'D', 'F', '-'}));
  EXPECT_EQ(std::get<model::PageItem::File>(s.pages[1].items[2].value).name, "sound.mp3");

  // The mathematical run is the only content that is simplified, so nothing else may warn.
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].code, "onenote.math");
}

// The same pages with and without nil references (the CompactID 0) in
// child lists, run formatting, page lists and context lists: a nil
// reference names no object, and the section reads as if it were not there.
Fixture with_nil_references(bool nils) {
  namespace j = onenote_reader::jcid;
  SectionBuilder sb;
  sb.nil_references = nils;
  auto& pg = sb.page("Nil");
  // Puts a nil at both ends of a list, so that code looking only at the first or the last entry
  // would stumble. Without nils the list stays as it is, which keeps both variants otherwise
  // equal.
  auto around = [&](std::vector<std::uint32_t> ids) {
    if (nils) {
      ids.insert(ids.begin(), kNilRef);
      ids.push_back(kNilRef);
    }
    return ids;
  };
  Props bold;
  bold.flag(p::kBold).text(p::kFont, "Arial");
  // The formatting of a run with no style object; an empty paragraph has
  // one such run.
  auto unstyled = [&] { return nils ? ObjRef{kNilRef} : ObjRef{pg.add(j::kParagraphStyle, {})}; };
  std::uint32_t empty = pg.add(j::kRichTextNode, Props().utf16(p::kRichEditTextUnicode, u"").refs(p::kTextRunFormatting, {unstyled()}));
  // The index holds where the second run starts, as four bytes with the lowest first: 5 splits the
  // text into "Bold " and "rest". Two formatting entries go with it; dropping a nil entry instead
  // of keeping its place would shift the formatting.
  std::uint32_t two_runs =
      pg.add(j::kRichTextNode, Props()
                                   .utf16(p::kRichEditTextUnicode, u"Bold rest")
                                   .bytes(p::kTextRunIndex, {5, 0, 0, 0})
                                   .refs(p::kTextRunFormatting, {{pg.add(j::kParagraphStyle, bold)}, unstyled()}));
  std::uint32_t child = pg.element(around({pg.text("child")}));
  std::uint32_t cell = pg.element(around({pg.text("cell")}));
  // One row of two cells, the second without any content. It must still count as a column, hence
  // "table 1x2".
  std::uint32_t tbl = pg.table({{around({cell}), {}}});
  std::uint32_t el = pg.element(around({empty, two_runs}), around({child}));
  pg.place(pg.outline(around({el, pg.element({tbl})})));
  // Between the outline and the picture, so the picture is lost if reading the page stops at the
  // nil.
  if (nils) pg.place(kNilRef);
  pg.place(pg.picture(kPng, ".png"));
  // A second page, so that the page list has an entry after the first one.
  sb.page("Second");
  return sb.fixture();
}

TEST_P(Sections, NilReferencesReadAsAbsent) {
  // The variant without nils is the yardstick and has to read cleanly itself, as equal results
  // prove little if both are wrong. The fixed lines further down guard against that.
  auto plain = read_section(write(with_nil_references(false), GetParam()), "x.one");
  ASSERT_TRUE(plain) << plain.error().to_string();
  auto nil = read_section(write(with_nil_references(true), GetParam()), "x.one");
  ASSERT_TRUE(nil) << nil.error().to_string();
  const auto lines = section_render::render(nil->value);
  EXPECT_EQ(lines, section_render::render(plain->value));
  EXPECT_TRUE(nil->warnings.empty());
  EXPECT_TRUE(plain->warnings.empty());
  // The runs keep their places: the second run is the unstyled one.
  const std::vector<std::string> want = {"run Arial - bold: Bold ", "run - -: rest", "run - -: child", "table 1x2",
                                         "run - -: cell"};
  std::size_t at = 0;
  // The wanted lines must appear in this order, with other lines allowed in between. `at` moves on
  // only when a line matches, so it reaches want.size() only if all were found.
  for (const auto& line : lines)
    if (at < want.size() && line == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << ::testing::PrintToString(lines);
}

TEST_P(Sections, MissingFileDataDropsOnlyItsObject) {
  Fixture f = typical_section();
  // Takes the data from both pictures and both attachments, but leaves the objects that refer to
  // it.
  f.damage.missing_blobs = true;
  auto r = read_section(write(f, GetParam()), "x.one");
  ASSERT_TRUE(r) << r.error().to_string();
  // The picture goes, the text box and the ink stay. On the second page both attachments go and
  // the text box stays, though the picture within it is dropped.
  EXPECT_EQ(r->value.pages[0].items.size(), 2u);
  EXPECT_EQ(r->value.pages[1].items.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& w : r->warnings) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"An equation was imported as plain text",
                                             "A picture without image data was dropped",
                                             "The attached file \"report.pdf\" has no data and was dropped",
                                             "The attached file \"sound.mp3\" has no data and was dropped"}));
  // The two dropped pictures share one text and are counted together. The attachments have their
  // names in the text and so keep a warning each.
  EXPECT_EQ(r->warnings[1].count, 2u);
}

// Built from a section that otherwise reads without trouble, so encryption is the only reason for
// the refusal.
TEST_P(Sections, EncryptedSectionsAreRefused) {
  Fixture f = typical_section();
  f.damage.encrypted = true;
  auto r = read_section(write(f, GetParam()), "x.one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OneNoteError::Kind::Encrypted);
}

}  // namespace
