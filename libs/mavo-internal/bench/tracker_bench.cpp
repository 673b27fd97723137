// The editing traces replayed into the sequence tracker, each txn at its
// parents' version; beside a plain code-point string replaying the same
// patches (the linearised file for the concurrent traces).
#ifndef __EMSCRIPTEN__
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/panic.h"
#include "mavo_internal/container/richtext/tracker.h"
#include "../tests/naive_sequence.h"
#include "gzip_file.h"

namespace {

using mavo_common::ID;
using mavo_common::IdFull;
using mavo_internal::container::richtext::RichtextChunk;
using mavo_internal::container::richtext::tracker::CrdtRopeDelta;
using mavo_internal::container::richtext::tracker::Tracker;
using mavo_internal::version::VersionVector;

// Decodes UTF-8 into code points, so that positions and lengths count characters as the patches
// do. The input has to be well-formed: continuation bytes are taken as they come, without a check.
std::u32string to_u32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9, n is 2 and v starts at 3; the next byte adds 0x29, giving (3 << 6) |
    // 0x29 = 0xE9.
    char32_t v = n == 1 ? c : (c & (0xFF >> (n + 1)));
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// One edit in code points: `del` are removed at `pos` first, then `ins` goes in at the same `pos`.
// Each removed and each inserted code point uses up one counter of the peer.
struct Patch {
  std::uint32_t pos, del;
  std::u32string ins;
};
struct Txn {
  // Indexes into Trace::txns. Each parent has to stand earlier in the list, because load() builds
  // the versions in a single forward pass.
  std::vector<std::size_t> parents;
  std::uint64_t agent = 0;
  std::vector<Patch> patches;
};
struct Trace {
  std::vector<Txn> txns;
  std::u32string end;
  bool concurrent = false;
  // Untimed preparation: each txn's version before it and its first counter.
  std::vector<VersionVector> before;
  std::vector<int> first_counter;
  // The end counter of each peer that has any ops, which is the version where the whole trace is
  // applied.
  VersionVector all;
};

// Reads a trace and works out the versions that replay needs. `before` and `first_counter` run
// parallel to `txns`, one entry per txn, including those without patches.
Trace load(const std::string& name) {
  Trace t;
  auto text = bench_support::read_gzip_file(std::string(VELKORA_SHARED_DATA "/traces/") + name);
  if (!text) base::panic("missing trace " + name);
  auto json = nlohmann::json::parse(*text);
  t.end = to_u32(json["endContent"].get<std::string>());
  t.concurrent = json.contains("kind");
  for (const auto& j : json["txns"]) {
    Txn x;
    if (t.concurrent) {
      for (const auto& p : j["parents"]) x.parents.push_back(p.get<std::size_t>());
      x.agent = j["agent"].get<std::uint64_t>();
    } else if (!t.txns.empty()) {
      // A sequential trace names no parents, so each txn follows the one before it and the first
      // has none. The agent stays 0, which makes the whole trace the work of one peer.
      x.parents.push_back(t.txns.size() - 1);
    }
    for (const auto& p : j["patches"]) {
      x.patches.push_back({p[0].get<std::uint32_t>(), p[1].get<std::uint32_t>(), to_u32(p[2].get<std::string>())});
    }
    t.txns.push_back(std::move(x));
  }
  std::vector<VersionVector> after(t.txns.size());
  std::map<std::uint64_t, int> next;
  for (std::size_t i = 0; i < t.txns.size(); ++i) {
    VersionVector v;
    for (std::size_t p : t.txns[i].parents) v.merge(after[p]);
    // Stored before the txn's own ops are added below: this is the merge of the parents alone, the
    // state in which the txn's first position is meant.
    t.before.push_back(v);
    const std::uint64_t peer = t.txns[i].agent + 1;
    int c = next[peer];
    t.first_counter.push_back(c);
    // Counters run on through an agent's txns in list order. With a first counter of 5, a patch
    // that deletes 2 and inserts "abc" moves the next txn of that agent to 10.
    for (const Patch& p : t.txns[i].patches) c += static_cast<int>(p.del + p.ins.size());
    next[peer] = c;
    // A peer that has produced nothing yet gets no entry, so an empty txn at the start leaves the
    // version as its parents had it.
    if (c > 0) v.insert(peer, std::max(v.clamped(peer), c));
    after[i] = std::move(v);
  }
  for (const auto& [peer, c] : next) {
    if (c > 0) t.all.insert(peer, c);
  }
  return t;
}

// Integrates the first `limit` txns; `content` receives the inserted code points.
Tracker replay(const Trace& t, std::u32string& content, std::size_t limit = SIZE_MAX) {
  Tracker tr;
  // The chunks address `content` by offset, so a string reused from an earlier replay has to start
  // empty again.
  content.clear();
  std::uint32_t lamport = 0;
  for (std::size_t i = 0; i < t.txns.size() && i < limit; ++i) {
    const Txn& x = t.txns[i];
    if (x.patches.empty()) continue;
    // Positions are relative to the text the txn's author saw, so the tracker must stand at the
    // parents' version before the first patch. One checkout serves the whole txn; its later
    // patches build on its earlier ones.
    tr._checkout(t.before[i], false);
    const std::uint64_t peer = x.agent + 1;
    int c = t.first_counter[i];
    for (const Patch& p : x.patches) {
      if (p.del > 0) {
        tr.delete_(ID(peer, c), ID(peer, 0), p.pos, p.del, false);
        c += static_cast<int>(p.del);
        // One lamport runs through all peers in replay order. As parents are replayed first, a
        // txn's ops get higher lamports than those of its ancestors.
        lamport += p.del;
      }
      if (!p.ins.empty()) {
        // The chunk is a range of `content`, not the text itself. With 10 code points already
        // there, inserting 3 appends them and passes the range 10 to 13, so the append has to come
        // between taking the start and taking the end.
        const auto s = static_cast<std::uint32_t>(content.size());
        content += p.ins;
        tr._insert_inner(p.pos, RichtextChunk::new_text(s, static_cast<std::uint32_t>(content.size())),
                         IdFull(peer, lamport, c), true);
        c += static_cast<int>(p.ins.size());
        lamport += static_cast<std::uint32_t>(p.ins.size());
      }
    }
  }
  return tr;
}

// Rebuilds the text from the diff between the empty version and the full one. Only inserts matter,
// since an empty start has nothing to retain or delete. `content` must be the string filled by the
// replay that made `tr`, or the offsets point at other text.
std::u32string text_of(Tracker& tr, const Trace& t, const std::u32string& content) {
  std::u32string out;
  for (const CrdtRopeDelta& d : tr.diff(VersionVector(), t.all)) {
    if (const auto* ins = std::get_if<CrdtRopeDelta::Insert>(&d.v)) {
      out.append(content, ins->chunk.start, ins->chunk.len());
    }
  }
  return out;
}

void BM_TrackerReplay(benchmark::State& state, const char* name) {
  const Trace t = load(name);
  std::u32string content;
  {
    // One untimed replay proves the result before anything is measured; the scope frees this
    // tracker before the timed loop starts.
    Tracker tr = replay(t, content);
    if (text_of(tr, t, content) != t.end) {
      state.SkipWithError("the tracker's text differs from endContent");
      return;
    }
  }
  std::size_t leaves = 0;
  for (auto _ : state) {
    Tracker tr = replay(t, content);
    leaves = tr.rope().tree().leaf_count();
    benchmark::DoNotOptimize(leaves);
  }
  state.counters["txns"] = static_cast<double>(t.txns.size());
  state.counters["leaves"] = static_cast<double>(leaves);
}

// The replay is done once outside the loop, so the time is that of the diff and of joining its
// chunks into a string.
void BM_TrackerDiffFromEmpty(benchmark::State& state, const char* name) {
  const Trace t = load(name);
  std::u32string content;
  Tracker tr = replay(t, content);
  for (auto _ : state) {
    std::u32string s = text_of(tr, t, content);
    benchmark::DoNotOptimize(s.data());
  }
}

// The naive model is quadratic: both run over the same prefix.
constexpr std::size_t kNaivePrefix = 3000;

// The limit counts txns by index, empty ones included, just as the naive loop does, so both cover
// the same edits. Parents stand earlier in the list, so a prefix never refers to a txn outside it.
void BM_TrackerReplayPrefix(benchmark::State& state, const char* name) {
  const Trace t = load(name);
  std::u32string content;
  for (auto _ : state) {
    Tracker tr = replay(t, content, kNaivePrefix);
    benchmark::DoNotOptimize(tr.len());
  }
}

void BM_NaiveReplayPrefix(benchmark::State& state, const char* name) {
  const Trace t = load(name);
  for (auto _ : state) {
    test_support::Naive m;
    for (std::size_t i = 0; i < t.txns.size() && i < kNaivePrefix; ++i) {
      const Txn& x = t.txns[i];
      // The model is told explicitly what is visible. This copy grows after each op, so that an
      // insert following a delete in the same patch finds its position with the deleted atoms
      // already gone.
      VersionVector cur = t.before[i];
      const std::uint64_t peer = x.agent + 1;
      int c = t.first_counter[i];
      for (const Patch& p : x.patches) {
        if (p.del > 0) {
          m.del(ID(peer, c), m.targets(cur, p.pos, p.del));
          c += static_cast<int>(p.del);
          cur.insert(peer, c);
        }
        if (!p.ins.empty()) {
          m.insert(cur, p.pos, ID(peer, c), p.ins.size());
          c += static_cast<int>(p.ins.size());
          cur.insert(peer, c);
        }
      }
    }
    benchmark::DoNotOptimize(m.atoms.size());
  }
}

// Applies the patches in list order and ignores parents, so the positions only fit a linear
// history. That is why the concurrent traces are paired with their flat files below.
void BM_StringReplayBaseline(benchmark::State& state, const char* name) {
  const Trace t = load(name);
  for (auto _ : state) {
    std::u32string s;
    for (const Txn& x : t.txns) {
      for (const Patch& p : x.patches) {
        s.erase(p.pos, p.del);
        s.insert(p.pos, p.ins);
      }
    }
    benchmark::DoNotOptimize(s.data());
  }
}

BENCHMARK_CAPTURE(BM_TrackerReplay, automerge_paper, "sequential/automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplayBaseline, automerge_paper, "sequential/automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplay, seph_blog1, "sequential/seph-blog1.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplayBaseline, seph_blog1, "sequential/seph-blog1.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplay, sveltecomponent, "sequential/sveltecomponent.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplayBaseline, sveltecomponent, "sequential/sveltecomponent.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplay, friendsforever, "concurrent/friendsforever.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplayBaseline, friendsforever_flat, "sequential/friendsforever_flat.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplay, clownschool, "concurrent/clownschool.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringReplayBaseline, clownschool_flat, "sequential/clownschool_flat.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplayPrefix, clownschool, "concurrent/clownschool.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NaiveReplayPrefix, clownschool, "concurrent/clownschool.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerReplayPrefix, automerge_paper, "sequential/automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NaiveReplayPrefix, automerge_paper, "sequential/automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerDiffFromEmpty, automerge_paper, "sequential/automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackerDiffFromEmpty, clownschool, "concurrent/clownschool.json.gz")->Unit(benchmark::kMillisecond);

}  // namespace
#endif
