// The rich-text state under typing and random edits, each beside a plain
// std::string doing the same edits in the same run.
#ifndef __EMSCRIPTEN__
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/utf8.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "gzip_file.h"

namespace {

using mavo_internal::container::richtext::StyleKey;
using mavo_internal::container::richtext::StyleOp;
using mavo_internal::container::richtext::TextStyleInfoFlag;
using mavo_internal::container::richtext::richtext_state::InnerRichtextState;
using mavo_internal::cursor::PosType;

// Positions and counts are in Unicode scalars. The replays delete first and then insert at the
// same pos, so {5, 2, "ab"} removes scalars 5 and 6 and writes "ab" at 5.
struct Edit {
  std::uint32_t pos;
  std::uint32_t del;
  std::string ins;
};

// Flattens the transactions into one list in their stored order, because a patch's position
// assumes that the patches before it have been applied. A file that can't be read gives an empty
// list, while malformed JSON throws from the parser.
std::vector<Edit> load_trace(const char* name) {
  std::vector<Edit> edits;
  const std::string path = std::string(VELKORA_SHARED_DATA "/traces/sequential/") + name + ".json.gz";
  const std::string text = bench_support::read_gzip_file(path).value_or("");
  if (text.empty()) return edits;
  auto json = nlohmann::json::parse(text);
  for (const auto& txn : json["txns"]) {
    for (const auto& p : txn["patches"]) {
      edits.push_back({p[0].get<std::uint32_t>(), p[1].get<std::uint32_t>(), p[2].get<std::string>()});
    }
  }
  return edits;
}

// Both traces load on the first call, whichever is asked for, and stay until exit. The benchmarks
// call this before their timing loop, so unpacking and parsing are not timed.
const std::vector<Edit>& trace(int which) {
  static const std::vector<Edit> paper = load_trace("automerge-paper");
  static const std::vector<Edit> blog = load_trace("seph-blog1");
  return which == 0 ? paper : blog;
}

std::shared_ptr<const StyleOp> bold_op(mavo_common::Lamport lamport) {
  auto op = std::make_shared<StyleOp>();
  op->lamport = lamport;
  op->peer = 2;
  op->cnt = static_cast<mavo_common::Counter>(lamport);
  op->key = StyleKey::Key("bold");
  op->value = mavo_common::MavoValue::from(true);
  op->info = TextStyleInfoFlag(0x84);
  return op;
}

// Replays edits as local ops do: arena text, insertion point, insert or removal.
struct Replayer {
  base::AppendOnlyBytes arena;
  InnerRichtextState s;
  // The next free id of peer 1, used as both counter and lamport. Code that inserts text without
  // insert() must advance it by the scalars inserted, or later text would reuse ids.
  mavo_common::Counter counter = 0;
  // Counts calls, not characters, so an edit that replaces text adds two. Deletes count here but
  // can't add to hits.
  std::size_t keystrokes = 0;
  std::size_t hits = 0;

  void insert(std::size_t pos, std::string_view text) {
    // This probe only feeds the hit count. Its result is not passed on, and the lookup below runs
    // after a hit as after a miss.
    if (auto c = s.cursor_cache()) {
      (void)c;
      if (s.try_get_cache_or_clean(pos, PosType::Unicode)) ++hits;
    }
    ++keystrokes;
    auto [e, cur] = s.get_entity_index_for_text_insert(pos, PosType::Unicode);
    const base::BytesSlice bytes = arena.push_str(text);
    s.insert_at_entity_index(e, bytes, mavo_common::IdFull(1, static_cast<mavo_common::Lamport>(counter), counter));
    // The id above needs the old value, as it names the first scalar of the text. The step is in
    // scalars, not bytes: a two-byte character moves it by 1.
    counter += static_cast<mavo_common::Counter>(base::count_utf8_scalars(text));
  }
  void remove(std::size_t pos, std::size_t len) {
    ++keystrokes;
    auto ranges = s.get_text_entity_ranges(pos, len, PosType::Unicode);
    // Going from the last range to the first keeps the remaining indices valid. With [2,4) and
    // [6,9), draining [2,4) first would shift the other to [4,7), and its stored indices would hit
    // the wrong entities.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      s.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
    }
  }
};

// Walks the string, so the cost grows with the position. In "aé", scalar 1 is at byte 1 and scalar
// 2, the end, at byte 3. If no offset comes back, the string's size is used.
std::size_t byte_of(const std::string& s, std::size_t scalar) {
  return base::utf8_scalar_offset(s, scalar).value_or(s.size());
}

void BM_TraceRichtext(benchmark::State& state) {
  const auto& edits = trace(static_cast<int>(state.range(0)));
  if (edits.empty()) {
    state.SkipWithError("trace not found");
    return;
  }
  std::size_t leaves = 0;
  double hit_rate = 0;
  for (auto _ : state) {
    Replayer r;
    for (const Edit& e : edits) {
      if (e.del) r.remove(e.pos, e.del);
      if (!e.ins.empty()) r.insert(e.pos, e.ins);
    }
    benchmark::DoNotOptimize(r.s.len_unicode());
    leaves = r.s.tree().leaf_count();
    hit_rate = static_cast<double>(r.hits) / static_cast<double>(r.keystrokes);
  }
  state.counters["keystrokes"] = static_cast<double>(edits.size());
  // The rate is edits times iterations over time, and kInvert turns it into time per edit: 1000
  // edits replayed in 2 ms show as 2 us.
  state.counters["per_keystroke"] =
      benchmark::Counter(static_cast<double>(edits.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  state.counters["leaves"] = static_cast<double>(leaves);
  state.counters["cache_hit_rate"] = hit_rate;
}
BENCHMARK(BM_TraceRichtext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TraceString(benchmark::State& state) {
  const auto& edits = trace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string s;
    for (const Edit& e : edits) {
      // One offset serves both the erase and the insert, since removing bytes from here onwards
      // leaves everything before it in place.
      const std::size_t at = byte_of(s, e.pos);
      if (e.del) s.erase(at, byte_of(s, e.pos + e.del) - at);
      if (!e.ins.empty()) s.insert(at, e.ins);
    }
    benchmark::DoNotOptimize(s.size());
  }
  state.counters["per_keystroke"] =
      benchmark::Counter(static_cast<double>(edits.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_TraceString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100k characters typed at a caret that jumps every few dozen keystrokes;
// range(0) = 1 types inside a bold range that covers the whole text.
void BM_CaretTyping(benchmark::State& state) {
  constexpr std::size_t kChars = 100000;
  std::size_t leaves = 0;
  double hit_rate = 0;
  for (auto _ : state) {
    // The seed restarts in each iteration, so every iteration sees the same jumps. The string
    // version shares the seed and also grows by one character per step, so its caret takes the
    // same path.
    std::mt19937 rng(7);
    Replayer r;
    r.insert(0, "seed text for the caret");
    // The mark comes after the seed text because it needs entities to cover. Its lamport is far
    // above those of the text, which stay near 100,000.
    if (state.range(0)) r.s.mark_with_entity_index(0, r.s.len_entity(), bold_op(1u << 30));
    std::size_t caret = 10;
    for (std::size_t k = 0; k < kChars; ++k) {
      // The first jump comes at k = 0, so nothing is typed at the starting caret of 10. A jump
      // lands from 1 to the length less 1, such as 1 to 22 in the 23-character seed, so typing
      // stays off both ends of the text. Caret and length then grow together, which keeps this
      // true until the next jump.
      if (k % 40 == 0) caret = 1 + rng() % (r.s.len_unicode() - 1);
      r.insert(caret++, "x");
    }
    leaves = r.s.tree().leaf_count();
    hit_rate = static_cast<double>(r.hits) / static_cast<double>(r.keystrokes);
  }
  state.counters["per_keystroke"] =
      benchmark::Counter(kChars, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["leaves"] = static_cast<double>(leaves);
  state.counters["cache_hit_rate"] = hit_rate;
}
BENCHMARK(BM_CaretTyping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text is plain ASCII, so byte and character positions agree and no scan is needed. What
// remains is mainly the shifting of bytes after the caret.
void BM_CaretTypingString(benchmark::State& state) {
  constexpr std::size_t kChars = 100000;
  for (auto _ : state) {
    std::mt19937 rng(7);
    std::string s = "seed text for the caret";
    std::size_t caret = 10;
    for (std::size_t k = 0; k < kChars; ++k) {
      if (k % 40 == 0) caret = 1 + rng() % (s.size() - 1);
      s.insert(caret++, 1, 'x');
    }
    benchmark::DoNotOptimize(s.size());
  }
  state.counters["per_keystroke"] =
      benchmark::Counter(kChars, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaretTypingString)->Unit(benchmark::kMillisecond);

// Each entry is exactly one scalar, in 1, 1, 2, 3, 4 and 1 bytes. The edits below add 1 to their
// counts per entry, so an entry of two scalars would make those counts wrong.
const char* const kMixed[] = {"a", "b", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", " "};

std::string mixed_text(std::size_t scalars, std::mt19937& rng) {
  std::string s;
  for (std::size_t i = 0; i < scalars; ++i) s += kMixed[rng() % 6];
  return s;
}

// Random inserts, deletes and marks on a text of mixed widths; range(0) is
// the length, range(1) the unit of the positions (0 bytes, 1 Unicode, 2 UTF-16).
void BM_RandomEdits(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const PosType unit = static_cast<PosType>(state.range(1));
  constexpr std::size_t kOps = 20000;
  std::mt19937 seed_rng(3);
  const std::string initial = mixed_text(n, seed_rng);
  for (auto _ : state) {
    state.PauseTiming();
    Replayer r;
    r.s.insert_at_entity_index(0, r.arena.push_str(initial), mavo_common::IdFull(1, 0, 0));
    // The starting text was put in without Replayer::insert and took ids 0 to n - 1, so the next
    // free one is set by hand.
    r.counter = static_cast<mavo_common::Counter>(n);
    std::mt19937 rng(11);
    state.ResumeTiming();
    for (std::size_t k = 0; k < kOps; ++k) {
      const std::size_t len = r.s.len_in(unit);
      // On average six draws in ten insert, three delete and one marks. A delete takes about two
      // scalars, so some 12,000 scalars come and go and the length stays near n.
      const std::size_t kind = rng() % 10;
      if (kind < 6) {
        auto [e, cur] = r.s.get_entity_index_for_text_insert(rng() % (len + 1), unit);
        r.s.insert_at_entity_index(e, r.arena.push_str(kMixed[rng() % 6]),
                                   mavo_common::IdFull(1, static_cast<mavo_common::Lamport>(r.counter), r.counter));
        ++r.counter;
      } else if (kind < 9) {
        const std::size_t u = r.s.len_unicode();
        // u can't reach 0: at most 20,000 deletes of 3 scalars take 60,000 away, less than the
        // smallest starting length of 100,000.
        const std::size_t p = rng() % u;
        // The count is cut at the end of the text: with u = 10 and p = 9, a draw of 3 becomes 1.
        // Deletes use scalar positions whatever the unit, so range(1) affects only the inserts.
        r.remove(p, std::min<std::size_t>(1 + rng() % 3, u - p));
      } else {
        const std::size_t ent = r.s.len_entity();
        const std::size_t a = rng() % ent;
        // The range covers 1 to 20 entities, cut at the end, and is never empty. The lamport n + k
        // differs for each mark and is never below the text counter, which grows by at most 1 per
        // step.
        r.s.mark_with_entity_index(a, std::min(ent, a + 1 + rng() % 20),
                                   bold_op(static_cast<mavo_common::Lamport>(n + k)));
      }
    }
    benchmark::DoNotOptimize(r.s.len_entity());
  }
  state.counters["per_op"] =
      benchmark::Counter(kOps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RandomEdits)
    ->ArgsProduct({{100000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// The same edits on a std::string, positions found by a scan from the start.
void BM_RandomEditsString(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kOps = 20000;
  std::mt19937 seed_rng(3);
  const std::string initial = mixed_text(n, seed_rng);
  for (auto _ : state) {
    state.PauseTiming();
    std::string s = initial;
    std::size_t scalars = n;
    std::mt19937 rng(11);
    state.ResumeTiming();
    for (std::size_t k = 0; k < kOps; ++k) {
      // The shares match BM_RandomEdits, but a delete here takes one scalar, and the last kind
      // only looks up an offset, as a string has no styles to mark. Compare the two by time per
      // operation, not by final text.
      const std::size_t kind = rng() % 10;
      if (kind < 6) {
        const std::size_t at = byte_of(s, rng() % (scalars + 1));
        s.insert(at, kMixed[rng() % 6]);
        ++scalars;
      } else if (kind < 9) {
        const std::size_t p = rng() % scalars;
        const std::size_t a = byte_of(s, p);
        const std::size_t b = byte_of(s, p + 1);
        s.erase(a, b - a);
        --scalars;
      } else {
        benchmark::DoNotOptimize(byte_of(s, rng() % scalars));
      }
    }
    benchmark::DoNotOptimize(s.size());
  }
  state.counters["per_op"] =
      benchmark::Counter(kOps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RandomEditsString)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// ---- the container-level state ----

using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::state::RichtextState;
using mavo_internal::state::richtext_state::RichtextStateLoader;

const mavo_internal::configure::Configure& bench_config() {
  static const mavo_internal::configure::Configure c;
  return c;
}
mavo_internal::ContainerIdx bench_idx() {
  return mavo_internal::ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Text);
}

// A 1M-character text as a loader of 1k-character runs, with `marks` bold
// ranges over it.
RichtextStateLoader big_loader(base::AppendOnlyBytes& arena, std::size_t marks) {
  std::mt19937 rng(5);
  RichtextStateLoader l;
  constexpr std::size_t kRuns = 1000;
  const std::size_t every = marks ? kRuns * 4 / marks : 0;
  mavo_common::Counter c = 0;
  std::size_t made = 0;
  for (std::size_t r = 0; r < kRuns; ++r) {
    for (std::size_t q = 0; q < 4; ++q) {
      std::shared_ptr<const StyleOp> op;
      if (every && made < marks && (r * 4 + q) % every == 0) op = bold_op(static_cast<mavo_common::Lamport>(2000000 + made++));
      if (op) l.push(RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::Start}));
      std::string part = mixed_text(250, rng);
      TextChunk t = TextChunk::new_(arena.push_str(part), mavo_common::IdFull(1, static_cast<mavo_common::Lamport>(c), c));
      // Ids run on without gaps: the first chunk takes 0 to 249 and the next starts at 250. The
      // length must be read before the chunk is moved away.
      c += t.unicode_len;
      l.push(std::move(t));
      if (op) l.push(RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::End}));
    }
  }
  return l;
}

// 10k single-scalar changes, spread over the text (range(0) = 0) or packed
// into its first 320k entities (1), applied by apply_diff (the path the cost
// test chose is reported) or item by item with conversion to an event.
void BM_DiffOnBigText(benchmark::State& state) {
  const bool dense = state.range(0) != 0;
  const bool convert = state.range(1) != 0;
  base::AppendOnlyBytes arena;
  const RichtextStateLoader loader = big_loader(arena, 0);
  RichtextState base_state(bench_idx(), bench_config().text_style_config, loader);
  (void)base_state.inner();
  // The inner() call above has built the tree, so the copies made in the loop start from a built
  // one.
  const std::size_t len = base_state.len_entity();
  mavo_internal::delta::RichtextChunkRope d;
  std::mt19937 rng(9);
  const std::size_t span = dense ? 320000 : len;
  // Packed changes come every 320000 / 10000 = 32 entities, spread ones every 100, as the unmarked
  // text has 1,000,000 entities.
  const std::size_t step = span / 10000;
  std::size_t changes = 0;
  for (std::size_t k = 0; k < 10000; ++k) {
    // Each round passes exactly step old entities: step - 1 kept, then one deleted or kept, while
    // the insert uses up none. So 10,000 rounds never run past the span. Half delete and half
    // insert, which leaves the length unchanged.
    d.push_retain(step - 1, {});
    if (k % 2) {
      d.push_delete(1);
    } else {
      d.push_retain(1, {});
      d.push_insert(TextChunk::new_(arena.push_str("z"), mavo_common::IdFull(2, 3000000 + static_cast<mavo_common::Lamport>(k), static_cast<mavo_common::Counter>(k))));
    }
    ++changes;
  }
  mavo_internal::SharedArena doc_arena;
  const mavo_internal::state::DiffApplyContext ctx{doc_arena, mavo_internal::diff_calc::DiffMode::Import};
  for (auto _ : state) {
    state.PauseTiming();
    // Applying changes the state and the rope is moved from, so each iteration needs fresh copies,
    // made while the clock is stopped.
    RichtextState s = base_state;
    mavo_internal::delta::RichtextChunkRope copy = d;
    state.ResumeTiming();
    if (convert) {
      benchmark::DoNotOptimize(s.apply_diff_and_convert(mavo_internal::event::InternalDiff::RichtextRaw(std::move(copy)), ctx));
    } else {
      benchmark::DoNotOptimize(s.apply_diff(mavo_internal::event::InternalDiff::RichtextRaw(std::move(copy)), ctx));
    }
  }
  const auto& tree = base_state.inner().tree();
  // Runs the cost test again outside the timing and reports 1 or 0. The tree still has its
  // starting size, because the loop only changed copies. Runs with conversion report it too.
  state.counters["rebuild_chosen"] = mavo_internal::state::richtext_state::should_rebuild(
      changes, tree.node_count() + tree.leaf_count(), static_cast<std::uint64_t>(d.total_len().data_len));
}
BENCHMARK(BM_DiffOnBigText)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Value and payload of a 1M-character text with 10k marks from the unbuilt
// loader (range(0) = 0), beside building the tree (1) and beside copying the
// payload's bytes (2).
void BM_ValueAndPayload(benchmark::State& state) {
  base::AppendOnlyBytes arena;
  const RichtextStateLoader loader = big_loader(arena, 10000);
  const RichtextState unbuilt(bench_idx(), bench_config().text_style_config, loader);
  std::vector<std::uint8_t> payload;
  unbuilt.encode_snapshot_fast(payload);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: {
        std::vector<std::uint8_t> out;
        // A fresh copy per iteration keeps anything a state stores while producing its value from
        // helping the next round. The copy itself is timed, here and in the tree case alike.
        RichtextState s = unbuilt;
        benchmark::DoNotOptimize(s.get_value());
        s.encode_snapshot_fast(out);
        benchmark::DoNotOptimize(out.data());
        break;
      }
      case 1: {
        RichtextState s = unbuilt;
        benchmark::DoNotOptimize(s.inner().len_entity());
        break;
      }
      default: {
        std::vector<std::uint8_t> copy = payload;
        benchmark::DoNotOptimize(copy.data());
      }
    }
  }
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_ValueAndPayload)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
