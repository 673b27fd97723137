#pragma once
// A version: one end counter per peer (the operations 0 .. n-1 of the peer
// are included). Counters of 0 and below mean the same as no entry.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/compact.h"
#include "base/hash_map.h"
#include "base/result.h"
#include "collections/persistent_hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/span.h"

namespace mavo_internal::version {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::PeerID;
using mavo_common::span::CounterSpan;
using mavo_common::span::IdSpan;

class ImVersionVector;

// What to take back (`removed`) and what to apply (`added`) to go from one
// version to another. Every span runs forward and is non-empty.
struct VersionVectorDiff {
  using Spans = base::CachedHashMap<PeerID, CounterSpan>;
  Spans removed;
  Spans added;
};

class VersionVector {
 public:
  using Map = base::CachedHashMap<PeerID, Counter>;

  // The map's own order, but done at the last entry: a map of a few peers
  // spans some 60 buckets, and stepping past its last entry would scan all
  // that are left. Iterators compare by the entries left to visit, so only
  // iterators of one vector compare.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<PeerID, Counter>;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using pointer = const value_type*;

    const_iterator() = default;
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    const_iterator& operator++() {
      if (--left_ != 0) ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.left_ == b.left_; }

   private:
    friend class VersionVector;
    const_iterator(Map::const_iterator it, std::size_t left) : it_(it), left_(left) {}

    Map::const_iterator it_;
    std::size_t left_ = 0;
  };

  VersionVector() = default;
  explicit VersionVector(Map map) : map_(std::move(map)), erased_(!map_.empty()) {}
  VersionVector(const VersionVector&) = default;
  VersionVector(VersionVector&&) = default;
  VersionVector& operator=(VersionVector&&) = default;
  // A copy of the same peers in the same order, in tables of one size
  // that inserts alone have filled, only rewrites the counters: the buckets
  // already are where a copy would put them.
  VersionVector& operator=(const VersionVector& other) {
    if (this != &other && !same_peers_in_order(other)) {
      map_ = other.map_;
      erased_ = other.erased_;
    }
    return *this;
  }
  // Every entry as it is, the map sized for the source first.
  explicit VersionVector(const ImVersionVector& im);
  static VersionVector with_capacity(std::size_t n) {
    VersionVector v;
    v.map_.reserve(n);
    return v;
  }

  // ---- the map itself ----
  const Map& map() const { return map_; }
  std::size_t len() const { return map_.size(); }
  bool is_empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.empty() ? const_iterator() : const_iterator(map_.begin(), map_.size()); }
  const_iterator end() const { return const_iterator(); }
  // The entry as stored (possibly non-positive), or null.
  const Counter* get(PeerID peer) const {
    auto it = map_.find(peer);
    return it == map_.end() ? nullptr : &it->second;
  }
  // The same entry, to write in place: spares a second lookup to insert.
  Counter* get_mut(PeerID peer) {
    auto it = map_.find(peer);
    return it == map_.end() ? nullptr : &it.value();
  }
  void insert(PeerID peer, Counter counter) { map_.insert_or_assign(peer, counter); }
  bool remove(PeerID peer) {
    if (map_.erase(peer) == 0) return false;
    erased_ = !map_.empty();
    return true;
  }
  void clear();
  // The entry read as the larger of it and 0; a missing peer is 0.
  Counter clamped(PeerID peer) const {
    const Counter* c = get(peer);
    return c && *c > 0 ? *c : 0;
  }

  // ---- writing operations ----
  void merge(const VersionVector& other) { extend_to_include_vv(other); }
  // Pairs (first: peer, second: counter), e.g. the entries of a map.
  template <class Pairs>
  void extend_to_include_vv(const Pairs& pairs) {
    for (const auto& e : pairs) include(e.first, e.second);
  }
  void intersect_with(const VersionVector& other);

  // ---- reading operations ----
  VersionVector intersection(const VersionVector& other) const;
  VersionVectorDiff diff(const VersionVector& other) const;
  // Per peer, the operations this version has and `other` lacks.
  std::vector<IdSpan> sub_iter(const VersionVector& other) const {
    std::vector<IdSpan> out;
    out.reserve(4);
    sub_iter_into(other, out);
    return out;
  }
  void sub_iter_into(const VersionVector& other, std::vector<IdSpan>& out) const {
    for (const auto& [peer, c] : *this) {
      const Counter from = other.clamped(peer);
      if (c > from) out.emplace_back(peer, from, c);
    }
  }

  // Equal clamped counters for every peer of either.
  friend bool operator==(const VersionVector& a, const VersionVector& b);
  // equivalent, greater, less, or unordered (concurrent versions).
  std::partial_ordering partial_cmp(const VersionVector& other) const;
  friend std::partial_ordering operator<=>(const VersionVector& a, const VersionVector& b) {
    return a.partial_cmp(b);
  }

  // VersionVector({1: 5, 2: 3}) in the map's order.
  std::string debug_string() const;

  // A count, then peer (unsigned varint) and counter (zigzag varint) per
  // entry in the map's order, non-positive counters included.
  void encode_compact(base::compact::Writer& w) const;
  // A peer given twice keeps its last counter.
  static base::Result<VersionVector, base::compact::Error> decode_compact(base::compact::Reader& r);
  std::vector<std::uint8_t> encode() const;
  static base::Result<VersionVector, base::compact::Error> decode(std::span<const std::uint8_t> bytes);

 private:
  // When true, the counters have been copied from other. When false, some
  // may have been: the caller then copies the whole table.
  bool same_peers_in_order(const VersionVector& other);

  // A new peer lands where emplace would put it.
  void include(PeerID peer, Counter counter) {
    if (counter <= 0) return;
    auto [it, added] = map_.try_emplace(peer, counter);
    if (!added && it->second < counter) it.value() = counter;
  }

  Map map_;
  // An entry was erased since the table was last empty: the others may sit
  // off the buckets that inserts alone would give them.
  bool erased_ = false;
};

// The same map in a persistent form: copies are constant time and share all
// storage; an update copies only the path to the touched entry.
class ImVersionVector {
 public:
  using Map = collections::PersistentHashMap<PeerID, Counter>;
  using const_iterator = Map::const_iterator;

  ImVersionVector() = default;
  static ImVersionVector new_() { return ImVersionVector(); }
  static ImVersionVector from_vv(const VersionVector& vv);
  VersionVector to_vv() const { return VersionVector(*this); }

  std::size_t len() const { return map_.size(); }
  bool is_empty() const { return map_.empty(); }
  const Counter* get(PeerID peer) const { return map_.get(peer); }
  Counter clamped(PeerID peer) const {
    const Counter* c = get(peer);
    return c && *c > 0 ? *c : 0;
  }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  bool shares_storage_with(const ImVersionVector& o) const { return map_.shares_storage_with(o.map_); }

  // The rule of VersionVector::merge, pair by pair.
  template <class Pairs>
  void extend_to_include_vv(const Pairs& pairs) {
    map_.transact([&](Map::Transient& t) {
      for (const auto& e : pairs) {
        const PeerID peer = e.first;
        const Counter counter = e.second;
        if (counter <= 0) continue;
        const Counter* cur = t.get(peer);
        if (cur == nullptr || *cur < counter) t.insert(peer, counter);
      }
    });
  }

 private:
  Map map_;
};

}  // namespace mavo_internal::version
