/*
 * Checks the .docx import, first on model documents built in code and then on whole files. The
 * helpers at the top build runs, paragraphs and documents; walk sends a document through
 * docx::Imp, and the tests compare the resulting nodes as JSON text and the warnings by code.
 * StyleIndex is compared with the lookups of the document itself. The file tests call docx::import
 * on fixtures or on bytes written on the spot and look at the nodes, warnings and blobs it returns
 * together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fmt_docx/write.h"
#include "helpers.h"
#include "notes_convert/docx.h"
#include "strict_json/strict_json.h"

namespace notes_convert {
namespace {

using namespace testing;
namespace md = model_text::document;
namespace mb = model_text::block;
namespace mi = model_text::inline_;
namespace mp = model_text::props;
using core_model::color::Color;
using core_model::color::Rgb;

// A file that cannot be opened gives an empty string and no error here; a wrong path therefore
// shows up as a failed import or comparison in the test.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Bytes file_bytes(const std::string& path) {
  std::string s = read_file(path);
  return Bytes(s.begin(), s.end());
}

mi::Run run(std::string text) {
  mi::Run r;
  r.text = std::move(text);
  return r;
}

mb::Paragraph para(std::string style, std::vector<mi::Inline> content) {
  mb::Paragraph p;
  // An empty style name leaves the property unset, which is not the same as a style whose id is
  // "".
  if (!style.empty()) p.properties.style = std::move(style);
  p.content = std::move(content);
  return p;
}

mb::Paragraph text_para(std::string style, std::string text) {
  return para(std::move(style), {mi::Inline(run(std::move(text)))});
}

md::Document doc_of(std::vector<mb::Block> body) {
  md::Document d = md::Document::new_();
  d.body = std::move(body);
  return d;
}

// Each call uses a new catalog and a new Imp, so no state passes from one document to the next.
// Imp gets the whole document, because styles, numbering and media are looked up there while the
// body is walked. The warnings are copied out before imp goes away.
pm::Nodes walk(const md::Document& d, warn::Warnings* w = nullptr) {
  tags::TagCatalog catalog;
  docx::Imp imp(d, catalog);
  auto out = imp.blocks(d.body);
  if (w) *w = imp.warnings;
  return out;
}

TEST(DocxImport, CodeAndQuoteRuns) {
  // Inside code both kinds of break turn into a newline, so this paragraph reads "x\ny\n", with
  // the page break as the last character.
  mb::Paragraph brk = para("SourceCode", {mi::Inline(run("x")), mi::Inline(mi::Break{mi::BreakKind::LineBreak}),
                                          mi::Inline(run("y")), mi::Inline(mi::Break{mi::BreakKind::PageBreak})});
  // Neighbouring code paragraphs join into one block with a newline between them, whatever mix of
  // the three code styles they use and with the case of "sourcecode" ignored; the plain "after"
  // ends that block. The table of contents gives no node and does not split the quote around it.
  // "QuoteChar" and "Quote2" begin like a quote style but do not count as one.
  md::Document d = doc_of({text_para("SourceCode", "a"), text_para("sourcecode", "b"),
                           text_para("HTMLPreformatted", "c"), text_para("", "after"), brk,
                           text_para("Quote", "q1"), text_para("IntenseQuote", "q2"), mb::Block(mb::Toc{}),
                           text_para("BlockQuote", "q3"), text_para("QuoteChar", "not"),
                           text_para("Quote2", "neither")});
  warn::Warnings w;
  EXPECT_EQ(dump(walk(d, &w)),
            J(R"([{"type":"codeBlock","content":[{"type":"text","text":"a\nb\nc"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"after"}]},
                  {"type":"codeBlock","content":[{"type":"text","text":"x\ny\n"}]},
                  {"type":"blockquote","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"q1"}]},
                    {"type":"paragraph","content":[{"type":"text","text":"q2"}]},
                    {"type":"paragraph","content":[{"type":"text","text":"q3"}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"not"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"neither"}]}])")
                .dump());
  // The table of contents is dropped with a warning, and nothing else here may raise one.
  ASSERT_EQ(w.list().size(), 1u);
  EXPECT_EQ(w.list()[0].code, "docx.toc");
}

// num is the id of a numbering instance, which the test has to add to the document, and ilvl is
// the level counted from 0.
mb::Paragraph numbered(std::string text, std::uint32_t num, std::uint8_t ilvl, std::string style = "") {
  mb::Paragraph p = text_para(std::move(style), std::move(text));
  p.properties.numbering = mp::NumberingRef{num, ilvl};
  return p;
}

TEST(DocxImport, HeadingsListsAndTasks) {
  using model_text::numbering::NumberingDef;
  std::vector<mb::Block> body;
  body.emplace_back(text_para("Title", "T"));
  // Only the exact id "Title" gives a heading; in lower case the paragraph stays plain.
  body.emplace_back(text_para("title", "t"));
  mb::Paragraph deep = text_para("", "deep");
  // Outline levels count from 0, so 6 would be a heading of level 7 and is cut to 6.
  deep.properties.outline_level = 6;
  body.emplace_back(std::move(deep));
  // The heading style wins over the numbering, so this does not open a list.
  body.emplace_back(numbered("H", 1, 0, "Heading1"));
  body.emplace_back(numbered("a", 1, 0));
  // Level 1 of the same instance puts "b" into a list inside the item of "a".
  body.emplace_back(numbered("b", 1, 1));
  // Another instance starts a new list, which takes its kind and its start of 3 from the
  // definition below.
  body.emplace_back(numbered("c", 2, 0));
  body.emplace_back(numbered("d", 3, 0));
  body.emplace_back(text_para("", "\u2612 Done"));
  // The box decides the kind of item and the numbering level its depth, so "sub" lands in a task
  // list inside "Done" although instance 1 is a bullet list.
  body.emplace_back(numbered("\u2610  sub", 1, 1));
  // A box with no text and an empty paragraph both leave nothing in the result.
  body.emplace_back(text_para("", "\u2610"));
  body.emplace_back(text_para("", ""));
  md::Document d = doc_of(std::move(body));
  d.numbering.instances.push_back(NumberingDef::bullet_default(1));
  auto ordered = NumberingDef::decimal_default(2);
  ordered.levels[0].start = 3;
  d.numbering.instances.push_back(ordered);
  auto none = NumberingDef::decimal_default(3);
  // A level of kind None shows no marker, so "d" comes out as a plain paragraph.
  none.levels[0].kind = model_text::numbering::LevelKind::None;
  d.numbering.instances.push_back(none);
  EXPECT_EQ(dump(walk(d)),
            J(R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"T"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"t"}]},
                  {"type":"heading","attrs":{"level":6},"content":[{"type":"text","text":"deep"}]},
                  {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"H"}]},
                  {"type":"bulletList","content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"a"}]},
                    {"type":"bulletList","content":[{"type":"listItem","content":[
                      {"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}]},
                  {"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"d"}]},
                  {"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[
                    {"type":"paragraph","content":[{"type":"text","text":"Done"}]},
                    {"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[
                      {"type":"paragraph","content":[{"type":"text","text":"sub"}]}]}]}]}]}])")
                .dump());
}

TEST(DocxImport, RunMarks) {
  // Makes one run and lets the given function change a single property, so each entry below shows
  // the effect of that property alone.
  const auto with = [](std::string text, auto set) {
    mi::Run r = run(std::move(text));
    set(r);
    return mi::Inline(std::move(r));
  };
  mi::Run linked = run("link");
  // Blue and underlined is how a link usually looks; the result holds the link mark alone, without
  // a colour or an underline.
  linked.properties.underline = core_model::run::Underline::Single;
  linked.properties.color = Color(Rgb{0, 0, 0xFF});
  linked.hyperlink = model_text::link::Hyperlink{model_text::link::LinkTarget::from_url("https://example.com/"), {}, false};
  // A javascript target is not taken over, and neither is the bookmark target below. Both texts
  // stay, without marks.
  mi::Run refused = run("bad");
  refused.hyperlink = model_text::link::Hyperlink{model_text::link::LinkTarget::from_url("javascript:alert(1)"), {}, false};
  mi::Run anchor = run("anchor");
  anchor.hyperlink = model_text::link::Hyperlink{model_text::link::LinkTarget(model_text::link::LinkTarget::Bookmark{"b"}), {}, false};
  // A field gives its stored result as text and raises a warning. It is used twice, so "7" appears
  // twice and the warning is counted up to 2.
  mi::Field field;
  field.result = "7";
  // Neighbouring runs with the same marks are joined: "b" is bold by property and "s" by the style
  // Strong, which gives "bs". Underline None, the theme colour and the theme font leave no mark,
  // and a double strike becomes a plain one. The tab turns into a space while \x0B and U+0085
  // vanish, so "m" and the run after it read "m xy".
  md::Document d = doc_of({para("", {
      with("b", [](mi::Run& r) { r.properties.bold = true; }),
      with("s", [](mi::Run& r) { r.style = "Strong"; }),
      with("e", [](mi::Run& r) { r.style = "Emphasis"; }),
      with("u", [](mi::Run& r) { r.properties.underline = core_model::run::Underline::None; }),
      with("d", [](mi::Run& r) { r.properties.dstrike = true; }),
      with("p", [](mi::Run& r) { r.properties.vert_align = core_model::run::VertAlign::Superscript; }),
      with("r", [](mi::Run& r) { r.properties.color = Color(Rgb{0xFF, 0, 0}); }),
      with("t", [](mi::Run& r) { r.properties.color = Color::themed(core_model::color::ThemeColorSlot::Accent1, 0); }),
      with("h", [](mi::Run& r) { r.properties.highlight = Color(Rgb{0xFF, 0xFF, 0}); }),
      with("c", [](mi::Run& r) { r.properties.font = core_model::font::FontFace::from("Courier New"); }),
      with("m", [](mi::Run& r) { r.properties.font = core_model::font::FontFace(core_model::font::ThemeFont::MajorHAnsi); }),
      with("\tx\x0B" "y\xC2\x85", [](mi::Run&) {}),
      mi::Inline(linked), mi::Inline(refused), mi::Inline(anchor), mi::Inline(field), mi::Inline(field),
      mi::Inline(mi::NoteReference{}), mi::Inline(mi::BookmarkStart{"b", 1}),
      mi::Inline(model_text::drawing::Drawing::shape(9, "rect", {}, {}))})});
  warn::Warnings w;
  EXPECT_EQ(dump(walk(d, &w)),
            J(R"([{"type":"paragraph","content":[
                  {"type":"text","text":"bs","marks":[{"type":"bold"}]},
                  {"type":"text","text":"e","marks":[{"type":"italic"}]},
                  {"type":"text","text":"u"},
                  {"type":"text","text":"d","marks":[{"type":"strike"}]},
                  {"type":"text","text":"p","marks":[{"type":"superscript"}]},
                  {"type":"text","text":"r","marks":[{"type":"textStyle","attrs":{"color":"#FF0000"}}]},
                  {"type":"text","text":"t"},
                  {"type":"text","text":"h","marks":[{"type":"highlight","attrs":{"color":"#FFFF00"}}]},
                  {"type":"text","text":"c","marks":[{"type":"code"}]},
                  {"type":"text","text":"m xy"},
                  {"type":"text","text":"link","marks":[{"type":"link","attrs":{"href":"https://example.com/"}}]},
                  {"type":"text","text":"badanchor77"}]}])")
                .dump());
  // The list keeps the order in which the codes first came up. The note reference and the drawing
  // add a warning but no text, and the bookmark start adds neither.
  std::vector<std::pair<std::string, std::uint64_t>> codes;
  for (const auto& x : w.list()) codes.emplace_back(x.code, x.count);
  EXPECT_EQ(codes, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"docx.field", 2}, {"docx.note", 1}, {"docx.drawing", 1}}));
}

TEST(DocxImport, PicturesHashedOncePerMedia) {
  md::Document d = md::Document::new_();
  const auto id = d.media.insert("image/png", tiny_png());
  mi::Image pic;
  pic.media = id;
  // 914400 EMU are one inch or 72 points, and half of that gives the height of 36.
  pic.width = core_model::units::Emu(914400);
  pic.height = core_model::units::Emu(457200);
  pic.description = "alt";
  mi::Image unsized = pic;
  // With one side at 0 the whole size is left out, so the valid height does not appear either.
  unsized.width = core_model::units::Emu(0);
  mi::Image missing = pic;
  // No media item has the id 99, so this picture gives a warning and no node.
  missing.media = 99;
  d.body = {para("", {mi::Inline(pic), mi::Inline(unsized), mi::Inline(missing)})};
  warn::Warnings w;
  tags::TagCatalog catalog;
  docx::Imp imp(d, catalog);
  auto blocks = imp.blocks(d.body);
  const std::string blob = pm::blob_id(tiny_png());
  // The paragraph holds nothing but pictures, so they stand as blocks of their own with no empty
  // paragraph around them.
  EXPECT_EQ(dump(blocks), J(R"([{"type":"image","attrs":{"blob":")" + blob +
                              R"(","alt":"alt","width":72.0,"height":36.0}},
                              {"type":"image","attrs":{"blob":")" + blob + R"(","alt":"alt"}}])")
                              .dump());
  // Both placed pictures refer to one media item, which must give a single blob.
  ASSERT_EQ(imp.blobs.list().size(), 1u);
  EXPECT_EQ(imp.blobs.list()[0].mime, "image/png");
  ASSERT_EQ(imp.warnings.list().size(), 1u);
  EXPECT_EQ(imp.warnings.list()[0].code, "docx.image.missing");
}

TEST(DocxImport, Tables) {
  mb::Table t;
  mb::TableRow head;
  head.properties.header = true;
  mb::TableCell wide;
  wide.blocks = {text_para("", "h")};
  wide.grid_span = 2;
  head.cells.push_back(wide);
  mb::TableRow body;
  body.properties.header = true;  // only the first row counts
  mb::TableCell merged;
  // A vertical merge has no counterpart in the result: the cell comes out as an ordinary one
  // without a rowspan, and a warning tells of the loss. Since it has no blocks, it is filled with
  // an empty paragraph.
  merged.v_merge = mb::VMerge::Restart;
  body.cells.push_back(merged);
  mb::TableCell quoted;
  // Cell content goes through the same grouping as the body, so quotes and code form blocks inside
  // a cell too.
  quoted.blocks = {text_para("Quote", "q"), text_para("SourceCode", "x")};
  body.cells.push_back(quoted);
  t.rows = {head, body};
  // The table ends the quote before it, and the quote inside the cell starts a separate one.
  md::Document d = doc_of({text_para("Quote", "before"), mb::Block(t)});
  warn::Warnings w;
  EXPECT_EQ(dump(walk(d, &w)),
            J(R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"before"}]}]},
                  {"type":"table","content":[
                    {"type":"tableRow","content":[{"type":"tableHeader","attrs":{"colspan":2},"content":[
                      {"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]},
                    {"type":"tableRow","content":[
                      {"type":"tableCell","content":[{"type":"paragraph"}]},
                      {"type":"tableCell","content":[
                        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]}]},
                        {"type":"codeBlock","content":[{"type":"text","text":"x"}]}]}]}]}])")
                .dump());
  ASSERT_EQ(w.list().size(), 1u);
  EXPECT_EQ(w.list()[0].code, "docx.table.vmerge");
}

// Outline levels and numbering through styles: by id, first match, through
// the based-on chain, with a cycle.
TEST(DocxImport, StyleChains) {
  using model_text::style::Style;
  using model_text::style::StyleKind;
  md::Document d = md::Document::new_();
  // The returned pointer is good only until the next call, because push_back may move the styles.
  // The lines below use it within the same statement.
  auto add = [&](std::string id, std::optional<std::string> base) {
    Style s = Style::new_(id, id, StyleKind::Paragraph);
    s.based_on = std::move(base);
    d.styles.styles.push_back(std::move(s));
    return &d.styles.styles.back();
  };
  // Two styles based on each other: a lookup that follows the chain without a stop would never
  // return.
  add("Loop1", "Loop2");
  add("Loop2", "Loop1");
  add("Listed", std::nullopt)->paragraph.numbering = mp::NumberingRef{1, 0};
  add("Below", "Listed");
  // Stored from 0, so this 2 is heading level 3, and "Child" takes it over from its base.
  add("Outline", std::nullopt)->paragraph.outline_level = 2;
  add("Child", "Outline");
  // The name alone makes this a heading of level 4; neither its id nor an outline level says so.
  add("Named", std::nullopt)->name = "heading 4";
  d.numbering.instances.push_back(model_text::numbering::NumberingDef::bullet_default(1));
  d.body = {text_para("Loop1", "l"), text_para("Below", "b"), text_para("Child", "c"), text_para("Named", "n")};
  docx::StyleIndex index(d);
  for (const auto& block : d.body) {
    const auto& p = *block.paragraph();
    // The index must agree with the document's own lookup for each paragraph, also where neither
    // finds a value.
    EXPECT_EQ(index.outline_level(p), d.outline_level(p)) << p.text();
    EXPECT_EQ(index.numbering_of(p), d.numbering_of(p)) << p.text();
  }
  // Fixed numbers as well, because the comparison above would also pass if both lookups were wrong
  // in the same way.
  EXPECT_EQ(index.outline_level(*d.body[2].paragraph()), std::optional<std::uint8_t>(3));
  EXPECT_EQ(index.outline_level(*d.body[3].paragraph()), std::optional<std::uint8_t>(4));
}

// The deepest tables the reader keeps give JSON the plan reader takes back.
TEST(DocxImport, DeepestTablesStayWithinTheJsonNesting) {
  mb::Block inner = text_para("", "core");
  // Wraps the paragraph from the inside out, one table with one row and one cell per round, up to
  // the deepest nesting the model allows.
  for (int i = 0; i < model_text::kMaxNesting; ++i) {
    mb::Table t;
    mb::TableRow row;
    mb::TableCell cell;
    cell.blocks.push_back(std::move(inner));
    row.cells.push_back(std::move(cell));
    t.rows.push_back(std::move(row));
    inner = mb::Block(std::move(t));
  }
  std::vector<mb::Block> body;
  // Moved in with push_back, because a braced list would copy the whole nested tree.
  body.push_back(std::move(inner));
  md::Document d = doc_of(std::move(body));
  const std::string text = dump(walk(d));
  EXPECT_NE(text.find("core"), std::string::npos);
  // Each table adds six levels to the JSON, and the strict parser has to accept them all.
  EXPECT_TRUE(strict_json::parse(text));
}

std::string fmt_docx_data(std::string_view name) {
  return std::string(VELKORA_SOURCE_DIR) + "/libs/fmt-docx/tests/data/" + std::string(name);
}

// Looks for node types and warning codes rather than comparing the whole result, so further nodes
// or warnings in these fixtures do not fail the test.
TEST(DocxImport, LandedFixtures) {
  tags::TagCatalog catalog;
  auto text = docx::import(file_bytes(fmt_docx_data("text.docx")), catalog);
  ASSERT_TRUE(text) << text.error().to_string();
  const std::string t = dump(text->value);
  EXPECT_NE(t.find(R"("type":"heading")"), std::string::npos);
  EXPECT_NE(t.find(R"("type":"bulletList")"), std::string::npos);
  EXPECT_NE(t.find(R"("type":"orderedList")"), std::string::npos);
  std::vector<std::string> codes;
  for (const auto& w : text->warnings) codes.push_back(w.code);
  for (const char* c : {"docx.toc", "docx.field", "docx.note"})
    EXPECT_NE(std::find(codes.begin(), codes.end(), c), codes.end()) << c;

  auto layout = docx::import(file_bytes(fmt_docx_data("layout.docx")), catalog);
  ASSERT_TRUE(layout) << layout.error().to_string();
  const std::string l = dump(layout->value);
  EXPECT_NE(l.find(R"("colspan":2)"), std::string::npos);
  EXPECT_NE(l.find(R"("type":"image")"), std::string::npos);
  EXPECT_EQ(layout->blobs.size(), 2u);  // two pictures, one placed twice
  codes.clear();
  for (const auto& w : layout->warnings) codes.push_back(w.code);
  for (const char* c : {"docx.table.vmerge", "docx.drawing"})
    EXPECT_NE(std::find(codes.begin(), codes.end(), c), codes.end()) << c;
}

TEST(DocxImport, ReaderErrorsAndEmptyBody) {
  tags::TagCatalog catalog;
  auto bad = docx::import(bytes_of("not a zip"), catalog);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ConvertError::Kind::Docx);
  // Searching backwards from position 0 can match only at the start, so 0 means the message begins
  // with this text. What follows comes from the reader and is left open.
  EXPECT_EQ(bad.error().to_string().rfind("the .docx file could not be read: ", 0), 0u);

  md::Document empty = md::Document::new_();
  // Makes sure the body is empty, whatever new_ puts in it; the file is then written and imported
  // to show that no nodes is a valid result and not an error.
  empty.body.clear();
  auto bytes = fmt_docx::write::write(empty);
  ASSERT_TRUE(bytes);
  auto got = docx::import(*bytes, catalog);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->value.empty());
}

}  // namespace
}  // namespace notes_convert

namespace notes_convert {
namespace {

std::string bridge_data(std::string_view name) {
  return std::string(VELKORA_SOURCE_DIR) + "/libs/notes-convert/tests/data/docx/" + std::string(name);
}

// The fixture LibreOffice wrote from bridge.fodt (see the README beside it).
TEST(DocxImport, BridgeFixture) {
  tags::TagCatalog catalog;
  auto got = docx::import(file_bytes(bridge_data("bridge.docx")), catalog);
  ASSERT_TRUE(got) << got.error().to_string();
  // Builds one text from three parts with "--" between them: a line of JSON per block, a line per
  // warning with its count, and a line per blob with its type and size. The stored file must match
  // it to the byte, so a change in order counts as a difference.
  std::string blocks;
  for (const auto& b : got->value) blocks += b.dump() + "\n";
  std::string warnings;
  for (const auto& w : got->warnings) warnings += w.code + " x" + std::to_string(w.count) + "\n";
  std::string blobs;
  for (const auto& b : got->blobs) blobs += b.mime + " " + std::to_string(b.bytes.size()) + "\n";
  const std::string all = blocks + "--\n" + warnings + "--\n" + blobs;
  EXPECT_EQ(all, read_file(bridge_data("bridge.expected")));
  // Runs even after a mismatch, since EXPECT does not end the test. The result goes into a
  // separate file next to the stored one, which is not overwritten, so the two can be compared by
  // hand.
  if (std::getenv("VELKORA_WRITE_GOLDEN")) std::ofstream(bridge_data("bridge.expected.got")) << all;
}

}  // namespace
}  // namespace notes_convert
