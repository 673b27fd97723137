/*
 * Applies list ops to a sequence tracker and turns the difference between two versions into a list
 * delta. Inserted values go to a side store, and the tracker's chunks hold ranges into it, so
 * tracker and store are replaced together. A round runs `start_tracking`, then `apply_change` per
 * op, then `calculate_diff`, which swaps in a tracker replayed from empty when the current one
 * can't answer for both versions. Content that the tracker knows by id alone is read back from
 * history by `handle_unknown`. `held_` describes what the tracker covers, so it has to change
 * along with each tracker swap.
 */
#include "mavo_internal/diff_calc/list.h"

#include <optional>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc {

using container::richtext::RichtextChunk;
using container::richtext::fugue_span::kUnknownPeer;
using container::richtext::tracker::CrdtRopeDelta;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::MavoError;
using version::VersionVector;
namespace lo = container::list::list_op;

namespace {

constexpr std::int64_t kCounterEnd = INT32_MAX;  // ids stay below it

// The id named is that of the uncut op's first counter, even when just a later part was being
// applied.
MavoError bad_op(const op::RichOp& op, ContainerIdx idx, const char* why) {
  return MavoError::DecodeError(fmt::format("list op {} of {} {}", ID(op.peer(), op.raw_op().counter).to_string(),
                                            idx.debug_string(), why));
}

// Looks at the elements themselves and doesn't descend into their values.
void report_children(const op::ValueSlice& s, const OnNewContainer& f) {
  for (std::size_t i = 0; i < s.len(); ++i) {
    if (const auto* c = s.at(i).as_container()) f(*c);
  }
}

}  // namespace

// Expects the tracker to stand at the version right before the op, since positions are counted
// there. Bad data gives an error, while an op of the wrong kind is a caller's bug and panics.
// After an error the values may already be stored without their chunk, so the tracker must be
// dropped.
base::Result<void, MavoError> ListTracker::apply_op(const op::RichOp& rich, ContainerIdx idx) {
  const op::Op& raw = rich.raw_op();
  const auto* list = raw.content.get_if<container::list::InnerListOp>();
  if (!list) base::panic("internal error: a list tracker got an op of another kind");
  const mavo_common::PeerID p = rich.peer();
  if (p == kUnknownPeer) return base::Err(bad_op(rich, idx, "uses the reserved peer"));
  // First counter of the part to apply: counter 10 cut to 3..7 gives S = 13 and n = 4. The sums
  // are 64-bit so that they can't wrap before the range check.
  const std::int64_t S = std::int64_t{raw.counter} + static_cast<std::int64_t>(rich.start());
  const auto L = static_cast<mavo_common::Lamport>(rich.lamport() + rich.start());
  const auto n = static_cast<std::int64_t>(rich.end() - rich.start());
  if (S < 0 || S + n > kCounterEnd) return base::Err(bad_op(rich, idx, "has counters out of range"));
  // A whole op is read in place; only a cut one is copied.
  std::optional<op::Op> sliced;
  if (rich.start() != 0 || rich.end() != raw.atom_len()) sliced.emplace(rich.op());
  const op::Op& cut = sliced ? *sliced : raw;
  const auto& content = *cut.content.get_if<container::list::InnerListOp>();
  if (const auto* del = content.get_if<lo::Delete>()) {
    const lo::DeleteSpan& sp = del->span.span;
    const std::int64_t len = static_cast<std::int64_t>(sp.atom_len());
    // A negative length deletes backwards from `pos`: pos 5 with length -3 covers 3, 4 and 5, so
    // the lowest is 5 - 3 + 1 = 3.
    const std::int64_t lowest = sp.signed_len > 0 ? sp.pos : sp.pos + sp.signed_len + 1;
    const ID target = del->span.id_start;
    // Keeps room for `len` counters on either side of the target's start.
    if (target.peer == kUnknownPeer || std::int64_t{target.counter} + len > kCounterEnd ||
        std::int64_t{target.counter} < INT32_MIN + len) {
      return base::Err(bad_op(rich, idx, "targets ids out of range"));
    }
    // The range test comes first: a negative `lowest` must not reach the cast to an unsigned type.
    if (lowest < 0 || lowest + len > std::int64_t{INT32_MAX} ||
        !tracker.delete_(ID(p, static_cast<Counter>(S)), target, static_cast<std::size_t>(lowest),
                         static_cast<std::size_t>(len), sp.signed_len < 0)) {
      return base::Err(bad_op(rich, idx, "deletes past the end"));
    }
    return {};
  }
  const auto* ins = content.get_if<lo::Insert>();
  if (!ins) base::panic("internal error: a list tracker got an op that is no insert or delete");
  // How far the tracker already holds this peer decides the case. With S = 10 and five values,
  // applied 10 inserts all, applied 12 skips the two known ones and inserts the rest, and applied
  // 15 inserts nothing.
  const std::int64_t applied = tracker.applied_vv().clamped(p);
  const std::int64_t size = static_cast<std::int64_t>(ins->slice.len());
  if (applied <= S) {
    auto r = values.push(ins->slice);
    if (!r) return base::Err(std::move(r).error());
    if (!tracker._insert_inner(ins->pos, RichtextChunk::new_text(r->first, r->second),
                               IdFull(p, L, static_cast<Counter>(S)), true)) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    return {};
  }
  const std::int64_t known = applied - S;
  const std::int64_t last = S + size - 1;
  // Known elements may be switched off at the current version. They are brought back first,
  // because the position `pos + known` below counts them.
  if (!(tracker.current_vv().clamped(p) > last)) {
    std::vector<container::richtext::tracker::LeafUpdate> ups;
    tracker.forward(mavo_common::IdSpan(p, tracker.current_vv().clamped(p), static_cast<Counter>(S + size)), ups);
    tracker.batch_update(std::move(ups), false);
  }
  if (applied <= last) {
    // Position, lamport and counter all advance by the known part: with S = 10 and applied 12, the
    // values from index 2 go in at `pos + 2` with counter 12.
    auto r = values.push(ins->slice.slice(static_cast<std::size_t>(known), static_cast<std::size_t>(size)));
    if (!r) return base::Err(std::move(r).error());
    if (!tracker._insert_inner(ins->pos + static_cast<std::size_t>(known), RichtextChunk::new_text(r->first, r->second),
                               IdFull(p, L + static_cast<mavo_common::Lamport>(known), static_cast<Counter>(S + known)),
                               true)) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
  } else {
    // All values are there already, so just the current version moves past the op; `max` keeps it
    // from going back.
    VersionVector cur = tracker.current_vv();
    cur.insert(p, std::max(cur.clamped(p), static_cast<Counter>(last + 1)));
    tracker.set_versions(tracker.applied_vv(), cur);
  }
  return {};
}

base::Result<void, MavoError> ListRebuildVisitor::visit(const VersionVector& vv, const op::RichOp& op) {
  // Ops arrive from concurrent branches, so the tracker is moved to each op's own version before
  // its position is read.
  t_->tracker._checkout(vv, false);
  return t_->apply_op(op, idx_);
}

void ListDiffCalculator::start_tracking(const oplog::OpLog& log, const VersionVector& vv, DiffMode) {
  // Reset per round, as `calculate_diff` reads it to decide whether the tracker will do.
  replayed_before_from_ = false;
  // A tracker that holds the whole history up to vv is right at vv, even
  // below where it was started.
  if (!held_.covers(vv) && (!le(start_vv_, vv) || !le(vv, tracker_->tracker.applied_vv()))) {
    // Without full history the tracker serves only versions from its start up to what it has
    // applied: started at counter 5 and applied to 9, it can go to 7, but 3 or 12 needs a new one.
    tracker_ = std::make_unique<ListTracker>();
    start_vv_ = vv;
    held_.restart();
  }
  held_.start_round(log.dag().has_shallow_root(), vv);
  tracker_->tracker._checkout(vv, false);
}

base::Result<void, MavoError> ListDiffCalculator::apply_change(const oplog::OpLog&, const op::RichOp& op,
                                                               const VersionVector* vv) {
  // A null `vv` leaves the tracker where it stands, which must then be the version right before
  // the op.
  if (vv) tracker_->tracker._checkout(*vv, false);
  auto r = tracker_->apply_op(op, op.raw_op().container);
  if (!r) {
    // The tracker may hold part of a rejected op: start over next time.
    start_vv_ = VersionVector();
    tracker_ = std::make_unique<ListTracker>();
    held_.restart();
  }
  return r;
}

// The tracker is handed out only after the whole replay succeeded, so a failure leaves the
// caller's own tracker in place.
base::Result<std::unique_ptr<ListTracker>, MavoError> ListDiffCalculator::build_full_tracker(
    ContainerIdx idx, const oplog::OpLog& log, const VersionVector& vv) {
  auto t = std::make_unique<ListTracker>();
  ListRebuildVisitor visitor(*t, idx);
  auto r = replay_container_ops_from_empty(idx, log, vv, visitor);
  if (!r) return base::Err(std::move(r).error());
  return t;
}

CalcResult ListDiffCalculator::calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                                              const OnNewContainer& on_new_container) {
  const bool included = le(info.from_vv, info.to_vv);
  bool rebuild = false;
  // Containers of other types keep the tracker they have, as does a list whose tracker holds both
  // versions.
  if (idx.get_type() == mavo_common::ContainerType::List && !held_.holds_both(info)) {
    if (info.replay_base_is_critical && !log.dag().has_shallow_root()) {
      // From a critical base, a rebuild is needed only when "from" isn't contained in "to".
      rebuild = !included;
    } else {
      // Otherwise the tracker will do only for a forward diff whose replay began exactly at
      // "from".
      rebuild = !(included && info.replay_base_vv == info.from_vv && !replayed_before_from_);
    }
  }
  if (rebuild) {
    // The diff needs the ops of both sides: from {A:5} and to {A:3, B:2} merge to {A:5, B:2}.
    VersionVector merged = info.from_vv;
    merged.merge(info.to_vv);
    auto t = build_full_tracker(idx, log, merged);
    if (!t) return base::Err(std::move(t).error());
    tracker_ = std::move(*t);
    held_.rebuilt(log.dag().has_shallow_root(), std::move(merged));
  }
  auto& tr = tracker_->tracker;
  std::vector<CrdtRopeDelta> items = tr.diff(info.from_vv, info.to_vv);
  event::ListRawDelta delta;
  for (const CrdtRopeDelta& item : items) {
    if (const auto* r = std::get_if<CrdtRopeDelta::Retain>(&item.v)) {
      delta.retain(r->len);
    } else if (const auto* d = std::get_if<CrdtRopeDelta::Delete>(&item.v)) {
      delta.delete_(d->len);
    } else {
      const auto& ins = std::get<CrdtRopeDelta::Insert>(item.v);
      if (ins.chunk.is_text()) {
        BASE_ASSERT(ins.lamport.has_value(), "assertion failed: a value insert has a lamport");
        // One chunk may span several stored slices; `k` is a piece's offset in the chunk. For id
        // counter 20 and lamport 30, a piece at offset 2 gets 22 and 32.
        tracker_->values.for_each_slice(ins.chunk.start, ins.chunk.end, [&](const op::ValueSlice& piece, std::uint32_t k) {
          report_children(piece, on_new_container);
          op::SliceWithId s;
          s.values = piece;
          s.id = IdFull(ins.id.peer, *ins.lamport + k, ins.id.counter + static_cast<Counter>(k));
          delta.insert(std::move(s));
        });
      } else if (ins.chunk.is_unknown() || ins.chunk.start == RichtextChunk::kMoveAnchor) {
        // An unknown chunk keeps its length in `end`; a move anchor stands for a single op.
        const std::size_t n = ins.chunk.is_unknown() ? ins.chunk.end : 1;
        auto r = handle_unknown(idx, ins.id.peer, ins.id.counter, n, log, on_new_container, delta);
        if (!r) return base::Err(std::move(r).error());
      } else {
        base::panic("internal error: a style anchor in a list tracker");
      }
    }
  }
  return std::pair(event::InternalDiff::ListRaw(std::move(delta)), DiffMode::Checkout);
}

// Appends the content of ids `counter` to `counter + len` to the delta in two stretches: below the
// shallow root from the history cache, the rest from the change store. With counter 5, length 10
// and the root at 8, ids 5 to 7 come from the cache and 8 to 14 from the store.
base::Result<void, MavoError> handle_unknown(ContainerIdx idx, mavo_common::PeerID peer, Counter counter,
                                             std::size_t len, oplog::OpLog& log,
                                             const OnNewContainer& on_new_container, event::ListRawDelta& delta) {
  BASE_ASSERT(peer != kUnknownPeer, "assertion failed: unknown content has a known peer");
  std::int64_t c = counter;
  const std::int64_t c_end = c + static_cast<std::int64_t>(len);
  const std::int64_t t = VersionVector(log.dag().shallow_root_vv()).clamped(peer);
  if (c < t) {
    std::vector<op::SliceWithId> chunks;
    {
      // The lock ends with this block, before `on_new_container` is called.
      auto g = log.history_cache().lock();
      if (auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(g->get())) {
        chunks = real->cache().find_list_chunks_in(
            idx, mavo_common::IdSpan(peer, static_cast<Counter>(c), static_cast<Counter>(std::min(c_end, t))));
      }
    }
    for (op::SliceWithId& s : chunks) {
      if (const auto* one = std::get_if<mavo_common::MavoValue>(&s.values)) {
        if (const auto* ch = one->as_container()) on_new_container(*ch);
      } else {
        report_children(std::get<op::ValueSlice>(s.values), on_new_container);
      }
      delta.insert(std::move(s));
    }
    c = t;
  }
  if (c >= c_end) return {};
  auto blocks = log.change_store().iter_blocks_inner(
      mavo_common::IdSpan(peer, static_cast<Counter>(c), static_cast<Counter>(c_end)), true);
  if (!blocks) return base::Err(std::move(blocks).error());
  for (const auto& b : *blocks) {
    for (std::size_t i = b.start; i < b.end; ++i) {
      // Bounded to the wanted ids, so ops reaching over either edge come out cut.
      op::RichOpBlockIter it(b.block, i, static_cast<Counter>(c), static_cast<Counter>(c_end));
      while (auto rich = it.next()) {
        const op::Op cut = rich->op();
        const auto* list = cut.content.get_if<container::list::InnerListOp>();
        if (!list) continue;
        // Lamport and counter are those of the whole op, so both are shifted to the start of the
        // cut.
        const IdFull id(peer, rich->lamport() + static_cast<mavo_common::Lamport>(rich->start()),
                        rich->raw_op().counter + static_cast<Counter>(rich->start()));
        if (const auto* ins = list->get_if<lo::Insert>()) {
          report_children(ins->slice, on_new_container);
          op::SliceWithId s;
          s.values = ins->slice;
          s.id = id;
          delta.insert(std::move(s));
        } else if (const auto* mv = list->get_if<lo::Move>()) {
          op::SliceWithId s;
          // A move brings no value of its own; the entry carries a default value and the moved
          // element's id.
          s.values = mavo_common::MavoValue();
          s.elem_id = mavo_common::CompactIdLp::try_from(mv->elem_id);
          s.id = id;
          delta.insert(std::move(s));
        }
      }
    }
  }
  return {};
}

}  // namespace mavo_internal::diff_calc
