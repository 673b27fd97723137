#pragma once
// A bounded, thread-safe cache of shared values, bounded by the summed weight
// of its entries (least recently used go first). Loading a missing key runs
// one loader; other callers asking for the same key meanwhile wait for it
// instead of loading again.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "base/hash_map.h"

namespace collections {

template <class K, class V, class Weighter, class H = base::Hash<K>>
class WeightedCache {
 public:
  WeightedCache(std::size_t estimated_items, std::uint64_t weight_capacity,
                Weighter weighter = Weighter{})
      : capacity_(weight_capacity), weighter_(std::move(weighter)) {
    entries_.reserve(estimated_items);
  }
  WeightedCache(const WeightedCache&) = delete;
  WeightedCache& operator=(const WeightedCache&) = delete;

  std::shared_ptr<const V> get(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return touch(key);
  }

  // `load` returns a result (tl::expected-like) holding a
  // std::shared_ptr<const V>. A failed load caches nothing; a waiter then
  // tries the load itself, so every caller sees its own outcome.
  template <class F>
  auto get_or_insert_with(const K& key, F&& load) -> decltype(load()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (auto hit = touch(key)) return hit;
        if (!loading_.contains(key)) break;
        loaded_.wait(lock);
      }
      loading_.insert(key);
    }
    auto done = [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      loading_.erase(key);
      loaded_.notify_all();
    };
    decltype(load()) result;
    try {
      result = load();
    } catch (...) {
      done();
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (result) insert_locked(key, *result);
      loading_.erase(key);
    }
    loaded_.notify_all();
    return result;
  }

  void insert(const K& key, std::shared_ptr<const V> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    insert_locked(key, std::move(value));
  }

  std::size_t len() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  std::uint64_t weight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return weight_;
  }
  std::uint64_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::shared_ptr<const V> value;
    std::uint64_t weight;
    typename std::list<K>::iterator lru;
  };

  std::shared_ptr<const V> touch(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    recency_.splice(recency_.begin(), recency_, it->second.lru);
    return it->second.value;
  }

  void insert_locked(const K& key, std::shared_ptr<const V> value) {
    std::uint64_t w = weighter_(*value);
    if (w == 0) w = 1;
    auto old = entries_.find(key);
    if (old != entries_.end()) {
      weight_ -= old->second.weight;
      recency_.erase(old->second.lru);
      entries_.erase(old);
    }
    // Heavier than the whole cache: hand it out, keep nothing.
    if (w > capacity_) return;
    recency_.push_front(key);
    entries_.emplace(key, Entry{std::move(value), w, recency_.begin()});
    weight_ += w;
    while (weight_ > capacity_) {
      auto victim = entries_.find(recency_.back());
      weight_ -= victim->second.weight;
      entries_.erase(victim);
      recency_.pop_back();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::uint64_t capacity_;
  std::uint64_t weight_ = 0;
  Weighter weighter_;
  base::HashMap<K, Entry, H> entries_;
  base::HashSet<K, H> loading_;
  std::list<K> recency_;  // most recent first
};

}  // namespace collections
