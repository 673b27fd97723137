/*
 * Walks two versions back from their heads, highest lamport first, until their lines share an
 * operation, and returns the shared ids with a diff mode. Cheap answers for empty versions and for
 * two heads of one peer come first; the rest goes through a queue of spans, each cut shorter or
 * replaced by its dependencies in turn. Lines that end unmet leave tips behind, and an ancestor
 * check after the walk decides whether the meet covers them. Failed node lookups are passed up as
 * errors.
 */
#pragma once
// Where two versions' histories join, and which diff strategy fits the move
// from `left` to `right`. Works through node lookups only (see ord_id_span.h).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_internal/dag/ord_id_span.h"
#include "mavo_internal/diff_calc/diff_mode.h"

namespace mavo_internal::dag {

using diff_calc::DiffMode;

// Queued entries carry one side only: FromBoth arises when entries of both sides end at one id,
// and that id then goes into the meet, not back into the queue.
enum class NodeType : std::uint8_t { FromLeft = 0, FromRight = 1, FromBoth = 2 };

using IdSet = base::HashSet<ID>;

struct MeetAndMode {
  // None tells the caller that no meet is offered; an empty Frontiers is a real answer, given when
  // either version is empty.
  std::optional<Frontiers> meet;
  DiffMode mode = DiffMode::Checkout;
};

namespace meet_detail {

struct Entry {
  OrdIdSpan span;
  NodeType type;
  // The ids that stand for this line if it ends unmet: a head of a many-headed version, or the
  // dependency where a single-headed one first split. Empty before such a split.
  std::vector<ID> tips;
};

// Span order, then FromBoth > FromRight > FromLeft, then tips.
struct EntryLess {
  bool operator()(const Entry& a, const Entry& b) const {
    const int c = span_cmp(a.span, b.span);
    if (c != 0) return c < 0;
    if (a.type != b.type) return a.type < b.type;
    return std::lexicographical_compare(a.tips.begin(), a.tips.end(), b.tips.begin(), b.tips.end());
  }
};

using Queue = std::priority_queue<Entry, std::vector<Entry>, EntryLess>;

template <class T>
using R = base::Result<T, MavoError>;

template <class G>
R<OrdIdSpan> head_span(const G& graph, ID id) {
  auto node = graph.try_get(id);
  if (!node) return base::Err(std::move(node).error());
  if (!*node) base::panicf("version head {} should be in dag", id.to_string());
  return span_of_node_up_to(**node, id);
}

// One step of the pruned ancestor walks: a span that can still reach what is
// sought (its last lamport at least `bound`) has its dependencies pushed,
// once per span start.
template <class G>
R<void> push_deps_above(const OrdIdSpan& s, Lamport bound, IdSet& visited,
                        std::vector<OrdIdSpan>& stack, const G& graph) {
  // The bound test must come first, so that a span too low to matter does not mark its start.
  // Marking by start is enough because spans with one start share their dependencies, and the
  // callers test the span's own ids before this call.
  if (s.lamport_last() < bound || !visited.insert(s.id).second) return {};
  auto deps = deps_to_ord_id_spans(s, graph);
  if (!deps) return base::Err(std::move(deps).error());
  if (*deps) {
    for (auto& d : **deps) stack.push_back(std::move(d));
  }
  return {};
}

}  // namespace meet_detail

// True when every tip lies in the causal past of `heads` (a head counts as
// its own past).
template <class G>
base::Result<bool, MavoError> all_tips_covered_by_ancestors(const Frontiers& heads,
                                                            const IdSet& tips, const G& graph) {
  if (tips.empty()) return true;
  // A graph that knows each node's version answers by one comparison: the
  // walk below descends to the oldest tip's lamport, which for a tip of a
  // long-lived concurrent branch is most of the history. Without trimmed
  // history every ancestor is in the graph, so the two answers agree.
  if constexpr (requires { graph.try_frontiers_to_vv(heads); graph.has_shallow_root(); }) {
    if (!graph.has_shallow_root()) {
      for (const ID& t : tips) {
        auto node = graph.try_get(t);
        if (!node) return base::Err(std::move(node).error());
        if (!*node) return false;
      }
      auto vv = graph.try_frontiers_to_vv(heads);
      if (!vv) return base::Err(std::move(vv).error());
      if (*vv) {
        // The entry is compared as one past the last covered counter: with 5 for a peer, tip
        // counter 4 is covered and 5 is not.
        return std::all_of(tips.begin(), tips.end(), [&](const ID& t) { return (*vv)->clamped(t.peer) > t.counter; });
      }
    }
  }
  std::vector<OrdIdSpan> pending;
  pending.reserve(tips.size());
  for (const ID& t : tips) {
    auto node = graph.try_get(t);
    if (!node) return base::Err(std::move(node).error());
    if (!*node) return false;
    pending.push_back(span_of_node_up_to(**node, t));
  }
  // Lamports fall along every dependency, so nothing below the lowest pending tip is worth
  // walking. With tips at 8 and 20 the bound is 8, and it rises to 20 once the first is found.
  auto min_bound = [&] {
    Lamport b = UINT32_MAX;
    for (const auto& p : pending) b = std::min(b, p.lamport_last());
    return b;
  };
  Lamport bound = min_bound();
  std::vector<OrdIdSpan> stack;
  for (const ID h : heads) {
    auto node = graph.try_get(h);
    if (!node) return base::Err(std::move(node).error());
    if (*node) stack.push_back(span_of_node_up_to(**node, h));
  }
  IdSet visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    const std::size_t before = pending.size();
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const OrdIdSpan& p) { return s.contains(p.id_last()); }),
                  pending.end());
    if (pending.empty()) return true;
    if (pending.size() != before) bound = min_bound();
    auto pushed = meet_detail::push_deps_above(s, bound, visited, stack, graph);
    if (!pushed) return base::Err(std::move(pushed).error());
  }
  return false;
}

// True when some meet id, or a dependency of its node, lies outside the graph.
template <class G>
base::Result<bool, MavoError> has_trimmed_history_deps(const Frontiers& meet, const G& graph) {
  for (const ID id : meet) {
    auto node = graph.try_get(id);
    if (!node) return base::Err(std::move(node).error());
    if (!*node) return true;
    auto deps = ids_to_ord_id_spans((**node)->deps, graph);
    if (!deps) return base::Err(std::move(deps).error());
    if (!*deps) return true;
  }
  return false;
}

// True when every node of `right`'s history outside `left`'s history whose
// dependencies all lie in `left`'s history depends on all of `left`'s heads.
template <class G>
base::Result<bool, MavoError> new_region_after_all_left_heads(const Frontiers& left,
                                                              const Frontiers& right,
                                                              const G& graph) {
  IdSet left_ids;
  for (const ID id : left) left_ids.insert(id);
  auto in_left_history = [&](ID id) -> base::Result<bool, MavoError> {
    if (left_ids.count(id)) return true;
    IdSet one;
    one.insert(id);
    return all_tips_covered_by_ancestors(left, one, graph);
  };
  std::vector<OrdIdSpan> stack;
  for (const ID id : right) {
    auto inside = in_left_history(id);
    if (!inside) return base::Err(std::move(inside).error());
    if (*inside) continue;
    auto node = graph.try_get(id);
    if (!node) return base::Err(std::move(node).error());
    if (!*node) return false;
    stack.push_back(span_of_node_up_to(**node, id));
  }
  IdSet visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(s.id).second) continue;
    auto deps = deps_to_ord_id_spans(s, graph);
    if (!deps) return base::Err(std::move(deps).error());
    if (!*deps) return false;
    Frontiers boundary;
    bool any_outside = false;
    for (auto& d : **deps) {
      auto inside = in_left_history(d.id_last());
      if (!inside) return base::Err(std::move(inside).error());
      if (*inside) {
        boundary.push(d.id_last());
      } else {
        any_outside = true;
        stack.push_back(std::move(d));
      }
    }
    // Only nodes that sit directly on left's history are judged. With left heads A and B on
    // separate branches, a node depending on A alone gives the boundary {A}, which does not cover
    // B, so the answer is false; {A, B} equals left and needs no walk.
    if (!any_outside && !(boundary == left)) {
      auto covers = all_tips_covered_by_ancestors(boundary, left_ids, graph);
      if (!covers) return base::Err(std::move(covers).error());
      if (!*covers) return false;
    }
  }
  return true;
}

namespace meet_detail {

// Whether a depth-first walk from `kept` reaches the candidate's last id.
template <class G>
R<bool> reaches(ID kept, const OrdIdSpan& cand, const G& graph) {
  auto node = graph.try_get(kept);
  if (!node) return base::Err(std::move(node).error());
  if (!*node) return false;
  if constexpr (requires { graph.try_frontiers_to_vv(Frontiers(kept)); graph.has_shallow_root(); }) {
    if (!graph.has_shallow_root()) {
      IdSet one;
      one.insert(cand.id_last());
      return all_tips_covered_by_ancestors(Frontiers(kept), one, graph);
    }
  }
  const ID target = cand.id_last();
  const Lamport bound = cand.lamport_last();
  std::vector<OrdIdSpan> stack{span_of_node_up_to(**node, kept)};
  IdSet visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    if (s.contains(target)) return true;
    auto pushed = push_deps_above(s, bound, visited, stack, graph);
    if (!pushed) return base::Err(std::move(pushed).error());
  }
  return false;
}

// Keeps only the meet ids that are no ancestor of another.
template <class G>
R<Frontiers> reduce_meet(const Frontiers& meet, const G& graph) {
  auto spans = ids_to_ord_id_spans(meet, graph);
  if (!spans) return base::Err(std::move(spans).error());
  if (!*spans) base::panic("meet candidates should be in dag");
  auto& v = **spans;
  // The loop below goes from the greatest span down: an ancestor has a smaller last lamport than
  // its descendant, so whatever could make a candidate redundant has been handled before it.
  std::sort(v.begin(), v.end());
  std::vector<ID> kept;
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    bool reached = false;
    for (auto k = kept.rbegin(); k != kept.rend() && !reached; ++k) {
      auto r = reaches(*k, *it, graph);
      if (!r) return base::Err(std::move(r).error());
      reached = *r;
    }
    if (!reached) kept.push_back(it->id_last());
  }
  return Frontiers::from(kept);
}

inline void add_tips(IdSet& end_tips, const Entry& e) {
  if (e.tips.empty()) {
    end_tips.insert(e.span.id_last());
  } else {
    for (const ID& t : e.tips) end_tips.insert(t);
  }
}

template <class G>
R<std::optional<MeetAndMode>> shortcuts(const Frontiers& left, const Frontiers& right,
                                        const G& graph) {
  using Out = std::optional<MeetAndMode>;
  if (right.is_empty()) return Out(MeetAndMode{Frontiers(), DiffMode::Checkout});
  if (left.is_empty()) {
    if (right.len() >= 2) return Out(MeetAndMode{Frontiers(), DiffMode::ImportGreaterUpdates});
    ID id = *right.as_single();
    // Starting from nothing is Linear only if the chain from right's head to a root has one
    // dependency at a time. A merge node, or a node the graph does not have, gives
    // ImportGreaterUpdates.
    for (;;) {
      auto node = graph.try_get(id);
      if (!node) return base::Err(std::move(node).error());
      if (!*node) return Out(MeetAndMode{Frontiers(), DiffMode::ImportGreaterUpdates});
      const Frontiers& deps = (**node)->deps;
      if (deps.is_empty()) return Out(MeetAndMode{Frontiers(), DiffMode::Linear});
      if (deps.len() >= 2) return Out(MeetAndMode{Frontiers(), DiffMode::ImportGreaterUpdates});
      id = *deps.as_single();
    }
  }
  const ID* l = left.as_single();
  const ID* r = right.as_single();
  if (l && r && l->peer == r->peer) {
    BASE_TRY(ls, head_span(graph, *l));
    BASE_TRY(rs, head_span(graph, *r));
    // Both heads lie in one node, so counters decide: left 3 to right 7 meets at left and is
    // Linear, left 7 to right 3 meets at right. Equal heads take the second path, Checkout.
    if (ls.id == rs.id) {
      if (l->counter < r->counter) return Out(MeetAndMode{left, DiffMode::Linear});
      return Out(MeetAndMode{right, DiffMode::Checkout});
    }
    // A node's span up to its end holds the same ids as the node itself.
    auto node_contains = [&](const OrdIdSpan& s, ID id) -> R<bool> {
      auto n = graph.try_get(s.id);
      if (!n) return base::Err(std::move(n).error());
      if (!*n) return false;
      const auto& node = **n;
      return id.peer == node->peer && node->cnt <= id.counter &&
             static_cast<std::int64_t>(id.counter) < static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len);
    };
    // Left's node hangs by its only dependency from right's node, so the move goes back to an
    // older point and right itself is the meet; the test after it is the mirror case.
    if (const ID* d = ls.deps.as_single()) {
      BASE_TRY(c, node_contains(rs, *d));
      if (c) return Out(MeetAndMode{right, DiffMode::Checkout});
    }
    if (const ID* d = rs.deps.as_single()) {
      BASE_TRY(c, node_contains(ls, *d));
      if (c) return Out(MeetAndMode{left, DiffMode::Linear});
    }
  }
  return Out();
}

}  // namespace meet_detail

template <class G>
base::Result<MeetAndMode, MavoError> _find_meet_and_mode(const Frontiers& left,
                                                         const Frontiers& right, const G& graph) {
  using namespace meet_detail;
  {
    auto s = shortcuts(left, right, graph);
    if (!s) return base::Err(std::move(s).error());
    if (*s) return std::move(**s);
  }
  bool linear = left.len() == 1 && right.len() == 1;
  bool right_ahead = true;
  bool missing_deps = false;
  Frontiers meet;
  IdSet end_tips;
  Queue queue;
  auto push_version = [&](const Frontiers& f, NodeType type) -> R<bool> {
    const bool many = f.len() >= 2;
    for (const ID id : f) {
      BASE_TRY(span, head_span(graph, id));
      std::vector<ID> tips;
      if (many) tips.push_back(id);
      queue.push(Entry{std::move(span), type, std::move(tips)});
    }
    return true;
  };
  BASE_TRY_VOID(push_version(left, NodeType::FromLeft));
  BASE_TRY_VOID(push_version(right, NodeType::FromRight));

  while (!queue.empty()) {
    Entry cur = queue.top();
    queue.pop();
    // Entries ending at one id are neighbours in queue order, so draining them here is enough to
    // see both sides at once; their tips are joined without duplicates.
    while (!queue.empty() && queue.top().span.id.peer == cur.span.id.peer &&
           queue.top().span.ctr_last() == cur.span.ctr_last()) {
      const Entry& other = queue.top();
      if (other.type != cur.type) cur.type = NodeType::FromBoth;
      for (const ID& t : other.tips) {
        if (std::find(cur.tips.begin(), cur.tips.end(), t) == cur.tips.end()) cur.tips.push_back(t);
      }
      queue.pop();
    }
    if (cur.type == NodeType::FromBoth) {
      // What lies below a shared id is shared too, so its dependencies are not queued.
      meet.push(cur.span.id_last());
      continue;
    }
    // One line is left, so nothing can meet it any more; the check after the loop must find its
    // tips covered by the meet.
    if (queue.empty()) {
      add_tips(end_tips, cur);
      break;
    }
    // The queued lines all end lower in span order, so none can still reach this left id: unless
    // an earlier meet covers it, left holds an operation that right lacks.
    if (cur.type == NodeType::FromLeft) right_ahead = false;
    const Entry& top = queue.top();
    if (top.span.id.peer == cur.span.id.peer && cur.span.contains(top.span.id_last()) &&
        top.type != cur.type) {
      // Cutting to the other side's last id makes both end together, so the next round merges
      // them. With counters 0 to 9 here and the other ending at 4, the length becomes 5.
      cur.span.len = static_cast<std::uint32_t>(top.span.ctr_last() - cur.span.id.counter + 1);
      queue.push(std::move(cur));
      continue;
    }
    if (cur.span.len >= 2) {
      const Lamport top_last = top.span.lamport_last();
      if (top_last < cur.span.lamport) {
        cur.span.len = 1;
      } else {
        // Falls to the level of the next entry, but by at least one operation so that ties make
        // progress. With lamport 10 and length 5, a top ending at 12 gives length 3, and one
        // ending at 14 gives 4, not 5.
        cur.span.len = std::min<std::uint32_t>(top_last - cur.span.lamport + 1, cur.span.len - 1);
      }
      queue.push(std::move(cur));
      continue;
    }
    BASE_TRY(deps, deps_to_ord_id_spans(cur.span, graph));
    if (!deps) {
      // Where this line goes on is unknown, so coverage can no longer be shown; the other lines
      // still run on to collect meet ids.
      missing_deps = true;
      continue;
    }
    if (deps->empty()) {
      add_tips(end_tips, cur);
      continue;
    }
    // Tips begin where a single-headed version first splits: with dependencies X and Y, each
    // becomes the tip of its own line, and later splits keep it.
    const bool keep_tips = !cur.tips.empty() || deps->size() == 1;
    for (auto& d : *deps) {
      std::vector<ID> tips = keep_tips ? cur.tips : std::vector<ID>{d.id_last()};
      queue.push(Entry{std::move(d), cur.type, std::move(tips)});
    }
    linear = false;
  }

  // Separate lines can meet at ids where one is an ancestor of the other, and the older one adds
  // nothing.
  if (meet.len() >= 2) {
    BASE_TRY(reduced, reduce_meet(meet, graph));
    meet = std::move(reduced);
  }

  bool covered = false;
  if (!missing_deps) {
    BASE_TRY(c, all_tips_covered_by_ancestors(meet, end_tips, graph));
    covered = c;
  }
  if (covered) {
    // With several left heads, new work that hangs from only some of them still turns the result
    // into Checkout without a meet, even though the tips are covered.
    if (meet == left || right_ahead) {
      if (left.len() >= 2) {
        BASE_TRY(after, new_region_after_all_left_heads(left, right, graph));
        if (!after) return MeetAndMode{std::nullopt, DiffMode::Checkout};
      }
      return MeetAndMode{std::move(meet), linear ? DiffMode::Linear : DiffMode::ImportGreaterUpdates};
    }
    return MeetAndMode{std::move(meet), DiffMode::Checkout};
  }
  // Without shown coverage the meet is still returned if one of its ids, or a dependency of their
  // nodes, is outside the graph; otherwise it is dropped. Both ways end in Checkout.
  BASE_TRY(trimmed, has_trimmed_history_deps(meet, graph));
  if (trimmed) return MeetAndMode{std::move(meet), DiffMode::Checkout};
  return MeetAndMode{std::nullopt, DiffMode::Checkout};
}

}  // namespace mavo_internal::dag
