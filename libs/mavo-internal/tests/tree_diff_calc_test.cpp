/*
 * Checks the calculator that turns a span of logged tree operations into a list of tree changes
 * between two versions. `Doc` writes changes into a real operation log and runs a fresh calculator
 * for each diff, and `show` turns the result into text for the fixed cases. The last test drives
 * random histories instead: it applies each diff to a map from node to parent and compares that
 * map with one rebuilt from the plain rule in `model_at`. Versions count operations per peer, so
 * {1, 2} covers counters 0 and 1 of peer 1.
 */
#include "mavo_internal/diff_calc/tree/tree_diff_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/oplog.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::delta::TreeDeltaItem;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::tree::kNoneMoveId;
using mavo_internal::diff_calc::tree::TreeDiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::oplog::OpLog;
using mavo_internal::state::TreeParentId;
using mavo_internal::state::tree_state::kDeletedTreeRoot;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::vv_of;
namespace ti = mavo_internal::delta::tree_internal;

FractionalIndex pos(std::uint8_t b) { return FractionalIndex::from_vec_unterminated({b}); }

// A small document with one tree container. `log` is built from `b.arena` and `config`, and
// members are initialized in declaration order, so both must stay declared above it.
struct Doc {
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx tree = b.root("t", ContainerType::Tree);

  // One change of tree ops after `deps` and the peer's own last change.
  ID add(PeerID peer, std::vector<ID> deps, std::vector<TreeOp> ops) {
    const Counter ctr = log.next_id(peer).counter;
    // A peer's changes must form a chain, so its previous operation becomes a dependency unless
    // the caller listed it. For a peer at counter 4 that is counter 3; a peer's first change has
    // nothing to add.
    if (ctr > 0 && std::find(deps.begin(), deps.end(), ID(peer, ctr - 1)) == deps.end()) deps.push_back(ID(peer, ctr - 1));
    const Frontiers d = Frontiers::from(deps);
    std::vector<Op> built;
    for (std::size_t i = 0; i < ops.size(); ++i) built.push_back(b.tree(tree, ctr + static_cast<Counter>(i), ops[i]));
    // The lamport comes from the dependencies, which is how the tests steer it: changes with the
    // same dependencies start at the same lamport, and a change without any starts at 0.
    log.insert_new_change(
        change_store_test::change(ID(peer, ctr), log.dag().frontiers_to_next_lamport(d), d, std::move(built), 0), false);
    // This is the id of the last operation, ready to be used as a dependency: three operations
    // from counter 2 on give counter 4.
    return ID(peer, ctr + static_cast<Counter>(ops.size()) - 1);
  }
  Frontiers frontiers(const VersionVector& vv) { return *log.dag().try_vv_to_frontiers(vv); }

  std::vector<TreeDeltaItem> diff(const VersionVector& from, const VersionVector& to,
                                  std::vector<ContainerID>* created = nullptr) {
    // A new calculator for every call keeps one diff from depending on the one before. Tracking
    // starts first, then comes the calculation, and the round is finished last.
    TreeDiffCalculator c(tree);
    c.start_tracking(log, from, DiffMode::Checkout);
    const Frontiers ff = frontiers(from), tf = frontiers(to);
    DiffCalcVersionInfo info{from, to, ff, tf, from, false};
    auto r = c.calculate_diff(tree, log, info, [&](const ContainerID& id) {
      if (created) created->push_back(id);
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    // The check above does not stop the test, so a failed calculation must leave here before the
    // result is read.
    if (!r) return {};
    EXPECT_EQ(r->second, DiffMode::Checkout);
    c.finish_this_round();
    return std::move(r->first.as_tree()->diff);
  }
};

std::string parent_text(const TreeParentId& p) {
  if (auto n = p.tree_id()) return n->to_string();
  return p.debug_string();
}

// "create 0@1 Root" per item, "; " between items.
std::string show(const std::vector<TreeDeltaItem>& items) {
  std::string s;
  for (const auto& it : items) {
    if (!s.empty()) s += "; ";
    const std::string t = it.target.to_string();
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          // Only the branch for the held type is compiled, which is needed because the code reads
          // `parent` on some alternatives and not on others.
          if constexpr (std::is_same_v<A, ti::Create>) s += "create " + t + " " + parent_text(a.parent);
          if constexpr (std::is_same_v<A, ti::UnCreate>) s += "uncreate " + t;
          if constexpr (std::is_same_v<A, ti::Move>) s += "move " + t + " " + parent_text(a.parent);
          if constexpr (std::is_same_v<A, ti::Delete>) s += "delete " + t;
          if constexpr (std::is_same_v<A, ti::MoveInDelete>) s += "moveindelete " + t + " " + parent_text(a.parent);
        },
        it.action);
  }
  return s;
}

TEST(TreeDiffCalculator, ConcurrentCycleKeepsTheEarlierMove) {
  Doc d;
  const TreeID a(1, 0), b(1, 1);
  d.add(1, {}, {TreeOp::create(a, std::nullopt, pos(1)), TreeOp::create(b, std::nullopt, pos(2))});
  d.add(1, {ID(1, 1)}, {TreeOp::move(a, b, pos(1))});  // lamport 2, peer 1
  d.add(2, {ID(1, 1)}, {TreeOp::move(b, a, pos(1))});  // lamport 2, peer 2: would close a cycle
  // The base holds just the two creates, so both concurrent moves are replayed by the diff. Peer
  // 1's move of a under b sorts first; with it in place, moving b under a is dropped and gives no
  // item.
  const auto base = vv_of({{1, 2}});
  EXPECT_EQ(show(d.diff(base, vv_of({{1, 3}, {2, 1}}))), "move 0@1 1@1");
  // Equal lamports: the higher peer decides when both take effect.
  Doc e;
  const TreeID n(1, 0), p(1, 1), q(1, 2);
  e.add(1, {}, {TreeOp::create(n, std::nullopt, pos(1)), TreeOp::create(p, std::nullopt, pos(2)),
                TreeOp::create(q, std::nullopt, pos(3))});
  // Peer 3's change is logged ahead of peer 2's, yet the result follows lamport and then peer, not
  // the order of arrival.
  e.add(3, {ID(1, 2)}, {TreeOp::move(n, p, pos(1))});
  e.add(2, {ID(1, 2)}, {TreeOp::move(n, q, pos(1))});
  const auto items = e.diff(vv_of({{1, 3}}), vv_of({{1, 3}, {2, 1}, {3, 1}}));
  // Both moves are listed in order of effect, so n passes through q and ends under p, and the last
  // item carries peer 3's id.
  EXPECT_EQ(show(items), "move 0@1 2@1; move 0@1 1@1");
  EXPECT_EQ(items.back().last_effective_move_op_id.peer, 3u);
}

TEST(TreeDiffCalculator, DeletionsRestoresAndUncreates) {
  Doc d;
  const TreeID a(1, 0), b(1, 1), c(1, 2), x(1, 3);
  // Counters 0 to 3 create a at the top, b and c under a, and x under c. Position 3 puts c ahead
  // of b, which has 5.
  d.add(1, {}, {TreeOp::create(a, std::nullopt, pos(1)), TreeOp::create(b, a, pos(5)), TreeOp::create(c, a, pos(3)),
                TreeOp::create(x, c, pos(1))});
  d.add(1, {}, {TreeOp::delete_(a)});                // counter 4
  d.add(1, {}, {TreeOp::move(b, c, pos(9))});        // 5: inside the deleted subtree
  d.add(1, {}, {TreeOp::move(a, std::nullopt, pos(2))});  // 6: restore
  // The span adds counters 4 and 5. Since c already lies below the deleted a, moving b under it is
  // reported as a move inside the deleted part.
  EXPECT_EQ(show(d.diff(vv_of({{1, 4}}), vv_of({{1, 6}}))), "delete 0@1; moveindelete 1@1 2@1");
  // Restoring brings the subtree back, siblings in position order, parents first.
  EXPECT_EQ(show(d.diff(vv_of({{1, 6}}), vv_of({{1, 7}}))),
            "create 0@1 Root; create 2@1 0@1; create 3@1 2@1; create 1@1 2@1");
  // Back before the creations.
  const auto back = d.diff(vv_of({{1, 7}}), vv_of({{1, 1}}));
  // The operations are taken back from the newest on. Undoing 6 deletes a again, undoing 5 returns
  // b to a while hidden, and undoing 4 brings a back with its subtree level by level: c, b, then
  // x. Last, the creates at 3, 2 and 1 are undone; a stays because the target version still covers
  // counter 0.
  EXPECT_EQ(show(back),
            "delete 0@1; moveindelete 1@1 0@1; create 0@1 Root; create 2@1 0@1; create 1@1 0@1; create 3@1 2@1; "
            "uncreate 3@1; uncreate 2@1; uncreate 1@1");
  for (const auto& it : back) {
    if (std::holds_alternative<ti::UnCreate>(it.action)) {
      // Once its create is undone no move of the node is in effect, so the item carries the id
      // that stands for none.
      EXPECT_EQ(it.last_effective_move_op_id, kNoneMoveId);
    }
  }
  // Equal versions: nothing, and the next diff starts from there.
  EXPECT_EQ(show(d.diff(vv_of({{1, 1}}), vv_of({{1, 1}}))), "");
  std::vector<ContainerID> created;
  EXPECT_EQ(show(d.diff(vv_of({{1, 1}}), vv_of({{1, 2}}), &created)), "create 1@1 0@1");
  ASSERT_EQ(created.size(), 1u);
  // The callback reports a map container for the created node, whose id has the same peer and
  // counter as the node.
  EXPECT_EQ(created[0], ContainerID::new_normal(ID(1, 1), ContainerType::Map));
}

// Puts one operation that must be ignored beside two ordinary creates and checks that the diffs
// show only the creates.
TEST(TreeDiffCalculator, CraftedOpsHaveNoEffect) {
  const TreeID a(1, 0), b(1, 1);
  // Peer 1 creates a, then b; peer 2's op comes at lamport 1 after a, or
  // at lamport 0 beside it.
  struct Case {
    const char* what;
    TreeOp op;
    bool concurrent;
  } cases[] = {
      {"self-parent of a new node", TreeOp::create(TreeID(2, 0), TreeID(2, 0), pos(1)), false},
      {"self-parent of an existing node", TreeOp::move(a, a, pos(1)), false},
      {"parent that never exists", TreeOp::create(TreeID(2, 0), TreeID(9, 9), pos(1)), false},
      {"child made before its parent", TreeOp::create(TreeID(2, 0), b, pos(1)), true},
      {"the deleted root as a node", TreeOp::create(kDeletedTreeRoot, std::nullopt, pos(1)), false},
  };
  for (const Case& k : cases) {
    Doc d;
    d.add(1, {}, {TreeOp::create(a, std::nullopt, pos(1))});
    // Without a dependency the operation gets lamport 0, before b is created at lamport 1, so its
    // parent is unknown at that point. With one it gets lamport 1 and sorts after b's create by
    // peer.
    d.add(2, k.concurrent ? std::vector<ID>{} : std::vector<ID>{ID(1, 0)}, {k.op});
    d.add(1, {}, {TreeOp::create(b, std::nullopt, pos(2))});
    const auto all = vv_of({{1, 2}, {2, 1}});
    EXPECT_EQ(show(d.diff({}, all)), "create 0@1 Root; create 1@1 Root") << k.what;
    // Neither version here covers peer 2, so its operation is only present in the log. The creates
    // are undone in reverse order.
    EXPECT_EQ(show(d.diff(vv_of({{1, 2}}), {})), "uncreate 1@1; uncreate 0@1") << k.what;
  }
}

// In these two modes the items come from the operations passed to `apply_change`: the log holds no
// change at all and the versions are empty.
TEST(TreeDiffCalculator, BufferedModesHandBackRawItems) {
  Doc d;
  const TreeID a(1, 0), b(2, 0);
  for (DiffMode mode : {DiffMode::Linear, DiffMode::ImportGreaterUpdates}) {
    TreeDiffCalculator c(d.tree);
    c.start_tracking(d.log, {}, mode);
    const Op late = d.b.tree(d.tree, 0, TreeOp::create(a, b, pos(1)));
    const Op early = d.b.tree(d.tree, 0, TreeOp::delete_(b));
    // The operation with lamport 7 is handed over before the one with lamport 3. Linear mode keeps
    // that order, while the other mode sorts by lamport and puts the delete first.
    ASSERT_TRUE(c.apply_change(d.log, RichOp(late, 1, 7, 0, 0, 1), nullptr));
    ASSERT_TRUE(c.apply_change(d.log, RichOp(early, 2, 3, 0, 0, 1), nullptr));
    Frontiers none;
    VersionVector vv;
    DiffCalcVersionInfo info{vv, vv, none, none, vv, false};
    bool called = false;
    auto r = c.calculate_diff(d.tree, d.log, info, [&](const ContainerID&) { called = true; });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->second, mode);
    // The callback stays unused even though a create is among the items, and its parent is not
    // checked either.
    EXPECT_FALSE(called);
    EXPECT_EQ(show(r->first.as_tree()->diff),
              mode == DiffMode::Linear ? "create 0@1 0@2; delete 0@2" : "delete 0@2; create 0@1 0@2");
    c.finish_this_round();
    // Finishing the round resets the mode, so a calculator used again needs `start_tracking` to
    // choose one.
    EXPECT_EQ(c.mode(), mavo_internal::diff_calc::tree::TreeCalcMode::Crdt);
  }
}

// The movable-tree rule applied naively: ops in (lamport, peer) order.
using Model = std::map<TreeID, TreeParentId>;

struct LoggedOp {
  std::uint32_t lamport;
  PeerID peer;
  Counter counter;
  TreeOp op;
};

// Rebuilds the tree at a version from nothing: it takes the operations the version covers, sorts
// them, and applies each one unless its parent is unknown or it would close a cycle. A deleted
// node stays in the map with the deleted root as its parent.
Model model_at(const std::vector<LoggedOp>& all, const VersionVector& vv) {
  std::vector<const LoggedOp*> in;
  for (const auto& o : all) {
    if (vv.clamped(o.peer) > o.counter) in.push_back(&o);
  }
  std::sort(in.begin(), in.end(), [](const LoggedOp* x, const LoggedOp* y) {
    // The pair is unique within the log, because a peer's own operations follow each other with
    // rising lamports.
    return std::pair(x->lamport, x->peer) < std::pair(y->lamport, y->peer);
  });
  Model m;
  for (const LoggedOp* o : in) {
    const TreeOp& op = o->op;
    if (op.target == kDeletedTreeRoot) continue;
    TreeParentId p = op.kind == TreeOp::Kind::Delete ? TreeParentId::Deleted() : TreeParentId::from_tree_id(op.parent);
    if (auto n = p.tree_id()) {
      // The parent has to be known at this point of the order; one created later does not count.
      if (!m.count(*n)) continue;
      bool cycle = false;
      TreeParentId up = p;
      while (auto u = up.tree_id()) {
        // The climb starts at the new parent itself, so making a node its own parent is caught in
        // the first round.
        if (*u == op.target) {
          cycle = true;
          break;
        }
        // The lookup finds an entry each time: a parent is stored only after it was found in the
        // map, and nothing is erased here. The climb ends because cycles are never stored.
        up = m.at(*u);
      }
      if (cycle) continue;
    }
    m[op.target] = p;
  }
  return m;
}

// Plays a diff onto the map. Every item but an uncreate sets the parent, also for hidden nodes, so
// wrong moves inside the deleted part show up too.
void apply_items(Model& m, const std::vector<TreeDeltaItem>& items) {
  for (const auto& it : items) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, ti::UnCreate>) {
            m.erase(it.target);
          } else {
            m[it.target] = a.parent;
          }
        },
        it.action);
  }
}

std::string show_model(const Model& m) {
  std::string s;
  for (const auto& [n, p] : m) s += n.to_string() + ">" + parent_text(p) + " ";
  return s;
}

TEST(TreeDiffCalculator, DiffsBetweenRandomVersionsFollowTheNaiveRule) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Doc d;
    std::vector<LoggedOp> all;
    std::vector<ID> heads;  // last id of every change
    std::vector<TreeID> nodes;
    for (int k = 0; k < 30; ++k) {
      const PeerID peer = 1 + rng() % 3;
      std::map<PeerID, Counter> latest;
      for (const ID& h : heads) {
        // Each change of another peer becomes a dependency with a chance of one in four, and only
        // the highest counter per peer is kept. The peer's own last change is left to `add`.
        if (h.peer != peer && rng() % 4 == 0) latest[h.peer] = std::max(latest[h.peer], h.counter);
      }
      std::vector<ID> deps;
      for (const auto& [p, c] : latest) deps.push_back(ID(p, c));
      const Counter ctr = d.log.next_id(peer).counter;
      std::vector<TreeOp> ops;
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) {
        auto any = [&]() -> std::optional<TreeID> {
          // No parent means the top level. Otherwise the pick may be a node this peer has not seen
          // yet, which exercises the rule for unknown parents.
          if (nodes.empty() || rng() % 4 == 0) return std::nullopt;
          return nodes[rng() % nodes.size()];
        };
        const unsigned kind = rng() % 4;
        if (kind == 0 || nodes.empty()) {
          // A created node takes the id of its own operation, hence the counter `ctr + i`.
          const TreeID t(peer, ctr + i);
          ops.push_back(TreeOp::create(t, any(), pos(static_cast<std::uint8_t>(1 + rng() % 200))));
          nodes.push_back(t);
        } else if (kind == 3) {
          ops.push_back(TreeOp::delete_(nodes[rng() % nodes.size()]));
        } else {
          ops.push_back(TreeOp::move(nodes[rng() % nodes.size()], any(), pos(static_cast<std::uint8_t>(1 + rng() % 200))));
        }
      }
      heads.push_back(d.add(peer, deps, ops));
      // The log assigns the lamport, so it can only be read after `add`. It belongs to the first
      // operation, and the others follow by one each.
      const std::uint32_t lamport = *d.log.get_lamport_at(ID(peer, ctr));
      for (int i = 0; i < n; ++i) {
        all.push_back(LoggedOp{lamport + static_cast<std::uint32_t>(i), peer, ctr + i, ops[static_cast<std::size_t>(i)]});
      }
    }
    // Versions: the causal pasts of random sets of changes.
    auto random_vv = [&]() {
      std::vector<ID> pick;
      for (const ID& h : heads) {
        if (rng() % 5 == 0) pick.push_back(h);
      }
      // Going through the dependencies gives a version that is causally complete; counts drawn at
      // random could include a change without what it builds on.
      return *d.log.dag().try_frontiers_to_vv(Frontiers::from(pick)).value();
    };
    VersionVector at;
    Model m;
    for (int step = 0; step < 8; ++step) {
      // The last step goes to the full version, so every operation takes part at least once.
      const VersionVector to = step == 7 ? d.log.dag().vv() : random_vv();
      // The map is carried from step to step and each diff starts where the last one ended, going
      // forward or back, so an error in one diff stays visible in the next.
      apply_items(m, d.diff(at, to));
      std::string ops;
      for (const auto& o : all) ops += "L" + std::to_string(o.lamport) + "@" + std::to_string(o.peer) + " " + o.op.debug_string() + "\n";
      ASSERT_EQ(show_model(m), show_model(model_at(all, to))) << "seed " << seed << " step " << step << "\n" << ops;
      at = to;
    }
  }
}

}  // namespace
