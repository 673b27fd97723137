/*
 * Pins down the exact JSON text of the record writers and the faults the readers report. Each
 * record type is written, compared with a literal string, read back and compared with the original
 * record. The round trips go through both the reader that takes JSON text and the one that takes
 * an already parsed value, while the fault tables for the records use the text reader. Faults are
 * mostly matched by a part of the message, so a row fixes the wording that matters and leaves the
 * rest free. The tests share no state and can run in any order.
 */
#include "model_notes/records.h"

#include <gtest/gtest.h>

namespace model_notes {
namespace {

using json = nlohmann::json;

TEST(TagKindTest, ParseIsExactAndNeverFails) {
  struct Case {
    const char* text;
    TagKind want;
  } cases[] = {{"toDo", TagKind::ToDo},         {"todo", TagKind::Custom},
               {"ToDo", TagKind::Custom},       {"", TagKind::Custom},
               {"customToDo", TagKind::CustomToDo}, {"highlight", TagKind::Highlight},
               {"custom", TagKind::Custom}};
  for (const auto& c : cases) EXPECT_EQ(parse_tag_kind(c.text), c.want) << c.text;
  // The cast relies on the enumerators running from 0 to kTagKindCount - 1 without gaps. Because
  // unknown text parses as Custom, a name that parse_tag_kind does not know fails here for every
  // kind but Custom itself.
  for (int i = 0; i < kTagKindCount; ++i) {
    auto k = static_cast<TagKind>(i);
    EXPECT_EQ(parse_tag_kind(tag_kind_name(k)), k);
  }
  EXPECT_TRUE(tag_kind_marks_task(TagKind::ToDo));
  EXPECT_TRUE(tag_kind_marks_task(TagKind::CustomToDo));
  EXPECT_FALSE(tag_kind_marks_task(TagKind::Custom));
}

// The two readers disagree on one row: {"idea": {}} is refused as text but accepted as a parsed
// value. That is why each row carries two flags.
TEST(TagKindTest, ReadersInBothForms) {
  struct Case {
    const char* text;
    bool text_ok;   // read from JSON text
    bool value_ok;  // read from a value parsed whole
    // Compared only with the message of the text reader; for the value reader the test checks
    // success or failure alone.
    const char* error_part;
  } cases[] = {
      {R"("idea")", true, true, ""},
      {R"( {"idea": null} )", true, true, ""},
      {R"({"idea": {}})", false, true, "invalid type: map, expected unit variant"},
      {R"("todo")", false, false, "unknown variant `todo`, expected one of `toDo`, `important`"},
      {R"({"idea": 1})", false, false, "invalid type: integer `1`"},
      {R"({"idea": null, "phone": null})", false, false, "expected map with a single key"},
      {R"({})", false, false, "expected map with a single key"},
      {R"(3)", false, false, "invalid type: integer `3`"},
      {R"(["idea"])", false, false, "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto a = read_tag_kind(c.text);
    EXPECT_EQ(a.has_value(), c.text_ok) << c.text;
    if (a) {
      EXPECT_EQ(*a, TagKind::Idea);
    } else {
      EXPECT_NE(a.error().message.find(c.error_part), std::string::npos) << c.text << ": " << a.error().message;
    }
    auto b = read_tag_kind_value(json::parse(c.text));
    EXPECT_EQ(b.has_value(), c.value_ok) << c.text;
    if (b) {
      EXPECT_EQ(*b, TagKind::Idea);
    }
  }
  EXPECT_NE(read_tag_kind(R"("todo")").error().message.find("`customToDo`"), std::string::npos);
}

TEST(TagDefTest, GoldenAndRoundTrip) {
  TagDef full{"t1", TagKind::CustomToDo, "Läuft \"x\"", "star", "#0078D4"};
  EXPECT_EQ(to_json_text(full),
            R"({"id":"t1","kind":"customToDo","label":"Läuft \"x\"","icon":"star","color":"#0078D4"})");
  TagDef bare{"t", TagKind::Custom, "x", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(bare), R"({"id":"t","kind":"custom","label":"x"})");
  // An empty string is a value and is written as "icon":"", whereas an unset icon leaves the key
  // out, as in the bare record. Merging the two cases would break the round trip below.
  TagDef empty_icon{"t", TagKind::Idea, "", std::string(), std::nullopt};
  EXPECT_EQ(to_json_text(empty_icon), R"({"id":"t","kind":"idea","label":"","icon":""})");
  for (const TagDef& d : {full, bare, empty_icon}) {
    EXPECT_EQ(read_tag_def(to_json_text(d)), d);
    EXPECT_EQ(read_tag_def_value(json::parse(to_json_text(d))), d);
  }
  std::vector<TagDef> list{full, bare};
  EXPECT_EQ(read_tag_defs(to_json_text(list)), list);
}

// The first two rows must read: a null icon or color counts as unset, the unknown key "order" is
// skipped, keys may come in any order, and kind may take its map form.
TEST(TagDefTest, ReadFaults) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"id":"t","kind":"custom","label":"x","icon":null})", ""},
      {R"({"label":"x","order":3,"kind":{"idea":null},"id":"t","color":null})", ""},
      {R"({"id":"t","kind":"custom"})", "missing field `label`"},
      {R"({"kind":"custom","label":"x"})", "missing field `id`"},
      {R"({"id":"t","label":"x"})", "missing field `kind`"},
      {R"({"id":"t","id":"u","kind":"custom","label":"x"})", "duplicate field `id`"},
      {R"({"id":1,"kind":"custom","label":"x"})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"t","kind":"custom","label":"x","icon":false})", "invalid type: boolean"},
      {R"({"id":"t","kind":"todo","label":"x"})", "unknown variant `todo`"},
      {R"(["t","custom","x"])", "invalid type: sequence, expected struct TagDef"},
  };
  for (const auto& c : cases) {
    auto r = read_tag_def(c.text);
    if (*c.error == 0) {
      // ASSERT rather than EXPECT, since a failed result holds no record for the next lines to
      // look into. It leaves the whole test, so later rows do not run after a failure.
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_FALSE(r->icon);
      EXPECT_FALSE(r->color);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
}

TEST(InkStrokeTest, GoldenAndRoundTrip) {
  InkStroke s{"s-1", "pen", "#000000", 2, {1, 2, 128}};
  std::string text = to_json_text(s);
  EXPECT_EQ(text, R"({"id":"s-1","tool":"pen","color":"#000000","width":2,"points":[1,2,128]})");
  EXPECT_EQ(read_ink_stroke(text), s);
  EXPECT_EQ(read_ink_stroke_value(json::parse(text)), s);
  // Both ends of the number ranges: 4294967295 is the largest u32, and the points are the smallest
  // and largest i32. The smallest is written as a subtraction because 2147483648 does not fit an
  // int.
  InkStroke extremes{"", "", "", 4294967295u, {-2147483647 - 1, 2147483647}};
  EXPECT_EQ(read_ink_stroke(to_json_text(extremes)), extremes);
  // The array form carries no names, so its elements must follow the order id, tool, color, width,
  // points.
  EXPECT_EQ(read_ink_stroke(R"(["s-1","pen","#000000",2,[1,2,128]])"), s);
  EXPECT_EQ(read_ink_stroke(R"({"pressure":[9],"points":[1,2,128],"width":2,"color":"#000000","tool":"pen","id":"s-1"})"), s);
}

// Numbers are judged by their form as well as their value: 1e2 is a whole 100 and still no u32.
// The range rows lie one step outside, such as 4294967296 for width. Of several missing fields the
// first in record order is named, so the second row reports `id`, and a duplicate `id` is reported
// ahead of the fields still missing.
TEST(InkStrokeTest, ReadFaults) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id":"s","tool":"p","color":"c","width":1})", "missing field `points`"},
      {R"({"points":[],"width":1})", "missing field `id`"},
      {R"({"id":"s","tool":"p","color":"c","width":-1,"points":[]})", "expected u32"},
      {R"({"id":"s","tool":"p","color":"c","width":1.5,"points":[]})", "expected u32"},
      {R"({"id":"s","tool":"p","color":"c","width":1e2,"points":[]})", "expected u32"},
      {R"({"id":"s","tool":"p","color":"c","width":4294967296,"points":[]})", "expected u32"},
      {R"({"id":"s","tool":"p","color":"c","width":1,"points":[2147483648]})", "expected i32"},
      {R"({"id":"s","tool":"p","color":"c","width":1,"points":[-2147483649]})", "expected i32"},
      {R"({"id":"s","tool":"p","color":"c","width":1,"points":["1"]})", "invalid type: string"},
      {R"({"id":"s","id":"t"})", "duplicate field `id`"},
      {R"(["s","p","c",1])", "invalid length 4, expected struct InkStroke with 5 elements"},
      {R"(["s","p","c",1,[],0])", "invalid length 6, expected struct InkStroke with 5 elements"},
      {R"("s")", "expected struct InkStroke"},
  };
  for (const auto& c : cases) {
    auto r = read_ink_stroke(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
  // One bad element fails the whole list: the first and third strokes are complete, but nothing of
  // them is returned. The message is compared in full and gives no element position.
  auto list = read_ink_strokes(
      R"([{"id":"a","tool":"p","color":"c","width":1,"points":[]},)"
      R"({"id":"b","color":"c","width":1,"points":[]},)"
      R"({"id":"c","tool":"p","color":"c","width":1,"points":[]}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "missing field `tool`");
}

TEST(CanvasItemTest, GoldenAndRoundTrip) {
  CanvasItem c{"c1", "image", 10, 0.1, -2.5, 1e300, "b-3"};
  std::string text = to_json_text(c);
  EXPECT_EQ(text, R"({"id":"c1","kind":"image","x":10.0,"y":0.1,"w":-2.5,"h":1e+300,"blob":"b-3"})");
  EXPECT_EQ(read_canvas_item(text), c);
  EXPECT_EQ(read_canvas_item_value(json::parse(text)), c);
  // Unlike the optional fields of TagDef, an unset blob is written as null. Reading accepts a
  // missing key too, but the array form needs the null to make up its seven elements.
  CanvasItem none{"c2", "text", 1, 2, 3, 4, std::nullopt};
  EXPECT_EQ(to_json_text(none), R"({"id":"c2","kind":"text","x":1.0,"y":2.0,"w":3.0,"h":4.0,"blob":null})");
  EXPECT_EQ(read_canvas_item(R"({"id":"c2","kind":"text","x":1,"y":2,"w":3,"h":4})"), none);
  EXPECT_EQ(read_canvas_item(R"(["c2","text",1,2,3,4,null])"), none);
  // JSON has no number for NaN or infinity, so both are written as null. Reading that text back
  // fails because x and h must be numbers, so such an item does not survive a round trip.
  CanvasItem nan{"n", "k", std::numeric_limits<double>::quiet_NaN(), 0, 0,
                 std::numeric_limits<double>::infinity(), std::nullopt};
  EXPECT_EQ(to_json_text(nan), R"({"id":"n","kind":"k","x":null,"y":0.0,"w":0.0,"h":null,"blob":null})");
  EXPECT_FALSE(read_canvas_item(to_json_text(nan)));
  std::vector<CanvasItem> list{c, none};
  EXPECT_EQ(read_canvas_items(to_json_text(list)), list);
}

TEST(CanvasItemTest, ReadFaults) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"(["c2","text",1,2,3,4])", "invalid length 6, expected struct CanvasItem with 7 elements"},
      {R"({"id":"c","kind":"k","x":1,"y":2,"w":3})", "missing field `h`"},
      {R"({"id":"c","kind":"k","x":"1","y":2,"w":3,"h":4})", "invalid type: string \"1\", expected f64"},
      {R"({"id":"c","kind":"k","x":1,"y":2,"w":3,"h":4,"blob":5})", "invalid type: integer `5`"},
      {R"(null)", "invalid type: null, expected struct CanvasItem"},
  };
  for (const auto& c : cases) {
    auto r = read_canvas_item(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST(WriteJsonString, EscapesAndReplacesBadBytes) {
  std::string out;
  // The length 11 counts bytes: five up to \x01, four for the emoji, then \xFF and z. The valid
  // four-byte sequence passes through unescaped, the stray \xFF becomes U+FFFD (EF BF BD), and the
  // z shows that writing resumes at the very next byte.
  write_json_string(out, std::string("a\"\\\n\x01\xF0\x9F\x98\x80\xFFz", 11));
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\u0001\xF0\x9F\x98\x80\xEF\xBF\xBDz\"");
}

}  // namespace
}  // namespace model_notes
