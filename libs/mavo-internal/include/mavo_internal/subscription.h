#pragma once
// The document's event hub: splits each batch of changes per subscribed
// target (the whole document or a container with its descendants) and keeps
// batches that arrive while their subscribers run on this thread.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "mavo_internal/arena.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/sync.h"
#include "mavo_internal/utils/subscription.h"

namespace mavo_internal::subscription {

using EventCallback = std::shared_ptr<const std::function<void(const event::DiffEvent&)>>;
// None: the whole document.
using EventKey = std::optional<ContainerIdx>;
using EventSubscriberSet = utils::subscription::SubscriberSet<EventKey, EventCallback>;

struct ObserverInner {
  EventSubscriberSet subscriber_set;
  std::shared_ptr<sync::Mutex<std::deque<event::DocDiff>>> queue =
      std::make_shared<sync::Mutex<std::deque<event::DocDiff>>>();

  static ObserverInner default_() { return ObserverInner(); }
};

class Observer {
 public:
  explicit Observer(SharedArena arena) : arena_(std::move(arena)) {}

  ObserverInner& inner() { return inner_; }
  // Inserts and activates at once.
  utils::subscription::Subscription subscribe(EventKey key, EventCallback callback);

  // Delivers the batch and then every queued one; the first callback failure
  // is raised at the end.
  void emit(event::DocDiff batch);
  // Delivers the batch now (true) or queues it (false).
  bool emit_inner(event::DocDiff batch, utils::subscription::DeferredPanic& failure);

 private:
  ObserverInner inner_;
  SharedArena arena_;
};

}  // namespace mavo_internal::subscription
