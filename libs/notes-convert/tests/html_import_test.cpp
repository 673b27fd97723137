/*
 * Feeds HTML snippets to the importer and compares the resulting blocks and warnings as plain
 * strings. import_html flattens a result into two strings, while P, T and TM build the expected
 * JSON from the inside out. The tests for blocks and inline content run through tables of cases,
 * so a new rule usually needs just one more row. The last two tests go around that helper: one
 * imports whole byte buffers with titles and encodings, the other calls the tree functions
 * directly.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "notes_convert/html.h"
#include "primitives/base64.h"

namespace notes_convert {
namespace {

using namespace testing;

struct Imported {
  std::string blocks;
  // Holds code=text#count; for each warning in the order reported, so a change of order or count
  // fails a case as well.
  std::string warnings;
};

// A failed import is recorded and gives empty strings. An empty document gives "[]" instead, so a
// failure cannot pass for a page without content.
Imported import_html(std::string_view html) {
  ExportContext ctx;
  auto r = html::import(html, ctx);
  EXPECT_TRUE(r) << html;
  if (!r) return {};
  std::string w;
  for (const auto& x : r->warnings) w += x.code + "=" + x.text + "#" + std::to_string(x.count) + ";";
  return {dump(r->value), w};
}

// Takes nodes that are already JSON, joined by commas. Keys stand in alphabetical order here and
// in the literals below, because the comparison is on text.
std::string P(std::string_view inner) { return R"({"content":[)" + std::string(inner) + R"(],"type":"paragraph"})"; }
// The text goes in unescaped, so a quote or line break must already be written in its JSON form.
std::string T(std::string_view text) { return R"({"text":")" + std::string(text) + R"(","type":"text"})"; }
// The marks argument is a whole JSON array, brackets included. Their order counts too: bold comes
// before italic in the nested case below.
std::string TM(std::string_view text, std::string_view marks) {
  return R"({"marks":)" + std::string(marks) + R"(,"text":")" + std::string(text) + R"(","type":"text"})";
}

// Loose text beside a block gets its own paragraph, and an empty paragraph vanishes while an empty
// heading stays. A code language is taken from a class token starting with "language-" and is
// dropped if it holds a quote; the last line break of the code goes too. Table rows keep their
// source order, even with thead last. A span of 1 or 1000 is left out, while " 3 " is read as 3.
TEST(HtmlImport, Blocks) {
  struct Case { std::string html, blocks, warnings; };
  // Expected once with count 1 even where a case has both an iframe and a form. Taking out a
  // script also lets the text around it join: "a" and "b" become one node "ab".
  const std::string removed = "notes.html.removed=Scripts, styles, frames and embedded objects were removed#1;";
  // One leading checkbox turns the whole list into a task list, so its plain items become
  // unchecked tasks. The checked attribute counts by being present, even as checked="false". A
  // checkbox after text, after bold or after three empty spans has no such effect. A list placed
  // directly inside a list joins the item before it, or gets an item of its own if it comes first.
  // An ordered list keeps start 0 but leaves out 1 and -2. Empty quotes, items and cells get an
  // empty paragraph.
  const Case cases[] = {
      {"", "[]", ""},
      {"<p> </p><h2></h2>", R"([{"attrs":{"level":2},"type":"heading"}])", ""},
      {"a<p>b</p>c", "[" + P(T("a")) + "," + P(T("b")) + "," + P(T("c")) + "]", ""},
      {"a<script>x()</script>b<title>t</title><meta name=x>", "[" + P(T("ab")) + "]", removed},
      {"<iframe></iframe><form>x</form>", "[]", removed},
      {R"(<pre><code class="x language-c++">int a;
</code></pre>)",
       R"([{"attrs":{"language":"c++"},"content":[{"text":"int a;","type":"text"}],"type":"codeBlock"}])", ""},
      {R"(<pre><code class="lang-c">x</code></pre><pre><code class="language-a&quot;b">y</code></pre><pre>
</pre>)",
       R"([{"content":[{"text":"x","type":"text"}],"type":"codeBlock"},{"content":[{"text":"y","type":"text"}],"type":"codeBlock"},{"type":"codeBlock"}])",
       ""},
      {R"(<table><caption>c</caption></table><table><tbody><tr><td colspan="1" rowspan=" 3 ">a</td><td colspan="1000"></td></tr></tbody><thead><tr><th>h</th></tr></thead></table>)",
       R"([{"content":[{"content":[{"attrs":{"rowspan":3},"content":[)" + P(T("a")) +
           R"(],"type":"tableCell"},{"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"},{"content":[{"content":[)" +
           P(T("h")) + R"(],"type":"tableHeader"}],"type":"tableRow"}],"type":"table"}])",
       ""},
      {R"(<ul><li><input type="ChEcKbOx" checked="false"> a</li><li>b</li></ul>)",
       R"([{"content":[{"attrs":{"checked":true},"content":[)" + P(T("a")) +
           R"(],"type":"taskItem"},{"attrs":{"checked":false},"content":[)" + P(T("b")) +
           R"(],"type":"taskItem"}],"type":"taskList"}])",
       ""},
      {R"(<ol start="1"><li>a</li></ol><ol start="0"><li>a</li></ol><ol start="-2"><li>a</li></ol><ul start="5"><li>a</li></ul>)",
       R"([{"content":[{"content":[)" + P(T("a")) + R"(],"type":"listItem"}],"type":"orderedList"},{"attrs":{"start":0},"content":[{"content":[)" +
           P(T("a")) + R"(],"type":"listItem"}],"type":"orderedList"},{"content":[{"content":[)" + P(T("a")) +
           R"(],"type":"listItem"}],"type":"orderedList"},{"content":[{"content":[)" + P(T("a")) +
           R"(],"type":"listItem"}],"type":"bulletList"}])",
       ""},
      {R"(<ul><ul><li>n</li></ul><li>a</li><ol><li>m</li></ol></ul><ul></ul>)",
       R"([{"content":[{"content":[{"content":[{"content":[)" + P(T("n")) +
           R"(],"type":"listItem"}],"type":"bulletList"}],"type":"listItem"},{"content":[)" + P(T("a")) +
           R"(,{"content":[{"content":[)" + P(T("m")) +
           R"(],"type":"listItem"}],"type":"orderedList"}],"type":"listItem"}],"type":"bulletList"},{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])",
       ""},
      {R"(<ul><li><span></span><span></span><span></span><input type="checkbox"> a</li><li>x <input type="checkbox"></li><li><b>y</b><input type="checkbox"></li></ul>)",
       R"([{"content":[{"content":[)" + P(T("a")) + R"(],"type":"listItem"},{"content":[)" + P(T("x")) +
           R"(],"type":"listItem"},{"content":[)" + P(TM("y", R"([{"type":"bold"}])")) + R"(],"type":"listItem"}],"type":"bulletList"}])",
       ""},
      {R"(<ul class="my-tasks"><li>a</li></ul>)",
       R"([{"content":[{"attrs":{"checked":false},"content":[)" + P(T("a")) + R"(],"type":"taskItem"}],"type":"taskList"}])", ""},
      {"<blockquote></blockquote><hr>",
       R"([{"content":[{"type":"paragraph"}],"type":"blockquote"},{"type":"horizontalRule"}])", ""},
      {"<frameset><frame src=x></frameset>", "[]", removed},
  };
  // The checks are not fatal, so one run reports all failing rows, each with its HTML to identify
  // it.
  for (const auto& c : cases) {
    auto r = import_html(c.html);
    EXPECT_EQ(r.blocks, c.blocks) << c.html;
    EXPECT_EQ(r.warnings, c.warnings) << c.html;
  }
  // 300 nested wrappers must neither lose the text nor leave a trace in the blocks: the result is
  // one plain paragraph.
  std::string deep = "x";
  for (int i = 0; i < 300; ++i) deep = "<div>" + deep + "</div>";
  EXPECT_EQ(import_html(deep).blocks, "[" + P(T("x")) + "]");
}

// Neighbouring text with equal marks is merged, so "b" and "c" become "bc" once their colours are
// not taken over. Short colours are widened to six capital digits, as #f00 to #FF0000, and an
// inner colour replaces the outer one. Runs of spaces and line breaks shrink to one space, but a
// no-break space stays, and so does all spacing inside pre. An image is a block here, so it splits
// its paragraph in two.
TEST(HtmlImport, Inline) {
  std::string png = "data:image/png;base64," + primitives::base64_encode(tiny_png());
  // Computed from the raw bytes, not from the data URL, so the importer must decode the image
  // before it derives the id.
  std::string png_id = pm::blob_id(tiny_png());
  struct Case { std::string html, blocks, warnings; };
  const std::string remote = "notes.image.remote=Images from the web are not downloaded; kept as links#1;";
  // 96 characters long, 6 for the scheme and 90 for the rest. The warning quotes the first 80 and
  // adds an ellipsis, which keeps long addresses from filling the message.
  std::string long_href = "ftp://" + std::string(90, 'a');
  // A refused link loses its mark but keeps its text, with one warning per address; an anchor
  // without href gives no warning. A page id with a space is not accepted, so that anchor falls
  // back to its href. Page titles lose their double brackets only when both pairs are complete. A
  // download link becomes an attachment when it carries its data, otherwise it stays a link. Web
  // images turn into links showing the alt text or else the address, and inside another link the
  // image's own address wins.
  const Case cases[] = {
      {"<p><strong><b>x</b></strong><b><i>y</i></b></p>",
       "[" + P(TM("x", R"([{"type":"bold"}])") + "," + TM("y", R"([{"type":"bold"},{"type":"italic"}])")) + "]", ""},
      {R"(<p><span style="FONT-WEIGHT: 700; font-weight: normal">a</span><span style="font-weight:normal;">b</span></p>)",
       "[" + P(TM("a", R"([{"type":"bold"}])") + "," + T("b")) + "]", ""},
      {R"~(<p><span style="color:#f00">a</span><span style="color:rgb(0,0,0)">b</span><span style="color:red">c</span><span style="color:#00ff00 !important">d</span></p>)~",
       "[" + P(TM("a", R"([{"attrs":{"color":"#FF0000"},"type":"textStyle"}])") + "," + T("bc") + "," +
               TM("d", R"([{"attrs":{"color":"#00FF00"},"type":"textStyle"}])")) + "]",
       ""},
      {R"(<p><span style="background-color:#111"><span style="background:#222">a</span></span><span style="color:red"><span style="color:#00f">b</span></span></p>)",
       "[" + P(TM("a", R"([{"attrs":{"color":"#222222"},"type":"highlight"}])") + "," +
               TM("b", R"([{"attrs":{"color":"#0000FF"},"type":"textStyle"}])")) + "]",
       ""},
      {R"(<p><mark>a</mark><span style="background-color:#123"><mark>b</mark></span></p>)",
       "[" + P(TM("a", R"([{"type":"highlight"}])") + "," + TM("b", R"([{"attrs":{"color":"#112233"},"type":"highlight"}])")) + "]", ""},
      {"<p>  a  \n b\xC2\xA0" "c<br> d<img src=\"" + png + "\"> e</p>",
       "[" + P(T("a b\xC2\xA0" "c") + R"(,{"type":"hardBreak"},)" + T("d")) + R"(,{"attrs":{"blob":")" + png_id +
           R"("},"type":"image"},)" + P(T("e")) + "]",
       ""},
      {"<h1><span>x<pre>a  b\n c</pre></span></h1>",
       R"([{"attrs":{"level":1},"content":[{"text":"xa  b\n c","type":"text"}],"type":"heading"}])", ""},
      {R"~(<p><a href="javascript:alert(1)">x</a><a href="page.html">y</a><a href="mailto:m">z</a><a href="#t">w</a><a>v</a></p>)~",
       "[" + P(T("xy") + "," + TM("z", R"([{"attrs":{"href":"mailto:m"},"type":"link"}])") + "," +
               TM("w", R"([{"attrs":{"href":"#t"},"type":"link"}])") + "," + T("v")) + "]",
       R"~(notes.link.unsafe=A link to "javascript:alert(1)" was removed (only web, e-mail and phone links are kept)#1;notes.link.unsafe=A link to "page.html" was removed (only web, e-mail and phone links are kept)#1;)~"},
      {"<p><a href=\"" + long_href + "\">x</a></p>", "[" + P(T("x")) + "]",
       "notes.link.unsafe=A link to \"" + long_href.substr(0, 80) + "\xE2\x80\xA6\" was removed (only web, e-mail and phone links are kept)#1;"},
      {R"(<p><a data-page-id="a b" href="https://e">x</a><a data-page-id="pg-1">[[ Plan ]]</a><a data-page-id="pg-2">[[Plan]</a></p>)",
       "[" + P(TM("x", R"([{"attrs":{"href":"https://e"},"type":"link"}])") +
               R"(,{"attrs":{"pageId":"pg-1","title":"Plan"},"type":"pageLink"},{"attrs":{"pageId":"pg-2","title":"[[Plan]"},"type":"pageLink"})") + "]",
       ""},
      {R"(<p><a download="" href="data:text/plain;base64,QUI=">)" "\xF0\x9F\x93\x8E" R"( notes.txt</a><a download href="https://e">l</a></p>)",
       R"([{"attrs":{"blob":")" + pm::blob_id(bytes_of("AB")) + R"(","name":"notes.txt","size":2},"type":"attachment"},)" +
           P(TM("l", R"([{"attrs":{"href":"https://e"},"type":"link"}])")) + "]",
       ""},
      {R"(<p>a<input type="text">b</p>)", "[" + P(T("ab")) + "]", ""},
      {R"(<p><img src="https://e/i.png"><img src="pics/a.png" alt="A"><img></p>)",
       "[" + P(TM("https://e/i.png", R"([{"attrs":{"href":"https://e/i.png"},"type":"link"}])") + "," + T("A")) + "]",
       remote + R"(notes.image.missing=Image "pics/a.png" is not embedded in the file and was left out#1;)"},
      {R"(<p><img src="data:image/svg+xml;base64,PHN2Zz4="></p>)", "[]",
       "notes.image.unsupported=An embedded image of an unsupported type was left out#1;"},
      {"<p><img src=\"" + png + "\"><img src=\"" + png + "\"></p>",
       R"([{"attrs":{"blob":")" + png_id + R"("},"type":"image"},{"attrs":{"blob":")" + png_id + R"("},"type":"image"}])", ""},
      {"<p><a href=\"https://outer\">x<img src=\"https://img\" alt=\"i\"></a></p>",
       "[" + P(TM("x", R"([{"attrs":{"href":"https://outer"},"type":"link"}])") + "," +
               TM("i", R"([{"attrs":{"href":"https://img"},"type":"link"}])")) + "]",
       remote},
  };
  for (const auto& c : cases) {
    auto r = import_html(c.html);
    EXPECT_EQ(r.blocks, c.blocks) << c.html;
    EXPECT_EQ(r.warnings, c.warnings) << c.html;
  }
  // Marks down to depth 400, none from below.
  std::string deep = "x";
  // The first pass wraps x in the only <b>, and 499 spans follow around it. The bold therefore
  // lies below the depth limit and is ignored, while the text itself must still arrive.
  for (int i = 0; i < 500; ++i) deep = (i == 0 ? "<b>" : "<span>") + deep + (i == 0 ? "</b>" : "</span>");
  auto r = import_html("<p>" + deep + "</p>");
  EXPECT_EQ(r.blocks, "[" + P(T("x")) + "]");
}

TEST(HtmlImport, Bytes) {
  ExportContext ctx;
  // The byte FF is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD. The title
  // has its ends trimmed and its inner line break folded into a space.
  auto plain = html::import_bytes(bytes_of("<title> Two\n words </title><p>a\xFF</p>"), ctx);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->title, "Two words");
  EXPECT_EQ(dump(plain->converted.value), "[" + P(T("a\xEF\xBF\xBD")) + "]");
  // The three bytes in front are the UTF-8 byte order mark, which must leave no text ahead of the
  // paragraph.
  auto bom = html::import_bytes(bytes_of("\xEF\xBB\xBF<p>a</p>"), ctx);
  ASSERT_TRUE(bom);
  EXPECT_EQ(dump(bom->converted.value), "[" + P(T("a")) + "]");
  // No bytes at all is a valid input: the import succeeds with no title and no blocks.
  auto empty = html::import_bytes({}, ctx);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->title);
  EXPECT_TRUE(empty->converted.value.empty());
  // A title of nothing but spaces counts as no title, not as an empty one.
  auto blank = html::import_bytes(bytes_of("<title> </title>"), ctx);
  EXPECT_FALSE(blank->title);
  // A head noscript is text, so its image never reaches the page.
  auto ns = html::import_bytes(bytes_of("<head><noscript><img src=\"https://t/p.gif\"></noscript></head><body>x"), ctx);
  EXPECT_EQ(dump(ns->converted.value), "[" + P(T("x")) + "]");
  // An image from the web would have caused a warning, so an empty list shows that the importer
  // did not meet it as an element.
  EXPECT_TRUE(ns->converted.warnings.empty());
}

TEST(HtmlTree, Queries) {
  // The parser adds html, head and body even for empty input, so these three can be looked up in
  // any parsed document.
  auto doc = html::parse("").value();
  EXPECT_TRUE(html::find(doc, "html") && html::find(doc, "head") && html::find(doc, "body"));
  auto p = html::parse("<p>a<br>b<script>x</script>c</p><p>a</p><p>b</p>").value();
  auto first = html::find(p, "p");
  // raw_text writes a br as a line break and skips the script, so "b" and "c" meet. text_of folds
  // that break into a space.
  EXPECT_EQ(html::raw_text(*first), "a\nbc");
  EXPECT_EQ(html::text_of(*first), "a bc");
  // Paragraphs are joined with nothing between them: "a\nbc", "a" and "b" give "a\nbcab".
  EXPECT_EQ(html::raw_text(*html::find(p, "body")), "a\nbcab");
  auto svg = html::parse("<body><svg><title>s</title></svg>").value();
  // The lookup goes by local name and also finds elements of other namespaces. Code that wants the
  // page title has to check the namespace as well.
  EXPECT_EQ(html::find(svg, "title")->name.ns, "svg");
  auto c = html::parse("<p>a<!--x-->b</p>").value();
  auto cp = html::find(c, "p");
  // Comments stay in the tree as nodes, so code that walks the children must expect them between
  // pieces of text.
  ASSERT_EQ(cp->children.size(), 3u);
  EXPECT_EQ(cp->children[1]->kind, html::Node::Kind::Comment);
  auto t = html::parse("<template><p>in</p></template>").value();
  auto tpl = html::find(t, "template");
  // What a template holds hangs on a separate root and not among its children, so a plain walk
  // over the children does not reach it.
  ASSERT_TRUE(tpl && tpl->template_contents);
  EXPECT_TRUE(tpl->children.empty());
  EXPECT_EQ(html::raw_text(*tpl->template_contents), "in");
  // When an attribute is repeated, the first value is kept.
  EXPECT_EQ(html::get_attr(*html::find(html::parse("<p id=a id=b>").value(), "p"), "id"), "a");
  // Unlinks the comment node from its parent, which takes the paragraph from three children to
  // two.
  html::detach(cp->children[1]);
  EXPECT_EQ(cp->children.size(), 2u);
  // An empty list comes back with one entry, so the result can fill a container that must not be
  // empty.
  EXPECT_EQ(html::non_empty({}).size(), 1u);
  // Letters, plus, minus, underscore, hash and dot pass, up to 40 characters. The loop below shows
  // the other side: empty text, a space, a quote, a non-ASCII letter or a 41st character is
  // refused.
  for (std::string ok : {std::string("c++"), std::string("a-b_c#."), std::string(40, 'x')}) {
    EXPECT_TRUE(html::safe_token(ok)) << ok;
  }
  for (std::string bad : {std::string(), std::string("a b"), std::string("\xC3\xA9"), std::string("a\""),
                          std::string(41, 'x')}) {
    EXPECT_FALSE(html::safe_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace notes_convert
