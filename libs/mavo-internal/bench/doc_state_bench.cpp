// The event journal: 10k local transactions typing into one text, recorded
// in one batch and converted into one event, beside composing the same text
// deltas directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "mavo_internal/state/doc_state.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::state;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::InternalString;

// Measures how DocState records many small local transactions and merges them into an event. Each
// timed iteration builds a fresh state, starts recording, and runs every transaction through the
// same steps: pre_txn, apply the op, commit with its diff. The batch is then converted and the
// events are taken. The baseline composes the deltas from the same typed_at() helper without any
// state around them.
constexpr int kTxns = 10000;

// The delta for one "x" typed at pos: pos 2 gives retain 2, insert "x". At 0 the retain is left
// out rather than pushed with length zero.
event::Diff typed_at(std::size_t pos) {
  delta::TextDeltaRope r;
  if (pos > 0) r.push_retain(pos, event::TextMeta());
  r.push_insert(utils::StringSlice("x"), event::TextMeta());
  return event::Diff::Text(std::move(r));
}

void BM_JournalTenThousandTxnsOneText(benchmark::State& state) {
  for (auto _ : state) {
    SharedArena arena;
    configure::Configure cfg;
    DocState st(std::make_shared<std::atomic<mavo_common::PeerID>>(1), arena, cfg);
    ContainerIdx text = *arena.register_container(ContainerID::new_root(InternalString("t"), ContainerType::Text));
    // Comes before the first transaction, so that the batch covers them all.
    st.start_recording();
    for (int i = 0; i < kTxns; ++i) {
      st.pre_txn(InternalString(""), event::EventTrigger::Local);
      st.in_txn = true;
      op::content::RawOpContent content(container::list::ListOp(container::list::list_op::RemoteInsert{
          {container::list::list_op::ListInsertSlice::Text{"x", 1}}, static_cast<std::size_t>(i)}));
      // i serves as counter, lamport and insert position at once, because each transaction adds
      // exactly one character at the end.
      op::RawOp raw{ID(1, i), static_cast<mavo_common::Lamport>(i), text, content};
      op::Op o = arena.inner_convert_op(content, i, text);
      if (!st.apply_local_op(raw, o)) state.SkipWithError("apply_local_op failed");
      event::InternalContainerDiff d;
      d.idx = text;
      // The diff is supplied by hand here and has to describe the same edit as the op applied
      // above.
      d.diff = event::DiffVariant(typed_at(static_cast<std::size_t>(i)));
      event::InternalDocDiff batch;
      batch.trigger = event::EventTrigger::Local;
      std::vector<event::InternalContainerDiff> list;
      list.push_back(std::move(d));
      batch.diffs = std::move(list);
      batch.version = version::Frontiers(ID(1, i));
      st.commit_txn(version::Frontiers(ID(1, i)), std::move(batch));
    }
    st.convert_current_batch_diff_into_event();
    auto events = st.take_events();
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_JournalTenThousandTxnsOneText)->Unit(benchmark::kMillisecond);

// Baseline: the same deltas composed one after the other.
void BM_ComposeTenThousandTextDeltas(benchmark::State& state) {
  for (auto _ : state) {
    event::Diff acc = typed_at(0);
    for (int i = 1; i < kTxns; ++i) {
      auto next = std::move(acc).compose(typed_at(static_cast<std::size_t>(i)));
      // acc was moved from in the line above, so it must be assigned again before the next round.
      acc = std::move(*next);
    }
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_ComposeTenThousandTextDeltas)->Unit(benchmark::kMillisecond);

}  // namespace
