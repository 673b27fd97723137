// The movable-list payload: golden bytes, identity, and refused input.
#include <gtest/gtest.h>

#include "mavo_internal/configure.h"
#include "mavo_internal/state/movable_list_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using namespace mavo_internal::state::movable_list_state;
using Bytes = std::vector<std::uint8_t>;

// Decoded states get the same index as the one encoded, since the payload is decoded into an index
// the caller supplies.
const ContainerIdx kIdx = ContainerIdx::from_index_and_type(2, mavo_common::ContainerType::MovableList);

Bytes encode(const MovableListState& s) {
  Bytes out;
  s.encode_snapshot_fast(out);
  return out;
}

// Values are decoded first and their result is handed to the second stage. An error from either
// stage comes back the same way, so a test case need not know which stage refuses its bytes.
Result<MovableListState> decode(const Bytes& b) {
  auto v = MovableListState::decode_value(b);
  if (!v) return base::Err(std::move(v).error());
  configure::Configure cfg;
  return MovableListState::decode_snapshot_fast(kIdx, std::move(*v), {cfg, 0});
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A column: its length, then its bytes.
Bytes col(Bytes b) {
  // The length is written as one byte, so a test column must stay short; one of 256 bytes would be
  // written with length 0.
  Bytes out = {static_cast<std::uint8_t>(b.size())};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

const Bytes kPeers = {0x02, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
const Bytes kValues = {0x02, 0x04, 0x01, 'Y', 0x04, 0x01, 'X'};

// The defaults describe the state that moved_list builds. Error cases change a column or two and
// leave the rest valid, so that the intended check is the one that fails.
struct Columns {
  Bytes invisible = {0x05, 0x02, 0x01, 0x00};  // [1, 0, 0]
  // The last row is false because X has element id (5, 0) but sits at position (6, 5). Only such
  // rows take an id from elem_peer and elem_lamport, which therefore hold one row.
  Bytes elem_is_pos = {0x00, 0x02, 0x01};       // [T, T, F]
  Bytes set_is_elem = {0x00, 0x03};             // [T, T, T]
  Bytes item_peer = {0x04, 0x00, 0x01, 0x02};   // [0, 0, 1]
  Bytes item_counter = {0x05, 0x00, 0x02, 0x08};  // [0, 1, 5]
  // Zero in all rows although the lamports are 0, 1 and 5: in this list each position's lamport
  // equals its counter.
  Bytes item_lamport = {0x06, 0x00};            // [0, 0, 0]
  Bytes elem_peer = {0x01, 0x00};               // [0]
  Bytes elem_lamport = {0x01, 0x00};            // [0]
  // Empty because set_is_elem is true for all rows, so no value id has to be written out.
  Bytes set_peer = {};
  Bytes set_lamport = {};

  // The order is fixed: values, peers, the number of tables, then four tables that each start with
  // their number of columns, 3, 3, 2 and 2. Adding a column means raising the count in front of
  // its table.
  Bytes payload(const Bytes& values = kValues, const Bytes& peers = kPeers) const {
    return cat({values, peers, {0x04, 0x03}, col(invisible), col(elem_is_pos), col(set_is_elem), {0x03},
                col(item_peer), col(item_counter), col(item_lamport), {0x02}, col(elem_peer),
                col(elem_lamport), {0x02}, col(set_peer), col(set_lamport)});
  }
};

// [dead (5, 0), Y at (5, 1), X at (6, 5)]: X, inserted at (5, 0), moved to
// the end by peer 6.
MovableListState moved_list() {
  SharedArena arena;
  MovableListState s(kIdx);
  delta::MovableListInnerDelta d;
  d.list.insert(delta::seq::IdFullVec{IdFull(5, 0, 0), IdFull(5, 1, 1)});
  d.elements.insert_or_assign(*CompactIdLp::try_from(IdLp(5, 0)),
                              delta::ElementDelta{IdLp(5, 0), MavoValue::from("X"), true, IdLp(5, 0)});
  d.elements.insert_or_assign(*CompactIdLp::try_from(IdLp(5, 1)),
                              delta::ElementDelta{IdLp(5, 1), MavoValue::from("Y"), true, IdLp(5, 1)});
  EXPECT_TRUE(s.apply_diff(InternalDiff::MovableList(std::move(d)), {arena, DiffMode::Import}));
  delta::MovableListInnerDelta mv;
  // Both old positions are retained and none is deleted, so the position X leaves stays in the
  // list as a dead one.
  mv.list.retain(2).insert(delta::seq::IdFullVec{IdFull(6, 5, 5)});
  // No new value and no value id: X keeps both from the first diff and only its position changes.
  mv.elements.insert_or_assign(*CompactIdLp::try_from(IdLp(5, 0)),
                               delta::ElementDelta{IdLp(6, 5), MavoValue(), false, std::nullopt});
  EXPECT_TRUE(s.apply_diff(InternalDiff::MovableList(std::move(mv)), {arena, DiffMode::Import}));
  return s;
}

TEST(MovableListPayload, GoldenBytesAndIdentity) {
  const Bytes golden = Columns().payload();
  EXPECT_EQ(encode(moved_list()), golden);
  auto back = decode(golden);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->iter(), (std::vector<MavoValue>{MavoValue::from("Y"), MavoValue::from("X")}));
  EXPECT_EQ(back->include_dead_len(), 3u);
  // Encoding the decoded state again shows that decoding kept everything the format stores, dead
  // position included.
  EXPECT_EQ(encode(*back), golden);
  // An empty list: no values, no peers, the sentinel row only.
  const Bytes empty = {0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00,
                       0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(encode(MovableListState(kIdx)), empty);
  auto e = decode(empty);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_TRUE(e->is_state_empty());
}

TEST(MovableListPayload, Errors) {
  const std::string ctx = "Decode movable list state failed: ";
  struct Case {
    Bytes bytes;
    std::string text;
  };
  std::vector<Case> cases;
  // Three values but rows for two elements, so one value is left over after the last row.
  cases.push_back({Columns().payload({0x03, 0x04, 0x01, 'Y', 0x04, 0x01, 'X', 0x00}), "unused list value"});
  // More element rows than values: refused by the row bound before any row is read.
  cases.push_back({Columns().payload({0x01, 0x04, 0x01, 'Y'}),
                   "invalid item: `column holds 3 rows, more than the 2 expected` during rle decoding"});
  {
    Columns c;
    // Two rows where elem_is_pos has a single false entry, so the second id is never asked for.
    c.elem_peer = {0x04, 0x00};
    c.elem_lamport = {0x04, 0x00};
    cases.push_back({c.payload(), "unused element id"});
  }
  {
    Columns c;
    // There are two peers, so 1 is the greatest valid index.
    c.item_peer = {0x04, 0x00, 0x01, 0x04};  // [0, 0, 2]
    cases.push_back({c.payload(), "peer index out of range"});
  }
  {
    Columns c;
    c.item_counter = {0x04, 0x00, 0x01, 0x0A};  // [0, 0, 5]: Y sits at the dead position's id
    cases.push_back({c.payload(), "repeated position id"});
  }
  {
    Columns c;
    c.elem_lamport = {0x01, 0x02};  // X's element id is Y's
    cases.push_back({c.payload(), "repeated element id"});
  }
  {
    Columns c;
    c.elem_lamport = {0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x1F};
    cases.push_back({c.payload(), "element id without a compact form"});
  }
  {
    Bytes peers = kPeers;
    // Index 0 is left alone, and the next eight bytes become all ones, which makes one peer id the
    // largest 64-bit number.
    for (int i = 1; i <= 8; ++i) peers[static_cast<std::size_t>(i)] = 0xFF;
    cases.push_back({Columns().payload(kValues, peers), "empty position id"});
  }
  {
    Columns c;
    // One dead and two live positions use up the three ids, so the extra dead one finds none.
    c.invisible = {0x05, 0x02, 0x01, 0x02};  // [1, 0, 1]: one more dead position than ids
    cases.push_back({c.payload(), "missing invisible list item id"});
  }
  {
    Columns c;
    // Too large for a 32-bit lamport, so the conversion itself fails, before the question of a
    // compact form comes up.
    c.elem_lamport = {0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x3F};  // 2^33 - 1
    cases.push_back({c.payload(), "invalid element id: 8589934591 cannot be safely converted from i128"});
  }
  {
    Columns c;
    // The row limit is the number of values plus the sentinel row: two values allow 3 rows, and
    // the payload above with one value allows 2.
    c.invisible = {0x7E, 0x00};  // a run of 63 rows for three values
    cases.push_back({c.payload(), "invalid item: `column holds 63 rows, more than the 3 expected` during rle decoding"});
  }
  cases.push_back({cat({kValues, kPeers, {0x03}}), "invalid metadata: `record has 3 tables, 4 needed` during columnar decoding"});
  for (const auto& c : cases) {
    auto s = decode(c.bytes);
    ASSERT_FALSE(s) << c.text;
    // The whole message is compared, so a change of wording in the decoder needs a matching change
    // here.
    EXPECT_EQ(s.error().to_string(), MavoError::DecodeError(ctx + c.text).to_string());
  }
  // Dead positions, which compress without bound, stop at the payload's limit.
  Columns c;
  c.invisible = {0x05, 0xFE, 0xFF, 0xFF, 0x0F, 0x01, 0x00};
  c.item_peer = {0xFE, 0xFF, 0xFF, 0x0F, 0x00};
  auto big = decode(c.payload());
  ASSERT_FALSE(big);
  // Looks for a part of the message only, unlike the cases above.
  EXPECT_NE(big.error().to_string().find("invalid invisible list item id"), std::string::npos)
      << big.error().to_string();
}

}  // namespace
