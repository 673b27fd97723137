/*
 * Exercises a page document: its fixed starting bytes, the meta fields, ink and canvas items,
 * block content, and the index data drawn from them. Content enters as editor JSON through
 * import_blocks and comes back as JSON, as plain text or as a digest of headings, links, blobs,
 * tags and tasks. Several tests compare the version vector or a whole snapshot before and after a
 * call, which shows whether a refused or empty call wrote anything. The last tests assemble task
 * lists from the digest, partly from hand-made data without a document.
 */
#include <gtest/gtest.h>

#include "model_notes/common.h"
#include "model_notes/page_doc.h"

namespace model_notes {
namespace {

using json = nlohmann::json;
using mavo::MavoValue;

// Two lowercase digits per byte, high half first, to match the constant below: 0x6d becomes "6d".
std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// A page titled "T" with both times at 1000; a later test relies on that value to show that
// modified did not change.
PageDoc page(std::uint64_t peer = 7) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  EXPECT_TRUE(d.set_peer_id(peer));
  return PageDoc::create_in(std::move(d), "T", 1000);
}

// Turns a JSON array literal into the vector that import_blocks takes. Malformed text makes the
// parser throw, which fails the test at once.
std::vector<json> blocks(const char* text) {
  json j = json::parse(text);
  return std::vector<json>(j.begin(), j.end());
}

// The genesis bytes are part of the format: every device and the front
// end make exactly these.
constexpr const char* kGenesisHex =
    "6d61766f0000000000000000000000009b677db500049501000800080110010000000000000000010100000000000501"
    "000001001504040100000604000100040400000006040001000c21086e6f64654e616d650a6174747269627574657308"
    "6368696c6472656e03646f63001d01040806000402040001020b010004020303000402010302100b0210010020050364"
    "6f63090009010701090005097061726167726170680900090107010902";

// Two pages can merge their content only if both start from the same operations, so the genesis
// must be identical byte for byte on every call. A page that has it already gains nothing from
// importing it again: neither the version vector nor the snapshot changes.
TEST(PageGenesis, FrozenBytesAndIdempotentImport) {
  auto a = page_genesis();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, page_genesis());
  EXPECT_EQ(hex(a), kGenesisHex);
  PageDoc p = page();
  auto vv = p.doc.oplog_vv();
  auto before = p.doc.export_(mavo::ExportMode::snapshot());
  ASSERT_TRUE(p.doc.import(a));
  EXPECT_EQ(p.doc.oplog_vv(), vv);
  EXPECT_EQ(p.doc.export_(mavo::ExportMode::snapshot()), before);

  // Opening with no bytes at all gives a usable page with the single empty genesis paragraph and
  // default meta.
  auto fresh = PageDoc::from_bytes({}, {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->to_pm_json(), json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})"));
  EXPECT_EQ(fresh->meta(), PageMeta{});
  // A page stored only as a log starts with the genesis.
  auto snap = p.doc.export_(mavo::ExportMode::snapshot());
  // Updates counted from an empty version vector carry the whole history. Replayed after the
  // genesis they must give the same content and meta as the snapshot.
  auto log = p.doc.export_(mavo::ExportMode::updates(mavo::VersionVector()));
  auto from_log = PageDoc::from_bytes({}, {a, *log});
  auto from_snap = PageDoc::from_bytes(*snap, {});
  ASSERT_TRUE(from_log && from_snap);
  EXPECT_EQ(from_log->to_pm_json(), from_snap->to_pm_json());
  EXPECT_EQ(from_log->meta(), from_snap->meta());
  EXPECT_FALSE(PageDoc::from_bytes(std::vector<std::uint8_t>{1, 2, 3}, {}));
}

// Creation without a title stores an empty one and uses the given time for both created and
// modified.
TEST(PageMetaTest, CreateAndLenientReads) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  PageDoc p = PageDoc::create_in(std::move(d), std::nullopt, 4242);
  EXPECT_EQ(p.meta(), (PageMeta{"", 4242, 4242, false}));
  auto meta = *p.doc.get_map("meta");
  // Wrong kinds are read by rule: the float 1500.0 is accepted as 1500, the string "5" reads as 0,
  // the integer title as empty, and the integer 1 does not count as true for canvas.
  ASSERT_TRUE(meta.insert("created", MavoValue::from(1.5e3)));
  ASSERT_TRUE(meta.insert("modified", MavoValue::from("5")));
  ASSERT_TRUE(meta.insert("canvas", MavoValue::from(std::int64_t{1})));
  ASSERT_TRUE(meta.insert("title", MavoValue::from(std::int64_t{1})));
  p.doc.commit();
  EXPECT_EQ(p.meta(), (PageMeta{"", 1500, 0, false}));
  // Both setters stamp modified with their own time, while set_times replaces both times and
  // touches nothing else.
  ASSERT_TRUE(p.set_title("New", 5000));
  ASSERT_TRUE(p.set_canvas(true, 6000));
  EXPECT_EQ(p.meta(), (PageMeta{"New", 1500, 6000, true}));
  ASSERT_TRUE(p.set_times(1, 2));
  EXPECT_EQ(p.meta(), (PageMeta{"New", 1, 2, true}));
}

TEST(PageInkCanvas, StoredAndReadBack) {
  PageDoc p = page();
  // The width is the largest unsigned 32-bit value and the points span the signed 32-bit range.
  // The minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  InkStroke s{"s1", "pen", "#000000", 4294967295u, {-3, 2147483647, -2147483647 - 1}};
  ASSERT_TRUE(p.add_stroke(s));
  auto ink = *p.doc.get_list("ink");
  // Looks at the stored value below PageDoc's own reader: the width has to be kept as 4294967295
  // in a 64-bit integer, since a 32-bit signed one would turn it negative.
  auto m = ink.handler().get_(0);
  auto value = (*m)->as_handler()->as_map()->get_value();
  const auto& vm = **value->as_map();
  EXPECT_EQ(vm.get("width")->as_i64(), 4294967295LL);
  EXPECT_EQ((**vm.get("points")->as_list())[0].as_i64(), -3);
  EXPECT_EQ(p.ink_strokes(), std::vector<InkStroke>{s});

  CanvasItem a{"c1", "image", 10, 20.5, 0, 0, "b1"};
  CanvasItem b{"c2", "text", 1, 2, 3, 4, std::nullopt};
  ASSERT_TRUE(p.add_canvas_item(a));
  ASSERT_TRUE(p.add_canvas_item(b));
  EXPECT_EQ(p.canvas_items(), (std::vector<CanvasItem>{a, b}));
  // A missing blob must leave its key out of the stored map. The reader alone could not show the
  // difference between an absent key and a stored null, so the map is inspected directly.
  auto second = p.doc.get_movable_list("canvas")->get(1);
  auto map = std::get<mavo::MavoMap>(std::get<mavo::Container>(**second));
  EXPECT_FALSE(plain_value(map, "blob"));
}

TEST(PageContent, MarksRunsAndAttributes) {
  PageDoc p = page();
  // The input covers the normalizing rules: a link with empty attrs, an attribute set to null, a
  // whole number written as a float, and neighboring texts with equal marks.
  ASSERT_TRUE(p.import_blocks(blocks(R"([
    {"type":"paragraph","content":[
      {"type":"text","text":"ab","marks":[{"type":"bold"}]},
      {"type":"text","text":"c"}]},
    {"type":"paragraph","content":[
      {"type":"text","text":"l","marks":[{"type":"link","attrs":{"href":"x"}}]},
      {"type":"text","text":"m","marks":[{"type":"link","attrs":{}}]},
      {"type":"text","text":"n","marks":[{"type":"code"}]}]},
    {"type":"heading","attrs":{"level":2,"checked":null,"z":2.0},"content":[{"type":"text","text":"H"}]},
    {"type":"paragraph","content":[
      {"type":"text","text":"é"},{"type":"text","text":"😀"},
      {"type":"text","text":"z","marks":[{"type":"italic"}]}]}
  ])"), 2000));
  json doc = p.to_pm_json();
  const json& c = doc["content"];
  ASSERT_EQ(c.size(), 4u);  // the genesis paragraph is gone
  EXPECT_EQ(c[0], json::parse(R"({"type":"paragraph","content":[
      {"marks":[{"type":"bold"}],"text":"ab","type":"text"},{"text":"c","type":"text"}]})"));
  // Empty link attrs come back as no attrs at all, and the null "checked" is dropped from the
  // heading.
  EXPECT_EQ(c[1]["content"][0]["marks"], json::parse(R"([{"attrs":{"href":"x"},"type":"link"}])"));
  EXPECT_EQ(c[1]["content"][1]["marks"], json::parse(R"([{"type":"link"}])"));
  EXPECT_EQ(c[2]["attrs"], json::parse(R"({"level":2,"z":2.0})"));
  // The JSON library treats 2 and 2.0 as equal, so the comparison above would not notice a changed
  // number type. These two checks do.
  EXPECT_TRUE(c[2]["attrs"]["level"].is_number_integer());
  EXPECT_TRUE(c[2]["attrs"]["z"].is_number_float());
  // The two unmarked texts become one run, and the italic one stays separate because its marks
  // differ.
  EXPECT_EQ(c[3]["content"], json::parse(R"([{"text":"é😀","type":"text"},
      {"marks":[{"type":"italic"}],"text":"z","type":"text"}])"));
  EXPECT_EQ(p.meta().modified, 2000);
  EXPECT_EQ(p.plain_text(), "abc\nlmn\nH\né😀z");
}

// Text typed at the end of a bold range becomes bold, while text typed at the end of a link stays
// outside the link.
TEST(PageContent, TypingAfterBoldAndLink) {
  PageDoc p = page();
  ASSERT_TRUE(p.import_blocks(blocks(R"([{"type":"paragraph","content":[
      {"type":"text","text":"B","marks":[{"type":"bold"}]},{"type":"text","text":" "},
      {"type":"text","text":"L","marks":[{"type":"link","attrs":{"href":"h"}}]}]}])"), 1));
  using mavo_internal::handler::ListHandler;
  using mavo_internal::handler::MapHandler;
  using mavo_internal::handler::TextHandler;
  // Walks from the root's children to the first paragraph and then to its first child. That one
  // text container holds all three runs, so positions count through "B L" as a whole.
  auto kids = p.doc.get_map("doc")->handler().get_("children");
  ListHandler list = *(*kids)->as_handler()->as_list();
  auto first = list.get_(0);
  MapHandler para = *(*first)->as_handler()->as_map();
  auto para_kids = para.get_("children");
  ListHandler runs = *(*para_kids)->as_handler()->as_list();
  auto run = runs.get_(0);
  ASSERT_TRUE((*run)->as_handler()->as_text());
  TextHandler text_handler = *(*run)->as_handler()->as_text();
  const TextHandler* text = &text_handler;
  // After this insert the text is "Bb L", which moves the link's end from 3 to 4. The second
  // position is 4 for that reason, so the two inserts cannot be swapped without changing the
  // numbers.
  ASSERT_TRUE(text->insert_unicode(1, "b"));  // right after the bold range
  ASSERT_TRUE(text->insert_unicode(4, "x"));  // right after the link
  p.doc.commit();
  EXPECT_EQ(p.to_pm_json()["content"][0]["content"], json::parse(R"([
      {"marks":[{"type":"bold"}],"text":"Bb","type":"text"},{"text":" ","type":"text"},
      {"marks":[{"attrs":{"href":"h"},"type":"link"}],"text":"L","type":"text"},{"text":"x","type":"text"}])"));
}

TEST(PageContent, ImportBlocksRules) {
  PageDoc p = page();
  auto vv = p.doc.oplog_vv();
  // An empty import is accepted but is no edit: no operation is written and modified keeps its
  // 1000 instead of taking 9999.
  ASSERT_TRUE(p.import_blocks({}, 9999));
  EXPECT_EQ(p.doc.oplog_vv(), vv);
  EXPECT_EQ(p.meta().modified, 1000);

  // The first import takes the place of the empty genesis paragraph; the second finds real content
  // and appends to it.
  ASSERT_TRUE(p.import_blocks(blocks(R"([{"type":"paragraph","content":[{"type":"text","text":"one"}]}])"), 2));
  ASSERT_TRUE(p.import_blocks(blocks(R"([{"type":"paragraph","content":[{"type":"text","text":"two"}]}])"), 3));
  EXPECT_EQ(p.plain_text(), "one\ntwo");

  // In the first three rows a valid block stands before the bad one, so a check made while writing
  // would leave that block behind. The last row has a bad mark on an empty text, which is still
  // checked.
  struct Case {
    const char* blocks;
    const char* error;
  } cases[] = {
      {R"([{"type":"paragraph"},{"content":[]}])", "invalid content: node without type"},
      {R"([{"type":"paragraph"},{"type":3}])", "invalid content: node without type"},
      {R"([{"type":"paragraph"},5])", "invalid content: node without type"},
      {R"([{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"attrs":{}}]}]}])",
       "invalid content: mark without type"},
      {R"([{"type":"paragraph","content":[{"type":"text","text":"","marks":[{"type":1}]}]}])",
       "invalid content: mark without type"},
  };
  for (const auto& c : cases) {
    auto before = p.doc.export_(mavo::ExportMode::snapshot());
    auto r = p.import_blocks(blocks(c.blocks), 50);
    ASSERT_FALSE(r) << c.blocks;
    EXPECT_EQ(r.error().to_string(), c.error);
    // Nothing was written: the next export carries nothing new.
    EXPECT_EQ(p.doc.export_(mavo::ExportMode::snapshot()), before);
  }
  // No genesis: the content root has no children list.
  mavo::MavoDoc bare;
  // from_doc adds no genesis, unlike from_bytes without input. Importing is then refused, and the
  // JSON has no content key.
  bare.start_auto_commit();
  PageDoc empty = PageDoc::from_doc(std::move(bare));
  EXPECT_EQ(empty.import_blocks(blocks(R"([{"type":"paragraph"}])"), 1).error().to_string(),
            "invalid content: page has no genesis");
  EXPECT_EQ(empty.to_pm_json(), json::parse(R"({"type":"doc"})"));
}

// Builds a block with the given number of block levels. The paragraph is level one and each loop
// step wraps it in another blockquote, so nested(3) is two blockquotes around a paragraph. The
// text node is not counted.
json nested(std::size_t levels) {
  json leaf = {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", "deep"}}})}};
  json cur = leaf;
  for (std::size_t i = 1; i < levels; ++i) cur = json{{"type", "blockquote"}, {"content", json::array({cur})}};
  return cur;
}

TEST(PageContent, NestingBound) {
  PageDoc p = page();
  // The limit itself is allowed. The content must also survive a snapshot and reload, so the bound
  // holds for reading as well as for importing.
  ASSERT_TRUE(p.import_blocks({nested(kMaxContentDepth)}, 2));
  EXPECT_EQ(p.plain_text(), "deep");
  PmNode root = p.content();
  std::size_t depth = 0;
  for (const PmNode* n = &root; !n->children.empty() && !n->is_text(); n = &n->children[0]) ++depth;
  EXPECT_EQ(depth, kMaxContentDepth + 1);  // the levels plus the text node
  auto snap = p.doc.export_(mavo::ExportMode::snapshot());
  ASSERT_TRUE(snap);
  auto copy = PageDoc::from_bytes(*snap, {});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->to_pm_json(), p.to_pm_json());
  // One level more is refused, and the valid paragraph ahead of it must not be written either: the
  // snapshot equals the one taken before.
  auto r = p.import_blocks({json{{"type", "paragraph"}}, nested(kMaxContentDepth + 1)}, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), NotesError::Kind::InvalidContent);
  EXPECT_EQ(p.doc.export_(mavo::ExportMode::snapshot()), snap);
}

// An empty paragraph adds no blank line, each list item's paragraph gets a line, a hard break
// splits one, and a page link contributes its title within the line.
TEST(PageContent, PlainTextLines) {
  struct Case {
    const char* blocks;
    const char* text;
  } cases[] = {
      {R"([{"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"paragraph"},
           {"type":"paragraph","content":[{"type":"text","text":"b"}]}])", "a\nb"},
      {R"([{"type":"bulletList","content":[
           {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]},
           {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"y"}]}]}]}])", "x\ny"},
      {R"([{"type":"paragraph","content":[{"type":"text","text":"x"},{"type":"hardBreak"},{"type":"text","text":"y"}]}])",
       "x\ny"},
      {R"([{"type":"paragraph","content":[{"type":"text","text":"see "},
           {"type":"pageLink","attrs":{"title":"Other","pageId":"p"}}]}])", "see Other"},
  };
  for (const auto& c : cases) {
    PageDoc p = page();
    ASSERT_TRUE(p.import_blocks(blocks(c.blocks), 2));
    EXPECT_EQ(p.plain_text(), c.text) << c.blocks;
  }
}

// A new page gives an empty digest, so the genesis paragraph alone counts for nothing.
TEST(PageIndex, Digest) {
  EXPECT_EQ(page().index_data(), PageIndexData{});
  PageDoc p = page();
  ASSERT_TRUE(p.import_blocks(blocks(R"([
    {"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"H3"}]},
    {"type":"heading","attrs":{"level":300},"content":[{"type":"text","text":"H6"}]},
    {"type":"heading","attrs":{"level":-1},"content":[{"type":"text","text":"A"}]},
    {"type":"heading","attrs":{"level":2.5},"content":[{"type":"text","text":"B"}]},
    {"type":"heading","attrs":{"level":"2"},"content":[{"type":"text","text":"C"}]},
    {"type":"heading","content":[{"type":"text","text":"D"}]},
    {"type":"paragraph","content":[{"type":"pageLink","attrs":{"pageId":"P1","title":"x"}},
      {"type":"text","text":"m","marks":[{"type":"pageLink","attrs":{"pageId":"P1"}}]},
      {"type":"text","text":"k","marks":[{"type":"pageLink","attrs":{"pageId":"P2"}}]},
      {"type":"pageLink","attrs":{"pageId":"P1"}}]},
    {"type":"image","attrs":{"blob":"b2"}},
    {"type":"paragraph","attrs":{"tags":[1,"a",null]},"content":[{"type":"text","text":"tagged"}]},
    {"type":"paragraph","attrs":{"tags":[1]},"content":[{"type":"text","text":"no"}]}
  ])"), 2));
  ASSERT_TRUE(p.add_canvas_item(CanvasItem{"c", "image", 0, 0, 0, 0, "b1"}));
  PageIndexData d = p.index_data();
  std::vector<std::pair<std::string, int>> levels;
  for (const auto& o : d.outline) levels.emplace_back(o.text, o.level);
  // Integer levels are clamped to 1 through 6: 300 becomes 6 and -1 becomes 1. A fraction, a
  // string or a missing level reads as 1.
  EXPECT_EQ(levels, (std::vector<std::pair<std::string, int>>{{"H3", 3}, {"H6", 6}, {"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}));
  EXPECT_EQ(d.outline[1].block, 1u);
  // Links are collected from link nodes and from marks on text, each page once, in order of first
  // appearance. P1 occurs three times and is listed once.
  EXPECT_EQ(d.links, (std::vector<std::string>{"P1", "P2"}));
  // The canvas blob b1 is listed before the content's b2 although it was added later, so the order
  // is not that of insertion.
  EXPECT_EQ(d.blobs, (std::vector<std::string>{"b1", "b2"}));
  ASSERT_EQ(d.tags.size(), 1u);
  // Only string tags are kept, so [1,"a",null] leaves "a", and the block whose tags hold only 1
  // gives no entry. The six headings, the link paragraph and the image come first, which makes
  // this block number 8.
  EXPECT_EQ(d.tags[0], (BlockTag{{"a"}, "tagged", {8}, 8, std::nullopt}));
}

TEST(PageIndex, Tasks) {
  PageDoc p = page();
  ASSERT_TRUE(p.import_blocks(blocks(R"([
    {"type":"paragraph","attrs":{"tags":["todo"],"checked":true},"content":[{"type":"text","text":"loose"}]},
    {"type":"taskList","content":[
      {"type":"taskItem","attrs":{"checked":true},"content":[
        {"type":"paragraph","attrs":{"tags":["t1","t1"]},"content":[{"type":"text","text":"outer"}]},
        {"type":"taskList","content":[
          {"type":"taskItem","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]}]}]},
    {"type":"paragraph","attrs":{"tags":["other"]},"content":[{"type":"text","text":"plain"}]}
  ])"), 2));
  PageIndexData d = p.index_data();
  ASSERT_EQ(d.tasks.size(), 2u);
  // The path gives child indexes from the root down. For "inner", {1, 0, 1, 0} is the task list,
  // its first item, that item's second child and the first item in there. The outer item's text
  // leaves out the nested one, and a missing "checked" reads as false.
  EXPECT_EQ(d.tasks[0], (TaskItem{"outer", {}, {1, 0}, 1, true}));
  EXPECT_EQ(d.tasks[1], (TaskItem{"inner", {}, {1, 0, 1, 0}, 1, false}));
  auto none = d.tasks_with({});
  ASSERT_EQ(none.size(), 2u);
  // Tags are joined to tasks only here: the tag sits on the paragraph inside the item, and the
  // repeated "t1" is reduced to one.
  EXPECT_EQ(none[0].tags, std::vector<std::string>{"t1"});
  // A tagged block outside any task item becomes a task when its tag is among the given ids.
  // "loose" then joins the list with its own checked state, while the block tagged "other" stays
  // out.
  auto with = d.tasks_with({"todo"});
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0], (TaskItem{"loose", {"todo"}, {0}, 0, true}));
  EXPECT_EQ(with[1].text, "outer");
  EXPECT_EQ(with[2].text, "inner");

  PageIndexData order;
  // The result is ordered by path, compared index by index with a shorter path before its
  // extension: {0}, {0, 3}, {1}. Input order does not matter.
  order.tasks = {TaskItem{"a", {}, {1}, 1, false}, TaskItem{"b", {}, {0, 3}, 0, false}, TaskItem{"c", {}, {0}, 0, false}};
  std::vector<std::string> got;
  for (const auto& t : order.tasks_with({})) got.push_back(t.text);
  EXPECT_EQ(got, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(PageIndex, TaskAssemblyAtSize) {
  // Many task items and many tagged blocks: the assembly must stay linear.
  PageIndexData d;
  const std::uint32_t n = 50000;
  // Each tagged block {i, 0} lies inside the task item {i}, and the tags repeat from x0 to x6.
  for (std::uint32_t i = 0; i < n; ++i) {
    d.tasks.push_back(TaskItem{"t", {}, {i}, i, false});
    d.tags.push_back(BlockTag{{"x" + std::to_string(i % 7)}, "b", {i, 0}, i, std::nullopt});
  }
  auto out = d.tasks_with({"x1"});
  // Blocks tagged x1 belong to existing items and must not be added as tasks of their own, so the
  // count stays n. Item 8 has x1 because 8 % 7 is 1.
  ASSERT_EQ(out.size(), n);
  EXPECT_EQ(out[8].tags, std::vector<std::string>{"x1"});
}

}  // namespace
}  // namespace model_notes
