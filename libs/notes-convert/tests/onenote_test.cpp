/*
 * Builds OneNote pages in memory from the reader's model and checks what the conversion makes of
 * them. Page tests go through onenote::page, which picks canvas or flow layout, orders the items
 * and collects blobs and warnings. Block tests drive a Conv directly, where blocks and warnings
 * can be inspected without a page around them. The last test reads sample section files instead:
 * it first gathers the custom tags of all pages, passes their ids in through the context, and then
 * moves the pages out one by one, so the gathering has to come first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "fmt_onenote/read.h"
#include "helpers.h"
#include "notes_convert/onenote.h"
#include "strict_json/strict_json.h"

namespace notes_convert {
namespace {

using namespace testing;
namespace om = fmt_onenote::model;
using onenote::OneNoteContext;

om::Run run(std::string text) {
  om::Run r;
  r.text = std::move(text);
  return r;
}

// Without a style the paragraph is ordinary text; the tests use the style name to ask for code,
// quotes, titles and headings.
om::Block para(std::string text, std::optional<std::string> style = std::nullopt) {
  om::Block::Paragraph p;
  p.runs.push_back(run(std::move(text)));
  p.style = std::move(style);
  return om::Block{std::move(p)};
}

// An item without a frame has no position of its own, which the tests on reading order and ink
// rely on.
om::PageItem text_item(std::vector<om::Block> blocks, std::optional<om::ItemFrame> frame) {
  om::PageItem it;
  it.value = om::PageItem::Text{std::move(blocks)};
  it.frame = frame;
  return it;
}

om::ItemFrame frame(float x, float y, std::optional<float> w = std::nullopt, std::optional<float> h = std::nullopt) {
  return om::ItemFrame{x, y, w, h};
}

om::OnePage page_of(std::vector<om::PageItem> items) {
  om::OnePage p;
  p.items = std::move(items);
  return p;
}

// The warnings are lost with the local Conv, so tests that look at them build their own.
json blocks_of(std::vector<om::Block> blocks, const OneNoteContext& ctx = {}) {
  onenote::Conv conv(ctx);
  return json(conv.blocks(blocks));
}

TEST(OneNotePage, CanvasPages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A page counts as a canvas if it has ink, or if one text box starts at or beyond the right edge
  // of another. Touching boxes pass because 0 + 100 reaches 100, while a start at 50 lies inside
  // the first box. The order of the boxes does not matter, and the pair need not be adjacent. A
  // box without a width has no right edge, and one at a NaN position matches nothing but must not
  // hide a pair that follows.
  struct Case {
    const char* name;
    std::vector<std::pair<float, std::optional<float>>> spans;  // x, width
    bool ink;
    bool want;
  } cases[] = {
      {"touching", {{0, 100}, {100, 100}}, false, true},
      {"overlapping", {{0, 100}, {50, 150}}, false, false},
      {"overlapping with ink", {{0, 100}, {50, 150}}, true, true},
      {"later one to the left", {{100, 100}, {0, 100}}, false, true},
      {"third beside the first", {{0, 100}, {50, 100}, {100, 10}}, false, true},
      {"no width", {{0, std::nullopt}, {500, std::nullopt}}, false, false},
      {"not a number", {{nan, 100}, {500, 100}}, false, false},
      {"not a number then beside", {{nan, 100}, {0, 100}, {100, 5}}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<om::PageItem> items;
    for (auto [x, w] : c.spans) items.push_back(text_item({para("t")}, frame(x, 0, w)));
    if (c.ink) {
      om::PageItem ink;
      // The ink has neither strokes nor a frame; its presence alone makes the page a canvas.
      ink.value = om::PageItem::Ink{};
      items.push_back(ink);
    }
    EXPECT_EQ(onenote::is_canvas(page_of(std::move(items))), c.want) << c.name;
  }
}

// Items are ordered from top to bottom, and one without a frame borrows the key of the item before
// it in the list, so that it stays right behind it. Heights are compared unrounded: 10.0001 comes
// after 10. A NaN has no place in an ordinary comparison, so it is given one, at the end.
TEST(OneNotePage, ReadingOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<om::PageItem> items;
  items.push_back(text_item({}, std::nullopt));                 // 0: (-inf, -inf)
  items.push_back(text_item({}, frame(300, 10.0001f)));         // 1
  items.push_back(text_item({}, frame(300, 10.0f)));            // 2
  items.push_back(text_item({}, std::nullopt));                 // 3: takes 2's key
  items.push_back(text_item({}, frame(300, 10.0f)));            // 4: equal key, after 3
  items.push_back(text_item({}, frame(0, nan)));                // 5: last
  items.push_back(text_item({}, frame(0, -0.0f)));              // 6
  items.push_back(text_item({}, frame(0, 0.0f)));               // 7
  // Items 2, 3 and 4 share one key and must keep their input order, and so must 6 and 7.
  EXPECT_EQ(onenote::reading_order(items), (std::vector<std::size_t>{0, 6, 7, 2, 3, 4, 1, 5}));
}

TEST(OneNotePage, CanvasIdsItemsAndStrokes) {
  std::vector<om::PageItem> items;
  items.push_back(text_item({para("left")}, frame(0, 0, 100)));
  items.push_back(text_item({para("right")}, frame(200, 0, 100)));
  om::PageItem pic;
  pic.value = om::PageItem::Image{om::ImageData{tiny_png(), "image/png"}, std::string("alt")};
  pic.frame = frame(10, 20, 30, 40);
  items.push_back(pic);
  om::PageItem ink;
  om::InkStroke s1;
  // A point is x, y and an optional pressure, relative to the frame of its ink item.
  s1.points = {{1.25f, 0, 0.5f}, {0, 0, std::nullopt}};
  s1.width = 0.25f;
  s1.color = om::Color{255, 0, 16};
  om::InkStroke s2;
  s2.width = 0.14f;
  s2.highlighter = true;
  ink.value = om::PageItem::Ink{{s1, s2}};
  ink.frame = frame(10, 50);
  items.push_back(ink);
  om::PageItem loose;
  om::InkStroke s3;
  // Values that no integer can hold: the expected stroke has 0 for both NaNs, and the huge y is
  // clamped to 2,000,000,000.
  s3.points = {{std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::quiet_NaN()}};
  loose.value = om::PageItem::Ink{{s3}};
  items.push_back(loose);

  om::OnePage p = page_of(std::move(items));
  p.title = "  Canvas  ";
  p.created = 10;
  // Times are turned from seconds into milliseconds, so 10 becomes 10000. Multiplying this value
  // by 1000 would overflow, and the result has to stay at the maximum.
  p.modified = std::numeric_limits<std::int64_t>::max();
  p.level = 2;
  auto got = onenote::page(std::move(p), {});
  const auto& v = got.value;
  EXPECT_TRUE(v.canvas);
  EXPECT_EQ(v.title, "Canvas");
  EXPECT_EQ(v.created, 10000);
  EXPECT_EQ(v.modified, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(v.level, 2);
  // Reading order: the y 0 boxes, the picture, the framed ink, then the
  // loose ink, which takes the key of the item before it.
  ASSERT_EQ(v.items.size(), 3u);
  // Items and strokes draw their ids from one counter, which is why the strokes go on with s4
  // after c3. The height is 0 because the frame gives none.
  EXPECT_EQ(v.items[0], (model_notes::CanvasItem{"c1", "text", 0, 0, 100, 0, std::nullopt}));
  EXPECT_EQ(v.items[1], (model_notes::CanvasItem{"c2", "text", 200, 0, 100, 0, std::nullopt}));
  EXPECT_EQ(v.items[2], (model_notes::CanvasItem{"c3", "image", 10, 20, 30, 40, pm::blob_id(tiny_png())}));
  ASSERT_EQ(v.strokes.size(), 3u);
  // Lengths become tenths: x is (1.25 + 10) * 10 = 112.5, rounded to 113, y is 50 * 10 = 500, and
  // the width 0.25 gives 2.5, rounded to 3. Pressure is scaled to 255, so 0.5 gives 128, which is
  // also the value for a point without pressure.
  EXPECT_EQ(v.strokes[0], (model_notes::InkStroke{"s4", "pen", "#FF0010", 3, {113, 500, 128, 100, 500, 128}}));
  EXPECT_EQ(v.strokes[1], (model_notes::InkStroke{"s5", "highlighter", "#000000", 1, {}}));
  EXPECT_EQ(v.strokes[2], (model_notes::InkStroke{"s6", "pen", "#000000", 3, {0, 2000000000, 0}}));
  // Each text box is tied to its canvas item through the canvasItem attribute. The picture appears
  // among the items alone and adds no block.
  EXPECT_EQ(json(v.blocks),
            J(R"([{"type":"paragraph","attrs":{"canvasItem":"c1"},"content":[{"type":"text","text":"left"}]},
                  {"type":"paragraph","attrs":{"canvasItem":"c2"},"content":[{"type":"text","text":"right"}]}])"));
  ASSERT_EQ(got.blobs.size(), 1u);
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_EQ(got.warnings[0].code, "notes.onenote.inkPosition");
}

TEST(OneNotePage, FlowPageWithPictureAndFile) {
  std::vector<om::PageItem> items;
  items.push_back(text_item({para("a")}, frame(50, 20)));
  om::PageItem pic;
  pic.value = om::PageItem::Image{om::ImageData{tiny_png(), "image/png"}, std::nullopt};
  items.push_back(pic);  // no frame: right after the text box
  om::PageItem file;
  file.value = om::PageItem::File{"a.txt", {'h', 'i'}};
  // At y 5 the file lies above the text box at y 20, so it comes first although it was added last.
  file.frame = frame(0, 5);
  items.push_back(file);
  auto got = onenote::page(page_of(std::move(items)), {});
  EXPECT_FALSE(got.value.canvas);
  // The layout list belongs to canvas pages; on a flow page the order of the blocks says it all.
  EXPECT_TRUE(got.value.items.empty());
  const std::string png = pm::blob_id(tiny_png()), txt = pm::blob_id(bytes_of("hi"));
  EXPECT_EQ(json(got.value.blocks),
            J(R"([{"type":"attachment","attrs":{"blob":")" + txt + R"(","name":"a.txt","size":2}},
                  {"type":"paragraph","content":[{"type":"text","text":"a"}]},
                  {"type":"image","attrs":{"blob":")" + png + R"("}}])"));
  EXPECT_EQ(got.blobs.size(), 2u);
}

// A frame value that is not finite gives 0, so the plan's JSON reads back.
TEST(OneNotePage, NonFiniteFrames) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<om::PageItem> items;
  items.push_back(text_item({para("a")}, frame(inf, -inf, std::numeric_limits<float>::quiet_NaN())));
  om::PageItem pic;
  pic.value = om::PageItem::Image{om::ImageData{tiny_png(), "image/png"}, std::nullopt};
  pic.frame = frame(1, 2, inf, inf);
  items.push_back(pic);
  om::PageItem ink;
  // The empty ink makes the page a canvas, without which no items would be listed. It gives no
  // item itself, hence the two expected below.
  ink.value = om::PageItem::Ink{};
  items.push_back(ink);
  auto got = onenote::page(page_of(std::move(items)), {});
  ASSERT_EQ(got.value.items.size(), 2u);
  for (const auto& c : got.value.items) {
    std::string out;
    // JSON has no notation for infinity or NaN, so an item that kept one would not survive being
    // written and read back.
    model_notes::write_json(out, c);
    auto back = model_notes::read_canvas_item(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(*back, c);
  }
  EXPECT_EQ(got.value.items[1].w, 0);
}

TEST(OneNotePage, BlocksCodeQuotesListsHeadings) {
  om::Block::Paragraph listed;
  listed.runs.push_back(run("item"));
  // The heading style is there to be overridden: a paragraph in a list comes out as a plain
  // paragraph inside its list item.
  listed.style = "heading2";
  listed.list = om::ListInfo{std::nullopt, 3, true, 0};
  listed.level = 0;
  om::Block::Paragraph bullet;
  bullet.runs.push_back(run("sub"));
  bullet.list = om::ListInfo{};
  // One level deeper than the item before it, so its list is nested inside that item.
  bullet.level = 1;
  om::Block::Paragraph minus = listed;
  // A negative restart number is no usable start, so the expected list has no start attribute.
  minus.list->restart = -1;
  minus.runs[0].text = "m";
  minus.style.reset();
  // Neighbouring code paragraphs join into one block with line breaks, and neighbouring quotes
  // share one blockquote but stay separate paragraphs. Heading numbers are brought into 1 to 6, so
  // 9 gives 6 and 0 gives 1, while "x" and 1000 are refused and leave a paragraph. The "gap"
  // paragraph ends the first list, so that the next item starts a new one. A line break and a
  // vertical tab both give a hard break, even at the end.
  EXPECT_EQ(blocks_of({para("x", "code"), para("y", "code"), para("q1", "quote"), para("q2", "quote"), para("p"),
                       para("T", "title"), para("h9", "heading9"), para("h0", "heading0"), para("h01", "heading+01"),
                       para("hx", "headingx"), para("big", "heading1000"), om::Block{listed}, om::Block{bullet},
                       para("gap"), om::Block{minus}, para("a\nb\vc\n")}),
            J(R"([{"type":"codeBlock","content":[{"type":"text","text":"x\ny"}]},
                  {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q1"}]},
                                                  {"type":"paragraph","content":[{"type":"text","text":"q2"}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"p"}]},
                  {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"T"}]},
                  {"type":"heading","attrs":{"level":6},"content":[{"type":"text","text":"h9"}]},
                  {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"h0"}]},
                  {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"h01"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"hx"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"big"}]},
                  {"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"item"}]},
                    {"type":"bulletList","content":[{"type":"listItem","content":[
                      {"type":"paragraph","content":[{"type":"text","text":"sub"}]}]}]}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"gap"}]},
                  {"type":"orderedList","content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"m"}]}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"},
                    {"type":"hardBreak"},{"type":"text","text":"c"},{"type":"hardBreak"}]}])"));
}

TEST(OneNotePage, MarksAndLinks) {
  OneNoteContext ctx;
  // Knows one title, written with a plain space. The link carries "Plan%20B&section-id=1", so the
  // lookup succeeds if the part after the # is cut at the & and percent-decoded.
  ctx.resolve_page = [](std::string_view title) -> std::optional<std::string> {
    if (title == "Plan B") return std::string("page-b");
    return std::nullopt;
  };
  om::Block::Paragraph p;
  auto add = [&](std::string text, auto set) {
    om::Run r = run(std::move(text));
    set(r);
    p.runs.push_back(std::move(r));
  };
  add("b", [](om::Run& r) { r.bold = true; r.underline = true; });
  add("red", [](om::Run& r) { r.color = om::Color{255, 0, 0}; r.link = "https://example.com/"; });
  add("black", [](om::Run& r) { r.color = om::Color{0, 0, 0}; });
  add("page", [](om::Run& r) { r.link = "onenote:Notes.one#Plan%20B&section-id=1"; });
  add("nohash", [](om::Run& r) { r.link = "onenote:Notes.one"; });
  // This run and the one before it lose their links, and with equal marks left they merge into the
  // single node "nohashunknown".
  add("unknown", [](om::Run& r) { r.link = "onenote:Notes.one#Other"; });
  // The scheme is matched with its case here: in this spelling it is not looked up as a page and
  // stays an ordinary link.
  add("upper", [](om::Run& r) { r.link = "OneNote:x#y"; });
  add("refused", [](om::Run& r) { r.link = "javascript:alert(1)"; });
  add("hl", [](om::Run& r) { r.highlight = om::Color{1, 2, 3}; r.superscript = true; });
  onenote::Conv conv(ctx);
  std::vector<om::Block> blocks{om::Block{p}};
  const json got = json(conv.blocks(blocks));
  EXPECT_EQ(got, J(R"([{"type":"paragraph","content":[
      {"type":"text","text":"b","marks":[{"type":"bold"},{"type":"underline"}]},
      {"type":"text","text":"red","marks":[{"type":"link","attrs":{"href":"https://example.com/"}}]},
      {"type":"text","text":"black"},
      {"type":"text","text":"page","marks":[{"type":"pageLink","attrs":{"pageId":"page-b"}}]},
      {"type":"text","text":"nohashunknown"},
      {"type":"text","text":"upper","marks":[{"type":"link","attrs":{"href":"OneNote:x#y"}}]},
      {"type":"text","text":"refused"},
      {"type":"text","text":"hl","marks":[{"type":"superscript"},{"type":"highlight","attrs":{"color":"#010203"}}]}]}])"));
  ASSERT_EQ(conv.warnings.list().size(), 1u);
  EXPECT_EQ(conv.warnings.list()[0].code, "notes.onenote.link");
  // Repeated warnings are merged into one entry with a count, so the list has one element though
  // two links are counted.
  EXPECT_EQ(conv.warnings.list()[0].count, 2u);
}

// The custom text matters for the Custom kind, and the label stands in when that text is empty.
om::Tag tag(om::NoteTagKindName kind, std::string custom, std::optional<bool> checked, std::string label = "") {
  om::Tag t;
  t.kind = om::NoteTagKind{kind, std::move(custom)};
  t.checked = checked;
  t.label = std::move(label);
  return t;
}

TEST(OneNotePage, TagsAndCustomTags) {
  using K = om::NoteTagKindName;
  OneNoteContext ctx;
  ctx.tag_ids = {{"Books", "t-books"}};
  auto tagged = [](std::vector<om::Tag> tags) {
    om::Block::Paragraph p;
    p.runs.push_back(run("x"));
    p.tags = std::move(tags);
    return om::Block{std::move(p)};
  };
  // A custom tag that the map does not know is dropped together with its check state, so the
  // second paragraph has no attrs at all. In the third, " Books " is trimmed, the empty name falls
  // back to its label, and both lead to t-books, which is listed once; the false check state comes
  // from the second of them.
  EXPECT_EQ(blocks_of({tagged({tag(K::Custom, "Unknown", std::nullopt), tag(K::todo, "", true)}),
                       tagged({tag(K::Custom, "Unknown", false)}),
                       tagged({tag(K::Custom, " Books ", std::nullopt), tag(K::Custom, "", false, "Books"),
                               tag(K::important, "", std::nullopt)})},
                      ctx),
            J(R"([{"type":"paragraph","attrs":{"tags":["todo"],"checked":true},"content":[{"type":"text","text":"x"}]},
                  {"type":"paragraph","content":[{"type":"text","text":"x"}]},
                  {"type":"paragraph","attrs":{"tags":["t-books","important"],"checked":false},"content":[{"type":"text","text":"x"}]}])"));

  onenote::custom_tags::Collector found;
  om::Block::Table t;
  // One row with one cell that holds one block, to show that the walk goes down into tables.
  t.rows = {{{tagged({tag(K::Custom, "Films", true)})}}};
  // The first sighting of a name decides: Books comes without a check state, so it is no to-do
  // tag, and the checked one after it changes nothing. A blank name and a built-in kind are
  // skipped.
  onenote::custom_tags::walk(tagged({tag(K::Custom, "Books", std::nullopt), tag(K::Custom, "Books", true),
                                     tag(K::Custom, "  ", std::nullopt), tag(K::todo, "", true)}),
                             found);
  onenote::custom_tags::walk(om::Block{t}, found);
  // The collector carries the names it has seen from one walk to the next, so this repeat adds no
  // entry.
  onenote::custom_tags::walk(tagged({tag(K::Custom, "Books", true)}), found);
  ASSERT_EQ(found.list.size(), 2u);
  EXPECT_EQ(found.list[0].name, "Books");
  EXPECT_FALSE(found.list[0].todo);
  EXPECT_EQ(found.list[1].name, "Films");
  EXPECT_TRUE(found.list[1].todo);
  EXPECT_EQ(found.names.size(), 2u);
}

om::Block nested_table(std::size_t depth) {
  om::Block inner = para("core");
  // Builds from the inside out, so a depth of 2 gives the core text in a table in a table, and a
  // depth of 0 the bare paragraph.
  for (std::size_t i = 0; i < depth; ++i) {
    om::Block::Table t;
    t.rows = {{{std::move(inner)}}};
    inner = om::Block{std::move(t)};
  }
  return inner;
}

// A scalar counts 0 and an array or object adds 1 to its deepest child, so an empty array is 1. It
// recurses, so the nesting of its input has to be bounded.
std::size_t json_depth(const json& v) {
  std::size_t best = 0;
  if (v.is_structured())
    for (const auto& e : v) best = std::max(best, json_depth(e));
  return best + (v.is_structured() ? 1 : 0);
}

// The reader keeps 256 levels of tables; beyond 64 the cells' blocks stand
// in place, and the page's JSON stays within the plan reader's nesting.
TEST(OneNotePage, DeepTables) {
  for (std::size_t depth : {std::size_t{64}, std::size_t{65}, std::size_t{256}}) {
    std::vector<om::Block> blocks;
    blocks.push_back(nested_table(depth));
    onenote::Conv conv({});
    const json got = json(conv.blocks(blocks));
    const std::string text = got.dump();
    EXPECT_NE(text.find("core"), std::string::npos);
    EXPECT_TRUE(strict_json::parse(text)) << depth;
    std::size_t tables = 0;
    // The quotes belong to the search text: without them the names of the row and cell types would
    // be counted too.
    for (std::size_t at = 0; (at = text.find("\"table\"", at)) != std::string::npos; ++at) ++tables;
    EXPECT_EQ(tables, std::min<std::size_t>(depth, 64)) << depth;
    EXPECT_EQ(conv.warnings.list().size(), depth > 64 ? 1u : 0u) << depth;
    if (depth > 64) {
      EXPECT_EQ(conv.warnings.list()[0].code, "notes.onenote.tableDepth");
    }
    // A table adds six levels, an object and a content array each for table, row and cell. So 64
    // tables make 384, while 256 would make 1,536.
    EXPECT_LT(json_depth(got), 500u);
  }
}

// A file that cannot be opened gives an empty vector, which the caller must check for.
std::vector<std::uint8_t> sample(const std::string& name) {
  std::ifstream in(std::string(VELKORA_SHARED_DATA) + "/onenote/" + name, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OneNotePage, PublicSamples) {
  const char* names[] = {"New Section 1.one", "New Section Group/New Section 1.one",
                         "New Section Group/New Section 2.one", "non-legacy/New Section 1 2.one",
                         "non-legacy/New Section 2.one", "non-legacy/New Section 3.one"};
  std::size_t pages = 0, with_blocks = 0, with_times = 0;
  for (const char* name : names) {
    auto bytes = sample(name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto read = fmt_onenote::read_section(bytes, name);
    ASSERT_TRUE(read) << name;
    onenote::custom_tags::Collector tags;
    // Tags are gathered over all pages before any page is converted, because the ids must be in
    // the context by then and the conversion takes the pages away.
    for (const auto& p : read->value.pages)
      for (const auto& item : p.items)
        if (const auto* t = std::get_if<om::PageItem::Text>(&item.value))
          for (const auto& b : t->blocks) onenote::custom_tags::walk(b, tags);
    OneNoteContext ctx;
    for (const auto& e : tags.list) ctx.tag_ids[e.name] = "custom-" + e.name;
    for (auto& p : read->value.pages) {
      // Copied before the page is moved from, since the title could not be relied on afterwards.
      const std::string title = std::string(pm::trim_ws(p.title));
      auto got = onenote::page(std::move(p), ctx);
      ++pages;
      EXPECT_EQ(got.value.title, title);
      if (!got.value.blocks.empty()) ++with_blocks;
      if (got.value.created || got.value.modified) ++with_times;
      EXPECT_TRUE(strict_json::parse(json(got.value.blocks).dump())) << name;
      // Holds for any input: a blob's id is derived from its own bytes, so equal content gets
      // equal ids.
      for (const auto& b : got.blobs) EXPECT_EQ(b.id, pm::blob_id(b.bytes));
      for (const auto& s : got.value.strokes) {
        // Points are stored flat as x, y and pressure, so the length has to be a multiple of
        // three.
        EXPECT_EQ(s.points.size() % 3, 0u);
        EXPECT_GE(s.width, 1u);
      }
      if (!got.value.canvas) {
        EXPECT_TRUE(got.value.items.empty());
      }
    }
  }
  // Counted over all files and not per page, since a single page may have no blocks or no times. A
  // zero would mean that the checks in the loop had tested nothing.
  EXPECT_GT(pages, 0u);
  EXPECT_GT(with_blocks, 0u);
  EXPECT_GT(with_times, 0u);
}

}  // namespace
}  // namespace notes_convert
