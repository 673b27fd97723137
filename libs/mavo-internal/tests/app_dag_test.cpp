/*
 * Drives the graph from outside: blocks go into a fake store, the graph is told which version that
 * store holds, and a lookup then pulls blocks in on demand, so later checks see which nodes were
 * loaded, split or flagged. The fixture shares the store with its tests, which can count lookups
 * or damage answers after the graph is built. Version conversions are compared with a slow model
 * that works out the same answers from a random history. Ids outside the stored version are
 * unknown to the graph, so set_version_from_store has to come before lookups in stored history.
 * The rollback tests compare the loaded nodes before a recording with those after it is undone.
 */
#include "mavo_internal/oplog/mavo_dag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "base/panic.h"
#include "vv_of.h"

namespace {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::oplog::AppDag;
using mavo_internal::oplog::AppDagNode;
using mavo_internal::oplog::DagNodeSource;
using mavo_internal::oplog::dag_node::push_merging;
using mavo_internal::version::Frontiers;
using mavo_internal::version::ImVersionVector;
using mavo_internal::version::VersionVector;

// The counter and lamport are those of the node's first op; the node covers counters cnt up to,
// but not including, cnt + len.
AppDagNode node(PeerID p, Counter cnt, Lamport l, Frontiers deps, std::size_t len, bool succ = false) {
  return AppDagNode::make(p, cnt, l, std::move(deps), len, succ);
}

using test_support::vv_of;

// A change store of blocks of node lists, one peer per block.
class FakeStore : public DagNodeSource {
 public:
  // Covers the half-open range [start, end). The nodes are expected in counter order without gaps,
  // because only the first and the last one are read to find the range.
  struct Block {
    PeerID peer;
    Counter start, end;
    std::vector<AppDagNode> nodes;
  };
  std::vector<Block> blocks;
  // While this is set, lookups by id find nothing and corrupt_block_error gives the reason. The
  // lookup of a peer's last block ignores it.
  std::optional<MavoError> corrupt;
  // Counts lookups by id, failed ones included, but not requests for a peer's last block. It is
  // mutable because the lookup is const.
  mutable int lookups = 0;
  // Lookups that lie about their block (damaged stored data).
  bool answer_short = false;

  // Needs at least one node. Braced initializers are evaluated left to right, so the range is read
  // from the nodes before the vector is moved away.
  void add_block(std::vector<AppDagNode> nodes) {
    const PeerID p = nodes.front().peer();
    blocks.push_back({p, nodes.front().cnt(), nodes.back().ctr_end(), std::move(nodes)});
  }
  // Fresh copies each time, as a store builds them from headers.
  static std::vector<AppDagNode> copies(const std::vector<AppDagNode>& ns) {
    std::vector<AppDagNode> out;
    // The successor flag and any version vector are left out, so a flag seen on a loaded node was
    // set by the graph and did not come from the store.
    for (const auto& n : ns) out.push_back(node(n.peer(), n.cnt(), n.lamport(), n.deps(), n.len()));
    return out;
  }
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const override {
    ++lookups;
    if (corrupt) return std::nullopt;
    for (const auto& b : blocks) {
      if (b.peer == id.peer && b.start <= id.counter && id.counter < b.end) {
        // Answers with the first op of the block alone. Asked for 1@9 in block [4,10), the store
        // returns a node covering [4,5), which does not contain the id.
        if (answer_short) return std::vector<AppDagNode>{node(b.peer, b.start, 0, {}, 1)};
        return copies(b.nodes);
      }
    }
    return std::nullopt;
  }
  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const override {
    const Block* last = nullptr;
    for (const auto& b : blocks) {
      // The block with the greatest start wins, so the order in which blocks were added does not
      // matter.
      if (b.peer == peer && (!last || b.start > last->start)) last = &b;
    }
    if (!last) return std::nullopt;
    return copies(last->nodes);
  }
  base::Result<void, MavoError> corrupt_block_error() const override {
    if (corrupt) return base::Err(*corrupt);
    return {};
  }
};

// ---- nodes ----

TEST(AppDagNode, MergeRule) {
  struct Case {
    const char* name;
    AppDagNode b;
    bool merges;
  };
  // Covers counters 0 to 2 with lamports 10 to 12, so a node that continues it starts at counter 3
  // and lamport 13 and has 1@2 as its sole dep.
  const AppDagNode a = node(1, 0, 10, {}, 3);
  const Case cases[] = {
      {"continues its own peer", node(1, 3, 13, Frontiers(ID(1, 2)), 2), true},
      {"other peer", node(2, 3, 13, Frontiers(ID(1, 2)), 2), false},
      {"counter gap", node(1, 4, 14, Frontiers(ID(1, 3)), 2), false},
      {"lamport gap", node(1, 3, 15, Frontiers(ID(1, 2)), 2), false},
      {"dep on another peer", node(1, 3, 13, Frontiers(ID(2, 0)), 2), false},
      {"two deps", node(1, 3, 13, Frontiers{ID(1, 2), ID(2, 0)}, 2), false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because a merge changes the element already in the vector.
    std::vector<AppDagNode> nodes{node(1, 0, 10, {}, 3)};
    push_merging(nodes, c.b);
    EXPECT_EQ(nodes.size(), c.merges ? 1u : 2u) << c.name;
    if (c.merges) {
      EXPECT_EQ(nodes[0].len(), 5u) << c.name;
    }
  }
  // A node with a successor is never extended.
  std::vector<AppDagNode> nodes{node(1, 0, 10, {}, 3, true)};
  push_merging(nodes, node(1, 3, 13, Frontiers(ID(1, 2)), 2));
  EXPECT_EQ(nodes.size(), 2u);
  // The successor flag comes from the appended node.
  nodes = {a};
  push_merging(nodes, node(1, 3, 13, Frontiers(ID(1, 2)), 2, true));
  EXPECT_TRUE(nodes[0].has_successor());
  EXPECT_FALSE(a.has_successor()) << "the shared original is untouched";
}

// Here merge_right is called directly, without the check by which push_merging chooses between
// merging and appending. The last op of the left node is 1@2, so a dep on 1@1 would lose its
// meaning in a merged node, and the call panics.
TEST(AppDagNode, MergingADepThatIsNotTheLastOpStops) {
  AppDagNode a = node(1, 0, 10, {}, 3);
  EXPECT_THROW(a.merge_right(node(1, 3, 13, Frontiers(ID(1, 1)), 2)), base::Panic);
}

TEST(AppDagNode, Slices) {
  AppDagNode n = node(1, 4, 20, Frontiers(ID(2, 7)), 6, true);
  // The vector describes what lies before the node's first op. Entries are exclusive ends: the dep
  // 2@7 gives 2:8, and peer 1's own earlier ops 0 to 3 give 1:4.
  n.set_vv(ImVersionVector::from_vv(vv_of({{2, 8}, {1, 4}})));
  const AppDagNode head = n.slice(0, 2);
  EXPECT_EQ(head.deps(), Frontiers(ID(2, 7)));
  EXPECT_TRUE(head.has_successor()) << "a cut head is followed by the rest";
  // Slice bounds are offsets into the node, not counters. Offset 2 of a node that starts at
  // counter 4 and lamport 20 is counter 6 and lamport 22, and the new piece depends on the op just
  // before it, 1@5.
  const AppDagNode tail = n.slice(2, 6);
  EXPECT_EQ(tail.cnt(), 6);
  EXPECT_EQ(tail.lamport(), 22u);
  EXPECT_EQ(tail.deps(), Frontiers(ID(1, 5)));
  EXPECT_TRUE(tail.has_successor()) << "the last piece keeps the node's flag";
  ASSERT_NE(tail.vv(), nullptr);
  // Peer 1's entry moves from 4 to 6 because the two ops cut off are now part of the tail's past;
  // peer 2's entry stays.
  EXPECT_EQ(VersionVector(*tail.vv()), vv_of({{2, 8}, {1, 6}}));
  // A node without a vector gives a slice without one; nothing is computed for it.
  EXPECT_EQ(node(1, 0, 0, {}, 3).slice(1, 3).vv(), nullptr);
  EXPECT_THROW((void)n.slice(3, 3), base::Panic);
}

// ---- lazy loading ----

class LazyDag : public ::testing::Test {
 protected:
  // Peer 1: blocks [0,4) and [4,10); peer 2: one block [0,3) whose first
  // change depends on 1@5, in the middle of peer 1's newest node.
  void SetUp() override {
    store = std::make_shared<FakeStore>();
    store->add_block({node(1, 0, 0, {}, 4)});
    store->add_block({node(1, 4, 4, Frontiers(ID(1, 3)), 6)});
    store->add_block({node(2, 0, 6, Frontiers(ID(1, 5)), 3)});
    dag = std::make_unique<AppDag>(store);
    // Version vector entries are exclusive ends while frontiers name last ops, so 1:10 goes with
    // 1@9 and 2:3 with 2@2. Both are heads, since peer 2 has seen peer 1 only up to 1@5.
    dag->set_version_from_store(vv_of({{1, 10}, {2, 3}}), Frontiers{ID(1, 9), ID(2, 2)});
  }
  std::shared_ptr<FakeStore> store;
  std::unique_ptr<AppDag> dag;
};

TEST_F(LazyDag, UnknownIdsLoadNothing) {
  // 1@10 is the first counter past peer 1's end, and peer 3 is not in the version at all. Both
  // give an empty result rather than an error.
  for (ID id : {ID(1, 10), ID(3, 0)}) {
    auto r = dag->try_get(id);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << id.to_string();
  }
  EXPECT_EQ(store->lookups, 0);
  EXPECT_EQ(dag->loaded_node_count(), 0u);
}

TEST_F(LazyDag, LoadsNewestBlocksFirstDownToTheAskedId) {
  auto r = dag->try_get(ID(1, 7));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->cnt(), 4);
  EXPECT_EQ(store->lookups, 1);
  // Peer 1's entry falls from 10 to 4, the start of the block just loaded, so [0,4) is still to be
  // read. Peer 2 is untouched.
  EXPECT_EQ(dag->unparsed_vv(), vv_of({{1, 4}, {2, 3}}));
  r = dag->try_get(ID(1, 1));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->cnt(), 0);
  EXPECT_EQ(dag->unparsed_vv().get(1), nullptr) << "an entry reaching 0 is removed";
}

TEST_F(LazyDag, DependencyIntoAnUnloadedRangeIsHonouredWhenItLoads) {
  ASSERT_TRUE(dag->try_get(ID(2, 0)).has_value());
  // Peer 1's range is not loaded yet, so there is no node to split and the dep is kept as a point
  // until one arrives.
  EXPECT_EQ(dag->unhandled_dep_points(), std::vector<ID>{ID(1, 5)});
  ASSERT_TRUE(dag->try_get(ID(1, 9)).has_value());
  EXPECT_TRUE(dag->unhandled_dep_points().empty());
  // Loading block [4,10) uses up the point and cuts after 1@5, giving [4,6) and [6,10). Block
  // [0,4) remains unloaded, which is why there are two nodes and not three.
  const auto nodes = dag->loaded_nodes_in_range(ID(1, 0), ID(1, 100));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].cnt(), 4);
  EXPECT_EQ(nodes[0].len(), 2u);
  EXPECT_TRUE(nodes[0].has_successor());
  EXPECT_EQ(nodes[1].cnt(), 6);
  EXPECT_EQ(nodes[1].deps(), Frontiers(ID(1, 5)));
  EXPECT_FALSE(nodes[1].has_successor());
}

TEST_F(LazyDag, DependencyOnALoadedNodeSplitsItOrFlagsItsEnd) {
  ASSERT_TRUE(dag->try_get(ID(1, 9)).has_value());
  ASSERT_TRUE(dag->try_get(ID(2, 0)).has_value());
  auto split = dag->loaded_nodes_in_range(ID(1, 0), ID(1, 100));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].len(), 2u);
  EXPECT_EQ(split[1].cnt(), 6);
  // 1@9 is the last op of [6,10), so there is nothing to cut; the node is flagged as having a
  // successor.
  dag->handle_deps_break_points(Frontiers(ID(1, 9)), 2);
  auto flagged = dag->loaded_nodes_in_range(ID(1, 6), ID(1, 7));
  ASSERT_EQ(flagged.size(), 1u);
  EXPECT_TRUE(flagged[0].has_successor());
  EXPECT_FALSE(split[1].has_successor()) << "handles held before stay as they were";
}

TEST_F(LazyDag, LookupsAgreeWithTheNodesWhateverWasAskedBefore) {
  // A node found, then split by a dependency: its tail is another node.
  ASSERT_TRUE(dag->try_get(ID(1, 7)).has_value());
  // Cuts [4,10) into [4,6) and [6,10), so 1@7 moves out of the node that the previous lookup
  // returned. An answer remembered from that lookup would now be wrong.
  dag->handle_deps_break_points(Frontiers(ID(1, 5)), 2);
  auto tail = dag->try_get(ID(1, 7));
  ASSERT_TRUE(tail.has_value() && tail->has_value());
  EXPECT_EQ((*tail)->cnt(), 6);
  ASSERT_TRUE(dag->try_get(ID(1, 1)).has_value());
  ASSERT_TRUE(dag->try_get(ID(2, 0)).has_value());
  const auto nodes = dag->loaded_nodes_in_range(ID(0, 0), ID(100, 0));
  // Peer 1 has [0,4), [4,6) and [6,10), and peer 2 has [0,3). Its dep on 1@5 falls on an existing
  // cut and adds no node.
  ASSERT_EQ(nodes.size(), 4u);
  std::vector<ID> ids;
  // Both loops run past the end of their peer, so 1@10, 1@11, 2@3 and 2@4, as well as 3@0, must be
  // answered with no node.
  for (Counter c = 0; c <= 11; ++c) ids.emplace_back(1, c);
  for (Counter c = 0; c <= 4; ++c) ids.emplace_back(2, c);
  ids.emplace_back(3, 0);
  // Tries each ordered pair of the 18 ids, so that the second lookup cannot depend on where the
  // first one landed.
  for (ID before : ids) {
    for (ID id : ids) {
      ASSERT_TRUE(dag->try_get(before).has_value());
      auto r = dag->try_get(id);
      ASSERT_TRUE(r.has_value());
      const AppDagNode* want = nullptr;
      for (const AppDagNode& n : nodes) {
        if (n.contains_id(id)) want = &n;
      }
      ASSERT_EQ(r->has_value(), want != nullptr) << before.to_string() << " then " << id.to_string();
      if (want != nullptr) {
        EXPECT_TRUE((*r)->same_content(*want)) << before.to_string() << " then " << id.to_string();
      }
    }
  }
}

TEST_F(LazyDag, StoreFailuresAreErrorsAndChangeNothing) {
  // 1@9 lies inside the stored version, so the store has to be asked, and the error it reports
  // must come back unchanged.
  store->corrupt = MavoError::DecodeError("cannot parse change block 0@1: bad");
  auto r = dag->try_get(ID(1, 9));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), store->corrupt->to_string());
  EXPECT_EQ(dag->loaded_node_count(), 0u);

  // A stored version that promises ops no block holds, and a block that does
  // not cover what it is asked for: damaged input, not a fatal stop.
  store->corrupt.reset();
  AppDag promising(store);
  // The version claims ops 0 to 4 of peer 7, which no block holds. The store reports no corruption
  // of its own now, so the graph has to raise the error itself.
  promising.set_version_from_store(vv_of({{1, 10}, {7, 5}}), Frontiers(ID(7, 4)));
  auto missing = promising.try_get(ID(7, 2));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), MavoError::DecodeDataCorruptionError());
  store->answer_short = true;
  auto short_block = dag->try_get(ID(1, 9));
  ASSERT_FALSE(short_block.has_value());
  EXPECT_EQ(short_block.error(), MavoError::DecodeDataCorruptionError());
  // The unparsed entry must not move on a failed load; otherwise the block would count as read
  // although none of its nodes were added.
  EXPECT_EQ(dag->unparsed_vv(), vv_of({{1, 10}, {2, 3}}));
}

TEST_F(LazyDag, ShallowRootIdsAreAnsweredWithoutTheStore) {
  AppDag shallow(store);
  shallow.set_version_from_store(vv_of({{1, 10}}), Frontiers(ID(1, 9)));
  // The kept history starts at 1@4. What came before is known only through the root's dep 1@3 and
  // the vector {1:4}, so 1@2 has no node.
  shallow.set_shallow_root(Frontiers(ID(1, 4)), Frontiers(ID(1, 3)),
                           ImVersionVector::from_vv(vv_of({{1, 4}})));
  auto r = shallow.try_get(ID(1, 2));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(store->lookups, 0);
  // The retained history's vectors start from the root's.
  auto v = shallow.try_frontiers_to_vv(Frontiers(ID(1, 6)));
  ASSERT_TRUE(v.has_value() && v->has_value());
  EXPECT_EQ(**v, vv_of({{1, 7}}));
  auto root = shallow.try_frontiers_to_vv(Frontiers(ID(1, 3)));
  ASSERT_TRUE(root.has_value() && root->has_value());
  EXPECT_EQ(**root, vv_of({{1, 4}}));
  // A version that ends below the root cannot be expressed in kept nodes, so the answer is the
  // root's first op. The next line shows that entries of zero or less, which name no op, lead to
  // the same answer.
  EXPECT_EQ(shallow.try_vv_to_frontiers(vv_of({{1, 3}})).value(), Frontiers(ID(1, 4)));
  EXPECT_EQ(shallow.try_vv_to_frontiers(vv_of({{1, 0}, {5, -2}})).value(), Frontiers(ID(1, 4)));
}

TEST(AppDag, BeforeShallowRoot) {
  // No store is needed, because these answers come from the root's data alone.
  AppDag dag(nullptr);
  EXPECT_FALSE(dag.is_before_shallow_root(Frontiers()));
  dag.set_shallow_root(Frontiers(ID(1, 4)), Frontiers(ID(1, 3)),
                       ImVersionVector::from_vv(vv_of({{1, 4}, {2, 2}})));
  struct Case {
    Frontiers f;
    bool before;
  };
  // The root's vector covers 1@0 to 1@3 and 2@0 to 2@1, so 2@1 is before the root and 2@2 is not.
  // Peer 3 is missing from that vector, and its id makes the whole frontier count as before,
  // although 1@4 alone does not.
  const Case cases[] = {
      {Frontiers(), true},
      {Frontiers(ID(2, 1)), true},
      {Frontiers(ID(1, 4)), false},
      {Frontiers{ID(1, 4), ID(3, 0)}, true},
      {Frontiers(ID(2, 2)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(dag.is_before_shallow_root(c.f), c.before) << c.f.debug_string();
}

// ---- local transaction ----

TEST(AppDag, PendingTransactionNode) {
  AppDag dag(nullptr);
  dag.update_version_on_new_local_op(Frontiers(), ID(1, 0), 0, 2);
  // Starts at 1@2 right after the first two ops, with lamport 2 and a dep on 1@1, so it extends
  // the pending node to five ops instead of starting another.
  dag.update_version_on_new_local_op(Frontiers(ID(1, 1)), ID(1, 2), 2, 3);
  EXPECT_EQ(dag.vv(), vv_of({{1, 5}}));
  EXPECT_EQ(dag.frontiers(), Frontiers(ID(1, 4)));
  auto r = dag.try_get(ID(1, 3));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->len(), 5u);
  // One past the end of the pending node: this panics, whereas an id past the end of stored
  // history gives an empty result.
  EXPECT_THROW((void)dag.try_get(ID(1, 5)), base::Panic);
  // The next op would have to be 1@5 on top of 1@4; this one starts at 1@9 and depends on 1@0.
  EXPECT_THROW(dag.update_version_on_new_local_op(Frontiers(ID(1, 0)), ID(1, 9), 9, 1), base::Panic);
  // Takes the frontiers, peer and counter to go back to. With counter 0 the peer's entry
  // disappears altogether, leaving an empty vector.
  dag.discard_pending_txn(Frontiers(), 1, 0);
  EXPECT_FALSE(dag.pending_txn_node().has_value());
  EXPECT_TRUE(dag.vv().is_empty());
  EXPECT_FALSE(dag.latest_vv_contains_peer(1));
}

// ---- version conversions against a naive model ----

struct ModelChange {
  PeerID peer;
  Counter cnt;
  Lamport lamport;
  Frontiers deps;
  std::size_t len;
  VersionVector past;  // everything before the change's first op
};

// A random history of several peers that sync now and then.
struct Model {
  // In order of creation, so the deps of a change are found earlier in the list.
  std::vector<ModelChange> changes;
  // Maps a change's first id to its index; an index stays valid while the vector grows, where a
  // pointer would not. The search in containing relies on ids being ordered by peer and then by
  // counter.
  std::map<ID, std::size_t> by_start;

  const ModelChange* containing(ID id) const {
    // The candidate is the last change starting at or before the id. It can still belong to a
    // smaller peer or end before the id, which the check below rules out.
    auto it = by_start.upper_bound(id);
    if (it == by_start.begin()) return nullptr;
    const ModelChange& c = changes[std::prev(it)->second];
    if (c.peer != id.peer || id.counter >= c.cnt + static_cast<Counter>(c.len)) return nullptr;
    return &c;
  }
  VersionVector vv_at(ID id) const {
    // The id must lie in the history, since a missing change is not checked for. The op itself is
    // included: for 1@5 in a change starting at 1@4, peer 1's entry becomes 6.
    VersionVector v = containing(id)->past;
    v.insert(id.peer, id.counter + 1);
    return v;
  }
  VersionVector frontiers_to_vv(const Frontiers& f) const {
    VersionVector v;
    for (ID id : f) v.merge(vv_at(id));
    return v;
  }
  // Takes the last op of each peer in the version and drops those that another candidate has
  // already seen. With {1:10, 2:4} the candidates are 1@9 and 2@3; if 2@3 has seen peer 1 up to 3,
  // then 3 > 9 is false and both stay. The version has to include the past of its own ops.
  Frontiers heads(const VersionVector& v) const {
    std::vector<ID> cands;
    for (auto [p, c] : v) {
      // An entry of 0 holds no op, and subtracting one would give counter -1.
      if (c > 0) cands.emplace_back(p, c - 1);
    }
    Frontiers out;
    for (ID a : cands) {
      bool dominated = false;
      for (ID b : cands) {
        if (!(a == b) && vv_at(b).clamped(a.peer) > a.counter) dominated = true;
      }
      if (!dominated) out.push(a);
    }
    return out;
  }
  Lamport lamport_of(ID id) const {
    const ModelChange* c = containing(id);
    return c->lamport + static_cast<Lamport>(id.counter - c->cnt);
  }

  static Model random(std::uint32_t seed, int peers, int steps) {
    // The output of mt19937 is fixed by the standard and is reduced with a plain modulo, so a
    // failing seed gives the same history on any platform.
    std::mt19937 rng(seed);
    Model m;
    std::vector<VersionVector> known(static_cast<std::size_t>(peers));
    for (int s = 0; s < steps; ++s) {
      const auto p = static_cast<std::size_t>(rng() % static_cast<unsigned>(peers));
      // About one step in three first learns all that a random peer knows, possibly itself, which
      // changes nothing. Merging whole vectors keeps each peer's knowledge complete with regard to
      // deps.
      if (rng() % 3 == 0) known[p].merge(known[rng() % static_cast<unsigned>(peers)]);
      ModelChange c;
      c.peer = p + 1;
      c.cnt = known[p].clamped(c.peer);
      c.len = 1 + rng() % 3;
      c.deps = m.heads(known[p]);
      c.past = known[p];
      Lamport l = 0;
      // One above the greatest lamport among the deps, or 0 for a change without deps.
      for (ID d : c.deps) l = std::max(l, m.lamport_of(d) + 1);
      c.lamport = l;
      // Recorded before the append, when the size is still the index the change is about to get.
      m.by_start[ID(c.peer, c.cnt)] = m.changes.size();
      known[p].insert(c.peer, c.cnt + static_cast<Counter>(c.len));
      m.changes.push_back(std::move(c));
    }
    return m;
  }

  // Blocks of 1-4 consecutive changes per peer, nodes merged as a store
  // builds them.
  std::shared_ptr<FakeStore> store(std::uint32_t seed, VersionVector& vv) const {
    std::mt19937 rng(seed);
    auto s = std::make_shared<FakeStore>();
    std::map<PeerID, std::vector<const ModelChange*>> per_peer;
    // The changes are visited in creation order, so each peer's list rises by counter without
    // gaps, as push_merging and add_block need.
    for (const auto& c : changes) per_peer[c.peer].push_back(&c);
    for (auto& [p, list] : per_peer) {
      std::size_t i = 0;
      while (i < list.size()) {
        const std::size_t n = std::min<std::size_t>(list.size() - i, 1 + rng() % 4);
        std::vector<AppDagNode> nodes;
        for (std::size_t k = i; k < i + n; ++k) {
          const ModelChange* c = list[k];
          push_merging(nodes, node(c->peer, c->cnt, c->lamport, c->deps, c->len));
        }
        s->add_block(std::move(nodes));
        i += n;
      }
      // The last change of the list gives the peer's exclusive end. Peers that made no change get
      // no entry.
      vv.insert(p, list.back()->cnt + static_cast<Counter>(list.back()->len));
    }
    return s;
  }
};

TEST(AppDagConversions, AgreeWithANaiveWalkOnRandomHistories) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    // Gives 2 to 5 peers and 120 changes. A new graph per seed means that early queries hit
    // unloaded blocks and later ones hit nodes already split.
    const Model m = Model::random(seed, 2 + static_cast<int>(seed % 4), 120);
    VersionVector all;
    auto store = m.store(seed * 7, all);
    AppDag dag(store);
    dag.set_version_from_store(all, m.heads(all));
    std::mt19937 rng(seed);
    for (int q = 0; q < 60; ++q) {
      // A random version: the past of a few random ids.
      Frontiers f;
      const int k = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < k; ++i) {
        const ModelChange& c = m.changes[rng() % m.changes.size()];
        // Two ids of one peer collapse to the higher counter, and one id may lie in the past of
        // another, so f is not always a minimal set of heads.
        f.push(ID(c.peer, c.cnt + static_cast<Counter>(rng() % c.len)));
      }
      const VersionVector want = m.frontiers_to_vv(f);
      auto got = dag.try_frontiers_to_vv(f);
      ASSERT_TRUE(got.has_value() && got->has_value()) << seed;
      ASSERT_EQ(**got, want) << "seed " << seed << " " << f.debug_string();
      auto heads = dag.try_vv_to_frontiers(want);
      ASSERT_TRUE(heads.has_value());
      // Compared with the model's heads rather than with f, which may hold ids that the conversion
      // drops.
      ASSERT_EQ(*heads, m.heads(want)) << "seed " << seed << " " << want.debug_string();
      const ID one = *f.begin();
      ASSERT_EQ(dag.try_get_lamport(one).value(), m.lamport_of(one));
      ASSERT_EQ(VersionVector(*dag.get_vv(one)), m.vv_at(one));
      ASSERT_EQ(dag.frontiers_to_next_lamport(Frontiers(one)), m.lamport_of(one) + 1);
    }
  }
}

TEST(AppDagConversions, EdgeCases) {
  auto store = std::make_shared<FakeStore>();
  store->add_block({node(1, 0, 0, {}, 10)});
  // Lamport 3 follows from the dep: 1@2 has lamport 2.
  store->add_block({node(2, 0, 3, Frontiers(ID(1, 2)), 4)});
  AppDag dag(store);
  dag.set_version_from_store(vv_of({{1, 10}, {2, 4}}), Frontiers{ID(1, 9), ID(2, 3)});
  EXPECT_EQ(dag.try_frontiers_to_vv(Frontiers()).value(), VersionVector());
  // A single unknown id makes the whole result empty, and that is not an error.
  EXPECT_EQ(dag.try_frontiers_to_vv(Frontiers{ID(1, 3), ID(9, 0)}).value(), std::nullopt);
  EXPECT_EQ(VersionVector(*dag.get_vv(ID(1, 0))), vv_of({{1, 1}}));
  EXPECT_EQ(dag.frontiers_to_next_lamport(Frontiers()), 0u);
  // 1@4 has lamport 4 and 2@0 has lamport 3, so the next one is 4 + 1 = 5.
  EXPECT_EQ(dag.try_get_change_lamport_from_deps(Frontiers{ID(1, 4), ID(2, 0)}).value(), 5u);
  EXPECT_EQ(dag.try_get_change_lamport_from_deps(Frontiers(ID(9, 0))).value(), std::nullopt);

  auto unknown = dag.try_travel_ancestors(ID(9, 9), [](const AppDagNode&) { return false; });
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), MavoError::FrontiersNotFound(ID(9, 9)));
  int seen = 0;
  // Returning true from the callback ends the walk, so the second node is not visited.
  ASSERT_TRUE(dag.try_travel_ancestors(ID(2, 3), [&](const AppDagNode&) { return ++seen > 0; }));
  EXPECT_EQ(seen, 1);
  std::vector<ID> order;
  ASSERT_TRUE(dag.try_travel_ancestors(ID(2, 3), [&](const AppDagNode& n) {
    order.push_back(n.id_start());
    return false;
  }));
  // The walk goes from the node of the asked id back through its deps. It reports whole nodes, so
  // the dep on 1@2 shows up as the node starting at 1@0.
  EXPECT_EQ(order, (std::vector<ID>{ID(2, 0), ID(1, 0)}));

  // {1:9, 2:3}: 2:3 depends on 1:2 only, so both are heads; with 1:9
  // depending on 2:3 only 1:9 remains.
  using mavo_internal::version::try_shrink_frontiers;
  EXPECT_EQ(try_shrink_frontiers(Frontiers{ID(1, 9), ID(2, 3)}, dag).value(),
            (Frontiers{ID(1, 9), ID(2, 3)}));
  // 2@3 has seen peer 1 up to 1@2, which covers 1@1.
  EXPECT_EQ(try_shrink_frontiers(Frontiers{ID(1, 1), ID(2, 3)}, dag).value(), Frontiers(ID(2, 3)));
  EXPECT_EQ(try_shrink_frontiers(Frontiers{ID(1, 1), ID(8, 3)}, dag).error(),
            MavoError::FrontiersNotFound(ID(8, 3)));
  AppDag empty(nullptr);
  // A frontier of one id has nothing to be compared with and comes back as it is, even from a
  // graph that does not know the id.
  EXPECT_EQ(try_shrink_frontiers(Frontiers(ID(4, 4)), empty).value(), Frontiers(ID(4, 4)));

  mavo_internal::change::Change ch;
  ch.lamport = 7;
  EXPECT_FALSE(dag.calc_unknown_lamport_change(ch));
  EXPECT_EQ(ch.lamport, 7u);
  // 2@3 has lamport 3 + 3 = 6, so the computed value is 7, equal to the one already held. The dep
  // on 1@9 below then gives 9 + 1 = 10.
  ch.deps = Frontiers(ID(2, 3));
  EXPECT_FALSE(dag.calc_unknown_lamport_change(ch));
  EXPECT_EQ(ch.lamport, 7u);
  ch.deps = Frontiers(ID(1, 9));
  EXPECT_FALSE(dag.calc_unknown_lamport_change(ch));
  EXPECT_EQ(ch.lamport, 10u);
  // Returns true when a dep is unknown, so the lamport cannot be worked out yet.
  ch.deps = Frontiers(ID(3, 0));
  EXPECT_TRUE(dag.calc_unknown_lamport_change(ch));
}

TEST(AppDagConversions, ImportedDepsBeforeTheShallowRoot) {
  auto store = std::make_shared<FakeStore>();
  store->add_block({node(1, 4, 4, Frontiers(ID(1, 3)), 6)});
  AppDag dag(store);
  dag.set_version_from_store(vv_of({{1, 10}}), Frontiers(ID(1, 9)));
  EXPECT_FALSE(dag.try_import_deps_before_shallow_root(Frontiers()).value());
  dag.set_shallow_root(Frontiers(ID(1, 4)), Frontiers(ID(1, 3)),
                       ImVersionVector::from_vv(vv_of({{1, 4}})));
  struct Case {
    Frontiers deps;
    bool before;
  };
  // Peer 5 is not in the root's vector and does not by itself put the deps before the root; 1@1
  // next to it does. This differs from is_before_shallow_root, where an id of a missing peer is
  // enough.
  const Case cases[] = {
      {Frontiers(), true},
      {Frontiers(ID(1, 3)), true},
      {Frontiers(ID(1, 2)), true},
      {Frontiers(ID(1, 4)), false},
      {Frontiers(ID(1, 8)), false},
      {Frontiers{ID(1, 1), ID(5, 0)}, true},
      {Frontiers{ID(1, 4), ID(5, 0)}, false},
      {Frontiers(ID(5, 0)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dag.try_import_deps_before_shallow_root(c.deps).value(), c.before)
        << c.deps.debug_string();
  }
}

// ---- import rollback of the graph's own tables ----

TEST_F(LazyDag, RollbackUndoesSplitsLoadsAndDependencyPoints) {
  ASSERT_TRUE(dag->try_get(ID(1, 9)).has_value());
  const auto before = dag->loaded_nodes_in_range(ID(0, 0), ID(100, 0));
  const VersionVector unparsed = dag->unparsed_vv();
  dag->begin_rollback(std::make_shared<const VersionVector>(dag->vv()));
  EXPECT_TRUE(dag->rollback_recording());
  // A dependency splits a loaded node, another goes to an unloaded range,
  // and loading peer 2 adds and removes points.
  dag->handle_deps_break_points(Frontiers(ID(1, 6)), 3);
  // Block [0,4) is not loaded, so this dep is stored as a waiting point.
  dag->handle_deps_break_points(Frontiers(ID(1, 2)), 3);
  ASSERT_TRUE(dag->try_get(ID(2, 0)).has_value());
  // The dep on 1@6 cut [4,10) into [4,7) and [7,10), and loading peer 2 with its dep on 1@5 cut
  // the first of them again. With peer 2's own node that makes four.
  EXPECT_EQ(dag->loaded_node_count(), 4u);
  dag->rollback_import();
  EXPECT_FALSE(dag->rollback_recording());
  EXPECT_FALSE(dag->has_rollback_record());
  const auto after = dag->loaded_nodes_in_range(ID(0, 0), ID(100, 0));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_TRUE(after[i].same_content(before[i])) << after[i].debug_string();
  }
  EXPECT_EQ(dag->unparsed_vv(), unparsed);
  EXPECT_TRUE(dag->unhandled_dep_points().empty());
  // The graph loads again as before.
  ASSERT_TRUE(dag->try_get(ID(2, 1)).has_value());
  // Only the cut after 1@5 comes back, giving [4,6) and [6,10); a third node here would mean that
  // the undone cut after 1@6 had survived.
  EXPECT_EQ(dag->loaded_nodes_in_range(ID(1, 0), ID(1, 100)).size(), 2u);
}

// A dep on a node's last op only marks the node as followed; one inside it
// splits it. In either order, once or again, a rollback brings back the
// nodes as they were.
TEST_F(LazyDag, RollbackRestoresNodesMarkedAndSplitByDependencies) {
  // Counters of peer 1 that are depended on, in order. The loaded node is [4,10), so 9 marks its
  // end and 6 cuts it into [4,7) and [7,10).
  const std::vector<std::vector<Counter>> cases = {{9}, {9, 9}, {9, 6}, {6, 9}, {6, 6}, {9, 6, 9}};
  for (const auto& deps : cases) {
    // Replaces the store and the graph, so that no case starts from nodes changed by the one
    // before.
    SetUp();
    ASSERT_TRUE(dag->try_get(ID(1, 9)).has_value());
    const auto before = dag->loaded_nodes_in_range(ID(0, 0), ID(100, 0));
    dag->begin_rollback(std::make_shared<const VersionVector>(dag->vv()));
    for (Counter c : deps) dag->handle_deps_break_points(Frontiers(ID(1, c)), 3);
    dag->rollback_import();
    const auto after = dag->loaded_nodes_in_range(ID(0, 0), ID(100, 0));
    ASSERT_EQ(after.size(), before.size()) << deps.size() << " deps, first " << deps.front();
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_TRUE(after[i].same_content(before[i])) << after[i].debug_string();
    }
  }
}

TEST_F(LazyDag, RollbackRestoresAPointThatTheImportRemoved) {
  ASSERT_TRUE(dag->try_get(ID(2, 0)).has_value());
  ASSERT_EQ(dag->unhandled_dep_points(), std::vector<ID>{ID(1, 5)});
  dag->begin_rollback(std::make_shared<const VersionVector>(dag->vv()));
  // Loading [4,10) uses up the waiting point 1@5. The rollback has to restore the point and unload
  // the nodes together, or the next load would miss the cut.
  ASSERT_TRUE(dag->try_get(ID(1, 9)).has_value());
  EXPECT_TRUE(dag->unhandled_dep_points().empty());
  dag->rollback_import();
  EXPECT_EQ(dag->unhandled_dep_points(), std::vector<ID>{ID(1, 5)});
  EXPECT_EQ(dag->loaded_nodes_in_range(ID(1, 0), ID(1, 100)).size(), 0u);
  // Without a record a rollback changes nothing.
  dag->rollback_import();
  EXPECT_EQ(dag->unhandled_dep_points(), std::vector<ID>{ID(1, 5)});
}

}  // namespace
