/*
 * Checks the helpers that the page and notebook code relies on: error positions and texts, commit
 * times, readers of loosely typed values and the conversion from JSON. The cases sit mainly at the
 * edges, such as negative times, integer limits, NaN and values of the wrong type. Each test
 * stands alone and builds any document it needs.
 */
#include <gtest/gtest.h>

#include "model_notes/common.h"
#include "model_notes/error.h"

namespace model_notes {
namespace {

using json = nlohmann::json;
using mavo::MavoValue;

// Positions are pinned as plain numbers, so reordering the error kinds fails here even when their
// texts stay the same.
TEST(Foundations, ErrorTextsAndPositions) {
  struct Case {
    NotesError e;
    int pos;
    const char* text;
  } cases[] = {
      {NotesError::Engine(mavo::MavoError::ArgErr("x")), 0, ""},
      {NotesError::UnknownNode("1@2"), 2, "unknown node 1@2"},
      {NotesError::InvalidPlacement("page", "the notebook root"), 3, "a page cannot be placed under the notebook root"},
      {NotesError::MoveUnderItself(), 4, "a node cannot be moved under itself"},
      {NotesError::ParentDeleted("3@4"), 5, "the parent of 3@4 is deleted; restore it or choose a target"},
      {NotesError::NotDeleted("3@4"), 6, "3@4 is not deleted"},
      {NotesError::InvalidContent("node without type"), 7, "invalid content: node without type"},
      {NotesError::UnknownTag("t"), 8, "unknown tag t"},
      {NotesError::UnknownItem("i"), 9, "unknown item i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.position(), c.pos);
    // An empty text marks the engine error, whose wording belongs to the engine; only its prefix
    // is checked, after the loop.
    if (*c.text) {
      EXPECT_EQ(c.e.to_string(), c.text);
    }
  }
  EXPECT_EQ(cases[0].e.to_string().rfind("mavo: ", 0), 0u);
}

TEST(Foundations, CommitAtFloorsSeconds) {
  struct Case {
    // Seconds round down, not toward zero: -1 ms gives -1 where plain division would give 0.
    // INT64_MIN is not a multiple of 1000, hence the extra -1 in its row.
    std::int64_t ms, s;
  } cases[] = {{1999, 1}, {999, 0}, {0, 0}, {-1, -1}, {-1000, -1}, {-1001, -2},
               {INT64_MIN, INT64_MIN / 1000 - 1}, {INT64_MAX, INT64_MAX / 1000}};
  for (const auto& c : cases) EXPECT_EQ(floor_seconds(c.ms), c.s) << c.ms;

  mavo::MavoDoc doc;
  doc.start_auto_commit();
  auto m = *doc.get_map("m");
  ASSERT_TRUE(m.insert("k", MavoValue::from(std::int64_t{1})));
  commit_at(doc, 1999);
  std::vector<std::int64_t> stamps;
  auto heads = doc.oplog_frontiers();
  std::vector<mavo::ID> ids(heads.begin(), heads.end());
  ASSERT_TRUE(doc.travel_change_ancestors(ids, [&](const auto& meta) {
    stamps.push_back(meta.timestamp);
    return true;
  }));
  // One insert and one commit must leave exactly one change, stamped 1 for 1999 ms.
  EXPECT_EQ(stamps, std::vector<std::int64_t>{1});
  auto vv = doc.oplog_vv();
  commit_at(doc, 5000);  // nothing pending: no change
  EXPECT_EQ(doc.oplog_vv(), vv);
}

TEST(Foundations, LenientReaders) {
  mavo::MavoDoc doc;
  doc.start_auto_commit();
  auto m = *doc.get_map("m");
  ASSERT_TRUE(m.insert("n", MavoValue::from(std::int64_t{5})));
  ASSERT_TRUE(m.insert("e", MavoValue::from("")));
  ASSERT_TRUE(m.insert_container("c", mavo::MavoMap()));
  // A number is not turned into text and a container is not a string, so both read as absent,
  // while a stored empty string stays distinct from a missing key.
  EXPECT_EQ(get_str(m, "n"), std::nullopt);
  EXPECT_EQ(get_str(m, "e"), std::string());
  EXPECT_EQ(get_str(m, "c"), std::nullopt);
  EXPECT_EQ(get_str(m, "missing"), std::nullopt);

  // Doubles lose their fraction toward zero, NaN becomes 0 and values out of range stop at the
  // integer limits. 9223372036854774784 is the largest double below 2^63, so it has to convert
  // exactly and not be clamped. Strings, booleans and null are not numbers.
  struct Num {
    MavoValue v;
    std::optional<std::int64_t> want;
  } nums[] = {
      {MavoValue::from(std::int64_t{-7}), -7},
      {MavoValue::from(2.9), 2},
      {MavoValue::from(-2.9), -2},
      {MavoValue::from(std::numeric_limits<double>::quiet_NaN()), 0},
      {MavoValue::from(1e300), INT64_MAX},
      {MavoValue::from(-1e300), INT64_MIN},
      {MavoValue::from(9223372036854774784.0), 9223372036854774784LL},
      {MavoValue::from("5"), std::nullopt},
      {MavoValue::from(true), std::nullopt},
      {MavoValue(), std::nullopt},
  };
  for (const auto& n : nums) EXPECT_EQ(number_of(n.v), n.want);
}

TEST(Foundations, JsonToMavo) {
  // 2^64 - 1 does not fit a signed 64-bit integer, so it becomes a double, and the nearest double
  // is 2^64.
  auto big = json_to_mavo(json::parse("18446744073709551615"));
  ASSERT_TRUE(big.as_double());
  EXPECT_EQ(*big.as_double(), 18446744073709551616.0);
  EXPECT_EQ(json_to_mavo(json::parse("-9223372036854775808")).as_i64(), INT64_MIN);
  EXPECT_EQ(json_to_mavo(json::parse("9223372036854775807")).as_i64(), INT64_MAX);
  EXPECT_EQ(json_to_mavo(json::parse("1")).as_i64(), 1);
  // The way a number is written decides its type: 1 stays an integer and 1.0 a double.
  EXPECT_EQ(json_to_mavo(json::parse("1.0")).as_double(), 1.0);
  auto list = json_to_mavo(json::parse(R"([1, "a", {"b": null}])"));
  ASSERT_TRUE(list.as_list());
  const auto& items = **list.as_list();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as_i64(), 1);
  EXPECT_EQ(items[1].as_string()->as_str(), "a");
  ASSERT_TRUE(items[2].as_map());
  EXPECT_TRUE((*items[2].as_map())->get("b")->is_null());
  // Converting the same text twice must give equal values, which also covers comparison of empty
  // lists and maps nested inside others.
  EXPECT_EQ(json_to_mavo(json::parse(R"({"x": [[], {}]})")), json_to_mavo(json::parse(R"({"x": [[], {}]})")));
}

}  // namespace
}  // namespace model_notes
