/*
 * Feeds JSON texts to read_request and checks either the kind of request that comes back or the
 * exact wording of the fault. A table pins single faults and their positions, a second test
 * compares null with absent fields, a third derives bad requests from good ones by dropping or
 * replacing one field at a time, and the last reads the clock carried beside the request. Faults
 * in the syntax, the tag or the end of the text name a line and column, while faults of other
 * fields name none. Messages are compared in full, so rewording one in the reader breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "notes_core/dispatch/request.h"

namespace notes_core::dispatch {
namespace {

// One row: a request text with either the whole fault message or, when fault is empty, the kind
// expected.
struct Case {
  std::string text;
  std::string fault;  // empty: reads
  // Zero-based index of the alternative held by the request variant. It is compared only for rows
  // that read, so fault rows leave it at 0.
  std::size_t kind = 0;
};

// Gives balanced empty arrays one inside the other: nest(2) is [[]]. Joining two runs of one
// character needs no recursion, even for 1001 levels.
std::string nest(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The reader lists the tags in this order when it meets an unknown one. The same order gives the
// kind numbers used below, counted from zero: `listNotebooks` is 4, `move` is 14 and
// `checkoutPreview` is 32. A tag inserted in the middle therefore shifts the numbers of those
// after it.
constexpr const char* kAllTags =
    "`hello`, `createNotebook`, `openNotebook`, `closeNotebook`, `listNotebooks`, `renameNotebook`, "
    "`setNotebookColor`, `getTree`, `recycleBin`, `createGroup`, `createSection`, `createPage`, `rename`, "
    "`setColor`, `move`, `delete`, `restoreNode`, `purge`, `purgeNode`, `undo`, `redo`, `tags`, `addTag`, "
    "`updateTag`, `openPage`, `closePage`, `setCanvas`, `search`, `tasks`, `backlinks`, `referencedBlobs`, "
    "`history`, `checkoutPreview`, `restore`, `compact`, `importOneNote`, `importMarkdown`, `importHtml`, "
    "`importDocx`, `pasteHtml`, `exportPage`, `exportSection`, `importContext`, `pageExportSource`, "
    "`sectionExportSource`";

// Columns count bytes from 1 and start again after a newline. In {"Type":"rename"} the missing tag
// is reported at the closing brace, column 17; a repeated `type` key is reported at the end of the
// second key, column 42 in its row. A missing field wins over trailing text: {"type":"getTree"} x
// complains about `notebook`, while the same tail after a complete request is reported at the x.
TEST(RequestReader, FaultsAndTheirPositions) {
  // Keys that a kind does not use are skipped, whatever their type and even when repeated, but a
  // repeated known field is a fault. An index must fit 32 bits: 4294967295 reads and 4294967296
  // does not, nor does 3.0. For nesting, the outer object is not counted: 1000 arrays inside it
  // pass, and with 1001 the fault is at column 1029, which is the 28 characters before the arrays
  // plus the 1001st bracket.
  const Case cases[] = {
      {R"({"type":"listNotebooks"})", "", 4},
      {R"({"type":"listNotebooks","notebook":"x","limit":"many"})", "", 4},
      {R"({"type":"listNotebooks","extra":null})", "", 4},
      {R"({"title":"A","notebook":"nb-1","type":"createGroup"})", "", 9},
      {"  {\"type\":\"listNotebooks\"}\n\t ", "", 4},
      {R"({"type":"createPage","notebook":"nb-1","title":""})", "missing field `parent`"},
      {R"({"type":"createPage","notebook":"nb-1"})", "missing field `parent`"},
      {R"({"type":"move","notebook":"nb-1","node":"node-1"})", "missing field `index`"},
      {R"({"type":"move","notebook":"nb-1","node":"node-1","index":0})", "", 14},
      {R"({"type":"move","notebook":"n","node":"x","index":4294967295})", "", 14},
      {R"({"type":"move","notebook":"n","node":"x","index":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"move","notebook":"n","node":"x","index":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"move","notebook":"n","node":"x","index":3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"move","notebook":"n","node":"x","index":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"type":"rename","notebook":"nb-1","node":"node-1","title":"A","title":"A"})",
       "duplicate field `title`"},
      {R"({"type":"getTree","notebook":"nb-1","x":1,"x":2})", "", 7},
      {R"({"type":"Rename","notebook":"nb-1"})", std::string("unknown variant `Rename`, expected one of ") +
                                                     kAllTags + " at line 1 column 16"},
      {R"({"Type":"rename"})", "missing field `type` at line 1 column 17"},
      {R"({"type":"getTree","notebook":"nb-1","type":"tags"})", "duplicate field `type` at line 1 column 42"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 10"},
      {R"({"type":["getTree"]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
      {R"({"type":"getTree"})", "missing field `notebook`"},
      {R"({"type":"getTree","notebook":null})", "invalid type: null, expected a string"},
      {R"({"type":"setCanvas","docId":"pg-1","canvas":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"setCanvas","docId":"pg-1","canvas":false})", "", 26},
      {R"({"type":"tasks","filter":"Open"})", "unknown variant `Open`, expected one of `open`, `done`, `all`"},
      {R"({"type":"tasks","filter":{"open":null}})", "invalid type: map, expected variant identifier"},
      {R"({"type":"exportPage","docId":"p","format":"pdf"})",
       "unknown variant `pdf`, expected one of `md`, `html`, `docx`"},
      {R"({"type":"addTag","notebook":"n","label":"L","kind":"toDo"})", "", 22},
      {R"({"type":"addTag","notebook":"n","label":"L","kind":{"toDo":null}})",
       "invalid type: map, expected variant identifier"},
      {R"({"type":"checkoutPreview","docId":"pg-1","frontiers":[]})", "", 32},
      {R"({"type":"restore","docId":"pg-1","frontiers":[12]})", "invalid type: integer `12`, expected a string"},
      {R"({"type":"restore","docId":"pg-1","frontiers":"1@2"})",
       "invalid type: string \"1@2\", expected a sequence"},
      {R"({"type":"search","query":"x","now":5})", "", 27},
      {R"({"type":"updateTag","notebook":"nb-1","id":"t1"})", "", 23},
      {"42", "invalid type: integer `42`, expected internally tagged enum Request at line 1 column 2"},
      {"null", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum Request at line 1 column 7"},
      {"[\"hello\",\"d\"]", "invalid type: sequence, expected internally tagged enum Request at line 1 column 1"},
      {R"({"type":"listNotebooks"} x)", "trailing characters at line 1 column 26"},
      {R"({"type":"getTree"} x)", "missing field `notebook`"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{\"type\":\"listNotebooks\",\n\"x\":tru}",
       "syntax error while parsing value - invalid literal; last read: '\"x\":tru}' at line 2 column 8"},
      {R"({"type":"listNotebooks","x":)" + nest(1000) + "}", "", 4},
      {R"({"type":"listNotebooks","x":)" + nest(1001) + "}",
       "the JSON nests deeper than 1000 levels at line 1 column 1029"},
      {"{\"type\":\"hello\",\"deviceId\":\"a\xff\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\xff' at line 1 column 30"},
      {R"({"type":"hello","deviceId":"\ud800"})",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; "
       "last read: '\"\\ud800\"' at line 1 column 35"},
  };
  // An ASSERT that fails leaves the whole test, so later rows are not tried; a failed EXPECT lets
  // the loop go on.
  for (const auto& c : cases) {
    auto r = read_request(c.text);
    if (c.fault.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
      // result that holds a request.
      ASSERT_TRUE(r) << c.text << "\n" << r.error().message;
      EXPECT_EQ(r->request.index(), c.kind) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // Compares the whole message, position included, so a row without " at line" also proves
      // that no position was added.
      EXPECT_EQ(r.error().message, c.fault) << c.text;
    }
  }
}

// An optional field given as null reads the same as one left out, here `parent` and `index`,
// instead of being a type fault.
TEST(RequestReader, NullOptionalsEqualAbsentOnes) {
  auto a = read_request(R"({"type":"createGroup","notebook":"nb-1","title":"A","parent":null,"index":null})");
  ASSERT_TRUE(a);
  const auto& g = std::get<CreateGroup>(a->request);
  EXPECT_EQ(g.notebook, "nb-1");
  EXPECT_EQ(g.title, "A");
  EXPECT_FALSE(g.parent);
  EXPECT_FALSE(g.index);
  // A limit of 0 is a value of its own and must not be taken for an absent limit.
  auto s = read_request(R"({"type":"search","query":"q","limit":0,"notebook":"n"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<Search>(s->request).limit, 0u);
  EXPECT_EQ(std::get<Search>(s->request).notebook, "n");
}

// Every kind: each field missing, null and of each wrong JSON type.
TEST(RequestReader, EveryFieldOfEveryKindIsTyped) {
  // The JSON library keeps unsigned, signed and floating numbers as separate types. A parsed 1 is
  // unsigned, so 7u counts as the same category while -7 and 1.5 count as different ones.
  auto category = [](const nlohmann::json& v) { return static_cast<int>(v.type()); };
  // Each text must read as it stands and should name the kind's optional fields too, because the
  // loop below only tests fields that it finds here.
  const char* valid[] = {
      R"({"type":"hello","deviceId":"d"})",
      R"({"type":"createNotebook","name":"n","id":"i"})",
      R"({"type":"openNotebook","id":"i"})",
      R"({"type":"closeNotebook","id":"i"})",
      R"({"type":"renameNotebook","notebook":"n","name":"x"})",
      R"({"type":"setNotebookColor","notebook":"n","color":"c"})",
      R"({"type":"getTree","notebook":"n"})",
      R"({"type":"recycleBin","notebook":"n"})",
      R"({"type":"createGroup","notebook":"n","parent":"p","index":1,"title":"t"})",
      R"({"type":"createSection","notebook":"n","parent":"p","index":1,"title":"t"})",
      R"({"type":"createPage","notebook":"n","parent":"p","index":1,"title":"t"})",
      R"({"type":"rename","notebook":"n","node":"x","title":"t"})",
      R"({"type":"setColor","notebook":"n","node":"x","color":"c"})",
      R"({"type":"move","notebook":"n","node":"x","parent":"p","index":1})",
      R"({"type":"delete","notebook":"n","node":"x"})",
      R"({"type":"restoreNode","notebook":"n","node":"x","to":"p"})",
      R"({"type":"purge","notebook":"n"})",
      R"({"type":"purgeNode","notebook":"n","node":"x"})",
      R"({"type":"undo","notebook":"n"})",
      R"({"type":"redo","notebook":"n"})",
      R"({"type":"tags","notebook":"n"})",
      R"({"type":"addTag","notebook":"n","label":"l","icon":"i","color":"c","kind":"idea"})",
      R"({"type":"updateTag","notebook":"n","id":"t","label":"l","icon":"i","color":"c"})",
      R"({"type":"openPage","docId":"d"})",
      R"({"type":"closePage","docId":"d"})",
      R"({"type":"setCanvas","docId":"d","canvas":true})",
      R"({"type":"search","query":"q","notebook":"n","limit":3})",
      R"({"type":"tasks","filter":"open"})",
      R"({"type":"backlinks","pageId":"d"})",
      R"({"type":"referencedBlobs","notebook":"n"})",
      R"({"type":"history","docId":"d"})",
      R"({"type":"checkoutPreview","docId":"d","frontiers":["1@2"]})",
      R"({"type":"restore","docId":"d","frontiers":["1@2"]})",
      R"({"type":"compact","docId":"d"})",
      R"({"type":"importOneNote","fileName":"f","notebook":"n","parent":"p","id":"i"})",
      R"({"type":"importMarkdown","fileName":"f","notebook":"n","parent":"p","text":"t"})",
      R"({"type":"importHtml","fileName":"f","notebook":"n","parent":"p","html":"h"})",
      R"({"type":"importDocx","fileName":"f","notebook":"n","parent":"p"})",
      R"({"type":"pasteHtml","notebook":"n","html":"h"})",
      R"({"type":"exportPage","docId":"d","format":"md"})",
      R"({"type":"exportSection","notebook":"n","section":"s","format":"html"})",
      R"({"type":"importContext","notebook":"n"})",
      R"({"type":"pageExportSource","docId":"d"})",
      R"({"type":"sectionExportSource","notebook":"n","section":"s"})",
  };
  // One value of each JSON type a field could be given. The one matching the good value's category
  // is skipped for that field.
  const nlohmann::json wrong[] = {nullptr, true, 7u, -7, 1.5, "s", nlohmann::json::array(), nlohmann::json::object()};
  for (const char* text : valid) {
    auto base = nlohmann::json::parse(text);
    // Checked first, since a base that does not read would make the faults of its variations
    // meaningless.
    ASSERT_TRUE(read_request(text)) << text << ": " << read_request(text).error().message;
    for (auto it = base.begin(); it != base.end(); ++it) {
      // The tag selects the kind, and its own faults carry positions, so it is covered by the
      // table above instead.
      if (it.key() == "type") continue;
      const std::string key = it.key();
      const nlohmann::json good = it.value();
      // Optional fields are those a request may leave out.
      auto without = base;
      // Only the copy loses the key; base stays whole, which keeps the iterator valid. dump()
      // writes keys in sorted order, so `type` comes after the other fields here and the reader
      // has to cope with fields seen before their kind is known.
      without.erase(key);
      // Optionality is learned from the reader itself: if the request reads without the key, the
      // field is optional. Otherwise the fault must name exactly that key.
      bool optional = static_cast<bool>(read_request(without.dump()));
      if (!optional) {
        EXPECT_EQ(read_request(without.dump()).error().message, "missing field `" + key + "`");
      }
      for (const auto& w : wrong) {
        // A string in place of a string would not be a type fault. For a `kind` such as "idea",
        // the value "s" would fail for another reason, as an unknown variant.
        if (category(w) == category(good)) continue;
        auto bad = base;
        bad[key] = w;
        auto r = read_request(bad.dump());
        // Null is accepted only where the field may be absent; for a required field it falls
        // through and must be refused.
        if (w.is_null() && optional) {
          EXPECT_TRUE(r) << bad.dump();
          continue;
        }
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_EQ(r.error().message.find(" at line"), std::string::npos) << bad.dump();
      }
    }
  }
}

// A clock value that cannot be used never makes the request fail: each row must read, and only the
// resulting time differs.
TEST(RequestReader, ClockIsReadBesideTheRequest) {
  // The first member is a piece of JSON with its own leading comma, put in before the closing
  // brace; an empty piece leaves the request without a clock.
  struct C {
    std::string now;
    std::optional<std::int64_t> millis;
  };
  // Fractions are cut toward zero, so 12.9 gives 12 and -0.5 gives 0. Numbers beyond the signed
  // 64-bit range stop at its ends, as 1e19 does. Null, text, an array or a repeated `now` give no
  // time, even if one of the repeated values is good.
  const C cases[] = {
      {R"(,"now":12.9)", 12},
      {R"(,"now":-0.5)", 0},
      {R"(,"now":1e19)", INT64_MAX},
      {R"(,"now":-1e19)", INT64_MIN},
      {R"(,"now":18446744073709551615)", INT64_MAX},
      {R"(,"now":-9223372036854775808)", INT64_MIN},
      {R"(,"now":1700000000000)", 1700000000000},
      {R"(,"now":null)", std::nullopt},
      {R"(,"now":"5")", std::nullopt},
      {R"(,"now":[5])", std::nullopt},
      {R"(,"now":5,"now":6)", std::nullopt},
      {R"(,"now":null,"now":6)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string text = R"({"type":"listNotebooks")" + c.now + "}";
    auto r = read_request(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->clock.now, c.millis) << text;
  }
  // JSON has no way to write NaN, so the conversion is called directly; it must give 0.
  EXPECT_EQ(clock_from(std::nan("")), 0);
}

}  // namespace
}  // namespace notes_core::dispatch
