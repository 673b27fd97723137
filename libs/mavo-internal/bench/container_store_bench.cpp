// Opening a state table of 10k containers (maps, lists, texts, a few trees),
// each beside a baseline in the same run: the lazy load beside the key-value
// store's own import, the first reads beside the same reads after an eager
// load, memory held by the reads at two cache limits beside the table's size,
// the deep value of every container beside the eager load, and a flush after
// one edit beside re-encoding everything.
#include <malloc.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavo_internal/state/container_store/container_store.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state::container_store;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::MavoValue;

// Together 10000 containers.
constexpr int kMaps = 4000, kLists = 3000, kTexts = 2950, kTrees = 50;

// Holds only the exported bytes and the ids; the store that produced them is gone once fixture()
// has run.
struct Fixture {
  base::BytesSlice table;
  std::vector<ContainerID> ids;  // registration order of every document below
};

// Draws from the caller's generator, so the content depends on the order of calls but is the same
// in every run.
std::string word(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, 'a');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// Builds the table once, on first use, by filling a store through its container states, flushing
// it and exporting its key-value store. The fixed seed keeps table sizes comparable between runs.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::mt19937_64 rng(7);
    SharedArena arena;
    configure::Configure conf;
    ContainerStore store(arena, conf, std::make_shared<std::atomic<mavo_common::PeerID>>(1));
    base::AppendOnlyBytes text_bytes;
    // Records the id and registers it in the same step, so out.ids keeps the registration order
    // that Opened repeats.
    auto add = [&](std::string name, ContainerType t) {
      out.ids.push_back(ContainerID::new_root(name, t));
      return *arena.register_container(out.ids.back());
    };
    for (int i = 0; i < kMaps; ++i) {
      auto* m = (*store.get_or_create_mut(add("m" + std::to_string(i), ContainerType::Map)))->as_map();
      // 40 values of 80 letters make 3200 letters for each map. The loop counter is used as the
      // lamport, so they run from 0 to 39.
      for (int k = 0; k < 40; ++k) {
        m->insert(mavo_common::InternalString("key" + std::to_string(k)),
                  {MavoValue::from(word(rng, 80)), static_cast<mavo_common::Lamport>(k), 1});
      }
    }
    for (int i = 0; i < kLists; ++i) {
      auto* l = (*store.get_or_create_mut(add("l" + std::to_string(i), ContainerType::List)))->as_list();
      std::vector<MavoValue> values;
      // 60 values of 40 letters, or 2400 letters for each list.
      for (int k = 0; k < 60; ++k) values.push_back(MavoValue::from(word(rng, 40)));
      IdFull id(1, 0, 0);
      l->insert_batch(0, std::move(values), id);
    }
    for (int i = 0; i < kTexts; ++i) {
      auto* t = (*store.get_or_create_mut(add("t" + std::to_string(i), ContainerType::Text)))->as_richtext();
      // Eight runs of 800 letters make 6400 for each text. Each run goes into the middle of what
      // is there, and ids step by 1000, so the 800 ids of one run never meet those of the next.
      for (int k = 0; k < 8; ++k) {
        // Typed in several runs, so the payload holds spans, not one chunk.
        t->inner().insert_at_entity_index(t->len_entity() / 2, text_bytes.push_str(word(rng, 800)),
                                          IdFull(2, static_cast<mavo_common::Lamport>(k * 1000),
                                                 static_cast<mavo_common::Counter>(k * 1000)));
      }
    }
    for (int i = 0; i < kTrees; ++i) {
      auto* t = (*store.get_or_create_mut(add("tr" + std::to_string(i), ContainerType::Tree)))->as_tree();
      // 200 nodes directly under the root, all given the same default position key.
      for (int k = 0; k < 200; ++k) {
        (void)t->mov(mavo_common::TreeID(3, k), state::TreeParentId::Root(), IdFull(3, static_cast<mavo_common::Lamport>(k), k),
                     mavo_fractional_index::FractionalIndex::default_(), false);
      }
    }
    (void)store.flush();
    // Must follow the flush, which writes the containers held by the store into the key-value
    // store that is exported here.
    out.table = *store.kv().clone().export_();
    return out;
  }();
  return f;
}

// An empty store with every fixture id already registered, ready to decode the table. Members are
// initialized in the order they are declared, so arena and conf must stay above store, whose
// initializer uses them.
struct Opened {
  SharedArena arena;
  configure::Configure conf;
  ContainerStore store{arena, conf, std::make_shared<std::atomic<mavo_common::PeerID>>(1)};
  std::vector<ContainerIdx> idx;
  Opened() {
    // Keeps idx in step with the fixture's ids, so idx[0] is the first map.
    for (const ContainerID& id : fixture().ids) idx.push_back(*arena.register_container(id));
  }
};

// One read per container: a map key, a list element, a text length.
std::size_t read_all(Opened& o, std::size_t* peak = nullptr, std::size_t base = 0) {
  // Counts the reads that found something. Each map has key0 to key39, each list 60 elements and
  // each text is non-empty, so every one of these reads should count; trees are passed over.
  std::size_t found = 0;
  for (ContainerIdx i : o.idx) {
    switch (i.get_type().kind()) {
      case ContainerType::Kind::Map: found += o.store.map_get(i, "key7")->has_value(); break;
      case ContainerType::Kind::List: found += o.store.list_get(i, 30)->has_value(); break;
      case ContainerType::Kind::Text: found += o.store.text_utf8_len(i)->value_or(0) > 0; break;
      default: break;
    }
    if (peak) {
      // Bytes in use from malloc for the whole process, sampled after each container. The
      // comparison with base keeps the unsigned subtraction below from wrapping when memory has
      // shrunk.
      const std::size_t now = mallinfo2().uordblks;
      *peak = std::max(*peak, now > base ? now - base : 0);
    }
  }
  return found;
}

void BM_KvImport(benchmark::State& state) {
  (void)fixture();
  // The fixture is already built at this point, so its cost stays out of the loop.
  for (auto _ : state) {
    KvWrapper kv = KvWrapper::new_mem();
    benchmark::DoNotOptimize(kv.import(fixture().table));
  }
  state.counters["table_bytes"] = static_cast<double>(fixture().table.size());
}

void BM_DecodeLazy(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that it can be destroyed while the clock is stopped; a plain local would
    // be torn down at the end of the body with the clock running.
    auto o = std::make_unique<Opened>();  // registering the ids is not the load
    state.ResumeTiming();
    benchmark::DoNotOptimize(o->store.decode(fixture().table));
    state.PauseTiming();
    o.reset();
    state.ResumeTiming();
  }
}

void BM_FirstReadsLazy(benchmark::State& state) {
  for (auto _ : state) {
    // Registering the ids and tearing down the store are timed here. BM_ReadsAfterEagerLoad does
    // the same, so the two remain comparable.
    Opened o;
    (void)o.store.decode(fixture().table);
    benchmark::DoNotOptimize(read_all(o));
  }
}

void BM_ReadsAfterEagerLoad(benchmark::State& state) {
  for (auto _ : state) {
    Opened o;
    (void)o.store.decode_state_by_two_bytes(fixture().table, base::BytesSlice());
    // Asks for every container, trees included, before the reads, so the reads that follow meet
    // containers already loaded.
    for (ContainerIdx i : o.idx) benchmark::DoNotOptimize(o.store.get_container(i));
    benchmark::DoNotOptimize(read_all(o));
  }
}

// The whole document's value from the lazy load, each container decoded on
// the way; the baseline is BM_ReadsAfterEagerLoad.
void BM_DeepValueAfterLazyLoad(benchmark::State& state) {
  std::size_t values = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SharedArena arena;
    auto doc = std::make_unique<state::DocState>(std::make_shared<std::atomic<mavo_common::PeerID>>(1), arena,
                                                 configure::Configure());
    std::vector<ContainerIdx> idx;
    for (const ContainerID& id : fixture().ids) idx.push_back(*arena.register_container(id));
    // The clock starts before the decode, so the time is the load plus every deep value.
    state.ResumeTiming();
    (void)doc->store.decode(fixture().table);
    for (ContainerIdx i : idx) {
      auto v = doc->get_container_deep_value(i);
      values += v.has_value();
      benchmark::DoNotOptimize(v);
    }
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  // The count adds up over all rounds, so dividing gives the containers with a value in one round.
  state.counters["values"] = static_cast<double>(values / state.iterations());
}

// Every container read once at a cache limit; the memory the store holds at
// its highest is sampled in one more pass outside the timing.
void BM_LazyReadMemory(benchmark::State& state) {
  // The benchmark's argument, handed to the store as its cache limit.
  const auto limit = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Opened o;
    (void)o.store.decode(fixture().table);
    // Set after the decode and before the first read, so the limit governs all the reads.
    o.store.set_decoded_value_cache_limit(limit);
    state.ResumeTiming();
    benchmark::DoNotOptimize(read_all(o));
  }
  std::size_t peak = 0;
  {
    Opened o;
    (void)o.store.decode(fixture().table);
    o.store.set_decoded_value_cache_limit(limit);
    // Taken after the decode, so the peak shows what the reads add and leaves out the loaded
    // table.
    const std::size_t base = mallinfo2().uordblks;
    (void)read_all(o, &peak, base);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["table_bytes"] = static_cast<double>(fixture().table.size());
}

void BM_FlushAfterOneEdit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Opened o;
    (void)o.store.decode(fixture().table);
    // The fixture adds maps first, so the first index is a map and as_map fits it.
    auto* m = (*o.store.get_container_mut(o.idx[0]))->as_map();
    // A key that none of the fixture maps has, with a lamport above the 0 to 39 used there.
    m->insert(mavo_common::InternalString("new"), {MavoValue::from(1), 99, 1});
    state.ResumeTiming();
    benchmark::DoNotOptimize(o.store.flush());
  }
}

void BM_FlushReencodingEverything(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Opened o;
    (void)o.store.decode_state_by_two_bytes(fixture().table, base::BytesSlice());
    (void)o.store.iter_all_containers_mut([](ContainerIdx, state::State&) -> state::Result<void> { return {}; });
    // The visitor above changes nothing, but it hands out every container as mutable. The flush
    // that follows is the costly counterpart to BM_FlushAfterOneEdit, where a single map was
    // touched.
    state.ResumeTiming();
    benchmark::DoNotOptimize(o.store.flush());
  }
}

BENCHMARK(BM_KvImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLazy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstReadsLazy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadsAfterEagerLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepValueAfterLazyLoad)->Unit(benchmark::kMillisecond);
// Two runs, one for each cache limit.
BENCHMARK(BM_LazyReadMemory)->Arg(2048)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushAfterOneEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushReencodingEverything)->Unit(benchmark::kMillisecond);

}  // namespace
