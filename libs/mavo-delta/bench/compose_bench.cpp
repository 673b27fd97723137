// Composition of deltas against applying the same deltas one after the other
// to a plain string, in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mavo_delta/delta_rope.h"

namespace {

// Plays the rope's value role with a std::string. The limit of 32 bytes lives only in can_merge
// and try_insert: 20 + 12 may join, 20 + 13 stays apart. Nothing here cuts a longer string that
// arrives whole.
struct Text {
  std::string s;
  static Text empty_value() { return {}; }
  std::size_t rle_len() const { return s.size(); }
  // The tail is copied out before resize drops it; substr throws if `pos` lies past the end.
  Text split(std::size_t pos) {
    Text r{s.substr(pos)};
    s.resize(pos);
    return r;
  }
  Text _slice(std::size_t a, std::size_t b) const { return {s.substr(a, b - a)}; }
  bool can_merge(const Text& o) const { return s.size() + o.s.size() <= 32; }
  void merge_right(const Text& o) { s += o.s; }
  void merge_left(const Text& o) { s.insert(0, o.s); }
  // Both checks come before any change, so `o` keeps its text on false and is empty on true.
  bool try_insert(std::size_t pos, Text& o) {
    if (pos > s.size() || s.size() + o.s.size() > 32) return false;
    s.insert(pos, o.s);
    o.s.clear();
    return true;
  }
  std::string debug() const { return s; }
  bool operator==(const Text& o) const { return s == o.s; }
};

using Rope = mavo_delta::DeltaRope<Text>;

// Xorshift generator: a given seed repeats the same sequence, so runs work on equal inputs. A zero
// state would stay zero, so seeds must be nonzero.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
};

// `pos` walks the base while `out` grows: a retain moves both, an insertion only `out`, a deletion
// only `pos`. On "abcdef", retain 2 and then a replace of "X" with delete 1 give "abX", and the
// tail from 3 completes "abXdef".
std::string apply_delta(const Rope& rope, const std::string& base) {
  std::string out;
  out.reserve(base.size() + 64);
  std::size_t pos = 0;
  rope.tree().for_each([&](const Rope::Item& it) {
    if (it.is_retain()) {
      out.append(base, pos, it.as_retain().len);
      pos += it.as_retain().len;
    } else {
      out += it.as_replace().value.s;
      pos += it.as_replace().delete_;
    }
  });
  // Base units after the last item are kept without being written in the delta. `pos` may equal
  // the base size, which appends nothing; beyond it append throws.
  out.append(base, pos, std::string::npos);
  return out;
}

// A delta over a text of `len` units with about `edits` scattered edits.
Rope long_delta(Rng& rng, std::size_t len, std::size_t edits) {
  Rope r;
  std::size_t pos = 0;
  // Keeps are drawn from 1 to 2 * gap, so they average about one gap: 200000 units and 4000 edits
  // give gap 49 and keeps of 1 to 98. `len` must exceed `edits`, or gap is zero and so is the
  // divisor below.
  const std::size_t gap = len / (edits + 1);
  while (pos + gap + 4 < len) {
    std::size_t keep = 1 + rng.next() % (2 * gap);
    // 4 is the longest deletion drawn below, so stopping here keeps every deletion inside the
    // text.
    if (pos + keep + 4 > len) break;
    r.push_retain(keep, {});
    pos += keep;
    if (rng.next() % 2) {
      // An insertion leaves `pos` alone, because `pos` counts units of the old text.
      r.push_insert(Text{std::string(1 + rng.next() % 6, 'a' + rng.next() % 26)}, {});
    } else {
      std::size_t del = 1 + rng.next() % 4;
      r.push_delete(del);
      pos += del;
    }
  }
  return r;
}

struct LongInputs {
  std::string base;
  Rope a, b;
};

const LongInputs& long_inputs() {
  static const LongInputs in = [] {
    LongInputs x;
    Rng rng{42};
    x.base.assign(200000, 'x');
    x.a = long_delta(rng, x.base.size(), 4000);
    // The second delta is sized to the output of the first, since its retains and deletes count
    // units of that text and not of `base`.
    x.b = long_delta(rng, apply_delta(x.a, x.base).size(), 4000);
    return x;
  }();
  return in;
}

void BM_LongApplyInTurn(benchmark::State& state) {
  const auto& in = long_inputs();
  for (auto _ : state) {
    std::string mid = apply_delta(in.a, in.base);
    benchmark::DoNotOptimize(apply_delta(in.b, mid));
  }
}

// Composition alone: the copy of A that it rewrites is made outside the clock.
void BM_LongCompose(benchmark::State& state) {
  const auto& in = long_inputs();
  for (auto _ : state) {
    state.PauseTiming();
    Rope a = in.a;
    state.ResumeTiming();
    a.compose(in.b);
    benchmark::DoNotOptimize(a.item_count());
  }
}

void BM_LongComposeThenApply(benchmark::State& state) {
  const auto& in = long_inputs();
  for (auto _ : state) {
    // The copy is timed here, unlike in BM_LongCompose. It is needed because compose rewrites `a`
    // and the shared input must survive for the next iteration.
    Rope a = in.a;
    a.compose(in.b);
    benchmark::DoNotOptimize(apply_delta(a, in.base));
  }
}

// A typing session: many one-point edits, each its own delta.
struct Edit {
  std::size_t pos;
  bool insert;
};

const std::vector<Edit>& edits() {
  static const std::vector<Edit> out = [] {
    std::vector<Edit> e;
    Rng rng{7};
    // Length and cursor follow the text as the earlier edits left it, so the edits are valid only
    // in this order and only on a text of 10000 units.
    std::size_t len = 10000, cursor = 5000;
    for (int i = 0; i < 5000; ++i) {
      if (rng.next() % 10 == 0) cursor = rng.next() % len;
      // At position 0 nothing stands before the cursor to delete, so an insertion is forced;
      // elsewhere about four edits in five insert.
      bool ins = rng.next() % 5 != 0 || cursor == 0;
      if (ins) {
        e.push_back({cursor, true});
        ++cursor;
        ++len;
      } else {
        // Works like backspace: with the cursor at 8 it moves to 7, and the unit at 7 is the one
        // deleted.
        --cursor;
        e.push_back({cursor, false});
        --len;
      }
    }
    return e;
  }();
  return out;
}

void BM_TypingApplyInTurn(benchmark::State& state) {
  for (auto _ : state) {
    std::string s(10000, 'x');
    for (const Edit& e : edits()) {
      Rope d;
      d.push_retain(e.pos, {});
      if (e.insert) {
        d.push_insert(Text{"k"}, {});
      } else {
        d.push_delete(1);
      }
      // Even a one-unit edit rebuilds the whole text into a new string.
      s = apply_delta(d, s);
    }
    benchmark::DoNotOptimize(s.size());
  }
}

void BM_TypingCompose(benchmark::State& state) {
  for (auto _ : state) {
    // An empty delta changes nothing, so it is the neutral start for composing the edits in order.
    Rope acc;
    for (const Edit& e : edits()) {
      Rope d;
      d.push_retain(e.pos, {});
      if (e.insert) {
        d.push_insert(Text{"k"}, {});
      } else {
        d.push_delete(1);
      }
      acc.compose(d);
    }
    benchmark::DoNotOptimize(acc.item_count());
  }
}

// A real editing session (ASCII source code with pastes and refactors): each
// patch is one delta, composed into one, against splicing a plain string.
struct Patch {
  std::size_t pos, del;
  std::string ins;
};
struct Trace {
  std::vector<Patch> patches;
  std::string end;
};

const Trace& trace() {
  static const Trace t = [] {
    Trace out;
    gzFile f = gzopen(VELKORA_SHARED_DATA "/traces/sequential/sveltecomponent.json.gz", "rb");
    // An empty trace is the sign of a missing file; the trace benchmarks test for it and report an
    // error instead of timing nothing.
    if (!f) return out;
    std::string text;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    auto j = nlohmann::json::parse(text);
    out.end = j["endContent"].get<std::string>();
    for (const auto& txn : j["txns"])
      for (const auto& p : txn["patches"])
        out.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
    return out;
  }();
  return t;
}

Rope patch_delta(const Patch& p) {
  Rope d;
  // Deletion and insertion meet at one point, so their order does not alter the result: pos 3, del
  // 2 and "ab" turn "0123456" into "012ab56".
  d.push_retain(p.pos, {}).push_delete(p.del);
  if (!p.ins.empty()) d.push_insert(Text{p.ins}, {});
  return d;
}

void BM_TraceSpliceString(benchmark::State& state) {
  const Trace& t = trace();
  if (t.patches.empty()) return state.SkipWithError("trace not found");
  for (auto _ : state) {
    std::string s;
    for (const Patch& p : t.patches) {
      // Erasing comes first, since inserting at the same position would push the units to be
      // erased to the right.
      s.erase(p.pos, p.del);
      s.insert(p.pos, p.ins);
    }
    benchmark::DoNotOptimize(s.size());
  }
}

void BM_TraceApplyDeltasInTurn(benchmark::State& state) {
  const Trace& t = trace();
  if (t.patches.empty()) return state.SkipWithError("trace not found");
  for (auto _ : state) {
    std::string s;
    for (const Patch& p : t.patches) s = apply_delta(patch_delta(p), s);
    benchmark::DoNotOptimize(s.size());
  }
}

void BM_TraceCompose(benchmark::State& state) {
  const Trace& t = trace();
  if (t.patches.empty()) return state.SkipWithError("trace not found");
  for (auto _ : state) {
    Rope acc;
    for (const Patch& p : t.patches) acc.compose(patch_delta(p));
    benchmark::DoNotOptimize(acc.item_count());
    // The check runs outside the clock. The trace starts from an empty text, so the composed delta
    // applied to an empty string must yield the recorded end content.
    state.PauseTiming();
    if (apply_delta(acc, std::string()) != t.end) state.SkipWithError("composed trace differs");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_TraceSpliceString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceApplyDeltasInTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceCompose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongApplyInTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongCompose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongComposeThenApply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypingApplyInTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypingCompose)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
