/*
 * Writes a tree state as a compact columnar snapshot and rebuilds it from one. Encoding lists the
 * nodes under Root and then those under Deleted, gives each a row number, and replaces peers,
 * parents and positions by indexes into a peer table, the rows and a sorted position arena.
 * Decoding reads the parts in the order they were written, checks the indexes before following
 * them, rejects parent loops, and only then pushes the rows into a new state with siblings in
 * ascending order.
 */
#include "mavo_internal/state/tree_state/snapshot.h"

#include <algorithm>
#include <string>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_internal/encoding/arena.h"
#include "mavo_internal/state/snapshot_columns.h"
#include "mavo_internal/state/snapshot_helpers.h"

namespace mavo_internal::state::tree_state {

namespace {

constexpr std::string_view kContext = "Decode tree state failed";
// The id table, the node table, the position bytes and the reserved bytes.
constexpr std::size_t kFieldCount = 4;

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

// Prefixes the context, giving for example "Decode tree state failed: parent cycle".
MavoError decode_error(std::string_view problem) {
  std::string s(kContext);
  s += ": ";
  s += problem;
  return state_decode_error(std::move(s));
}

MavoError metadata_error(const base::columnar::ColumnarError& e) {
  return decode_error("invalid metadata: " + columnar_error_text(e));
}

// The record as it stands in the payload: the columns, not yet read.
struct RawRecord {
  // These spans, like those below, point into the payload, so its bytes must outlive the record.
  std::vector<std::span<const std::uint8_t>> id_cols;
  std::vector<std::span<const std::uint8_t>> node_cols;
  std::span<const std::uint8_t> positions;
};

// Must follow the order in which EncodedTree::serialize writes: header, a table of 2 columns, a
// table of 5, positions, reserved. The first failure ends the read.
base::columnar::ColumnResult<RawRecord> read_record(std::span<const std::uint8_t> bytes) {
  base::compact::Reader r(bytes);
  RawRecord rec;
  auto fields = base::columnar::read_record_header(r, kFieldCount);
  if (!fields) return base::Err(std::move(fields).error());
  auto ids = base::columnar::read_row_table(r, 2);
  if (!ids) return base::Err(std::move(ids).error());
  rec.id_cols = std::move(*ids);
  auto nodes = base::columnar::read_row_table(r, 5);
  if (!nodes) return base::Err(std::move(nodes).error());
  rec.node_cols = std::move(*nodes);
  auto positions = r.read_bytes();
  if (!positions) return base::Err(base::columnar::detail::column_error(positions.error()));
  rec.positions = *positions;
  // Read so that a record cut short here fails; the content is not used.
  auto reserved = r.read_bytes();
  if (!reserved) return base::Err(base::columnar::detail::column_error(reserved.error()));
  return rec;
}

// Every row's parent chain must end at Root or Deleted: a loop would never
// end a walk up the tree. Rows name their parent by row.
bool parents_reach_a_root(const std::vector<snapshot::DecodedTreeNode>& rows,
                          const std::vector<std::uint64_t>& parent_refs) {
  // Unvisited, on the chain being walked now, and known to end at a root.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> mark(rows.size(), kUnseen);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < rows.size(); ++start) {
    std::size_t i = start;
    path.clear();
    for (;;) {
      // An earlier walk proved the rest of this chain, so no row is walked through twice. For 0 ->
      // 1 -> 2 -> Root, the walk from 0 settles all three and those from 1 and 2 stop at once.
      if (mark[i] == kDone) break;
      // The walk came back to a row of its own chain, which is a loop.
      if (mark[i] == kOnPath) return false;
      mark[i] = kOnPath;
      path.push_back(i);
      if (!rows[i].parent.is_node()) break;
      // A node parent means a reference of 2 or more, as 0 and 1 stand for Root and Deleted. The
      // caller has already checked the range, so the row exists.
      i = static_cast<std::size_t>(parent_refs[i] - 2);
    }
    // Marked only after the whole chain ended well; until then a second meeting must still count
    // as a loop.
    for (std::size_t k : path) mark[k] = kDone;
  }
  return true;
}

}  // namespace

namespace snapshot {

// Turns the rows into one array per field so that each column can be encoded on its own.
void EncodedTree::serialize(std::vector<std::uint8_t>& out) const {
  std::vector<std::uint64_t> peer_idx;
  std::vector<std::int32_t> counter;
  peer_idx.reserve(node_ids.size());
  counter.reserve(node_ids.size());
  for (const EncodedTreeNodeId& n : node_ids) {
    peer_idx.push_back(n.peer_idx);
    counter.push_back(n.counter);
  }
  std::vector<std::uint64_t> parent, move_peer, position;
  std::vector<std::int32_t> move_counter, lamport_delta;
  for (const EncodedTreeNode& n : nodes) {
    parent.push_back(n.parent_ref);
    move_peer.push_back(n.last_move_peer_idx);
    move_counter.push_back(n.last_move_counter);
    lamport_delta.push_back(n.last_move_lamport_delta);
    position.push_back(n.position_idx);
  }
  using namespace base::columnar;
  const std::vector<std::uint8_t> id_cols[] = {encode_delta_rle<std::uint64_t>(peer_idx),
                                               encode_delta_rle<std::int32_t>(counter)};
  // The decoder picks these columns by number, so their order is part of the format. Position
  // indexes stay plain because the decoder takes its row limit from that column's count, which the
  // run-length columns could not bound.
  const std::vector<std::uint8_t> node_cols[] = {
      encode_delta_rle<std::uint64_t>(parent), encode_delta_rle<std::uint64_t>(move_peer),
      encode_delta_rle<std::int32_t>(move_counter), encode_delta_rle<std::int32_t>(lamport_delta),
      encode_plain<std::uint64_t>(position)};
  base::compact::Writer w(out);
  write_record_header(w, kFieldCount);
  write_row_table(w, id_cols);
  write_row_table(w, node_cols);
  w.write_bytes(positions);
  w.write_bytes(reserved);
}

// The two lists together must hold each node once and also the parent of every listed node, or the
// parent lookup panics. Peers are numbered in the order they are first met: those of all node ids,
// then those of the last moves.
std::pair<encoding::ValueRegister<PeerID>, EncodedTree> encode(const TreeState& state,
                                                               const std::vector<TreeNode>& alive,
                                                               const std::vector<TreeNode>& deleted) {
  encoding::ValueRegister<PeerID> peers;
  EncodedTree tree;
  const std::size_t total = alive.size() + deleted.size();
  tree.node_ids.reserve(total);
  tree.nodes.reserve(total);
  // Both passes go through this one walk, so entry i of node_ids and entry i of nodes describe the
  // same node.
  auto each = [&](auto&& f) {
    for (const TreeNode& n : alive) f(n);
    for (const TreeNode& n : deleted) f(n);
  };
  std::vector<FractionalIndex> sorted;
  sorted.reserve(total);
  base::HashMap<TreeID, std::size_t> row_of;
  row_of.reserve(total);
  each([&](const TreeNode& n) {
    sorted.push_back(n.fractional_index);
    tree.node_ids.push_back(EncodedTreeNodeId{peers.register_(n.id.peer), n.id.counter});
    // The map's size before the insertion is the row number: 0 for the first node, 1 for the next.
    // A repeated id would not grow the map and would shift all later rows.
    row_of.insert_or_assign(n.id, row_of.size());
  });
  // Byte vectors compare with memcmp; keys of wide groups grow long.
  std::sort(sorted.begin(), sorted.end(),
            [](const FractionalIndex& a, const FractionalIndex& b) { return a.as_bytes() < b.as_bytes(); });
  // unique drops only adjacent equals, so it needs the sort above. Keys B, A, B become A, B with
  // ranks 0 and 1.
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const FractionalIndex& a, const FractionalIndex& b) {
                             return a.as_bytes() == b.as_bytes();
                           }),
               sorted.end());
  base::HashMap<FractionalIndex, std::size_t> rank;
  rank.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) rank.emplace(sorted[i], i);
  // A second pass, because a parent reference needs the row numbers of all nodes to be known.
  each([&](const TreeNode& n) {
    const TreeStateNode* node = state.get_node(n.id);
    if (node == nullptr) unreachable();
    std::uint64_t parent_ref = 0;
    switch (node->parent.kind()) {
      case TreeParentId::Kind::Root: parent_ref = 0; break;
      case TreeParentId::Kind::Deleted: parent_ref = 1; break;
      case TreeParentId::Kind::Node: {
        auto it = row_of.find(*node->parent.tree_id());
        if (it == row_of.end()) unreachable();
        // Shifted by 2 to leave 0 for Root and 1 for Deleted: a parent in row 3 is written as 5.
        parent_ref = it->second + 2;
        break;
      }
      case TreeParentId::Kind::Unexist: unreachable();
    }
    const IdFull& m = node->last_move_id;
    // Stores the lamport as its distance from the counter: lamport 10 with counter 4 gives 6,
    // lamport 3 with counter 5 gives -2. The subtraction is unsigned so that it wraps instead of
    // overflowing.
    tree.nodes.push_back(EncodedTreeNode{
        parent_ref, peers.register_(m.peer), m.counter,
        static_cast<std::int32_t>(static_cast<std::uint32_t>(m.lamport) - static_cast<std::uint32_t>(m.counter)),
        rank.at(n.fractional_index)});
  });
  // Views into sorted, which must stay alive and unchanged until the arena is encoded.
  std::vector<std::span<const std::uint8_t>> spans;
  spans.reserve(sorted.size());
  for (const FractionalIndex& f : sorted) spans.emplace_back(f.as_bytes());
  tree.positions = encoding::arena::PositionArena::from_positions(spans).encode();
  return {std::move(peers), std::move(tree)};
}

// Compares each row with the previous row of the same parent, so rows of different parents may be
// interleaved freely. Equal neighbours count as in order.
bool siblings_in_order(std::span<const DecodedTreeNode> rows) {
  base::HashMap<TreeParentId, const DecodedTreeNode*> last;
  bool in_order = true;
  for (const DecodedTreeNode& r : rows) {
    auto it = last.find(r.parent);
    if (it != last.end()) {
      if (compare_siblings(it->second->position, it->second->node, r.position, r.node) > 0) in_order = false;
      // Pointers into rows are enough here, as the span is not changed during the pass.
      it.value() = &r;
    } else {
      last.emplace(r.parent, &r);
    }
  }
  return in_order;
}

}  // namespace snapshot

static_assert(FastStateSnapshot<TreeState>);

void TreeState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  std::vector<TreeNode> alive;
  std::vector<TreeNode> deleted;
  // Root before Deleted fixes the row order of the snapshot.
  _bfs_all_nodes(TreeParentId::Root(), alive);
  _bfs_all_nodes(TreeParentId::Deleted(), deleted);
  auto [peers, record] = snapshot::encode(*this, alive, deleted);
  // The peer table goes first, since the record holds only indexes into it.
  encode_peer_table(out, peers.values());
  record.serialize(out);
}

// Splits nothing off: all bytes go into the rest and the value half keeps its default.
Result<ValueAndRest> TreeState::decode_value(std::span<const std::uint8_t> bytes) {
  Result<ValueAndRest> out;
  out->second = bytes;
  return out;
}

// The value half is ignored, matching decode_value, and the state is rebuilt from the rest alone.
Result<TreeState> TreeState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value_and_rest,
                                                  const StateSnapshotDecodeContext& ctx) {
  return decode_payload(idx, value_and_rest.second, ctx.peer);
}

// Any malformed part returns an error and the half-built state is dropped.
Result<TreeState> TreeState::decode_payload(ContainerIdx idx, std::span<const std::uint8_t> bytes,
                                            PeerID peer) {
  using snapshot::DecodedTreeNode;
  // Shared by both readers: the record starts where the peer table ends.
  ByteCursor cursor = bytes;
  auto peers = decode_peer_table(cursor, kContext);
  if (!peers) return base::Err(std::move(peers).error());
  TreeState state(idx, peer);

  auto rec = read_record(cursor);
  if (!rec) return base::Err(metadata_error(rec.error()));
  // The plain column's count is bounded by its bytes; it bounds the rows
  // the run-length columns may claim.
  auto position_idx = base::columnar::decode_plain<std::uint64_t>(rec->node_cols[4], rec->node_cols[4].size());
  if (!position_idx) return base::Err(metadata_error(position_idx.error()));
  const std::size_t max_rows = position_idx->size();
  auto peer_idx = decode_delta_rle_column<std::uint64_t>(rec->id_cols[0], max_rows);
  if (!peer_idx) return base::Err(metadata_error(peer_idx.error()));
  auto counter = decode_delta_rle_column<std::int32_t>(rec->id_cols[1], max_rows);
  if (!counter) return base::Err(metadata_error(counter.error()));
  auto parent_ref = decode_delta_rle_column<std::uint64_t>(rec->node_cols[0], max_rows);
  if (!parent_ref) return base::Err(metadata_error(parent_ref.error()));
  auto move_peer = decode_delta_rle_column<std::uint64_t>(rec->node_cols[1], max_rows);
  if (!move_peer) return base::Err(metadata_error(move_peer.error()));
  auto move_counter = decode_delta_rle_column<std::int32_t>(rec->node_cols[2], max_rows);
  if (!move_counter) return base::Err(metadata_error(move_counter.error()));
  auto lamport_delta = decode_delta_rle_column<std::int32_t>(rec->node_cols[3], max_rows);
  if (!lamport_delta) return base::Err(metadata_error(lamport_delta.error()));

  auto arena = encoding::arena::PositionArena::deserialize(rec->positions);
  if (!arena) return base::Err(std::move(arena).error());
  auto positions = std::move(*arena).try_parse_to_positions();
  if (!positions) return base::Err(std::move(positions).error());

  // Rows count only as far as the shortest column of their table, so the indexing below stays
  // within every column.
  const std::size_t id_rows = std::min(peer_idx->size(), counter->size());
  const std::size_t node_rows = std::min({parent_ref->size(), move_peer->size(), move_counter->size(),
                                          lamport_delta->size(), position_idx->size()});
  // Row i of one table belongs to row i of the other, which needs equal lengths.
  if (id_rows != node_rows) return base::Err(decode_error("node id/node length mismatch"));

  // All ids are built before any row, because a parent reference may point to a later row.
  std::vector<TreeID> ids;
  ids.reserve(id_rows);
  for (std::size_t i = 0; i < id_rows; ++i) {
    if ((*peer_idx)[i] >= peers->size()) return base::Err(decode_error("peer index out of range"));
    if ((*counter)[i] < 0) return base::Err(decode_error("negative counter"));
    ids.emplace_back((*peers)[static_cast<std::size_t>((*peer_idx)[i])], (*counter)[i]);
  }

  // Shared copies of the arena's positions, made once each.
  std::vector<std::optional<FractionalIndex>> fis(positions->size());
  std::vector<DecodedTreeNode> rows;
  rows.reserve(node_rows);
  base::HashSet<TreeID> seen;
  seen.reserve(node_rows);
  for (std::size_t i = 0; i < node_rows; ++i) {
    const TreeID id = ids[i];
    // Ids must be unique, as the state keeps its nodes by id.
    if (!seen.insert(id).second) return base::Err(decode_error("duplicate node id"));
    TreeParentId parent;
    const std::uint64_t ref = (*parent_ref)[i];
    if (ref == 0) {
      parent = TreeParentId::Root();
    } else if (ref == 1) {
      parent = TreeParentId::Deleted();
    } else {
      // The subtraction cannot wrap, since 0 and 1 were handled above. A reference of 5 names row
      // 3.
      if (ref - 2 >= ids.size()) return base::Err(decode_error("parent index out of range"));
      parent = TreeParentId::from_tree_id(ids[static_cast<std::size_t>(ref - 2)]);
    }
    // The clamp matters where size_t is narrower than 64 bits: a plain cast could cut a huge index
    // down to a small one that happens to be valid.
    auto move_peer_id = decode_peer_from_table(*peers, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                           (*move_peer)[i], SIZE_MAX)),
                                               kContext);
    if (!move_peer_id) return base::Err(std::move(move_peer_id).error());
    // Undoes the encoder's subtraction, and fails when the pair gives no valid lamport.
    auto lamport = decode_lamport_from_delta((*move_counter)[i], (*lamport_delta)[i], kContext);
    if (!lamport) return base::Err(std::move(lamport).error());
    const std::uint64_t pi = (*position_idx)[i];
    if (pi >= positions->size()) return base::Err(decode_error("fractional index out of range"));
    std::optional<FractionalIndex>& fi = fis[static_cast<std::size_t>(pi)];
    // Each arena position is taken once, then shared.
    if (!fi) fi = FractionalIndex::from_bytes(std::move((*positions)[static_cast<std::size_t>(pi)]));
    const IdFull last_move(*move_peer_id, *lamport, (*move_counter)[i]);
    // The idlp half of the position is not stored in the snapshot; it comes from the last move,
    // which also settles the order among equal fractional indexes.
    rows.push_back(DecodedTreeNode{id, parent, NodePosition(*fi, last_move.idlp()), last_move});
  }

  // Must run before the sort below, because parent_ref names rows by their original number and
  // sorting moves them.
  if (!parents_reach_a_root(rows, *parent_ref)) return base::Err(decode_error("parent cycle"));

  if (!snapshot::siblings_in_order(rows)) {
    // Sorts all rows together regardless of parent. That is enough: any rows in ascending order
    // overall are ascending within each parent too.
    std::stable_sort(rows.begin(), rows.end(), [](const DecodedTreeNode& a, const DecodedTreeNode& b) {
      return compare_siblings(a.position, a.node, b.position, b.node) < 0;
    });
  }
  for (DecodedTreeNode& r : rows) {
    // The fractional index is moved out, so the rows are spent after this loop.
    state._init_push_tree_node_in_order(r.node, r.parent, r.last_move_id, std::move(r.position.position));
  }
  return state;
}

}  // namespace mavo_internal::state::tree_state
