/*
 * Drives an op log through inserts, look-ups, imports and store decoding, and compares its
 * version, heads and nodes with values worked out by hand or taken from a second log. The fixture
 * owns the arena, the configuration and the log, and builds changes that edit one map. A change
 * reaches the log either by direct insertion, which needs its dependencies to be there already, or
 * by the receiving path, which sorts it into known, waiting or ready. Generated histories feed the
 * arrival-order and rollback tests. Those tests either replay the same changes in another order or
 * snapshot the state and expect it back after a rollback.
 */
#include "mavo_internal/oplog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/panic.h"
#include "mavo_common/container_id.h"
#include "vv_of.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::ContainerIdx;
using mavo_internal::ContainerSet;
using mavo_internal::SharedArena;
using mavo_internal::change::Change;
using mavo_internal::configure::Configure;
using mavo_internal::container::map::MapSet;
using mavo_internal::op::Op;
using mavo_internal::oplog::AppDagNode;
using mavo_internal::oplog::ImportStateHooks;
using mavo_internal::oplog::ImportVersionRange;
using mavo_internal::oplog::OpLog;
using mavo_internal::oplog::PendingChange;
using mavo_internal::oplog::RemoteChangeState;
using mavo_internal::oplog::pending_changes::remote_change_apply_state;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

using test_support::vv_of;

// Counts the calls, so a test can tell a rollback that cleared the cache once from one that had
// nothing to undo and left it alone.
struct DeadCache : ImportStateHooks {
  int cleared = 0;
  void clear_dead_containers_cache() override { ++cleared; }
};

// An op log over its own arena with one root map that every change edits.
struct Doc {
  // Members are initialised in declaration order: the arena and the configuration must exist
  // before the log that is built over them. The map is registered first in a fresh arena, so
  // fixtures agree on its index and a change made by one can be fed to another.
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};
  ContainerIdx map = *arena.register_container(ContainerID::new_root("m", ContainerType::Map));

  // Builds the change without touching the log. The ops take consecutive counters from `cnt`, so
  // cnt 3 and len 2 give ops 3 and 4 and a last id at counter 4. A len of 0 gives a change without
  // ops, to which the caller appends its own; it has to number them from `cnt` itself.
  Change make(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::size_t len,
              std::int64_t ts = 0) const {
    Change c;
    c.id = ID(peer, cnt);
    c.lamport = lamport;
    c.deps = std::move(deps);
    c.timestamp = ts;
    for (std::size_t i = 0; i < len; ++i) {
      c.ops.push_back(Op(cnt + static_cast<Counter>(i), map, MapSet{"k", {}}));
    }
    return c;
  }
  // Goes straight to insertion with no check for missing dependencies, so the caller must add
  // changes in causal order. A peer's counter has to continue where that peer stopped; a gap
  // panics.
  void remote(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::size_t len,
              std::int64_t ts = 0) {
    log.insert_new_change(make(peer, cnt, lamport, std::move(deps), len, ts), false);
  }
  // The remote path an import takes: apply what is ready, park the rest,
  // release what became ready.
  void receive(Change c, ImportVersionRange& range) {
    // The state is judged against the version as it is now, before the change is moved anywhere. A
    // waiting change is parked under the one id reported as missing, even if it lacks several; the
    // others come to light when it is released and judged again.
    const RemoteChangeState s = remote_change_apply_state(log.dag().vv(), c);
    if (s.kind == RemoteChangeState::Kind::Known) return;
    if (s.kind == RemoteChangeState::Kind::Waiting) {
      log.push_pending_change(s.missing, PendingChange{std::move(c), 0});
      return;
    }
    // The last id must be read here, because the next line moves the change away. It seeds the
    // work list from which the release of parked changes starts, and that can only happen once the
    // change itself is in the graph.
    std::vector<ID> work{c.id_last()};
    log.apply_change_from_remote(PendingChange{std::move(c), 0}, range);
    log.try_apply_pending(work, range);
  }
  // For tests that don't look at what an import added: the range is filled and thrown away.
  void receive(Change c) {
    ImportVersionRange range;
    receive(std::move(c), range);
  }
  // Asks for the widest id range there is and returns copies, so a result taken earlier still
  // shows the old nodes after a later insert. Nodes come ordered by peer and then counter, which
  // the tests rely on when they index the result. Nodes not yet loaded from a decoded store are
  // not included.
  std::vector<AppDagNode> nodes() const {
    return log.dag().loaded_nodes_in_range(ID(0, INT32_MIN), ID(UINT64_MAX, INT32_MAX));
  }
};

TEST(OpLogInsert, LocalChangeExtendsItsPeersNode) {
  Doc d;
  // A local insert has two steps: this call advances the version and leaves a pending transaction
  // node, and the insert with `true` then consumes that node. The second round starts at counter 3
  // and depends on 1@2, the peer's own last op, so its 2 ops join the first 3 in one node of
  // length 5.
  d.log.dag().update_version_on_new_local_op(Frontiers(), ID(1, 0), 0, 3);
  d.log.insert_new_change(d.make(1, 0, 0, Frontiers(), 3), true);
  d.log.dag().update_version_on_new_local_op(Frontiers(ID(1, 2)), ID(1, 3), 3, 2);
  d.log.insert_new_change(d.make(1, 3, 3, Frontiers(ID(1, 2)), 2), true);
  EXPECT_FALSE(d.log.dag().pending_txn_node().has_value());
  const auto nodes = d.nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].len(), 5u);
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 5}}));
  EXPECT_EQ(*d.log.visible_op_count(), 5);
  // Without the transaction's node, or not ending at the version: broken invariants.
  EXPECT_THROW(d.log.insert_new_change(d.make(1, 5, 5, Frontiers(ID(1, 4)), 1), true), base::Panic);
}

// Remote peers arriving between local transactions grow the version's map
// and move its entries: the local peer's entry must be found again.
TEST(OpLogInsert, LocalVersionSurvivesRemotePeersGrowingTheVersion) {
  Doc d;
  auto& dag = d.log.dag();
  dag.update_version_on_new_local_op(Frontiers(), ID(1, 0), 0, 3);
  d.log.insert_new_change(d.make(1, 0, 0, Frontiers(), 3), true);
  VersionVector expected = vv_of({{1, 5}});
  // Adds 68 peers, 2 to 69, between the two local transactions. The expected entry for peer 1 is 5
  // from the start, since its 3 ops are followed by 2 more after the loop.
  for (PeerID p = 2; p < 70; ++p) {
    d.remote(p, 0, 0, Frontiers(), 1);
    expected.insert(p, 1);
  }
  dag.update_version_on_new_local_op(Frontiers(ID(1, 2)), ID(1, 3), 3, 2);
  d.log.insert_new_change(d.make(1, 3, 3, Frontiers(ID(1, 2)), 2), true);
  EXPECT_EQ(dag.vv(), expected);
  EXPECT_TRUE(dag.latest_vv_contains_peer(1));
  EXPECT_TRUE(dag.latest_vv_contains_peer(69));
  EXPECT_FALSE(dag.latest_vv_contains_peer(70));
}

// The next transaction fills the node the last one left: a version a
// reader cached on it belongs to the old node, not to the new one.
TEST(OpLogInsert, AReusedTransactionNodeForgetsItsCachedVersion) {
  Doc d;
  auto& dag = d.log.dag();
  dag.update_version_on_new_local_op(Frontiers(), ID(1, 0), 0, 3);
  d.log.insert_new_change(d.make(1, 0, 0, Frontiers(), 3), true);
  // Each round adds two ops, so the transactions start at 3 and 5 and the version ends at 7. The
  // version before the node is read while the transaction is still pending, which is when it gets
  // cached. In the second round it must read 5; a leftover from the first would read 3.
  for (Counter at : {3, 5}) {
    SCOPED_TRACE(at);
    const Frontiers deps(ID(1, at - 1));
    dag.update_version_on_new_local_op(deps, ID(1, at), static_cast<Lamport>(at), 2);
    EXPECT_EQ(dag.frontiers(), Frontiers(ID(1, at + 1)));
    {
      // The inner scope ends the life of the node handle and the vector before the insert below,
      // so the test holds no reader on the node when the transaction is completed.
      auto node = dag.try_get(ID(1, at));
      ASSERT_TRUE(node.has_value() && node->has_value());
      auto vv = dag.try_ensure_vv_for(**node);
      ASSERT_TRUE(vv.has_value());
      EXPECT_EQ(VersionVector(*vv), vv_of({{1, at}}));
    }
    d.log.insert_new_change(d.make(1, at, static_cast<Lamport>(at), deps, 2), true);
  }
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 7}}));
}

TEST(OpLogInsert, VisibleOpCountSumsPastTheCounterLimit) {
  Doc d;
  ContainerIdx list = *d.arena.register_container(ContainerID::new_root("l", ContainerType::List));
  // Two peers whose one long deletion each takes them far along: together
  // they pass 2^31 ops.
  for (PeerID peer : {1, 2}) {
    Change c;
    c.id = ID(peer, 0);
    using namespace mavo_internal::container::list::list_op;
    // One op that spans 2,000,000,000 counters. Each peer's end still fits a 32-bit counter, whose
    // limit is 2,147,483,647, but the sum of 4,000,000,000 does not, so the total has to be kept
    // in a wider type.
    c.ops.push_back(Op(0, list, InnerListOp(Delete{DeleteSpanWithId{ID(9, 0), DeleteSpan{0, 2000000000}}})));
    d.log.insert_new_change(std::move(c), false);
  }
  EXPECT_EQ(*d.log.visible_op_count(), 4000000000LL);
}

TEST(OpLogInsert, RemoteChangesMakeNodesAndSplitAtDependencies) {
  Doc d;
  d.remote(2, 0, 0, Frontiers(), 10);
  EXPECT_EQ(d.log.dag().vv(), vv_of({{2, 10}}));
  ASSERT_EQ(d.nodes().size(), 1u);
  // Depending on 2@5 cuts peer 2's ten-op node right after that op: [0, 6) keeps 6 ops and [6, 10)
  // has 4. With peer 1's own node that makes three. The lamport is 6, one more than that of 2@5.
  // Both 1@1 and 2@9 stay heads, since neither has seen the other.
  d.remote(1, 0, 6, Frontiers(ID(2, 5)), 2);
  const auto nodes = d.nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].id_start(), ID(2, 0));
  EXPECT_EQ(nodes[1].len(), 6u);
  EXPECT_EQ(nodes[2].id_start(), ID(2, 6));
  EXPECT_EQ(nodes[2].len(), 4u);
  EXPECT_EQ(d.log.dag().frontiers(), (Frontiers{ID(1, 1), ID(2, 9)}));
  EXPECT_THROW(d.remote(1, 5, 9, Frontiers(ID(1, 4)), 1), base::Panic) << "a gap in the peer";
}

TEST(OpLogInsert, APeersNextChangeExtendsTheTailOfItsSplitNode) {
  Doc d;
  d.remote(2, 0, 0, Frontiers(), 10);
  // Forces the split directly, without inserting a change that depends on 2@5. The tail [6, 10) is
  // still the peer's last node, so the next two ops lengthen it to 6 instead of opening a third
  // node.
  d.log.dag().handle_deps_break_points(Frontiers(ID(2, 5)), 1);
  d.remote(2, 10, 10, Frontiers(ID(2, 9)), 2);
  const auto nodes = d.nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].len(), 6u);
  EXPECT_EQ(nodes[1].id_start(), ID(2, 6));
  EXPECT_EQ(nodes[1].len(), 6u);
  EXPECT_FALSE(nodes[1].has_successor());
}

TEST(OpLogQueries, IdsLamportsAndTimestamps) {
  Doc d;
  d.remote(1, 0, 0, Frontiers(), 3, 50);
  d.remote(2, 0, 10, Frontiers(ID(1, 2)), 2, 70);
  d.remote(2, 2, 12, Frontiers{ID(2, 1)}, 2, 90);
  EXPECT_EQ(d.log.next_id(9), ID(9, 0));
  EXPECT_EQ(d.log.next_id(2), ID(2, 4));
  // The second change starts at lamport 10, so its op at counter 1 has 11. The reverse look-up
  // further down goes from peer 2 and lamport 11 back to 2@1.
  EXPECT_EQ(d.log.get_lamport_at(ID(2, 1)), 11u);
  EXPECT_EQ(d.log.get_lamport_at(ID(5, 0)), std::nullopt);
  // The answer is for the end of the stretch that holds the id, not for the id itself: 1@0 has
  // lamport 0, but its change runs to lamport 2. An unknown id gives the largest 32-bit value
  // instead of an error.
  EXPECT_EQ(d.log.get_max_lamport_at(ID(1, 0)), 2u);
  EXPECT_EQ(d.log.get_max_lamport_at(ID(7, 7)), 4294967295u);
  EXPECT_EQ(d.log.idlp_to_id(IdLp(2, 11)), ID(2, 1));
  EXPECT_EQ(d.log.idlp_to_id(IdLp(1, 5)), std::nullopt) << "beyond the peer's last change";
  // 2@1 belongs to the change stamped 70; the 90 of the later change doesn't count, because that
  // change is not in the version. The two look-ups differ on unknown ids: the one on the next line
  // passes over 9@9 and answers 50, while this one panics.
  EXPECT_EQ(d.log.get_greatest_timestamp(Frontiers{ID(1, 2), ID(2, 1)}), 70);
  EXPECT_EQ(d.log.get_timestamp_of_version(Frontiers{ID(1, 0), ID(9, 9)}), 50);
  EXPECT_THROW((void)d.log.get_greatest_timestamp(Frontiers(ID(9, 9))), base::Panic);
  auto ch = d.log.try_get_change_at(ID(1, 1));
  ASSERT_TRUE(ch.has_value() && ch->has_value());
  EXPECT_EQ((**ch)->id, ID(1, 0));
  auto containers = d.log.try_containers_in_spans({IdSpan(2, 1, 3), IdSpan(1, 0, 1)});
  ASSERT_TRUE(containers.has_value());
  EXPECT_EQ(*containers, ContainerSet{d.map});
}

// More containers than the gathering holds before it sorts them, met out
// of order and again after each sort, in spans that cut changes.
TEST(OpLogQueries, ContainersInSpansOfManyContainers) {
  Doc d;
  std::vector<ContainerIdx> maps;
  for (int i = 0; i < 150; ++i) {
    maps.push_back(*d.arena.register_container(ContainerID::new_root("m" + std::to_string(i), ContainerType::Map)));
  }
  std::set<ContainerIdx> expected;
  // Appends ops to an empty change and notes the target of each op whose counter lies in [lo, hi).
  // Those bounds must match the spans queried below, or the expectation is about other ops. The
  // steps 37 and 11 share no factor with 150, so the walk visits the maps out of order (0, 37, 74,
  // 111, 148, 35, ...) and repeats none until it has met all 150.
  auto change = [&](PeerID peer, Lamport lamport, Frontiers deps, int len, int step, Counter lo, Counter hi) {
    Change c = d.make(peer, 0, lamport, std::move(deps), 0);
    for (int i = 0; i < len; ++i) {
      const ContainerIdx target = maps[static_cast<std::size_t>((i * step) % 150)];
      c.ops.push_back(Op(static_cast<Counter>(i), target, MapSet{"k", {}}));
      if (i >= lo && i < hi) expected.insert(target);
    }
    d.log.insert_new_change(std::move(c), false);
  };
  change(1, 0, Frontiers(), 400, 37, 10, 390);
  change(2, 400, Frontiers(ID(1, 399)), 100, 11, 0, 50);
  auto containers = d.log.try_containers_in_spans({IdSpan(1, 10, 390), IdSpan(2, 0, 50)});
  ASSERT_TRUE(containers.has_value());
  // Both sides are copied into vectors, so the order of iteration is compared as well as the
  // membership.
  EXPECT_EQ(std::vector<ContainerIdx>(containers->begin(), containers->end()),
            std::vector<ContainerIdx>(expected.begin(), expected.end()));
}

TEST(OpLogQueries, SplitSpanAtNodeBoundaries) {
  Doc d;
  d.remote(2, 0, 0, Frontiers(), 1);
  d.remote(1, 0, 1, Frontiers(ID(2, 0)), 8);
  // Also depending on 2@0 means this change is not a plain continuation of 1@7, so it gets a node
  // of its own at counter 8. The span [3, 12) is therefore cut at 8. The first piece starts inside
  // a node and depends on the op just before it, 1@2; the second takes the dependencies of its
  // node.
  d.remote(1, 8, 9, Frontiers{ID(1, 7), ID(2, 0)}, 8);
  const auto pieces = d.log.split_span_based_on_deps(IdSpan(1, 3, 12));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].first, IdSpan(1, 3, 8));
  EXPECT_EQ(pieces[0].second, Frontiers(ID(1, 2)));
  EXPECT_EQ(pieces[1].first, IdSpan(1, 8, 12));
  EXPECT_EQ(pieces[1].second, (Frontiers{ID(1, 7), ID(2, 0)}));
  // A reversed span covers the same counters.
  EXPECT_EQ(d.log.split_span_based_on_deps(IdSpan(1, 11, 2)).size(), 2u);
}

TEST(OpLogQueries, ConcurrentEditsBySamePeer) {
  Doc d;
  d.remote(1, 0, 0, Frontiers(), 3);
  d.remote(2, 0, 3, Frontiers(ID(1, 2)), 1);
  EXPECT_TRUE(d.log.check_change_greater_than_last_peer_id(1, 7, Frontiers(ID(2, 0))).has_value())
      << "detached editing off: no check";
  // From here on the start counter is checked against what the given dependencies have seen of the
  // peer. 2@0 builds on 1@2, so counter 3 continues peer 1 and passes, while 7 leaves a gap; the
  // error carries the peer, the last counter seen (2) and the counter asked for (7).
  d.config.detached_editing->store(true);
  EXPECT_TRUE(d.log.check_change_greater_than_last_peer_id(1, 3, Frontiers(ID(2, 0))).has_value());
  EXPECT_TRUE(d.log.check_change_greater_than_last_peer_id(1, 0, Frontiers()).has_value());
  auto skip = d.log.check_change_greater_than_last_peer_id(1, 7, Frontiers(ID(2, 0)));
  ASSERT_FALSE(skip.has_value());
  EXPECT_EQ(skip.error(), MavoError::ConcurrentOpsWithSamePeerID(1, 2, 7));
  auto unknown = d.log.check_change_greater_than_last_peer_id(1, 3, Frontiers(ID(5, 0)));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), MavoError::FrontiersNotFound(ID(5, 0)));
}

// ---- remote changes in any order ----

// A random history of several peers: changes in creation (causal) order.
std::vector<Change> random_history(const Doc& d, std::uint32_t seed, int peers, int steps) {
  // The seed alone decides the random choices, so two calls with the same arguments give equal
  // histories. Tests use this to feed one history to two logs.
  std::mt19937 rng(seed);
  std::vector<VersionVector> known(static_cast<std::size_t>(peers));
  std::vector<Change> out;
  std::map<ID, Lamport> last_lamport;  // per change end id
  Doc model;                            // the history applied in order gives the heads
  for (int s = 0; s < steps; ++s) {
    const auto p = static_cast<std::size_t>(rng() % static_cast<unsigned>(peers));
    // About one step in three learns what a randomly chosen peer knows, which is where merges and
    // concurrent branches come from. The choice may fall on the peer itself, and then nothing
    // changes. A peer's own entry is always complete, because only its own steps advance it, so
    // the next counter can be read from it.
    if (rng() % 3 == 0) known[p].merge(known[rng() % static_cast<unsigned>(peers)]);
    const PeerID peer = p + 1;
    const Counter cnt = known[p].clamped(peer);
    const std::size_t len = 1 + rng() % 3;
    // Turning a version into heads needs a graph that holds all its ops. The model has received
    // each earlier change by now, so it can answer for what this peer knows, and the lamport
    // follows from the same heads.
    const Frontiers deps = model.log.dag().vv_to_frontiers(known[p]);
    const Lamport lamport = model.log.dag().frontiers_to_next_lamport(deps);
    Change c = d.make(peer, cnt, lamport, deps, len);
    // The model sees every change, so its graph answers for any version.
    model.receive(model.make(peer, cnt, lamport, deps, len));
    known[p].insert(peer, cnt + static_cast<Counter>(len));
    out.push_back(std::move(c));
  }
  return out;
}

// A transaction opening on the heads reads their next lamport and greatest
// timestamp from what inserts kept; they must equal the look-ups, also after
// rolled-back imports whose ids come back with other timestamps.
TEST(OpLogRemote, KeptHeadsAnswerAsTheLookUps) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    Doc d;
    const auto history = random_history(d, seed, 3, 80);
    std::mt19937 rng(seed * 7);
    auto check = [&](const Frontiers& f, std::size_t step) {
      const auto want = std::make_pair(d.log.dag().frontiers_to_next_lamport(f), d.log.get_greatest_timestamp(f));
      // Asked twice, because the first call may change what is kept: the second answer has to
      // agree with the look-ups too.
      for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(d.log.next_lamport_and_greatest_timestamp(f), want)
            << "seed " << seed << " step " << step << " " << f.debug_string();
      }
    };
    std::size_t i = 0;
    while (i < history.size()) {
      // After a rollback `i` stays where it is, so the same ids arrive again in a later round,
      // with newly drawn timestamps. A timestamp kept from the undone round would then show up as
      // a wrong answer. The history is in causal order, so no change is parked here.
      const bool roll_back = rng() % 4 == 0;
      if (roll_back) d.log.begin_import_rollback();
      const std::size_t n = std::min<std::size_t>(1 + rng() % 4, history.size() - i);
      for (std::size_t k = 0; k < n; ++k) {
        Change c = history[i + k];
        // Near timestamps let a peer's changes share one stored change;
        // a later one may still carry a smaller timestamp.
        c.timestamp = static_cast<std::int64_t>(rng() % 3 == 0 ? rng() % 5000 : 1000 + (i + k) * 10);
        d.receive(std::move(c));
        check(d.log.dag().frontiers(), i + k);
      }
      if (roll_back) {
        DeadCache state;
        d.log.rollback_import(state);
      } else {
        i += n;
      }
      check(d.log.dag().frontiers(), i);
      // One head alone is answered too, and does not replace what is kept.
      if (!d.log.dag().frontiers().is_empty()) check(Frontiers(*d.log.dag().frontiers().begin()), i);
    }
  }
}

TEST(OpLogRemote, ParkedChangesAreReleasedInCausalOrderWhateverTheArrivalOrder) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    Doc in_order;
    const auto history = random_history(in_order, seed, 4, 60);
    for (const Change& c : history) in_order.receive(c);
    Doc shuffled;
    // The same seed gives the same changes as above, built with this log's own fixture; only their
    // order differs after the shuffle.
    std::vector<Change> arrivals = random_history(shuffled, seed, 4, 60);
    std::mt19937 rng(seed * 31);
    std::shuffle(arrivals.begin(), arrivals.end(), rng);
    // Some changes arrive twice.
    arrivals.push_back(arrivals.front());
    // The copy of the first arrival comes last, when the rest has been received, so it is already
    // known and gets dropped. Nothing may remain parked at the end, since each dependency has
    // arrived by then.
    for (Change& c : arrivals) shuffled.receive(std::move(c));
    EXPECT_TRUE(shuffled.log.pending_changes().is_empty()) << seed;
    EXPECT_EQ(shuffled.log.dag().vv(), in_order.log.dag().vv()) << seed;
    EXPECT_EQ(shuffled.log.dag().frontiers(), in_order.log.dag().frontiers()) << seed;
    EXPECT_EQ(*shuffled.log.visible_op_count(), *in_order.log.visible_op_count());
    for (const Change& c : history) {
      const ID mid = c.id_last();
      // Versions and lamports are compared id by id through look-ups; how each log divided its
      // graph into nodes is not compared.
      ASSERT_EQ(VersionVector(*shuffled.log.dag().get_vv(mid)),
                VersionVector(*in_order.log.dag().get_vv(mid)));
      ASSERT_EQ(shuffled.log.dag().try_get_lamport(mid).value(), in_order.log.dag().try_get_lamport(mid).value());
    }
  }
}

TEST(OpLogRemote, WaitingAndReleaseEdgeCases) {
  Doc d;
  d.remote(2, 0, 0, Frontiers(), 4);
  // Parked under the op it misses: its own peer's previous op first.
  d.receive(d.make(2, 5, 5, Frontiers(ID(2, 4)), 1));
  // Misses both 3@0 and 2@5, but is parked under 3@0 alone, the previous op of its own peer.
  d.receive(d.make(3, 1, 7, Frontiers{ID(3, 0), ID(2, 5)}, 1));
  ASSERT_NE(d.log.pending_changes().get(ID(2, 4)), nullptr);
  ASSERT_NE(d.log.pending_changes().get(ID(3, 0)), nullptr);
  // Released, it still misses 2@5 and is parked again under that id.
  d.receive(d.make(3, 0, 0, Frontiers(), 1));
  EXPECT_EQ(d.log.pending_changes().get(ID(3, 0)), nullptr);
  ASSERT_NE(d.log.pending_changes().get(ID(2, 5)), nullptr);
  ImportVersionRange range;
  // Sets off a chain: 2@4 releases 2@5, which was parked under it, and 2@5 in turn releases 3@1.
  // The range therefore covers [4, 6) for peer 2 and [1, 2) for peer 3. 3@0 is absent from it,
  // because it arrived earlier with a range of its own.
  d.receive(d.make(2, 4, 4, Frontiers(ID(2, 3)), 1), range);
  EXPECT_TRUE(d.log.pending_changes().is_empty());
  EXPECT_EQ(d.log.dag().vv(), vv_of({{2, 6}, {3, 2}}));
  EXPECT_EQ(range.at(2), std::make_pair(Counter{4}, Counter{6}));
  EXPECT_EQ(range.at(3), std::make_pair(Counter{1}, Counter{2}));

  // A partly known change widens the range by what it adds only; a known
  // one is dropped.
  ImportVersionRange partial;
  // Carries 2@3 to 2@7 while the log already has peer 2 up to 6, so just counters 6 and 7 are new
  // and the range reads [6, 8).
  d.receive(d.make(2, 3, 3, Frontiers(ID(2, 2)), 5), partial);
  EXPECT_EQ(partial.at(2), std::make_pair(Counter{6}, Counter{8}));
  EXPECT_EQ(d.log.dag().vv(), vv_of({{2, 8}, {3, 2}}));
  // Parked by hand, as the receiving path would have dropped it: 2@1 and 2@2 are known already.
  // The release must notice that and discard the change without moving the version.
  d.log.push_pending_change(ID(2, 0), PendingChange{d.make(2, 1, 1, Frontiers(ID(2, 0)), 2), 0});
  std::vector<ID> work{ID(2, 0)};
  d.log.try_apply_pending(work, partial);
  EXPECT_TRUE(d.log.pending_changes().is_empty());
  EXPECT_EQ(d.log.dag().vv(), vv_of({{2, 8}, {3, 2}}));
}

TEST(OpLogRemote, LamportJumpWithinAPeerStartsANewNode) {
  Doc d;
  d.remote(1, 0, 0, Frontiers(), 2);
  // Counter and dependency continue 1@1, but the lamport jumps to 40 where 2 would follow. Within
  // a node the lamport rises by one per op, so 1@3 can only be 41 if a second node starts at 1@2.
  d.receive(d.make(1, 2, 40, Frontiers(ID(1, 1)), 2));
  const auto nodes = d.nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(nodes[0].has_successor());
  EXPECT_EQ(d.log.dag().try_get_lamport(ID(1, 3)).value(), 41u);
  EXPECT_EQ(VersionVector(*d.log.dag().get_vv(ID(1, 3))), vv_of({{1, 4}}));
}

// ---- import transactions ----

struct Snapshot {
  VersionVector vv;
  Frontiers frontiers;
  std::vector<AppDagNode> nodes;
  std::vector<ID> unhandled;
  // Maps the id being waited for to the ids of the changes parked under it, in list order, so a
  // change moved to another key or place shows as a difference.
  std::map<ID, std::vector<ID>> pending;
  mavo_internal::arena::ArenaExtent arena;
  std::int64_t visible = 0;
  std::vector<std::uint8_t> store_bytes;

  // Copies the state out, so later changes to the log don't alter the snapshot. Without the store
  // the bytes stay empty; two snapshots can therefore only be compared if both were taken with the
  // same flag.
  static Snapshot of(Doc& d, bool with_store) {
    Snapshot s;
    s.vv = d.log.dag().vv();
    s.frontiers = d.log.dag().frontiers();
    s.nodes = d.nodes();
    s.unhandled = d.log.dag().unhandled_dep_points();
    for (const auto& [peer, by_counter] : d.log.pending_changes().changes) {
      for (const auto& [k, list] : by_counter) {
        for (const auto& pc : list) s.pending[ID(peer, k)].push_back(pc.change.id);
      }
    }
    s.arena = d.arena.extent();
    s.visible = *d.log.visible_op_count();
    if (with_store) {
      auto store = d.log.change_store();
      const auto bytes = store.encode_all(s.vv, s.frontiers);
      s.store_bytes.assign(bytes.bytes().begin(), bytes.bytes().end());
    }
    return s;
  }
  void expect_eq(const Snapshot& o, const std::string& where) const {
    EXPECT_EQ(vv, o.vv) << where;
    EXPECT_EQ(frontiers, o.frontiers) << where;
    // A fatal check, because the loop below indexes both vectors with one index. It leaves this
    // function only; the calling test goes on.
    ASSERT_EQ(nodes.size(), o.nodes.size()) << where;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_TRUE(nodes[i].same_content(o.nodes[i])) << where << " " << nodes[i].debug_string()
                                                     << " vs " << o.nodes[i].debug_string();
    }
    EXPECT_EQ(unhandled, o.unhandled) << where;
    EXPECT_EQ(pending, o.pending) << where;
    EXPECT_EQ(arena.str_bytes, o.arena.str_bytes) << where;
    EXPECT_EQ(visible, o.visible) << where;
    EXPECT_EQ(store_bytes, o.store_bytes) << where;
  }
};

// The parameter chooses the starting point: true for an empty log, false for one that already
// holds 24 changes and a parked one.
class ImportRollbackAtEachStep : public ::testing::TestWithParam<bool> {};

TEST_P(ImportRollbackAtEachStep, LeavesEverythingAsBefore) {
  const bool empty_base = GetParam();
  Doc proto;
  const auto history = random_history(proto, 5, 3, 40);
  const std::size_t base_len = empty_base ? 0 : 24;
  auto build_base = [&](Doc& d) {
    for (std::size_t i = 0; i < base_len; ++i) d.receive(history[i]);
    // A change parked before the import, released by it.
    if (!empty_base) d.receive(d.make(9, 1, 0, Frontiers(ID(9, 0)), 1));
  };
  Doc reference;
  build_base(reference);
  const Snapshot want = Snapshot::of(reference, true);

  std::vector<Change> batch(history.begin() + static_cast<std::ptrdiff_t>(base_len), history.end());
  std::mt19937 rng(77);
  // Shuffled, so that changes can arrive ahead of what they depend on. The rollback then has
  // parked changes to take back as well as nodes and stored changes.
  std::shuffle(batch.begin(), batch.end(), rng);
  batch.push_back(proto.make(9, 0, 0, Frontiers(), 1));
  // Each round stops the import after `k` changes, in a new log, so no round builds on the state
  // left by another. With k = 0 there is nothing but the arena's growth to undo.
  for (std::size_t k = 0; k <= batch.size(); k += 3) {
    Doc d;
    build_base(d);
    d.log.begin_import_rollback();
    // The import's decoding grew the arena.
    (void)d.arena.register_container(ContainerID::new_root("imported", ContainerType::Text));
    (void)d.arena.alloc_str_with_slice("abc");
    ImportVersionRange range;
    // Each change is rebuilt with the same id, lamport, dependencies and length, and the batch
    // stays intact for the next round. The ops name the map by index, which is the same in both
    // fixtures.
    for (std::size_t i = 0; i < k; ++i) d.receive(proto.make(batch[i].id.peer, batch[i].id.counter,
                                                             batch[i].lamport, batch[i].deps,
                                                             batch[i].atom_len()),
                                                  range);
    DeadCache state;
    d.log.rollback_import(state);
    EXPECT_EQ(state.cleared, 1);
    EXPECT_EQ(d.log.import_rollback(), nullptr);
    Snapshot::of(d, true).expect_eq(want, "after " + std::to_string(k) + " changes");
  }
}

INSTANTIATE_TEST_SUITE_P(Base, ImportRollbackAtEachStep, ::testing::Values(false, true));

TEST(OpLogImport, CommitKeepsAndDiscardsTheRecord) {
  Doc d;
  d.remote(1, 0, 0, Frontiers(), 2);
  d.log.begin_import_rollback();
  EXPECT_TRUE(d.log.dag().rollback_recording());
  d.receive(d.make(1, 2, 2, Frontiers(ID(1, 1)), 2));
  d.log.commit_import_rollback();
  EXPECT_EQ(d.log.import_rollback(), nullptr);
  EXPECT_FALSE(d.log.dag().rollback_recording());
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 4}}));
  DeadCache state;
  // The commit has dropped the record, so this call finds nothing to work from: the version keeps
  // all four ops and the cache isn't even asked to clear.
  d.log.rollback_import(state);
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 4}})) << "nothing to roll back";
  EXPECT_EQ(state.cleared, 0);
}

// An import's first change often lengthens a known node, and a later one
// may split that node: either way the node returns as it was, also when
// the record serves a second import.
TEST(OpLogImport, RollbackUndoesALengthenedNodeAndItsSplit) {
  for (const bool split : {false, true}) {
    Doc d;
    d.remote(1, 0, 0, Frontiers(), 2);
    d.log.begin_import_rollback();
    d.receive(d.make(3, 0, 0, Frontiers(), 1));
    d.log.commit_import_rollback();
    // Taken after the first import was committed, so 3@0 is part of the state to return to.
    // Undoing it as well would mean that the record still carried entries of the first import.
    const Snapshot want = Snapshot::of(d, true);
    d.log.begin_import_rollback();
    d.receive(d.make(1, 2, 2, Frontiers(ID(1, 1)), 2));
    ASSERT_EQ(d.nodes().size(), 2u) << "the change lengthens the node";
    if (split) {
      // Depends on 1@0, which cuts the lengthened node [0, 4) into [0, 1) and [1, 4). With the
      // nodes of peers 2 and 3 that makes four. The rollback has to undo both the cut and the
      // added length to get back to [0, 2).
      d.receive(d.make(2, 0, 1, Frontiers(ID(1, 0)), 1));
      ASSERT_EQ(d.nodes().size(), 4u) << "the dependency splits it";
    }
    DeadCache state;
    d.log.rollback_import(state);
    Snapshot::of(d, true).expect_eq(want, split ? "lengthened, then split" : "lengthened");
  }
}

TEST(OpLogImport, KeepingTheArenaAndArenaOnlyRollback) {
  Doc d;
  d.remote(1, 0, 0, Frontiers(), 2);
  const auto before = d.arena.extent();
  d.log.begin_import_rollback();
  (void)d.arena.alloc_str_with_slice("kept");
  d.receive(d.make(1, 2, 2, Frontiers(ID(1, 1)), 2));
  // Takes the change back but leaves the arena alone, so the 4 bytes of "kept" still count.
  d.log.rollback_import_keeping_arena();
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 2}}));
  EXPECT_EQ(d.arena.extent().str_bytes, before.str_bytes + 4);

  // Taken with "kept" already in the arena, so the rollback to it removes just the 3 bytes of
  // "cut". The container registered after this point is not removed.
  const auto cp = d.arena.checkpoint_for_rollback();
  const auto t = *d.arena.register_container(ContainerID::new_root("u", ContainerType::Text));
  (void)d.arena.alloc_str_with_slice("cut");
  DeadCache state;
  d.log.rollback_arena(cp, state);
  EXPECT_EQ(state.cleared, 1);
  EXPECT_EQ(d.arena.extent().str_bytes, before.str_bytes + 4);
  EXPECT_EQ(d.arena.id_to_idx(ContainerID::new_root("u", ContainerType::Text)), t)
      << "a container keeps its index";
}

TEST(OpLogImport, ResetAfterAFailedSnapshotImport) {
  Doc d;
  // Taken before any change arrives but after the fixture registered its map, which is why the map
  // can still be found under its old index after the reset.
  const auto cp = d.arena.checkpoint_for_rollback();
  d.remote(1, 0, 0, Frontiers(), 3);
  d.receive(d.make(2, 4, 0, Frontiers(ID(2, 3)), 1));
  d.log.reset_to_empty_for_failed_snapshot_import(cp, *std::make_unique<DeadCache>());
  EXPECT_TRUE(d.log.dag().vv().is_empty());
  EXPECT_TRUE(d.log.pending_changes().is_empty());
  EXPECT_EQ(*d.log.visible_op_count(), 0);
  EXPECT_EQ(d.arena.id_to_idx(ContainerID::new_root("m", ContainerType::Map)), d.map);
  // The look-up itself succeeds and finds no change; absence is not an error. Peer 1 can then
  // start again at counter 0, which would not be possible if the old version had survived.
  EXPECT_FALSE(d.log.try_get_change_at(ID(1, 0)).value().has_value());
  d.remote(1, 0, 0, Frontiers(), 1);
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 1}}));
}

// Ownership of the hooks passes to the op log, so what they record goes to variables of the test
// through pointers, where the test can still read it.
struct CacheLog : mavo_internal::oplog::HistoryCacheHooks {
  std::vector<ID>* inserted;
  int* cleared;
  CacheLog(std::vector<ID>* i, int* c) : inserted(i), cleared(c) {}
  void insert_by_new_change(const Change& c, bool, bool) override { inserted->push_back(c.id); }
  void clear_after_import_rollback() override { ++*cleared; }
  void reset_to_empty(const mavo_internal::oplog::ChangeStore&) override {}
  bool shallow_root_has_movable_list_elem(ContainerIdx, IdLp) override { return false; }
};

TEST(OpLogImport, FeedsTheHistoryCacheAndRecordsMovableListReferences) {
  Doc d;
  std::vector<ID> inserted;
  int cleared = 0;
  d.log.set_history_cache(std::make_unique<CacheLog>(&inserted, &cleared));
  const ContainerIdx ml =
      *d.arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
  namespace lo = mavo_internal::container::list::list_op;
  d.remote(1, 0, 0, Frontiers(), 1);
  d.log.begin_import_rollback();
  // Op 0 edits the map and leaves no reference; the move at counter 1 and the set at counter 2
  // leave one each. Lamports count from the change's 5, so the move has 5 + 1 = 6. The recording
  // must have begun before the change arrives, or there would be no record to add to.
  Change c = d.make(2, 0, 5, Frontiers(ID(1, 0)), 1);
  c.ops.push_back(Op(1, ml, mavo_internal::container::list::InnerListOp(lo::Move{0, IdLp(1, 0), 1})));
  c.ops.push_back(Op(2, ml, mavo_internal::container::list::InnerListOp(lo::Set{IdLp(1, 0), {}})));
  d.receive(std::move(c));
  const auto& refs = d.log.import_rollback()->movable_list_refs;
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].op_counter, 1);
  EXPECT_EQ(refs[0].op_lamport, 6u);
  EXPECT_EQ(refs[1].elem_id, IdLp(1, 0));
  EXPECT_EQ(refs[1].container, ml);
  EXPECT_EQ(inserted, (std::vector<ID>{ID(1, 0), ID(2, 0)}));
  d.log.rollback_import_keeping_arena();
  EXPECT_EQ(cleared, 1);
}

// The op log asks the cache what it keeps once, when it is installed, and
// passes it only the changes holding such an op.
TEST(OpLogImport, HistoryCacheGetsOnlyTheKindsItKeeps) {
  struct MapsOnly : CacheLog {
    using CacheLog::CacheLog;
    // Claims maps alone. Text deletions at counters 1 and 2 then keep their change from the cache,
    // while the change at 3 is passed on because of its map op at counter 4, and is logged under
    // its first id, 1@3. The filter affects the cache only: the version still reaches 5.
    bool keeps_ops_of(ContainerType::Kind k) const override { return k == ContainerType::Kind::Map; }
  };
  Doc d;
  std::vector<ID> inserted;
  int cleared = 0;
  d.log.set_history_cache(std::make_unique<MapsOnly>(&inserted, &cleared));
  const ContainerIdx text = *d.arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  namespace lo = mavo_internal::container::list::list_op;
  auto del = [&](Counter ctr) {
    return Op(ctr, text,
              mavo_internal::container::list::InnerListOp(lo::Delete{lo::DeleteSpanWithId{ID(1, 0), lo::DeleteSpan{0, 1}}}));
  };
  d.remote(1, 0, 0, Frontiers(), 1);
  Change texts = d.make(1, 1, 1, Frontiers(ID(1, 0)), 0);
  texts.ops.push_back(del(1));
  texts.ops.push_back(del(2));
  d.receive(std::move(texts));
  Change mixed = d.make(1, 3, 3, Frontiers(ID(1, 2)), 0);
  mixed.ops.push_back(del(3));
  mixed.ops.push_back(Op(4, d.map, MapSet{"k", {}}));
  d.receive(std::move(mixed));
  EXPECT_EQ(inserted, (std::vector<ID>{ID(1, 0), ID(1, 3)}));
  EXPECT_EQ(d.log.dag().vv(), vv_of({{1, 5}}));
}

// ---- stored history ----

TEST(OpLogStore, DecodedStoreLoadsLazilyAndForks) {
  Doc src;
  const auto history = random_history(src, 9, 3, 30);
  for (const Change& c : history) src.receive(c);
  auto store = src.log.change_store();
  const auto bytes = store.encode_all(src.log.dag().vv(), src.log.dag().frontiers());

  Doc loaded;
  ASSERT_TRUE(loaded.log.decode_change_store(bytes).has_value());
  EXPECT_EQ(loaded.log.dag().vv(), src.log.dag().vv());
  // Must be checked before the loop below, whose version look-ups load nodes. The version and the
  // op count are available without any node being loaded.
  EXPECT_EQ(loaded.log.dag().loaded_node_count(), 0u);
  EXPECT_EQ(*loaded.log.visible_op_count(), *src.log.visible_op_count());
  EXPECT_TRUE(loaded.log.dag().shallow_root_vv().is_empty());
  for (const Change& c : history) {
    ASSERT_EQ(VersionVector(*loaded.log.dag().get_vv(c.id)), VersionVector(*src.log.dag().get_vv(c.id)));
  }
  // New changes continue the loaded history.
  const ID last = src.log.dag().frontiers().begin().operator*();
  loaded.receive(loaded.make(last.peer, last.counter + 1, 1000, Frontiers(last), 1));
  EXPECT_EQ(loaded.log.dag().vv().clamped(last.peer), last.counter + 2);

  // Forking at a version inside a change keeps the prefix only.
  const Change& mid = history[history.size() / 2];
  // Names the first op of the change. If the change has more ops, they are left out of the fork,
  // and its heads are exactly this id.
  const Frontiers at(ID(mid.id.peer, mid.id.counter));
  auto fork = src.log.fork_changes_up_to(at);
  ASSERT_TRUE(fork.has_value() && fork->has_value());
  Doc forked;
  ASSERT_TRUE(forked.log.decode_change_store(**fork).has_value());
  EXPECT_EQ(forked.log.dag().vv(), *src.log.dag().try_frontiers_to_vv(at).value());
  EXPECT_EQ(forked.log.dag().frontiers(), at);
  // An unknown version is told apart from a failure: the outer result succeeds and the inner one
  // is empty.
  auto unknown = src.log.fork_changes_up_to(Frontiers(ID(77, 0)));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());
}

TEST(OpLogStore, ShallowStoresSetTheRootAndMalformedRootsAreRefused) {
  Doc src;
  src.remote(1, 0, 0, Frontiers(), 4);
  src.remote(2, 0, 4, Frontiers(ID(1, 3)), 3);
  src.remote(1, 4, 7, Frontiers{ID(1, 3), ID(2, 2)}, 2);
  src.remote(2, 3, 9, Frontiers(ID(1, 5)), 2);
  const VersionVector latest = src.log.dag().vv();
  const Frontiers heads = src.log.dag().frontiers();
  // Takes the start version and the start ids separately, so that the cases below can pair a
  // correct version with ids that don't fit it.
  auto shallow = [&](const VersionVector& start_vv, const Frontiers& start) {
    return src.log.change_store().export_from(start_vv, start, latest, heads).value();
  };

  Doc ok;
  // 1@4 opens the change that merges 1@3 and 2@2, so the history before it is {1: 4, 2: 3} and
  // those two ids become the root's dependencies. Four ops remain: 1@4, 1@5, 2@3 and 2@4. An id
  // before the root, such as 1@2, is simply not found.
  auto decoded = ok.log.decode_change_store(shallow(vv_of({{1, 4}, {2, 3}}), Frontiers(ID(1, 4))));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(ok.log.dag().shallow_root_deps(), (Frontiers{ID(1, 3), ID(2, 2)}));
  EXPECT_EQ(VersionVector(ok.log.dag().shallow_root_vv()), vv_of({{1, 4}, {2, 3}}));
  EXPECT_EQ(*ok.log.visible_op_count(), 4);
  EXPECT_FALSE(ok.log.dag().try_get(ID(1, 2)).value().has_value());
  EXPECT_EQ(*ok.log.dag().try_frontiers_to_vv(Frontiers(ID(1, 5))).value(), vv_of({{1, 6}, {2, 3}}));
  EXPECT_EQ(*ok.log.dag().try_frontiers_to_vv(heads).value(), latest);

  struct Case {
    const char* name;
    VersionVector start_vv;
    Frontiers start;
  };
  // A usable root is a single id that is the first op of a stored change. Each case breaks one
  // part of that: two ids, then 1@5, which is the second op of its change, then a peer that has no
  // changes.
  const Case cases[] = {
      {"several start ids", vv_of({{1, 4}, {2, 3}}), Frontiers{ID(1, 4), ID(2, 2)}},
      {"start inside a change", vv_of({{1, 4}, {2, 3}}), Frontiers(ID(1, 5))},
      {"start id of no change", vv_of({{1, 4}, {2, 3}}), Frontiers(ID(3, 0))},
  };
  for (const Case& c : cases) {
    Doc d;
    auto r = d.log.decode_change_store(shallow(c.start_vv, c.start));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), MavoError::DecodeDataCorruptionError()) << c.name;
  }
}

TEST(LocalOpToRemote, TextAndValues) {
  Doc d;
  const ContainerIdx text = *d.arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  const ContainerIdx list = *d.arena.register_container(ContainerID::new_root("l", ContainerType::List));
  namespace lo = mavo_internal::container::list::list_op;
  auto [slice, range] = d.arena.alloc_str_with_slice("abc");
  (void)range;
  // The local op points into the arena and names its container by index, neither of which means
  // anything to another document. The remote form carries the text "abc" itself and the
  // container's full id, and keeps counter 4 and position 2.
  const Op ins(4, text, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, 3, 2}));
  auto remote = mavo_internal::oplog::local_op_to_remote(d.arena, ins);
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].counter, 4);
  EXPECT_EQ(remote[0].container, ContainerID::new_root("t", ContainerType::Text));
  const auto* lop = remote[0].content.get_if<mavo_internal::container::list::ListOp>();
  ASSERT_NE(lop, nullptr);
  const auto* rins = lop->get_if<lo::RemoteInsert>();
  ASSERT_NE(rins, nullptr);
  EXPECT_EQ(rins->pos, 2u);
  const auto* txt = std::get_if<lo::ListInsertSlice::Text>(&rins->slice.v);
  ASSERT_NE(txt, nullptr);
  EXPECT_EQ(txt->text, "abc");
  EXPECT_EQ(txt->unicode_len, 3u);

  const Op vals(0, list,
                mavo_internal::container::list::InnerListOp(
                    lo::Insert{mavo_internal::op::ValueSlice::new_({mavo_common::MavoValue::from(true)}), 0}));
  auto rv = mavo_internal::oplog::local_op_to_remote(d.arena, vals);
  const auto* v = std::get_if<std::vector<mavo_common::MavoValue>>(
      &rv[0].content.get_if<mavo_internal::container::list::ListOp>()->get_if<lo::RemoteInsert>()->slice.v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size(), 1u);
  // A text insertion into a list is a broken invariant.
  const Op wrong(0, list, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, 3, 0}));
  EXPECT_THROW((void)mavo_internal::oplog::local_op_to_remote(d.arena, wrong), base::Panic);
}

}  // namespace
