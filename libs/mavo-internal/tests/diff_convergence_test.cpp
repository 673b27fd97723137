// Several peers edit maps, lists, counters, trees and text concurrently; every
// replica applies the core's diffs to its states. Whatever the arrival
// order, the chunking of the imports or the checkouts in between, the states
// end as the diff from empty builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::diff_calc::DiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::state::ContainerState;
using mavo_internal::state::CounterState;
using mavo_internal::state::DiffApplyContext;
using mavo_internal::state::ListState;
using mavo_internal::state::MapState;
using mavo_internal::state::RichtextState;
using mavo_internal::state::TreeParentId;
using mavo_internal::state::TreeState;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

// One state per root container. Replica keeps a set of its own, and the test builds further sets
// from the same indexes to compare against, so the functions that move or print states take a
// States argument.
struct States {
  std::unique_ptr<MapState> map;
  std::unique_ptr<ListState> list;
  std::unique_ptr<CounterState> counter;
  std::unique_ptr<TreeState> tree;
  std::unique_ptr<RichtextState> text;
};

// One peer: an op log and the states last synced from it. Member order matters, since initializers
// run in declaration order: log needs b.arena and config, the indexes need b, and fresh() reads
// the indexes and the text style config. Moving s above any of these would build states from
// uninitialized members.
struct Replica {
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  // Registered in the same order everywhere: the same indexes on every replica.
  ContainerIdx map = b.root("m", ContainerType::Map);
  ContainerIdx list = b.root("l", ContainerType::List);
  ContainerIdx counter = b.root("c", ContainerType::Counter);
  ContainerIdx tree = b.root("t", ContainerType::Tree);
  ContainerIdx text = b.root("x", ContainerType::Text);
  States s = fresh();
  // Lags behind the log between an insert and the next sync(), which uses it as the starting
  // version of the diff.
  VersionVector vv;  // of the states

  // The new states carry this replica's indexes, so diffs computed from its log can be routed to
  // them by state_of.
  States fresh() {
    return States{std::make_unique<MapState>(map), std::make_unique<ListState>(list),
                  std::make_unique<CounterState>(counter), std::make_unique<TreeState>(tree, 0),
                  std::make_unique<RichtextState>(text, config.text_style_config)};
  }
  // Looks in st rather than in s, which lets one replica's log drive any set of states. Null is a
  // normal answer, and move() skips such diffs.
  ContainerState* state_of(States& st, ContainerIdx idx) {
    if (idx == map) return st.map.get();
    if (idx == list) return st.list.get();
    if (idx == counter) return st.counter.get();
    if (idx == tree) return st.tree.get();
    if (idx == text) return st.text.get();
    return nullptr;  // a tree node's metadata map
  }
  Frontiers frontiers(const VersionVector& v) { return *log.dag().try_vv_to_frontiers(v); }

  // The states of `st` (at `from`) moved to `to` with `calc`.
  void move(DiffCalculator& calc, States& st, const VersionVector& from, const VersionVector& to) {
    // Both ends are given as a version vector and as the matching frontiers. st must really stand
    // at `from`, because the diffs are relative to that version.
    auto r = calc.try_calc_diff_internal(log, from, frontiers(from), to, frontiers(to));
    // A failed ASSERT leaves only move(), not its caller. That is why the test looks at
    // HasFatalFailure() after each sync or move.
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    for (auto& d : r->first) {
      ContainerState* target = state_of(st, d.idx);
      // Tree nodes bring diffs for their metadata maps, which have no state here. A diff without
      // an internal form is passed over as well.
      if (target == nullptr || d.diff.as_internal() == nullptr) continue;
      // The diff is moved out of its record, so each record can be applied once. The mode comes
      // from the record, because the calculator chooses it per container.
      auto applied = target->apply_diff(std::move(*d.diff.as_internal()), DiffApplyContext{b.arena, d.mode});
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
  }
  // Brings s up to everything in the log with a calculator that lives for this call only. Changes
  // may pile up in the log before it, and they are then applied as one diff from vv to the log's
  // version.
  void sync() {
    DiffCalculator once(false);
    move(once, s, vv, log.dag().vv());
    vv = log.dag().vv();
  }
  // The vector holds the end of each peer's known counters, exclusive: with an end of 5, a change
  // starting at 4 is known and one starting at 5 is not. Looking at the first counter is enough
  // because changes are inserted whole.
  bool knows(const Change& c) const { return log.dag().vv().clamped(c.id.peer) > c.id.counter; }
  // True if the log can take c next: c must start exactly at its peer's end, which rules out gaps
  // and repeats, and each dependency must lie below its peer's end. A dependency on counter 4
  // needs an end of at least 5.
  bool ready(const Change& c) const {
    if (log.dag().vv().clamped(c.id.peer) != c.id.counter) return false;
    for (const ID& d : c.deps) {
      if (log.dag().vv().clamped(d.peer) <= d.counter) return false;
    }
    return true;
  }
};

// Prints the states in a fixed order, one per line, so that two sets compare as plain strings. A
// failed read becomes text and shows up in the comparison.
std::string values(States& st) {
  std::string out;
  for (ContainerState* c : std::initializer_list<ContainerState*>{st.map.get(), st.list.get(), st.counter.get(),
                                                                   st.tree.get(), st.text.get()}) {
    auto v = c->get_value();
    out += v ? v->debug_string() : "error " + v.error().to_string();
    out += "\n";
  }
  return out;
}

// The first byte falls in 1..250 and the second in 0..255. Peers draw independently, so siblings
// may get equal positions.
mavo_internal::container::tree::FractionalIndex random_pos(std::mt19937& rng) {
  return mavo_internal::container::tree::FractionalIndex::from_vec_unterminated(
      {static_cast<std::uint8_t>(1 + rng() % 250), static_cast<std::uint8_t>(rng() % 256)});
}

// One local change of `peer` made against its own states.
Change local_change(Replica& r, PeerID peer, std::mt19937& rng) {
  // The change has to start at the log's next counter for this peer, or it would leave a gap or
  // reuse ids.
  const Counter start = r.log.next_id(peer).counter;
  Counter ctr = start;
  std::vector<Op> ops;
  const int n = 1 + static_cast<int>(rng() % 3);
  // Ops of one change see the states before the change: keep them apart.
  const unsigned kind = rng() % 5;
  for (int i = 0; i < n; ++i) {
    if (kind == 0) {
      const char* keys[] = {"a", "b", "c"};
      std::optional<MavoValue> v;
      // One draw in four leaves v empty, so the op carries no value for the key.
      if (rng() % 4 != 0) v = MavoValue::from(static_cast<std::int64_t>(rng() % 100));
      ops.push_back(r.b.map_set(r.map, ctr, keys[rng() % 3], v));
    } else if (kind == 1) {
      // A second op would need positions that count the first, but s changes only at the next
      // sync. List, text and tree changes therefore stop after one op.
      if (i > 0) break;
      const std::size_t len = r.s.list->len();
      if (len > 0 && rng() % 3 == 0) {
        const std::size_t pos = rng() % len;
        // The deletion names both the position and the id of the element found there, and the two
        // must agree.
        const auto id = r.s.list->elems()[pos].id;
        ops.push_back(r.b.text_delete(r.list, ctr, static_cast<std::int64_t>(pos), 1, id.id()));
      } else {
        // The modulus len + 1 allows appending at the end and also keeps the empty list from
        // dividing by zero.
        ops.push_back(r.b.list_insert(r.list, ctr, rng() % (len + 1),
                                      {MavoValue::from(static_cast<std::int64_t>(rng() % 100)),
                                       MavoValue::from(static_cast<std::int64_t>(rng() % 100))}));
      }
    } else if (kind == 4) {
      if (i > 0) break;
      std::vector<ID> atoms;
      r.s.text->for_each_elem([&](const mavo_internal::state::richtext_state::RichtextStateChunk& e) {
        if (const auto* t = e.as_text()) {
          // Expands chunks into one id per character, so an index into atoms is a text position. A
          // chunk of length 3 starting at counter 10 gives 10, 11 and 12, which lets a deletion
          // hit the middle of a chunk.
          for (std::int32_t k = 0; k < t->unicode_len; ++k) atoms.emplace_back(t->id.peer, t->id.counter + k);
        }
      });
      if (!atoms.empty() && rng() % 3 == 0) {
        const std::size_t pos = rng() % atoms.size();
        ops.push_back(r.b.text_delete(r.text, ctr, static_cast<std::int64_t>(pos), 1, atoms[pos]));
      } else {
        const char* words[] = {"a", "bc", "d\u00e9f"};
        ops.push_back(r.b.text_insert(r.text, ctr, static_cast<std::uint32_t>(rng() % (atoms.size() + 1)),
                                      words[rng() % 3]));
      }
    } else if (kind == 2) {
      // Whole steps from -3 to 3, zero included.
      ops.push_back(r.b.counter_op(r.counter, ctr, static_cast<double>(rng() % 7) - 3.0));
    } else {
      if (i > 0) break;
      std::vector<TreeID> alive;
      for (const auto& [id, node] : r.s.tree->nodes()) {
        if (r.s.tree->is_node_deleted(id) == std::optional<bool>(false)) alive.push_back(id);
      }
      // Makes the seeded picks depend on which nodes are alive, not on the order in which nodes()
      // yields them.
      std::sort(alive.begin(), alive.end());
      // Picks a parent: none if nothing is alive or in one draw of three, otherwise a random live
      // node.
      auto some = [&]() -> std::optional<TreeID> {
        if (alive.empty() || rng() % 3 == 0) return std::nullopt;
        return alive[rng() % alive.size()];
      };
      const unsigned what = rng() % 3;
      // An empty tree forces a creation, since the other two branches index into alive. The new
      // node takes its id from the op's own peer and counter, which makes it unique.
      if (alive.empty() || what == 0) {
        ops.push_back(r.b.tree(r.tree, ctr, TreeOp::create(TreeID(peer, ctr), some(), random_pos(rng))));
      } else if (what == 1) {
        const TreeID t = alive[rng() % alive.size()];
        const std::optional<TreeID> p = some();
        // Skips a move below the node's own descendant as this peer sees it. Moves by different
        // peers can still form a cycle once merged, and the replicas have to settle that alike.
        if (p && r.s.tree->is_ancestor_of(t, TreeParentId::Node(*p))) break;
        ops.push_back(r.b.tree(r.tree, ctr, TreeOp::move(t, p, random_pos(rng))));
      } else {
        ops.push_back(r.b.tree(r.tree, ctr, TreeOp::delete_(alive[rng() % alive.size()])));
      }
    }
    // Each path that reaches this line has pushed an op. The next one starts where it ends, which
    // keeps the counters of the change contiguous.
    ctr = ops.back().ctr_end();
  }
  // Only a skipped tree move gets here with no ops. The counter op keeps the change from being
  // empty.
  if (ops.empty()) ops.push_back(r.b.counter_op(r.counter, ctr, 1.0));
  // The change depends on all that the log holds. This matches what the ops were built from only
  // because each step of the test ends with a sync.
  const Frontiers deps = r.log.dag().frontiers();
  return change_store_test::change(ID(peer, start), r.log.dag().frontiers_to_next_lamport(deps), deps, std::move(ops), 0);
}

TEST(DiffConvergence, ImportsAndCheckoutsOfConcurrentEditsConverge) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    constexpr int kPeers = 3;
    std::vector<std::unique_ptr<Replica>> peers;
    for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<Replica>());
    std::vector<Change> all;  // creation order, a causal order

    for (int step = 0; step < 40; ++step) {
      const int p = static_cast<int>(rng() % kPeers);
      Replica& r = *peers[p];
      if (rng() % 3 == 0) {
        // Receive what another peer knows.
        const Replica& q = *peers[rng() % kPeers];
        for (const Change& c : all) {
          // `all` is in causal order and q knows the dependencies of whatever it knows, so
          // filtering by q never inserts a change before its dependencies. If q is r itself,
          // nothing happens.
          if (q.knows(c) && !r.knows(c)) r.log.insert_new_change(c, false);
        }
      } else {
        Change c = local_change(r, static_cast<PeerID>(p + 1), rng);
        all.push_back(c);
        r.log.insert_new_change(std::move(c), false);
      }
      r.sync();
      if (HasFatalFailure()) return;
    }

    // Everyone receives everything.
    for (auto& r : peers) {
      for (const Change& c : all) {
        if (!r->knows(c)) r->log.insert_new_change(c, false);
      }
      r->sync();
      if (HasFatalFailure()) return;
    }
    // Its log holds everything while its own s stays untouched. It supplies the expected values
    // here and runs the checkouts further down.
    Replica empty;
    for (const Change& c : all) empty.log.insert_new_change(c, false);
    States from_empty = empty.fresh();
    DiffCalculator once(false);
    empty.move(once, from_empty, {}, empty.log.dag().vv());
    if (HasFatalFailure()) return;
    const std::string expected = values(from_empty);
    for (auto& r : peers) ASSERT_EQ(values(r->s), expected) << "seed " << seed;

    // Other arrival orders and chunkings.
    for (int order = 0; order < 3; ++order) {
      Replica r;
      std::vector<const Change*> left;
      for (const Change& c : all) left.push_back(&c);
      while (!left.empty()) {
        // One to four changes go into the log before each sync, so the diffs span imports of
        // different sizes.
        const int chunk = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < chunk && !left.empty(); ++k) {
          std::vector<std::size_t> ready;
          for (std::size_t i = 0; i < left.size(); ++i) {
            if (r.ready(*left[i])) ready.push_back(i);
          }
          // Something is always ready: the oldest change left depends only on earlier ones, and
          // those are already in the log.
          ASSERT_FALSE(ready.empty());
          const std::size_t pick = ready[rng() % ready.size()];
          r.log.insert_new_change(*left[pick], false);
          left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        r.sync();
        if (HasFatalFailure()) return;
      }
      ASSERT_EQ(values(r.s), expected) << "seed " << seed << " order " << order;
    }

    // Checkouts with one long-lived calculator, each checked against the
    // diff from empty at that version.
    DiffCalculator persistent(true);
    // The version st stands at, which has to follow each move. A separate calculator brings st
    // there, so the persistent one meets its first diff in the loop.
    VersionVector at = empty.log.dag().vv();
    States st = empty.fresh();
    {
      DiffCalculator first(false);
      empty.move(first, st, {}, at);
    }
    for (int k = 0; k < 6; ++k) {
      std::vector<ID> heads;
      for (const Change& c : all) {
        // Each change is a head with a chance of one in six. The list may be empty, which means
        // the empty version, or hold heads that already include one another.
        if (rng() % 6 == 0) heads.push_back(c.id_last());
      }
      // The last round returns to the newest version whatever heads were drawn, so the sequence
      // also ends with a move to the full history.
      const VersionVector to =
          k == 5 ? empty.log.dag().vv() : *empty.log.dag().try_frontiers_to_vv(Frontiers::from(heads)).value();
      empty.move(persistent, st, at, to);
      if (HasFatalFailure()) return;
      at = to;
      States check = empty.fresh();
      DiffCalculator c(false);
      empty.move(c, check, {}, to);
      if (HasFatalFailure()) return;
      // Both sets stand at `to`, but st came through the earlier checkouts with a calculator that
      // keeps its state. A difference points to something carried over between moves.
      ASSERT_EQ(values(st), values(check)) << "seed " << seed << " checkout " << k;
    }
  }
}

}  // namespace
