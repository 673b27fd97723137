/*
 * Replays one container's ops from an empty version up to a given one and records what the visitor
 * is handed: the op, its lamport and the version just before it. Ops of other containers are
 * skipped but still move that version on. The last test asks the stored history of the same kind
 * of log for an op by id and converts between ids and lamports.
 */
#include "mavo_internal/diff_calc/replay_ops.h"

#include <gtest/gtest.h>

#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/history_cache/oplog_history.h"
#include "mavo_internal/oplog.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::vv_of;

// The version is kept by value because the visitor is handed a reference, and later assertions
// look at it after the replay has ended.
struct Seen {
  Counter counter;
  std::size_t len;
  std::uint32_t lamport;
  VersionVector vv;
};

struct Recorder : mavo_internal::diff_calc::RebuildOpVisitor {
  std::vector<Seen> seen;
  base::Result<void, mavo_common::MavoError> visit(const VersionVector& vv, const mavo_internal::op::RichOp& op) override {
    // An op is handed over whole, not as a range within a longer one. An op that crosses the end
    // of the replay arrives as a shorter op starting at 0.
    EXPECT_EQ(op.start(), 0u);
    EXPECT_EQ(op.end(), op.raw_op().atom_len());
    seen.push_back({op.raw_op().counter, op.raw_op().atom_len(), op.lamport(), vv});
    return {};
  }
};

struct Doc {
  // Declared before the log, which is constructed from its arena, and before the containers, which
  // it registers.
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx map = b.root("m", ContainerType::Map);
  ContainerIdx text = b.root("t", ContainerType::Text);

  // The counter and lamport come from the log, so the deps must already be in it, and the ops have
  // to be numbered from the peer's next counter on.
  void add(mavo_common::PeerID peer, std::vector<ID> deps, std::vector<Op> ops) {
    const Counter ctr = log.next_id(peer).counter;
    const Frontiers d = Frontiers::from(deps);
    log.insert_new_change(
        change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d, std::move(ops), 0), false);
  }
};

TEST(ReplayOps, OnlyTheContainersOpsWithTheVersionBeforeEach) {
  Doc d;
  // Peer 1's atoms are "ab" at 0 and 1, the map set at 2 and "c" at 3. Three text ops are visited
  // out of four ops in the log.
  d.add(1, {}, {d.b.text_insert(d.text, 0, 0, "ab"), d.b.map_set(d.map, 2, "k", std::nullopt),
                d.b.text_insert(d.text, 3, 2, "c")});
  d.add(2, {ID(1, 3)}, {d.b.text_insert(d.text, 0, 0, "xyz")});
  Recorder r;
  ASSERT_TRUE(mavo_internal::diff_calc::replay_container_ops_from_empty(d.text, d.log, vv_of({{1, 4}, {2, 3}}), r));
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0].vv, VersionVector());
  EXPECT_EQ(r.seen[1].counter, 3);
  // Three atoms, not two: the map op at counter 2 is not visited but belongs to the version before
  // "c".
  EXPECT_EQ(r.seen[1].vv, vv_of({{1, 3}}));
  EXPECT_EQ(r.seen[1].lamport, 3u);
  // Peer 2's op depends on 1@3, so the version before it holds peer 1's four atoms and none of
  // peer 2's.
  EXPECT_EQ(r.seen[2].vv, vv_of({{1, 4}}));
}

TEST(ReplayOps, AnOpCrossingTheEndIsCutAndTheEmptyVersionVisitsNothing) {
  Doc d;
  d.add(1, {}, {d.b.text_insert(d.text, 0, 0, "abc")});
  Recorder r;
  // The end lies inside the op: "abc" covers counters 0..2 and the version stops before 2, so two
  // atoms are left.
  ASSERT_TRUE(mavo_internal::diff_calc::replay_container_ops_from_empty(d.text, d.log, vv_of({{1, 2}}), r));
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].len, 2u);
  Recorder none;
  ASSERT_TRUE(mavo_internal::diff_calc::replay_container_ops_from_empty(d.text, d.log, VersionVector(), none));
  EXPECT_TRUE(none.seen.empty());
}

TEST(OpLogStoredHistory, AnswersWithTheWholeOpAndItsLamport) {
  Doc d;
  d.add(1, {}, {d.b.map_set(d.map, 0, "k", std::nullopt), d.b.text_insert(d.text, 1, 0, "abc")});
  mavo_internal::history_cache::OpLogStoredHistory h(d.log);
  // Asks for the middle of "abc", which covers counters 1..3. The answer is the op from its start,
  // with the lamport of its first atom (1) and not that of the atom asked for (2).
  auto got = h.op_at(ID(1, 2));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->op.counter, 1);
  EXPECT_EQ((*got)->op.atom_len(), 3u);
  EXPECT_EQ((*got)->op_lamport, 1u);
  // An id the log does not hold gives a success with an empty value, which is distinct from a
  // failure to read.
  auto none = h.op_at(ID(7, 0));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(h.get_lamport_at(ID(1, 3)), 3u);
  EXPECT_EQ(h.idlp_to_id(mavo_common::IdLp(1, 2)), ID(1, 2));
}

}  // namespace
