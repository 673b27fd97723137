/*
 * Finds which movable-list elements each span of ops touched, and photographs the lists before and
 * after those spans so that the spans can be reversed later. The scope pass reads the op log and
 * gives a touched set per list and span, plus a union over the spans. The captures then read
 * whatever version the document stands at, so the caller must check out the right one first. The
 * before side also starts searches for untouched neighbours, which are finished against the latest
 * version once it is available. Ids recorded here are the old ones; the remap functions lead from
 * them to re-created elements and containers.
 */
#include "mavo_internal/undo/movable_list.h"

#include <algorithm>

#include "mavo_internal/oplog.h"

namespace mavo_internal::undo::movable_list {

namespace {

using state::movable_list_state::ListIndexKind;
namespace lo = container::list::list_op;

// Gives scope_of something lasting to refer to when a list has no entry.
const Scope kEmptyScope;

// The reference points into the map or at the shared empty scope, so it must not outlive the map's
// entry.
const Scope& scope_of(const ScopeMap& map, const ContainerID& id) {
  auto it = map.find(id);
  return it == map.end() ? kEmptyScope : it->second;
}

// Once full is set it stays set: a scope whose ids could not all be worked out makes the merged
// one full too.
void merge_scope(Scope& into, const Scope& from) {
  for (CompactIdLp id : from.ids) into.ids.insert(id);
  into.full = into.full || from.full;
}

void sort_by_index(std::vector<Element>& elements) {
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Element& a, const Element& b) { return a.index < b.index; });
}

// One pass of a search: collects up to `limit` neighbours outside the union
// scope, passing over the touched ones, then doubles the budget.
void run_pass(AnchorSearch& s, const MovableListState& list, const Scope& union_scope) {
  // Signed, so that a leftward walk can step to -1 and end the loop instead of wrapping round.
  const auto len = static_cast<std::int64_t>(list.len());
  std::size_t count = 0;
  std::int64_t pos = s.next;
  while (pos >= 0 && pos < len) {
    // Advanced before the element is tested, so that after the break below the next pass resumes
    // beyond the element just taken and does not collect it twice.
    s.next = pos + s.step;
    if (auto e = element_at(list, static_cast<std::size_t>(pos)); e && !union_scope.ids.contains(e->id)) {
      s.found.push_back(std::move(*e));
      if (++count >= s.limit) break;
    }
    pos = s.next;
  }
  // With 5 elements and a step of 1, taking index 3 leaves next at 4 and the search open; taking
  // index 4 leaves next at 5 and ends it.
  s.exhausted = s.next < 0 || s.next >= len;
  // The growing budget keeps the number of passes low, since each further pass costs
  // complete_anchors two checkouts.
  s.limit *= 2;
  s.resolved = false;
}

// The element ids one op of a movable list touched.
void add_touched(const oplog::OpLog& oplog, const op::Op& op, mavo_common::PeerID peer, mavo_common::Lamport lamport,
                 Scope& scope) {
  const auto* list_op = op.content.get_if<container::list::InnerListOp>();
  if (!list_op) return;
  if (const auto* ins = list_op->get_if<lo::Insert>()) {
    // An inserted element is named by its peer and its own lamport: three values inserted at
    // lamport 10 give the ids 10, 11 and 12.
    for (std::size_t k = 0; k < ins->slice.len(); ++k) {
      if (auto id = CompactIdLp::try_from(IdLp(peer, lamport + static_cast<mavo_common::Lamport>(k)))) {
        scope.ids.insert(*id);
      }
    }
  } else if (const auto* mv = list_op->get_if<lo::Move>()) {
    if (auto id = CompactIdLp::try_from(mv->elem_id)) scope.ids.insert(*id);
  } else if (const auto* set = list_op->get_if<lo::Set>()) {
    if (auto id = CompactIdLp::try_from(set->elem_id)) scope.ids.insert(*id);
  } else if (const auto* del = list_op->get_if<lo::Delete>()) {
    // A delete names the positions it removed, not the elements, so each position is traced back
    // to the op that made it.
    const mavo_common::ID start = del->span.id_start;
    const std::uint64_t n = del->span.atom_len();
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::int64_t c = static_cast<std::int64_t>(start.counter) + static_cast<std::int64_t>(k);
      // A counter past the 32-bit range cannot be looked up, so the scope turns full and the
      // captures take the whole list.
      if (c > INT32_MAX) {
        scope.full = true;
        break;
      }
      const mavo_common::ID at(start.peer, static_cast<mavo_common::Counter>(c));
      // The deleted position was made by an insert or by a move.
      std::optional<CompactIdLp> elem;
      bool known = false;
      if (auto change = oplog.change_store().get_change(at)) {
        if (auto pos = change->get_op_with_counter(at.counter)) {
          const auto* made_by = pos->op().content.get_if<container::list::InnerListOp>();
          // A position made by a move belongs to the element that was moved, whose id the move
          // carries. One made otherwise has the id formed from the peer and lamport at that
          // counter.
          if (const auto* moved = made_by ? made_by->get_if<lo::Move>() : nullptr) {
            elem = CompactIdLp::try_from(moved->elem_id);
            known = true;
          } else if (auto lp = oplog.get_lamport_at(at)) {
            elem = CompactIdLp::try_from(IdLp(at.peer, *lp));
            known = true;
          }
        }
      }
      // An op that cannot be found leaves the element unknown. Marking the scope full trades a
      // larger capture for not losing a touched element.
      if (!known) {
        scope.full = true;
      } else if (elem) {
        scope.ids.insert(*elem);
      }
    }
  }
}

}  // namespace

// Gives nothing both for an unknown id and for an element that is no longer visible, so callers
// also use it as a test of visibility.
std::optional<Element> read_element(const MovableListState& list, CompactIdLp id) {
  const auto& elements = list.inner().elements();
  auto it = elements.find(id);
  if (it == elements.end()) return std::nullopt;
  auto index = list.inner().get_list_item_index(it->second.pos, ListIndexKind::User);
  if (!index) return std::nullopt;
  // A dead position counts the visible ones before it: the element found
  // there is another one.
  auto at = list.get_elem_at_given_pos(*index, ListIndexKind::User);
  // For example, a dead position with two visible elements before it yields index 2, where a
  // different live element stands; comparing ids rejects that one.
  if (!at || !(at->first == id)) return std::nullopt;
  return Element{at->second->value, id, *index, at->second->pos, at->second->value_id};
}

std::optional<Element> element_at(const MovableListState& list, std::size_t index) {
  auto at = list.get_elem_at_given_pos(index, ListIndexKind::User);
  if (!at) return std::nullopt;
  return Element{at->second->value, at->first, index, at->second->pos, at->second->value_id};
}

// Follows the whole chain: with A to B and B to C, A gives C, and an id without an entry gives
// itself. The map must hold no cycle, or the loop would not end.
ContainerID remap(const ContainerID& id, const ContainerRemap& map) {
  ContainerID cur = id;
  for (auto it = map.find(cur); it != map.end(); it = map.find(cur)) cur = it->second;
  return cur;
}

CompactIdLp remap(CompactIdLp id, const ElementRemap& map) {
  CompactIdLp cur = id;
  for (auto it = map.find(cur); it != map.end(); it = map.find(cur)) cur = it->second;
  return cur;
}

// Takes the visible list whole, numbering the elements as they are visited. Every id lands in ids,
// so each element counts as possibly touched, and complete tells prepare to compare against a
// whole list again.
Snapshot Snapshot::capture(UndoDoc& doc, const ContainerID& list) {
  Snapshot out;
  out.complete = true;
  doc.with_list(list, [&](bool reachable, const MovableListState* state) {
    out.reachable = reachable;
    if (!state) return;
    std::size_t index = 0;
    state->iter_with_last_move_id_and_elem_id(
        [&](CompactIdLp id, const mavo_common::IdFull& item, const state::movable_list_state::Element& e) {
          out.elements.push_back(Element{e.value, id, index++, item.idlp(), e.value_id});
          out.ids.insert(id);
        });
  });
  return out;
}

Snapshot Snapshot::capture_span(UndoDoc& doc, const ContainerID& list, const Scope& span_scope,
                                const Scope& union_scope, bool with_anchors) {
  // A full scope has no usable id list, so the whole list is captured. No anchor searches are
  // needed then, as every neighbour is already among the elements.
  if (span_scope.full || union_scope.full) return capture(doc, list);
  Snapshot out;
  doc.with_list(list, [&](bool reachable, const MovableListState* state) {
    out.reachable = reachable;
    if (!state) return;
    // The searches pass over elements touched by any span, so those are captured here directly.
    // Otherwise a neighbour touched only by another span would be missing from the recorded order.
    const Scope& wanted = with_anchors ? union_scope : span_scope;
    for (CompactIdLp id : wanted.ids) {
      if (auto e = read_element(*state, id)) out.elements.push_back(std::move(*e));
    }
    sort_by_index(out.elements);
    if (!with_anchors || out.elements.empty() || span_scope.ids.empty()) return;
    for (const Element& e : out.elements) {
      // Elements present only because another span touched them are context and start no search of
      // their own.
      if (!span_scope.ids.contains(e.id)) continue;
      for (std::int64_t step : {std::int64_t{-1}, std::int64_t{1}}) {
        AnchorSearch s;
        s.step = step;
        // An element at index 0 starts its left search at -1, which run_pass marks exhausted at
        // once.
        s.next = static_cast<std::int64_t>(e.index) + step;
        run_pass(s, *state, union_scope);
        out.anchors.push_back(std::move(s));
      }
    }
  });
  // Holds the touched ids even where no visible element was found, which lets Model::undo tell
  // touched elements from mere context.
  out.ids = span_scope.ids;
  return out;
}

base::Result<std::vector<ScopeMap>, MavoError> scopes(const oplog::OpLog& oplog,
                                                      const std::vector<std::pair<IdSpan, Frontiers>>& spans,
                                                      ScopeMap& union_scope) {
  std::vector<ScopeMap> out;
  out.reserve(spans.size());
  for (const auto& [span, deps] : spans) {
    ScopeMap map;
    const std::int64_t lo_ctr = span.counter.lowest();
    const std::int64_t hi_ctr = span.counter.highest() + 1;
    // An empty span still gets an empty map, so the result keeps one entry per input span, in the
    // same order.
    if (lo_ctr < hi_ctr) {
      const IdSpan forward(span.peer, static_cast<mavo_common::Counter>(lo_ctr),
                           static_cast<mavo_common::Counter>(hi_ctr));
      auto changes = oplog.change_store().try_iter_changes(forward);
      if (!changes) return base::Err(std::move(changes.error()));
      for (const auto& change : *changes) {
        const mavo_common::Counter change_start = change->id.counter;
        for (const op::Op& op : change->ops) {
          if (op.container.get_type() != ContainerType::MovableList) continue;
          // Cuts the op to the span: an op over counters 10 to 15 and a span over 12 to 20, ends
          // excluded, leave 12 to 15, which is slice 2 to 5 of the op.
          const std::int64_t from = std::max<std::int64_t>(op.counter, lo_ctr);
          const std::int64_t to = std::min<std::int64_t>(op.ctr_end(), hi_ctr);
          if (from >= to) continue;
          auto id = oplog.arena().get_container_id(op.container);
          if (!id) return base::Err(MavoError::NotFoundError("MovableList undo history container is missing"));
          const op::Op cut = op.slice(static_cast<std::size_t>(from - op.counter), static_cast<std::size_t>(to - op.counter));
          // Lamports run in step with counters inside a change: if it starts at counter 8 with
          // lamport 100, counter 12 has lamport 104.
          const auto lamport = change->lamport + static_cast<mavo_common::Lamport>(from - change_start);
          add_touched(oplog, cut, span.peer, lamport, map[*id]);
        }
      }
    }
    for (const auto& [id, scope] : map) merge_scope(union_scope[id], scope);
    out.push_back(std::move(map));
  }
  return out;
}

// The document must stand at the version just after the span. Anchors are left out, because
// positions are restored from the before side alone.
std::vector<std::pair<ContainerID, Snapshot>> capture_after_span(UndoDoc& doc, const ScopeMap& span_scopes,
                                                                 const ScopeMap& union_scope) {
  std::vector<std::pair<ContainerID, Snapshot>> out;
  for (const auto& [id, scope] : span_scopes) {
    out.emplace_back(id, Snapshot::capture_span(doc, id, scope, scope_of(union_scope, id), false));
  }
  return out;
}

// The document must now stand at the version before the span. That version is stored in each
// inverse, so complete_anchors can return to it and widen a search.
void capture_before_span(UndoDoc& doc, std::vector<std::pair<ContainerID, Snapshot>> after,
                         const ScopeMap& span_scopes, const ScopeMap& union_scope, const Frontiers& frontiers,
                         std::size_t span, std::vector<Inverse>& out) {
  for (auto& [id, after_snapshot] : after) {
    Snapshot before =
        Snapshot::capture_span(doc, id, scope_of(span_scopes, id), scope_of(union_scope, id), true);
    out.push_back(Inverse{id, frontiers, std::move(before), std::move(after_snapshot), span});
  }
}

void forget_visible_elements(UndoDoc& doc, const ScopeMap& union_scope, const ContainerRemap& recreated_containers,
                             ElementRemap& recreated_elements) {
  if (recreated_elements.empty()) return;
  for (const auto& [id, scope] : union_scope) {
    doc.with_list(remap(id, recreated_containers), [&](bool, const MovableListState* state) {
      if (!state) return;
      for (auto it = recreated_elements.begin(); it != recreated_elements.end();) {
        it = read_element(*state, it->first) ? recreated_elements.erase(it) : std::next(it);
      }
    });
  }
}

// Expects the document at the latest version and leaves it there on success. Each round tests the
// collected neighbours there, then goes back to the inverse's own version to collect more for the
// searches still open.
base::Result<void, MavoError> complete_anchors(UndoDoc& doc, std::vector<Inverse>& inverses,
                                               const ScopeMap& union_scope, const ContainerRemap& recreated_containers,
                                               const ElementRemap& recreated_elements, const Frontiers& latest) {
  for (Inverse& inv : inverses) {
    Snapshot& before = inv.before;
    const ContainerID current = remap(inv.container, recreated_containers);
    const Scope& skip = scope_of(union_scope, inv.container);
    for (;;) {
      bool all_resolved = true;
      doc.with_list(current, [&](bool, const MovableListState* state) {
        for (AnchorSearch& s : before.anchors) {
          if (s.resolved) continue;
          if (!state) {
            // Nothing to anchor to at the latest version: give up, or the
            // search would never end.
            s.resolved = true;
            continue;
          }
          // Candidates were collected walking outwards, so the first one still visible is the
          // nearest. It is stored with its old id and old index, which the sort below relies on.
          for (const Element& found : s.found) {
            if (read_element(*state, remap(found.id, recreated_elements))) {
              before.elements.push_back(found);
              s.resolved = true;
              break;
            }
          }
          // The walk reached the end of the list and no candidate survives, so this side stays
          // without an anchor.
          if (!s.resolved && s.exhausted) s.resolved = true;
          all_resolved = all_resolved && s.resolved;
        }
      });
      if (all_resolved) break;
      if (auto r = doc.checkout(inv.frontiers); !r) return r;
      doc.with_list(inv.container, [&](bool, const MovableListState* state) {
        const auto len = state ? static_cast<std::int64_t>(state->len()) : 0;
        for (AnchorSearch& s : before.anchors) {
          if (s.resolved) continue;
          if (state && s.next >= 0 && s.next < len) {
            run_pass(s, *state, skip);
          } else {
            // Nothing is left to walk, so the search is closed here and the next round at the
            // latest version settles it.
            s.exhausted = true;
            s.limit *= 2;
          }
        }
      });
      if (auto r = doc.checkout(latest); !r) return r;
    }
    sort_by_index(before.elements);
    // Two touched elements can find the same neighbour. Its copies share one index, so sorting has
    // put them side by side, as unique needs.
    before.elements.erase(std::unique(before.elements.begin(), before.elements.end(),
                                      [](const Element& a, const Element& b) { return a.id == b.id; }),
                          before.elements.end());
    before.anchors.clear();
  }
  return {};
}

}  // namespace mavo_internal::undo::movable_list
