// The tree state: inserts into one wide sibling group with colliding keys,
// random checked moves over a large tree, and the payload of wide and deep
// trees, each beside a plain structure doing the same work.
#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/compact.h"
#include "base/hash_map.h"
#include "mavo_internal/state/tree_state.h"

namespace {

using mavo_common::IdFull;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::ContainerIdx;
using mavo_internal::state::tree_state::FractionalIndexGenResult;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::TreeState;
using mavo_internal::state::tree_state::WhenDisabled;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Tree);
// Number of children in the wide sibling group.
constexpr int kWide = 10000;
// Number of nodes in the large trees, and also the number of random moves.
constexpr int kNodes = 100000;

// ---- One parent, 10k children inserted at random sibling indexes ----
// Every tenth insert comes from a second peer that reuses its left
// neighbour's key, so later inserts next to it must respread.

void BM_SiblingInsertsTree(benchmark::State& st) {
  for (auto _ : st) {
    TreeState t(kIdx, 1);
    // The fixed seed makes each iteration insert at the same places, so the respread count of the
    // last iteration stands for all of them.
    std::mt19937_64 rng(1);
    std::uint32_t lamport = 0;
    std::size_t respreads = 0;
    const TreeParentId root = TreeParentId::Root();
    for (int i = 0; i < kWide; ++i) {
      const TreeID id(1, i);
      // The root has no child list before the first insert, which counts as zero children. Drawing
      // from n + 1 places allows an append at index n.
      const std::size_t n = t.get_children(root) ? t.get_children(root)->len() : 0;
      const std::size_t at = static_cast<std::size_t>(rng() % (n + 1));
      // A copied key needs a left neighbour, so an insert at index 0 takes the normal path even on
      // a tenth turn.
      if (i % 10 == 9 && at > 0) {
        const auto left = t.get_children(root)->get_elem_at(at - 1);
        (void)t.mov(TreeID(2, i), root, IdFull(2, ++lamport, i), left->first.position, true);
        continue;
      }
      auto r = t.generate_position_at(id, root, at, WhenDisabled::Generate);
      if (r->kind == FractionalIndexGenResult::Kind::Single) {
        (void)t.mov(id, root, IdFull(1, ++lamport, i), r->single, true);
      } else {
        ++respreads;
        // There was no room for a single new key, so the answer is a list of nodes with new keys.
        // Each is applied as a move of its own with a fresh lamport, while the counter stays i.
        for (auto& [target, key] : r->respread) (void)t.mov(target, root, IdFull(1, ++lamport, i), key, true);
      }
    }
    std::size_t sum = 0;
    // Some of the drawn counters were created under peer 2, so peer 1 has no such node and the
    // lookup adds 0.
    for (int i = 0; i < kWide; ++i) sum += t.get_index_by_tree_id(TreeID(1, static_cast<std::int32_t>(rng() % kWide))).value_or(0);
    benchmark::DoNotOptimize(sum);
    st.counters["respreads"] = static_cast<double>(respreads);
  }
}
BENCHMARK(BM_SiblingInsertsTree)->Unit(benchmark::kMillisecond);

// The same work on a sorted vector of (key, id): binary search by key,
// vector insertion, and an id -> key map for index lookups.
void BM_SiblingInsertsVector(benchmark::State& st) {
  for (auto _ : st) {
    std::vector<std::pair<std::pair<FractionalIndex, std::uint64_t>, TreeID>> v;
    base::HashMap<TreeID, std::pair<FractionalIndex, std::uint64_t>> key_of;
    // Same seed as the tree run. Each step adds one child there and one entry here, so both draw
    // the same insertion indexes.
    std::mt19937_64 rng(1);
    std::uint64_t lamport = 0;
    for (int i = 0; i < kWide; ++i) {
      const std::size_t at = static_cast<std::size_t>(rng() % (v.size() + 1));
      std::optional<FractionalIndex> left, right;
      if (at > 0) left = v[at - 1].first.first;
      if (at < v.size()) right = v[at].first.first;
      // Two equal neighbours leave no key between them, so the key is reused and the lamport
      // decides the order. Between (K, 5) and (K, 8), a new (K, 9) sorts after both; nothing is
      // respread.
      auto f = (left && right && *left == *right) ? std::optional<FractionalIndex>(*left)
                                                  : FractionalIndex::new_(left, right);
      const TreeID id(i % 10 == 9 ? 2 : 1, i);
      const auto key = std::make_pair(f.value_or(FractionalIndex()), ++lamport);
      // The vector stays sorted by (key, lamport). The lamport is unique, so no two entries
      // compare equal and the search has one exact place.
      auto it = std::lower_bound(v.begin(), v.end(), key,
                                 [](const auto& e, const auto& k) { return e.first < k; });
      v.insert(it, {key, id});
      key_of.insert_or_assign(id, key);
    }
    std::size_t sum = 0;
    for (int i = 0; i < kWide; ++i) {
      // Counters ending in 9 were stored under peer 2, so these lookups miss and are skipped.
      auto k = key_of.find(TreeID(1, static_cast<std::int32_t>(rng() % kWide)));
      if (k == key_of.end()) continue;
      auto it = std::lower_bound(v.begin(), v.end(), k->second,
                                 [](const auto& e, const auto& key) { return e.first < key; });
      // The index is the distance from the front, found by binary search, where the tree has to
      // work it out from its own structure.
      sum += static_cast<std::size_t>(it - v.begin());
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SiblingInsertsVector)->Unit(benchmark::kMillisecond);

// ---- 100k nodes: random checked moves and deletion queries ----

struct Op {
  TreeID target;
  std::int32_t parent;  // -1 the root, -2 deleted, else a node counter
};

// Built once from a fixed seed and shared by the tree and the naive run, so both face the same
// moves in the same order.
const std::vector<Op>& moves() {
  static const std::vector<Op> ops = [] {
    std::mt19937_64 rng(2);
    std::vector<Op> out;
    for (int i = 0; i < kNodes; ++i) {
      const auto pick = rng() % 20;
      // Of 20 equally likely draws, one deletes the target, one moves it to the root and 18 pick a
      // random node. That node may be the target itself or lie below it, which is what gives the
      // cycle check something to refuse.
      const std::int32_t parent = pick == 0 ? -2 : pick == 1 ? -1 : static_cast<std::int32_t>(rng() % kNodes);
      out.push_back(Op{TreeID(1, static_cast<std::int32_t>(rng() % kNodes)), parent});
    }
    return out;
  }();
  return ops;
}

// Turns the parent code of an Op into the tree's own type; codes from 0 up are counters of peer 1,
// which made all the nodes.
TreeParentId parent_of(std::int32_t p) {
  if (p == -1) return TreeParentId::Root();
  if (p == -2) return TreeParentId::Deleted();
  return TreeParentId::Node(TreeID(1, p));
}

void BM_RandomMovesTree(benchmark::State& st) {
  TreeState base(kIdx, 1);
  std::mt19937_64 rng(3);
  for (int i = 0; i < kNodes; ++i) {
    // Node i hangs under one of the nodes 0 to i - 1, so the parent exists and no cycle can arise;
    // the moves can therefore go in unchecked. Node 0 is handled apart because rng() % 0 is
    // undefined.
    const TreeParentId p = i == 0 ? TreeParentId::Root() : TreeParentId::Node(TreeID(1, static_cast<std::int32_t>(rng() % i)));
    (void)base.mov(TreeID(1, i), p, IdFull(1, static_cast<std::uint32_t>(i), i), std::nullopt, false);
  }
  for (auto _ : st) {
    st.PauseTiming();
    // The moves change the tree, so each iteration needs a fresh copy of the starting state, made
    // while the clock is stopped.
    TreeState t = base;
    st.ResumeTiming();
    // Building used lamports 0 to kNodes - 1, so these moves are all newer than the ones that
    // placed the nodes.
    std::uint32_t lamport = kNodes;
    std::size_t ok = 0, deleted = 0;
    for (const Op& op : moves()) {
      if (t.mov(op.target, parent_of(op.parent), IdFull(2, ++lamport, 0), std::nullopt, true)) ++ok;
      if (t.is_node_deleted(op.target).value_or(false)) ++deleted;
    }
    benchmark::DoNotOptimize(ok + deleted);
    st.PauseTiming();
    {
      // Moving the tree into an inner scope destroys it here, while timing is paused; otherwise
      // its destructor would run at the end of the iteration with the clock on.
      TreeState drop = std::move(t);
    }
    st.ResumeTiming();
  }
}
BENCHMARK(BM_RandomMovesTree)->Unit(benchmark::kMillisecond);

// A parent map and per-parent vectors of children (unordered).
struct Naive {
  base::HashMap<TreeID, std::int32_t> parent;  // as in Op
  // Keyed by the same codes as `parent`, so the root's children are under -1 and the deleted nodes
  // under -2. Each node is in exactly one list, the one its `parent` entry names.
  base::HashMap<std::int32_t, std::vector<TreeID>> kids;
  // Walks up from `p` until it meets the target or a negative code. The start counts too, so a
  // node is its own ancestor. With 1 under 0 and 2 under 1, asking whether 0 is above 2 visits 2,
  // 1, 0 and returns true.
  bool is_ancestor(TreeID target, std::int32_t p) const {
    while (p >= 0) {
      if (p == target.counter) return true;
      p = parent.at(TreeID(1, p));
    }
    return false;
  }
  // The cycle test comes before any change, so a refused move leaves both maps as they were. The
  // erase relies on the target being in its old parent's list, and it is finished before kids[p]
  // may add a new entry to the map.
  bool mov(TreeID target, std::int32_t p) {
    if (is_ancestor(target, p)) return false;
    auto& old = kids[parent.at(target)];
    old.erase(std::find(old.begin(), old.end(), target));
    kids[p].push_back(target);
    parent[target] = p;
    return true;
  }
  // A node counts as deleted when the top of its chain is -2, so deleting a node takes its whole
  // subtree along without touching the descendants.
  bool is_deleted(TreeID target) const {
    std::int32_t p = parent.at(target);
    while (p >= 0) p = parent.at(TreeID(1, p));
    return p == -2;
  }
};

void BM_RandomMovesNaive(benchmark::State& st) {
  Naive base;
  // Same seed and same draws as the tree run, so both start from the same shape.
  std::mt19937_64 rng(3);
  for (int i = 0; i < kNodes; ++i) {
    const std::int32_t p = i == 0 ? -1 : static_cast<std::int32_t>(rng() % i);
    base.parent[TreeID(1, i)] = p;
    base.kids[p].push_back(TreeID(1, i));
  }
  for (auto _ : st) {
    st.PauseTiming();
    Naive t = base;
    st.ResumeTiming();
    std::size_t ok = 0, deleted = 0;
    for (const Op& op : moves()) {
      if (t.mov(op.target, op.parent)) ++ok;
      if (t.is_deleted(op.target)) ++deleted;
    }
    benchmark::DoNotOptimize(ok + deleted);
  }
}
BENCHMARK(BM_RandomMovesNaive)->Unit(benchmark::kMillisecond);

// ---- Payloads of a wide and a deep tree ----

TreeState make_tree(bool deep) {
  // The wide tree puts all nodes under the root, the deep one makes a single chain. Both use
  // unchecked moves, since each node is new and its parent already exists.
  TreeState t(kIdx, 1);
  std::optional<FractionalIndex> prev;
  for (int i = 0; i < kNodes; ++i) {
    TreeParentId p = TreeParentId::Root();
    FractionalIndex key;
    if (deep) {
      if (i > 0) p = TreeParentId::Node(TreeID(1, i - 1));
    } else {
      // Each key is generated after the previous one with no upper bound, so the siblings keep the
      // order of their counters. In the chain no node has a sibling, so the default key is enough.
      prev = FractionalIndex::new_(prev, std::nullopt);
      key = *prev;
    }
    (void)t.mov(TreeID(1, i), p, IdFull(1, static_cast<std::uint32_t>(i), i), key, false);
  }
  return t;
}

// The first call builds both trees, whichever is asked for. The benchmarks share them by const
// reference.
const TreeState& tree(bool deep) {
  static const TreeState wide = make_tree(false);
  static const TreeState chain = make_tree(true);
  return deep ? chain : wide;
}

// Argument 0 measures the wide tree and 1 the chain. The output vector is new in each iteration,
// so its growth is part of the time.
void BM_PayloadEncode(benchmark::State& st) {
  const TreeState& t = tree(st.range(0) != 0);
  std::size_t size = 0;
  for (auto _ : st) {
    std::vector<std::uint8_t> out;
    t.encode_snapshot_fast(out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes_per_node"] = static_cast<double>(size) / kNodes;
}
BENCHMARK(BM_PayloadEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The payload is encoded once before the loop, so only decoding is measured.
void BM_PayloadDecode(benchmark::State& st) {
  std::vector<std::uint8_t> bytes;
  tree(st.range(0) != 0).encode_snapshot_fast(bytes);
  for (auto _ : st) {
    auto r = TreeState::decode_payload(kIdx, bytes, 1);
    benchmark::DoNotOptimize(r.has_value());
  }
}
BENCHMARK(BM_PayloadDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same rows as plain compact records: id, parent row, last move, key.
std::vector<std::uint8_t> plain_records(const TreeState& t) {
  std::vector<std::uint8_t> out;
  base::compact::Writer w(out);
  std::vector<mavo_internal::state::tree_state::TreeNode> nodes;
  // Breadth-first order puts a parent before its children, so the parent's row is already in the
  // map when a child looks it up.
  t._bfs_all_nodes(TreeParentId::Root(), nodes);
  base::HashMap<TreeID, std::uint64_t> row;
  w.write_len(nodes.size());
  for (const auto& n : nodes) {
    row.insert_or_assign(n.id, row.size());
    w.write_u64(n.id.peer);
    w.write_i32(n.id.counter);
    // A parent that is a node is written as its row plus 2, and any other parent as 0. A child of
    // the first node (row 0) therefore writes 2.
    w.write_u64(n.parent.is_node() ? row.at(*n.parent.tree_id()) + 2 : 0);
    w.write_u64(n.last_move_id.peer);
    w.write_u32(n.last_move_id.lamport);
    w.write_i32(n.last_move_id.counter);
    w.write_bytes(n.fractional_index.as_bytes());
  }
  return out;
}

void BM_PlainRecordsEncode(benchmark::State& st) {
  const TreeState& t = tree(st.range(0) != 0);
  std::size_t size = 0;
  for (auto _ : st) {
    auto out = plain_records(t);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes_per_node"] = static_cast<double>(size) / kNodes;
}
BENCHMARK(BM_PlainRecordsEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlainRecordsDecode(benchmark::State& st) {
  const auto bytes = plain_records(tree(st.range(0) != 0));
  for (auto _ : st) {
    base::compact::Reader r(bytes);
    const std::size_t n = *r.read_len();
    std::vector<std::pair<TreeID, std::vector<std::uint8_t>>> rows;
    rows.reserve(n);
    // The fields are read in the order plain_records() wrote them. Parent row and last move are
    // read and dropped, because the reader has to pass them to reach the key.
    for (std::size_t i = 0; i < n; ++i) {
      const TreeID id(*r.read_u64(), *r.read_i32());
      (void)*r.read_u64();
      (void)*r.read_u64();
      (void)*r.read_u32();
      (void)*r.read_i32();
      auto key = *r.read_bytes();
      // The key is copied into its own vector, so the rows do not depend on the input buffer.
      rows.emplace_back(id, std::vector<std::uint8_t>(key.begin(), key.end()));
    }
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_PlainRecordsDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
