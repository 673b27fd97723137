#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "mavo_internal/diff_calc/step_version.h"

namespace {

using mavo_internal::diff_calc::StepVersion;
using mavo_internal::version::ImVersionVector;
using mavo_internal::version::VersionVector;
using Entries = std::vector<std::pair<mavo_common::PeerID, mavo_common::Counter>>;

struct Step {
  Entries node;
  mavo_common::PeerID peer;
  std::int64_t change_start;
  // Raised by the step's ops afterwards, as the walk does.
  Entries raised;
};

Entries in_order(const VersionVector& v) { return Entries(v.begin(), v.end()); }

// Many peers in one small table, so that some share a bucket's neighbourhood.
constexpr mavo_common::PeerID A = 1, B = 2, C = 65, D = 129, E = 0xFFFFFFFFFFFFull, F = 3, G = 23;

// Each step's version is the one a rebuild of the same table gives, entries
// and their order alike.
TEST(StepVersion, MatchesARebuildOfTheSameTable) {
  const std::vector<std::vector<Step>> walks = {
      // The same peers, counters rising: rewritten in place.
      {{{{A, 3}, {B, 5}}, B, 5, {}}, {{{A, 4}, {B, 6}}, B, 6, {}}, {{{A, 4}, {B, 9}}, B, 9, {}}},
      // A peer comes, a peer goes, one takes another's place.
      {{{{A, 3}}, A, 3, {}}, {{{A, 3}, {C, 2}}, A, 3, {}}, {{{C, 2}}, C, 2, {}}, {{{A, 1}, {D, 2}}, D, 2, {}}},
      // The step's own peer is new to the node: the raise inserts it, and
      // the next node names it in its own order.
      {{{{A, 3}, {B, 1}}, C, 4, {}}, {{{A, 3}, {B, 1}, {C, 5}}, C, 5, {}}, {{{A, 3}, {B, 1}, {C, 6}}, C, 6, {}}},
      // An op raises a peer the node lacks; the next node has that one.
      {{{{A, 3}}, A, 3, {{B, 1}}}, {{{A, 3}, {B, 1}}, A, 4, {}}, {{{A, 3}, {B, 1}}, A, 5, {}}},
      // The same, with two peers whose table order follows their insertion
      // and differs from the node's: G after A in the table, before it in
      // the node.
      {{{{A, 3}}, G, 4, {}}, {{{A, 3}, {G, 5}}, G, 5, {}}},
      {{{{A, 3}}, A, 3, {{G, 1}}}, {{{A, 3}, {G, 1}}, A, 4, {}}},
      // A node that swaps one peer of a full table for another: the table
      // must not grow before its rebuild, or the rebuild lands elsewhere.
      {{{{A, 1}, {B, 1}, {C, 1}}, A, 1, {}}, {{{A, 2}, {B, 2}, {D, 2}}, A, 2, {}}, {{{A, 3}, {B, 3}, {D, 3}}, A, 3, {}}},
      {{{{A, 1}, {B, 1}, {C, 1}, {D, 1}, {E, 1}, {F, 1}}, A, 1, {}},
       {{{A, 2}, {B, 2}, {C, 2}, {D, 2}, {E, 2}, {G, 2}}, A, 2, {}},
       {{{A, 3}, {B, 3}, {C, 3}, {D, 3}, {E, 3}, {G, 3}}, A, 3, {}}},
      // Counters of 0 and below are no entries.
      {{{{A, 3}, {B, 0}}, A, 3, {}}, {{{A, 4}, {B, -1}}, A, 4, {}}, {{{A, 4}, {B, 2}}, A, 4, {}}},
      // A change at counter 0 raises nothing.
      {{{{A, 2}}, F, 0, {{F, 1}}}, {{{A, 2}, {F, 1}}, F, 1, {}}, {{{A, 2}, {F, 1}}, F, 0, {}}},
      // Six peers, then the same six in a new table order, then fewer.
      {{{{A, 1}, {B, 1}, {C, 1}, {D, 1}, {E, 1}, {F, 1}}, A, 1, {}},
       {{{F, 2}, {E, 2}, {D, 2}, {C, 2}, {B, 2}, {A, 2}}, A, 2, {}},
       {{{E, 3}, {C, 3}, {A, 3}}, A, 3, {}},
       {{{A, 4}, {B, 4}, {C, 4}, {D, 4}, {E, 4}, {F, 4}}, E, 4, {}}},
  };
  for (std::size_t w = 0; w < walks.size(); ++w) {
    VersionVector vv;
    std::size_t built = 0;
    VersionVector ref;
    for (std::size_t k = 0; k < walks[w].size(); ++k) {
      const Step& s = walks[w][k];
      VersionVector node_vv;
      for (const auto& [p, c] : s.node) node_vv.insert(p, c);
      const ImVersionVector node = ImVersionVector::from_vv(node_vv);
      StepVersion version(vv, built);
      VersionVector& got = version.at(node, s.peer, s.change_start);
      ref.clear();
      ref.extend_to_include_vv(node);
      if (s.change_start > 0) {
        const std::pair<mavo_common::PeerID, mavo_common::Counter> raise[] = {
            {s.peer, static_cast<mavo_common::Counter>(s.change_start)}};
        ref.extend_to_include_vv(raise);
      }
      EXPECT_EQ(in_order(got), in_order(ref)) << "walk " << w << " step " << k;
      got.extend_to_include_vv(s.raised);
      ref.extend_to_include_vv(s.raised);
    }
  }
}

}  // namespace
