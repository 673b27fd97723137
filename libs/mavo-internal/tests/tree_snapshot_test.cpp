// The tree payload: golden bytes, refused input, resorting, and round trips.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/encoding/arena.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/tree_state/snapshot.h"

namespace {

using mavo_common::ContainerType;
using mavo_common::IdFull;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::ContainerIdx;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::TreeState;
using mavo_internal::state::tree_state::snapshot::EncodedTree;
using mavo_internal::state::tree_state::snapshot::EncodedTreeNode;
using mavo_internal::state::tree_state::snapshot::EncodedTreeNodeId;
using Bytes = std::vector<std::uint8_t>;

// Shared by encoder and decoder calls below, because the payload bytes are decoded against an
// index the caller supplies.
const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::Tree);

// Two lower-case digits per byte, high nibble first: 0x4F gives "4f". Leading zeros are kept, so
// byte boundaries stay aligned in the golden strings.
std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

Bytes encode(const TreeState& t) {
  Bytes out;
  t.encode_snapshot_fast(out);
  return out;
}

Bytes positions(std::vector<Bytes> keys) {
  // The spans only view the keys. The by-value parameter owns the bytes and outlives the encode
  // call, so nothing dangles.
  std::vector<std::span<const std::uint8_t>> spans(keys.begin(), keys.end());
  return mavo_internal::encoding::arena::PositionArena::from_positions(spans).encode();
}

// Builds a payload by hand, so a test can hold rows that TreeState itself would not write. The
// peer table has to come first: the peer indexes in the record refer to it.
Bytes payload(const std::vector<PeerID>& peers, const EncodedTree& t) {
  Bytes out;
  mavo_internal::state::encode_peer_table(out, peers);
  t.serialize(out);
  return out;
}

// Two nodes of peer 7: A at the top, B under A.
EncodedTree two_nodes() {
  EncodedTree t;
  t.node_ids = {{0, 0}, {0, 1}};
  // A parent_ref of 0 means the top level, and row n is written as n + 2. B's 2 therefore names
  // row 0, which is A; 3 would be B itself, and 4 is past the end of two rows. The last field
  // picks the key, so A takes {0x80} and B takes {0x90, 0x80}.
  t.nodes = {{0, 0, 0, 0, 0}, {2, 0, 1, 0, 1}};
  t.positions = positions({{0x80}, {0x90, 0x80}});
  return t;
}

TEST(TreePayload, EmptyTree) {
  const Bytes bytes = encode(TreeState(kIdx, 1));
  // A tree without nodes still writes a peer table and a full record. Zero bytes are not a valid
  // payload, as the first refused case shows.
  EXPECT_EQ(hex(bytes), "0004020000050000000001000501020001000" "0");
  auto back = TreeState::decode_payload(kIdx, bytes, 1);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->is_state_empty());
}

TEST(TreePayload, PinnedBytes) {
  TreeState t(kIdx, 1);
  const TreeID a(7, 0), b(7, 1), c(9, 0);
  ASSERT_TRUE(t.mov(a, TreeParentId::Root(), IdFull(7, 3, 0), FractionalIndex(), true));
  // B is placed without a key; the check after decoding expects the default index for it.
  ASSERT_TRUE(t.mov(b, TreeParentId::Node(a), IdFull(7, 4, 1), std::nullopt, true));
  ASSERT_TRUE(t.mov(c, TreeParentId::Root(), IdFull(9, 5, 0),
                    FractionalIndex::from_bytes({0x90, 0x80}), true));
  // The op comes from peer 7 while the node belongs to peer 9, so a decoder that mixed up the two
  // peer columns would fail the last_move_id check.
  ASSERT_TRUE(t.mov(c, TreeParentId::Deleted(), IdFull(7, 6, 2), std::nullopt, true));
  const Bytes bytes = encode(t);
  // The same bytes in every build.
  EXPECT_EQ(hex(bytes),
            "02070000000000000009000000000000000402040400010204050002010504050004010206000401000402040506000204030000000901020201000301018000");
  auto back = TreeState::decode_payload(kIdx, bytes, 1);
  ASSERT_TRUE(back.has_value());
  // Encoding the decoded tree again covers whatever the payload stores, including fields the
  // checks below don't read.
  EXPECT_EQ(encode(*back), bytes);
  EXPECT_EQ(back->get_node(b)->position, FractionalIndex());  // placed without one
  EXPECT_EQ(back->get_node(c)->parent, TreeParentId::Deleted());
  EXPECT_EQ(back->get_node(c)->last_move_id, IdFull(7, 6, 2));
}

TEST(TreePayload, RefusedInput) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // Each case starts from a fresh valid payload and spoils one thing, so the error text can be
  // tied to a single check.
  auto with = [](auto&& edit) {
    EncodedTree t = two_nodes();
    std::vector<PeerID> peers{7};
    edit(t, peers);
    return payload(peers, t);
  };
  const std::string pre = "Decode tree state failed: ";
  const Case cases[] = {
      {"no bytes", {}, pre + "invalid peer table length"},
      {"short peer table", Bytes{0x02, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7}, pre + "truncated peer table"},
      {"no record", Bytes{0x00}, pre + "invalid metadata: Hit the end of buffer, expected more data"},
      {"three fields", Bytes{0x00, 0x03},
       pre + "invalid metadata: `record has 3 fields, 4 needed` during columnar decoding"},
      {"run claiming a million rows",
       [&] {
         // An empty peer table, then the record with its four fields and the two columns of the id
         // table.
         Bytes b{0x00, 0x04, 0x02};
         // A delta run of 2^20 rows for peer_idx, in four bytes.
         b.insert(b.end(), {0x04, 0x80, 0x80, 0x80, 0x01});
         b.insert(b.end(), {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
         return b;
       }(),
       pre + "invalid metadata: `column holds 1048576 rows, more than the 0 expected` during rle decoding"},
      {"fewer ids than nodes", with([](EncodedTree& t, auto&) { t.node_ids.pop_back(); }),
       pre + "node id/node length mismatch"},
      // The key column bounds the rows of the others.
      {"more ids than keys", with([](EncodedTree& t, auto&) { t.node_ids.push_back({0, 2}); }),
       pre + "invalid metadata: `column holds 3 rows, more than the 2 expected` during rle decoding"},
      {"node peer", with([](EncodedTree& t, auto&) { t.node_ids[1].peer_idx = 1; }), pre + "peer index out of range"},
      {"node counter", with([](EncodedTree& t, auto&) { t.node_ids[1].counter = -1; }), pre + "negative counter"},
      {"repeated node", with([](EncodedTree& t, auto&) { t.node_ids[1].counter = 0; }), pre + "duplicate node id"},
      {"parent row", with([](EncodedTree& t, auto&) { t.nodes[1].parent_ref = 4; }), pre + "parent index out of range"},
      {"op peer", with([](EncodedTree& t, auto&) { t.nodes[0].last_move_peer_idx = 1; }), pre + "peer index out of range"},
      {"op lamport", with([](EncodedTree& t, auto&) { t.nodes[0].last_move_lamport_delta = -1; }), pre + "negative lamport"},
      {"op counter", with([](EncodedTree& t, auto&) { t.nodes[0].last_move_counter = -2; }), pre + "negative counter"},
      {"key index", with([](EncodedTree& t, auto&) { t.nodes[1].position_idx = 2; }), pre + "fractional index out of range"},
      {"own parent", with([](EncodedTree& t, auto&) { t.nodes[1].parent_ref = 3; }), pre + "parent cycle"},
      {"two-node loop",
       with([](EncodedTree& t, auto&) { t.nodes[0].parent_ref = 3; }), pre + "parent cycle"},
      {"bad arena", with([](EncodedTree& t, auto&) { t.positions = {0x01, 0x02, 0x00, 0x01, 0x02}; }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = TreeState::decode_payload(kIdx, c.bytes, 1);
    // Must be an ASSERT: error() may not be called on a result that holds a value. It ends the
    // whole test, and the trace above names the case.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), mavo_common::error::MavoError::Kind::DecodeError);
    // Only the start of the text is compared. An empty expected text, as in the arena case,
    // matches any message and leaves just the kind to be checked.
    EXPECT_EQ(r.error().text().substr(0, c.text.size()), c.text) << r.error().text();
  }
}

TEST(TreePayload, ForeignRowOrders) {
  // Siblings out of order are sorted back.
  EncodedTree t = two_nodes();
  t.node_ids = {{0, 0}, {0, 1}, {0, 2}};
  // The first row takes key 1, {0x90, 0x80}, and the second takes key 0, {0x80}, so the second
  // sorts first. The third row's 2 still means row 0 as received, so parents must be resolved by
  // incoming row, not by sorted place.
  t.nodes = {{0, 0, 0, 0, 1}, {0, 0, 1, 0, 0}, {2, 0, 2, 0, 0}};
  auto r = TreeState::decode_payload(kIdx, payload({7}, t), 1);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->get_index_by_tree_id(TreeID(7, 1)), 0u);
  EXPECT_EQ(r->get_index_by_tree_id(TreeID(7, 0)), 1u);
  // What it writes back reads back the same.
  const Bytes again = encode(*r);
  auto r2 = TreeState::decode_payload(kIdx, again, 1);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(encode(*r2), again);
  // A node whose parent row holds the deleted-root id is deleted.
  EncodedTree d = two_nodes();
  // Row 0 now uses peer index 1, which is why the peer table gains UINT64_MAX. Row 1 still points
  // at row 0 and so becomes a child of Deleted.
  d.node_ids[0] = {1, 2147483647};
  auto rd = TreeState::decode_payload(kIdx, payload({7, UINT64_MAX}, d), 1);
  ASSERT_TRUE(rd.has_value()) << rd.error().to_string();
  EXPECT_EQ(rd->get_node(TreeID(7, 1))->parent, TreeParentId::Deleted());
  // Equal keys from one (lamport, peer): ordered by id, and read back.
  EncodedTree e = two_nodes();
  e.nodes = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  // Key, lamport and peer all tie, leaving the node id to decide. Counter 1 goes before counter 5,
  // the reverse of the row order.
  e.node_ids = {{0, 5}, {0, 1}};
  auto re = TreeState::decode_payload(kIdx, payload({7}, e), 1);
  ASSERT_TRUE(re.has_value()) << re.error().to_string();
  EXPECT_EQ(re->get_index_by_tree_id(TreeID(7, 1)), 0u);
  auto re2 = TreeState::decode_payload(kIdx, encode(*re), 1);
  ASSERT_TRUE(re2.has_value());
  EXPECT_EQ(encode(*re2), encode(*re));
}

TEST(TreePayload, RoundTripsRandomTrees) {
  // The fixed seed repeats the same trees on each run. The generator lives outside the loop, so
  // rounds continue its sequence instead of repeating one tree.
  std::mt19937_64 rng(3);
  for (int round = 0; round < 40; ++round) {
    TreeState t(kIdx, 1);
    std::vector<TreeID> ids;
    std::uint32_t lamport = 0;
    for (int k = 0; k < 60; ++k) {
      // About two moves in three create a node; the rest move a known one. Using k as the counter
      // keeps new ids distinct.
      TreeID target = ids.empty() || rng() % 3 ? TreeID(rng() % 4, static_cast<std::int32_t>(k)) : ids[rng() % ids.size()];
      TreeParentId parent = TreeParentId::Root();
      const auto pick = rng() % 5;
      if (pick == 0) parent = TreeParentId::Deleted();
      // A pick of 1 stays at the root, as does 2 to 4 while no node exists yet.
      if (pick >= 2 && !ids.empty()) parent = TreeParentId::Node(ids[rng() % ids.size()]);
      std::optional<FractionalIndex> key;
      // Only eight keys are possible, so siblings often share one and the tie-breaking order gets
      // exercised. One move in four has no key.
      if (rng() % 4) key = FractionalIndex::from_bytes({static_cast<std::uint8_t>(0x70 + rng() % 8), 0x80});
      // Checked moves that would form a cycle fail and are skipped. Only placed nodes enter ids,
      // so a chosen parent is known to the tree.
      if (t.mov(target, parent, IdFull(rng() % 3, ++lamport, k), key, true) &&
          std::find(ids.begin(), ids.end(), target) == ids.end()) {
        ids.push_back(target);
      }
    }
    const Bytes bytes = encode(t);
    auto back = TreeState::decode_payload(kIdx, bytes, 1);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    ASSERT_EQ(encode(*back), bytes);
    // Equal bytes alone would not reveal data that encode drops, since the second encode would
    // drop it too. The value and node count are compared with the source tree for that reason.
    ASSERT_EQ(back->get_value(), t.get_value());
    ASSERT_EQ(back->nodes().size(), t.nodes().size());
  }
}

}  // namespace
