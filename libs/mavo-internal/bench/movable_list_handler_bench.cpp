// The movable list handler at 100k elements: appends, then random moves,
// each edit through the handler's own transaction path, beside the same
// edits on a std::vector.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/txn/transaction.h"

namespace {

using namespace mavo_internal;
using handler::Handler;
using handler::MovableListHandler;
namespace movable_list = handler::movable_list;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;

// Times edits on a movable list against the same edits on a plain vector. Both benchmarks append
// the integers from 0 up and then move elements between random positions, drawn from generators
// with the same seed, so they see the same sequence of moves. Setting up the document or vector
// happens inside the timed loop and counts towards the result.
constexpr std::size_t kN = 100000;

MovableListHandler root(const MavoDoc& doc) {
  auto h = Handler::new_attached(ContainerID::new_root("items", ContainerType::MovableList), doc.inner());
  return *h->as_movable_list();
}

void BM_MovableListHandlerAppendsThenMoves(benchmark::State& st) {
  for (auto _ : st) {
    MavoDoc doc = MavoDoc::new_();
    MovableListHandler list = root(doc);
    for (std::size_t i = 0; i < kN; ++i) {
      // Each append goes through its own with_txn call, so the cost of entering that path is paid
      // kN times.
      auto r = list.storage().attached()->with_txn([&](txn::Transaction& t) {
        return movable_list::insert_with_txn(list, t, i, MavoValue::from(static_cast<std::int64_t>(i)));
      });
      if (!r) st.SkipWithError("insert failed");
    }
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < kN; ++i) {
      // Both indexes lie in 0 to kN - 1, and they may be equal.
      const std::size_t from = rng() % kN, to = rng() % kN;
      if (!movable_list::mov(list, from, to)) st.SkipWithError("move failed");
    }
    // The commit is inside the timed loop, so its cost is included.
    doc.commit_then_renew();
    benchmark::DoNotOptimize(movable_list::len(list));
  }
}
BENCHMARK(BM_MovableListHandlerAppendsThenMoves)->Unit(benchmark::kMillisecond);

void BM_VectorAppendsThenMoves(benchmark::State& st) {
  for (auto _ : st) {
    std::vector<MavoValue> v;
    for (std::size_t i = 0; i < kN; ++i) v.push_back(MavoValue::from(static_cast<std::int64_t>(i)));
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < kN; ++i) {
      const std::size_t from = rng() % kN, to = rng() % kN;
      MavoValue e = std::move(v[from]);
      // The element is taken out before it is put back, so to is an index into the shortened
      // vector. Its largest value, kN - 1, is then the end, which is still a valid place to
      // insert.
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(from));
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(to), std::move(e));
    }
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorAppendsThenMoves)->Unit(benchmark::kMillisecond);

}  // namespace
