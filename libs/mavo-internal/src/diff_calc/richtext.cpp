/*
 * Turns the text ops of one container into a rope delta between two versions. A round runs
 * start_tracking, apply_change for the ops, calculate_diff and finish_this_round. In linear mode
 * the ops are written straight into a delta at the positions they name. In Crdt mode they go into
 * a tracker that is checked out to the version an op was made at; the diff then compares two
 * versions of it, and DeltaBuilder turns the result back into text and style chunks. Tracker,
 * texts and styles belong together, because the chunks hold offsets and indexes into the other
 * two.
 */
#include "mavo_internal/diff_calc/richtext.h"

#include <algorithm>
#include <compare>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc {

using container::richtext::AnchorType;
using container::richtext::RichtextChunk;
using container::richtext::StyleKey;
using container::richtext::StyleOp;
using container::richtext::fugue_span::kUnknownPeer;
using container::richtext::richtext_state::RichtextStateChunk;
using container::richtext::richtext_state::TextChunk;
using container::richtext::tracker::CrdtRopeDelta;
using container::richtext::tracker::LeafUpdate;
using container::richtext::tracker::Tracker;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdSpan;
using mavo_common::Lamport;
using mavo_common::MavoError;
using version::VersionVector;
namespace lo = container::list::list_op;

namespace {

// check_ids accepts a span whose exclusive end equals this bound, so the last usable counter is
// INT32_MAX - 1 and the end itself still fits a signed 32-bit value.
constexpr std::int64_t kCounterEnd = INT32_MAX;  // ids stay below it
// Entity positions and lengths of one text stay within a signed 32-bit count.
constexpr std::int64_t kPosEnd = INT32_MAX;

// Names the raw op by its first counter, even when just a cut of it was being applied.
MavoError bad_op(const op::RichOp& op, ContainerIdx idx, const char* why) {
  return MavoError::DecodeError(fmt::format("text op {} of {} {}", ID(op.peer(), op.raw_op().counter).to_string(),
                                            idx.debug_string(), why));
}

// Concurrent versions compare as unordered, so they give false here in both directions.
bool strictly_less(const VersionVector& a, const VersionVector& b) {
  return a.partial_cmp(b) == std::partial_ordering::less;
}

template <class F>
void with_cache(const oplog::OpLog& log, F&& f) {
  // The guard lives until f returns, so f must not lock the history cache again. With another kind
  // of cache f is not called at all, and the caller's result keeps its initial value.
  auto g = log.history_cache().lock();
  if (auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(g->get())) f(real->cache());
}

std::size_t count_scalars(const base::BytesSlice& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10 and are skipped. For the two bytes C3 A9, C3
  // counts and A9 does not, giving one scalar. Malformed input is counted, not rejected.
  for (std::uint8_t b : s.bytes()) n += (b & 0xC0) != 0x80;
  return n;
}

// Counter and lamport are passed in because rich may be the end op of the style, as in
// style_for_end_anchor; only its peer is read here.
std::shared_ptr<const StyleOp> style_of(const op::RichOp& rich, const lo::StyleStart& s, Counter first,
                                        Lamport lam) {
  auto op = std::make_shared<StyleOp>();
  op->lamport = lam;
  op->peer = rich.peer();
  op->cnt = first;
  op->key = StyleKey::Key(s.key);
  op->value = s.value;
  op->info = s.info;
  return op;
}

// first and lam already include the cut's start offset: counter 10 and lamport 40, cut to atoms
// 2..5, give first 12, lam 42 and n 3.
struct Ids {
  Counter first = 0;
  Lamport lam = 0;
  std::int64_t n = 0;
};

// The op's ids, checked against what a tracker can hold.
base::Result<Ids, MavoError> check_ids(const op::RichOp& rich, ContainerIdx idx) {
  // The reserved peer marks atoms with no known origin. find_targets skips it and push_unknown
  // refuses it, so a real op must not carry it.
  if (rich.peer() == kUnknownPeer) return base::Err(bad_op(rich, idx, "uses the reserved peer"));
  // Summed in 64 bits, so the range check below sees the true value and not a wrapped one.
  const std::int64_t s = std::int64_t{rich.raw_op().counter} + static_cast<std::int64_t>(rich.start());
  const auto n = static_cast<std::int64_t>(rich.end() - rich.start());
  if (s < 0 || s + n > kCounterEnd) return base::Err(bad_op(rich, idx, "has counters out of range"));
  return Ids{static_cast<Counter>(s), static_cast<Lamport>(rich.lamport() + rich.start()), n};
}

// The effective id of atom k of a span: its real id when it has one.
ID effective_id(const container::richtext::FugueSpan& s, std::size_t k) {
  // An offset into the span is an offset into the ids: a base counter of 7 and k = 2 give counter
  // 9.
  const ID base = s.real_id ? s.real_id->to_id() : s.id.id();
  return ID(base.peer, base.counter + static_cast<Counter>(k));
}

// A shallow history may name deleted text by positions that moved: whether
// the atoms at pos.. are still exactly the targets.
bool targets_at(const Tracker& t, std::size_t pos, ID target, std::size_t len) {
  const auto& rope = t.rope();
  std::int64_t p = static_cast<std::int64_t>(pos);
  std::int64_t e = target.counter;
  std::size_t r = len;
  // Each turn checks the first atom of a run and then skips the run, since counters rise by one
  // within a span. With target counter 5, pos 10 and len 4, a span with 3 atoms left moves p to
  // 13, e to 8 and r to 1. A zero len gives true.
  while (r > 0) {
    if (p >= t.len()) return false;
    auto q = rope.query_prefer_right(p);
    if (!q) return false;
    const auto& s = rope.span(q->leaf());
    const auto off = static_cast<std::size_t>(q->offset());
    // Atoms already deleted or not yet visible at the checked-out version cannot be what the
    // position meant.
    if (s.status.delete_times != 0 || s.status.future || off >= s.rle_len()) return false;
    if (effective_id(s, off) != ID(target.peer, static_cast<Counter>(e))) return false;
    const std::size_t k = std::min(s.rle_len() - off, r);
    p += static_cast<std::int64_t>(k);
    e += static_cast<std::int64_t>(k);
    r -= k;
  }
  return true;
}

// One contiguous piece of the targets. pos is its visible position before any piece has been
// deleted, so a caller deleting several has to allow for the shift.
struct DeleteTarget {
  ID id;
  std::size_t pos = 0;
  std::size_t len = 0;
};

// The visible atoms with the target ids, wherever they stand now.
std::vector<DeleteTarget> find_targets(const Tracker& t, ID target, std::size_t len) {
  std::vector<DeleteTarget> out;
  const std::int64_t lo_c = target.counter;
  const std::int64_t hi_c = lo_c + static_cast<std::int64_t>(len);
  std::size_t pos = 0;
  for (const auto& s : t.rope().tree().iter()) {
    // Hidden spans take no visible position, so pos must not advance for them.
    if (!s.is_activated()) continue;
    const ID eff = effective_id(s, 0);
    const std::int64_t a = eff.counter;
    const std::int64_t b = a + static_cast<std::int64_t>(s.rle_len());
    // Overlap of the half-open ranges [a, b) and [lo_c, hi_c). For targets 5..9 and a span with
    // counters 7..12 at position 20, the piece is counter 7, position 20, length 2.
    if (eff.peer == target.peer && eff.peer != kUnknownPeer && a < hi_c && lo_c < b) {
      const std::int64_t from = std::max(a, lo_c);
      const std::int64_t to = std::min(b, hi_c);
      out.push_back({ID(eff.peer, static_cast<Counter>(from)), pos + static_cast<std::size_t>(from - a),
                     static_cast<std::size_t>(to - from)});
    }
    pos += s.rle_len();
  }
  auto by_pos = [](const DeleteTarget& x, const DeleteTarget& y) { return x.pos < y.pos; };
  // Both delete loops in apply_crdt_op_to_tracker rely on rising positions. The walk already
  // gathers pieces in that order, so the insertion pass has next to nothing to move.
  if (out.size() < 21) {
    for (std::size_t i = 1; i < out.size(); ++i) {
      for (std::size_t j = i; j > 0 && by_pos(out[j], out[j - 1]); --j) std::swap(out[j], out[j - 1]);
    }
  } else {
    std::sort(out.begin(), out.end(), by_pos);
  }
  return out;
}

}  // namespace

// ---- style ends ----

base::Result<std::optional<std::pair<StyleOp, std::size_t>>, MavoError> style_for_end_anchor(const oplog::OpLog& log,
                                                                                           const op::RichOp& rich) {
  using Out = std::optional<std::pair<StyleOp, std::size_t>>;
  // A style's two anchors are neighbouring ops of one peer, so the start has the counter just
  // before the end. An absent start is reported as an empty optional, not an error; the callers
  // turn it into one.
  const std::int64_t c64 = std::int64_t{rich.raw_op().counter} + static_cast<std::int64_t>(rich.start()) - 1;
  if (c64 < 0) return Out();
  const Counter c = static_cast<Counter>(c64);
  const ID start(rich.peer(), c);
  auto change = log.try_get_change_at(start);
  if (!change) return base::Err(std::move(change).error());
  if (*change) {
    auto at = (*change)->get_op_with_counter(c);
    if (!at) return Out();
    const op::Op& o = at->op();
    const auto* list = o.content.get_if<container::list::InnerListOp>();
    const auto* s = list ? list->get_if<lo::StyleStart>() : nullptr;
    // The op found must begin exactly at c and belong to the same container. Otherwise it is not
    // this style's start.
    if (!s || o.counter != c || o.container != rich.raw_op().container) return Out();
    // Lamports rise with counters inside a change: one starting at counter 20 with lamport 50
    // gives counter 23 the lamport 53.
    const auto lam = static_cast<Lamport>(std::int64_t{(**change)->lamport} + (c64 - (**change)->id.counter));
    StyleOp op = *style_of(rich, *s, c, lam);
    return Out(std::pair(std::move(op), std::size_t{s->end}));
  }
  // The log has no change for that id, so the start may lie below the shallow root, where the
  // history cache can still know the style and its end.
  Out found;
  with_cache(log, [&](history_cache::ContainerHistoryCache& cache) {
    found = cache.find_text_style_end_in_shallow_root(rich.raw_op().container, start);
  });
  return found;
}

// ---- tracker mode ----

base::Result<void, MavoError> RichtextDiffCalculator::apply_crdt_op_to_tracker(const oplog::OpLog& log,
                                                                               RichtextCrdtParts& parts,
                                                                               const op::RichOp& rich) {
  // The op's positions mean something just at the version it was made at, so the caller must have
  // checked the tracker out there. On an error the parts may be half changed and must be thrown
  // away.
  const op::Op& raw = rich.raw_op();
  const ContainerIdx idx = raw.container;
  const auto* list = raw.content.get_if<container::list::InnerListOp>();
  if (!list) return base::Err(bad_op(rich, raw.container, "is no text op"));
  auto ids = check_ids(rich, idx);
  if (!ids) return base::Err(std::move(ids).error());
  const mavo_common::PeerID peer = rich.peer();
  const Counter first = ids->first;
  const Lamport lam = ids->lam;
  std::optional<op::Op> cut_copy;  // only when the op must be cut
  // cut and content may point into cut_copy, which therefore has to live as long as they do. An
  // uncut op is used in place without a copy.
  const op::Op& cut = rich.start() == 0 && rich.end() == raw.atom_len() ? raw : cut_copy.emplace(rich.op());
  const auto& content = *cut.content.get_if<container::list::InnerListOp>();
  Tracker& t = *parts.tracker;
  const bool shallow = log.dag().has_shallow_root();
  // With a shallow root the seeded tracker can be shorter than the text the op saw, so positions
  // are capped at its end. Without one they pass unchanged and the tracker's own check rejects bad
  // ones.
  auto clamp = [&](std::size_t p) { return shallow ? std::min(p, static_cast<std::size_t>(std::max(t.len(), 0))) : p; };

  if (const auto* ins = content.get_if<lo::InsertText>()) {
    const std::int64_t n = ins->unicode_len;
    // Ids, lengths and later slicing all count scalars, so a wrong unicode_len would shift the
    // atoms that follow. It is checked before anything is changed.
    if (count_scalars(ins->slice) != ins->unicode_len) {
      return base::Err(MavoError::DecodeError("op unicode_len does not match its text"));
    }
    if (n == 0) return {};
    const std::size_t p = clamp(ins->pos);
    const std::int64_t last = std::int64_t{first} + n - 1;
    // known is the exclusive end of what the tracker has applied for this peer. For counters
    // 10..15 and known 12, overlap is 2: two atoms are there already, and the other three go in at
    // p + 2 with id 12 and lamport lam + 2. With known 15 nothing is inserted and just the current
    // version moves.
    const std::int64_t known = t.applied_vv().clamped(peer);
    const std::int64_t overlap = known - first;
    std::int64_t skip = 0;
    if (overlap > 0) {
      t.settle();
      // Applied atoms may be outside the current version after a checkout to an older one.
      // Forwarding them first makes them visible again, so the rest of the text lands right behind
      // them.
      if (!(last >= 0 && t.current_vv().clamped(peer) > last)) {
        std::vector<LeafUpdate> ups;
        t.forward(IdSpan(peer, t.current_vv().clamped(peer), static_cast<Counter>(first + n)), ups);
        t.batch_update(std::move(ups), false);
      }
      if (known > last) {
        VersionVector cur = t.current_vv();
        // The maximum keeps the peer's current counter from going back when it is already past
        // this op.
        cur.insert(peer, std::max<Counter>(cur.clamped(peer), static_cast<Counter>(last + 1)));
        t.set_versions(t.applied_vv(), cur);
        return {};
      }
      skip = overlap;
    }
    // Stores just the unseen tail and gives its range in texts; the chunk inserted below refers to
    // that range instead of holding bytes.
    auto r = parts.texts.push_from(ins->slice, ins->unicode_len, static_cast<std::size_t>(skip));
    if (!r) return base::Err(std::move(r).error());
    if (!t._insert_inner(p + static_cast<std::size_t>(skip), RichtextChunk::new_text(r->first, r->second),
                         IdFull(peer, lam + static_cast<Lamport>(skip), static_cast<Counter>(first + skip)), true)) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    return {};
  }

  if (const auto* del = content.get_if<lo::Delete>()) {
    const lo::DeleteSpan& sp = del->span.span;
    const ID target = del->span.id_start;
    const auto m = static_cast<std::int64_t>(sp.atom_len());
    const std::int64_t start = sp.start();
    // The exclusive end of the target ids has to stay in counter range, as for the op's own ids in
    // check_ids.
    if (target.peer == kUnknownPeer || std::int64_t{target.counter} < 0 ||
        std::int64_t{target.counter} + m > kCounterEnd) {
      return base::Err(bad_op(rich, idx, "targets ids out of range"));
    }
    if (start < 0 || start + m > kPosEnd) return base::Err(bad_op(rich, idx, "deletes past the end"));
    // A negative length means the op's first counter deletes the last target and its counters run
    // backwards over the target ids.
    const bool reversed = sp.signed_len < 0;
    const auto ms = static_cast<std::size_t>(m);
    const auto at = static_cast<std::size_t>(start);
    // Without a shallow root the positions can be used as given. With one they are used just when
    // they still name exactly the target atoms.
    if (!shallow || m == 0 || targets_at(t, at, target, ms)) {
      if (!t.delete_(ID(peer, first), target, at, ms, reversed)) return base::Err(bad_op(rich, idx, "deletes past the end"));
      return {};
    }
    // The positions no longer name the targets: find them by id.
    const std::vector<DeleteTarget> found = find_targets(t, target, ms);
    // Targets that are no longer visible have no piece in found and are passed over.
    if (!reversed) {
      std::size_t deleted = 0;
      for (const DeleteTarget& d : found) {
        const Counter op_c = first + (d.id.counter - target.counter);
        // found was taken before any delete, so the atoms removed so far are subtracted. Pieces at
        // 4 (length 2) and 10 (length 3) are deleted at 4 and then at 8.
        const std::size_t pos = d.pos >= deleted ? d.pos - deleted : 0;
        if (!t.delete_(ID(peer, op_c), d.id, pos, d.len, false)) return base::Err(bad_op(rich, idx, "deletes past the end"));
        deleted += d.len;
      }
    } else {
      // Going from the back leaves the positions of the earlier pieces untouched, so no shift is
      // needed.
      for (std::size_t i = found.size(); i-- > 0;) {
        const DeleteTarget& d = found[i];
        // Maps a piece to its place in the reversed op. With first 100, target 20 and m = 5,
        // counter 100 deletes 24 and 104 deletes 20. The piece 21..23 has off = 5 - (1 + 2) = 2,
        // so it belongs to counters 102 and 103.
        const std::int64_t off = m - (std::int64_t{d.id.counter} - target.counter + static_cast<std::int64_t>(d.len));
        if (!t.delete_(ID(peer, static_cast<Counter>(first + off)), d.id, d.pos, d.len, true)) {
          return base::Err(bad_op(rich, idx, "deletes past the end"));
        }
      }
    }
    return {};
  }

  if (const auto* s = content.get_if<lo::StyleStart>()) {
    std::optional<std::size_t> index;
    // The tracker has seen this op before, so its style may be in the list already. Reusing that
    // entry keeps one index per style and stops the list growing on each replay.
    if (t.applied_vv().clamped(peer) > first) {
      for (std::size_t i = parts.styles.size(); i-- > 0;) {
        const StyleOp& o = parts.styles[i].first;
        if (o.peer == peer && o.cnt == first) {
          index = i;
          break;
        }
      }
    }
    if (!index) {
      // The index is stored in the chunk as a content position, so it must stay below the chunk's
      // limit.
      if (parts.styles.size() >= RichtextChunk::kMaxContentPos) {
        return base::Err(bad_op(rich, idx, "has more styles than a tracker can hold"));
      }
      // The end position is kept beside the op because the StyleEnd op carries none; the end
      // branch reads it from here.
      parts.styles.emplace_back(*style_of(rich, *s, first, lam), s->end);
      index = parts.styles.size() - 1;
    }
    const std::size_t p = clamp(s->start);
    if (!t.insert(IdFull(peer, lam, first), p,
                  RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(*index), AnchorType::Start))) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    return {};
  }

  if (content.get_if<lo::StyleEnd>()) {
    std::optional<std::size_t> index;
    // Searched from the back, where a start that was applied just before its end is found at once.
    for (std::size_t i = parts.styles.size(); i-- > 0;) {
      const StyleOp& o = parts.styles[i].first;
      if (o.peer == peer && std::int64_t{o.cnt} == std::int64_t{first} - 1) {
        index = i;
        break;
      }
    }
    if (!index) {
      // The start never went through this tracker, so the style is read from the log or the
      // shallow root and added to the list.
      auto found = style_for_end_anchor(log, rich);
      if (!found) return base::Err(std::move(found).error());
      if (!*found) return base::Err(MavoError::DecodeError("Unhandled checkout case"));
      if (parts.styles.size() >= RichtextChunk::kMaxContentPos) {
        return base::Err(bad_op(rich, idx, "has more styles than a tracker can hold"));
      }
      parts.styles.push_back(std::move(**found));
      index = parts.styles.size() - 1;
    }
    const std::size_t end = parts.styles[*index].second;
    const std::size_t len = static_cast<std::size_t>(std::max(t.len(), 0));
    // The start anchor now takes one position in front of the end, hence end + 1: end 5 in a
    // tracker of length 9 gives 6. An end at or past the length gives the length, without
    // computing end + 1 on a huge value.
    const std::size_t p = std::min(end < len ? end + 1 : len, len);
    if (!t.insert(IdFull(peer, lam, first), p,
                  RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(*index), AnchorType::End))) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    return {};
  }
  return base::Err(bad_op(rich, idx, "is no text op"));
}

// vv is the version the op is applied at, so the checkout has to come before it.
base::Result<void, MavoError> RichtextRebuildVisitor::visit(const VersionVector& vv, const op::RichOp& op) {
  parts_->tracker->_checkout(vv, false);
  return RichtextDiffCalculator::apply_crdt_op_to_tracker(*log_, *parts_, op);
}

// Seeds from the shallow root when there is one, then replays the container's ops on top, up to
// vv. Seeded text has ids and lengths but no bytes, so parts.texts holds just what the replay
// adds.
base::Result<RichtextCrdtParts, MavoError> RichtextDiffCalculator::build_full_crdt_tracker(ContainerIdx idx,
                                                                                         const oplog::OpLog& log,
                                                                                         const VersionVector& vv) {
  RichtextCrdtParts parts;
  if (log.dag().has_shallow_root()) {
    auto r = seed_tracker_from_shallow_root(idx, log, *parts.tracker, parts.styles, vv);
    if (!r) return base::Err(std::move(r).error());
  }
  // The visitor keeps pointers to parts and log, so both must outlive the replay.
  RichtextRebuildVisitor visitor(parts, log);
  auto r = replay_container_ops_from_empty(idx, log, vv, visitor);
  if (!r) return base::Err(std::move(r).error());
  return parts;
}

void RichtextDiffCalculator::start_tracking(const oplog::OpLog& log, const VersionVector& vv, DiffMode mode) {
  if (mode == DiffMode::Linear) {
    *mode_ = Mode(std::in_place_type<Linear>);
    return;
  }
  // A linear calculator is only ever started again in linear mode; start
  // over rather than trust it.
  if (!std::holds_alternative<Crdt>(*mode_)) *mode_ = Mode(std::in_place_type<Crdt>);
  Crdt& c = std::get<Crdt>(*mode_);
  c.replayed_before_from = false;
  // A tracker that holds the whole history up to vv is right at vv, even
  // below where it was started.
  if (!c.held.covers(vv) && (strictly_less(vv, c.start_vv) || strictly_less(c.parts.tracker->applied_vv(), vv))) {
    // Reached when vv lies before the tracker's start or the tracker lacks ops that vv includes.
    // Clearing seeded makes the next apply_change seed again, with the new start_vv.
    c.parts = RichtextCrdtParts();
    c.start_vv = vv;
    c.seeded = false;
    c.held.restart();
  }
  // A seeded tracker never holds the whole history.
  c.held.start_round(log.dag().has_shallow_root(), vv);
  // An op that comes without a version of its own is applied at whatever version the tracker
  // stands at, so it is put at vv here.
  c.parts.tracker->_checkout(vv, false);
}

// ---- linear mode ----

base::Result<void, MavoError> RichtextDiffCalculator::apply_linear(const oplog::OpLog& log, Linear& l,
                                                                   const op::RichOp& rich) {
  const op::Op& raw = rich.raw_op();
  const ContainerIdx idx = raw.container;
  const auto* list = raw.content.get_if<container::list::InnerListOp>();
  if (!list) return base::Err(bad_op(rich, raw.container, "is no text op"));
  auto ids = check_ids(rich, idx);
  if (!ids) return base::Err(std::move(ids).error());
  std::optional<op::Op> cut_copy;  // only when the op must be cut
  const op::Op& cut = rich.start() == 0 && rich.end() == raw.atom_len() ? raw : cut_copy.emplace(rich.op());
  const auto& content = *cut.content.get_if<container::list::InnerListOp>();
  const IdFull id(rich.peer(), ids->lam, ids->first);
  if (const auto* ins = content.get_if<lo::InsertText>()) {
    if (count_scalars(ins->slice) != ins->unicode_len) {
      return base::Err(MavoError::DecodeError("op unicode_len does not match its text"));
    }
    // Checked in 64 bits, since position and length may each be valid while their sum is not.
    if (std::int64_t{ins->pos} + ins->unicode_len > kPosEnd) return base::Err(bad_op(rich, idx, "inserts past the end"));
    if (ins->unicode_len == 0) BASE_RETURN_OK(base::Result<void, MavoError>);
    // Positions refer to the text as the earlier ops left it, so the ops of a round must come in
    // order with nothing concurrent between them.
    l.delta.insert_value(ins->pos, RichtextStateChunk(TextChunk::new_(ins->slice, id)));
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  if (const auto* del = content.get_if<lo::Delete>()) {
    const lo::DeleteSpan& sp = del->span.span;
    const auto m = static_cast<std::int64_t>(sp.atom_len());
    if (sp.start() < 0 || sp.start() + m > kPosEnd) return base::Err(bad_op(rich, idx, "deletes past the end"));
    // Target ids play no part here: with no concurrent edits the position alone names the atoms.
    if (m > 0) l.delta.delete_(static_cast<std::size_t>(sp.start()), static_cast<std::size_t>(m));
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  if (const auto* s = content.get_if<lo::StyleStart>()) {
    if (std::int64_t{s->start} >= kPosEnd || std::int64_t{s->end} >= kPosEnd) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    auto style = style_of(rich, *s, ids->first, ids->lam);
    // Kept for the StyleEnd that follows, so that both anchors share one StyleOp object.
    l.pending_style = std::pair(style, s->end);
    l.delta.insert_value(s->start, RichtextStateChunk(RichtextStateChunk::Style{style, AnchorType::Start}));
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  if (content.get_if<lo::StyleEnd>()) {
    std::shared_ptr<const StyleOp> style;
    std::size_t end = 0;
    // Consumed on use, so one start cannot serve two ends.
    if (l.pending_style) {
      style = std::move(l.pending_style->first);
      end = l.pending_style->second;
      l.pending_style.reset();
    } else {
      // The start was applied before this delta began; its style comes from the log instead.
      auto found = style_for_end_anchor(log, rich);
      if (!found) return base::Err(std::move(found).error());
      if (!*found) return base::Err(MavoError::DecodeError("Unhandled checkout case"));
      style = std::make_shared<const StyleOp>(std::move((*found)->first));
      end = (*found)->second;
    }
    // A pending style may belong to another op, so its id must be exactly one before this one: an
    // end at counter 8 needs a start at counter 7 of the same peer.
    if (style->peer != rich.peer() || std::int64_t{style->cnt} != std::int64_t{ids->first} - 1) {
      return base::Err(bad_op(rich, idx, "ends a style it does not follow"));
    }
    if (static_cast<std::uint64_t>(end) + 1 >= static_cast<std::uint64_t>(kPosEnd)) {
      return base::Err(bad_op(rich, idx, "inserts past the end"));
    }
    // One further than the stored end because the start anchor already stands before it: a style
    // over 2..5 puts its anchors at 2 and 6.
    l.delta.insert_value(end + 1, RichtextStateChunk(RichtextStateChunk::Style{style, AnchorType::End}));
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  return base::Err(bad_op(rich, idx, "is no text op"));
}

base::Result<void, MavoError> RichtextDiffCalculator::apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                                   const VersionVector* vv) {
  if (auto* l = std::get_if<Linear>(mode_.get())) {
    auto r = apply_linear(log, *l, op);
    // A failed op may leave a partly built delta or a stale pending style, so the mode starts
    // again empty.
    if (!r) *mode_ = Mode(std::in_place_type<Linear>);
    return r;
  }
  Crdt& c = std::get<Crdt>(*mode_);
  auto fail = [&](MavoError e) -> base::Result<void, MavoError> {
    // The tracker may hold part of a rejected op: start over next time.
    *mode_ = Mode(std::in_place_type<Crdt>);
    return base::Err(std::move(e));
  };
  // Seeding waits until here because start_tracking is not told the container. It must come before
  // the checkout and the first op, since it replaces the tracker.
  if (!c.seeded && log.dag().has_shallow_root()) {
    auto r = seed_tracker_from_shallow_root(op.raw_op().container, log, *c.parts.tracker, c.parts.styles,
                                            c.start_vv);
    if (!r) return fail(std::move(r).error());
    // Seeded spans refer to no stored text, and ranges of the replaced tracker no longer matter.
    c.parts.texts.clear();
    c.seeded = true;
  }
  // A null vv means the op follows directly on the tracker's present version.
  if (vv) c.parts.tracker->_checkout(*vv, false);
  auto r = apply_crdt_op_to_tracker(log, c.parts, op);
  if (!r) return fail(std::move(r).error());
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// ---- the diff ----

namespace {

// Builds the output delta item by item. Text bytes come from parts.texts where the tracker has
// them and from the history otherwise. It keeps references to log and parts, which must outlive it
// and stay unchanged, since item chunks index into them.
class DeltaBuilder {
 public:
  DeltaBuilder(ContainerIdx idx, oplog::OpLog& log, const RichtextCrdtParts& parts)
      : idx_(idx), log_(log), parts_(parts), shared_(parts.styles.size()) {}

  base::Result<void, MavoError> push(const CrdtRopeDelta& item) {
    if (const auto* r = std::get_if<CrdtRopeDelta::Retain>(&item.v)) {
      delta_.push_retain(r->len, mavo_delta::EmptyAttr());
      return {};
    }
    if (const auto* d = std::get_if<CrdtRopeDelta::Delete>(&item.v)) {
      delta_.push_delete(d->len);
      return {};
    }
    const auto& ins = std::get<CrdtRopeDelta::Insert>(item.v);
    const RichtextChunk& ch = ins.chunk;
    // For anchors, start holds a marker and end the index into styles; for text the two are a
    // range in texts.
    if (ch.start == RichtextChunk::kStartAnchor || ch.start == RichtextChunk::kEndAnchor) {
      BASE_ASSERT(ch.end < parts_.styles.size(), "internal error: a style anchor outside the styles");
      // Both anchors of one style share one op.
      auto& s = shared_[ch.end];
      if (!s) s = std::make_shared<const StyleOp>(parts_.styles[ch.end].first);
      delta_.push_insert(RichtextStateChunk(RichtextStateChunk::Style{
          s, ch.start == RichtextChunk::kStartAnchor ? AnchorType::Start : AnchorType::End}));
      return {};
    }
    if (ch.is_text()) {
      BASE_ASSERT(ins.lamport.has_value(), "assertion failed: a text insert has a lamport");
      // One text range may be stored in several slices. k is a slice's offset from the start of
      // the range, so an insert at counter 30 with slices of 4 and 3 scalars gives ids 30 and 34.
      parts_.texts.for_each_slice(ch.start, ch.end, [&](const base::BytesSlice& bytes, std::uint32_t k) {
        delta_.push_insert(RichtextStateChunk(TextChunk::new_(
            bytes, IdFull(ins.id.peer, *ins.lamport + k, ins.id.counter + static_cast<Counter>(k)))));
      });
      return {};
    }
    // For an unknown chunk, end holds its length.
    if (ch.is_unknown()) return push_unknown(ins.id, ch.end);
    base::panic("internal error: a move anchor in a text tracker");
  }

  delta::RichtextChunkRope take() { return std::move(delta_); }

 private:
  // Text whose bytes the tracker does not hold: from the shallow root below
  // it, from the change store after it.
  base::Result<void, MavoError> push_unknown(ID id, std::uint32_t n) {
    // Atoms of the reserved peer have no op behind them, so there is no place to read their bytes
    // from.
    if (id.peer == kUnknownPeer) {
      return base::Err(MavoError::DecodeError(
          fmt::format("text {} shows content that is in no op", idx_.debug_string())));
    }
    std::int64_t c = id.counter;
    const std::int64_t end = c + n;
    // v is the peer's first counter after the shallow root. For counters 5..15 and v = 8, 5..8 is
    // read from the history cache and 8..15 from the change store. If v is at or past the end, the
    // second step is skipped.
    const std::int64_t v = VersionVector(log_.dag().shallow_root_vv()).clamped(id.peer);
    if (c < v) {
      std::vector<RichtextStateChunk> chunks;
      with_cache(log_, [&](history_cache::ContainerHistoryCache& cache) {
        chunks = cache.find_text_chunks_in(
            idx_, IdSpan(id.peer, static_cast<Counter>(c), static_cast<Counter>(std::min(end, v))));
      });
      for (RichtextStateChunk& k : chunks) delta_.push_insert(std::move(k));
      c = v;
    }
    if (c >= end) return {};
    auto blocks = log_.change_store().iter_blocks_inner(
        IdSpan(id.peer, static_cast<Counter>(c), static_cast<Counter>(end)), true);
    if (!blocks) return base::Err(std::move(blocks).error());
    for (const auto& b : *blocks) {
      for (std::size_t i = b.start; i < b.end; ++i) {
        // The iterator is bounded by c and end, so ops reaching over either limit come out cut to
        // the wanted part.
        op::RichOpBlockIter it(b.block, i, static_cast<Counter>(c), static_cast<Counter>(end));
        while (auto rich = it.next()) {
          if (rich->raw_op().container != idx_) continue;
          const op::Op cut = rich->op();
          const auto* list = cut.content.get_if<container::list::InnerListOp>();
          const auto* text = list ? list->get_if<lo::InsertText>() : nullptr;
          // A tracker id that leads to anything but inserted text means the history contradicts
          // itself, which is reported as a decode error.
          if (!text) {
            return base::Err(MavoError::DecodeError(
                fmt::format("text {} shows {} of an op that inserts no text", idx_.debug_string(), cut.counter)));
          }
          // Counter and lamport both move forward by the cut's start, so the chunk's id is that of
          // its first remaining scalar.
          delta_.push_insert(RichtextStateChunk(TextChunk::new_(
              text->slice, IdFull(id.peer, rich->lamport() + static_cast<Lamport>(rich->start()),
                                  rich->raw_op().counter + static_cast<Counter>(rich->start())))));
        }
      }
    }
    return {};
  }

  ContainerIdx idx_;
  oplog::OpLog& log_;
  const RichtextCrdtParts& parts_;
  std::vector<std::shared_ptr<const StyleOp>> shared_;
  delta::RichtextChunkRope delta_;
};

// `advance` leaves the tracker at "to" rather than at "from".
base::Result<delta::RichtextChunkRope, MavoError> diff_of(ContainerIdx idx, oplog::OpLog& log, RichtextCrdtParts& parts,
                                                           const DiffCalcVersionInfo& info, bool advance = false) {
  // Holds the list returned by diff, because items is just a reference to it.
  std::vector<CrdtRopeDelta> fresh;
  const std::vector<CrdtRopeDelta>& items =
      advance ? parts.tracker->diff_to(info.from_vv, info.to_vv) : (fresh = parts.tracker->diff(info.from_vv, info.to_vv));
  DeltaBuilder b(idx, log, parts);
  for (const CrdtRopeDelta& item : items) {
    auto r = b.push(item);
    if (!r) return base::Err(std::move(r).error());
  }
  return b.take();
}

}  // namespace

base::Result<delta::RichtextChunkRope, MavoError> RichtextDiffCalculator::tracker_diff(ContainerIdx idx,
                                                                                     oplog::OpLog& log,
                                                                                     RichtextCrdtParts& parts,
                                                                                     const DiffCalcVersionInfo& info) {
  // A kept tracker goes on from "to": the next import starts there.
  return diff_of(idx, log, parts, info, true);
}

// Linear mode hands over the collected delta and ignores info. Crdt mode asks the kept tracker if
// it can answer, and otherwise builds a full one, which then replaces it.
CalcResult RichtextDiffCalculator::calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                                                  const OnNewContainer&) {
  if (auto* l = std::get_if<Linear>(mode_.get())) {
    delta::RichtextChunkRope d = std::move(l->delta);
    // The moved-from rope is replaced so that the next round starts from an empty delta.
    l->delta = delta::RichtextChunkRope();
    return std::pair(event::InternalDiff::RichtextRaw(std::move(d)), DiffMode::Linear);
  }
  Crdt& c = std::get<Crdt>(*mode_);
  bool backward = false;
  // True when from has ops that to lacks: from 5 and to 3 for one peer is backward, from 3 and to
  // 5 is not.
  for (const auto& [peer, f] : info.from_vv) {
    if (f > 0 && f > info.to_vv.clamped(peer)) backward = true;
  }
  // A tracker holding the whole history up to both is right at both.
  const bool exact = c.held.holds_both(info);
  // A tracker with partial history serves forward moves alone, and just when the replay base is
  // critical or equals from. With a shallow root the kept tracker is not used for the diff, and a
  // full one is built.
  const bool serves = (exact || (!backward && (info.replay_base_is_critical || info.replay_base_vv == info.from_vv))) &&
                      !log.dag().has_shallow_root();
  auto fail = [&](MavoError e) -> CalcResult {
    *mode_ = Mode(std::in_place_type<Crdt>);
    return base::Err(std::move(e));
  };
  if (serves) {
    auto d = diff_of(idx, log, c.parts, info);
    if (!d) return fail(std::move(d).error());
    return std::pair(event::InternalDiff::RichtextRaw(std::move(*d)), DiffMode::Checkout);
  }
  // The rebuilt tracker has to contain both versions, so each peer gets the larger counter: {A:5,
  // B:2} and {A:3, C:4} merge to {A:5, B:2, C:4}.
  VersionVector merged = info.from_vv;
  for (const auto& [peer, t] : info.to_vv) {
    if (t > 0) merged.insert(peer, std::max(merged.clamped(peer), t));
  }
  auto fresh = build_full_crdt_tracker(idx, log, merged);
  if (!fresh) return fail(std::move(fresh).error());
  auto d = diff_of(idx, log, *fresh, info);
  if (!d) return fail(std::move(d).error());
  // Kept only after the diff succeeded, so a failed rebuild is not carried into the next round.
  c.parts = std::move(*fresh);
  c.held.rebuilt(log.dag().has_shallow_root(), std::move(merged));
  return std::pair(event::InternalDiff::RichtextRaw(std::move(*d)), DiffMode::Checkout);
}

// Drops linear leftovers, so a start without an end cannot pair with an end of a later round. A
// Crdt tracker stays, because start_tracking may go on with it.
void RichtextDiffCalculator::finish_this_round() {
  if (auto* l = std::get_if<Linear>(mode_.get())) {
    l->delta = delta::RichtextChunkRope();
    l->pending_style.reset();
  }
}

}  // namespace mavo_internal::diff_calc
