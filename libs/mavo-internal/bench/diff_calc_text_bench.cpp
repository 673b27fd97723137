// The rich-text diff calculator on editing traces stored as an op log (one
// change per txn, parents as deps): the diff from empty to the end in the op
// log's own mode (linear for one agent) and in checkout mode (tracker
// replay), and for concurrent traces the import of the other agents' changes
// after agent 0's last txn; the delta applied to a string, beside a plain
// code-point string replaying the same patches (the linearised file for the
// concurrent traces).
#ifndef __EMSCRIPTEN__
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/panic.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/diff_calc/richtext.h"
#include "mavo_internal/oplog.h"
#include "../tests/diff_calc_driver.h"
#include "../tests/naive_sequence.h"
#include "gzip_file.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::RichtextDiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace lo = mavo_internal::container::list::list_op;

// Replays recorded editing traces through RichtextDiffCalculator and times the diffs. Two loaders
// turn the JSON patches into op log changes once per trace name and keep the result in a static
// map, so benchmarks on the same trace share one log. The traces give positions alone, so the
// loaders have to work out which ids a delete removes. The diff-from-empty and concurrent
// benchmarks first rebuild the text from the delta, untimed, and skip with an error if it differs
// from endContent; their timed loops then repeat the same diff with a new calculator.
struct Patch {
  std::uint32_t pos, del;
  std::string ins;
};

// Counts code points by counting the bytes that are not UTF-8 continuation bytes (10xxxxxx). For
// the two bytes C3 A9, C3 is counted and A9 is not, which gives 1. Trace positions and op lengths
// are in this unit, so a byte count would shift the ids after the first non-ASCII character.
std::size_t scalars(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The arena and config are declared before the log that is built from them, so they are destroyed
// after it. Keep that order.
struct TraceDoc {
  SharedArena arena;
  mavo_internal::configure::Configure config;
  std::unique_ptr<OpLog> log;
  ContainerIdx text;
  std::vector<std::vector<Patch>> txns;
  std::string end;
  std::vector<Counter> ends;  // peer 1's end counter after each stored change
};

// Untimed: the trace as changes of peer 1, deletes split into runs of
// consecutive ids (found from the current text's ids).
TraceDoc& doc(const std::string& name) {
  // Lives until the process ends. The first benchmark that names a trace pays for loading it,
  // outside its timed loop; later ones get the same object back.
  static std::map<std::string, std::unique_ptr<TraceDoc>> cache;
  auto& slot = cache[name];
  if (slot) return *slot;
  slot = std::make_unique<TraceDoc>();
  TraceDoc& d = *slot;
  auto bytes = bench_support::read_gzip_file(std::string(VELKORA_SHARED_DATA "/traces/") + name);
  if (!bytes) base::panic("missing trace " + name);
  auto json = nlohmann::json::parse(*bytes);
  d.end = json["endContent"].get<std::string>();
  for (const auto& j : json["txns"]) {
    std::vector<Patch> x;
    for (const auto& p : j["patches"]) {
      // A patch is stored as position, number of deleted code points, inserted text.
      x.push_back({p[0].get<std::uint32_t>(), p[1].get<std::uint32_t>(), p[2].get<std::string>()});
    }
    d.txns.push_back(std::move(x));
  }
  d.log = std::make_unique<OpLog>(d.arena, d.config);
  d.text = *d.arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  // ids[i] is the counter of the op that inserted the i-th code point still in the text. The peer
  // is 1 throughout, so the counter alone identifies a character.
  std::vector<Counter> ids;  // the counters of the current text, in order
  Counter ctr = 0;
  for (const auto& x : d.txns) {
    // A transaction without patches stores no change, so d.ends can be shorter than d.txns.
    if (x.empty()) continue;
    std::vector<Op> ops;
    const Counter first = ctr;
    for (const Patch& p : x) {
      std::uint32_t left = p.del;
      while (left > 0) {
        // Grows the run while the next id follows on. With ids 0 1 2 7 8 and a delete of 4 at
        // position 1, the run stops at 2 (ids 1 and 2) because 7 is not 3; the next pass deletes 7
        // and 8 as a second op.
        std::uint32_t run = 1;
        while (run < left && ids[p.pos + run] == ids[p.pos] + static_cast<Counter>(run)) ++run;
        ops.emplace_back(ctr, d.text,
                         mavo_internal::container::list::InnerListOp(lo::Delete{lo::DeleteSpanWithId{
                             ID(1, ids[p.pos]), lo::DeleteSpan::new_(p.pos, run)}}));
        // Erasing closes the gap, so the next run starts at the same p.pos. The target id was read
        // above, before it is lost here.
        ids.erase(ids.begin() + p.pos, ids.begin() + p.pos + run);
        // A delete uses up one counter per deleted character, just as an insert does per inserted
        // one.
        ctr += static_cast<Counter>(run);
        left -= run;
      }
      if (!p.ins.empty()) {
        const auto k = static_cast<std::uint32_t>(scalars(p.ins));
        auto [slice, range] = d.arena.alloc_str_with_slice(p.ins);
        (void)range;
        ops.emplace_back(ctr, d.text, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, k, p.pos}));
        std::vector<Counter> fresh(k);
        // Every inserted code point gets its own counter: three characters inserted at counter 10
        // get 10, 11 and 12, and the next op starts at 13.
        for (std::uint32_t i = 0; i < k; ++i) fresh[i] = ctr + static_cast<Counter>(i);
        ids.insert(ids.begin() + p.pos, fresh.begin(), fresh.end());
        ctr += static_cast<Counter>(k);
      }
    }
    // The sole dep is the last op of the previous change, which makes the history one straight
    // line; the first change has no deps.
    const Frontiers deps = first == 0 ? Frontiers() : Frontiers(ID(1, first - 1));
    mavo_internal::Change c;
    c.id = ID(1, first);
    // Computed from the log's dag, so the previous change must already be inserted.
    c.lamport = d.log->dag().frontiers_to_next_lamport(deps);
    c.deps = deps;
    for (auto& o : ops) c.push_op(std::move(o));
    d.log->insert_new_change(std::move(c), false);
    // ctr is now one past the change's last op, the exclusive end that version vectors hold.
    d.ends.push_back(ctr);
  }
  return d;
}

// Joins the inserted text of the delta. Retains are skipped and deletions ignored, so the result
// is the full text just for a delta that starts from the empty version; apply_delta handles other
// starts.
std::string text_of(const mavo_internal::delta::RichtextChunkRope& r) {
  std::string out;
  for (std::size_t k = 0; k < r.item_count(); ++k) {
    const auto& item = r.item(k);
    if (item.is_retain()) continue;
    if (const auto* t = item.as_replace().value.as_text()) out += t->as_str();
  }
  return out;
}

// Shared body of the two from-empty benchmarks. An absent mode is passed on as such, so no mode is
// forced on the driver.
void diff_from_empty(benchmark::State& state, const char* name, std::optional<DiffMode> mode) {
  TraceDoc& d = doc(name);
  const VersionVector all = d.log->dag().vv();
  {
    // The check has its own scope and calculator, so nothing it built in the calculator carries
    // over into the timed loop.
    RichtextDiffCalculator c;
    auto r = test_support::drive(c, *d.log, d.text, VersionVector(), all, {mode});
    if (!r || text_of(*r->first.as_richtext_raw()) != d.end) {
      state.SkipWithError("the diff's text differs from endContent");
      return;
    }
  }
  for (auto _ : state) {
    // A new calculator per iteration keeps one round from profiting from the state of the round
    // before. Its construction and destruction are part of the measured time, as is building the
    // string.
    RichtextDiffCalculator c;
    auto r = test_support::drive(c, *d.log, d.text, VersionVector(), all, {mode});
    std::string s = text_of(*r->first.as_richtext_raw());
    benchmark::DoNotOptimize(s.data());
  }
  // Counts the transactions of the trace, including those without patches.
  state.counters["txns"] = static_cast<double>(d.txns.size());
}

void BM_TextDiffFromEmpty_Once(benchmark::State& state, const char* name) { diff_from_empty(state, name, {}); }
void BM_TextDiffFromEmpty_Checkout(benchmark::State& state, const char* name) {
  diff_from_empty(state, name, DiffMode::Checkout);
}

void BM_TextStringReplay(benchmark::State& state, const char* name) {
  TraceDoc& d = doc(name);
  for (auto _ : state) {
    std::u32string s;
    for (const auto& x : d.txns) {
      for (const Patch& p : x) {
        // Delete first, then insert at the same position, the order doc() uses for its ops. In a
        // u32string an index is a code point, so trace positions apply unchanged.
        s.erase(p.pos, p.del);
        std::u32string ins;
        for (std::size_t i = 0; i < p.ins.size();) {
          const auto c = static_cast<unsigned char>(p.ins[i]);
          const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
          // Masks the length bits off the lead byte, then adds six bits per continuation byte. For
          // E2 82 AC, n is 3 and the mask 0x0F leaves 2; the next steps give 0x82 and then 0x20AC.
          // The input must be valid UTF-8, as the lengths are not checked.
          char32_t v = n == 1 ? c : (c & (0xFF >> (n + 1)));
          for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(p.ins[i + k]) & 0x3F);
          ins.push_back(v);
          i += n;
        }
        s.insert(p.pos, ins);
      }
    }
    benchmark::DoNotOptimize(s.data());
  }
}


// A long-lived calculator checking out between the version after the last
// change and one `back` changes earlier (0: the empty version), in both
// directions; cost should follow the difference.
void BM_TextCheckoutLocality(benchmark::State& state, const char* name) {
  TraceDoc& d = doc(name);
  const auto back = static_cast<std::size_t>(state.range(0));
  const bool backward = state.range(1) != 0;
  const VersionVector all = d.log->dag().vv();
  VersionVector earlier;
  // With 5 changes and back = 2 this takes ends[2], the version after the third change. When back
  // reaches the number of changes, earlier stays empty and the checkout spans the whole history;
  // the test also keeps the unsigned subtraction from wrapping.
  if (back < d.ends.size()) earlier.insert(1, d.ends[d.ends.size() - 1 - back]);
  const VersionVector& from = backward ? all : earlier;
  const VersionVector& to = backward ? earlier : all;
  // Kept outside the loop on purpose: the iterations share the calculator's state, unlike in the
  // from-empty benchmarks.
  RichtextDiffCalculator c;
  // Warm the tracker as a checkout history would have.
  (void)test_support::drive(c, *d.log, d.text, VersionVector(), all, {DiffMode::Checkout});
  for (auto _ : state) {
    // The same pair of versions is asked for in each iteration; the opposite direction is a
    // separate run, chosen by the second argument.
    auto r = test_support::drive(c, *d.log, d.text, from, to, {DiffMode::Checkout});
    benchmark::DoNotOptimize(r->first.as_richtext_raw()->item_count());
  }
  // Capped, so that an oversized back reports the number of changes really crossed.
  state.counters["changes"] = static_cast<double>(std::min(back, d.ends.size()));
}

// Same decoding as in BM_TextStringReplay. The concurrent benchmarks compare and cut text by code
// point, which is why they keep it in this form.
std::u32string to_u32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : (c & (0xFF >> (n + 1)));
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// The delta applied to the text it was computed from.
std::u32string apply_delta(const std::u32string& old, const mavo_internal::delta::RichtextChunkRope& r) {
  std::u32string out;
  // Read position in old. For old "abcd" and the delta retain 1, replace 2 with "X": "a" is copied
  // and i is 1, "X" is added and i is 3, and the tail "d" makes "aXd".
  std::size_t i = 0;
  for (std::size_t k = 0; k < r.item_count(); ++k) {
    const auto& item = r.item(k);
    if (item.is_retain()) {
      const auto n = static_cast<std::size_t>(item.as_retain().len);
      out.append(old, i, n);
      i += n;
      continue;
    }
    const auto& rep = item.as_replace();
    if (const auto* t = rep.value.as_text()) out += to_u32(std::string(t->as_str()));
    // A pure insertion deletes 0 and leaves the read position where it is.
    i += static_cast<std::size_t>(rep.delete_);
  }
  // A delta may end before the old text does; whatever it did not mention is kept.
  if (i < old.size()) out.append(old, i, std::string::npos);
  return out;
}

// Like TraceDoc, but with several peers and without the patches, because the string baseline
// replays a separate flat file. The arena and config again have to precede the log.
struct ConcurrentDoc {
  SharedArena arena;
  mavo_internal::configure::Configure config;
  std::unique_ptr<OpLog> log;
  ContainerIdx text;
  std::u32string end;
  VersionVector after_agent0;  // the version after agent 0's last txn
};

// Untimed: delete targets found by the naive model at each txn's version.
ConcurrentDoc& concurrent_doc(const std::string& name) {
  static std::map<std::string, std::unique_ptr<ConcurrentDoc>> cache;
  auto& slot = cache[name];
  if (slot) return *slot;
  slot = std::make_unique<ConcurrentDoc>();
  ConcurrentDoc& d = *slot;
  auto bytes = bench_support::read_gzip_file(std::string(VELKORA_SHARED_DATA "/traces/") + name);
  if (!bytes) base::panic("missing trace " + name);
  auto json = nlohmann::json::parse(*bytes);
  d.end = to_u32(json["endContent"].get<std::string>());
  d.log = std::make_unique<OpLog>(d.arena, d.config);
  d.text = *d.arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  // The model that answers which ids are visible at a position in a given version. A plain list of
  // current ids, as in doc(), is not enough, since transactions may start from different versions.
  test_support::Naive m;
  // after[i] is the version after transaction i. Parents are indexes into it, so a transaction
  // must come after its parents in the file; at() throws otherwise.
  std::vector<VersionVector> after;
  std::map<std::uint64_t, Counter> next;
  for (const auto& j : json["txns"]) {
    VersionVector before;
    for (const auto& p : j["parents"]) before.merge(after.at(p.get<std::size_t>()));
    // Agents count from 0 and peers from 1, so agent 0 is peer 1.
    const std::uint64_t peer = j["agent"].get<std::uint64_t>() + 1;
    const Counter first = next[peer];
    Counter c = first;
    // cur advances with each op of this transaction, while before stays fixed for the deps further
    // down.
    VersionVector cur = before;
    std::vector<Op> ops;
    for (const auto& p : j["patches"]) {
      const auto pos = p[0].get<std::uint32_t>();
      std::uint32_t left = p[1].get<std::uint32_t>();
      const std::string ins = p[2].get<std::string>();
      while (left > 0) {
        // Looked up again for each run, because cur has moved past the previous delete and t[0]
        // must be the first character that is still visible at pos.
        const std::vector<ID> t = m.targets(cur, pos, left);
        // A run must stay within one peer as well as be consecutive: for targets (1,4), (1,5),
        // (2,6) it is 2, and (2,6) becomes an op of its own.
        std::uint32_t run = 1;
        while (run < left && t[run].peer == t[0].peer && t[run].counter == t[0].counter + static_cast<Counter>(run)) ++run;
        ops.emplace_back(c, d.text,
                         mavo_internal::container::list::InnerListOp(
                             lo::Delete{lo::DeleteSpanWithId{t[0], lo::DeleteSpan::new_(pos, run)}}));
        m.del(ID(peer, c), std::vector<ID>(t.begin(), t.begin() + run));
        c += static_cast<Counter>(run);
        // Makes the op just recorded visible to the next lookup of the same transaction.
        cur.insert(peer, c);
        left -= run;
      }
      if (!ins.empty()) {
        const auto k = static_cast<std::uint32_t>(scalars(ins));
        auto [slice, range] = d.arena.alloc_str_with_slice(ins);
        (void)range;
        ops.emplace_back(c, d.text, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, k, pos}));
        // The model gets cur as it was before this insertion; the counters are advanced
        // afterwards.
        m.insert(cur, pos, ID(peer, c), k);
        c += static_cast<Counter>(k);
        cur.insert(peer, c);
      }
    }
    next[peer] = c;
    // Must happen before the skip of empty transactions, or the parent indexes of later
    // transactions would be off by one.
    after.push_back(cur);
    // Overwritten by each transaction of agent 0, so the last one wins. It includes whatever that
    // agent had merged from the others by then.
    if (peer == 1) d.after_agent0 = cur;
    if (ops.empty()) continue;
    // Reduces the merged parent version to its heads. It is looked up in the log's dag, so the
    // parents' changes have to be inserted already.
    auto deps = d.log->dag().try_vv_to_frontiers(before);
    mavo_internal::Change ch;
    ch.id = ID(peer, first);
    ch.lamport = d.log->dag().frontiers_to_next_lamport(*deps);
    ch.deps = *deps;
    for (auto& o : ops) ch.push_op(std::move(o));
    d.log->insert_new_change(std::move(ch), false);
  }
  return d;
}

// Diffs from either the empty version or agent 0's last version to the end. With the empty start,
// old is the empty string.
void concurrent_diff(benchmark::State& state, const char* name, bool from_agent0, std::optional<DiffMode> mode) {
  ConcurrentDoc& d = concurrent_doc(name);
  const VersionVector all = d.log->dag().vv();
  const VersionVector from = from_agent0 ? d.after_agent0 : VersionVector();
  std::u32string old;
  {
    RichtextDiffCalculator c;
    // Builds the starting text with a checkout from empty. The check below therefore fails if
    // either this delta or the measured one is wrong.
    auto r = test_support::drive(c, *d.log, d.text, VersionVector(), from, {DiffMode::Checkout});
    old = apply_delta(std::u32string(), *r->first.as_richtext_raw());
    RichtextDiffCalculator c2;
    auto r2 = test_support::drive(c2, *d.log, d.text, from, all, {mode});
    if (!r2 || apply_delta(old, *r2->first.as_richtext_raw()) != d.end) {
      state.SkipWithError("the diff's text differs from endContent");
      return;
    }
  }
  for (auto _ : state) {
    RichtextDiffCalculator c;
    auto r = test_support::drive(c, *d.log, d.text, from, all, {mode});
    // Applying the delta copies the retained text too, so the time grows with the document as well
    // as with the change.
    std::u32string s = apply_delta(old, *r->first.as_richtext_raw());
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_TextConcurrentFromEmpty_Once(benchmark::State& state, const char* name) {
  concurrent_diff(state, name, false, {});
}
void BM_TextConcurrentFromEmpty_Checkout(benchmark::State& state, const char* name) {
  concurrent_diff(state, name, false, DiffMode::Checkout);
}
void BM_TextConcurrentImportOthers(benchmark::State& state, const char* name) {
  concurrent_diff(state, name, true, {});
}

}  // namespace

// The second argument is a label added to the benchmark's name; the third is the path below the
// traces directory, and also the cache key.
BENCHMARK_CAPTURE(BM_TextDiffFromEmpty_Once, automerge_paper, "sequential/automerge-paper.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextDiffFromEmpty_Checkout, automerge_paper, "sequential/automerge-paper.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextStringReplay, automerge_paper, "sequential/automerge-paper.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextDiffFromEmpty_Once, seph_blog1, "sequential/seph-blog1.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextDiffFromEmpty_Checkout, seph_blog1, "sequential/seph-blog1.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextStringReplay, seph_blog1, "sequential/seph-blog1.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentFromEmpty_Once, friendsforever, "concurrent/friendsforever.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentFromEmpty_Checkout, friendsforever, "concurrent/friendsforever.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentImportOthers, friendsforever, "concurrent/friendsforever.json.gz")
    ->Unit(benchmark::kMillisecond);
// The string baseline cannot follow parents, so it reads the flat version of the concurrent trace.
BENCHMARK_CAPTURE(BM_TextStringReplay, friendsforever_flat, "sequential/friendsforever_flat.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentFromEmpty_Once, clownschool, "concurrent/clownschool.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentFromEmpty_Checkout, clownschool, "concurrent/clownschool.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextConcurrentImportOthers, clownschool, "concurrent/clownschool.json.gz")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextStringReplay, clownschool_flat, "sequential/clownschool_flat.json.gz")
    ->Unit(benchmark::kMillisecond);
// Three distances times two directions give six runs; in the second list, 0 goes forward and 1
// goes backward.
BENCHMARK_CAPTURE(BM_TextCheckoutLocality, seph_blog1, "sequential/seph-blog1.json.gz")
    ->ArgsProduct({{100, 68577, 1 << 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif
