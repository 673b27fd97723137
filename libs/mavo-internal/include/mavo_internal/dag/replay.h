#pragma once
// The replay walk: the changes of the causal walk's nodes, one change per
// step, each with the counters to apply and the version just before it.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "base/result.h"
#include "mavo_internal/dag/iter.h"
#include "mavo_internal/version.h"

namespace mavo_internal::dag {

// With no critical version (independent roots) the replay starts from the
// empty version: a full replay.
inline Frontiers replay_base_or_empty(const std::optional<ID>& critical) {
  return critical ? Frontiers(*critical) : Frontiers();
}

template <class ChangeRef>
struct ReplayStep {
  ChangeRef change;
  Counter start = 0;
  Counter end = 0;
  // The version just before the change; valid until the next step.
  std::shared_ptr<const version::VersionVector> vv;
};

namespace replay_detail {
// A store reports its recorded block failure either as an optional error or
// as a result.
inline std::optional<MavoError> recorded_failure(std::optional<MavoError> e) { return e; }
inline std::optional<MavoError> recorded_failure(base::Result<void, MavoError> r) {
  if (r) return std::nullopt;
  return std::move(r).error();
}
}  // namespace replay_detail

// `G` is the graph of iter.h with try_ensure_vv_for(node) -> Result of pairs
// (peer, counter); `S` offers get_change(ID) -> optional<ChangeRef> (ChangeRef
// points at a Change) and corrupt_block_error() -> optional<MavoError> or
// Result<void, MavoError>.
template <class G, class S>
class ReplayIter {
 public:
  using ChangeRef = typename std::decay_t<decltype(*std::declval<const S&>().get_change(ID()))>;
  using Step = ReplayStep<ChangeRef>;

  ReplayIter(const G& graph, const S& store, DagCausalIter<G> iter, const version::VersionVector& start_vv,
             const version::VersionVector& end_vv)
      : graph_(&graph), store_(&store), iter_(std::move(iter)), start_vv_(start_vv), end_vv_(end_vv),
        vv_(std::make_shared<version::VersionVector>()) {
    cur_ = iter_.next();
  }

  // The version of the step just yielded, for a caller that extends it op
  // by op instead of copying it: the next step rebuilds it.
  version::VersionVector& step_vv() { return *vv_; }

  // None at the end; after an error nothing more.
  std::optional<base::Result<Step, MavoError>> next() {
    if (!cur_) return std::nullopt;
    if (vv_.use_count() != 1) base::panic("the previous step's version is still borrowed");
    vv_->clear();
    const auto& node = cur_->node;
    auto node_vv = graph_->try_ensure_vv_for(node);
    if (!node_vv) return fail(std::move(node_vv).error());
    const PeerID peer = node->peer;
    const std::int64_t node_end = static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len);
    const Counter start = std::max({next_counter_, node->cnt, start_vv_.clamped(peer)});
    const Counter end = static_cast<Counter>(std::min<std::int64_t>(node_end, end_vv_.clamped(peer)));
    auto change = store_->get_change(ID(peer, start));
    if (!change) {
      auto err = replay_detail::recorded_failure(store_->corrupt_block_error());
      if (err) return fail(std::move(*err));
      base::panic("DAG node must have a change");
    }
    const Counter change_start = (*change)->id.counter;
    if (vv_->map().bucket_count() == 0) presize(*node_vv, peer, change_start > 0);
    vv_->extend_to_include_vv(*node_vv);
    const Counter change_end = change_start + static_cast<Counter>((*change)->atom_len());
    if (change_end >= end) {
      cur_ = iter_.next();
      next_counter_ = 0;
    } else {
      next_counter_ = change_end;
    }
    if (change_start > 0) {
      const std::pair<PeerID, Counter> raise[] = {{peer, change_start}};
      vv_->extend_to_include_vv(raise);
    }
    return base::Result<Step, MavoError>(Step{std::move(*change), start, end, vv_});
  }

 private:
  std::optional<base::Result<Step, MavoError>> fail(MavoError e) {
    cur_.reset();
    return base::Result<Step, MavoError>(base::Err(std::move(e)));
  }

  const G* graph_;
  const S* store_;
  DagCausalIter<G> iter_;
  std::optional<typename DagCausalIter<G>::Step> cur_;
  // The first step's version fills a table that was never made, with the
  // node's version and, when `raised`, its own peer. Up to three peers that
  // growth ends at the size reserving them gives, with the same placement:
  // reserve it at once.
  template <class Pairs>
  void presize(const Pairs& node_vv, PeerID peer, bool raised) {
    std::size_t k = 0;
    bool has_own = false;
    for (const auto& e : node_vv) {
      if (e.second <= 0) continue;
      ++k;
      has_own = has_own || e.first == peer;
    }
    if (raised && !has_own) ++k;
    if (k >= 1 && k <= 3) *vv_ = version::VersionVector::with_capacity(k);
  }

  // Only looked up: a few peers need no hash table.
  class Ends {
   public:
    explicit Ends(const version::VersionVector& vv) {
      for (const auto& [peer, c] : vv) {
        if (c > 0) ends_.emplace_back(peer, c);
      }
    }
    Counter clamped(PeerID peer) const {
      for (const auto& e : ends_) {
        if (e.first == peer) return e.second;
      }
      return 0;
    }

   private:
    boost::container::small_vector<std::pair<PeerID, Counter>, 4> ends_;
  };

  Counter next_counter_ = 0;
  Ends start_vv_;
  Ends end_vv_;
  std::shared_ptr<version::VersionVector> vv_;
};

}  // namespace mavo_internal::dag
