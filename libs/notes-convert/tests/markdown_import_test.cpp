/*
 * Runs Markdown through the importer and compares the resulting blocks, serialized to JSON, and
 * the warnings, flattened into one string, with exact expected text. Small builders put the
 * expected JSON together, and md bundles what one import yields so that tables of cases can be
 * checked in a loop. Because md builds a new tag catalog per call, a case cannot see tags left by
 * an earlier one. The last test feeds raw bytes instead and covers decoding.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "notes_convert/markdown.h"
#include "primitives/base64.h"

namespace notes_convert {
namespace {

using namespace testing;

// Keys stand in alphabetical order, here and in the builders below, because the tests compare
// strings and the dump must match byte for byte. The inner text is spliced in unescaped, so a
// caller with several nodes supplies the commas between them.
std::string P(std::string_view inner) { return R"({"content":[)" + std::string(inner) + R"(],"type":"paragraph"})"; }
std::string T(std::string_view text) { return R"({"text":")" + std::string(text) + R"(","type":"text"})"; }
std::string TM(std::string_view text, std::string_view marks) {
  return R"({"marks":)" + std::string(marks) + R"(,"text":")" + std::string(text) + R"(","type":"text"})";
}
std::string LI(std::string_view inner) { return R"({"content":[)" + std::string(inner) + R"(],"type":"listItem"})"; }

struct Imported {
  std::string blocks, warnings;
  std::size_t blobs = 0;
};

Imported md(std::string_view text) {
  tags::TagCatalog cat;
  auto r = markdown::import(text, cat);
  std::string w;
  // One string per import lets a single comparison cover the codes, wording, order and merge
  // counts; two merged warnings end in "#2;".
  for (const auto& x : r.warnings) w += x.code + "=" + x.text + "#" + std::to_string(x.count) + ";";
  return {dump(r.value), w, r.blobs.size()};
}

TEST(MarkdownImport, Blocks) {
  struct Case { std::string text, blocks, warnings; };
  // A task marker on the first item makes a task list, with unmarked items unchecked; when just
  // the second item has one, the list stays a bullet list and the marker is dropped. A start
  // number is stored unless it is 1. A fence takes the first word of its info string as language
  // and loses the last line break of its code. An empty quote, list item or table cell still gets
  // an empty paragraph.
  const Case cases[] = {
      {"", "[]", ""},
      {"a\nb", "[" + P(T("a b")) + "]", ""},
      {"- [x] a\n- b", R"([{"content":[{"attrs":{"checked":true},"content":[)" + P(T("a")) +
                           R"(],"type":"taskItem"},{"attrs":{"checked":false},"content":[)" + P(T("b")) +
                           R"(],"type":"taskItem"}],"type":"taskList"}])", ""},
      {"- a\n- [x] b", R"([{"content":[)" + LI(P(T("a"))) + "," + LI(P(T("b"))) + R"(],"type":"bulletList"}])", ""},
      {"3. a", R"([{"attrs":{"start":3},"content":[)" + LI(P(T("a"))) + R"(],"type":"orderedList"}])", ""},
      {"1. b", R"([{"content":[)" + LI(P(T("b"))) + R"(],"type":"orderedList"}])", ""},
      {"0. c", R"([{"attrs":{"start":0},"content":[)" + LI(P(T("c"))) + R"(],"type":"orderedList"}])", ""},
      {"```  rust  extra \nfn x\n\n```\n\n    indented\n\n```\n```",
       R"([{"attrs":{"language":"rust"},"content":[{"text":"fn x\n","type":"text"}],"type":"codeBlock"},{"content":[{"text":"indented","type":"text"}],"type":"codeBlock"},{"type":"codeBlock"}])",
       ""},
      {">\n\n-", R"([{"content":[{"type":"paragraph"}],"type":"blockquote"},{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])", ""},
      {"| h | i |\n|---|---|\n| a | |",
       R"([{"content":[{"content":[{"content":[)" + P(T("h")) + R"(],"type":"tableHeader"},{"content":[)" + P(T("i")) +
           R"(],"type":"tableHeader"}],"type":"tableRow"},{"content":[{"content":[)" + P(T("a")) +
           R"(],"type":"tableCell"},{"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],"type":"table"}])",
       ""},
      {"- a\n  - b", R"([{"content":[{"content":[)" + P(T("a")) + R"(,{"content":[)" + LI(P(T("b"))) +
                         R"(],"type":"bulletList"}],"type":"listItem"}],"type":"bulletList"}])", ""},
      {"<div>\nblock\n</div>\n\nx", "[" + P(T("x")) + "]", ""},
      {"# T\n\n---", R"([{"attrs":{"level":1},"content":[{"text":"T","type":"text"}],"type":"heading"},{"type":"horizontalRule"}])", ""},
  };
  for (const auto& c : cases) {
    auto r = md(c.text);
    EXPECT_EQ(r.blocks, c.blocks) << c.text;
    EXPECT_EQ(r.warnings, c.warnings) << c.text;
  }
}

TEST(MarkdownImport, Inline) {
  const std::string html_w = "notes.md.html=Raw HTML in the Markdown file was left out";
  std::string png = "data:image/png;base64," + primitives::base64_encode(tiny_png());
  std::string png_id = pm::blob_id(tiny_png());
  struct Case { std::string text, blocks, warnings; };
  // A refused link leaves its text unmarked, and that text joins its neighbours: x, y and the
  // spaces become the one node "x y ". Overlapping em and i tags give one italic run that lasts
  // until both are closed. Alt text is flattened to plain characters, and an image that cannot be
  // embedded falls back to its address when the alt text is empty.
  const Case cases[] = {
      {"**[a](https://e)** *`c`*",
       "[" + P(TM("a", R"([{"type":"bold"},{"attrs":{"href":"https://e"},"type":"link"}])") + "," + T(" ") + "," +
               TM("c", R"([{"type":"italic"},{"type":"code"}])")) + "]",
       ""},
      {"[x](javascript:alert(1)) [y](page.md) [z](#anchor)",
       "[" + P(T("x y ") + "," + TM("z", R"([{"attrs":{"href":"#anchor"},"type":"link"}])")) + "]",
       R"~(notes.link.unsafe=A link to "javascript:alert(1)" was removed (only web, e-mail and phone links are kept)#1;notes.link.unsafe=A link to "page.md" was removed (only web, e-mail and phone links are kept)#1;)~"},
      {"*a [b](x.md) c*", "[" + P(TM("a b c", R"([{"type":"italic"}])")) + "]",
       R"(notes.link.unsafe=A link to "x.md" was removed (only web, e-mail and phone links are kept)#1;)"},
      {"a <U>b</U> <br /> c <span class=x>d</span> <!-- x --> e",
       "[" + P(T("a ") + "," + TM("b", R"([{"type":"underline"}])") + "," + T(" ") + R"(,{"type":"hardBreak"},)" +
               T(" c d  e")) + "]",
       html_w + "#2;"},
      {"<em>a <i>b</em> c</i> d", "[" + P(TM("a b c", R"([{"type":"italic"}])") + "," + T(" d")) + "]", ""},
      {"</b>x", "[" + P(T("x")) + "]", ""},
      {"a ![p](" + png + ") b ![p](" + png + ")",
       "[" + P(T("a")) + R"(,{"attrs":{"alt":"p","blob":")" + png_id + R"("},"type":"image"},)" + P(T("b")) +
           R"(,{"attrs":{"alt":"p","blob":")" + png_id + R"("},"type":"image"}])",
       ""},
      {"![](https://e/i.png) ![*A* `c`  \nx](pics/a.png)",
       "[" + P(TM("https://e/i.png", R"([{"attrs":{"href":"https://e/i.png"},"type":"link"}])") + "," + T(" A cx")) + "]",
       R"(notes.image.remote=Images from the web are not downloaded; kept as links#1;notes.image.missing=Image "pics/a.png" is not embedded in the file and was left out#1;)"},
      {"![](rel.png)", "[" + P(T("rel.png")) + "]",
       R"(notes.image.missing=Image "rel.png" is not embedded in the file and was left out#1;)"},
      {"Buy milk [Important]", R"([{"attrs":{"tags":["important"]},"content":[)" + T("Buy milk") + R"(],"type":"paragraph"}])", ""},
  };
  for (const auto& c : cases) {
    auto r = md(c.text);
    EXPECT_EQ(r.blocks, c.blocks) << c.text;
    EXPECT_EQ(r.warnings, c.warnings) << c.text;
  }
  // Blobs are keyed by their content, so the same picture used twice is stored once.
  EXPECT_EQ(md("a ![p](" + png + ") b ![p](" + png + ")").blobs, 1u);
}

TEST(MarkdownImport, Bytes) {
  tags::TagCatalog cat;
  // The byte 0xFF cannot occur in UTF-8, so the import has to fail with an error instead of
  // yielding damaged text.
  auto bad = markdown::import_bytes(bytes_of("\xFF\xFE"), cat);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "the file is not valid UTF-8 text");
  auto bom = markdown::import_bytes(bytes_of("\xEF\xBB\xBF"), cat);
  ASSERT_TRUE(bom);
  EXPECT_TRUE(bom->value.empty() && bom->blobs.empty() && bom->warnings.empty());
  // The byte order mark has to go before parsing: left in place, it would precede the # and the
  // line would be no heading.
  auto text = markdown::import_bytes(bytes_of("\xEF\xBB\xBF# x"), cat);
  EXPECT_EQ(dump(text->value), R"([{"attrs":{"level":1},"content":[{"text":"x","type":"text"}],"type":"heading"}])");
}

}  // namespace
}  // namespace notes_convert
