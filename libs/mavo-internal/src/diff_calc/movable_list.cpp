/*
 * Computes movable-list diffs from two kinds of state: a list tracker that knows the order of
 * positions, and a table of elements with their latest position and value. apply_change feeds each
 * op to both, and calculate_diff joins the tracker's position delta with the elements. In Checkout
 * and Import modes the elements are resolved from the history cache at both versions; in other
 * modes the gathered table is handed out. A separate map leads from a move's id to the element it
 * moved. When apply_change or calculate_diff fails, tracker, table and map are dropped together,
 * so no half-applied state is carried on.
 */
#include "mavo_internal/diff_calc/movable_list.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/history_cache/oplog_history.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc {

using container::richtext::fugue_span::kUnknownPeer;
using delta::ElementDelta;
using mavo_common::CompactIdLp;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::IdLp;
using mavo_common::Lamport;
using mavo_common::MavoError;
using mavo_common::MavoValue;
using version::VersionVector;
namespace lo = container::list::list_op;

namespace {

constexpr std::int64_t kCounterEnd = INT32_MAX;  // ids stay below it
constexpr std::int64_t kLamportEnd = CompactIdLp::kReservedLamport;

MavoError bad_op(const op::RichOp& op, ContainerIdx idx, const std::string& why) {
  return MavoError::DecodeError(fmt::format("movable list op {} of {} {}",
                                            ID(op.peer(), op.raw_op().counter).to_string(), idx.debug_string(), why));
}

// (lamport, peer) order of competing moves and sets; an equal pair is the
// same op again and replaces.
bool wins(IdLp candidate, IdLp held) { return !(candidate < held); }

sync::Mutex<std::unique_ptr<oplog::HistoryCacheHooks>>& history_of(const oplog::OpLog& log) {
  return log.history_cache();
}

// Runs f under the history lock, after the missing caches are built. The references passed to f
// must not outlive the call, and f has to return a Result because a log without this kind of cache
// is reported as an error.
template <class F>
auto with_checkout_cache(const oplog::OpLog& log, F&& f) -> decltype(f(std::declval<history_cache::ForCheckout&>(),
                                                                       std::declval<history_cache::StoredHistory&>())) {
  auto g = history_of(log).lock();
  auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(g->get());
  if (!real) return base::Err(MavoError::Unknown("the op log has no history cache for movable-list diffs"));
  history_cache::ContainerHistoryCache& cache = real->cache();
  cache.build_missing_caches();
  history_cache::ForCheckout* checkout = cache.checkout_cache();
  BASE_ASSERT(checkout != nullptr, "internal error: the checkout cache exists once built");
  history_cache::OpLogStoredHistory history(log);
  return f(*checkout, history);
}

// The op's atoms, first counter and lamport, checked against what the
// tracker and the element table can hold.
struct Atoms {
  Counter counter = 0;
  Lamport lamport = 0;
};

// Takes the atom range from the rich op and only the kind and element id from content, so callers
// may pass either the cut or the whole content.
base::Result<Atoms, MavoError> check_op(const op::RichOp& rich, const lo::InnerListOp& content, ContainerIdx idx) {
  if (rich.peer() == kUnknownPeer) return base::Err(bad_op(rich, idx, "uses the reserved peer"));
  // Summed in 64 bits so that an overflow is seen instead of wrapping: counter 2147483640 with 10
  // atoms reaches 2147483650 and is refused.
  const std::int64_t s = std::int64_t{rich.raw_op().counter} + static_cast<std::int64_t>(rich.start());
  const auto n = static_cast<std::int64_t>(rich.end() - rich.start());
  if (s < 0 || s + n > kCounterEnd) return base::Err(bad_op(rich, idx, "has counters out of range"));
  const std::int64_t l = std::int64_t{rich.lamport()} + static_cast<std::int64_t>(rich.start());
  // Inserts and moves use up lamports l to l + n - 1, so the sum may equal the reserved value but
  // not pass it. For deletes and sets only the start is checked.
  const bool places = content.get_if<lo::Insert>() || content.get_if<lo::Move>();
  // Every insert or move atom is an element or a position with a compact id.
  if (l + (places ? n : 0) > kLamportEnd) return base::Err(bad_op(rich, idx, "reaches the reserved lamport"));
  const IdLp* elem = nullptr;
  if (const auto* mv = content.get_if<lo::Move>()) elem = &mv->elem_id;
  if (const auto* set = content.get_if<lo::Set>()) elem = &set->elem_id;
  // apply_change builds table keys from these ids, so a reserved lamport or peer has to be refused
  // before that.
  if (elem && (elem->lamport == CompactIdLp::kReservedLamport || elem->peer == kUnknownPeer)) {
    return base::Err(bad_op(rich, idx, "names an element no insert can have made"));
  }
  return Atoms{static_cast<Counter>(s), static_cast<Lamport>(l)};
}

// Text ops and other kinds can only come from damaged or crafted history.
bool is_movable_list_op(const lo::InnerListOp& c) {
  return c.get_if<lo::Insert>() || c.get_if<lo::Delete>() || c.get_if<lo::Move>() || c.get_if<lo::Set>();
}

}  // namespace

MovableListDiffCalculator::MovableListDiffCalculator()
    : list_calc_(std::make_unique<ListDiffCalculator>()), inner_(std::make_unique<Inner>()) {}

// The new list calculator brings its own empty tracker and held history, so nothing claims to
// cover versions that were dropped. The mode is kept.
void MovableListDiffCalculator::drop_tracker() {
  list_calc_ = std::make_unique<ListDiffCalculator>();
  inner_->element_deltas.clear();
  inner_->move_id_to_elem_id.clear();
}

void MovableListDiffCalculator::start_tracking(const oplog::OpLog& log, const VersionVector& vv, DiffMode mode) {
  list_calc_->start_tracking(log, vv, mode);
  // This copy of the mode decides whether apply_change looks up a move's source in the history
  // (Checkout only) and whether calculate_diff resolves elements from it (Checkout and Import).
  inner_->mode = mode;
}

base::Result<void, MavoError> MovableListDiffCalculator::apply_change(const oplog::OpLog& log, const op::RichOp& rich,
                                                                      const VersionVector* vv) {
  const op::Op& raw = rich.raw_op();
  const auto* list = raw.content.get_if<container::list::InnerListOp>();
  if (!list || !is_movable_list_op(*list)) {
    drop_tracker();
    return base::Err(bad_op(rich, raw.container, "is no movable-list op"));
  }
  std::optional<op::Op> cut_copy;  // only when the op must be cut
  // cut refers either to the stored op or to cut_copy, which therefore has to live as long as
  // content is used. Cutting makes slice index 0 line up with the lamport from check_op, which
  // already includes the start.
  const op::Op& cut = rich.start() == 0 && rich.end() == raw.atom_len() ? raw : cut_copy.emplace(rich.op());
  const auto& content = *cut.content.get_if<container::list::InnerListOp>();
  auto atoms = check_op(rich, content, raw.container);
  if (!atoms) {
    drop_tracker();
    return base::Err(std::move(atoms).error());
  }
  const mavo_common::PeerID p = rich.peer();
  const Lamport L = atoms->lamport;
  auto& table = inner_->element_deltas;
  if (const auto* ins = content.get_if<lo::Insert>()) {
    // Each inserted atom is a new element whose id, first position and value id are the same:
    // three values at lamport 20 make elements 20, 21 and 22.
    for (std::size_t i = 0; i < ins->slice.len(); ++i) {
      const IdLp e(p, L + static_cast<Lamport>(i));
      table.insert_or_assign(CompactIdLp::new_(e.peer, e.lamport), ElementDelta{e, ins->slice.at(i), true, e});
    }
  } else if (const auto* mv = content.get_if<lo::Move>()) {
    const IdLp moved(p, L);
    // If the element has no entry yet, the move creates one with a position but no value. An
    // existing entry keeps its value, and its position changes only if it has none or this move
    // wins.
    auto [it, fresh] = table.try_emplace(CompactIdLp::new_(mv->elem_id.peer, mv->elem_id.lamport),
                                         ElementDelta{moved, MavoValue(), false, std::nullopt});
    if (!fresh) {
      ElementDelta& d = it.value();
      if (!d.pos || wins(moved, *d.pos)) d.pos = moved;
    }
  } else if (const auto* set = content.get_if<lo::Set>()) {
    const IdLp by(p, L);
    // The mirror case of a move: a new entry gets a value but no position, so a later move can
    // still fill that in.
    auto [it, fresh] = table.try_emplace(CompactIdLp::new_(set->elem_id.peer, set->elem_id.lamport),
                                         ElementDelta{std::nullopt, set->value, true, by});
    if (!fresh) {
      ElementDelta& d = it.value();
      if (!d.value_id || wins(by, *d.value_id)) {
        d.value_id = by;
        d.value = set->value;
        // An entry made by a move would otherwise show the new value as a plain move.
        d.value_updated = true;
      }
    }
  }
  ListTracker& t = list_calc_->tracker();
  // The tracker must stand at the version the op was made on, or its positions would be read
  // against another order. Without a vv it stays where it is.
  if (vv) t.tracker._checkout(*vv, false);
  auto r = apply_op_to_tracker(t, inner_->move_id_to_elem_id, log, rich, inner_->mode == DiffMode::Checkout);
  if (!r) drop_tracker();
  return r;
}

// Works only on the tracker and map it is given, which lets a rebuild fill a fresh pair while the
// held state stays untouched.
base::Result<void, MavoError> MovableListDiffCalculator::apply_op_to_tracker(ListTracker& t, MoveIdToElemId& moves,
                                                                             const oplog::OpLog& log,
                                                                             const op::RichOp& rich, bool use_history) {
  const op::Op& raw = rich.raw_op();
  const auto* list = raw.content.get_if<container::list::InnerListOp>();
  if (!list || !is_movable_list_op(*list)) return base::Err(bad_op(rich, raw.container, "is no movable-list op"));
  if (list->get_if<lo::Insert>() || list->get_if<lo::Delete>()) return t.apply_op(rich, raw.container);
  const auto* mv = list->get_if<lo::Move>();
  if (!mv) return {};  // sets leave the order alone
  auto atoms = check_op(rich, *list, raw.container);
  if (!atoms) return base::Err(std::move(atoms).error());
  const mavo_common::PeerID p = rich.peer();
  const Counter c = atoms->counter;
  // Recorded ahead of the early return below, so calculate_diff can find the element even for a
  // move the tracker already covers.
  moves.insert_or_assign(ID(p, c), mv->elem_id);
  auto& tr = t.tracker;
  // A version entry counts ops: 8 covers counters 0 to 7, so a move at counter 7 is skipped and
  // one at 8 is applied.
  if (tr.current_vv().clamped(p) > c) return {};
  std::optional<ID> target;
  // A move the tracker integrated before is only made visible again.
  if (use_history && !(tr.applied_vv().clamped(p) > c)) {
    auto pos = with_checkout_cache(log, [&](history_cache::ForCheckout& cache, history_cache::StoredHistory& h) {
      // Asks for the element's position at the tracker's current version, which is the state just
      // before this move. The checkout done by the callers must therefore come first.
      return cache.movable_list.last_pos(mv->elem_id, tr.current_vv(), 0xFFFFFFFFu, h);
    });
    if (!pos) return base::Err(std::move(pos).error());
    // The outer result tells whether the lookup worked, the inner one whether a position exists. A
    // move needs both.
    if (!*pos) return base::Err(bad_op(rich, raw.container, "moved element should have a visible source position"));
    target = (*pos)->id();
  }
  if (!tr.move_item(IdFull(p, atoms->lamport, c), target, mv->from, mv->to)) {
    return base::Err(bad_op(rich, raw.container, "moves past the end"));
  }
  return {};
}

// Unlike apply_change, a replay looks up the source of moves in the history whatever the mode, and
// leaves the element table alone.
base::Result<void, MavoError> MovableListRebuildVisitor::visit(const VersionVector& vv, const op::RichOp& op) {
  t_->tracker._checkout(vv, false);
  return MovableListDiffCalculator::apply_op_to_tracker(*t_, *moves_, *log_, op, true);
}

base::Result<void, MavoError> MovableListDiffCalculator::rebuild_full_tracker(ContainerIdx idx, const oplog::OpLog& log,
                                                                              const VersionVector& vv) {
  // Built in locals and swapped in only after the whole replay succeeded. Tracker, held history
  // and move map are then replaced together, as they must describe the same version.
  ListTracker fresh;
  MoveIdToElemId moves;
  MovableListRebuildVisitor visitor(fresh, moves, log);
  auto r = replay_container_ops_from_empty(idx, log, vv, visitor);
  if (!r) return r;
  list_calc_->tracker() = std::move(fresh);
  list_calc_->held_history().rebuilt(log.dag().has_shallow_root(), vv);
  inner_->move_id_to_elem_id = std::move(moves);
  return {};
}

CalcResult MovableListDiffCalculator::calculate_diff(ContainerIdx idx, oplog::OpLog& log,
                                                     const DiffCalcVersionInfo& info,
                                                     const OnNewContainer& on_new_container) {
  auto failed = [&](MavoError e) -> CalcResult {
    drop_tracker();
    return base::Err(std::move(e));
  };
  const bool included = le(info.from_vv, info.to_vv);
  // A rebuild is needed when the tracker doesn't hold both versions and the ops fed this round
  // can't stand in for them: the old version isn't contained in the new one, the replay began
  // elsewhere than at the old version, or the list calculator replayed ops before it.
  if (!list_calc_->held_history().holds_both(info) &&
      (!included || info.replay_base_vv != info.from_vv || list_calc_->replayed_before_from())) {
    // The tracker has to cover both ends: {A:5, B:1} and {A:3, B:4} merge to {A:5, B:4}.
    VersionVector merged = info.from_vv;
    merged.merge(info.to_vv);
    auto r = rebuild_full_tracker(idx, log, merged);
    if (!r) return failed(std::move(r).error());
  }
  // The positions' values are not read: the callback has nothing to report.
  auto raw = list_calc_->calculate_diff(idx, log, info, [](const mavo_common::ContainerID&) {});
  if (!raw) return failed(std::move(raw).error());
  event::ListRawDelta& positions = *raw->first.as_list_raw();

  const DiffMode mode = inner_->mode;
  const bool resolve = mode == DiffMode::Checkout || mode == DiffMode::Import;
  base::HashMap<CompactIdLp, ElementDelta> elements;
  if (resolve) {
    // Only the keys matter here; position and value are looked up further down.
    for (const auto& [e, d] : inner_->element_deltas) elements.insert_or_assign(e, ElementDelta{});
  } else {
    elements = std::move(inner_->element_deltas);
    inner_->element_deltas.clear();
  }

  delta::MovableListInnerDelta out;
  for (auto& item : positions.vec) {
    if (const auto* r = item.as_retain()) {
      out.list.retain(r->retain);
      continue;
    }
    if (const auto* d = item.as_delete()) {
      out.list.delete_(d->delete_);
      continue;
    }
    const op::SliceWithId& s = item.as_insert()->insert;
    for (std::size_t j = 0; j < s.len(); ++j) {
      // Counter and lamport advance together within a run, so item j has both raised by j.
      const IdFull pos(s.id.peer, s.id.lamport + static_cast<Lamport>(j), s.id.counter + static_cast<Counter>(j));
      out.list.insert(delta::seq::IdFullVec{pos});  // runs merge into one insert
      if (!resolve) continue;
      std::optional<CompactIdLp> elem;
      // The element behind a position is found in this order: the move that made the position, the
      // element id carried by the slice, and last the position's own id, which is right for an
      // insert because element and first position share it.
      if (auto m = inner_->move_id_to_elem_id.find(pos.id()); m != inner_->move_id_to_elem_id.end()) {
        elem = CompactIdLp::try_from(m->second);
      } else if (s.elem_id) {
        elem = s.elem_id;
      } else {
        elem = CompactIdLp::try_from(pos.idlp());
      }
      if (!elem) {
        return failed(MavoError::DecodeError(
            fmt::format("movable list {} places {} without a compact element id", idx.debug_string(),
                        pos.id().to_string())));
      }
      // An element can come into view without an op in the table, so it is added here to be
      // resolved too. For a key already present this changes nothing.
      elements.insert_or_assign(*elem, ElementDelta{});
    }
  }

  if (resolve) {
    auto r = with_checkout_cache(log, [&](history_cache::ForCheckout& cache,
                                          history_cache::StoredHistory& h) -> base::Result<void, MavoError> {
      // Collected in a second map because elements is being iterated, and because elements without
      // a target position must drop out.
      base::HashMap<CompactIdLp, ElementDelta> resolved;
      for (const auto& [e, unused] : elements) {
        const IdLp m = e.to_id_lp();
        auto to_pos = cache.movable_list.last_pos(m, info.to_vv, 0xFFFFFFFFu, h);
        if (!to_pos) return base::Err(std::move(to_pos).error());
        // Such an element has nothing to show at the target, so it gets no entry.
        if (!*to_pos) continue;  // no position at the target version
        auto to_val = cache.movable_list.last_value(m, info.to_vv, 0xFFFFFFFFu, h);
        if (!to_val) return base::Err(std::move(to_val).error());
        if (!*to_val) {
          return base::Err(MavoError::DecodeError(
              fmt::format("movable list element {} has a position but no value", m.to_string())));
        }
        auto from_pos = cache.movable_list.last_pos(m, info.from_vv, 0xFFFFFFFFu, h);
        if (!from_pos) return base::Err(std::move(from_pos).error());
        auto from_val = cache.movable_list.last_value(m, info.from_vv, 0xFFFFFFFFu, h);
        if (!from_val) return base::Err(std::move(from_val).error());
        ElementDelta d{(*to_pos)->idlp(), (*to_val)->first, true, (*to_val)->second};
        // An element known at the old version counts as updated only if the value itself differs:
        // setting 5 over 5 gives a new value id but no update. One with neither position nor value
        // there stays marked as updated.
        if (*from_pos || *from_val) {
          if (!*from_val) {
            return base::Err(MavoError::DecodeError(
                fmt::format("movable list element {} had a position but no value", m.to_string())));
          }
          d.value_updated = !((*from_val)->first == d.value);
        }
        resolved.insert_or_assign(e, std::move(d));
      }
      elements = std::move(resolved);
      return {};
    });
    if (!r) return failed(std::move(r).error());
  }
  // A new or changed value that is a container brings that child into view.
  for (const auto& [e, d] : elements) {
    // Entries made by a move alone have no value id and are skipped, as are values that didn't
    // change.
    if (!d.value_updated || !d.value_id) continue;
    if (const auto* child = d.value.as_container()) on_new_container(*child);
  }
  out.elements = std::move(elements);
  return std::pair(event::InternalDiff::MovableList(std::move(out)), mode);
}

}  // namespace mavo_internal::diff_calc
