#pragma once
// Walks the graph nodes that hold a target range in causal order: a node
// comes after every node of the range it depends on, and one peer's nodes
// come in counter order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_common/span.h"
#include "mavo_internal/dag/ord_id_span.h"

namespace mavo_internal::dag::iter {

using mavo_common::CounterSpan;

// Peer -> the counters still to yield.
using TargetSpans = base::HashMap<PeerID, CounterSpan>;

template <class G>
using NodePtrOf =
    typename std::decay_t<decltype(*std::declval<const G&>().try_get(ID()))>::value_type;

template <class NodePtr>
struct CausalStep {
  NodePtr node;
  // Counters relative to the node's first counter: [from, to).
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

template <class G>
class DagCausalIter {
 public:
  using NodePtr = NodePtrOf<G>;
  using Step = CausalStep<NodePtr>;

  static base::Result<DagCausalIter, MavoError> try_new(const G& graph, Frontiers start,
                                                        const TargetSpans& target) {
    return try_new_over(graph, std::move(start), target);
  }

  // The same walk over spans in the order given (one span per peer).
  static base::Result<DagCausalIter, MavoError> try_new(const G& graph, Frontiers start,
                                                        const std::vector<mavo_common::IdSpan>& target) {
    if (target.size() == 1 && !target.front().counter.is_empty()) {
      // One node holding the whole span: nothing waits for anything, so the
      // bookkeeping below would end with just that node ready.
      const mavo_common::IdSpan& t = target.front();
      const CounterSpan fwd(static_cast<Counter>(t.counter.lowest()), static_cast<Counter>(t.counter.highest() + 1));
      const ID id(t.peer, fwd.start);
      auto found = graph.try_get(id);
      if (!found) return base::Err(std::move(found).error());
      if (!*found) return base::Err(MavoError::FrontiersNotFound(id));
      const NodePtr& node = **found;
      const std::int64_t last = static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len) - 1;
      if (last >= static_cast<std::int64_t>(fwd.end) - 1) {
        DagCausalIter it(graph, std::move(start));
        it.remaining_.insert_or_assign(t.peer, fwd);
        it.ready_.push_back(id);
        return it;
      }
    }
    return try_new_over(graph, std::move(start), target);
  }

  const Frontiers& position() const { return position_; }

  std::optional<Step> next() {
    while (!ready_.empty()) {
      const ID id = ready_.back();
      ready_.pop_back();
      CounterSpan* rem = remaining_.find(id.peer);
      if (rem == nullptr || rem->start != id.counter) continue;  // stale
      CounterSpan& span = *rem;
      auto found = graph_->try_get(id);
      if (!found || !*found) base::panic("nodes of the target were loaded when the walk began");
      NodePtr node = **found;
      const std::int64_t node_start = node->cnt;
      const std::int64_t node_end = node_start + static_cast<std::int64_t>(node->len);
      const std::int64_t from = std::max<std::int64_t>(span.start - node_start, 0);
      const std::int64_t to = std::min<std::int64_t>(node_end, span.end) - node_start;
      if (from >= to) continue;
      span.start = static_cast<Counter>(node_start + to);
      if (!span.is_empty()) {
        const ID next_id(id.peer, span.start);
        if (!open_preds_.count(next_id) &&
            std::find(ready_.begin(), ready_.end(), next_id) == ready_.end()) {
          ready_.push_back(next_id);
        }
      }
      position_ = Frontiers(ID(id.peer, static_cast<Counter>(node_start + to - 1)));

      std::vector<ID>& released = released_;
      released.clear();
      const auto by_awaited = [](const std::pair<ID, ID>& w, const ID& x) { return w.first < x; };
      auto lo = std::lower_bound(waiters_.begin(), waiters_.end(), ID(node->peer, node->cnt), by_awaited);
      auto hi = std::lower_bound(lo, waiters_.end(),
                                 ID(node->peer, static_cast<Counter>(std::min<std::int64_t>(node_end, INT32_MAX))),
                                 by_awaited);
      for (auto w = lo; w != hi; ++w) {
        const ID& waiting = w->second;
        auto p = open_preds_.find(waiting);
        if (p == open_preds_.end()) continue;
        if (--p.value() == 0) {
          open_preds_.erase(p);
          released.push_back(waiting);
        }
      }
      // Left in place: a node is yielded once, so its range is never read
      // again, and erasing from the middle would move the rest every step.
      // The node's own peer first, then the smaller peer, then the smaller counter.
      auto key = [&](const ID& x) { return std::make_tuple(x.peer != node->peer, x.peer, x.counter); };
      std::sort(released.begin(), released.end(),
                [&](const ID& a, const ID& b) { return key(a) > key(b); });
      for (const ID& r : released) ready_.push_back(r);
      return Step{std::move(node), static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
    }
    return std::nullopt;
  }

 private:
  // A target entry as (peer, counter span): a map's pair, or an id span.
  static std::pair<PeerID, CounterSpan> peer_and_span(const mavo_common::IdSpan& s) { return {s.peer, s.counter}; }
  template <class P>
  static const P& peer_and_span(const P& p) {
    return p;
  }

  // Target entries, visited in their order.
  template <class Spans>
  static base::Result<DagCausalIter, MavoError> try_new_over(const G& graph, Frontiers start, const Spans& target) {
    DagCausalIter it(graph, std::move(start));
    std::vector<ID> work;
    for (const auto& entry : target) {
      const auto [peer, span] = peer_and_span(entry);
      if (span.is_empty()) continue;
      // Forward from here on: the start advances as nodes are yielded.
      const CounterSpan fwd(static_cast<Counter>(span.lowest()), static_cast<Counter>(span.highest() + 1));
      it.remaining_.insert_or_assign(peer, fwd);
      work.emplace_back(peer, fwd.start);
    }
    auto in_target = [&](ID id) {
      const CounterSpan* s = it.remaining_.find(id.peer);
      return s != nullptr && s->start <= id.counter && id.counter < s->end;
    };
    while (!work.empty()) {
      const ID id = work.back();
      work.pop_back();
      auto found = graph.try_get(id);
      if (!found) return base::Err(std::move(found).error());
      if (!*found) return base::Err(MavoError::FrontiersNotFound(id));
      const NodePtr& node = **found;
      std::uint32_t count = 0;
      for (const ID dep : node->deps) {
        if (!in_target(dep)) continue;
        ++count;
        it.waiters_.emplace_back(dep, id);
      }
      it.open_preds_.insert_or_assign(id, count);
      const std::int64_t last = static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len) - 1;
      if (last < static_cast<std::int64_t>(it.remaining_.find(id.peer)->end) - 1) {
        work.emplace_back(id.peer, static_cast<Counter>(last + 1));
      }
    }
    // Chain each peer's nodes so that they come in counter order.
    std::vector<ID> starts;
    starts.reserve(it.open_preds_.size());
    for (const auto& [id, n] : it.open_preds_) starts.push_back(id);
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i) {
      const ID earlier = starts[i - 1], later = starts[i];
      if (earlier.peer != later.peer) continue;
      it.open_preds_[later] += 1;
      it.waiters_.emplace_back(earlier, later);
    }
    // By awaited id; the order among one id's waiters does not matter, the
    // released ids are sorted when they are pushed.
    std::sort(it.waiters_.begin(), it.waiters_.end(),
              [](const std::pair<ID, ID>& a, const std::pair<ID, ID>& b) { return a.first < b.first; });
    std::vector<ID> ready_now;
    for (const auto& [id, n] : it.open_preds_) {
      if (n == 0) ready_now.push_back(id);
    }
    for (const ID& id : ready_now) {
      it.open_preds_.erase(id);
      it.ready_.push_back(id);
    }
    return it;
  }

  DagCausalIter(const G& graph, Frontiers start) : position_(std::move(start)), graph_(&graph) {}

  // Peer -> the counters still to yield, sorted by peer: only looked up,
  // and a walk targets a few peers.
  class Remaining {
   public:
    CounterSpan* find(PeerID peer) {
      auto it = lower(peer);
      return it != spans_.end() && it->first == peer ? &it->second : nullptr;
    }
    void insert_or_assign(PeerID peer, CounterSpan span) {
      auto it = lower(peer);
      if (it != spans_.end() && it->first == peer) {
        it->second = span;
      } else {
        spans_.emplace(it, peer, span);
      }
    }

   private:
    using Entry = std::pair<PeerID, CounterSpan>;
    typename boost::container::small_vector<Entry, 4>::iterator lower(PeerID peer) {
      return std::lower_bound(spans_.begin(), spans_.end(), peer,
                              [](const Entry& e, PeerID p) { return e.first < p; });
    }
    boost::container::small_vector<Entry, 4> spans_;
  };

  Frontiers position_;
  std::vector<ID> ready_;
  const G* graph_;
  Remaining remaining_;
  base::HashMap<ID, std::uint32_t> open_preds_;
  // (awaited id, waiting node start), sorted by the awaited id.
  std::vector<std::pair<ID, ID>> waiters_;
  std::vector<ID> released_;
};

}  // namespace mavo_internal::dag::iter

namespace mavo_internal::dag {
using iter::DagCausalIter;
}
