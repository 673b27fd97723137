#pragma once
// Values per container, in the order the containers first came.
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "mavo_internal/container_idx.h"

namespace mavo_internal::txn {

// Nearly every transaction and change touches one container, so the entries
// sit in one inline slot and are found by a scan; many get an index.
template <class V>
class ContainerSlots {
  using Entry = std::pair<ContainerIdx, V>;

 public:
  [[gnu::always_inline]] V& operator[](ContainerIdx idx) {
    // The usual one container, found in line: the rest is out of line so
    // that this check inlines on every edit.
    if (entries_.size() == 1 && entries_.front().first == idx) [[likely]] return entries_.front().second;
    // A transaction's first op (every op with a commit per edit) finds the
    // slots empty: nothing to search, and no index to keep.
    if (entries_.empty()) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(idx), std::forward_as_tuple());
      return entries_.back().second;
    }
    return slot_or_new(idx);
  }
  V* find(ContainerIdx idx) {
    auto at = position(idx);
    return at ? &entries_[*at].second : nullptr;
  }
  const V* find(ContainerIdx idx) const {
    auto at = position(idx);
    return at ? &entries_[*at].second : nullptr;
  }
  // Throws std::out_of_range when the container has no entry.
  const V& at(ContainerIdx idx) const {
    const V* v = find(idx);
    if (v == nullptr) throw std::out_of_range("no entry for the container");
    return *v;
  }
  std::size_t count(ContainerIdx idx) const { return find(idx) != nullptr ? 1 : 0; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void erase(ContainerIdx idx) {
    auto at = position(idx);
    if (!at) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
    index_.clear();
    if (entries_.size() > kScanLimit) reindex();
  }
  // Empties the slots and keeps what they have allocated.
  void clear() {
    entries_.clear();
    // Clearing walks every bucket, even of a map that never held one.
    if (!index_.empty()) index_.clear();
  }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static constexpr std::size_t kScanLimit = 8;

  [[gnu::noinline]] V& slot_or_new(ContainerIdx idx) {
    if (auto at = position(idx)) return entries_[*at].second;
    // Built in place: a moved-in empty value still costs its copy and drop.
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(idx), std::forward_as_tuple());
    if (entries_.size() > kScanLimit) {
      if (index_.empty()) {
        reindex();
      } else {
        index_.emplace(idx, entries_.size() - 1);
      }
    }
    return entries_.back().second;
  }
  std::optional<std::size_t> position(ContainerIdx idx) const {
    if (entries_.size() > kScanLimit) {
      auto it = index_.find(idx);
      if (it == index_.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == idx) return i;
    }
    return std::nullopt;
  }
  void reindex() {
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  boost::container::small_vector<Entry, 1> entries_;
  // Entry positions, kept only once there are more than kScanLimit entries.
  base::HashMap<ContainerIdx, std::size_t> index_;
};

}  // namespace mavo_internal::txn
