// Regressions of faults mended in the conversions, each at its bound and
// one past it.
#include <algorithm>

#include <gtest/gtest.h>

#include "helpers.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"

namespace notes_convert {
namespace {

using namespace testing;

// The blocks must be a complete JSON array, since they are spliced in as the document's content.
// The fixed title is what body_md and article_html cut off again.
ExportPage page_of(std::string_view blocks) {
  return ExportPage{"t", J(std::string(R"({"type":"doc","content":)") + std::string(blocks) + "}"), 0};
}

std::string body_md(std::string_view blocks, const BlobSource& blobs) {
  ExportContext ctx;
  std::string out = markdown::export_page(page_of(blocks), blobs, ctx).value();
  // The page opens with its title line and a blank line, "# t" here, so the body starts two
  // characters after the first double line break.
  return out.substr(out.find("\n\n") + 2);
}

std::string article_html(std::string_view blocks, const BlobSource& blobs) {
  ExportContext ctx;
  std::string out = html::export_page(page_of(blocks), blobs, ctx).value();
  // The closing heading tag and its line break are six characters; the cut ends before the line
  // break in front of the closing article tag, so expected texts need no trailing one.
  auto s = out.find("</h1>\n") + 6;
  return out.substr(s, out.find("\n</article>") - s);
}

TEST(Mends, HtmlImageSizeOnlyFromNumbers) {
  MapBlobs blobs;
  std::string id = blobs.add(tiny_png());
  // Both sizes go in as raw JSON, which lets a case pass a number, a quoted string or a boolean.
  auto img = [&](std::string_view w, std::string_view h) {
    return article_html(R"([{"type":"image","attrs":{"blob":")" + id + R"(","width":)" + std::string(w) +
                            R"(,"height":)" + std::string(h) + "}}]",
                        blobs);
  };
  EXPECT_NE(img("640.0", "480").find(R"( width="640.0" height="480">)"), std::string::npos);
  // This literal is a JSON string whose value starts with a quote and a closing bracket. Copied
  // into the attribute it would end the tag and open a script, so a value that is not a number
  // must give no width at all.
  EXPECT_EQ(img(R"("\"><script>")", "1").find("width"), std::string::npos);
  EXPECT_EQ(img(R"("\"><script>")", "1").find("<script"), std::string::npos);
  EXPECT_EQ(img("true", "1").find("width"), std::string::npos);
}

TEST(Mends, LinksCheckedAndControlsDropped) {
  MapBlobs blobs;
  // The address goes through a JSON dump, so that control characters are escaped and the document
  // still parses.
  auto link = [](std::string_view href) {
    return R"([{"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"link","attrs":{"href":)" +
           json(std::string(href)).dump() + "}}]}]}]";
  };
  EXPECT_EQ(article_html(link("https://e/a\u0001b\u0085c"), blobs), R"(<p><a href="https://e/abc">x</a></p>)");
  // The scheme has to be judged after control characters are removed: with the line break inside,
  // "te" and "l:1" would not read as a phone link, yet the link is kept as tel:1.
  EXPECT_EQ(article_html(link("te\nl:1"), blobs), R"(<p><a href="tel:1">x</a></p>)");
  EXPECT_EQ(article_html(link("javascript:x"), blobs), "<p>x</p>");
  EXPECT_EQ(body_md(link("https://e/a\u0001b"), blobs), "[x](https://e/ab)\n");
  EXPECT_EQ(body_md(link("javascript:x"), blobs), "x\n");
  // A space, parentheses or a backslash could end or change a Markdown link destination, so they
  // are percent-encoded: %20, %28, %29 and %5C.
  EXPECT_EQ(body_md(link("https://e/a (b)\\c"), blobs), "[x](https://e/a%20%28b%29%5Cc)\n");
}

TEST(Mends, MarkdownTextsStayOnOneLine) {
  MapBlobs blobs;
  std::string id = blobs.add(tiny_png());
  // Twelve characters reach just past the opening parenthesis, where the embedded picture data
  // begins. The bracket and the line break of the alt text come out as one space, and the stars
  // are escaped.
  EXPECT_EQ(body_md(R"([{"type":"image","attrs":{"blob":")" + id + R"(","alt":"a]\n*b*"}}])", blobs).substr(0, 12),
            "![a \\*b\\*](d");
  EXPECT_EQ(body_md(R"([{"type":"image","attrs":{"alt":"a]\nb"}}])", blobs), "a b\n");
  // A language is written after the fence if it can stand there as one plain word. One with a
  // space or a backtick is left out and the block stays, while "c++" passes.
  EXPECT_EQ(body_md(R"([{"type":"codeBlock","attrs":{"language":"a b"}},{"type":"codeBlock","attrs":{"language":"x`"}},{"type":"codeBlock","attrs":{"language":"c++"}}])", blobs),
            "```\n\n```\n\n```\n\n```\n\n```c++\n\n```\n");
  // A line break inside a code span, a page title or linked text would break the construct, so
  // each becomes a space. The underscores of the title are escaped as well.
  EXPECT_EQ(body_md(R"([{"type":"paragraph","content":[{"type":"text","text":"a\nb","marks":[{"type":"code"}]},
                       {"type":"pageLink","attrs":{"pageId":"p","title":"T\n_x_"}},
                       {"type":"text","text":"c\nd","marks":[{"type":"pageLink","attrs":{"pageId":"p"}}]}]}])",
                    blobs),
            "`a b`[[T \\_x\\_]][[c d]]\n");
  tags::TagCatalog cat;
  cat.defs.push_back({"t", tags::TagKind::Custom, "a\nb_c", {}, {}});
  markdown::Writer w(blobs, cat, false);
  // The marker looks the tag id up in the catalog and writes the tag's name, flattened to one line
  // and escaped, with a leading space so that it can follow the block's text.
  EXPECT_EQ(w.marker(J(R"({"attrs":{"tags":["t"]}})")), " [a b\\_c]");
  ExportContext ctx;
  EXPECT_EQ(markdown::export_page({"T\nx_", J(R"({"type":"doc"})"), 0}, blobs, ctx).value(), "# T x\\_\n\n");
}

// The bold opened inside the link is still open when the link ends, so the newest mark is then the
// bold. Removing simply the last mark would take the bold away and leave " y" linked.
TEST(Mends, MarkdownLinkEndRemovesItsOwnMark) {
  tags::TagCatalog cat;
  auto r = markdown::import("[a <b>x](https://e) y", cat);
  ASSERT_EQ(r.value.size(), 1u);
  const json& c = r.value[0]["content"];
  // The nodes are "a " with the link, "x" with link and bold, and " y" with bold alone.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1]["marks"].dump(), R"([{"attrs":{"href":"https://e"},"type":"link"},{"type":"bold"}])");
  EXPECT_EQ(c[2]["text"], " y");
  EXPECT_EQ(c[2]["marks"].dump(), R"([{"type":"bold"}])");
  EXPECT_EQ(c[0]["marks"].dump(), R"([{"attrs":{"href":"https://e"},"type":"link"}])");
}

// The text opens 5,000 emphases and then closes them. With one italic mark per level a node could
// carry thousands of equal marks, and the output would grow with the square of the depth.
TEST(Mends, MarkdownNestedEmphasisKeepsOneMarkPerType) {
  tags::TagCatalog cat;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "*a ";
  for (int i = 0; i < 5000; ++i) text += "a* ";
  auto r = markdown::import(text, cat);
  ASSERT_EQ(r.value.size(), 1u);
  for (const auto& n : r.value[0]["content"]) {
    if (n.contains("marks")) {
      EXPECT_EQ(n["marks"].size(), 1u);
    }
  }
}

// Follows the first child down in a loop, so depth costs no call stack. Each quote on the way must
// have at least one child.
std::size_t quote_depth(const pm::Nodes& blocks) {
  std::size_t d = 0;
  const json* n = blocks.empty() ? nullptr : &blocks[0];
  while (n && pm::type_of(*n) == "blockquote") {
    ++d;
    n = &(*n)["content"][0];
  }
  return d;
}

TEST(Mends, MarkdownContainerFramesBounded) {
  tags::TagCatalog cat;
  // The bound, one past it, and a depth that would exhaust the stack if each level cost a
  // recursive call. Beyond 200 the extra quotes are dropped but their text is kept.
  for (std::size_t n : {std::size_t(200), std::size_t(201), std::size_t(200000)}) {
    auto r = markdown::import(std::string(n, '>') + " deep text", cat);
    EXPECT_EQ(quote_depth(r.value), 200u) << n;
    EXPECT_NE(json(r.value).dump().find("deep text"), std::string::npos) << n;
  }
  // The 50 quotes that were not opened must also be skipped when they close. Otherwise the count
  // of open containers would be off and "after" would not land at the top level.
  auto r = markdown::import(std::string(250, '>') + " a\n\nafter", cat);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[1]["content"][0]["text"], "after");
}

// The text of the blocks in order, one space between text nodes.
std::string words(const json& n) {
  std::string out;
  std::vector<const json*> stack{&n};
  while (!stack.empty()) {
    const json* j = stack.back();
    stack.pop_back();
    if (j->is_array()) {
      // The stack hands back the last entry first, so children go on in reverse to come out in
      // document order.
      for (auto it = j->rbegin(); it != j->rend(); ++it) stack.push_back(&*it);
    } else if (j->is_object()) {
      if (j->contains("text")) out += (out.empty() ? "" : " ") + (*j)["text"].get<std::string>();
      if (j->contains("content")) stack.push_back(&(*j)["content"]);
    }
  }
  return out;
}

constexpr std::string_view kSimplifiedWarning =
    "The HTML was nested too deeply or too repetitive; its structure was simplified";

// A warning with this code but another wording or count also gives false, so a test that expects
// true checks all three.
bool simplified(const Converted<pm::Nodes>& r) {
  for (const auto& w : r.warnings) {
    if (w.code == "notes.html.simplified") return w.text == kSimplifiedWarning && w.count == 1;
  }
  return false;
}

// nest("b", 2, "x") gives two opening b tags, x, and two closing ones.
std::string nest(std::string_view tag, int n, std::string_view inner) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<" + std::string(tag) + ">";
  s += inner;
  for (int i = 0; i < n; ++i) s += "</" + std::string(tag) + ">";
  return s;
}

TEST(Mends, HtmlParseLimits) {
  ExportContext ctx;
  auto divs = [](int n) { return nest("div", n, "x"); };
  // html and body are open too: one more and the parse is simplified.
  auto at = html::import(divs(998), ctx);
  ASSERT_TRUE(at);
  EXPECT_FALSE(simplified(*at));
  auto deep = html::import(divs(999), ctx);
  ASSERT_TRUE(deep);
  EXPECT_TRUE(simplified(*deep));
  EXPECT_EQ(words(deep->value), "x");

  auto attrs = [](int n) {
    std::string s = "<p";
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=1";
    // Cutting off the first two characters reuses the attribute list on the script tag, so both a
    // kept and a dropped element carry n attributes.
    return s + ">x<script" + s.substr(2) + ">zzHidden()</script>y";
  };
  EXPECT_FALSE(simplified(html::import(attrs(1000), ctx).value()));
  auto many = html::import(attrs(1001), ctx);
  ASSERT_TRUE(many);
  EXPECT_TRUE(simplified(*many));
  // The two letters share one text node, since words would put a space between two nodes; the
  // script between them left nothing behind.
  EXPECT_EQ(words(many->value), "xy");

  auto file = html::import_bytes(bytes_of("<title>T</title>" + divs(5000)), ctx);
  ASSERT_TRUE(file);
  // The title must still be found when the body is too deep and gets simplified.
  EXPECT_EQ(file->title, "T");
  EXPECT_EQ(words(file->converted.value), "x");
}

TEST(Mends, HtmlTooDeepKeepsItsTextAndDropsTheRest) {
  ExportContext ctx;
  struct Case {
    std::string_view inner, text;
    // Whether a warning about removed content is expected; dropping an event handler or an unsafe
    // link does not raise it here.
    bool removed;
  };
  // The prefix zz marks text that must not survive. In the comment case, an opener followed at
  // once by its closing bracket is already a whole comment, and a comment may also end in --!>, so
  // a, b and c are text. The content of xmp is plain text, so its b tags are kept as characters.
  const Case cases[] = {
      {"deep <b>inside</b><img src=x onerror=\"zzTrap()\"> <a href=\"javascript:zzTrap()\">link</a>",
       "deep inside link", false},
      {"<div>one</div><div>two</div>a<br>b", "one two a", false},
      {"<script>zzTrap('<div>')</script><style>p{}</style><svg><text>zzSvg</text></svg>"
       "<select><option>zzOpt</option></select><noscript>zzNs</noscript>kept",
       "kept", true},
      // The double-escaped state keeps the script open past its first end tag.
      {"<script><!--<script></script> -<div>-> <script> zzOne </script> zzTwo </script>after", "after", true},
      {"<!-->a <!--->b <!-- <div>zzComment --!>c <!-- --><xmp><b>literal</b></xmp><textarea></div>zzTa</textarea>end",
       "a b c <b>literal</b> end", true},
      {"<table><tr><td>cell</td></tr></table>", "cell", false},
  };
  for (const auto& c : cases) {
    // The tail sits behind the fragment at full depth and "after all" behind the closing tags. A
    // fragment whose end was misjudged would swallow one or both.
    std::string html = nest("div", 10000, std::string(c.inner) + "<p>tail") + "after all";
    auto r = html::import(html, ctx);
    ASSERT_TRUE(r) << c.inner;
    EXPECT_TRUE(simplified(*r)) << c.inner;
    bool removed = std::any_of(r->warnings.begin(), r->warnings.end(),
                               [](const auto& w) { return w.code == "notes.html.removed"; });
    EXPECT_EQ(removed, c.removed) << c.inner;
    std::string text = words(r->value);
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.inner;
    EXPECT_NE(text.find("tail"), std::string::npos) << c.inner;
    EXPECT_NE(text.find("after all"), std::string::npos) << c.inner;
    // Searches the whole dump and not just the text, so that a leftover in an attribute or a link
    // is found too.
    std::string all = dump(r->value);
    for (auto hidden : {"zz", "onerror", "javascript"}) {
      EXPECT_EQ(all.find(hidden), std::string::npos) << c.inner << ": " << hidden;
    }
  }
}

TEST(Mends, HtmlTooDeepEvenSimplifiedFallsBackToText) {
  ExportContext ctx;
  // Dropped elements keep their tags when simplified, so these stay too deep.
  auto r = html::import(nest("object", 2000, "<b>in</b>") + "out <i>and</i> <script>zzTrap()</script>more", ctx);
  ASSERT_TRUE(r);
  EXPECT_TRUE(simplified(*r));
  // words adds a space between text nodes, so single spaces show that everything came back as one
  // node; a separate italic node would give two spaces after "out".
  EXPECT_EQ(words(r->value), "out and more");
}

// Each "</p><p>x" reconstructs the 100 formatting elements, each clone
// counting 1 plus its 99 attributes: 10,000 per round.
std::string clones(int rounds) {
  std::string attrs;
  // k runs from 1 to 98, which with the id makes 99 attributes.
  for (int k = 1; k < 99; ++k) attrs += " a" + std::to_string(k);
  std::string s = "<p>";
  // The ids must differ: an HTML parser keeps at most three identical entries in its list of
  // active formatting elements, and equal tags would not add up to 100.
  for (int i = 0; i < 100; ++i) s += "<b id=" + std::to_string(i) + attrs + ">";
  for (int i = 0; i < rounds; ++i) s += "</p><p>x";
  return s;
}

TEST(Mends, HtmlCloneLimit) {
  ExportContext ctx;
  // 100 rounds of 10,000 reach exactly 1,000,000; the 101st goes past the limit.
  auto at = html::import(clones(100), ctx);
  ASSERT_TRUE(at);
  EXPECT_FALSE(simplified(*at));
  auto past = html::import(clones(101), ctx);
  ASSERT_TRUE(past);
  EXPECT_TRUE(simplified(*past));
  // The formatting goes, every paragraph stays.
  EXPECT_EQ(past->value.size(), 101u);
  EXPECT_EQ(dump(past->value).find("bold"), std::string::npos);
  // Index 100 is the last of the 101 rounds. The opening paragraph, closed before it had text,
  // gives no block.
  EXPECT_EQ(words(past->value[100]), "x");
}

TEST(Mends, HtmlStrayEndTagsKeepNoErrors) {
  ExportContext ctx;
  std::string s;
  // With html and body 992 elements are open, under the limit of 1,000, so the unmatched end tags
  // meet a deep stack in a parse that depth alone does not simplify.
  for (int i = 0; i < 990; ++i) s += "<div>";
  for (int i = 0; i < 20000; ++i) s += "</x>";
  auto r = html::import(s + "y", ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value.size(), 1u);
}

TEST(Mends, HtmlImageSizeReadsPlainDecimals) {
  ExportContext ctx;
  std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";
  auto size = [&](std::string_view w) {
    auto r = html::import("<img src=\"" + png + "\" width=\"" + std::string(w) + "\" height=\"2\">", ctx).value();
    return r.value.at(0)["attrs"].contains("width");
  };
  EXPECT_TRUE(size(" 10.5 "));
  // The first four are forms that common number parsers accept but that are not plain decimals;
  // the last two are plain but not positive.
  for (auto bad : {"inf", "nan", "0x10", "1e3", "-4", "0"}) EXPECT_FALSE(size(bad)) << bad;
}

std::size_t cells_of(const json& row) { return row["content"].size(); }

TEST(Mends, MarkdownTableCaps) {
  tags::TagCatalog cat;
  auto row = [](int n) {
    std::string s = "|";
    for (int i = 0; i < n; ++i) s += " a |";
    return s + "\n";
  };
  auto delim = [](int n) {
    std::string s = "|";
    for (int i = 0; i < n; ++i) s += "---|";
    return s + "\n";
  };
  // The delimiter row needs as many cells as the header, or the lines would not form a table at
  // any width.
  auto t1000 = markdown::import(row(1000) + delim(1000), cat);
  ASSERT_EQ(pm::type_of(t1000.value.at(0)), "table");
  EXPECT_EQ(cells_of(t1000.value[0]["content"][0]), 1000u);
  auto t1001 = markdown::import(row(1001) + delim(1001), cat);
  EXPECT_NE(pm::type_of(t1001.value.at(0)), "table");

  // 257 columns: each one-cell row pads 256 cells; 256 rows use up 65,536.
  std::string text = row(257) + delim(257);
  for (int i = 0; i < 257; ++i) text += "| b |\n";
  auto t = markdown::import(text, cat);
  const json& rows = t.value.at(0)["content"];
  ASSERT_EQ(rows.size(), 258u);
  EXPECT_EQ(cells_of(rows[256]), 257u);
  // Row 0 is the header, so rows 1 to 256 used up the padding: 256 times 256 is 65,536. The last
  // row keeps its own cell and gets none added.
  EXPECT_EQ(cells_of(rows[257]), 1u);
}

TEST(Mends, ExportsRefuseMoreThan512MiB) {
  MapBlobs blobs;
  std::string id = blobs.add(Bytes(3u << 20, 7));
  ExportContext ctx;
  // 4 MiB of Base64 per image: 127 images stay under, 129 do not.
  auto images = [&](int n) {
    std::string b = "[";
    for (int i = 0; i < n; ++i) b += std::string(i ? "," : "") + R"({"type":"image","attrs":{"blob":")" + id + R"("}})";
    return page_of(b + "]");
  };
  // All 129 images share one 3 MiB blob, so the limit has to count the text written, 516 MiB of
  // Base64, and not the size of the source.
  auto big = images(129);
  auto h = html::export_page(big, blobs, ctx);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(), "the export is larger than 512 MiB");
  EXPECT_FALSE(markdown::export_page(big, blobs, ctx));
  EXPECT_FALSE(html::export_section("s", {big}, blobs, ctx));
  EXPECT_TRUE(markdown::export_page(images(2), blobs, ctx));
  // A section archive stores each blob once.
  EXPECT_TRUE(markdown::export_section({big}, blobs, ctx));
}

// A blob source keyed by any text: ids that are no blob ids never become
// archive paths.
class AnyIdBlobs : public BlobSource {
 public:
  // Answers any id with the same bytes, so a refusal in the test below must come from the form of
  // the id and not from a missing blob. The pointer is valid as long as this object lives.
  const Bytes* blob(std::string_view) const override { return &bytes_; }

 private:
  Bytes bytes_ = bytes_of("AB");
};

TEST(Mends, ArchivePathsOnlyFromBlobIds) {
  AnyIdBlobs blobs;
  ExportContext ctx;
  auto doc = J(R"({"type":"doc","content":[{"type":"attachment","attrs":{"blob":"../../../../x","name":"n"}},
                                          {"type":"image","attrs":{"blob":"../../evil","alt":"a"}}]})");
  Bytes zip = markdown::export_section({{"p", doc, 0}}, blobs, ctx).value();
  // Entry names stand uncompressed in a zip archive, so a search of the raw bytes finds any path
  // made from these ids.
  std::string_view all(reinterpret_cast<const char*>(zip.data()), zip.size());
  EXPECT_EQ(all.find(".."), std::string_view::npos);
  EXPECT_EQ(all.find("assets/"), std::string_view::npos);
}

}  // namespace
}  // namespace notes_convert
