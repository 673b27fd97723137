/*
 * Pins the byte layout of an import frame and the way it is split again, then two walks over block
 * JSON: one collects blob ids, the other replaces tag placeholders. The frame tests compare with
 * literal bytes, so a changed layout fails even when encoder and decoder still agree with each
 * other. The random round trips add sizes that the literals do not reach.
 */
#include <random>

#include <gtest/gtest.h>

#include "notes_core/plan/frame.h"

namespace notes_core::plan {
namespace {

using nlohmann::json;

// Takes ints so that one list can mix character literals with values such as 0xFF without
// narrowing errors; the cast keeps the low eight bits.
Bytes raw(std::initializer_list<int> b) {
  Bytes out;
  for (int x : b) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(Frame, EmptyFrameIsFourZeroBytes) {
  auto f = encode_frame("", std::vector<Bytes>{});
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, raw({0, 0, 0, 0}));
  auto d = decode_frame(*f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->json, "");
  EXPECT_TRUE(d->records.empty());
}

TEST(Frame, RecordsKeepTheirPlaces) {
  auto f = encode_frame("{}", std::vector<Bytes>{raw({1, 2}), {}, raw({3})});
  ASSERT_TRUE(f);
  // A little-endian four-byte length stands before the JSON and before each record. The frame
  // stores no record count, so the empty middle record shows only as its four zero bytes.
  EXPECT_EQ(*f, raw({2, 0, 0, 0, '{', '}', 2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1, 0, 0, 0, 3}));
  auto d = decode_frame(*f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->json, "{}");
  EXPECT_EQ(d->records, (std::vector<Bytes>{raw({1, 2}), {}, raw({3})}));
  // The JSON text is a view into the frame.
  EXPECT_EQ(static_cast<const void*>(d->json.data()), static_cast<const void*>(f->data() + 4));
}

TEST(Frame, MalformedFramesFail) {
  // In the last case the record's bytes start at position 8, and 8 + 0xFFFFFFFC is 4 in 32 bits,
  // so an end computed that way would seem to lie inside the frame.
  const Bytes cases[] = {
      raw({0, 0, 0}),                          // shorter than a length
      raw({3, 0, 0, 0, 'a', 'b'}),             // JSON one byte longer than what follows
      raw({0, 0, 0, 0, 9}),                    // one byte after the last record
      raw({0, 0, 0, 0, 9, 9}),                 // two
      raw({0, 0, 0, 0, 9, 9, 9}),              // three
      raw({0, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),  // record cut short
      raw({2, 0, 0, 0, 0xC3, 0x28}),           // JSON not UTF-8
      // Lengths that wrap a 32-bit position when added to it.
      raw({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      raw({0, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
  };
  for (const auto& c : cases) {
    auto d = decode_frame(c);
    ASSERT_FALSE(d) << c.size();
    EXPECT_EQ(d.error().code(), "bad_request");
    EXPECT_EQ(d.error().to_string(), "truncated import frame");
  }
}

TEST(Frame, RandomRoundTrips) {
  // The standard fixes this engine's output, so with a fixed seed and plain % each platform gets
  // the same 200 frames. Zero sizes are in range for the text, the record list and a record.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 40, 'x');
    std::vector<Bytes> records(rng() % 6);
    for (auto& r : records) {
      r.resize(rng() % 50);
      for (auto& b : r) b = static_cast<std::uint8_t>(rng());
    }
    auto f = encode_frame(text, records);
    ASSERT_TRUE(f);
    auto d = decode_frame(*f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->json, text);
    EXPECT_EQ(d->records, records);
  }
}

TEST(BlobRefsTest, DocumentOrderEachOnce) {
  auto img = [](const char* id) { return json{{"type", "image"}, {"attrs", {{"blob", id}}}}; };
  // Ids are taken from string blobs whatever the node's type: "c" sits on an unknown type and "d"
  // below it on a node without one. The null, the number 5 and the blob on a text mark are passed
  // over, and the second "a" adds nothing.
  json page1 = {{"type", "doc"},
                {"content",
                 {img("a"),
                  {{"type", "bulletList"},
                   {"content", {{{"type", "listItem"}, {"content", {img("b"), img("a")}}}}}},
                  {{"type", "image"}, {"attrs", {{"blob", nullptr}}}},
                  {{"type", "paragraph"},
                   {"content", {{{"type", "text"}, {"marks", {{{"type", "x"}, {"attrs", {{"blob", "m"}}}}}}}}}},
                  {{"type", "file"}, {"attrs", {{"blob", 5}}}},
                  {{"type", "odd"}, {"attrs", {{"blob", "c"}}}, {"content", {{"attrs", {{"blob", "d"}}}}}}}}};
  json page2 = {{"type", "doc"}, {"content", {img("b"), img("e")}}};
  std::vector<std::string> list;
  blob_refs(page1, list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The same list goes in again, so "b" from the first page is not repeated and only "e" is added.
  blob_refs(page2, list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  BlobRefs refs;
  blob_refs(page1, refs);
  blob_refs(page2, refs);
  EXPECT_EQ(refs.ids, list);
}

TEST(RewriteTags, Cases) {
  TagMap map{{"import-tag-0", "tag-a"}};
  std::vector<json> blocks = {
      {{"type", "paragraph"}, {"attrs", {{"tags", {"import-tag-0", "tag-z", 3, "import-tag-0"}}}}},
      {{"type", "paragraph"}, {"attrs", {{"tags", "import-tag-0"}}}},
      {{"type", "table"},
       {"content",
        {{{"type", "tableRow"},
          {"content",
           {{{"type", "tableCell"},
             {"content",
              {{{"type", "bulletList"},
                {"content", {{{"type", "listItem"}, {"attrs", {{"tags", {"import-tag-0"}}}}}}}}}}}}}}}}},
  };
  auto untouched = blocks;
  rewrite_tags(blocks, {});
  EXPECT_EQ(blocks, untouched);
  // Only strings inside a tags array are looked up. "tag-z" is not in the map and 3 is not a
  // string, so both stay in place; both copies of the placeholder change; a tags value that is
  // itself a string is left alone.
  rewrite_tags(blocks, map);
  EXPECT_EQ(blocks[0]["attrs"]["tags"], json({"tag-a", "tag-z", 3, "tag-a"}));
  EXPECT_EQ(blocks[1]["attrs"]["tags"], "import-tag-0");
  EXPECT_EQ(blocks[2]["content"][0]["content"][0]["content"][0]["content"][0]["attrs"]["tags"], json({"tag-a"}));
}

}  // namespace
}  // namespace notes_core::plan
