// The undo manager on real edits. Text: the first 10,000 edits of the
// automerge-paper trace as 10,000 commits of one peer, with a second peer's
// edits imported every 10 commits; then undo everything and redo everything.
// Every phase is reported as a ratio to applying and committing the same
// edits without a manager, measured in the same iteration. Memory is the
// heap in use (glibc mallinfo2: uordblks + hblkhd), sampled after every
// commit, beside the same document without a manager.
// Movable list: 10,000 elements, 100 local moves among remote moves, undo
// all of them, beside applying the 100 moves.
// Tree: one step that creates N sibling nodes at random places, undone and
// redone, beside creating them.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "gzip_file.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/tree_parent_id.h"
#include "mavo_internal/txn/transaction.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace mavo_internal;
using handler::MovableListHandler;
using handler::TextHandler;
using mavo_common::MavoValue;
using undo::UndoManager;
namespace movable_list = handler::movable_list;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kEdits = 10000;
constexpr std::size_t kRemoteEvery = 10;
constexpr std::size_t kWindow = 1000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Patch {
  std::size_t pos;
  std::size_t del;
  std::string ins;
};

MavoDoc started(mavo_common::PeerID peer) {
  MavoDoc d = MavoDoc::new_();
  (void)d.set_peer_id(peer);
  d.start_auto_commit();
  return d;
}

Bytes updates_since(MavoDoc& doc, const version::VersionVector& from) {
  auto b = doc.export_(encoding::ExportMode::updates(from));
  return b ? std::move(*b) : Bytes{};
}

struct TextInput {
  std::vector<Patch> patches;
  std::vector<Bytes> remote;  // one blob per kRemoteEvery commits
};

const TextInput& text_input() {
  static const TextInput in = [] {
    TextInput in;
    const std::string text =
        bench_support::read_gzip_file(VELKORA_SHARED_DATA "/traces/sequential/automerge-paper.json.gz").value_or("");
    if (text.empty()) return in;
    auto json = nlohmann::json::parse(text);
    for (const auto& txn : json["txns"]) {
      for (const auto& p : txn["patches"]) {
        if (in.patches.size() == kEdits) break;
        in.patches.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
      }
      if (in.patches.size() == kEdits) break;
    }
    // The second peer types into its own copy, which never sees the first.
    MavoDoc other = started(2);
    TextHandler t = *other.try_get_text("text");
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kEdits / kRemoteEvery; ++i) {
      const version::VersionVector before = other.oplog_vv();
      const std::size_t len = t.len_unicode();
      if (len > 0 && rng() % 4 == 0) {
        (void)t.delete_(rng() % len, 1, cursor::PosType::Unicode);
      } else {
        (void)t.insert_unicode(rng() % (len + 1), std::string(1, static_cast<char>('a' + rng() % 26)));
      }
      other.commit_then_renew();
      in.remote.push_back(updates_since(other, before));
    }
    return in;
  }();
  return in;
}

// Applies and commits the trace's edits, importing the remote blobs between
// them; the peak heap in use, sampled after each commit, above `base`.
std::size_t apply_text(MavoDoc& doc, const TextInput& in, std::size_t edits, std::size_t base) {
  TextHandler t = *doc.try_get_text("text");
  std::size_t peak = 0;
  for (std::size_t i = 0; i < edits; ++i) {
    const Patch& p = in.patches[i];
    if (p.del > 0) (void)t.delete_(p.pos, p.del, cursor::PosType::Unicode);
    if (!p.ins.empty()) (void)t.insert_unicode(p.pos, p.ins);
    doc.commit_then_renew();
    if ((i + 1) % kRemoteEvery == 0) (void)doc.import(in.remote[i / kRemoteEvery]);
    const std::size_t now = heap_in_use();
    if (now > base && now - base > peak) peak = now - base;
  }
  return peak;
}

void BM_UndoTextTrace(benchmark::State& st) {
  const TextInput& in = text_input();
  const auto edits = static_cast<std::size_t>(st.range(0));
  if (in.patches.size() < edits) {
    st.SkipWithError("trace not found");
    return;
  }
  const std::size_t window = std::min(kWindow, edits / 2);
  double plain_ms = 0, record_ms = 0, undo_ms = 0, redo_ms = 0, first_ms = 0, last_ms = 0;
  std::size_t plain_peak = 0, manager_peak = 0;
  for (auto _ : st) {
    {
      const std::size_t base = heap_in_use();
      const auto t0 = Clock::now();
      MavoDoc doc = started(1);
      plain_peak = apply_text(doc, in, edits, base);
      plain_ms = ms_since(t0);
    }
    const std::size_t base = heap_in_use();
    auto t0 = Clock::now();
    MavoDoc doc = started(1);
    UndoManager m = UndoManager::new_(doc);
    m.set_merge_interval(0);
    manager_peak = apply_text(doc, in, edits, base);
    record_ms = ms_since(t0);
    const std::size_t steps = m.undo_count();
    t0 = Clock::now();
    last_ms = 0;
    for (std::size_t i = 0; i < steps; ++i) {
      const auto s0 = Clock::now();
      if (!m.undo()) st.SkipWithError("undo failed");
      if (i + 1 == window) first_ms = ms_since(t0);
      if (i + window >= steps) last_ms += ms_since(s0);
    }
    undo_ms = ms_since(t0);
    t0 = Clock::now();
    while (m.redo_count() > 0) {
      if (!m.redo()) st.SkipWithError("redo failed");
    }
    redo_ms = ms_since(t0);
    st.counters["steps"] = static_cast<double>(steps);
  }
  st.counters["plain_ms"] = plain_ms;
  st.counters["record_ratio"] = record_ms / plain_ms;
  st.counters["undo_all_ratio"] = undo_ms / plain_ms;
  st.counters["redo_all_ratio"] = redo_ms / plain_ms;
  // The first and the last min(1000, edits / 2) undo steps.
  st.counters["undo_first_steps_ms"] = first_ms;
  st.counters["undo_last_steps_ms"] = last_ms;
  st.counters["plain_peak_MiB"] = static_cast<double>(plain_peak) / (1 << 20);
  st.counters["manager_peak_MiB"] = static_cast<double>(manager_peak) / (1 << 20);
}
// 10,000 is the full measure; the smaller runs show how a step's cost grows.
BENCHMARK(BM_UndoTextTrace)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- movable list ----

constexpr std::size_t kElements = 10000;
constexpr std::size_t kMoves = 100;

struct ListInput {
  Bytes initial;              // the elements, made by a third peer
  std::vector<Bytes> remote;  // one remote move after each local one
};

const ListInput& list_input() {
  static const ListInput in = [] {
    ListInput in;
    MavoDoc maker = started(3);
    MovableListHandler l = *maker.try_get_movable_list("items");
    for (std::size_t i = 0; i < kElements; ++i) {
      (void)l.storage().with_txn([&](txn::Transaction& t) {
        return movable_list::insert_with_txn(l, t, i, MavoValue::from(static_cast<std::int64_t>(i)));
      });
    }
    maker.commit_then_renew();
    in.initial = updates_since(maker, {});
    MavoDoc other = started(2);
    (void)other.import(in.initial);
    MovableListHandler ol = *other.try_get_movable_list("items");
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < kMoves; ++i) {
      const version::VersionVector before = other.oplog_vv();
      (void)movable_list::mov(ol, rng() % kElements, rng() % kElements);
      other.commit_then_renew();
      in.remote.push_back(updates_since(other, before));
    }
    return in;
  }();
  return in;
}

void local_moves(MavoDoc& doc, const ListInput& in) {
  MovableListHandler l = *doc.try_get_movable_list("items");
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < kMoves; ++i) {
    (void)movable_list::mov(l, rng() % kElements, rng() % kElements);
    doc.commit_then_renew();
    (void)doc.import(in.remote[i]);
  }
}

void BM_UndoMovableListMoves(benchmark::State& st) {
  const ListInput& in = list_input();
  double plain_ms = 0, undo_ms = 0;
  for (auto _ : st) {
    {
      MavoDoc doc = started(1);
      (void)doc.import(in.initial);
      const auto t0 = Clock::now();
      local_moves(doc, in);
      plain_ms = ms_since(t0);
    }
    MavoDoc doc = started(1);
    (void)doc.import(in.initial);
    UndoManager m = UndoManager::new_(doc);
    m.set_merge_interval(0);
    local_moves(doc, in);
    const auto t0 = Clock::now();
    while (m.undo_count() > 0) {
      if (!m.undo()) st.SkipWithError("undo failed");
    }
    undo_ms = ms_since(t0);
  }
  st.counters["moves_ms"] = plain_ms;
  st.counters["undo_all_ms"] = undo_ms;
  st.counters["undo_all_ratio"] = undo_ms / plain_ms;
}
BENCHMARK(BM_UndoMovableListMoves)->Unit(benchmark::kMillisecond)->Iterations(1);

void create_siblings(MavoDoc& doc, std::size_t n) {
  handler::TreeHandler t = *doc.try_get_tree("tree");
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < n; ++i) (void)t.create_at(state::TreeParentId::Root(), rng() % (i + 1));
  doc.commit_then_renew();
}

void BM_UndoRedoTreeSiblings(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  double plain_ms = 0, undo_ms = 0, redo_ms = 0;
  for (auto _ : st) {
    {
      MavoDoc doc = started(1);
      const auto t0 = Clock::now();
      create_siblings(doc, n);
      plain_ms = ms_since(t0);
    }
    MavoDoc doc = started(1);
    UndoManager m = UndoManager::new_(doc);
    create_siblings(doc, n);
    auto t0 = Clock::now();
    if (!m.undo()) st.SkipWithError("undo failed");
    undo_ms = ms_since(t0);
    t0 = Clock::now();
    if (!m.redo()) st.SkipWithError("redo failed");
    redo_ms = ms_since(t0);
  }
  st.counters["create_ms"] = plain_ms;
  st.counters["undo_ratio"] = undo_ms / plain_ms;
  st.counters["redo_ratio"] = redo_ms / plain_ms;
}
BENCHMARK(BM_UndoRedoTreeSiblings)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
