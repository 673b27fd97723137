/*
 * Delivers batches of document changes to the subscribers of the containers they touch, then to
 * those of the whole document. A batch that arrives while a subscriber it needs is already being
 * called goes to a shared queue, which an emit that did deliver drains afterwards. Panics from
 * callbacks are held back until the remaining deliveries are done.
 */
#include "mavo_internal/subscription.h"

#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/panic.h"

namespace mavo_internal::subscription {

using event::ContainerDiff;
using event::DiffEvent;
using event::DocDiff;
using utils::subscription::DeferredPanic;
using utils::subscription::Subscription;

Subscription Observer::subscribe(EventKey key, EventCallback callback) {
  auto [sub, active] = inner_.subscriber_set.insert(key, std::move(callback));
  active->store(true);
  return std::move(sub);
}

void Observer::emit(DocDiff batch) {
  DeferredPanic failure;
  if (emit_inner(std::move(batch), failure)) {
    for (;;) {
      std::optional<DocDiff> next;
      {
        // The lock ends with this block, because emit_inner runs callbacks and may lock the queue
        // itself to append.
        auto q = inner_.queue->lock();
        if (q->empty()) break;
        next.emplace(std::move(q->front()));
        q->pop_front();
      }
      (void)emit_inner(std::move(*next), failure);
    }
  }
  failure.resume();
}

bool Observer::emit_inner(DocDiff batch, DeferredPanic& failure) {
  EventSubscriberSet& set = inner_.subscriber_set;
  using Refs = boost::container::small_vector<const ContainerDiff*, 1>;
  base::HashMap<ContainerIdx, Refs> targets;
  for (const ContainerDiff& e : batch.diffs) {
    auto walked = arena_.with_ancestors(e.idx, [&](ContainerIdx c) {
      // A change in a text inside a map is collected for both containers, but only where a
      // subscriber may exist.
      if (set.may_include(EventKey(c))) targets[c].push_back(&e);
    });
    if (!walked) {
      // The entry still reaches the targets met so far and the whole document.
      base::log::warn("mavo::observer", "event targets of " + e.id.to_string() +
                                            " are incomplete: " + walked.error().to_string());
    }
  }
  // Every key is tested before the first callback runs, so a batch is delivered or queued as a
  // whole, never half of each.
  bool busy = set.is_recursive_calling(std::nullopt);
  for (auto it = targets.begin(); !busy && it != targets.end(); ++it) {
    busy = set.is_recursive_calling(EventKey(it->first));
  }
  if (busy) {
    targets.clear();
    inner_.queue->lock()->push_back(std::move(batch));
    return false;
  }
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    const ContainerIdx c = it->first;
    DiffEvent ev;
    ev.target = arena_.idx_to_id(c);
    if (!ev.target) base::panic("internal error: an event target has no container id");
    ev.diffs.assign(it->second.begin(), it->second.end());
    // The event points into batch, which dies with this call, so a callback must copy what it
    // wants to keep.
    ev.doc_diff = &batch;
    failure.run([&] {
      (void)set.retain(EventKey(c), [&](EventCallback& cb) {
        (*cb)(ev);
        return true;
      });
    });
  }
  DiffEvent all;
  all.diffs.reserve(batch.diffs.size());
  for (const ContainerDiff& e : batch.diffs) all.diffs.push_back(&e);
  all.doc_diff = &batch;
  failure.run([&] {
    (void)set.retain(std::nullopt, [&](EventCallback& cb) {
      (*cb)(all);
      return true;
    });
  });
  return true;
}

}  // namespace mavo_internal::subscription
