// Container states at 100k elements, each beside a plain structure doing the
// same work: random list edits and child lookups beside a std::vector, movable
// list moves and index conversions beside a vector of positions, and payload
// coding beside the plain value's compact bytes.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavo_internal/configure.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using movable_list_state::ListIndexKind;
namespace lo = container::list::list_op;

constexpr std::size_t kN = 100000;
constexpr int kOps = 2000;
const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::List);
const ContainerIdx kMovable = ContainerIdx::from_index_and_type(1, ContainerType::MovableList);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(2, ContainerType::Map);

// The id depends on i alone, so a lookup can rebuild a child's id without having kept it.
ContainerID child(int i) { return ContainerID::new_normal(ID(9, i), ContainerType::Map); }

// The lamport also becomes the counter of the op's id, so each op on one state needs a lamport
// beyond the ids already taken.
op::RawOp raw(container::list::ListOp content, ContainerIdx idx, std::uint32_t lamport) {
  op::RawOp r;
  r.id = ID(1, static_cast<std::int32_t>(lamport));
  r.lamport = lamport;
  r.container = idx;
  r.content = std::move(content);
  return r;
}

// Every hundredth element is a child container, 1000 in all, and its id carries the index it sits
// at. The values go in as one batch.
ListState big_list() {
  ListState s(kList);
  IdFull id(1, 0, 0);
  std::vector<MavoValue> values;
  for (std::size_t i = 0; i < kN; ++i) {
    values.push_back(i % 100 == 0 ? MavoValue::from(child(static_cast<int>(i))) : MavoValue::from(static_cast<int>(i)));
  }
  s.insert_batch(0, std::move(values), id);
  return s;
}

void BM_ListRandomEdits(benchmark::State& st) {
  const ListState base = big_list();
  for (auto _ : st) {
    st.PauseTiming();
    ListState s = base;
    std::mt19937 rng(1);
    st.ResumeTiming();
    for (int i = 0; i < kOps; ++i) {
      // Even i inserts and odd i deletes, so the length switches between 100,000 and 100,001 and
      // the modulo never meets zero.
      const std::size_t pos = rng() % s.len();
      if (i % 2) {
        s.delete_range(pos, pos + 1, nullptr);
      } else {
        s.insert(pos, MavoValue::from(i), IdFull(2, static_cast<std::uint32_t>(i), i));
      }
    }
    benchmark::DoNotOptimize(s.len());
  }
}
BENCHMARK(BM_ListRandomEdits)->Unit(benchmark::kMillisecond);

// The seed and the length at each step equal those of the list benchmark, so both edit the same
// positions. Here each edit shifts all elements after it.
void BM_VectorRandomEdits(benchmark::State& st) {
  std::vector<list_state::Elem> base;
  for (std::size_t i = 0; i < kN; ++i) base.push_back({MavoValue::from(static_cast<int>(i)), IdFull(1, 0, 0)});
  for (auto _ : st) {
    st.PauseTiming();
    auto v = base;
    std::mt19937 rng(1);
    st.ResumeTiming();
    for (int i = 0; i < kOps; ++i) {
      const std::size_t pos = rng() % v.size();
      if (i % 2) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
      } else {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), {MavoValue::from(i), IdFull(2, 0, i)});
      }
    }
    benchmark::DoNotOptimize(v.size());
  }
}
BENCHMARK(BM_VectorRandomEdits)->Unit(benchmark::kMillisecond);

void BM_ListChildIndex(benchmark::State& st) {
  const ListState s = big_list();
  std::mt19937 rng(2);
  for (auto _ : st) {
    // Draws a multiple of 100 from 0 to 99,900. Those are the indices that hold children, so each
    // lookup has something to find.
    const int i = static_cast<int>(rng() % (kN / 100)) * 100;
    benchmark::DoNotOptimize(s.get_child_container_index(child(i)));
  }
}
BENCHMARK(BM_ListChildIndex);

void BM_VectorChildIndex(benchmark::State& st) {
  const std::vector<MavoValue> v = big_list().to_vec();
  std::mt19937 rng(2);
  for (auto _ : st) {
    const ContainerID want = child(static_cast<int>(rng() % (kN / 100)) * 100);
    std::size_t at = 0;
    // A linear search that ends at the match. With children spread evenly, it walks about half of
    // the vector on average.
    for (; at < v.size(); ++at) {
      if (const auto* c = v[at].as_container(); c && *c == want) break;
    }
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_VectorChildIndex);

// All values arrive as one local insert starting at lamport 0, which uses up 0 to kN - 1. This is
// why later ops on this list number themselves from kN + i.
MovableListState big_movable() {
  MovableListState s(kMovable);
  std::vector<MavoValue> values;
  for (std::size_t i = 0; i < kN; ++i) values.push_back(MavoValue::from(static_cast<int>(i)));
  (void)s.apply_local_op(raw(container::list::ListOp(lo::RemoteInsert{lo::ListInsertSlice{std::move(values)}, 0}), kMovable, 0),
                         op::Op());
  return s;
}

void BM_MovableListLocalMoves(benchmark::State& st) {
  const MovableListState base = big_movable();
  for (auto _ : st) {
    st.PauseTiming();
    MovableListState s = base;
    std::mt19937 rng(3);
    st.ResumeTiming();
    for (int i = 0; i < kOps; ++i) {
      const std::size_t from = rng() % kN;
      const std::size_t to = rng() % kN;
      const auto e = s.get_elem_at_given_pos(from, ListIndexKind::User)->first.to_id_lp();
      // The move op takes indices that count dead positions, while the draws count only live
      // elements. Both conversions must run before the op is applied, because the move changes
      // which index belongs to which element.
      const auto f = *s.convert_index(from, ListIndexKind::User, ListIndexKind::IncludeDead);
      const auto t = *s.convert_index(to, ListIndexKind::User, ListIndexKind::IncludeDead);
      (void)s.apply_local_op(raw(container::list::ListOp(lo::Move{static_cast<std::uint32_t>(f), e,
                                                                  static_cast<std::uint32_t>(t)}),
                                 kMovable, static_cast<std::uint32_t>(kN + i)),
                             op::Op());
    }
    benchmark::DoNotOptimize(s.len());
  }
}
BENCHMARK(BM_MovableListLocalMoves)->Unit(benchmark::kMillisecond);

// The naive form: every position in order with the element it holds.
struct NaivePos {
  IdLp id;
  std::int64_t elem;  // -1: dead
};

// Uses the same seed as BM_MovableListLocalMoves and so the same pairs of indices. Each move adds
// one position and erases the old one, so the vector keeps its length and no dead entries build
// up.
void BM_NaiveMoves(benchmark::State& st) {
  std::vector<NaivePos> base;
  for (std::size_t i = 0; i < kN; ++i) base.push_back({IdLp(1, static_cast<std::uint32_t>(i)), static_cast<std::int64_t>(i)});
  for (auto _ : st) {
    st.PauseTiming();
    auto v = base;
    std::mt19937 rng(3);
    st.ResumeTiming();
    for (int i = 0; i < kOps; ++i) {
      const std::size_t from = rng() % kN;
      const std::size_t to = rng() % kN;
      // User index to position index, both ways, as the state does.
      auto to_dead = [&](std::size_t u) {
        std::size_t seen = 0;
        for (std::size_t k = 0; k < v.size(); ++k) {
          // The counter moves only on live positions, as the first test cuts the second short.
          // With elem values 5, -1, 7 and u = 1, the dead middle one is skipped and the result is
          // 2.
          if (v[k].elem >= 0 && seen++ == u) return k;
        }
        return v.size();
      };
      const std::size_t f = to_dead(from);
      const std::size_t t = to_dead(to);
      const std::int64_t e = v[f].elem;
      // The insert comes first, so both offsets allow for the extra entry. Moving 2 to 5 inserts
      // at 6 and erases 2, and the element ends at 5. Moving 5 to 2 inserts at 2, which pushes the
      // old entry to 6, where it is erased.
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(f < t ? t + 1 : t), {IdLp(2, static_cast<std::uint32_t>(i)), e});
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(f < t ? f : f + 1));
    }
    benchmark::DoNotOptimize(v.size());
  }
}
BENCHMARK(BM_NaiveMoves)->Unit(benchmark::kMillisecond);

// Remote moves to the end leave dead positions; then index conversions.
MovableListState moved_movable() {
  MovableListState s = big_movable();
  SharedArena arena;
  std::mt19937 rng(4);
  for (int i = 0; i < kOps; ++i) {
    const std::size_t from = rng() % kN;
    const auto e = s.get_elem_at_given_pos(from, ListIndexKind::User)->first;
    delta::MovableListInnerDelta d;
    // Lamports from kN upwards make each move newer than the first insert and than the moves
    // before it.
    const IdFull np(3, static_cast<std::uint32_t>(kN + i), i);
    // Keeps every position, dead ones included, and adds the new one after them. The entry in
    // elements then points the element at it. The total thus grows by one per move, to 102,000 at
    // the end, while the live length stays at kN.
    d.list.retain(s.include_dead_len()).insert(delta::seq::IdFullVec{np});
    d.elements.insert_or_assign(e, delta::ElementDelta{np.idlp(), MavoValue(), false, std::nullopt});
    (void)s.apply_diff(InternalDiff::MovableList(std::move(d)), {arena, DiffMode::Import});
  }
  return s;
}

void BM_MovableListRemoteMoves(benchmark::State& st) {
  // The time covers building the 100,000-element list as well as the 2000 moves, since both happen
  // inside the call.
  for (auto _ : st) benchmark::DoNotOptimize(moved_movable().include_dead_len());
}
BENCHMARK(BM_MovableListRemoteMoves)->Unit(benchmark::kMillisecond);

void BM_MovableListConvertIndex(benchmark::State& st) {
  const MovableListState s = moved_movable();
  std::mt19937 rng(5);
  for (auto _ : st) {
    const std::size_t u = rng() % s.len();
    const auto d = s.convert_index(u, ListIndexKind::User, ListIndexKind::IncludeDead);
    benchmark::DoNotOptimize(s.convert_index(*d, ListIndexKind::IncludeDead, ListIndexKind::User));
  }
}
BENCHMARK(BM_MovableListConvertIndex);

void BM_NaiveConvertIndex(benchmark::State& st) {
  const MovableListState s = moved_movable();
  std::vector<bool> alive;
  // Flattened once before the timing: an item counts as live when an element points to it.
  for (const auto& item : s.inner().item_tree().iter()) alive.push_back(item.pointed_by.has_value());
  std::mt19937 rng(5);
  for (auto _ : st) {
    const std::size_t u = rng() % s.len();
    std::size_t seen = 0;
    std::size_t d = 0;
    for (; d < alive.size(); ++d) {
      if (alive[d] && seen++ == u) break;
    }
    std::size_t back = 0;
    // Counting live entries before d leads back to u. With live, dead, live and u = 1, d is 2 and
    // the count is 1.
    for (std::size_t k = 0; k < d; ++k) back += alive[k] ? 1 : 0;
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_NaiveConvertIndex);

// ---- Payloads ----

template <class S>
void encode_decode(benchmark::State& st, S& s) {
  configure::Configure cfg;
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::vector<std::uint8_t> out;
    s.encode_snapshot_fast(out);
    auto v = S::decode_value(out);
    auto back = S::decode_snapshot_fast(s.container_idx(), std::move(*v), {cfg, 0});
    benchmark::DoNotOptimize(back);
    bytes = out.size();
  }
  // The divisor is kN for every container, also for the moved list with its 102,000 positions and
  // the map with 10,000 entries that have no value.
  st.counters["bytes_per_element"] = static_cast<double>(bytes) / kN;
}

void plain_value(benchmark::State& st, const MavoValue& v) {
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto out = v.to_compact_bytes();
    base::compact::Reader r(out);
    benchmark::DoNotOptimize(MavoValue::decode_compact(r));
    bytes = out.size();
  }
  st.counters["bytes_per_element"] = static_cast<double>(bytes) / kN;
}

void BM_ListPayload(benchmark::State& st) {
  ListState s = big_list();
  encode_decode(st, s);
}
BENCHMARK(BM_ListPayload)->Unit(benchmark::kMillisecond);

// The temporary state lives until plain_value returns, so the value passed by reference stays
// valid for the whole benchmark, and building the list is not timed.
void BM_ListPlainValue(benchmark::State& st) { plain_value(st, *big_list().get_value()); }
BENCHMARK(BM_ListPlainValue)->Unit(benchmark::kMillisecond);

void BM_MovableListPayload(benchmark::State& st) {
  MovableListState s = moved_movable();
  encode_decode(st, s);
}
BENCHMARK(BM_MovableListPayload)->Unit(benchmark::kMillisecond);

void BM_MovableListPlainValue(benchmark::State& st) { plain_value(st, *moved_movable().get_value()); }
BENCHMARK(BM_MovableListPlainValue)->Unit(benchmark::kMillisecond);

MapState big_map() {
  MapState s(kMap);
  for (std::size_t i = 0; i < kN; ++i) {
    // Every tenth key gets an entry without a value, which leaves 90,000 with one. The last field
    // cycles through 0 to 6, so neighbouring entries differ in it.
    s.insert(std::to_string(i), delta::MapValue{i % 10 == 0 ? std::nullopt : std::optional<MavoValue>(MavoValue::from(static_cast<int>(i))),
                                                static_cast<std::uint32_t>(i), i % 7});
  }
  return s;
}

void BM_MapPayload(benchmark::State& st) {
  MapState s = big_map();
  encode_decode(st, s);
}
BENCHMARK(BM_MapPayload)->Unit(benchmark::kMillisecond);

void BM_MapPlainValue(benchmark::State& st) { plain_value(st, *big_map().get_value()); }
BENCHMARK(BM_MapPlainValue)->Unit(benchmark::kMillisecond);

}  // namespace
