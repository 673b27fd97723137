/*
 * Checks the byte formats for effects and logs, the names of blobs and the JSON of load warnings.
 * Effects are encoded, compared with bytes written by hand and decoded again; damaged lists must
 * be refused as a whole. Logs follow the opposite rule: the complete records at the front are
 * kept, and the count of used bytes tells where the damaged tail begins. Numbers in both formats
 * are little-endian.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_core/effects.h"

namespace notes_core::effects {
namespace {

// Takes ints so that numbers and characters mix in one list; each keeps its low eight bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A list is a 4-byte count followed by its effects. Each effect is a kind byte, two ids with
// 2-byte lengths, then a 4-byte length and the bytes. In the append row, 1,0,0,0 is the count, 1
// the kind, 1,0,'n' and 1,0,'d' the ids, and 2,0,0,0,7,8 the payload.
TEST(Effects, GoldenLists) {
  struct Case {
    const char* name;
    std::vector<PersistEffect> effects;
    Bytes wire;
  };
  const Case cases[] = {
      {"empty", {}, b({0, 0, 0, 0})},
      {"append",
       {PersistEffect::append("n", "d", b({7, 8}))},
       b({1, 0, 0, 0, 1, 1, 0, 'n', 1, 0, 'd', 2, 0, 0, 0, 7, 8})},
      {"replace then append",
       {PersistEffect::replace("nb", "p", b({9})), PersistEffect::append("nb", "p", b({}))},
       b({2, 0, 0, 0, 2, 2, 0, 'n', 'b', 1, 0, 'p', 1, 0, 0, 0, 9, 1, 2, 0, 'n', 'b', 1, 0, 'p', 0, 0, 0, 0})},
      {"delete writes no bytes",
       {PersistEffect{PersistEffect::Kind::Delete, "n", "d", b({1, 2, 3})}},
       b({1, 0, 0, 0, 3, 1, 0, 'n', 1, 0, 'd', 0, 0, 0, 0})},
      {"put blob", {PersistEffect::put_blob("n", "ab", b({5}))}, b({1, 0, 0, 0, 4, 1, 0, 'n', 2, 0, 'a', 'b', 1, 0, 0, 0, 5})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_effects(c.effects), c.wire) << c.name;
    auto back = decode_effects(c.wire);
    ASSERT_TRUE(back) << c.name;
    std::vector<PersistEffect> want = c.effects;
    for (auto& e : want) {
      // A delete is encoded with length 0 even if it held bytes, so the expected value must drop
      // them before the round trip is compared.
      if (e.kind == PersistEffect::Kind::Delete) e.bytes.clear();
    }
    EXPECT_EQ(*back, want) << c.name;
  }
}

// One bad effect discards the good ones before it too, so a caller never gets part of a list.
TEST(Effects, DecodeRefusesWholeList) {
  Bytes one_append = b({1, 0, 0, 0, 1, 1, 0, 'n', 1, 0, 'd', 0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes wire;
  };
  Bytes count_two = one_append;
  // Byte 0 is the low byte of the count, which now promises two effects where one follows.
  count_two[0] = 2;
  Bytes kind0 = b({2, 0, 0, 0, 1, 1, 0, 'n', 1, 0, 'd', 0, 0, 0, 0, 0, 1, 0, 'n', 1, 0, 'd', 0, 0, 0, 0});
  Bytes kind5 = kind0;
  // Index 15 is the second effect's kind: 4 bytes of count plus 11 bytes of the first effect come
  // before it.
  kind5[15] = 5;
  const Case cases[] = {
      {"empty", {}},
      {"three bytes", b({0, 0, 0})},
      {"count 2 holding one", count_two},
      {"kind 0 after a valid effect", kind0},
      {"kind 5 after a valid effect", kind5},
      {"missing kind", b({1, 0, 0, 0})},
      {"id past the end", b({1, 0, 0, 0, 1, 5, 0, 'n'})},
      {"bytes past the end", b({1, 0, 0, 0, 1, 1, 0, 'n', 1, 0, 'd', 9, 0, 0, 0, 1})},
      {"id not UTF-8", b({1, 0, 0, 0, 1, 1, 0, 0xff, 1, 0, 'd', 0, 0, 0, 0})},
      {"huge count, no bytes", b({0xff, 0xff, 0xff, 0xff})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_effects(c.wire)) << c.name;
}

// Decoding stops after the counted effects, so bytes behind them are no fault.
TEST(Effects, TrailingBytesIgnored) {
  Bytes wire = encode_effects({PersistEffect::append("n", "d", b({1}))});
  wire.push_back(0xAA);
  wire.push_back(0xBB);
  auto back = decode_effects(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 1u);
}

// An id's length has two bytes, so 65535 is the most it can state. Cutting the text to match keeps
// the following fields in place; writing 70000 characters with a wrapped length of 4464 would make
// the decoder read the rest as other fields.
TEST(Effects, LongIdsAreCut) {
  std::string id(70000, 'x');
  Bytes wire = encode_effects({PersistEffect::append(id, "d", {})});
  auto back = decode_effects(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].notebook.size(), 65535u);
}

// A record is a 4-byte length and that many bytes. The two records take 6 and 5 bytes, so 11 are
// used and the 3 stray ones are not. A zero length is a real, empty record, while a length
// reaching past the end stops the reading without a fault.
TEST(Effects, SplitLogTable) {
  struct Case {
    const char* name;
    Bytes log;
    std::vector<Bytes> records;
    std::uint64_t used;
  };
  Bytes two = log_record(str("ab"));
  Bytes r2 = log_record(str("c"));
  two.insert(two.end(), r2.begin(), r2.end());
  Bytes two_stray = two;
  two_stray.insert(two_stray.end(), {1, 2, 3});
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"length 5 with 2 bytes", b({5, 0, 0, 0, 1, 2}), {}, 0},
      {"two records and 3 stray bytes", two_stray, {str("ab"), str("c")}, two.size()},
      {"zero length alone", b({0, 0, 0, 0}), {Bytes()}, 4},
      {"three bytes", b({1, 2, 3}), {}, 0},
      {"huge length", b({0xff, 0xff, 0xff, 0xff, 1}), {}, 0},
  };
  for (const auto& c : cases) {
    SplitLog s = split_log(c.log);
    EXPECT_EQ(s.records, c.records) << c.name;
    EXPECT_EQ(s.used, c.used) << c.name;
    // The three functions must agree on where the complete records end, so the same rows are used
    // for each.
    EXPECT_EQ(log_used(c.log), c.used) << c.name;
    EXPECT_EQ(split_blobs(c.log), c.records) << c.name;
  }
}

TEST(Effects, LogRecord) {
  EXPECT_EQ(log_record({}), b({0, 0, 0, 0}));
  EXPECT_EQ(log_record(str("xyz")), b({3, 0, 0, 0, 'x', 'y', 'z'}));
}

// A blob's id is 64 lower-case hex digits and depends only on its bytes. The name check also takes
// upper case, but refuses 63 digits or a letter beyond f.
TEST(Effects, BlobIds) {
  EXPECT_EQ(blob_id({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(blob_id(str("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_blob_name(std::string(64, 'A')));
  EXPECT_TRUE(is_blob_name(blob_id({})));
  EXPECT_FALSE(is_blob_name(std::string(63, 'a')));
  EXPECT_FALSE(is_blob_name(std::string(64, 'g')));
}

// Removed and ignored tails share one code and differ only in the message, so the code alone does
// not tell whether the log was changed.
TEST(Effects, WarningJson) {
  struct Case {
    LoadWarning w;
    std::string json;
  };
  const Case cases[] = {
      {LoadWarning::truncated_removed("d1", 3),
       R"({"code":"truncated_log","doc":"d1","message":"3 trailing bytes of an interrupted write removed"})"},
      {LoadWarning::truncated_ignored("d1", 12),
       R"({"code":"truncated_log","doc":"d1","message":"12 trailing bytes of an interrupted write ignored"})"},
      {LoadWarning::blob_mismatch("blobs/00"),
       R"({"code":"blob_mismatch","doc":"blobs/00","message":"blobs/00 does not match its hash; skipped"})"},
      {LoadWarning::unknown_entry("x.txt"), R"({"code":"unknown_entry","doc":"x.txt","message":"ignored x.txt"})"},
      {LoadWarning::damaged_entry("docs/a.log"),
       R"({"code":"damaged_entry","doc":"docs/a.log","message":"docs/a.log is damaged; skipped"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.w.to_json().dump(), c.json);
}

}  // namespace
}  // namespace notes_core::effects
