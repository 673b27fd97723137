// The automerge-paper editing trace as one peer's text changes, one change
// per edit, stored and encoded by the change store, decoded again; beside a
// plain std::string replaying the same edits.
#ifndef __EMSCRIPTEN__
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_internal/arena.h"
#include "mavo_internal/change.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/oplog/change_store.h"
#include "gzip_file.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::Change;
using mavo_internal::SharedArena;
using mavo_internal::oplog::change_store::ChangeStore;
namespace lo = mavo_internal::container::list::list_op;

// One replacement: remove del characters at pos, then put ins in the same place.
struct Edit {
  std::uint32_t pos;
  std::uint32_t del;
  std::string ins;
};

// The changes hold a container index and text slices that come from this arena, so the two are
// kept together and the stores are built on the same arena.
struct Trace {
  std::vector<Edit> edits;
  SharedArena arena;
  std::vector<Change> changes;
  mavo_internal::version::VersionVector vv;
  mavo_internal::version::Frontiers frontiers;
  std::string end_content;
};

// Parses and converts the trace once, on the first call. Benchmarks call it before their timed
// loop so that this work is not measured.
const Trace& trace() {
  static const Trace t = [] {
    Trace t;
    const std::string text =
        bench_support::read_gzip_file(VELKORA_SHARED_DATA "/traces/sequential/automerge-paper.json.gz").value_or("");
    auto json = nlohmann::json::parse(text);
    t.end_content = json["endContent"].get<std::string>();
    // Transactions are flattened: each patch becomes one edit, read as position, delete count,
    // inserted text.
    for (const auto& txn : json["txns"]) {
      for (const auto& p : txn["patches"]) {
        t.edits.push_back({p[0].get<std::uint32_t>(), p[1].get<std::uint32_t>(), p[2].get<std::string>()});
      }
    }
    const auto text_idx = *t.arena.register_container(ContainerID::new_root("text", ContainerType::Text));
    std::vector<ID> ids;  // element ids by position; the trace is ASCII
    std::int32_t ctr = 0;
    // ctr advances by one for each character deleted or inserted. If the first edit inserts two
    // characters it uses counters 0 and 1, and the next change starts at 2 and depends on 1.
    for (const auto& e : t.edits) {
      Change c;
      c.id = ID(1, ctr);
      // With one peer and a linear history, the lamport can simply equal the counter.
      c.lamport = static_cast<std::uint32_t>(ctr);
      if (ctr > 0) c.deps = mavo_internal::version::Frontiers(ID(1, ctr - 1));
      // One delete op per character. The position stays e.pos, because each erase moves the
      // following characters down into it.
      for (std::uint32_t i = 0; i < e.del; ++i) {
        // The id must be read before the erase; the delete op names the character it removes by
        // this id.
        const ID start = ids[e.pos];
        ids.erase(ids.begin() + e.pos);
        c.push_op(mavo_internal::op::Op(
            ctr, text_idx,
            mavo_internal::container::list::InnerListOp(
                lo::Delete{lo::DeleteSpanWithId{start, lo::DeleteSpan::new_(e.pos, 1)}})));
        ++ctr;
      }
      if (!e.ins.empty()) {
        auto [slice, range] = t.arena.alloc_str_with_slice(e.ins);
        (void)range;
        c.push_op(mavo_internal::op::Op(
            ctr, text_idx,
            mavo_internal::container::list::InnerListOp(
                lo::InsertText{slice, static_cast<std::uint32_t>(e.ins.size()), e.pos})));
        // Gives every new character its id at its position, so later deletes can find it. ctr must
        // still be the op's first counter here, so it is advanced afterwards.
        for (std::size_t i = 0; i < e.ins.size(); ++i) ids.insert(ids.begin() + e.pos + i, ID(1, ctr + static_cast<std::int32_t>(i)));
        ctr += static_cast<std::int32_t>(e.ins.size());
      }
      // An edit that neither deletes nor inserts leaves ctr alone, so dropping it makes no gap in
      // the chain of deps.
      if (!c.ops.empty()) t.changes.push_back(std::move(c));
    }
    // The version vector takes the end counter, one past the last op, while the frontier names the
    // last op itself.
    t.vv.insert(1, ctr);
    t.frontiers = mavo_internal::version::Frontiers(ID(1, ctr - 1));
    return t;
  }();
  return t;
}

ChangeStore build_store(const Trace& t) {
  ChangeStore store = ChangeStore::new_mem(t.arena, std::make_shared<std::atomic<std::int64_t>>(1000));
  // Trace order puts each change after the one it depends on.
  for (const auto& c : t.changes) store.insert_change_inner(c, true, true, nullptr);
  return store;
}

void BM_StringReplayBaseline(benchmark::State& state) {
  const Trace& t = trace();
  for (auto _ : state) {
    std::string s;
    // Erase comes first, in the same order as the ops of a change.
    for (const auto& e : t.edits) {
      s.erase(e.pos, e.del);
      s.insert(e.pos, e.ins);
    }
    benchmark::DoNotOptimize(s);
  }
  state.counters["edits"] = static_cast<double>(t.edits.size());
}
BENCHMARK(BM_StringReplayBaseline)->Unit(benchmark::kMillisecond);

void BM_ChangeStoreInsertAndEncode(benchmark::State& state) {
  const Trace& t = trace();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh store each round, so the time covers inserting every change as well as encoding.
    ChangeStore store = build_store(t);
    auto out = store.encode_all(t.vv, t.frontiers);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChangeStoreInsertAndEncode)->Unit(benchmark::kMillisecond);

void BM_ChangeStoreDecodeAll(benchmark::State& state) {
  const Trace& t = trace();
  auto bytes = build_store(t).encode_all(t.vv, t.frontiers);
  for (auto _ : state) {
    // A new arena each round, so nothing registered by an earlier import can be reused.
    SharedArena arena;
    ChangeStore store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
    auto r = store.import_all(bytes);
    if (!r) state.SkipWithError("import failed");
    std::size_t changes = 0;
    // The walk is timed too, so the figure includes visiting every change and not the import
    // alone.
    store.visit_all_changes([&](const Change&) { ++changes; });
    benchmark::DoNotOptimize(changes);
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ChangeStoreDecodeAll)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
