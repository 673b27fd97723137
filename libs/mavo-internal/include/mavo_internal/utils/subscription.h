#pragma once
// The registry behind every notification: callbacks grouped by an emitter
// key, called without any lock held, free to subscribe, unsubscribe and emit
// from inside a callback, and kept running when one of them fails.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/result.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::utils::subscription {

enum class SubscriptionError : std::uint8_t { CannotEmitEventDueToRecursiveCall };
constexpr std::string_view debug_name(SubscriptionError) { return "CannotEmitEventDueToRecursiveCall"; }

// Holds the first failure of a group of callbacks until the group is done.
class DeferredPanic {
 public:
  // f's result, or none (the failure kept when it is the first).
  template <class F>
  auto run(F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      try {
        f();
        return true;
      } catch (...) {
        keep(std::current_exception());
        return false;
      }
    } else {
      try {
        return std::optional<R>(f());
      } catch (...) {
        keep(std::current_exception());
        return std::optional<R>();
      }
    }
  }
  bool has_failure() const { return payload_ != nullptr; }
  // Raises the kept failure again, if any.
  void resume() {
    if (payload_) std::rethrow_exception(std::exchange(payload_, nullptr));
  }

 private:
  void keep(std::exception_ptr p) {
    if (!payload_) payload_ = std::move(p);
  }
  std::exception_ptr payload_;
};

namespace detail {

// The one-shot unsubscribe action of one subscriber.
struct Slot {
  sync::Mutex<std::function<void()>> action;
};

}  // namespace detail

// Lives inside the subscriber; its end disarms the unsubscribe action.
class InnerSubscription {
 public:
  explicit InnerSubscription(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
  InnerSubscription(InnerSubscription&&) = default;
  InnerSubscription& operator=(InnerSubscription&&) = default;
  ~InnerSubscription();

 private:
  std::shared_ptr<detail::Slot> slot_;
};

// Unsubscribes when destroyed; inert once the subscriber has left.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
  Subscription(Subscription&&) = default;
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      unsubscribe();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { unsubscribe(); }

  // Never throws: a failure of the unsubscribe path is dropped.
  void unsubscribe() noexcept;
  // Keeps the subscriber for the set's lifetime.
  void detach() { slot_.reset(); }

 private:
  std::weak_ptr<detail::Slot> slot_;
};

using ActiveFlag = std::shared_ptr<std::atomic<bool>>;

template <class K, class C>
class SubscriberSet {
 public:
  struct Subscriber {
    ActiveFlag active;
    C callback;
    InnerSubscription inner_subscription;
  };
  using Subscribers = std::map<std::size_t, Subscriber>;
  struct KeySlot {
    // Ready subscribers, or the thread that took them out to call them.
    std::variant<Subscribers, std::thread::id> v;
  };
  struct State {
    std::map<K, KeySlot> subscribers;
    std::map<K, Subscribers> added_while_emitting;
    std::set<std::pair<K, std::size_t>> removed_while_emitting;
    std::size_t next_id = 0;
  };
  struct Shared {
    sync::Mutex<State> state;
    // Mirrors `state.subscribers.empty()`, stored under the lock after each
    // change, so that the per-commit emptiness question takes no lock.
    std::atomic<bool> no_keys{true};
    auto lock() { return state.lock(); }
    // Called with the lock held, after the key map changed.
    void mirror(const State& s) { no_keys.store(s.subscribers.empty(), std::memory_order_release); }
  };
  using SharedState = std::shared_ptr<Shared>;

  SubscriberSet() : state_(std::make_shared<Shared>()) {}
  explicit SubscriberSet(SharedState s) : state_(std::move(s)) {}
  const SharedState& shared_state() const { return state_; }

  // The subscriber starts inactive; set the flag to activate it.
  std::pair<Subscription, ActiveFlag> insert(K key, C callback) {
    ActiveFlag active = std::make_shared<std::atomic<bool>>(false);
    auto slot = std::make_shared<detail::Slot>();
    auto g = state_->lock();
    const std::size_t id = g->next_id++;
    std::weak_ptr<Shared> weak = state_;
    *slot->action.lock() = [key, weak, id]() { unsubscribe_action(key, weak, id); };
    Subscriber sub{active, std::move(callback), InnerSubscription(slot)};
    auto it = g->subscribers.find(key);
    if (it != g->subscribers.end() && std::holds_alternative<std::thread::id>(it->second.v)) {
      g->added_while_emitting[key].emplace(id, std::move(sub));
    } else {
      if (it == g->subscribers.end()) {
        it = g->subscribers.emplace(key, KeySlot{Subscribers{}}).first;
        state_->mirror(*g);
      }
      std::get<Subscribers>(it->second.v).emplace(id, std::move(sub));
    }
    return {Subscription(slot), active};
  }

  // Calls f(callback) for every active subscriber of the key in subscription
  // order; false removes it. The first callback failure is raised after the
  // bookkeeping.
  template <class F>
  base::Result<void, SubscriptionError> retain(const K& key, F&& f) {
    Subscribers taken;
    for (;;) {
      {
        auto g = state_->lock();
        auto it = g->subscribers.find(key);
        if (it == g->subscribers.end()) return {};
        const auto* tid = std::get_if<std::thread::id>(&it->second.v);
        if (!tid) {
          taken = std::move(std::get<Subscribers>(it->second.v));
          it->second.v = std::this_thread::get_id();
          break;
        }
        if (*tid == std::this_thread::get_id()) {
          return base::Err(SubscriptionError::CannotEmitEventDueToRecursiveCall);
        }
      }
      // Another thread emits this key: wait for it to put the key back.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DeferredPanic failure;
    for (auto it = taken.begin(); it != taken.end();) {
      if (!it->second.active->load()) {
        ++it;
        continue;
      }
      C& cb = it->second.callback;
      std::optional<bool> keep = failure.run([&]() -> bool { return f(cb); });
      if (keep && !*keep) {
        it = taken.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<Subscriber> aside;
    {
      auto g = state_->lock();
      auto it = g->subscribers.find(key);
      if (it != g->subscribers.end()) {
        if (auto* m = std::get_if<Subscribers>(&it->second.v)) taken.merge(*m);
        g->subscribers.erase(it);
      }
      if (auto a = g->added_while_emitting.find(key); a != g->added_while_emitting.end()) {
        taken.merge(a->second);
        g->added_while_emitting.erase(a);
      }
      std::set<std::pair<K, std::size_t>> removed = std::move(g->removed_while_emitting);
      g->removed_while_emitting.clear();
      for (const auto& r : removed) {
        if (r.first == key) {
          if (auto n = taken.find(r.second); n != taken.end()) {
            aside.push_back(std::move(n->second));
            taken.erase(n);
          }
        } else {
          g->removed_while_emitting.insert(r);
        }
      }
      g->subscribers.emplace(key, KeySlot{std::move(taken)});
      state_->mirror(*g);
    }
    aside.clear();
    failure.resume();
    return {};
  }

  bool may_include(const K& key) const {
    auto g = state_->lock();
    return g->subscribers.count(key) > 0;
  }
  bool is_recursive_calling(const K& key) const {
    auto g = state_->lock();
    auto it = g->subscribers.find(key);
    if (it == g->subscribers.end()) return false;
    const auto* tid = std::get_if<std::thread::id>(&it->second.v);
    return tid && *tid == std::this_thread::get_id();
  }
  // Asked on every commit, so it reads the mirror. A poisoned lock still
  // stops the caller, as taking it would.
  bool is_empty() const {
    if (state_->state.is_poisoned()) (void)state_->lock();
    return state_->no_keys.load(std::memory_order_acquire);
  }

 private:
  static void unsubscribe_action(const K& key, const std::weak_ptr<Shared>& weak, std::size_t id) {
    SharedState st = weak.lock();
    if (!st) return;
    std::optional<Subscriber> removed;
    {
      auto g = st->lock();
      auto it = g->subscribers.find(key);
      if (it == g->subscribers.end()) return;
      if (std::holds_alternative<std::thread::id>(it->second.v)) {
        g->removed_while_emitting.insert({key, id});
        return;
      }
      Subscribers& m = std::get<Subscribers>(it->second.v);
      if (auto n = m.find(id); n != m.end()) {
        removed.emplace(std::move(n->second));
        m.erase(n);
      }
      if (m.empty()) {
        g->subscribers.erase(it);
        st->mirror(*g);
      }
    }
  }

  SharedState state_;
};

template <class K, class C, class P>
class WeakSubscriberSetWithQueue;

// Adds a per-key queue: an emission that re-enters its own key is delivered
// after the running one, in queueing order.
template <class K, class C, class P>
class SubscriberSetWithQueue {
 public:
  using Queue = std::shared_ptr<sync::Mutex<std::map<K, std::vector<P>>>>;

  SubscriberSetWithQueue() : queue_(std::make_shared<sync::Mutex<std::map<K, std::vector<P>>>>()) {}
  static SubscriberSetWithQueue new_() { return SubscriberSetWithQueue(); }
  SubscriberSetWithQueue(SubscriberSet<K, C> set, Queue queue) : set_(std::move(set)), queue_(std::move(queue)) {}

  SubscriberSet<K, C>& inner() { return set_; }
  const SubscriberSet<K, C>& inner() const { return set_; }
  WeakSubscriberSetWithQueue<K, C, P> downgrade() const;

  // The callback's result is its keep flag.
  void emit(const K& key, P payload) {
    boost::container::small_vector<P, 1> pending;
    pending.push_back(std::move(payload));
    std::size_t head = 0;
    while (head < pending.size()) {
      P p = std::move(pending[head++]);
      base::Result<void, SubscriptionError> r = set_.retain(key, [&p](C& cb) -> bool { return cb(p); });
      auto q = queue_->lock();
      if (!r) {
        (*q)[key].push_back(std::move(p));
        continue;
      }
      if (auto it = q->find(key); it != q->end()) {
        for (P& x : it->second) pending.push_back(std::move(x));
        q->erase(it);
      }
    }
  }

 private:
  friend class WeakSubscriberSetWithQueue<K, C, P>;
  SubscriberSet<K, C> set_;
  Queue queue_;
};

template <class K, class C, class P>
class WeakSubscriberSetWithQueue {
 public:
  std::optional<SubscriberSetWithQueue<K, C, P>> upgrade() && {
    auto s = std::exchange(set_, {}).lock();
    auto q = std::exchange(queue_, {}).lock();
    if (!s || !q) return std::nullopt;
    return SubscriberSetWithQueue<K, C, P>(SubscriberSet<K, C>(std::move(s)), std::move(q));
  }

 private:
  friend class SubscriberSetWithQueue<K, C, P>;
  std::weak_ptr<typename SubscriberSet<K, C>::Shared> set_;
  std::weak_ptr<sync::Mutex<std::map<K, std::vector<P>>>> queue_;
};

template <class K, class C, class P>
WeakSubscriberSetWithQueue<K, C, P> SubscriberSetWithQueue<K, C, P>::downgrade() const {
  WeakSubscriberSetWithQueue<K, C, P> w;
  w.set_ = set_.shared_state();
  w.queue_ = queue_;
  return w;
}

}  // namespace mavo_internal::utils::subscription
