#include "mavo_internal/utils/subscription.h"

namespace mavo_internal::utils::subscription {

InnerSubscription::~InnerSubscription() {
  if (!slot_) return;
  std::function<void()> dropped;
  try {
    auto g = slot_->action.lock();
    dropped = std::move(*g);
    *g = nullptr;
  } catch (...) {
    // A poisoned slot: the action is unreachable anyway.
  }
}

void Subscription::unsubscribe() noexcept {
  std::shared_ptr<detail::Slot> slot = slot_.lock();
  slot_.reset();
  if (!slot) return;
  try {
    std::function<void()> action;
    {
      auto g = slot->action.lock();
      action = std::move(*g);
      *g = nullptr;
    }
    if (action) action();
  } catch (...) {
    // Unsubscribing must not throw out of a destructor; a poisoned set lock
    // leaves the subscriber to the set's own end.
  }
}

}  // namespace mavo_internal::utils::subscription
