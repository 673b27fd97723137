/*
 * Checks how a command's body is decoded into typed arguments and how reply records and JSON
 * strings are encoded. A body is either plain JSON or a frame: a four-byte little-endian length,
 * that many bytes of JSON, then a raw payload. The tests go from the frame itself to the fields of
 * each record and then to the wording of refusals. The last ones cover the outgoing side, where
 * push_record adds length-prefixed records and json_text must match the JSON library byte for
 * byte.
 */
#include "app_notes_lib/args.h"

#include <nlohmann/json.hpp>

#include "app_notes_lib/app.h"

#include <gtest/gtest.h>

using namespace app_notes_lib;

namespace {

// Builds a framed body. Shifting writes the low byte first whatever the machine's byte order, so
// 258 bytes of JSON start with 02 01 00 00.
std::string frame(std::string_view json, std::string_view payload = {}) {
  std::string out;
  auto n = static_cast<std::uint32_t>(json.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += json;
  out += payload;
  return out;
}

// Returns the refusal's text. If the body was accepted, the test is marked failed and an empty
// string comes back, because a success holds no error to read.
template <class T>
std::string error_of(Body body) {
  auto r = args<T>(body);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().to_string();
}

bool starts(const std::string& s, std::string_view head) { return s.rfind(head, 0) == 0; }
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(Args, ShortBodies) {
  struct Case {
    std::string body;
  };
  // Claims 4294967295 bytes of JSON with only two present. Adding the four header bytes in 32 bits
  // would wrap to 3 and make the six-byte body look long enough.
  std::string max_len("\xff\xff\xff\xff", 4);
  // In order: no bytes, three bytes, a frame cut inside its length, seven bytes promised with six
  // present, and the largest length. Explicit string lengths keep the embedded zeros.
  const Case cases[] = {{""}, {std::string(3, '\0')}, {frame("{}").substr(0, 3)},
                        {std::string("\x07\0\0\0abcdef", 10)}, {max_len + "{}"}};
  for (const auto& c : cases) EXPECT_EQ(error_of<NoArgs>(Body::bytes(c.body)), "bad arguments: short body");
}

// A zero length makes a complete frame around an empty text, so the refusal must come from the
// JSON parser and not from the length check.
TEST(Args, FourZeroBytesIsAnEmptyJsonText) {
  std::string e = error_of<NoArgs>(Body::bytes(std::string(4, '\0')));
  EXPECT_TRUE(starts(e, "bad arguments: ")) << e;
  EXPECT_NE(e, "bad arguments: short body");
}

TEST(Args, NoArgsKeepsThePayload) {
  // The payload begins with a zero byte, so its length of 9 is given by hand; read as a C string
  // it would be empty.
  auto r = args<NoArgs>(Body::bytes(frame("{}", std::string("\0\x01payload", 9))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, std::string("\0\x01payload", 9));
  auto empty = args<NoArgs>(Body::bytes(frame(" {\"any\": [1]} ")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
  // An array fills fields by position. With no fields to fill, only the empty array fits, while
  // the object above may carry unknown names.
  EXPECT_TRUE(args<NoArgs>(Body::bytes(frame("[]"))));
  EXPECT_FALSE(args<NoArgs>(Body::bytes(frame("[1]"))));
}

// The same records can come as objects, matched by field name with unknown names ignored, or as
// arrays, matched by position.
TEST(Args, RecordsFromObjectsAndArrays) {
  auto nb = args<Nb>(Body::json(R"({"notebook":"a","other":3})"));
  ASSERT_TRUE(nb);
  EXPECT_EQ(nb->args.notebook, "a");
  EXPECT_TRUE(nb->payload.empty());

  auto pair = args<NbDoc>(Body::bytes(frame(R"(["a","b"])", "xy")));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->args.notebook, "a");
  EXPECT_EQ(pair->args.doc, "b");
  EXPECT_EQ(pair->payload, "xy");

  // This is the largest unsigned 64-bit value; passing through a signed integer or a double on the
  // way would change it.
  auto chunks = args<DocChunks>(Body::json(R"({"doc":"d","maxBytes":18446744073709551615})"));
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->args.max_bytes, 18446744073709551615ull);
  EXPECT_EQ(args<DocChunks>(Body::json(R"({"doc":"d","maxBytes":0})"))->args.max_bytes, 0u);

  // A null dialog counts as absent, and a missing filters field becomes an empty list. A null
  // filters field is refused, as the table in Refusals shows.
  auto open = args<OpenArgs>(Body::json(R"({"dialog":null})"));
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->args.dialog);
  EXPECT_TRUE(open->args.filters.empty());
  auto open2 = args<OpenArgs>(Body::bytes(frame(
      R"({"dialog":{"title":null,"filterName":"MD"},"filters":[{"name":"Markdown","extensions":["md"]}]})")));
  ASSERT_TRUE(open2);
  EXPECT_EQ(open2->args.dialog, (DialogText{std::nullopt, "MD"}));
  EXPECT_EQ(open2->args.filters, (std::vector<FileFilter>{{"Markdown", {"md"}}}));
  // One element fills dialog and leaves filters at its default. NbDoc refuses a short array
  // because both of its fields are required.
  auto open3 = args<OpenArgs>(Body::json(R"([{"title":"T"}])"));
  ASSERT_TRUE(open3);
  EXPECT_EQ(open3->args.dialog->title, "T");

  auto save = args<SaveArgs>(Body::json(R"({"suggestedName":"a.md"})"));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->args.suggested_name, "a.md");
  EXPECT_FALSE(save->args.dialog);
}

TEST(Args, Refusals) {
  struct Case {
    // A plain function pointer lets one table hold decoders for different records. The unary plus
    // in the rows turns each captureless lambda into that pointer.
    std::string (*run)(std::string_view);
    std::string body;
    const char* part;  // a part of the text after "bad arguments: "
  };
  auto nb_json = [](std::string_view b) { return error_of<Nb>(Body::json(b)); };
  auto nb_framed = [](std::string_view b) { return error_of<Nb>(Body::bytes(frame(b))); };
  auto nbdoc = [](std::string_view b) { return error_of<NbDoc>(Body::json(b)); };
  auto nbdoc_framed = [](std::string_view b) { return error_of<NbDoc>(Body::bytes(frame(b))); };
  auto chunks = [](std::string_view b) { return error_of<DocChunks>(Body::json(b)); };
  auto open = [](std::string_view b) { return error_of<OpenArgs>(Body::json(b)); };
  // Plain and framed bodies can word the same mistake differently: two elements for Nb give
  // "invalid length 2" as plain JSON but "trailing characters" in a frame. The number rows show
  // that maxBytes takes no sign, fraction, exponent or quotes.
  const Case cases[] = {
      {+nb_json, R"("a")", "invalid type: string \"a\", expected struct Nb"},
      {+nb_json, "3", "expected struct Nb"},
      {+nb_json, "null", "invalid type: null, expected struct Nb"},
      {+nb_json, R"({"Notebook":"a"})", "missing field `notebook`"},
      {+nb_json, R"({"notebook":null})", "invalid type: null"},
      {+nb_framed, R"({"notebook":"a","notebook":"b"})", "duplicate field `notebook`"},
      {+nb_framed, R"({"notebook":"a"} x)", "parse error"},
      {+nb_framed, "", "parse error"},
      {+nb_framed, "  \t\n", "parse error"},
      {+nb_framed, R"(["a","b"])", "trailing characters"},
      {+nb_json, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {+nbdoc, "{}", "missing field `notebook`"},
      {+nbdoc, R"(["a"])", "invalid length 1, expected struct NbDoc with 2 elements"},
      {+nbdoc_framed, std::string(128, '[') + std::string(128, ']'), "deeper than 127"},
      {+chunks, R"({"doc":"d","maxBytes":-1})", "invalid type"},
      {+chunks, R"({"doc":"d","maxBytes":1.5})", "invalid type"},
      {+chunks, R"({"doc":"d","maxBytes":"10"})", "invalid type"},
      {+chunks, R"({"doc":"d","maxBytes":1e3})", "invalid type"},
      {+open, R"({"filters":null})", "invalid type: null"},
      {+open, R"({"filters":[{"name":"x"}]})", "missing field `extensions`"},
      {+open, R"({"dialog":{"title":3}})", "invalid type: integer `3`"},
  };
  for (const auto& c : cases) {
    std::string e = c.run(c.body);
    EXPECT_TRUE(starts(e, "bad arguments: ")) << c.body << " -> " << e;
    EXPECT_TRUE(has(e, c.part)) << c.body << " -> " << e;
  }
  // 127 nested arrays are within the depth limit that 128 exceed. They still don't form an NbDoc,
  // so there is an error to read, but it must not be about depth.
  EXPECT_TRUE(args<NbDoc>(Body::bytes(frame(std::string(127, '[') + std::string(127, ']')))).error().to_string().find(
                  "deeper") == std::string::npos);
}

// push_record appends to the reply, so two calls give two records back to back: 4 + 2 bytes and 4
// + 1 bytes make the 11 compared here. An empty record is still four zero bytes.
TEST(PushRecord, Layout) {
  std::string reply;
  ASSERT_TRUE(push_record(reply, ""));
  EXPECT_EQ(reply, std::string(4, '\0'));
  reply.clear();
  ASSERT_TRUE(push_record(reply, "ab"));
  ASSERT_TRUE(push_record(reply, "c"));
  EXPECT_EQ(reply, std::string("\x02\0\0\0ab\x01\0\0\0c", 11));
}

TEST(PushRecord, TooLargeFailsInsteadOfSaturating) {
  // A view of more than 4 GiB over a small buffer: never read, only sized.
  static const char byte = 0;
  // The size is 4294967297, which cut to 32 bits would be 1 and pass for a valid one-byte record.
  std::string_view huge(&byte, (std::size_t{1} << 32) + 1);
  std::string reply = "kept";
  auto r = push_record(reply, huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "reply too large");
  // The size is checked before anything is appended, so a failed call leaves the earlier records
  // intact.
  EXPECT_EQ(reply, "kept");
}

// The hand-written escaping gives the JSON library's bytes.
TEST(JsonText, AsTheLibraryWritesIt) {
  // Holds each byte from 0x00 to 0x1F, including zero, which a plain literal would end at.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string cases[] = {"",
                               R"({"ok":{"docId":"d-1","changed":true}})",
                               "back\\slash \"quote\" /slash \x7f",
                               controls,
                               "caf\xC3\xA9 \xE2\x82\xAC",
                               "cut \xC3 and \xFF bytes"};
  for (const auto& text : cases) {
    // The library runs without indentation and keeps non-ASCII text as UTF-8. Its replace mode
    // puts U+FFFD where bytes are not valid UTF-8, as in the last case, instead of throwing.
    EXPECT_EQ(json_text(text),
              nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << text;
  }
}
