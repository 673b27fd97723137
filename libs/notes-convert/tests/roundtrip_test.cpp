// JSON -> Markdown -> JSON and JSON -> HTML -> JSON give the document back,
// up to what each format drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "helpers.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"

namespace notes_convert {
namespace {

using namespace testing;

// Both directions share this state. The two resolvers mirror each other, so a page link travels
// from "pg-1" to "Other (page)" and back to "pg-1"; any other id or title resolves to nothing.
struct Env {
  MapBlobs blobs;
  ExportContext out_ctx;  // page id -> title
  ExportContext in_ctx;   // title -> page id
  Env() {
    out_ctx.resolve_page = [](std::string_view id) -> std::optional<std::string> {
      if (id == "pg-1") return "Other (page)";
      return std::nullopt;
    };
    in_ctx.resolve_page = [](std::string_view t) -> std::optional<std::string> {
      if (t == "Other (page)") return "pg-1";
      return std::nullopt;
    };
  }
};

// Exports under a fixed title, imports the text and checks that title. The check has to come
// before the return, because callers compare the result with blocks that hold no title.
pm::Nodes via_markdown(Env& env, const json& doc) {
  std::string md = markdown::export_page({"Title", doc, 0}, env.blobs, env.out_ctx).value();
  auto back = markdown::import(md, env.in_ctx);
  EXPECT_EQ(take_title(back.value, ""), "Title") << md;
  return back.value;
}

// Same path as via_markdown, but here import returns a result that has to be unwrapped as well.
pm::Nodes via_html(Env& env, const json& doc) {
  std::string h = html::export_page({"Title", doc, 0}, env.blobs, env.out_ctx).value();
  auto back = html::import(h, env.in_ctx).value();
  EXPECT_EQ(take_title(back.value, ""), "Title") << h;
  return back.value;
}

// Per character marks, whitespace carrying none: Markdown moves spaces at
// mark edges outside the delimiters.
json canonical(const json& n, bool sort_marks = false);

// "***x***" reads back as italic around bold: Markdown keeps the set of marks,
// not their order.
json sorted(json marks) {
  // Unmarked characters carry null instead of a list, and null has to stay null to compare equal.
  if (!marks.is_array()) return marks;
  auto v = marks.get<std::vector<json>>();
  // Ordering by dumped text also covers marks with attributes. For example, {"type":"bold"} sorts
  // before {"type":"italic"}, whichever was outermost.
  std::stable_sort(v.begin(), v.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return json(v);
}

// Rebuilds a tree so that two documents with the same meaning dump to the same string. Arrays get
// their text regrouped, objects are rebuilt value by value, and scalars pass through. Both sides
// of a comparison must go through it with the same sort_marks.
json canonical(const json& n, bool sort_marks) {
  if (n.is_array()) {
    json out = json::array();
    // One entry per byte with its marks. The bytes of a multi-byte character share their marks, so
    // flush joins them again before anything is dumped.
    std::vector<std::pair<std::string, json>> chars;
    // Joins neighbours with equal marks into one run, so it no longer matters how the text was
    // split into nodes. Bold "a b" gives three runs: bold "a", unmarked " ", bold "b".
    auto flush = [&] {
      std::string text;
      json marks;
      for (auto& [c, m] : chars) {
        // The check for empty text keeps the first character from pushing an empty run when its
        // marks differ from the initial null.
        if (!text.empty() && m != marks) {
          out.push_back(json{{"t", text}, {"m", marks}});
          text.clear();
        }
        marks = m;
        text += c;
      }
      // The loop pushes a run only when the marks change, so the last one is still pending here.
      if (!text.empty()) out.push_back(json{{"t", text}, {"m", marks}});
      chars.clear();
    };
    for (const auto& k : n) {
      if (pm::type_of(k) == "text") {
        std::string t = k.value("text", "");
        // Marks go through canonical too, which is how the href of a link mark gets decoded before
        // runs are compared.
        json m = k.contains("marks") ? canonical(k["marks"], sort_marks) : json();
        if (sort_marks) m = sorted(m);
        for (char c : t) chars.emplace_back(std::string(1, c), c == ' ' ? json() : m);
      } else {
        // Pending text must go out before the node, or it would land behind it. This also keeps
        // the texts on either side of a hardBreak apart.
        flush();
        out.push_back(canonical(k, sort_marks));
      }
    }
    flush();
    return out;
  }
  if (!n.is_object()) return n;
  json out = json::object();
  for (auto it = n.begin(); it != n.end(); ++it) out[it.key()] = canonical(it.value(), sort_marks);
  // Markdown writes link targets percent-encoded.
  if (pm::type_of(n) == "link" && out["attrs"].contains("href")) {
    std::string h = out["attrs"]["href"];
    // Turns "a%20b%28c%29" into "a b(c)". Only these four escapes are undone.
    for (auto [from, to] : {std::pair{"%20", " "}, std::pair{"%28", "("}, std::pair{"%29", ")"}, std::pair{"%5C", "\\"}}) {
      // Each pass swaps three characters for one that is not a percent sign, so the string shrinks
      // and the search ends.
      for (std::size_t p; (p = h.find(from)) != std::string::npos;) h.replace(p, 3, to);
    }
    out["attrs"]["href"] = h;
  }
  // HTML writes an empty paragraph as one line break.
  if (pm::type_of(n) == "paragraph" && out.contains("content") && out["content"].size() == 1 &&
      pm::type_of(out["content"][0]) == "hardBreak") {
    // Removing the key, not just emptying the list, matches a paragraph written without content. A
    // paragraph holding nothing but a real hardBreak therefore compares equal to an empty one.
    out.erase("content");
  }
  return out;
}

// Each entry is a list of blocks, heavy on characters that are syntax in one of the formats: pipes
// in table cells, backticks in code, brackets in a link target. The raw strings need the ~
// delimiter because the JSON itself contains a closing parenthesis followed by a quote, as in
// "Other (page)".
const char* kDocs[] = {
    R"~([{"type":"paragraph","content":[{"type":"text","text":"plain a*b_c [x] <y> ~z~ |p| 1. #h"}]}])~",
    R"~([{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Head"}]},
        {"type":"paragraph","attrs":{"tags":["important","todo"],"checked":false},"content":[{"type":"text","text":"tagged"}]}])~",
    R"~([{"type":"paragraph","content":[
         {"type":"text","text":"link","marks":[{"type":"link","attrs":{"href":"https://e.org/a b(c)"}},{"type":"bold"}]},
         {"type":"text","text":" mid "},
         {"type":"text","text":"it","marks":[{"type":"italic"},{"type":"strike"}]},
         {"type":"text","text":" "},
         {"type":"text","text":"x|y`z","marks":[{"type":"bold"},{"type":"code"}]},
         {"type":"text","text":" "},
         {"type":"text","text":"u","marks":[{"type":"underline"},{"type":"subscript"}]},
         {"type":"text","text":" "},
         {"type":"text","text":"s","marks":[{"type":"superscript"}]},
         {"type":"hardBreak"},
         {"type":"text","text":"see "},
         {"type":"pageLink","attrs":{"pageId":"pg-1","title":"Other (page)"}}]}])~",
    R"~([{"type":"taskList","content":[
         {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"done"}]},
           {"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"sub"}]}]}]}]},
         {"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"open"}]}]}]},
        {"type":"orderedList","attrs":{"start":4},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"four"}]},
           {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"dot"}]}]}]}]}]}])~",
    R"~([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]},
         {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"qq"}]}]}]},
        {"type":"codeBlock","attrs":{"language":"c++"},"content":[{"type":"text","text":"int a = 1;\n``` x\n  indented"}]},
        {"type":"horizontalRule"}])~",
    R"~([{"type":"table","content":[
         {"type":"tableRow","content":[{"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"a|b"}]}]},
                                       {"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"c|d","marks":[{"type":"code"}]}]}]}]},
         {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"1"}]}]},
                                       {"type":"tableCell","content":[{"type":"paragraph"}]}]}]}])~",
    R"~([{"type":"image","attrs":{"blob":"PNG","alt":"a picture"}}])~",
};

// Blob ids are known only once the picture is in the store, so the documents hold a placeholder
// that is filled in here.
std::string with_png(Env& env, std::string s) {
  std::string id = env.blobs.add(tiny_png());
  // The match includes the quotes, five characters in all, so only a whole JSON string is
  // replaced.
  for (std::size_t p; (p = s.find("\"PNG\"")) != std::string::npos;) s.replace(p, 5, "\"" + id + "\"");
  return s;
}

TEST(RoundTrip, Table) {
  Env env;
  for (const char* d : kDocs) {
    json blocks = J(with_png(env, d));
    json doc = json{{"type", "doc"}, {"content", blocks}};
    // Mark order is ignored for Markdown on both sides; the HTML comparison below leaves sorting
    // off, so there the order must survive.
    EXPECT_EQ(canonical(json(via_markdown(env, doc)), true).dump(), canonical(blocks, true).dump()) << "markdown " << d;
    EXPECT_EQ(canonical(json(via_html(env, doc))).dump(), canonical(blocks).dump()) << "html " << d;
  }
}

// Compares plain dumps without canonical, so attributes, mark order and node splits must come back
// exactly. The image sizes are written 64.0 and 48.0 because a float and an integer dump
// differently.
TEST(RoundTrip, HtmlKeepsWhatMarkdownDrops) {
  Env env;
  std::string id = env.blobs.add(bytes_of("AB"));
  json blocks = J(with_png(env, R"~([
      {"type":"paragraph","content":[{"type":"text","text":"c","marks":[{"type":"highlight","attrs":{"color":"#AABBCC"}},{"type":"textStyle","attrs":{"color":"#010203"}}]}]},
      {"type":"image","attrs":{"blob":"PNG","alt":"p","width":64.0,"height":48.0}},
      {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":2,"rowspan":3},"content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]},
      {"type":"attachment","attrs":{"blob":")~" + id + R"~(","name":"f.txt","size":2}}])~"));
  json doc = json{{"type", "doc"}, {"content", blocks}};
  EXPECT_EQ(json(via_html(env, doc)).dump(), blocks.dump());
}

// Random documents of letters, marks, headings, lists, quotes and code.
class Gen {
 public:
  // A seed repeats its document within one build. The distribution's algorithm is left to the
  // standard library, so another one may draw a different document for the same seed.
  explicit Gen(unsigned seed) : rng_(seed) {}

  // Makes one to three blocks plus any separators: three lists in a row become five entries, list,
  // paragraph, list, paragraph, list.
  json blocks(int depth) {
    json out = json::array();
    int n = 1 + pick(3);
    auto is_list = [](const json& b) {
      auto t = pm::type_of(b);
      return t == "bulletList" || t == "orderedList" || t == "taskList";
    };
    for (int i = 0; i < n; ++i) {
      json b = block(depth);
      // Markdown joins lists that follow each other; a paragraph parts them.
      if (!out.empty() && is_list(out.back()) && is_list(b)) out.push_back(paragraph());
      out.push_back(std::move(b));
    }
    return out;
  }

 private:
  // Gives 0 to n - 1, as the bounds are inclusive; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // One to three lowercase words with single spaces between them, so text never starts or ends
  // with a space and holds no syntax characters.
  std::string words() {
    std::string s;
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      int len = 1 + pick(5);
      for (int k = 0; k < len; ++k) s += char('a' + pick(26));
    }
    return s;
  }

  // One to four runs. Each mark is drawn on its own with a chance of one in four, so about 24% of
  // the runs (0.75 to the fifth power) carry none.
  json inline_run() {
    static const char* kMarks[] = {"bold", "italic", "strike", "underline", "superscript"};
    json run = json::array();
    int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      // An unmarked space keeps two marked runs from touching.
      if (i) run.push_back(pm::text(" ", {}));
      pm::Nodes marks;
      for (int m = 0; m < 5; ++m) {
        if (pick(4) == 0) marks.push_back(pm::mark(kMarks[m]));
      }
      run.push_back(pm::text(words(), marks));
    }
    return json(pm::normalize_inline(run.get<pm::Nodes>()));
  }

  json paragraph() { return pm::node("paragraph", json::object(), inline_run().get<pm::Nodes>()); }

  // Below depth 3 the draw is a paragraph, heading, code block or quote with one chance in seven
  // each, and a list with three. From depth 3 on only the first three remain, which ends the
  // recursion.
  json block(int depth) {
    int k = pick(depth >= 3 ? 3 : 7);
    switch (k) {
      case 0: return paragraph();
      case 1: return pm::heading(std::uint8_t(2 + pick(5)), inline_run().get<pm::Nodes>());
      case 2: {
        std::string code = words() + "\n  " + words();
        return pm::node("codeBlock", json{{"language", "py"}}, {pm::text(code, {})});
      }
      case 3: return pm::node("blockquote", json::object(), blocks(depth + 1).get<pm::Nodes>());
      default: {
        static const char* kLists[] = {"bulletList", "orderedList", "taskList"};
        std::string type = kLists[pick(3)];
        pm::Nodes items;
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
          pm::Nodes content{paragraph()};
          // The drawn block is kept only if it is a list. Because depth grows by two, a list at
          // depth 1 or more draws its nested block at depth 3 or more and never gets a list; only
          // lists at depth 0 can hold one.
          if (pick(3) == 0) {
            json nested = block(depth + 2);
            if (pm::type_of(nested) == "bulletList" || pm::type_of(nested) == "orderedList" ||
                pm::type_of(nested) == "taskList") {
              content.push_back(nested);
            }
          }
          items.push_back(type == "taskList" ? pm::node("taskItem", json{{"checked", pick(2) == 1}}, content)
                                             : pm::node("listItem", json::object(), content));
        }
        return pm::node(type, json::object(), items);
      }
    }
  }

  // Every draw advances this state, so adding or moving a pick changes the documents that the
  // seeds stand for.
  std::mt19937 rng_;
};

// ASSERT stops at the first failing seed, and its number is enough to rebuild the document.
TEST(RoundTrip, RandomDocuments) {
  Env env;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    Gen g(seed);
    json blocks = g.blocks(0);
    json doc = json{{"type", "doc"}, {"content", blocks}};
    std::string got = canonical(json(via_markdown(env, doc)), true).dump(), want = canonical(blocks, true).dump();
    // Finds the first differing byte, so the message can show 200 characters around it: a
    // difference at 100 prints from 20 on. It never exceeds either length, which keeps both substr
    // calls in range.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    ASSERT_EQ(got, want) << "markdown seed " << seed << " at " << got.substr(at > 80 ? at - 80 : 0, 200) << "\n"
                         << want.substr(at > 80 ? at - 80 : 0, 200) << "\n"
                         << markdown::export_page({"Title", doc, 0}, env.blobs, env.out_ctx).value();
    ASSERT_EQ(canonical(json(via_html(env, doc))).dump(), canonical(blocks).dump()) << "html seed " << seed;
  }
}

}  // namespace
}  // namespace notes_convert
