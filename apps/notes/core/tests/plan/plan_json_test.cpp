/*
 * Checks the JSON form of the plan types by reading text, writing the result back and comparing it
 * with an exact string. The case tables go through read_back, which gives the same input to the
 * reader for text and to the reader for parsed values and wants the same value or the same message
 * from both. Error texts are compared in full, so a change of wording fails here. The written form
 * has a fixed key order and leaves out optional fields that are not set.
 */
#include <string>

#include <gtest/gtest.h>

#include "notes_core/plan/plan.h"

namespace notes_core::plan {
namespace {

// Reads `in` as T both from text and from a parsed value; both must agree.
template <class T, class FromText, class FromValue>
std::string read_back(std::string_view in, FromText from_text, FromValue from_value) {
  auto a = from_text(in);
  auto parsed = strict_json::parse(in);
  // Text that the parser refuses gives no value to hand on, and then the text reader's answer
  // stands alone.
  if (parsed) {
    auto b = from_value(*parsed);
    EXPECT_EQ(a.has_value(), b.has_value()) << in;
    if (a && b) {
      EXPECT_EQ(*a, *b);
    } else if (!a && !b) {
      // Messages are compared only when both readers fail; if just one does, the has_value check
      // has already reported it.
      EXPECT_EQ(a.error().message, b.error().message);
    }
  }
  if (!a) return "error: " + a.error().message;
  return to_json_text(*a);
}

struct Case {
  const char* in;
  const char* out;  // written back, or "error: " and the text
};

// Returns the plan's written form, or "error: " and the message, so that a case can state either
// outcome in one string.
std::string plan_of(std::string_view in) {
  return read_back<ImportPlan>(in, read_import_plan, read_import_plan_value);
}

TEST(PlanJson, ImportPlanCases) {
  // The plan's own keys come back in a fixed order, while a block's keys are sorted: type, b, a is
  // written as a, b, type. An item's kind may come after its other fields. The number cases sit
  // just outside the ranges: 256 for the eight-bit level and 4294967296, which is 2^32, for a
  // counter. A fraction is an error of type, not of value.
  const Case cases[] = {
      {"{}", R"({"items":[],"tags":[],"warnings":[],"stats":{"sections":0,"pages":0,"images":0,"attachments":0}})"},
      {R"({"stats":{"sections":1,"pages":2,"attachments":3}})", "error: missing field `images`"},
      {R"({"notebook":null,"page":null,"x":[1,{"a":2}],"y":{"z":[]}})",
       R"({"items":[],"tags":[],"warnings":[],"stats":{"sections":0,"pages":0,"images":0,"attachments":0}})"},
      {R"({"page":{"title":"T"}})", "error: missing field `blocks`"},
      {R"({"page":{"title":"T","blocks":[{"type":"paragraph","b":1,"a":2}]}})",
       R"({"items":[],"page":{"title":"T","level":0,"blocks":[{"a":2,"b":1,"type":"paragraph"}],"canvas":false,"items":[],"strokes":[]},"tags":[],"warnings":[],"stats":{"sections":0,"pages":0,"images":0,"attachments":0}})"},
      {R"({"items":[{"name":"A","pages":[],"kind":"section","color":null}]})",
       R"({"items":[{"kind":"section","name":"A","pages":[]}],"tags":[],"warnings":[],"stats":{"sections":0,"pages":0,"images":0,"attachments":0}})"},
      {R"({"items":[{"kind":"notebook","name":"A"}]})",
       "error: unknown variant `notebook`, expected one of `section`, `group`"},
      {R"({"items":[{"name":"A"}]})", "error: missing field `kind`"},
      {R"({"items":[{"kind":7}]})", "error: invalid type: integer `7`, expected variant identifier"},
      {R"({"items":[3]})", "error: invalid type: integer `3`, expected internally tagged enum PlanItem"},
      {R"({"items":[{"kind":"group","name":"G","items":[{"kind":"group","name":"H","items":[{"kind":"group","name":"I","items":[{"kind":"section","name":"S","color":"#FF0000","pages":[]}]}]}]}]})",
       R"({"items":[{"kind":"group","name":"G","items":[{"kind":"group","name":"H","items":[{"kind":"group","name":"I","items":[{"kind":"section","name":"S","color":"#FF0000","pages":[]}]}]}]}],"tags":[],"warnings":[],"stats":{"sections":0,"pages":0,"images":0,"attachments":0}})"},
      {R"({"page":{"title":"T","blocks":[],"level":256}})", "error: invalid value: integer `256`, expected u8"},
      {R"({"page":{"title":"T","blocks":[],"level":-1}})", "error: invalid value: integer `-1`, expected u8"},
      {R"({"page":{"title":"T","blocks":[],"level":1.5}})",
       "error: invalid type: floating point `1.5`, expected u8"},
      {R"({"stats":{"sections":-1,"pages":0,"images":0,"attachments":0}})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"stats":{"sections":4294967296,"pages":0,"images":0,"attachments":0}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"tags":[{"placeholder":"p","label":"L"}]})", "error: missing field `todo`"},
      {R"({"tags":[{"placeholder":"p","label":"L","todo":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"notebook":{"color":"#010203"}})", "error: missing field `name`"},
      {R"({"items":{}})", "error: invalid type: map, expected a sequence"},
      {"[]", "error: invalid type: sequence, expected struct ImportPlan"},
      {R"({"items":[],"items":[]})", "error: duplicate field `items`"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_of(c.in), c.out) << c.in;
}

TEST(PlanJson, FullPlanRoundTrips) {
  // Some numbers stand at their upper limits: level 255, modified 2^63 - 1 and images 2^32 - 1. A
  // time may be negative. The item's y comes back as 2.0 and the stroke's width as 2, so the two
  // number forms must not be mixed. The keys have to stand in the writer's order, because the
  // input is also the expected output.
  const std::string text =
      R"({"notebook":{"name":"N","color":"#0A0B0C"},"items":[{"kind":"section","name":"S","pages":[)"
      R"({"title":"P","level":255,"docId":"pg-1","created":-5,"modified":9223372036854775807,"blocks":[],"canvas":true,)"
      R"("items":[{"id":"i","kind":"image","x":1.5,"y":2.0,"w":3.0,"h":4.0,"blob":"ab"}],)"
      R"("strokes":[{"id":"s","tool":"pen","color":"#000000","width":2,"points":[1,-2]}]}]}],)"
      R"("page":{"title":"Q","level":0,"blocks":[],"canvas":false,"items":[],"strokes":[]},)"
      R"("tags":[{"placeholder":"import-tag-0","label":"L","todo":true}],)"
      R"("warnings":[{"code":"c","params":{"a":"b"},"text":"t","count":2}],)"
      R"("stats":{"sections":1,"pages":1,"images":4294967295,"attachments":0}})";
  EXPECT_EQ(plan_of(text), text);
}

// Builds from the inside out: one section, wrapped in depth groups. The section is not counted, so
// depth 1 means one group that holds the section.
std::string group_nest(int depth) {
  std::string s = R"({"kind":"section","name":"S","pages":[]})";
  for (int i = 0; i < depth; ++i) s = R"({"kind":"group","name":"G","items":[)" + s + "]}";
  return R"({"items":[)" + s + "]}";
}

TEST(PlanJson, GroupDepthIsBounded) {
  // 64 is the deepest nesting that is accepted; one more group gives an error of its own that
  // names the limit.
  EXPECT_TRUE(read_import_plan(group_nest(64)).has_value());
  auto r = read_import_plan(group_nest(65));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "groups nest deeper than 64 levels");
}

TEST(PlanJson, ContextAndSource) {
  // Titles come back sorted by bytes: "B" before "a", and the accented letter, whose first byte is
  // 0xC3, last. Its escape is written back as plain UTF-8. A null icon is left out and the unknown
  // "now" is dropped. An empty object is a valid context, but null is not.
  const Case context_cases[] = {
      {"{}", R"({"titles":{},"tags":[]})"},
      {R"({"titles":{"b":"2","a":"1","\u00e9":"3","B":"4"},"tags":[{"id":"t","kind":"custom","label":"L","icon":null}],"now":5})",
       "{\"titles\":{\"B\":\"4\",\"a\":\"1\",\"b\":\"2\",\"\xC3\xA9\":\"3\"},\"tags\":[{\"id\":\"t\",\"kind\":\"custom\",\"label\":\"L\"}]}"},
      {R"({"titles":{"a":1}})", "error: invalid type: integer `1`, expected a string"},
      {R"({"tags":[{"id":"t","kind":"weird","label":"L"}]})",
       "error: unknown variant `weird`, expected one of `toDo`, `important`, `question`, `idea`, `critical`, "
       "`contact`, `address`, `phone`, `remember`, `definition`, `highlight`, `custom`, `customToDo`"},
      {"null", "error: invalid type: null, expected struct ImportContextData"},
  };
  for (const auto& c : context_cases) {
    EXPECT_EQ((read_back<ImportContextData>(c.in, read_import_context, read_import_context_value)), c.out) << c.in;
  }
  // Here section, title and pages are required, while titles, tags and blobs start out empty.
  // Blobs keep the order they were given in, unlike titles, which are sorted. A page must state
  // its level, which in an import plan's page would default to 0.
  const Case source_cases[] = {
      {R"({"section":false,"title":"T","pages":[]})",
       R"({"section":false,"title":"T","pages":[],"titles":{},"tags":[],"blobs":[]})"},
      {R"({"title":"T","pages":[]})", "error: missing field `section`"},
      {R"({"section":true,"title":"T","pages":[{"title":"P","doc":{"type":"doc","content":[]},"level":3}],"blobs":["x","y"],"titles":{"z":"Z","a":"A"}})",
       R"({"section":true,"title":"T","pages":[{"title":"P","doc":{"content":[],"type":"doc"},"level":3}],"titles":{"a":"A","z":"Z"},"tags":[],"blobs":["x","y"]})"},
      {R"({"section":true,"title":"T","pages":[{"title":"P","doc":null}]})", "error: missing field `level`"},
      {R"({"section":true,"title":"T","pages":[],"blobs":[1]})",
       "error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : source_cases) {
    EXPECT_EQ((read_back<ExportSource>(c.in, read_export_source, read_export_source_value)), c.out) << c.in;
  }
}

TEST(PlanJson, ImportKind) {
  // The input is a JSON string, so the name carries its own quotes.
  EXPECT_EQ(*read_import_kind("\"oneNote\""), ImportKind::OneNote);
  EXPECT_EQ(*read_import_kind("\"docx\""), ImportKind::Docx);
  // Names are matched with their case, so "OneNote" is unknown although "oneNote" is a kind.
  auto bad = read_import_kind("\"OneNote\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown variant `OneNote`, expected one of `oneNote`, `markdown`, `html`, `docx`");
  EXPECT_EQ(read_import_kind("1").error().message, "invalid type: integer `1`, expected variant identifier");
}

}  // namespace
}  // namespace notes_core::plan
