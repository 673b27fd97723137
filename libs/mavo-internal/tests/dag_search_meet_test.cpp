/*
 * Runs two DagUtils searches, the meet of two versions with its diff mode and the latest
 * single-head critical version, against tables of small graphs. A row names a builder, two
 * versions and the expected answer, and the test builds a fresh graph for it. The meet table runs
 * on both Graph and VersionedGraph, which must give the same answers. Separate tests cover error
 * passing, the number of lookups on long histories and the order of spans.
 */
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dag_search_graph.h"
#include "mavo_internal/dag/dag_utils.h"

namespace {

using dag_search_test::Graph;
using mavo_common::ID;
using mavo_internal::dag::DagUtils;
using mavo_internal::dag::OrdIdSpan;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::version::Frontiers;
using dag_search_test::NodePtr;
using mavo_common::error::MavoError;
using mavo_internal::version::VersionVector;

// X and Y get no node in any of the graphs here, so an ID on them stands for a missing op.
constexpr mavo_common::PeerID A = 1, B = 2, C = 3, D = 4, E = 5, X = 90, Y = 91;

struct MeetCase {
  // Becomes the last part of the test's name, so googletest needs it unique within the table and
  // made of letters, digits and underscores.
  const char* name;
  std::function<void(Graph&)> build;
  Frontiers left, right;
  // No value and an empty Frontiers differ: the first means the search trusts no meet, the second
  // is a real meet that lies before the first op.
  std::optional<Frontiers> meet;
  DiffMode mode;
};

// A: one root node of 10 ops.
void one_node(Graph& g) { g.add(A, 0, 10, {}); }
// A0..4 root, B0 after A4.
void chain(Graph& g) {
  g.add(A, 0, 5, {});
  g.add(B, 0, 1, {ID(A, 4)});
}
void chain_ending_in_merge(Graph& g) {
  chain(g);
  g.add(C, 0, 1, {});
  g.add(D, 0, 1, {ID(B, 0), ID(C, 0)});
}
void two_roots_joined(Graph& g) {
  g.add(A, 0, 4, {});
  g.add(B, 0, 8, {});
  g.add(C, 0, 1, {ID(A, 3), ID(B, 7)});
}
// C0 continues only A3; D0 joins it with B7.
void new_node_on_one_left_head(Graph& g) {
  g.add(A, 0, 4, {});
  g.add(B, 0, 8, {});
  g.add(C, 0, 1, {ID(A, 3)});
  g.add(D, 0, 1, {ID(C, 0), ID(B, 7)});
}
void fork(Graph& g) {
  g.add(A, 0, 3, {});
  g.add(B, 0, 1, {ID(A, 2)});
  g.add(C, 0, 1, {ID(A, 2)});
}
// Left {B0, C0}, right {D0, E0}: both meet at B0 and at its ancestor A0.
void nested_meets(Graph& g) {
  g.add(A, 0, 1, {});
  g.add(B, 0, 1, {ID(A, 0)});
  g.add(C, 0, 1, {ID(A, 0)});
  g.add(D, 0, 1, {ID(B, 0)});
  g.add(E, 0, 1, {ID(A, 0)});
}
// A left-only line E0 depends on trimmed history; A0 is shared.
void missing_dep_root_meet(Graph& g) {
  g.add(A, 0, 1, {});
  g.add(B, 0, 1, {ID(A, 0)});
  g.add(C, 0, 1, {ID(A, 0)});
  g.add(E, 0, 1, {ID(Y, 5)});
}
// Here A0 itself also depends on an op that no node holds. The table then expects A0 as the meet,
// whereas with A0 as a root it expects none.
void missing_dep_trimmed_meet(Graph& g) {
  g.add(A, 0, 1, {ID(X, 9)});
  g.add(B, 0, 1, {ID(A, 0)});
  g.add(C, 0, 1, {ID(A, 0)});
  g.add(E, 0, 1, {ID(Y, 5)});
}

// The mode depends on the path as well as on the meet. Forward inside one node, A5 to A9, is
// Linear, and so is the chain from empty to B0, but A2 to B0 crosses into another node and is
// ImportGreaterUpdates. Going back, or staying at the same ID, is Checkout.
const MeetCase kMeetCases[] = {
    {"both_empty", one_node, {}, {}, Frontiers(), DiffMode::Checkout},
    {"right_empty", one_node, {ID(A, 3)}, {}, Frontiers(), DiffMode::Checkout},
    {"from_empty_along_chain", chain, {}, {ID(B, 0)}, Frontiers(), DiffMode::Linear},
    {"from_empty_chain_with_merge", chain_ending_in_merge, {}, {ID(D, 0)}, Frontiers(),
     DiffMode::ImportGreaterUpdates},
    {"from_empty_two_heads", fork, {}, {ID(B, 0), ID(C, 0)}, Frontiers(),
     DiffMode::ImportGreaterUpdates},
    {"same_node_forward", one_node, {ID(A, 5)}, {ID(A, 9)}, Frontiers{ID(A, 5)}, DiffMode::Linear},
    {"same_node_backward", one_node, {ID(A, 9)}, {ID(A, 5)}, Frontiers{ID(A, 5)},
     DiffMode::Checkout},
    {"same_node_same_id", one_node, {ID(A, 5)}, {ID(A, 5)}, Frontiers{ID(A, 5)},
     DiffMode::Checkout},
    {"two_heads_joined", two_roots_joined, {ID(A, 3), ID(B, 7)}, {ID(C, 0)},
     Frontiers{ID(A, 3), ID(B, 7)}, DiffMode::ImportGreaterUpdates},
    {"new_node_after_one_left_head", new_node_on_one_left_head, {ID(A, 3), ID(B, 7)}, {ID(D, 0)},
     std::nullopt, DiffMode::Checkout},
    {"concurrent_heads", fork, {ID(B, 0)}, {ID(C, 0)}, Frontiers{ID(A, 2)}, DiffMode::Checkout},
    {"forward_across_nodes", chain, {ID(A, 2)}, {ID(B, 0)}, Frontiers{ID(A, 2)},
     DiffMode::ImportGreaterUpdates},
    {"backward_along_chain", chain, {ID(B, 0)}, {ID(A, 2)}, Frontiers{ID(A, 2)},
     DiffMode::Checkout},
    {"nested_meets_keep_later", nested_meets, {ID(B, 0), ID(C, 0)}, {ID(D, 0), ID(E, 0)},
     Frontiers{ID(B, 0)}, DiffMode::Checkout},
    {"missing_dep_untrusted_meet", missing_dep_root_meet, {ID(B, 0), ID(E, 0)}, {ID(C, 0)},
     std::nullopt, DiffMode::Checkout},
    {"missing_dep_meet_in_trimmed_history", missing_dep_trimmed_meet, {ID(B, 0), ID(E, 0)},
     {ID(C, 0)}, Frontiers{ID(A, 0)}, DiffMode::Checkout},
};

// The same graph answering versions of frontiers, as the op log's graph
// does: the searches then test ancestry by version instead of by a walk.
// Versions come from plain walks that the lookup count leaves out.
class VersionedGraph : public Graph {
 public:
  // True when some node has a dependency that no node holds, as in the two missing_dep graphs.
  bool has_shallow_root() const {
    for (const auto& [start, n] : nodes()) {
      for (const ID d : n->deps) {
        if (!find(d)) return true;
      }
    }
    return false;
  }
  base::Result<std::optional<VersionVector>, MavoError> try_frontiers_to_vv(const Frontiers& f) const {
    VersionVector out;
    std::vector<ID> stack(f.begin(), f.end());
    std::set<ID> seen;
    while (!stack.empty()) {
      const ID id = stack.back();
      stack.pop_back();
      // seen holds single ops, not node starts, so a node reached at two ops is expanded twice.
      // The result is the same, since ends only grow.
      if (!seen.insert(id).second) continue;
      NodePtr n = find(id);
      // One missing op anywhere in the past leaves the version unknown, so the answer is empty and
      // not a partial version.
      if (!n) return std::optional<VersionVector>();
      // After op 5 has set a peer's end to 6, a later visit to op 2 must not lower it.
      if (out.clamped(id.peer) <= id.counter) out.insert(id.peer, id.counter + 1);
      for (const ID d : n->deps) stack.push_back(d);
      if (n->cnt > 0) stack.emplace_back(n->peer, n->cnt - 1);
    }
    return std::optional<VersionVector>(std::move(out));
  }
};

class MeetTest : public testing::TestWithParam<MeetCase> {};

// The graph type is a template parameter because Graph has no virtual functions: a VersionedGraph
// passed as a Graph would hide its version methods from the search, and both tests would then take
// the same route.
template <class G>
void expect_case(const MeetCase& c) {
  G g;
  c.build(g);
  auto r = DagUtils::try_find_meet_and_mode(g, c.left, c.right);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(mavo_internal::diff_calc::debug_name(r->mode), mavo_internal::diff_calc::debug_name(c.mode));
  // Has to stop on a mismatch, since the comparison below dereferences both values.
  ASSERT_EQ(r->meet.has_value(), c.meet.has_value());
  if (c.meet) {
    EXPECT_EQ(*r->meet, *c.meet) << r->meet->debug_string();
  }
}

TEST_P(MeetTest, MeetAndMode) {
  SCOPED_TRACE("walked ancestry");
  expect_case<Graph>(GetParam());
}

TEST_P(MeetTest, MeetAndModeWithVersions) {
  SCOPED_TRACE("ancestry by version");
  expect_case<VersionedGraph>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, MeetTest, testing::ValuesIn(kMeetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeetSearch, LookupErrorIsReturnedUnchanged) {
  Graph g;
  fork(g);
  // Both heads depend on A2, so the search looks it up by this very ID, which is what fail_on
  // matches.
  g.fail_on(ID(A, 2));
  auto r = DagUtils::try_find_meet_and_mode(g, Frontiers{ID(B, 0)}, Frontiers{ID(C, 0)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), mavo_common::error::MavoError::DecodeError("lazy load failed").to_string());
}

TEST(MeetSearch, LongRunCostsFewLookups) {
  // One peer's long run beside a short concurrent line: the lamport cut
  // jumps over the run instead of walking it op by op.
  Graph g;
  g.add(A, 0, 1, {});
  // One node whose ops take lamports 1 to 100000, while C0 has lamport 1.
  g.add(B, 0, 100000, {ID(A, 0)});
  g.add(C, 0, 1, {ID(A, 0)});
  auto r = DagUtils::try_find_meet_and_mode(g, Frontiers{ID(B, 99999)}, Frontiers{ID(C, 0)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->meet, Frontiers{ID(A, 0)});
  EXPECT_LT(g.lookups, 50u);
}

TEST(MeetSearch, LateConcurrentLineIsPlacedByVersion) {
  // Left joins a long local line with an early op of a remote line that
  // kept a low lamport; right merges a later remote op. Whether that op is
  // in left's past is read from versions, not walked down the local line.
  auto build = [](Graph& g) {
    g.add(A, 0, 1, {});
    // Each op is a node of its own here, with lamports 1 to 2000, while C0 and C1 have only 1 and
    // 2. Going down this line by lookups would cost about one per node, far above the bound
    // checked at the end.
    for (mavo_common::Counter i = 0; i < 2000; ++i) g.add(B, i, 1, {i == 0 ? ID(A, 0) : ID(B, i - 1)});
    g.add(C, 0, 1, {ID(A, 0)});
    g.add(C, 1, 1, {ID(C, 0)});
    g.add(D, 0, 1, {ID(B, 1999), ID(C, 1)});
  };
  const Frontiers left{ID(B, 1999), ID(C, 0)}, right{ID(D, 0)};
  Graph walked;
  build(walked);
  VersionedGraph versioned;
  build(versioned);
  auto w = DagUtils::try_find_meet_and_mode(walked, left, right);
  auto v = DagUtils::try_find_meet_and_mode(versioned, left, right);
  ASSERT_TRUE(w.has_value() && v.has_value());
  EXPECT_EQ(mavo_internal::diff_calc::debug_name(v->mode), mavo_internal::diff_calc::debug_name(w->mode));
  // C1 continues only C0, so no meet is trusted.
  EXPECT_FALSE(w->meet.has_value());
  EXPECT_FALSE(v->meet.has_value());
  // Only the versioned graph is held to a bound; the walked one may visit the long line.
  EXPECT_LT(versioned.lookups, 100u);
}

TEST(OrdIdSpanOrder, LastLamportThenPeerThenShorterIsGreater) {
  OrdIdSpan a{ID(1, 0), 10, 5, {}};  // last lamport 14
  OrdIdSpan b{ID(2, 0), 14, 1, {}};  // last lamport 14, greater peer
  OrdIdSpan c{ID(2, 3), 12, 3, {}};  // same end on peer 2, longer
  EXPECT_LT(a, b);
  EXPECT_LT(c, b);
  EXPECT_LT(a, c);
  // The last counter would be INT32_MAX - 1 + 4, so it must stop at the top of the range and not
  // wrap.
  OrdIdSpan sat{ID(1, INT32_MAX - 1), 0, 5, {}};
  EXPECT_EQ(sat.ctr_last(), INT32_MAX);
}

struct CriticalCase {
  const char* name;
  std::function<void(Graph&)> build;
  Frontiers a, b;
  std::optional<ID> expected;
};

void line(Graph& g) {
  g.add(A, 0, 4, {});
  g.add(B, 0, 1, {ID(A, 3)});
  g.add(C, 0, 2, {ID(B, 0)});
}
void independent_roots(Graph& g) {
  g.add(A, 0, 1, {});
  g.add(B, 0, 1, {});
}
void fork_and_merge(Graph& g) {
  fork(g);
  g.add(D, 0, 1, {ID(B, 0), ID(C, 0)});
}

// On the line, A1 is in the past of C0 and is itself the answer; at the fork, A2 is the last op
// that B0 and C0 share. D0 is a single head again, so the fork behind it does not matter. An
// unknown head gives no version, but the search still succeeds.
const CriticalCase kCriticalCases[] = {
    {"both_empty", line, {}, {}, std::nullopt},
    {"single_line", line, {ID(C, 1)}, {ID(C, 1)}, ID(C, 1)},
    {"head_in_the_past_of_the_other", line, {ID(A, 1)}, {ID(C, 0)}, ID(A, 1)},
    {"fork_point", fork, {ID(B, 0)}, {ID(C, 0)}, ID(A, 2)},
    {"independent_roots", independent_roots, {ID(A, 0), ID(B, 0)}, {}, std::nullopt},
    {"merge_head", fork_and_merge, {ID(D, 0)}, {ID(D, 0)}, ID(D, 0)},
    {"unknown_head", line, {ID(Y, 3)}, {ID(C, 0)}, std::nullopt},
};

class CriticalVersionTest : public testing::TestWithParam<CriticalCase> {};

TEST_P(CriticalVersionTest, LatestSingleHead) {
  const CriticalCase& c = GetParam();
  Graph g;
  c.build(g);
  auto r = DagUtils::try_latest_single_head_critical_version(g, c.a, c.b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CriticalVersionTest, testing::ValuesIn(kCriticalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
