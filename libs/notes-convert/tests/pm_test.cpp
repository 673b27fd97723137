/*
 * Checks the note-building helpers, tag markers, blobs, data URIs, colour and link gates, warnings
 * and export format names against exact expected values. Most tests run a table of cases through
 * one function, and many print the failing input, because the rows share a single assertion. JSON
 * results are mostly compared as dumped text, where object keys come out in alphabetical order, so
 * expected strings must list keys that way. Each test builds its own catalogs, blob stores and
 * collectors, so the tests do not depend on running order. Within a test the order can matter, as
 * when blobs or warnings pile up in one collector.
 */
#include <gtest/gtest.h>

#include <limits>

#include "helpers.h"
#include "notes_convert/pm.h"
#include "notes_convert/tags.h"
#include "notes_convert/warn.h"

namespace notes_convert {
namespace {

using namespace testing;
using pm::Nodes;

Nodes nodes(std::string_view arr) {
  Nodes out;
  for (auto& n : J(arr)) out.push_back(n);
  return out;
}

TEST(Builders, LeaveEmptyMembersOut) {
  // Empty attributes and content must be absent, not written as {} or [].
  EXPECT_EQ(pm::node("paragraph", json::object(), {}).dump(), R"({"type":"paragraph"})");
  EXPECT_EQ(pm::text("a", {}).dump(), R"({"text":"a","type":"text"})");
  // Heading levels are clamped to 1 to 6, so 0 becomes 1 and 9 becomes 6.
  EXPECT_EQ(pm::heading(0, {}).dump(), R"({"attrs":{"level":1},"type":"heading"})");
  EXPECT_EQ(pm::heading(9, {}).dump(), R"({"attrs":{"level":6},"type":"heading"})");
  // Neighbouring texts merge only when their marks are equal: the two bold ones become "ab". The
  // empty text disappears. "c" and "d" stay apart because "d" carries an explicit empty marks
  // array and "c" has none, and that array is kept.
  Nodes merged = pm::normalize_inline(nodes(
      R"([{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"text","text":"b","marks":[{"type":"bold"}]},
          {"type":"text","text":""},{"type":"text","text":"c"},{"type":"text","text":"d","marks":[]}])"));
  EXPECT_EQ(dump(merged),
            R"([{"marks":[{"type":"bold"}],"text":"ab","type":"text"},{"text":"c","type":"text"},{"marks":[],"text":"d","type":"text"}])");
  // A hard break counts as a newline and a page link as its title.
  EXPECT_EQ(pm::inline_text(J(R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},
              {"type":"pageLink","attrs":{"pageId":"p","title":"T"}}]})")),
            "a\nT");
}

TEST(TextBlocks, Cases) {
  tags::TagCatalog plain;
  tags::TagCatalog pages;
  // Knows one title only, so the cases can show both a resolved link and a name left as plain
  // text. It compares exactly, so "[[ Plan ]]" resolves only because the name is trimmed before
  // the lookup.
  pages.resolve_page = [](std::string_view t) -> std::optional<std::string> {
    if (t == "Plan") return "pg-1";
    return std::nullopt;
  };
  struct Case {
    const char* run;
    std::optional<std::uint8_t> level;
    const tags::TagCatalog* cat;
    const char* blocks;
  };
  // An image splits the run, and the text on either side is trimmed into its own block. With a
  // level, a heading is made even when it has no text, so an image alone gives an empty heading
  // and then the image. Links in double brackets are left alone inside code marks, across a
  // newline, or when the title is unknown. Tag markers are read off the end of the text, even when
  // they stand in a separate text node after a marked one, but a block made only of a marker keeps
  // it as text.
  const Case cases[] = {
      {"[]", std::nullopt, &plain, "[]"},
      {"[]", 2, &plain, R"([{"attrs":{"level":2},"type":"heading"}])"},
      {R"([{"type":"text","text":" a "},{"type":"image","attrs":{"blob":"x"}},{"type":"text","text":"b"}])",
       std::nullopt, &plain,
       R"([{"content":[{"text":"a","type":"text"}],"type":"paragraph"},{"attrs":{"blob":"x"},"type":"image"},{"content":[{"text":"b","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"image","attrs":{"blob":"x"}}])", 1, &plain,
       R"([{"attrs":{"level":1},"type":"heading"},{"attrs":{"blob":"x"},"type":"image"}])"},
      {R"([{"type":"text","text":"see [[ Plan ]] now [[Other]]"}])", std::nullopt, &pages,
       R"([{"content":[{"text":"see ","type":"text"},{"attrs":{"pageId":"pg-1","title":"Plan"},"type":"pageLink"},{"text":" now [[Other]]","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"text","text":"[[Plan]]","marks":[{"type":"code"}]}])", std::nullopt, &pages,
       R"([{"content":[{"marks":[{"type":"code"}],"text":"[[Plan]]","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"text","text":"[[Pl\nan]]"}])", std::nullopt, &pages,
       R"([{"content":[{"text":"[[Pl\nan]]","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"text","text":"Buy [Important]"}])", std::nullopt, &plain,
       R"([{"attrs":{"tags":["important"]},"content":[{"text":"Buy","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"text","text":"x","marks":[{"type":"bold"}]},{"type":"text","text":" [To-do: done]"}])",
       std::nullopt, &plain,
       R"([{"attrs":{"checked":true,"tags":["todo"]},"content":[{"marks":[{"type":"bold"}],"text":"x","type":"text"}],"type":"paragraph"}])"},
      {R"([{"type":"text","text":"[Important]"}])", std::nullopt, &plain,
       R"([{"content":[{"text":"[Important]","type":"text"}],"type":"paragraph"}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(pm::text_blocks(nodes(c.run), c.level, *c.cat)), c.blocks) << c.run;
  }
}

TEST(NestLists, Depths) {
  auto p = [](const char* t) { return pm::node("paragraph", json::object(), {pm::text(t, {})}); };
  // The number is the depth of the item, with 0 as the outermost list.
  auto bullet = [&](const char* t, std::uint8_t d) { return pm::Flat{p(t), pm::ListKind::bullet(), d}; };
  // Depths 0, 1, 1, 0 give one outer list of two items. "b" and "c" share a list inside "a", at
  // index 1 because the paragraph of "a" comes first.
  std::vector<pm::Flat> a{bullet("a", 0), bullet("b", 1), bullet("c", 1), bullet("d", 0)};
  auto out = pm::nest_lists(std::move(a));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["content"].size(), 2u);
  EXPECT_EQ(out[0]["content"][0]["content"][1]["type"], "bulletList");
  EXPECT_EQ(out[0]["content"][0]["content"][1]["content"].size(), 2u);

  // Depth jumps from 0 to 2 and then falls back to 1. No empty level is made up for the jump: "b"
  // gets a list directly inside "a", and "c" starts a second list beside it, so "a" holds its
  // paragraph and two lists.
  std::vector<pm::Flat> b{bullet("a", 0), bullet("b", 2), bullet("c", 1)};
  out = pm::nest_lists(std::move(b));
  ASSERT_EQ(out.size(), 1u);
  const json& first = out[0]["content"][0]["content"];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1]["type"], "bulletList");
  EXPECT_EQ(first[2]["type"], "bulletList");

  // The first item sets the start number, so the 7 on the second item is ignored and both join one
  // list starting at 3. A change of kind begins a new list, and an item with no kind ends the list
  // and passes through as a plain block.
  std::vector<pm::Flat> c{{p("1"), pm::ListKind::ordered(3), 0}, {p("2"), pm::ListKind::ordered(7), 0},
                          {p("3"), pm::ListKind::bullet(), 0}, {p("plain"), std::nullopt, 0}};
  out = pm::nest_lists(std::move(c));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["attrs"]["start"], 3);
  EXPECT_EQ(out[0]["content"].size(), 2u);
  EXPECT_EQ(out[1]["type"], "bulletList");
  EXPECT_EQ(out[2]["type"], "paragraph");
}

TEST(Titles, FromBlocksAndFileNames) {
  std::vector<json> blocks{J(R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":" Plan "}]})"),
                           J(R"({"type":"paragraph"})")};
  // A leading level 1 heading is taken as the title: its text is trimmed and the block is removed
  // from the vector.
  EXPECT_EQ(take_title(blocks, "d"), "Plan");
  EXPECT_EQ(blocks.size(), 1u);
  std::vector<json> h2{J(R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"x"}]})")};
  // A level 2 heading is not a title, so the fallback is returned and the block stays in place.
  EXPECT_EQ(take_title(h2, "d"), "d");
  EXPECT_EQ(h2.size(), 1u);
  std::vector<json> none;
  EXPECT_EQ(take_title(none, "d"), "d");
  struct Case { const char* in; const char* out; };
  // Both slash styles separate folders, and only the last extension is cut, so "Trip.final.md"
  // keeps "Trip.final". A name that is nothing but an extension gives an empty title. Spaces are
  // trimmed after the cut too, as " Report .docx" shows.
  for (auto c : {Case{"C:\\notes\\Trip.final.md", "Trip.final"}, Case{"docs/readme", "readme"},
                 Case{".md", ""}, Case{" Report .docx", "Report"}}) {
    EXPECT_EQ(title_from_file_name(c.in), c.out) << c.in;
  }
}

TEST(TagMarkers, WriteAndStrip) {
  tags::TagCatalog cat;
  // The done flag shows only on the to-do tag; the important tag is written the same either way.
  // An id that is not in the catalog is written as it stands.
  EXPECT_EQ(cat.marker({"important", "todo"}, true), " [Important] [To-do: done]");
  EXPECT_EQ(cat.marker({"important", "todo"}, false), " [Important] [To-do]");
  EXPECT_EQ(cat.marker({"nope"}, false), " [nope]");
  tags::TagCatalog custom;
  custom.defs.push_back({"t1", tags::TagKind::Custom, "", {}, {}});
  EXPECT_EQ(custom.marker({"t1"}, false), " [t1]");

  struct Case {
    const char* text;
    const char* rest;
    std::vector<std::string> ids;
    std::optional<bool> checked;
  };
  // Markers are taken from the end backwards, ignoring case, until one is not recognised. In "Buy
  // milk [Groceries] [Important]" the last is taken and the unknown one stops the walk.
  // "[Important: done]" is refused because that tag has no done state. The ids come back in
  // reading order, and checked is set only when a to-do marker was found. Text that is only a
  // marker stays text.
  const Case cases[] = {
      {"Buy milk [Important] [To-do: done]  ", "Buy milk", {"important", "todo"}, true},
      {"Buy milk [to-do]", "Buy milk", {"todo"}, false},
      {"Buy milk [Important: done]", "Buy milk [Important: done]", {}, std::nullopt},
      {"Buy milk [Groceries] [Important]", "Buy milk [Groceries]", {"important"}, std::nullopt},
      {"[Important]", "[Important]", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = cat.strip_markers(c.text);
    EXPECT_EQ(s.text, c.rest) << c.text;
    EXPECT_EQ(s.ids, c.ids) << c.text;
    EXPECT_EQ(s.checked, c.checked) << c.text;
  }
  // Every marker written reads back.
  for (const auto& d : tags::TagCatalog::builtin()) {
    // The leading "x" is needed, since a marker with no text before it would not be stripped.
    auto s = cat.strip_markers("x" + cat.marker({d.id}, true));
    EXPECT_EQ(s.ids, std::vector<std::string>{d.id});
  }
}

TEST(Blobs, IdsSniffingAndNodes) {
  EXPECT_EQ(pm::blob_id({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  pm::Blobs blobs;
  // A blob id comes from the bytes alone. The second add finds the existing entry, returns the
  // same id and leaves the first type, image/png, in place.
  auto a = pm::add_blob(bytes_of("xyz"), "image/png", blobs);
  auto b = pm::add_blob(bytes_of("xyz"), "image/jpeg", blobs);
  EXPECT_EQ(a, b);
  ASSERT_EQ(blobs.list().size(), 1u);
  EXPECT_EQ(blobs.list()[0].mime, "image/png");

  struct Sniff { std::string bytes; const char* mime; };
  // Strings with zero bytes need an explicit length, or they would end at the first zero. The two
  // RIFF rows fix the boundary for WebP: 12 bytes are too few and 13 are enough. The SVG tag is
  // found in any case and after an XML declaration, but not behind 256 spaces, because only the
  // start of the data is searched.
  const Sniff sniffs[] = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "application/octet-stream"},
      {std::string("RIFF\0\0\0\0WEBPV", 13), "image/webp"},
      {"BM", "image/bmp"},
      {"<?xml version=\"1.0\"?><SVG>", "image/svg+xml"},
      {std::string(256, ' ') + "<svg", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& s : sniffs) EXPECT_EQ(pm::sniff_mime(bytes_of(s.bytes)), s.mime) << s.bytes;

  // Sizes are rounded to whole numbers but stored as floating point, so 10.5 by 2.4 is dumped as
  // 11.0 by 2.0.
  json img = pm::image_block(bytes_of("q"), std::nullopt, "", std::make_pair(10.5, 2.4), blobs);
  EXPECT_EQ(img["attrs"].dump(),
            R"({"blob":")" + pm::blob_id(bytes_of("q")) + R"(","height":2.0,"width":11.0})");
  const double inf = std::numeric_limits<double>::infinity();
  // Each pair has one usable number and one that is zero, infinite or not a number. One bad side
  // drops both, so an image never keeps half a size.
  for (auto size : {std::make_pair(0.0, 100.0), std::make_pair(inf, 5.0), std::make_pair(5.0, std::nan(""))}) {
    json i = pm::image_block(bytes_of("q"), std::nullopt, "a", size, blobs);
    EXPECT_FALSE(i["attrs"].contains("width"));
    EXPECT_FALSE(i["attrs"].contains("height"));
  }
  json att = pm::attachment_block(tiny_png(), "f.png", blobs);
  // An attachment records its byte count, and its type is not sniffed: these PNG bytes are still
  // stored as application/octet-stream.
  EXPECT_EQ(att["attrs"]["size"], tiny_png().size());
  EXPECT_EQ(blobs.find(att["attrs"]["blob"].get<std::string>())->mime, "application/octet-stream");
}

TEST(Blobs, ImageSizes) {
  EXPECT_EQ(pm::image_size(tiny_png()), std::make_pair(1u, 1u));
  // A GIF header holds width and height as little-endian 16-bit numbers after the six signature
  // bytes. Nine bytes cut the height in half, so there is no size; the tenth completes 02 00 and
  // 03 00, giving 2 by 3.
  Bytes gif = bytes_of(std::string("GIF89a\x02\x00\x03", 9));
  EXPECT_FALSE(pm::image_size(gif));
  gif.push_back(0);
  EXPECT_EQ(pm::image_size(gif), std::make_pair(2u, 3u));
  // The E0 segment has length 4, which counts its own two length bytes, so the reader must skip
  // "xx" to reach the C2 frame header. There the height 0x20 comes before the width 0x30, both
  // big-endian, while the result puts width first.
  Bytes jpeg = bytes_of(std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC2\x00\x0B\x08\x00\x20\x00\x30\x00\x00", 20));
  EXPECT_EQ(pm::image_size(jpeg), std::make_pair(0x30u, 0x20u));
  // After the E0 segment no marker follows, so the scan must give up without a size.
  EXPECT_FALSE(pm::image_size(bytes_of(std::string("\xFF\xD8\xFF\xE0\x00\x04xxxxxxxxxx", 16))));
}

TEST(DataUris, Decode) {
  struct Case { const char* uri; std::optional<std::string> mime; std::string bytes; };
  // A missing mime means the URI must be refused. The type is lowercased and may be empty, and
  // spaces inside base64 are skipped. Only a lowercase ";base64" switches the decoder on, so the
  // row with ";BASE64" keeps "QUI=" as literal bytes. Base64 without its padding, an uppercase
  // scheme and a URI with no comma are all refused.
  const Case cases[] = {
      {"data:,A%20B", "", "A B"},
      {"data:Image/PNG;base64,iVBO Rw==", "image/png", "\x89PNG"},
      {"data:text/plain;BASE64,QUI=", "text/plain", "QUI="},
      {"data:text/plain;base64,QUI", std::nullopt, ""},
      {"DATA:,x", std::nullopt, ""},
      {"data:x", std::nullopt, ""},
      // Percent-decoded bytes stay bytes, so binary payloads survive.
      {"data:image/png,%89PNG%FF", "image/png", "\x89PNG\xFF"},
  };
  for (const auto& c : cases) {
    auto d = pm::decode_data_uri(c.uri);
    ASSERT_EQ(d.has_value(), c.mime.has_value()) << c.uri;
    // The assertion above has shown that both sides agree, so a refused row has nothing more to
    // compare and the mime read below is present.
    if (!d) continue;
    EXPECT_EQ(d->mime, *c.mime) << c.uri;
    EXPECT_EQ(std::string(d->bytes.begin(), d->bytes.end()), c.bytes) << c.uri;
  }
  struct P { const char* in; const char* out; };
  // Incomplete or non-hex escapes stay as written, and a plus sign does not count as a hex digit.
  // Unlike the data URI decoder, this one returns valid UTF-8, so a lone FF byte becomes the
  // replacement character.
  for (auto p : {P{"100%", "100%"}, P{"%4", "%4"}, P{"%zz1", "%zz1"}, P{"%E2%82%AC", "\xE2\x82\xAC"},
                 P{"%FF", "\xEF\xBF\xBD"}, P{"%+5", "%+5"}}) {
    EXPECT_EQ(pm::percent_decode(p.in), p.out) << p.in;
  }
  EXPECT_EQ(pm::data_uri("image/png", bytes_of("ab")), "data:image/png;base64,YWI=");
  // The size function must match the real length: 22 characters of prefix plus 4 of base64 for two
  // bytes make 26.
  EXPECT_EQ(pm::data_uri_size("image/png", 2), pm::data_uri("image/png", bytes_of("ab")).size());
}

TEST(Gates, Colours) {
  struct Case { const char* in; std::optional<std::string> out; };
  // Three hex digits are doubled, so "#abc" becomes "#AABBCC", and output is always uppercase. In
  // the rgb forms each channel must be a whole number up to 255, a leading plus is accepted, and a
  // fourth value is ignored. The closing bracket is required, and the function name must be
  // lowercase.
  const Case cases[] = {
      {"#abc", "#AABBCC"}, {"# 0a0B0c", "#0A0B0C"}, {"#abcd", std::nullopt}, {"#ggg", std::nullopt},
      {"rgb(255, 0, 10)", "#FF000A"}, {"rgba(1,2,3,0.5)", "#010203"}, {"rgb(1,2,3,4)", "#010203"},
      {"rgb(256,0,0)", std::nullopt}, {"rgb(1.5,0,0)", std::nullopt}, {"rgb(50%,0,0)", std::nullopt},
      {"rgb(1,2)", std::nullopt}, {"rgb(1,2,3", std::nullopt}, {"RGB(1,2,3)", std::nullopt},
      {"rgb(+1,2,3)", "#010203"}, {"red", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pm::parse_color(c.in), c.out) << c.in;
}

TEST(Gates, SafeLinks) {
  struct Case { const char* in; std::optional<std::string> out; };
  // The scheme is compared without regard to case or control characters, but an accepted link
  // comes back as written, apart from trimmed outer spaces: "te\nl:+100" keeps its newline. Links
  // with no scheme are refused unless they start with "#". The literal with \x01 is split in two
  // because the "a" after it would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {" mailto:a b ", "mailto:a b"}, {"MAILTO:X", "MAILTO:X"}, {"#top", "#top"},
      {"tel:+100", "tel:+100"}, {"onenote:section", "onenote:section"}, {"https://e.org/x", "https://e.org/x"},
      {"te\nl:+100", "te\nl:+100"}, {"ftp://x", std::nullopt}, {"//x", std::nullopt},
      {"page.html", std::nullopt}, {"mailto", std::nullopt}, {"", std::nullopt},
      {"java\tscript:alert(1)", std::nullopt}, {"jav\x01" "ascript:x", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pm::safe_href(c.in), c.out) << c.in;
  // Removes the newline, the DEL byte and U+0085, which is the two bytes C2 85 in UTF-8.
  EXPECT_EQ(pm::strip_controls("te\nl:\x7f+1\xc2\x85"), "tel:+1");
}

TEST(Warnings, Collector) {
  warn::Warnings w;
  for (int i = 0; i < 3; ++i) w.warn("c", "same");
  w.warn("c", "img {src}", {{"src", "a"}});
  w.warn("c", "img {src}", {{"src", "b"}});
  // Values are substituted in turn, so {x} becomes {y} and then "b". The stored params keep the
  // raw "{y}".
  w.warn("d", "{x} and {x}", {{"x", "{y}"}, {"y", "b"}});
  w.warn("d", "keep {z}");
  // Entries merge on their final text alone, even under another code, and the first code is kept.
  // A count of 0 adds one here, taking "same" from 3 to 4, while the 5 below takes "keep {z}" from
  // 1 to 6.
  w.push({"e", {}, "same", 0});
  w.push({"e", {}, "keep {z}", 5});
  auto list = w.take();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].count, 4u);
  EXPECT_EQ(list[1].text, "img a");
  EXPECT_EQ(list[2].text, "img b");
  EXPECT_EQ(list[3].text, "b and b");
  EXPECT_EQ(list[3].params.at("x"), "{y}");
  EXPECT_EQ(list[4].text, "keep {z}");
  EXPECT_EQ(list[4].count, 6u);
  EXPECT_EQ(list[4].code, "d");
}

TEST(WarningJson, Write) {
  std::string out;
  // Writes a bare member without braces, ready to stand inside a larger object.
  warn::write_warnings(out, {});
  EXPECT_EQ(out, R"("warnings":[])");
  out.clear();
  warn::write_warning(out, {"notes.md.html", {}, "t", 2});
  EXPECT_EQ(out, R"({"code":"notes.md.html","text":"t","count":2})");
  out.clear();
  // Params are written in key order, whatever order they were given in, and left out when empty.
  // The writer puts text before count, while the dumped value below sorts its keys.
  warn::write_warning(out, {"c", {{"src", "a\"b"}, {"alt", "x"}}, "t", 1});
  EXPECT_EQ(out, R"({"code":"c","params":{"alt":"x","src":"a\"b"},"text":"t","count":1})");
  EXPECT_EQ(warn::to_value({{"c", {}, "t", 1}}).dump(), R"([{"code":"c","count":1,"text":"t"}])");
}

TEST(WarningJson, Read) {
  // Syntax errors and wrong fields come back through the same error type, so the table can check
  // either by message.
  auto read = [](std::string_view text) -> base::Result<warn::ConvertWarning, strict_json::Error> {
    auto v = strict_json::parse(text);
    if (!v) return base::Err(v.error());
    return warn::read_warning(*v);
  };
  // Unknown members are ignored, nested ones included, and params may be absent.
  auto ok = read(R"({"code":"c","text":"t","count":2,"x":[1,{"y":2}]})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->count, 2u);
  EXPECT_TRUE(ok->params.empty());
  // A warning may also be an array, in the fixed order code, params, text, count.
  auto arr = read(R"(["c",{"a":"b"},"t",3])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->params.at("a"), "b");
  struct Fault { const char* text; const char* message; };
  // The messages are matched word for word. Params may be missing but not null, a repeated field
  // is an error and does not overwrite the first, and the array form needs all four elements.
  const Fault faults[] = {
      {R"({"code":"c","text":"t"})", "missing field `count`"},
      {R"({"text":"t"})", "missing field `code`"},
      {R"({"code":"c","count":1})", "missing field `text`"},
      {R"({"code":"c","code":"d","text":"t","count":1})", "duplicate field `code`"},
      {R"({"code":"c","text":"t","count":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"code":"c","text":"t","count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"code":"c","text":"t","count":1,"params":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"code":"c","text":"t","count":1,"params":null})", "invalid type: null, expected a map"},
      {R"(["c",{},"t"])", "invalid length 3, expected struct ConvertWarning with 4 elements"},
      {R"("c")", "invalid type: string \"c\", expected struct ConvertWarning"},
  };
  for (const auto& f : faults) {
    auto r = read(f.text);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message, f.message) << f.text;
  }
  // What is written reads back.
  warn::ConvertWarning w{"c", {{"src", "s"}}, "t", 7};
  std::string out;
  warn::write_warning(out, w);
  EXPECT_EQ(read(out).value(), w);
}

TEST(ExportFormatJson, Read) {
  // A format is either a bare name or a map with that name as its single key. The text reader
  // takes null as the value in that map.
  EXPECT_EQ(read_export_format(R"("md")").value(), ExportFormat::Markdown);
  EXPECT_EQ(read_export_format(R"({"docx":null})").value(), ExportFormat::Docx);
  // The reader for parsed values also accepts an empty map here, which the text reader refuses in
  // the table below.
  EXPECT_EQ(read_export_format_value(J(R"({"html":{}})")).value(), ExportFormat::Html);
  struct Fault { const char* text; const char* message; };
  // Names must match exactly: no other case, no surrounding space and no long form such as
  // "markdown".
  const Fault faults[] = {
      {R"("HTML")", "unknown variant `HTML`, expected one of `md`, `html`, `docx`"},
      {R"(" md")", "unknown variant ` md`, expected one of `md`, `html`, `docx`"},
      {R"("markdown")", "unknown variant `markdown`, expected one of `md`, `html`, `docx`"},
      {R"({"md":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"md":{}})", "invalid type: map, expected unit variant"},
      {"1", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& f : faults) {
    auto r = read_export_format(f.text);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message, f.message) << f.text;
  }
  EXPECT_EQ(read_export_format_value(J(R"({"md":null,"html":null})")).error().message,
            "invalid type: map, expected map with a single key");
  EXPECT_EQ(read_export_format_value(J("[]")).error().message,
            "invalid type: sequence, expected string or map");
}

}  // namespace
}  // namespace notes_convert
