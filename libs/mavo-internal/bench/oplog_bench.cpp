// The op log on a history of 100k changes from 10 peers with random merges:
// remote insertion in random order, the version conversions, the meet of two
// concurrent versions and the causal walk between two versions, each beside
// a naive graph of changes doing the same job in the same run.
#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavo_common/container_id.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/dag/iter.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/replay.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::CounterSpan;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::change::Change;
using mavo_internal::configure::Configure;
using mavo_internal::container::map::MapSet;
using mavo_internal::dag::DagCausalIter;
using mavo_internal::dag::DagUtils;
using mavo_internal::dag::iter::TargetSpans;
using mavo_internal::oplog::AppDag;
using mavo_internal::op::Op;
using mavo_internal::oplog::ImportVersionRange;
using mavo_internal::oplog::OpLog;
using mavo_internal::oplog::PendingChange;
using mavo_internal::oplog::RemoteChangeState;
using mavo_internal::oplog::pending_changes::remote_change_apply_state;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;

// Generates one random change history and runs the same jobs on an OpLog and on a plain graph of
// records. scenario() builds the records, a shuffled arrival order and the versions to query, once
// per process. Doc turns records into real changes and feeds them to its log; loaded_doc() keeps
// one fully loaded log for the read benchmarks. A Spec covers the counters from cnt up to cnt +
// len, and its deps name the last op of earlier changes. The naive benchmarks work on the Specs
// directly.
struct Spec {
  PeerID peer;
  Counter cnt;
  Lamport lamport;
  std::uint32_t len;
  std::vector<ID> deps;
};

// The plain graph: one record per change, looked up by binary search.
struct NaiveGraph {
  // In the order of generation, so a change comes after the ones it depends on.
  std::vector<Spec> changes;
  // For each peer, the first counter of each change with its index in changes. Generation appends
  // in counter order, which keeps the lists sorted for find().
  std::map<PeerID, std::vector<std::pair<Counter, std::size_t>>> starts;

  std::size_t find(ID id) const {
    const auto& v = starts.at(id.peer);
    // SIZE_MAX places the search key after an entry with the same counter. With starts 0, 3 and 5,
    // counter 3 or 4 stops at 5, and the step back gives the change starting at 3. The peer must
    // be known, or at() throws.
    auto it = std::upper_bound(v.begin(), v.end(), std::make_pair(id.counter, SIZE_MAX));
    return std::prev(it)->second;
  }
  // Walks the whole causal past of the ids.
  VersionVector frontiers_to_vv(const std::vector<ID>& ids, std::vector<char>& seen) const {
    // seen is the caller's buffer with one flag per change. It is reused between calls to avoid
    // allocating, so it must be cleared first.
    std::fill(seen.begin(), seen.end(), 0);
    VersionVector vv;
    std::vector<ID> stack(ids.begin(), ids.end());
    while (!stack.empty()) {
      const ID id = stack.back();
      stack.pop_back();
      // Comes before the seen test, because a later id inside a change already visited can still
      // raise the peer's end.
      if (vv.clamped(id.peer) < id.counter + 1) vv.insert(id.peer, id.counter + 1);
      const std::size_t i = find(id);
      if (seen[i]) continue;
      seen[i] = 1;
      for (ID d : changes[i].deps) stack.push_back(d);
      if (changes[i].cnt > 0 && id.counter >= changes[i].cnt) {
        // Everything of the peer before the change is in the past too.
        stack.push_back(ID(id.peer, changes[i].cnt - 1));
      }
    }
    return vv;
  }
  // The heads: candidates not in the past of another candidate.
  std::vector<ID> vv_to_frontiers(const VersionVector& vv, std::vector<char>& seen) const {
    std::vector<ID> cands;
    for (auto [p, c] : vv) {
      // Ends are exclusive, so the last op of a peer is c - 1; a peer with end 0 has none.
      if (c > 0) cands.emplace_back(p, c - 1);
    }
    std::vector<ID> out;
    for (ID a : cands) {
      bool dominated = false;
      for (ID b : cands) {
        if (a == b || dominated) continue;
        // The past of b without b's own peer shortcut.
        const VersionVector past = frontiers_to_vv({b}, seen);
        // a lies in b's past when b's end for that peer is beyond a's counter: for counter 4, an
        // end of 5 or more. The full walk is repeated per pair until a is found dominated.
        dominated = past.clamped(a.peer) > a.counter;
      }
      if (!dominated) out.push_back(a);
    }
    return out;
  }
};

// Shared read-only input for all the benchmarks below, so both sides of a comparison work on the
// same data.
struct Scenario {
  NaiveGraph naive;
  std::vector<std::size_t> arrival;  // a random order of the changes
  std::vector<VersionVector> versions;
  std::vector<Frontiers> frontiers;
  // Two concurrent single heads at the end (peers 1 and 2).
  Frontiers left, right;
  // After 90% of the changes, and at the end.
  VersionVector vv_at_90, vv_end;
};

const Scenario& scenario() {
  static const Scenario s = [] {
    Scenario s;
    std::mt19937_64 rng(7);
    std::map<PeerID, Counter> next;
    std::map<PeerID, Lamport> last_lamport;
    std::map<PeerID, Lamport> lamport_of_end;
    constexpr int kChanges = 100000;
    for (int i = 0; i < kChanges; ++i) {
      Spec c;
      c.peer = 1 + rng() % 10;
      c.cnt = next[c.peer];
      c.len = 1 + static_cast<std::uint32_t>(rng() % 4);
      Lamport lamport = 0;
      if (c.cnt > 0) {
        // A change depends on the previous one of its own peer, so each peer's changes form a
        // chain.
        c.deps.emplace_back(c.peer, c.cnt - 1);
        lamport = lamport_of_end[c.peer] + 1;
      }
      // About three in ten changes try to merge another peer. A peer's first change has to, apart
      // from the very first change of all, so the history has a single root.
      if (rng() % 10 < 3 || (c.cnt == 0 && i > 0)) {
        PeerID q = 1 + rng() % 10;
        while (c.cnt == 0 && (q == c.peer || next[q] == 0)) q = 1 + rng() % 10;
        // For a change that is not its peer's first, q is drawn once; if it hits the same peer or
        // one without changes, the merge is dropped.
        if (q != c.peer && next[q] > 0) {
          c.deps.emplace_back(q, next[q] - 1);
          lamport = std::max(lamport, lamport_of_end[q] + 1);
        }
      }
      c.lamport = lamport;
      s.naive.starts[c.peer].emplace_back(c.cnt, s.naive.changes.size());
      next[c.peer] += static_cast<Counter>(c.len);
      // The lamport of the change's last op: a change at lamport 7 with 3 ops ends at 9, and a
      // change depending on it starts at 10 or later.
      lamport_of_end[c.peer] = lamport + c.len - 1;
      s.naive.changes.push_back(std::move(c));
      // Tested after the change is added, so the snapshot includes change number i. It falls
      // between changes, so no change straddles it.
      if (i == kChanges * 9 / 10) {
        for (auto [p, e] : next) s.vv_at_90.insert(p, e);
      }
    }
    for (auto [p, e] : next) s.vv_end.insert(p, e);
    s.left = Frontiers(ID(1, next[1] - 1));
    s.right = Frontiers(ID(2, next[2] - 1));
    s.arrival.resize(s.naive.changes.size());
    for (std::size_t i = 0; i < s.arrival.size(); ++i) s.arrival[i] = i;
    std::shuffle(s.arrival.begin(), s.arrival.end(), rng);
    // Versions at random change ends.
    std::vector<char> seen(s.naive.changes.size());
    for (int q = 0; q < 64; ++q) {
      std::vector<ID> ids;
      for (int k = 0; k < 2; ++k) {
        // The last op of a random change, so that the version ends on change boundaries.
        const Spec& c = s.naive.changes[rng() % s.naive.changes.size()];
        ids.emplace_back(c.peer, c.cnt + static_cast<Counter>(c.len) - 1);
      }
      s.versions.push_back(s.naive.frontiers_to_vv(ids, seen));
      // Two ids went in, but one frontier id may come out when one change lies in the other's
      // past.
      s.frontiers.push_back(Frontiers::from(s.naive.vv_to_frontiers(s.versions.back(), seen)));
    }
    return s;
  }();
  return s;
}

// The log is built from the arena and config, and the container is registered in the arena, so the
// declaration order matters.
struct Doc {
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};
  ContainerIdx map = *arena.register_container(ContainerID::new_root("m", ContainerType::Map));

  Change make(const Spec& s) const {
    Change c;
    c.id = ID(s.peer, s.cnt);
    c.lamport = s.lamport;
    c.deps = Frontiers::from(s.deps);
    for (std::uint32_t i = 0; i < s.len; ++i) {
      // One map op per counter, all setting the same key, so the ops themselves are simple and the
      // work is in the graph.
      c.ops.push_back(Op(s.cnt + static_cast<Counter>(i), map, MapSet{"k", {}}));
    }
    return c;
  }
  // Handles one arrival in one of three ways. A known change is dropped, one with a missing
  // dependency is parked under the id it waits for, and the rest are applied and may release
  // parked changes.
  void receive(Change c, ImportVersionRange& range) {
    const RemoteChangeState st = remote_change_apply_state(log.dag().vv(), c);
    if (st.kind == RemoteChangeState::Kind::Known) return;
    if (st.kind == RemoteChangeState::Kind::Waiting) {
      log.push_pending_change(st.missing, PendingChange{std::move(c), 0});
      return;
    }
    // Read before c is moved away in the next line. It tells try_apply_pending which id has just
    // arrived.
    std::vector<ID> work{c.id_last()};
    log.apply_change_from_remote(PendingChange{std::move(c), 0}, range);
    log.try_apply_pending(work, range);
  }
};

// Built for one particular Doc, because the ops hold the container index from that Doc's arena.
std::vector<Change> arriving_changes(const Doc& d) {
  const Scenario& s = scenario();
  std::vector<Change> out;
  out.reserve(s.arrival.size());
  for (std::size_t i : s.arrival) out.push_back(d.make(s.naive.changes[i]));
  return out;
}

void BM_RemoteInsertRandomOrder_OpLog(benchmark::State& state) {
  for (auto _ : state) {
    // Building the log and the changes, and destroying the log below, are kept out of the time;
    // what remains is the receiving.
    state.PauseTiming();
    auto d = std::make_unique<Doc>();
    std::vector<Change> changes = arriving_changes(*d);
    state.ResumeTiming();
    ImportVersionRange range;
    for (Change& c : changes) d->receive(std::move(c), range);
    benchmark::DoNotOptimize(d->log.dag().vv().len());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scenario().arrival.size()));
}

// The same arrivals into the plain graph: each change waits in a table
// keyed by the first id it misses and is released when that id arrives.
void BM_RemoteInsertRandomOrder_Naive(benchmark::State& state) {
  const Scenario& s = scenario();
  for (auto _ : state) {
    // Exclusive end of what has arrived per peer; a peer not seen yet reads as 0.
    std::map<PeerID, Counter> have;
    std::multimap<ID, std::size_t> waiting;
    std::vector<Spec> graph;
    graph.reserve(s.arrival.size());
    auto missing = [&](const Spec& c) -> std::optional<ID> {
      // A gap in the peer's own chain: with 3 ops present and a change starting at 5, the id
      // waited for is counter 4.
      if (have[c.peer] < c.cnt) return ID(c.peer, c.cnt - 1);
      for (ID d : c.deps) {
        // The end is exclusive, so having 5 ops means counters 0 to 4, and a dep on counter 5 is
        // still missing.
        if (have[d.peer] <= d.counter) return d;
      }
      return std::nullopt;
    };
    std::vector<std::size_t> ready;
    for (std::size_t i : s.arrival) {
      ready.push_back(i);
      while (!ready.empty()) {
        const std::size_t j = ready.back();
        ready.pop_back();
        const Spec& c = s.naive.changes[j];
        // A released change may miss another id and go back to waiting, under that one.
        if (auto m = missing(c)) {
          waiting.emplace(*m, j);
          continue;
        }
        graph.push_back(c);
        have[c.peer] = c.cnt + static_cast<Counter>(c.len);
        // Finds the changes waiting for an id of this peer that is now present. This relies on ids
        // being ordered by peer, then counter. Entries for older ids were erased in earlier
        // rounds.
        auto lo = waiting.lower_bound(ID(c.peer, 0));
        auto hi = waiting.upper_bound(ID(c.peer, have[c.peer] - 1));
        for (auto it = lo; it != hi; ++it) ready.push_back(it->second);
        waiting.erase(lo, hi);
      }
    }
    benchmark::DoNotOptimize(graph.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.arrival.size()));
}

const Doc& loaded_doc() {
  static const Doc* d = [] {
    // Never deleted, so the log stays usable until the process ends and its teardown is not run.
    auto* doc = new Doc();
    ImportVersionRange range;
    for (Change& c : arriving_changes(*doc)) doc->receive(std::move(c), range);
    return doc;
  }();
  return *d;
}

void BM_VvToFrontiers_AppDag(benchmark::State& state) {
  const Scenario& s = scenario();
  const Doc& d = loaded_doc();
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the prepared versions, so the result is an average over queries of different
    // sizes.
    benchmark::DoNotOptimize(d.log.dag().vv_to_frontiers(s.versions[i++ % s.versions.size()]));
  }
}

void BM_VvToFrontiers_NaiveWalk(benchmark::State& state) {
  const Scenario& s = scenario();
  // Allocated once outside the loop; clearing it is part of each walk and is measured.
  std::vector<char> seen(s.naive.changes.size());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.naive.vv_to_frontiers(s.versions[i++ % s.versions.size()], seen));
  }
}

void BM_FrontiersToVv_AppDag(benchmark::State& state) {
  const Scenario& s = scenario();
  const Doc& d = loaded_doc();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.log.dag().try_frontiers_to_vv(s.frontiers[i++ % s.frontiers.size()]));
  }
}

void BM_FrontiersToVv_NaiveWalk(benchmark::State& state) {
  const Scenario& s = scenario();
  std::vector<char> seen(s.naive.changes.size());
  std::size_t i = 0;
  for (auto _ : state) {
    const Frontiers& f = s.frontiers[i++ % s.frontiers.size()];
    benchmark::DoNotOptimize(s.naive.frontiers_to_vv(f.to_vec(), seen));
  }
}

// Two concurrent heads over a merge-rich history: the search ends without a
// trusted meet here, after walking back to the root.
void BM_OpLogMeet_AppDag(benchmark::State& state) {
  const Scenario& s = scenario();
  const Doc& d = loaded_doc();
  for (auto _ : state) {
    auto r = DagUtils::try_find_meet_and_mode(d.log.dag(), s.left, s.right);
    benchmark::DoNotOptimize(r);
  }
}

// Both causal pasts in full, and of their shared ops the last per peer.
void BM_OpLogMeet_NaiveWalk(benchmark::State& state) {
  const Scenario& s = scenario();
  std::vector<char> seen(s.naive.changes.size());
  for (auto _ : state) {
    const VersionVector a = s.naive.frontiers_to_vv(s.left.to_vec(), seen);
    const VersionVector b = s.naive.frontiers_to_vv(s.right.to_vec(), seen);
    Frontiers meet;
    // The shared end c is exclusive, so the last shared op is c - 1. Ids in the past of another
    // are not removed, so this can hold more entries than the true heads.
    for (auto [p, c] : a.intersection(b)) meet.push(ID(p, c - 1));
    benchmark::DoNotOptimize(meet);
  }
}

// The last tenth of the history.
TargetSpans last_tenth() {
  const Scenario& s = scenario();
  TargetSpans t;
  // Spans run from the 90% end to the final end; a peer without later changes gets an empty span.
  for (auto [p, e] : s.vv_end) t.insert_or_assign(p, CounterSpan(s.vv_at_90.clamped(p), e));
  return t;
}

void BM_OpLogCausalIter_AppDag(benchmark::State& state) {
  const Scenario& s = scenario();
  const Doc& d = loaded_doc();
  const TargetSpans target = last_tenth();
  const Frontiers start = d.log.dag().vv_to_frontiers(s.vv_at_90);
  for (auto _ : state) {
    // Walking uses the iterator up, so each iteration needs a new one, and creating it is included
    // in the time.
    auto it = DagCausalIter<AppDag>::try_new(d.log.dag(), start, target);
    std::size_t n = 0;
    while (auto step = it->next()) n += step->to - step->from;
    benchmark::DoNotOptimize(n);
  }
}

// The whole replay walk of an import of the last tenth: the base, the mode
// and every change with the version before it.
void BM_OpLogReplayWalk(benchmark::State& state) {
  const Scenario& s = scenario();
  const Doc& d = loaded_doc();
  const Frontiers from = d.log.dag().vv_to_frontiers(s.vv_at_90);
  const Frontiers to = d.log.dag().vv_to_frontiers(s.vv_end);
  for (auto _ : state) {
    auto plan = d.log.try_iter_from_replay_base_causally(s.vv_at_90, from, s.vv_end, to);
    std::size_t n = 0, steps = 0;
    while (auto step = plan->changes.next()) {
      // Adds the version's size to the sum so that each step's version vector is read as well.
      n += static_cast<std::size_t>((*step)->end - (*step)->start) + (*step)->vv->len();
      ++steps;
    }
    benchmark::DoNotOptimize(n);
    state.counters["steps"] = static_cast<double>(steps);
    // Reported as the mode's numeric value, since counters hold doubles.
    state.counters["mode"] = static_cast<double>(plan->mode);
  }
}

// Kahn's order over the changes of the last tenth, found by scanning every
// change of the plain graph.
void BM_OpLogCausalIter_NaiveWalk(benchmark::State& state) {
  const Scenario& s = scenario();
  const NaiveGraph& g = s.naive;
  auto in_target = [&](ID id) { return id.counter >= s.vv_at_90.clamped(id.peer); };
  for (auto _ : state) {
    std::map<ID, int> preds;
    std::map<ID, std::vector<ID>> succ;
    for (const Spec& c : g.changes) {
      const ID start(c.peer, c.cnt);
      // Tests the change's last op. As the snapshot lies between changes, a change is either
      // wholly inside or wholly outside.
      if (!in_target(ID(c.peer, c.cnt + static_cast<Counter>(c.len) - 1))) continue;
      // Creates the entry with count 0. Without it, a change whose deps all lie before the target
      // would be missing from preds and would not be started.
      preds[start];
      for (const ID dep : c.deps) {
        if (!in_target(dep)) continue;
        // A dep names the last op of a change, while both maps are keyed by the first, so the
        // change has to be looked up to translate one into the other.
        const Spec& of = g.changes[g.find(dep)];
        ++preds[start];
        succ[ID(of.peer, of.cnt)].push_back(start);
      }
    }
    std::deque<ID> ready;
    for (const auto& [id, n] : preds) {
      if (n == 0) ready.push_back(id);
    }
    std::size_t n = 0;
    while (!ready.empty()) {
      const ID id = ready.front();
      ready.pop_front();
      n += g.changes[g.find(id)].len;
      for (const ID& next : succ[id]) {
        // A change with two deps in the target becomes ready when the second of them has been
        // taken, so it is queued exactly once.
        if (--preds[next] == 0) ready.push_back(next);
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

// A fixed count of three, since an iteration also includes long untimed setup.
BENCHMARK(BM_RemoteInsertRandomOrder_OpLog)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RemoteInsertRandomOrder_Naive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VvToFrontiers_AppDag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VvToFrontiers_NaiveWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontiersToVv_AppDag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontiersToVv_NaiveWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpLogMeet_AppDag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpLogMeet_NaiveWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpLogCausalIter_AppDag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpLogReplayWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpLogCausalIter_NaiveWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
