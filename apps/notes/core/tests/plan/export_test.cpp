// Paste and export drivers and the conversion wire's requests and errors.
#include <string>

#include <gtest/gtest.h>
#include <zip.h>

#include "notes_convert/docx.h"
#include "notes_convert/html.h"
#include "notes_convert/markdown.h"
#include "notes_core/plan/frame.h"
#include "notes_core/plan/wire.h"

namespace notes_core::plan {
namespace {

namespace wire = convert::wire;
using nlohmann::json;

// The 1x1 PNG every page shows.
const Bytes kPng = [] {
  const char* b64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  auto uri = notes_convert::pm::decode_data_uri(std::string("data:image/png;base64,") + b64);
  return uri->bytes;
}();
// Must stay below kPng: namespace-scope variables in one file are initialized in order of
// definition, so placed above it this would take the id of bytes not yet built.
const std::string kPngId = notes_convert::pm::blob_id(kPng);

// Builds a paragraph and an image that names its picture only by id, so the bytes have to reach
// the exporter separately. The JSON library reads a braced list of pairs with string keys as an
// object and other lists as arrays, which is why each "content" has one more level of braces than
// the objects in it.
json page_doc(const std::string& text) {
  return {{"type", "doc"},
          {"content",
           {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}},
            {{"type", "image"}, {"attrs", {{"blob", kPngId}, {"mime", "image/png"}}}}}}};
}

// The section title differs from the page titles, so an exported title shows whether the section
// or its first page was written. The titles map is keyed by page id and serves page links, not the
// pages listed here.
ExportSource three_pages(bool section) {
  ExportSource s;
  s.section = section;
  s.title = "Section S";
  for (const char* t : {"Alpha", "Beta", "Gamma"}) {
    s.pages.push_back({t, page_doc(std::string("text of ") + t), 0});
  }
  s.titles = {{"pg-a", "Alpha"}};
  return s;
}

// Packs blobs as the wire's payload: a 4-byte length, lowest byte first, then that many bytes,
// with nothing between records. A blob of 300 bytes, for example, starts with 2C 01 00 00. An
// empty list gives an empty payload.
Bytes records(const std::vector<Bytes>& list) {
  Bytes out;
  for (const auto& r : list) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(r.size() >> (8 * i)));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Joins the inline text of the top-level blocks with a bar after each, so tests can compare the
// positions of page texts to check their order.
std::string text_of(const std::vector<json>& blocks) {
  std::string out;
  for (const auto& b : blocks) out += notes_convert::pm::inline_text(b) + "|";
  return out;
}

// Lists entries in archive order, which the section test relies on. The 0 passed with the buffer
// leaves ownership with the caller, so the bytes must outlive the open archive. Bytes that are no
// archive give an empty list, which the caller's size check then reports.
std::vector<std::string> zip_names(const Bytes& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  std::vector<std::string> names;
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.push_back(zip_get_name(za, i, 0));
  zip_close(za);
  return names;
}

// Sends the source through its JSON form and the wire entry point, so these tests cover the
// request reader as well as the writers, and errors arrive as the JSON envelope text. The format
// goes in unescaped and must hold no quotes or backslashes.
base::Result<Bytes, std::string> export_request(const ExportSource& s, std::string_view format, const Bytes& recs) {
  std::string req = "{\"format\":\"" + std::string(format) + "\",\"source\":" + to_json_text(s) + "}";
  return wire::export_(req, recs);
}

TEST(Export, PageFormatsWriteTheFirstPage) {
  auto md = export_request(three_pages(false), "md", records({kPng}));
  ASSERT_TRUE(md) << md.error();
  std::string text(md->begin(), md->end());
  EXPECT_NE(text.find("text of Alpha"), std::string::npos);
  EXPECT_EQ(text.find("Beta"), std::string::npos);
  EXPECT_NE(text.find("data:image/png;base64,"), std::string::npos);

  auto html = export_request(three_pages(false), "html", records({kPng}));
  ASSERT_TRUE(html);
  // Reading the output back checks its meaning rather than its markup: with the section flag off
  // the title is the first page's, and the embedded picture comes back under the same id because
  // its bytes are unchanged.
  auto back = notes_convert::html::import_bytes(*html, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Alpha");
  EXPECT_EQ(text_of(back->converted.value).find("Beta"), std::string::npos);
  ASSERT_EQ(back->converted.blobs.size(), 1u);
  EXPECT_EQ(back->converted.blobs[0].id, kPngId);
}

TEST(Export, SectionFormats) {
  auto html = export_request(three_pages(true), "html", records({kPng}));
  ASSERT_TRUE(html);
  auto back = notes_convert::html::import_bytes(*html, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Section S");
  std::string t = text_of(back->converted.value);
  EXPECT_LT(t.find("text of Alpha"), t.find("text of Beta"));
  EXPECT_LT(t.find("text of Beta"), t.find("text of Gamma"));

  // For Markdown the section flag changes the kind of output: a zip with one file per page instead
  // of a single text. Names start with the page's two-digit position, and the picture follows the
  // pages under assets/.
  auto zip = export_request(three_pages(true), "md", records({kPng}));
  ASSERT_TRUE(zip);
  auto names = zip_names(*zip);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "01 Alpha.md");
  EXPECT_EQ(names[1], "02 Beta.md");
  EXPECT_EQ(names[2], "03 Gamma.md");
  EXPECT_EQ(names[3].rfind("assets/", 0), 0u);

  // Word takes every page whatever the flag.
  for (bool section : {false, true}) {
    auto docx = export_request(three_pages(section), "docx", records({kPng}));
    ASSERT_TRUE(docx);
    auto read = notes_convert::docx::import(*docx, {});
    ASSERT_TRUE(read);
    std::string w = text_of(read->value);
    EXPECT_LT(w.find("text of Alpha"), w.find("text of Beta"));
    EXPECT_LT(w.find("text of Beta"), w.find("text of Gamma"));
    // Three pages show the same picture, yet it comes back as one blob.
    EXPECT_EQ(read->blobs.size(), 1u);
  }
}

TEST(Export, NothingToExportAndCutPayloads) {
  ExportSource empty = three_pages(true);
  empty.pages.clear();
  for (const char* f : {"md", "html", "docx"}) {
    // The section flag is on and the payload is empty, so the missing pages alone decide the
    // answer, and it is the same for the three formats.
    auto r = export_request(empty, f, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"({"err":{"code":"bad_request","message":"nothing to export"}})");
  }
  // A 3-byte payload, and one whose last record is cut: the complete records only.
  Bytes cut = records({kPng});
  // Appends a record that claims 9 bytes but has only 2, after a complete one. The split has to
  // keep the picture and drop the tail.
  cut.insert(cut.end(), {9, 0, 0, 0, 1, 2});
  for (const Bytes& payload : {Bytes{1, 2, 3}, cut}) {
    // Three bytes cannot even hold a length, so that payload yields no records. The page then
    // names a picture nobody supplied, and the export must still succeed.
    EXPECT_TRUE(export_request(three_pages(false), "md", payload));
  }
  // A record length that wraps a 32-bit position ends the split.
  Bytes wrap = {0xFC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // The length reads as 4294967292. Added to position 4, just past the length field, it makes
  // 2^32, which is 0 in 32 bits: a split that let it wrap would be back at the start of the
  // payload.
  EXPECT_TRUE(export_request(three_pages(false), "html", wrap));
}

TEST(Export, Resolvers) {
  const base::HashMap<std::string, Bytes> no_blobs;
  convert::Blobs none(no_blobs);
  ExportSource s = three_pages(false);
  // Two links that differ only in the case of the page id. The titles map knows "pg-a", so the
  // first shows Alpha; ids are matched exactly, so the second keeps its id but gets an empty title
  // instead of failing the export.
  s.pages[0].doc["content"].push_back(
      {{"type", "paragraph"},
       {"content", {{{"type", "pageLink"}, {"attrs", {{"pageId", "pg-a"}}}}, {{"type", "pageLink"}, {"attrs", {{"pageId", "PG-A"}}}}}}});
  auto html = convert::run_export(s, notes_convert::ExportFormat::Html, none);
  ASSERT_TRUE(html);
  std::string text(html->begin(), html->end());
  EXPECT_NE(text.find("data-page-id=\"pg-a\">[[Alpha]]"), std::string::npos);
  EXPECT_NE(text.find("data-page-id=\"PG-A\">[[]]"), std::string::npos);
}

TEST(Paste, FrameAndResolver) {
  auto frame = wire::paste_html(R"({"html":"<p>x</p>","now":1})");
  ASSERT_TRUE(frame);
  auto d = decode_frame(*frame);
  ASSERT_TRUE(d);
  // The whole text can be compared because the JSON library keeps object keys sorted, which puts
  // "content" before "type" whatever order they were set in.
  EXPECT_EQ(d->json, R"({"content":{"content":[{"content":[{"text":"x","type":"text"}],"type":"paragraph"}],"type":"doc"},"warnings":[]})");
  EXPECT_TRUE(d->records.empty());

  ImportContextData ctx;
  ctx.titles = {{"my page", "pg-1"}};
  // Unlike page ids, link titles are matched loosely: the spaces around "  My PAGE " are dropped
  // and its case is ignored, so it finds the key "my page". The picture's data URI must leave the
  // content as one separate blob.
  auto pasted = convert::paste_html("<a>[[  My PAGE ]]</a><img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\">", ctx);
  ASSERT_TRUE(pasted);
  EXPECT_NE(pasted->content.dump().find("pg-1"), std::string::npos);
  ASSERT_EQ(pasted->blobs.size(), 1u);
  auto empty = convert::paste_html("", ctx);
  ASSERT_TRUE(empty);
  // Empty HTML is a valid paste that gives a document with no blocks, not an error.
  EXPECT_EQ(empty->content, json({{"type", "doc"}, {"content", json::array()}}));
}

TEST(Wire, RequestReaders) {
  struct Case {
    const char* request;
    const char* error;  // "" for success
  };
  const Case import_cases[] = {
      {R"({"kind":"markdown","fileName":"a.md"})", ""},
      {R"({"kind":"markdown","fileName":"a.md","seed":null,"context":null,"now":5})", ""},
      {R"({"kind":"markdown","fileName":"a.md","seed":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"kind":"markdown","fileName":"a.md","seed":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"pdf","fileName":"a"})", "unknown variant `pdf`, expected one of `oneNote`, `markdown`, `html`, `docx`"},
      {R"({"fileName":"a"})", "missing field `kind`"},
      {R"({"kind":"html","kind":"html","fileName":"a"})", "duplicate field `kind`"},
      {R"([1])", "invalid type: sequence, expected struct ImportRequest"},
  };
  for (const auto& c : import_cases) {
    auto r = wire::read_import_request(c.request);
    // Success is mapped to the empty string, so one comparison covers both kinds of row. A null
    // seed or context counts as absent, while a negative or fractional seed is refused rather than
    // converted.
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.request;
  }
  auto seeded = wire::read_import_request(R"({"kind":"oneNote","fileName":"a","seed":18446744073709551615})");
  ASSERT_TRUE(seeded);
  // This is 2^64 - 1, the largest seed. Read through a double it would round to 2^64, so the
  // reader has to keep it as an unsigned integer.
  EXPECT_EQ(seeded->seed, 18446744073709551615ull);
  EXPECT_EQ(wire::read_paste_request("5").error().message, "invalid type: integer `5`, expected struct PasteRequest");
  // The empty source lacks its fields too, but the unknown format is the error reported.
  EXPECT_EQ(wire::read_export_request(R"({"format":"pdf","source":{}})").error().message,
            "unknown variant `pdf`, expected one of `md`, `html`, `docx`");
  EXPECT_EQ(wire::read_export_request(R"({"format":"md"})").error().message, "missing field `source`");
}

// A request with one page whose doc is `doc`.
std::string one_page(const std::string& doc) {
  // The doc is spliced in as raw text, so malformed JSON reaches the readers untouched. It sits
  // inside four containers: the request, the source, the pages array and the page. Hence
  // nested(996) reaches exactly 1000 levels and nested(997) is one too deep.
  return R"({"format":"md","source":{"section":true,"title":"S","pages":[{"title":"A","level":0,"doc":)" + doc + "}]}}";
}

// `n` arrays, one inside the other.
std::string nested(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(Wire, ExportRequestOnePassAgreesWithTheTree) {
  // Read to the same value by both.
  const std::string valid[] = {
      R"({"format":"html","source":{"section":false,"title":"T","pages":[],"titles":{"d1":"One"},)"
      R"("tags":[],"blobs":["b1","b2"],"later":{"x":[1,{"y":null}]}},"extra":[true,false]})",
      " \t\r\n{ \"source\" : { \"pages\" : [ { \"doc\" : { } , \"level\" : 255 , \"title\" : \"\" } ] , "
      "\"title\" : \"S\" , \"section\" : true } , \"format\" : \"docx\" } \n",
      one_page(R"({"type":"doc","content":[{"type":"text","text":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000e"}]})"),
      one_page("\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF\""),
      one_page("[0,-0,7,-5,18446744073709551615,-9223372036854775808]"),
      one_page(R"({"b":null,"a":"x","":{}})"),
      one_page("null"),
      one_page(nested(996)),
      // Escapes and UTF-8 past the first eight bytes, which are read a word at a time.
      one_page(R"(["abcdefghijklmno\"p","abcdefgh\\","abcdefghijklmnopqrstuvw\u00e9"])"),
      one_page("[\"abcdefghi\xC3\xA9\",\"abcdefgh\x7F\"]"),
  };
  // The list leans on limits that must still be accepted, such as level 255, the largest and
  // smallest 64-bit integers and 1000 levels of nesting. Unknown fields like "later" and "extra"
  // are skipped, even with nested values.
  for (const auto& text : valid) {
    auto tree = wire::read_export_request_tree(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().message;
    auto direct = wire::read_export_request_direct(text);
    ASSERT_TRUE(direct) << text;
    EXPECT_EQ(*direct, *tree) << text;
    // Numbers keep the tree's kinds, which equality alone would blur.
    if (!direct->source.pages.empty()) {
      // The first request has no pages, so the index needs the guard. The library treats 1 and 1.0
      // as equal, but dump() writes them differently, which exposes an integer read as a fraction.
      EXPECT_EQ(direct->source.pages[0].doc.dump(), tree->source.pages[0].doc.dump()) << text;
    }
  }

  // Refused by both, with the tree reader's text.
  const std::string invalid[] = {
      "",
      "{",
      "[]",
      R"({"format":"md"})",
      one_page("{}") + " x",
      one_page("{}") + "{}",
      one_page("[1,]"),
      one_page(R"({"a":1,})"),
      one_page("01"),
      one_page("-"),
      one_page("1."),
      one_page("1e"),
      one_page("+1"),
      one_page("tru"),
      one_page("nul"),
      one_page("\"a\x01\""),
      one_page("\"abcdefghij\x01klmnopqrstuvwxyz\""),
      one_page("\"abcdefgh\x1Fijklmnopqrstuvwxyz\""),
      one_page("\"abcdefghijklmno\x80\""),
      one_page(R"("\x")"),
      one_page(R"("\u12")"),
      one_page(R"("\ud800")"),
      one_page(R"("\udc00")"),
      one_page(R"("\ud800\u0041")"),
      one_page("\"\xC0\x80\""),
      one_page("\"\xED\xA0\x80\""),
      one_page("\"\xF4\x90\x80\x80\""),
      one_page("\"\xE2\x82\""),
      one_page("\"\x80\""),
      one_page("\"abc"),
      one_page(R"({"a":1,"a":2})"),
      one_page(nested(997)),
      one_page("1e400"),
      R"({"format":"md","format":"md","source":{"section":true,"title":"S","pages":[]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[],"pages":[]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[{"title":"A","level":0}]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[{"title":"A","doc":1}]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[{"title":"A","level":256,"doc":1}]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[{"title":"A","level":-1,"doc":1}]}})",
      R"({"format":"md","source":{"section":true,"title":5,"pages":[]}})",
      R"({"format":"md","source":{"section":1,"title":"S","pages":[]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":{}}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[],"titles":{"a":1}}})",
      R"({"format":"pdf","source":{"section":true,"title":"S","pages":[]}})",
      R"({"format":"md","source":{"section":true,"title":"S","pages":[]},"x":{"y":1,"y":2}})",
  };
  // Many rows are near neighbours of accepted ones: level 256, half a surrogate pair, 997 nested
  // arrays, or 1e400, which overflows a double. A key given twice is refused even inside the
  // unknown field "x".
  for (const auto& text : invalid) {
    auto tree = wire::read_export_request_tree(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_FALSE(wire::read_export_request_direct(text)) << text;
    // The direct reader only has to refuse. The combined reader must then report the tree reader's
    // message, so callers see the same error whichever reader met the problem first.
    auto read = wire::read_export_request(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, tree.error().message) << text;
    // The export, which reads each doc only as its page is written, answers the same.
    auto exported = wire::export_(text, {});
    ASSERT_FALSE(exported) << text;
    EXPECT_EQ(exported.error(), wire::bad(tree.error())) << text;
  }
  // The loop only proves that the readers agree with each other; these two lines fix the actual
  // wording.
  EXPECT_EQ(wire::read_export_request(one_page(R"({"a":1,"a":2})")).error().message, "duplicate field `a`");
  EXPECT_EQ(wire::read_export_request(one_page(nested(997))).error().message, "the JSON nests deeper than 1000 levels");

  // Valid, but the pass may leave them to the tree reader: an integer past
  // 64 bits, a byte order mark, fractions where the library cannot read them.
  for (const std::string& text : {one_page("18446744073709551616"), "\xEF\xBB\xBF" + one_page("1"),
                                  one_page("[1.5,-0.0,1e3,2E+2,-2.5e-3,0.1,1e-300,123456789.123456789]")}) {
    auto tree = wire::read_export_request_tree(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().message;
    // The combined reader may not pass a decline on to its caller: whatever the direct reader
    // leaves alone must still be read, with the tree reader's value.
    auto read = wire::read_export_request(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, *tree);
    EXPECT_EQ(read->source.pages[0].doc.dump(), tree->source.pages[0].doc.dump()) << text;
    // Declining is allowed here, but a value that the direct reader does return must match, down
    // to the kind of each number.
    if (auto direct = wire::read_export_request_direct(text)) {
      EXPECT_EQ(direct->source.pages[0].doc.dump(), tree->source.pages[0].doc.dump()) << text;
    }
  }
}

// Each page's doc is read over the last one's storage: whatever shape came
// before, the page reads as the tree reader reads it.
TEST(Wire, ExportPagesReadOverEachOtherAgreeWithTheTree) {
  std::string many_keys = "{", few_keys = R"({"k3":"x","k11":[1],"new":{}})";
  // Builds {"k0":0,"k1":1, up to "k11":11}. In the docs below this comes before and after
  // few_keys, so storage shrinks from twelve keys to three and grows again. A leftover k0, or a k3
  // still holding 3 instead of "x", would show in the dump.
  for (int i = 0; i < 12; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many_keys += "}";
  const std::string docs[] = {
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a text too long to fit inline"}]},)"
      R"({"type":"image","attrs":{"blob":"x","mime":"image/png"}}]})",
      // Fewer elements and keys, a key added, a string where an object was.
      R"({"z":1,"content":[{"type":"heading","attrs":{"level":1}}],"type":"doc"})",
      R"({"z":{"a":[1,2]},"content":"now text","type":"doc"})",
      // An array, a string, scalars and empty containers where objects were.
      R"([1,"s",null,{"a":[]},-3,18446744073709551615])",
      R"("short")",
      "true",
      R"({"type":"doc","content":[]})",
      "{}",
      "[]",
      many_keys,
      few_keys,
      many_keys,
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
      R"({"type":"paragraph","content":[{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})",
  };
  std::string text = R"({"format":"md","source":{"section":true,"title":"S","pages":[)";
  for (std::size_t i = 0; i < std::size(docs); ++i) {
    // Titles count up from P0 and levels cycle through 0, 1 and 2, so a page returned for the
    // wrong index shows in its title.
    text += (i ? "," : "") + std::string(R"({"title":"P)") + std::to_string(i) + R"(","level":)" + std::to_string(i % 3) +
            R"(,"doc":)" + docs[i] + "}";
  }
  text += "]}}";
  auto tree = wire::read_export_request_tree(text);
  ASSERT_TRUE(tree) << tree.error().message;
  auto deferred = wire::read_export_request_deferred(text);
  ASSERT_TRUE(deferred);
  wire::DeferredPages pages(deferred->pages);
  ASSERT_EQ(pages.size(), std::size(docs));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& want = tree->source.pages[i];
    const auto& got = pages.page(i);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.level, want.level);
    EXPECT_EQ(got.doc.dump(), want.doc.dump()) << docs[i];
    // Asking again for the same index must return the same doc, not one damaged by a second read
    // over it.
    EXPECT_EQ(pages.page(i).doc.dump(), want.doc.dump()) << "asked again: " << docs[i];
  }

  // A key that the last page's doc had, given twice: the page is declined,
  // and the export answers with the tree reader's text.
  std::string repeated = R"({"format":"md","source":{"section":true,"title":"S","pages":[)"
                         R"({"title":"A","level":0,"doc":{"type":"doc","content":[]}},)"
                         R"({"title":"B","level":0,"doc":{"content":[],"type":"doc","type":"doc"}}]}})";
  // The deferred read succeeds although the second doc repeats a key, because the inside of a doc
  // is not judged until its page is asked for.
  auto more = wire::read_export_request_deferred(repeated);
  ASSERT_TRUE(more);
  wire::DeferredPages two(more->pages);
  // Page 0 has to be read first: it leaves "content" and "type" in the storage that page 1 is read
  // over. A key left from the last page is no duplicate, but a second "type" within one doc is,
  // and the reader must tell the two apart.
  EXPECT_EQ(two.page(0).doc.dump(), R"({"content":[],"type":"doc"})");
  EXPECT_THROW(two.page(1), wire::PageDeclined);
  EXPECT_EQ(wire::export_(repeated, {}).error(), R"({"err":{"code":"bad_request","message":"duplicate field `type`"}})");

  // Whole exports through the wire give the bytes of the pages as trees.
  const base::HashMap<std::string, Bytes> map{{kPngId, kPng}};
  const convert::Blobs blobs(map);
  const std::pair<notes_convert::ExportFormat, const char*> formats[] = {
      {notes_convert::ExportFormat::Markdown, "md"}, {notes_convert::ExportFormat::Html, "html"},
      {notes_convert::ExportFormat::Docx, "docx"}};
  for (const auto& [format, name] : formats) {
    for (bool section : {true, false}) {
      ExportSource s = three_pages(section);
      // A doc with no content at all follows three full ones, and a longer text follows it, so the
      // reused storage is emptied and refilled within one export. Levels 1 and 2 also bring nested
      // pages into the output.
      s.pages.push_back({"Empty", json{{"type", "doc"}}, 1});
      s.pages.push_back({"Again", page_doc("a longer text of the page, read over the others"), 2});
      auto bytes = export_request(s, name, records({kPng}));
      // The expected bytes come from the same writers fed with complete trees, bypassing the wire.
      // Comparing them byte for byte also requires that zip and docx output hold nothing that
      // changes between two runs, such as the current time.
      auto want = convert::run_export(s, format, blobs);
      ASSERT_TRUE(bytes && want) << name;
      EXPECT_EQ(*bytes, *want) << name << " section " << section;
    }
  }
}

TEST(Wire, Envelopes) {
  // The first 31 characters end just inside the "message" key, so the code is checked while the
  // wording of the parse error stays free.
  EXPECT_EQ(wire::import_file("{", {}).error().substr(0, 31), R"({"err":{"code":"bad_request","m)");
  const Bytes bad = {0xFF};
  // The request is well formed and only the file's bytes are bad, so the code is "format" and not
  // "bad_request".
  EXPECT_EQ(wire::import_file(R"({"kind":"markdown","fileName":"a.md"})", bad).error(),
            R"({"err":{"code":"format","message":"the file is not valid UTF-8 text"}})");
  EXPECT_EQ(wire::paste_html(R"({"html":1})").error(),
            R"({"err":{"code":"bad_request","message":"invalid type: integer `1`, expected a string"}})");
  // A paste too deep for the HTML parser lands simplified, with a warning.
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "<div>";
  // The markup contains no quotes or backslashes, so it can stand in the JSON string unescaped.
  // Simplifying must still drop the script with its contents: "deep " and "inside" join into one
  // text without trap(), and the removal gets its own warning.
  auto simplified = wire::paste_html("{\"html\":\"" + deep + "deep <script>trap()</script>inside\"}");
  ASSERT_TRUE(simplified) << simplified.error();
  auto d = decode_frame(*simplified);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->json, R"({"content":{"content":[{"content":[{"text":"deep inside","type":"text"}],"type":"paragraph"}],"type":"doc"},)"
                     R"("warnings":[{"code":"notes.html.simplified","text":"The HTML was nested too deeply or too repetitive; its structure was simplified","count":1},)"
                     R"({"code":"notes.html.removed","text":"Scripts, styles, frames and embedded objects were removed","count":1}]})");
}

TEST(Wire, TooDeepAPlanFailsAsFormat) {
  // Tables nested inside each other give editor JSON past the reader's bound.
  std::string html;
  // The tags are left unclosed, and the depth comes from the HTML parser nesting each table in the
  // cell before it.
  for (int i = 0; i < 170; ++i) html += "<table><tr><td>";
  html += "x";
  auto r = wire::import_file(R"({"kind":"html","fileName":"deep.html"})", Bytes(html.begin(), html.end()));
  // Either outcome passes, so the test does not depend on how many levels of JSON each table
  // costs. What it rules out is a frame returned as a success whose plan the reader then refuses.
  if (r) {
    auto d = decode_frame(*r);
    ASSERT_TRUE(d);
    EXPECT_TRUE(read_import_plan(d->json)) << "a frame must hold a plan that reads back";
  } else {
    EXPECT_EQ(r.error(), R"({"err":{"code":"format","message":"the converted file nests too deeply to import"}})");
  }
}

}  // namespace
}  // namespace notes_core::plan
