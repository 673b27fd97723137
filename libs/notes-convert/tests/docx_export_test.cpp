/*
 * Checks the .docx export at two levels. The block tests send document JSON through
 * docx::Exp::block by way of build and look at the model blocks, numbering and media that result;
 * rows_of reduces blocks to plain rows that can be compared. The file tests call docx::export_ on
 * whole pages and read the bytes back with the fmt_docx reader, with docx::import or with
 * LibreOffice. Pictures come from a MapBlobs store that has to be filled before the export runs,
 * because the JSON refers to them by the id that add returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef __EMSCRIPTEN__
#include <unistd.h>
#endif

#include "fmt_docx/read.h"
#include "helpers.h"
#include "notes_convert/docx.h"

namespace notes_convert {
namespace {

using namespace testing;
namespace md = model_text::document;
namespace mb = model_text::block;
namespace mi = model_text::inline_;

// Members are destroyed in reverse order, so exp goes before the ctx and blobs it was built from.
// build hands the struct out through a unique_ptr, which keeps these members at one address.
struct Built {
  MapBlobs blobs;
  ExportContext ctx;
  std::unique_ptr<docx::Exp> exp;
  std::vector<mb::Block> out;
};

// The model blocks of one page's content through Exp::block.
std::unique_ptr<Built> build(std::string_view content, MapBlobs* blobs = nullptr) {
  auto b = std::make_unique<Built>();
  b->ctx.resolve_page = [](std::string_view id) -> std::optional<std::string> {
    // Only "p1" resolves. Any other id gives nullopt, so one test can cover both a known and an
    // unknown page.
    if (id == "p1") return std::string("Known page");
    return std::nullopt;
  };
  // When the caller passes a store, pictures are looked up there and b->blobs stays empty.
  b->exp = std::make_unique<docx::Exp>(blobs ? *blobs : b->blobs, b->ctx);
  // All top-level nodes go through the same Exp and into the same list, so numbering ids run on
  // from one node to the next, while each node starts with a default ParaCtx.
  for (const auto& n : J(content)) b->exp->block(n, docx::ParaCtx{}, b->out);
  return b;
}

// Whatever is not a paragraph reads as "<table>", so a row with that text says only that the block
// is of another kind.
std::string text_of(const mb::Block& b) { return b.paragraph() ? b.paragraph()->text() : "<table>"; }

std::string style_of(const mb::Block& b) {
  const auto* p = b.paragraph();
  return p && p->properties.style ? *p->properties.style : "";
}

// No indent, an indent without a left side and a left side of 0 all read as 0.
int indent_of(const mb::Block& b) {
  const auto* p = b.paragraph();
  return p && p->properties.indent && p->properties.indent->left ? p->properties.indent->left->value : 0;
}

// Gives "id/level" with the level counted from 0: "2/1" is the second level of numbering instance
// 2. Empty means that the paragraph itself has no numbering.
std::string numbering_of(const mb::Block& b) {
  const auto* p = b.paragraph();
  if (!p || !p->properties.numbering) return "";
  return std::to_string(p->properties.numbering->num_id) + "/" + std::to_string(p->properties.numbering->level);
}

struct Row {
  std::string text, style, numbering;
  int indent;
  bool operator==(const Row&) const = default;
};
// GoogleTest prints rows through this operator when a comparison fails; without it the report
// would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.text << "," << r.style << "," << r.numbering << "," << r.indent << "}";
}

std::vector<Row> rows_of(const std::vector<mb::Block>& out) {
  std::vector<Row> rows;
  for (const auto& b : out) rows.push_back(Row{text_of(b), style_of(b), numbering_of(b), indent_of(b)});
  return rows;
}

// Heading levels are held between 1 and 6: level 0 gives Heading1, 9 gives Heading6 and a missing
// level gives Heading1. A code block becomes one paragraph per line, and a final newline opens one
// more: "a\nb\n" gives "a", "b" and an empty paragraph. A code block without content still gives
// one empty paragraph.
TEST(DocxExport, BlocksToParagraphs) {
  // Nesting shows in the indent. The outermost quote has 0 and each deeper one adds 720, so the
  // third has 1440; a list inside a quote has its numbering and no quote style. In a list item the
  // first paragraph carries the numbering, and a later one has an indent of 720 instead, as "more"
  // shows.
  struct Case {
    const char* name;
    const char* content;
    // Tasks use a box character in the text instead of numbering, and a sub-task is indented by
    // 720. A missing checked counts as unticked, and an item that holds just a table gives the
    // table without a box. Tags are added behind the text in brackets, where a ticked to-do reads
    // "[To-do: done]".
    std::vector<Row> want;
  } cases[] = {
      {"headings", R"([{"type":"heading","attrs":{"level":0},"content":[{"type":"text","text":"a"}]},
                       {"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"b"}]},
                       {"type":"heading","content":[{"type":"text","text":"c"}]}])",
       {{"a", "Heading1", "", 0}, {"b", "Heading6", "", 0}, {"c", "Heading1", "", 0}}},
      {"code", R"([{"type":"codeBlock","content":[{"type":"text","text":"a\nb\n"}]},{"type":"codeBlock"}])",
       {{"a", "SourceCode", "", 0}, {"b", "SourceCode", "", 0}, {"", "SourceCode", "", 0}, {"", "SourceCode", "", 0}}},
      {"quotes", R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"1"}]},
                     {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]},
                       {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"3"}]}]}]},
                     {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"L"}]}]}]}]}])",
       {{"1", "Quote", "", 0}, {"2", "Quote", "", 720}, {"3", "Quote", "", 1440}, {"L", "", "1/0", 0}}},
      {"nested lists", R"([{"type":"bulletList","content":[{"type":"listItem","content":[
                             {"type":"paragraph","content":[{"type":"text","text":"a"}]},
                             {"type":"orderedList","attrs":{"start":5},"content":[{"type":"listItem","content":[
                               {"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},
                             {"type":"paragraph","content":[{"type":"text","text":"more"}]}]}]}])",
       {{"a", "", "1/0", 0}, {"b", "", "2/1", 0}, {"more", "", "", 720}}},
      {"tasks", R"([{"type":"taskList","content":[
                      {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"done"}]},
                        {"type":"taskList","content":[{"type":"taskItem","content":[{"type":"paragraph","content":[{"type":"text","text":"sub"}]}]}]}]},
                      {"type":"taskItem","attrs":{"checked":false},"content":[{"type":"table","content":[]}]}]}])",
       {{"\u2611 done", "", "", 0}, {"\u2610 sub", "", "", 720}, {"<table>", "", "", 0}}},
      {"tags", R"([{"type":"paragraph","attrs":{"tags":["important"]},"content":[{"type":"text","text":"x"}]},
                   {"type":"heading","attrs":{"level":2,"tags":["todo"],"checked":true},"content":[{"type":"text","text":"y"}]}])",
       {{"x [Important]", "", "", 0}, {"y [To-do: done]", "Heading2", "", 0}}},
      {"others", R"([{"type":"attachment","attrs":{"name":"a.pdf"}},{"type":"attachment"},{"type":"horizontalRule"},
                     {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"loose"}]}]},
                     {"type":"paragraph","content":[{"type":"pageLink","attrs":{"pageId":"p1"}},{"type":"pageLink","attrs":{"pageId":"zz"}},
                       {"type":"pageLink","attrs":{"title":"T"}},{"type":"mention","content":[{"type":"text","text":"m"}]}]}])",
       {{"\U0001F4CE a.pdf", "", "", 0}, {"\U0001F4CE attachment", "", "", 0}, {"", "", "", 0}, {"loose", "", "", 0},
        {"Known pageTm", "", "", 0}}},
  };
  // In the last case the paragraph text is put together from four inline nodes: the known page
  // gives "Known page", the unknown id without a title gives nothing, the link without an id gives
  // its title "T", and the mention gives its content "m".
  for (const auto& c : cases) {
    auto b = build(c.content);
    EXPECT_EQ(rows_of(b->out), c.want) << c.name;
  }
}

// Three lists give three numbering instances, even though the nested one has the same start as its
// parent and the last one has no items.
TEST(DocxExport, NumberingDefinitions) {
  auto b = build(R"([{"type":"orderedList","attrs":{"start":5},"content":[{"type":"listItem","content":[
                       {"type":"paragraph","content":[{"type":"text","text":"a"}]},
                       {"type":"orderedList","attrs":{"start":5},"content":[{"type":"listItem","content":[
                         {"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}]},
                     {"type":"orderedList","attrs":{"start":0},"content":[]}])");
  const auto& defs = b->exp->doc.numbering.instances;
  // ASSERT rather than EXPECT, because the lines below index into defs and must not run on a
  // shorter list.
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].id, 1u);
  EXPECT_EQ(defs[0].levels[0].start, 5u);
  EXPECT_EQ(defs[1].id, 2u);
  // The nested list sits at level 1, so its start of 5 belongs there, and level 0 of its instance
  // keeps the default 1.
  EXPECT_EQ(defs[1].levels[0].start, 1u);
  EXPECT_EQ(defs[1].levels[1].start, 5u);
  // A start of 0 is a real value and is not replaced by the default of 1.
  EXPECT_EQ(defs[2].levels[0].start, 0u);
}

TEST(DocxExport, RunsAndLinks) {
  auto b = build(R"([{"type":"paragraph","content":[
      {"type":"text","text":"x\ny","marks":[{"type":"bold"}]},
      {"type":"text","text":"L","marks":[{"type":"link","attrs":{"href":"https://example.com"}},{"type":"textStyle","attrs":{"color":"#FF0000"}}]},
      {"type":"text","text":"A","marks":[{"type":"link","attrs":{"href":"#top"}}]},
      {"type":"text","text":"O","marks":[{"type":"link","attrs":{"href":"onenote:x"}}]},
      {"type":"text","text":"J","marks":[{"type":"link","attrs":{"href":"javascript:x"}}]},
      {"type":"text","text":"H","marks":[{"type":"highlight"}]},
      {"type":"text","text":"C","marks":[{"type":"textStyle","attrs":{"color":"nope"}},{"type":"code"}]}]}])");
  ASSERT_EQ(b->out.size(), 1u);
  const auto& content = b->out[0].paragraph()->content;
  // Seven text nodes give nine items, because "x\ny" is split into a run, a break and a second
  // run. The indexes below follow from that: 3 is "L", 4 to 6 are the links without a target, 7 is
  // "H" and 8 is "C".
  ASSERT_EQ(content.size(), 9u);
  EXPECT_TRUE(content[0].get<mi::Run>()->properties.bold);
  EXPECT_TRUE(content[1].get<mi::Break>());
  EXPECT_EQ(content[2].get<mi::Run>()->text, "y");
  const auto* link = content[3].get<mi::Run>();
  ASSERT_TRUE(link->hyperlink);
  EXPECT_EQ(link->hyperlink->target.href(), "https://example.com");
  // The link colour wins over the red that the same text has from its textStyle mark.
  EXPECT_EQ(*link->properties.color->rgb(), (core_model::color::Rgb{0x05, 0x63, 0xC1}));
  // "#top", "onenote:x" and "javascript:x" do not become hyperlinks, but their text stays as a
  // plain run.
  for (int i : {4, 5, 6}) EXPECT_FALSE(content[i].get<mi::Run>()->hyperlink) << i;
  // A highlight mark without a colour falls back to yellow.
  EXPECT_EQ(*content[7].get<mi::Run>()->properties.highlight->rgb(), (core_model::color::Rgb{0xFF, 0xFF, 0}));
  // A colour that cannot be read is left out without failing the export, and the code mark on the
  // same run still sets its font.
  EXPECT_FALSE(content[8].get<mi::Run>()->properties.color);
  EXPECT_EQ(*content[8].get<mi::Run>()->properties.font->named(), "Courier New");
}

// A width x height PNG header: enough for the size sniffing.
Bytes png_of(std::uint32_t w, std::uint32_t h) {
  Bytes b = tiny_png();
  // In a PNG the width starts at byte 16 and the height at byte 20, after 8 bytes of signature and
  // 8 of chunk length and type. Both are big-endian: 1000 is 0x3E8 and is written as 0, 0, 3,
  // 0xE8. Everything else stays as tiny_png has it.
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  return b;
}

TEST(DocxExport, Images) {
  MapBlobs blobs;
  const std::string big = blobs.add(png_of(1000, 500));
  const std::string svg = blobs.add(bytes_of("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  auto b = build(R"([{"type":"image","attrs":{"blob":")" + big + R"("}},
                     {"type":"image","attrs":{"blob":")" + big + R"(","width":100,"height":50}},
                     {"type":"image","attrs":{"blob":")" + svg + R"(","alt":"vector"}},
                     {"type":"image","attrs":{"blob":"missing"}}])",
                 &blobs);
  ASSERT_EQ(b->out.size(), 4u);
  const auto* first = b->out[0].paragraph()->content[0].get<mi::Image>();
  ASSERT_TRUE(first);
  // At 96 pixels per inch one pixel is 9525 EMU, so 1000 pixels would be 9525000 wide. The width
  // is cut to 5731510, and the height follows the 2:1 shape: 5731510 / 2 = 2865755.
  EXPECT_EQ(first->width.value, 5731510);
  EXPECT_EQ(first->height.value, 2865755);
  const auto* second = b->out[1].paragraph()->content[0].get<mi::Image>();
  // Sizes in the attributes are points of 12700 EMU: 100 gives 1270000 and 50 gives 635000. They
  // replace the size found in the picture.
  EXPECT_EQ(second->width.value, 1270000);
  EXPECT_EQ(second->height.value, 635000);
  // Two nodes with the same blob share one media item, so the file holds the picture once.
  EXPECT_EQ(second->media, first->media);
  EXPECT_EQ(b->exp->doc.media.items().size(), 1u);
  // The SVG is not placed as a picture; its alt text takes its place. The missing blob has no alt
  // text and leaves an empty paragraph, so the number of blocks still matches the number of nodes.
  EXPECT_EQ(b->out[2].paragraph()->text(), "vector");
  EXPECT_TRUE(b->out[3].paragraph()->content.empty());
}

TEST(DocxExport, Tables) {
  auto b = build(R"([{"type":"table","content":[
      {"type":"tableRow","content":[{"type":"tableHeader","attrs":{"colspan":2}},{"type":"tableCell","attrs":{"rowspan":4}}]},
      {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]},{"type":"tableCell"}]}]},
      {"type":"table"}])");
  ASSERT_EQ(b->out.size(), 2u);
  const auto* t = b->out[0].table();
  ASSERT_TRUE(t);
  // The first row sets three columns: a colspan of 2 plus one single cell.
  ASSERT_EQ(t->properties.grid.size(), 3u);
  // Three columns of 3008 twentieths of a point make 9024, just within the 9026 that the picture
  // width limit of 5731510 EMU comes to.
  EXPECT_EQ(t->properties.grid[0].value, 3008);
  // One header cell is enough to mark the row; its second cell is an ordinary one.
  EXPECT_TRUE(t->rows[0].properties.header);
  EXPECT_FALSE(t->rows[1].properties.header);
  EXPECT_EQ(t->rows[0].cells[0].grid_span, 2);
  // The rowspan of 4 has no effect on the width of the cell.
  EXPECT_EQ(t->rows[0].cells[1].grid_span, 1);
  // A cell without content still gets a block, since a table cell in a .docx file has to hold a
  // paragraph.
  EXPECT_EQ(t->rows[0].cells[0].blocks.size(), 1u);
  EXPECT_TRUE(t->properties.borders && t->properties.borders->inside_v);
  const auto* empty = b->out[1].table();
  ASSERT_TRUE(empty);
  // A table without rows keeps one grid column.
  EXPECT_EQ(empty->properties.grid.size(), 1u);
  EXPECT_TRUE(empty->rows.empty());
}

// Spans of 65535 on many cells: a row spans at most max(1024, its cells).
TEST(DocxExport, TableWidthIsCut) {
  // Four cells ask for 4 * 65535 = 262140 columns and are cut to 1024. With 1024 cells each gets
  // exactly one column, and from 1025 on the number of cells itself becomes the limit, so 3000
  // cells give 3000 columns.
  for (std::size_t cells : {std::size_t{4}, std::size_t{1024}, std::size_t{1025}, std::size_t{3000}}) {
    json row = J(R"({"type":"tableRow","content":[]})");
    for (std::size_t i = 0; i < cells; ++i)
      row["content"].push_back(J(R"({"type":"tableCell","attrs":{"colspan":65535}})"));
    json table = J(R"({"type":"table","content":[]})");
    table["content"].push_back(row);
    auto b = build(json::array({table}).dump());
    const auto* t = b->out[0].table();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->properties.grid.size(), std::max<std::size_t>(1024, cells)) << cells;
    std::uint64_t sum = 0;
    for (const auto& c : t->rows[0].cells) {
      // Even when the first cell could use up the whole allowance, the later ones must keep a
      // column each. The sum below then ties the row to the grid, which have to agree on the
      // width.
      EXPECT_GE(c.grid_span, 1);
      sum += c.grid_span;
    }
    EXPECT_EQ(sum, t->properties.grid.size());
  }
}

// Builds from the inside out: each round wraps what exists so far in a cell, a row and a table.
// Depth 0 returns just the paragraph "core". The moves keep a round from copying the whole tree
// again.
json nested_tables(int depth) {
  json inner = J(R"([{"type":"paragraph","content":[{"type":"text","text":"core"}]}])");
  for (int i = 0; i < depth; ++i) {
    json cell = J(R"({"type":"tableCell"})");
    cell["content"] = std::move(inner);
    json t = J(R"({"type":"table","content":[{"type":"tableRow","content":[]}]})");
    t["content"][0]["content"].push_back(std::move(cell));
    // inner was moved into the cell above, so it gets a new array before the table goes in.
    inner = json::array();
    inner.push_back(std::move(t));
  }
  return inner;
}

// Counts the tables on the deepest path through the cells. Blocks without tables give 0, and so
// does a table without cells, because a level is added per cell visited.
int table_depth(const std::vector<mb::Block>& blocks) {
  int best = 0;
  for (const auto& b : blocks)
    if (const auto* t = b.table())
      for (const auto& r : t->rows)
        for (const auto& c : r.cells) best = std::max(best, 1 + table_depth(c.blocks));
  return best;
}

// 64 is the deepest nesting that is kept, 65 is the first that is flattened, and 160 is far beyond
// it. One table adds six levels of JSON (an object and an array each for table, row and cell),
// hence 160 * 6 = 960.
TEST(DocxExport, DeepTablesAreFlattenedAndWritten) {
  // 160 levels of tables nest 960 levels of JSON, near the plan's bound.
  for (int depth : {64, 65, 160}) {
    ExportPage page;
    page.title = "Deep";
    page.doc = json::object();
    page.doc["type"] = "doc";
    page.doc["content"] = nested_tables(depth);
    MapBlobs blobs;
    ExportContext ctx;
    std::vector<ExportPage> pages;
    pages.push_back(std::move(page));
    auto bytes = docx::export_(pages, blobs, ctx);
    ASSERT_TRUE(bytes) << depth << ": " << bytes.error().to_string();
    auto read = fmt_docx::read::read_with_context(*bytes);
    ASSERT_TRUE(read) << depth;
    // The model reader shows how deep the tables in the file really are; the import below shows
    // that the innermost text survives the flattening.
    EXPECT_EQ(table_depth(read->document.body), std::min(depth, 64)) << depth;
    tags::TagCatalog catalog;
    auto again = docx::import(*bytes, catalog);
    ASSERT_TRUE(again);
    EXPECT_NE(dump(again->value).find("core"), std::string::npos);
  }
}

TEST(DocxExport, PagesAndTitles) {
  MapBlobs blobs;
  ExportContext ctx;
  // No pages at all still give a readable file, with one empty paragraph as its body.
  auto none = docx::export_({}, blobs, ctx);
  ASSERT_TRUE(none);
  auto read = fmt_docx::read::read_with_context(*none);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->document.body.size(), 1u);
  EXPECT_EQ(read->document.body[0].paragraph()->text(), "");

  std::vector<ExportPage> pages{{"Plan", J(R"({"type":"doc"})"), 0}, {"", J(R"({"type":"doc"})"), 1},
                                {"Third", J(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"t"}]}]})"), 0}};
  auto bytes = docx::export_(pages, blobs, ctx);
  ASSERT_TRUE(bytes);
  read = fmt_docx::read::read_with_context(*bytes);
  ASSERT_TRUE(read);
  const auto& body = read->document.body;
  // Three titles and the paragraph "t" make at least four blocks.
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[0].paragraph()->text(), "Plan");
  EXPECT_EQ(body[0].paragraph()->properties.style, std::optional<std::string>("Heading1"));
  // The page break sits on the title paragraph of each page after the first. The second page has
  // an empty title, yet its title paragraph is written, since the break needs a place.
  EXPECT_FALSE(body[0].paragraph()->properties.page_break_before.value_or(false));
  EXPECT_EQ(body[1].paragraph()->text(), "");
  EXPECT_TRUE(body[1].paragraph()->properties.page_break_before.value_or(false));
  EXPECT_TRUE(body[2].paragraph()->properties.page_break_before.value_or(false));
  // The document title is taken from the first page.
  EXPECT_EQ(read->document.properties.title, std::optional<std::string>("Plan"));
}

// Every block kind out and back in: what survives the trip.
TEST(DocxExport, RoundTrip) {
  // Most cases must come back unchanged and leave out null; the last one states what remains after
  // the losses.
  struct Case {
    const char* in;
    const char* out;  // null: the same
  } cases[] = {
      {R"([{"type":"paragraph","content":[{"type":"text","text":"b","marks":[{"type":"bold"}]},{"type":"text","text":"i","marks":[{"type":"italic"}]},
           {"type":"text","text":"u","marks":[{"type":"underline"}]},{"type":"text","text":"s","marks":[{"type":"strike"}]},
           {"type":"text","text":"p","marks":[{"type":"superscript"}]},{"type":"text","text":"c","marks":[{"type":"code"}]},
           {"type":"text","text":"r","marks":[{"type":"textStyle","attrs":{"color":"#FF0000"}}]},
           {"type":"text","text":"h","marks":[{"type":"highlight","attrs":{"color":"#00FF00"}}]},
           {"type":"text","text":"l","marks":[{"type":"link","attrs":{"href":"https://example.com/"}}]}]}])",
       nullptr},
      {R"([{"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"h"}]}])", nullptr},
      {R"([{"type":"codeBlock","content":[{"type":"text","text":"a\nb"}]}])", nullptr},
      {R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]}]}])", nullptr},
      {R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
           {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}]},
          {"type":"orderedList","attrs":{"start":4},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}])",
       nullptr},
      {R"([{"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"t"}]}]}]}])",
       nullptr},
      {R"([{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader","attrs":{"colspan":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]},
           {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]},{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]}])",
       nullptr},
      // Dropped on the way: the horizontal rule, the rowspan, the language.
      {R"([{"type":"horizontalRule"},{"type":"codeBlock","attrs":{"language":"c"},"content":[{"type":"text","text":"x"}]}])",
       R"([{"type":"codeBlock","content":[{"type":"text","text":"x"}]}])"},
  };
  for (const auto& c : cases) {
    ExportPage page{"", json{{"type", "doc"}, {"content", J(c.in)}}, 0};
    MapBlobs blobs;
    ExportContext ctx;
    auto bytes = docx::export_({page}, blobs, ctx);
    ASSERT_TRUE(bytes);
    tags::TagCatalog catalog;
    auto back = docx::import(*bytes, catalog);
    ASSERT_TRUE(back) << back.error().to_string();
    pm::Nodes blocks = back->value;
    // The page title comes first as an empty level-1 heading.
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], J(R"({"type":"heading","attrs":{"level":1}})"));
    blocks.erase(blocks.begin());
    // Comparing the dumped text is stricter than comparing JSON values, where the numbers 4 and
    // 4.0 are equal, and it shows both sides in full on failure.
    EXPECT_EQ(dump(blocks), J(c.out ? c.out : c.in).dump()) << c.in;
  }
}

TEST(DocxExport, PicturesRoundTrip) {
  MapBlobs blobs;
  const std::string id = blobs.add(png_of(40, 20));
  ExportPage page{"Pictures", J(R"({"type":"doc","content":[{"type":"image","attrs":{"blob":")" + id +
                                R"(","alt":"a"}},{"type":"image","attrs":{"blob":")" + id + R"("}}]})"),
                  0};
  ExportContext ctx;
  auto bytes = docx::export_({page}, blobs, ctx);
  ASSERT_TRUE(bytes);
  tags::TagCatalog catalog;
  auto back = docx::import(*bytes, catalog);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->blobs.size(), 1u);
  // The same id comes back once for two uses, so the picture is neither doubled nor altered on the
  // way.
  EXPECT_EQ(back->blobs[0].id, id);
  // The input gives no size, but the file has to state one: 40 by 20 pixels at 96 per inch are 30
  // by 15 points, and the import reports them.
  EXPECT_EQ(dump(back->value), J(R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Pictures"}]},
                                    {"type":"image","attrs":{"blob":")" + id + R"(","alt":"a","width":30.0,"height":15.0}},
                                    {"type":"image","attrs":{"blob":")" + id + R"(","width":30.0,"height":15.0}}])")
                                     .dump());
}

#ifndef __EMSCRIPTEN__
// LibreOffice opens what the export writes (skipped where it is missing).
TEST(DocxExport, LibreOfficeReadsTheFile) {
  // A machine without LibreOffice skips the test instead of failing it.
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no LibreOffice";
  // The process id keeps test runs that overlap in separate directories.
  const auto dir = std::filesystem::temp_directory_path() / ("velkora-docx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  MapBlobs blobs;
  const std::string png = blobs.add(png_of(40, 20));
  ExportContext ctx;
  const std::vector<std::pair<std::string, std::vector<ExportPage>>> files = {
      {"one", {{"Plan", J(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"first line"}]},
                   {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]}]}]},
                   {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell"}]}]}]}]},
                   {"type":"image","attrs":{"blob":")" + png + R"("}}]})"), 0}}},
      {"two", {{"A", J(R"({"type":"doc","content":[{"type":"codeBlock","content":[{"type":"text","text":"int x;"}]}]})"), 0},
               {"B", J(R"({"type":"doc","content":[{"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"done"}]}]}]}]})"), 0}}},
  };
  std::string names;
  for (const auto& [name, pages] : files) {
    auto bytes = docx::export_(pages, blobs, ctx);
    ASSERT_TRUE(bytes);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before LibreOffice opens it.
    std::ofstream((dir / (name + ".docx")).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    names += " " + (dir / (name + ".docx")).string();
  }
  // A profile inside the test directory keeps this run apart from the user's settings and from a
  // LibreOffice that is already open. Both files are converted in a single start, which saves
  // time.
  const std::string cmd = "cd " + dir.string() + " && libreoffice -env:UserInstallation=file://" + dir.string() +
                          "/profile --headless --convert-to txt:Text --outdir " + dir.string() + names +
                          " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // A file that was not produced reads as an empty string, so the searches below fail and report
  // it.
  const auto read = [&](const std::string& name) {
    std::ifstream f((dir / (name + ".txt")).string());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string one = read("one"), two = read("two");
  // Only fragments are searched for, so the bullets and spacing that LibreOffice adds to the plain
  // text do not matter.
  for (const char* want : {"Plan", "first line", "item", "cell"}) EXPECT_NE(one.find(want), std::string::npos) << want;
  for (const char* want : {"A", "int x;", "B", "\u2611 done"}) EXPECT_NE(two.find(want), std::string::npos) << want;
  // A failed ASSERT returns before this line and leaves the directory in place for a look at the
  // files.
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace notes_convert
