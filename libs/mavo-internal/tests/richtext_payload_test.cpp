/*
 * Checks the byte format of a rich-text snapshot: what the encoder writes, what the decoder
 * accepts or refuses, and how style values that cover no text are redacted. Payloads come either
 * from fixed hex strings or from payload() and rows(), which lay out text, peer table and rows in
 * the order the reader takes them. decode() and encode() carry them through RichtextState, while
 * redact_dead_style_values works directly on the bytes. Error texts are compared in full in the
 * two error tables, so their wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/panic.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/richtext_state/snapshot.h"
#include "richtext_fixture.h"

namespace {

using mavo_common::MavoValue;
using mavo_internal::ContainerIdx;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::state::RichtextState;
using mavo_internal::state::StateSnapshotDecodeContext;
using mavo_internal::state::richtext_state::RichtextStateLoader;
using mavo_internal::state::richtext_state::snapshot::redact_dead_style_values;
using namespace richtext_fixture;

// Expects lowercase digits in pairs and skips spaces. For "6f" the first digit gives 6 and the
// second 6 * 16 + 15 = 111.
std::vector<std::uint8_t> hex(std::string_view s) {
  std::vector<std::uint8_t> out;
  unsigned v = 0;
  int n = 0;
  for (char c : s) {
    if (c == ' ') continue;
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (++n == 2) {
      out.push_back(static_cast<std::uint8_t>(v));
      v = 0;
      n = 0;
    }
  }
  return out;
}

// Writes lowercase pairs with single spaces, the same form as the constants below, so the strings
// can be compared directly.
std::string to_hex(const std::vector<std::uint8_t>& b) {
  std::string out;
  for (std::uint8_t x : b) out += fmt::format("{}{:02x}", out.empty() ? "" : " ", x);
  return out;
}

const mavo_internal::configure::Configure& configure() {
  static const mavo_internal::configure::Configure c;
  return c;
}

ContainerIdx text_idx() { return ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Text); }

// Runs both decoding stages and returns the error of whichever fails, so one table can cover the
// messages of both.
mavo_internal::state::Result<RichtextState> decode(const std::vector<std::uint8_t>& payload) {
  auto v = RichtextState::decode_value(payload);
  if (!v) return base::Err(std::move(v).error());
  return RichtextState::decode_snapshot_fast(text_idx(), *v, StateSnapshotDecodeContext{configure(), 1});
}

std::vector<std::uint8_t> encode(const RichtextState& s) {
  std::vector<std::uint8_t> out;
  s.encode_snapshot_fast(out);
  return out;
}

// Peer 1 typed "ab" (counters 0-1) and marked it bold as counter 2.
RichtextState worked_example() {
  base::AppendOnlyBytes arena;
  RichtextStateLoader l;
  static const MavoValue yes = MavoValue::from(true);
  // Both anchors share this op. It has lamport 2 and counter 2, directly after the two characters.
  auto op = style("bold", yes, 0x84, 2, 1, 2);
  // Chunks are pushed in document order, so the text must come between the two anchors to be
  // styled.
  l.push(RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::Start}));
  l.push(TextChunk::new_(arena.push_str("ab"), mavo_common::IdFull(1, 0, 0)));
  l.push(RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::End}));
  return RichtextState(text_idx(), configure().text_style_config, std::move(l));
}

// These strings pin the stored format. A change in the encoder that alters them also affects
// snapshots already written.
constexpr std::string_view kEmpty = "00 00 03 04 00 00 00 00 00 00";
constexpr std::string_view kWorked =
    "02 61 62 01 01 00 00 00 00 00 00 00 03 04 02 06 00 04 05 04 03 06 02 06 00 04 05 00 04 05 "
    "01 04 62 6f 6c 64 01 03 00 01 01 84";

TEST(RichtextPayload, FrozenBytesBothWays) {
  RichtextState empty(text_idx(), configure().text_style_config);
  EXPECT_EQ(to_hex(encode(empty)), kEmpty);
  auto e = decode(hex(kEmpty));
  ASSERT_TRUE(e) << e.error().to_string();
  // Checked straight after decoding, before other calls on the state, to show that decoding alone
  // does not load it.
  EXPECT_FALSE(e->is_loaded());
  EXPECT_TRUE(e->is_empty());

  const auto bytes = encode(worked_example());
  EXPECT_EQ(bytes.size(), 42u);
  EXPECT_EQ(to_hex(bytes), kWorked);
  auto w = decode(hex(kWorked));
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_FALSE(w->is_loaded());
  EXPECT_EQ(*w->get_value(), MavoValue::from("ab"));
  // The decoded state must write back exactly the bytes it was read from.
  EXPECT_EQ(to_hex(encode(*w)), kWorked);
  // get_value() gives only the plain text, so the bold mark is compared through the rich-text
  // value.
  EXPECT_EQ(w->inner().get_richtext_value(), worked_example().inner().get_richtext_value());
}

using mavo_internal::state::richtext_state::snapshot::EncodedMark;
using mavo_internal::state::richtext_state::snapshot::EncodedText;
using mavo_internal::state::richtext_state::snapshot::EncodedTextSpan;

// text, peer table, rows.
std::vector<std::uint8_t> payload(std::string_view text, std::vector<std::uint64_t> peers, const EncodedText& t) {
  std::vector<std::uint8_t> out;
  // The writer, the peer table and the rows all append to the same buffer, so the order of these
  // calls is the layout.
  base::compact::Writer w(out);
  w.write_str(text);
  mavo_internal::state::encode_peer_table(out, peers);
  auto body = t.encode();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A span is peer index, counter, a lamport column and a length. Length 0 is a style start, -1 a
// style end and a positive number a text run. The number of marks is given separately from the
// spans so that cases can supply too few or too many for their starts.
EncodedText rows(std::vector<EncodedTextSpan> spans, std::size_t marks = 0) {
  EncodedText t;
  t.spans = std::move(spans);
  t.keys = {"bold"};
  static const MavoValue yes = MavoValue::from(true);
  for (std::size_t i = 0; i < marks; ++i) t.marks.push_back(EncodedMark{0, yes, 0x84});
  return t;
}

// Wraps the inner message in the two outer layers that the reader adds to a failure in the fields.
std::string fields(std::string_view what) {
  return "Decode richtext state failed: invalid spans: Decode error: (Decode richtext fields failed: " +
         std::string(what) + ")";
}

TEST(RichtextPayload, ReaderErrors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // Nine characters are three hex pairs with their spaces, the length and the two letters of "ab".
  // The rows that remain still cover 2 characters, so "abc" is left partly uncovered and "a" is
  // overrun.
  const std::string worked_tail = std::string(kWorked.substr(9));
  EncodedText bad_key = rows({{0, 2, 0, 0}, {0, 3, 0, -1}}, 1);
  // The table has one key, so index 1 is just past its end. The rows form a proper start and end
  // pair, which leaves the key as the only fault.
  bad_key.marks[0].key_idx = 1;
  // The cases follow the layout from text through peers and fields to single rows. The row cases
  // otherwise use matching text and valid peers, so that the intended check is the one that
  // answers.
  const Case cases[] = {
      {hex("03 61 62 63" + worked_tail), "Decode richtext state failed: text value not fully covered"},
      {hex("01 61" + worked_tail), "Decode richtext state failed: text span exceeds value length"},
      {hex(""), "Decode list value failed"},
      {hex("02 61"), "Decode list value failed"},
      {hex("01 ff 00"), "Decode list value failed"},
      {hex("00"), "Decode richtext state failed: invalid peer table length"},
      {hex("00 02 00"), "Decode richtext state failed: truncated peer table"},
      {hex("00 00 02"), fields("invalid field count")},
      {hex("00 00 03 03 00 00 00 00 00"), fields("`row table has 3 columns, 4 needed` during columnar decoding")},
      {hex("00 00 03 04 00 00 00 00 00 00 00"), fields("trailing bytes")},
      {hex("00 00 03 04 00 00 00 00 00 01 02 00 00 00"),
       "Decode richtext state failed: invalid spans: Decode error: (Decode richtext mark failed: invalid field count)"},
      {payload("", {1}, rows({{0, 2, 0, 0}})), "Decode richtext state failed: missing style mark"},
      {payload("", {1}, rows({}, 1)), "Decode richtext state failed: unused style mark"},
      {payload("a", {1}, rows({{1, 0, 0, 1}})), "Decode richtext state failed: peer index out of range"},
      {payload("a", {1}, rows({{0, -1, 0, 1}})), "Decode richtext state failed: negative counter"},
      {payload("a", {1}, rows({{0, 0, -1, 1}})), "Decode richtext state failed: negative lamport"},
      {payload("a", {1}, rows({{0, 2147483647, 1, 1}})), "Decode richtext state failed: lamport overflow"},
      {payload("a", {1}, rows({{0, 0, 0, -2}})), "Decode richtext state failed: invalid text span length"},
      {payload("", {1}, bad_key), "Decode richtext state failed: style key index out of range"},
      // The redaction refuses a repeated start, so the reader does too.
      {payload("", {1}, rows({{0, 2, 0, 0}, {0, 2, 0, 0}}, 2)), "Decode richtext state failed: duplicated style start"},
  };
  for (const Case& c : cases) {
    auto r = decode(c.bytes);
    ASSERT_FALSE(r) << to_hex(c.bytes);
    EXPECT_EQ(r.error().text(), c.message) << to_hex(c.bytes);
  }
}

TEST(RichtextPayload, RedactionErrors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // The redaction parses the payload itself and reports under its own prefix, so the defects are
  // tried again here. A style start at 2147483647 overflows because its end would carry the next
  // counter.
  const Case cases[] = {
      {hex("05 61"), "Redact dead style values failed: invalid text value"},
      {hex("00 01"), "Redact dead style values failed: truncated peer table"},
      {hex("00 00 02"),
       "Redact dead style values failed: invalid spans: Decode error: (Decode richtext fields failed: invalid field count)"},
      {payload("", {1}, rows({{0, 2, 0, 0}, {0, 4, 0, 0}}, 1)), "Redact dead style values failed: missing style mark"},
      {payload("", {1}, rows({{0, 2147483647, 0, 0}}, 1)), "Redact dead style values failed: counter overflow"},
      {payload("", {1}, rows({{0, 2, 0, 0}, {0, 2, 0, 0}}, 2)), "Redact dead style values failed: duplicated style start"},
      {payload("", {1}, rows({{0, 2, 0, 0}, {0, 0, 0, -3}}, 1)), "Redact dead style values failed: invalid text span length"},
      {payload("", {1}, rows({{3, 2, 0, 0}, {3, 3, 0, -1}}, 1)), "Redact dead style values failed: peer index out of range"},
      {payload("", {1}, rows({}, 1)), "Redact dead style values failed: unused style mark"},
  };
  for (const Case& c : cases) {
    // A null filter places no limit on which style ids may be redacted.
    auto r = redact_dead_style_values(c.bytes, nullptr);
    ASSERT_FALSE(r) << to_hex(c.bytes);
    EXPECT_EQ(r.error().text(), c.message) << to_hex(c.bytes);
  }
}

TEST(RichtextPayload, RedactionOfDeadStyles) {
  auto worked = redact_dead_style_values(hex(kWorked), nullptr);
  ASSERT_TRUE(worked);
  // The call succeeds but holds no value, which means there was nothing to redact. Here the style
  // still covers "ab".
  EXPECT_FALSE(*worked);
  EXPECT_FALSE(*redact_dead_style_values(payload("ab", {1}, rows({{0, 0, 0, 2}})), nullptr));

  for (std::uint8_t info : {std::uint8_t{0x84}, std::uint8_t{0x86}}) {
    // The start and end stand side by side behind the text, so the style covers nothing.
    EncodedText t = rows({{0, 0, 0, 2}, {0, 2, 0, 0}, {0, 3, 0, -1}}, 1);
    t.marks[0].info = info;
    const auto bytes = payload("ab", {1}, t);
    auto r = redact_dead_style_values(bytes, nullptr);
    ASSERT_TRUE(r) << r.error().text();
    // With this info byte the same empty style is left alone. The loop has to go on here, since
    // there is no result to read below.
    if (info == 0x86) {
      EXPECT_FALSE(*r);
      continue;
    }
    ASSERT_TRUE(*r);
    // Peer index 0 resolves to peer 1 and the start row has counter 2, hence ID(1, 2).
    EXPECT_EQ((*r)->ids, (std::vector<mavo_common::ID>{mavo_common::ID(1, 2)}));
    // Only the value becomes null. Rows, key and info byte stay as they were, so the anchors and
    // their ids survive.
    EncodedText want = t;
    want.marks[0].value = MavoValue();
    EXPECT_EQ(to_hex((*r)->payload), to_hex(payload("ab", {1}, want)));
    // A filter without the style leaves it alone.
    mavo_internal::state::richtext_state::snapshot::IdSet other;
    other.insert(mavo_common::ID(1, 9));
    EXPECT_FALSE(*redact_dead_style_values(bytes, &other));
  }
}

// A peer's delete can take a style's start and keep its end: the engine's
// own snapshot of such a text must load, redact and round-trip.
TEST(RichtextPayload, AnEndWithoutItsStart) {
  base::AppendOnlyBytes arena;
  RichtextStateLoader l;
  l.push(TextChunk::new_(arena.push_str("ab"), mavo_common::IdFull(1, 0, 0)));
  // The end of a style from peer 2 with counter 5, pushed without any start before it.
  l.push(RichtextStateChunk(RichtextStateChunk::Style{style("bold", MavoValue::from(std::int64_t{1}), 0x84, 7, 2, 5), AnchorType::End}));
  RichtextState s(text_idx(), configure().text_style_config, std::move(l));
  const auto bytes = encode(s);
  auto back = decode(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back->get_value(), MavoValue::from("ab"));
  EXPECT_EQ(to_hex(encode(*back)), to_hex(bytes));
  // Two characters and the lone end anchor, which still takes up an entity.
  EXPECT_EQ(back->len_entity(), 3u);
  // A map that was never created and an empty one both mean that the lone end styles nothing.
  EXPECT_TRUE(back->inner().style_ranges() == nullptr || back->inner().style_ranges()->iter().empty());
  EXPECT_TRUE(redact_dead_style_values(bytes, nullptr));

  // Beside a live style as well.
  EncodedText t = rows({{0, 0, 0, 2}, {0, 2, 0, 0}, {0, 9, 0, -1}, {0, 3, 0, -1}}, 1);
  const auto mixed = payload("ab", {1}, t);
  auto r = redact_dead_style_values(mixed, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(decode(mixed));
}

// Run-length columns may only claim the rows the payload can justify.
TEST(RichtextPayload, RowsBoundedBeforeAllocating) {
  // Three lone ends without text decode well, so in the second half it is the number of rows that
  // is refused and not their kind.
  EncodedText few = rows({});
  for (int i = 0; i < 3; ++i) few.spans.push_back({0, 1, 0, -1});
  EXPECT_TRUE(decode(payload("", {1}, few)));

  // Four columns, each a run of 2^22 rows of end anchors.
  std::vector<std::uint8_t> body;
  base::compact::Writer w(body);
  w.write_len(3);
  std::vector<std::vector<std::uint8_t>> cols;
  const std::uint64_t n = std::uint64_t{1} << 22;
  // Each column holds one first value and then n - 1 repeats, 4194304 rows in all, from only a few
  // bytes. Together they repeat the row {0, 1, 0, -1} used above.
  for (std::int64_t first : {0, 1, 0, -1}) {
    std::vector<std::uint8_t> c;
    base::compact::Writer cw(c);
    cw.write_i64(-1);
    cw.write_i64(first);
    cw.write_i64(static_cast<std::int64_t>(n - 1));
    cw.write_i64(0);
    cols.push_back(std::move(c));
  }
  base::columnar::write_row_table(w, cols);
  // The key and mark lists are both empty and complete the three fields announced at the start.
  w.write_len(0);
  w.write_len(0);
  std::vector<std::uint8_t> bytes = hex("00 01 01 00 00 00 00 00 00 00");
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto r = decode(bytes);
  ASSERT_FALSE(r);
  // Drops the closing parenthesis and compares only the beginning, because the inner message is
  // left open. Searching back from position 0 can match nowhere but at the start.
  EXPECT_EQ(r.error().text().rfind(fields("").substr(0, fields("").size() - 1), 0), 0u) << r.error().text();
}

}  // namespace
