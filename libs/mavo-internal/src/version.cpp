#include "mavo_internal/version.h"

#include <algorithm>

namespace mavo_internal::version {

namespace {

constexpr std::size_t kMaxReserve = 65536;

template <class Map>
std::string map_debug(const Map& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& e : map) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(e.first);
    out += ": ";
    out += std::to_string(e.second);
  }
  out += "}";
  return out;
}

Counter clamp(Counter c) { return c > 0 ? c : 0; }

// Walks a and b side by side while they name the same peers, as a copy and
// the table it was taken from mostly do, handing f both counters; f returns
// false to stop. True when the walk reached the end or f stopped it, false
// when the peers differ (f may have seen a prefix).
template <class F>
bool walk_same_peers(const VersionVector& a, const VersionVector& b, F&& f) {
  if (a.len() != b.len()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first) return false;
    if (!f(x->second, y->second)) return true;
  }
  return true;
}

std::partial_ordering order_of(bool greater, bool less) {
  if (greater && less) return std::partial_ordering::unordered;
  if (greater) return std::partial_ordering::greater;
  if (less) return std::partial_ordering::less;
  return std::partial_ordering::equivalent;
}

}  // namespace

VersionVector::VersionVector(const ImVersionVector& im) {
  map_.reserve(im.len());
  for (const auto& e : im) map_.insert_or_assign(e.first, e.second);
}

void VersionVector::intersect_with(const VersionVector& other) {
  if (other.is_empty()) {
    clear();
    return;
  }
  bool erased = false;
  for (auto it = map_.begin(); it != map_.end();) {
    const Counter mine = it->second > 0 ? it->second : 0;
    const Counter v = std::min(mine, other.clamped(it->first));
    if (v == 0) {
      it = map_.erase(it);
      erased = true;
    } else {
      it.value() = v;
      ++it;
    }
  }
  if (erased) erased_ = !map_.empty();
}

VersionVector VersionVector::intersection(const VersionVector& other) const {
  // The table grows by the inserts below: to two buckets for one entry, to
  // four for more, where a second and third land as in a table of four from
  // the start. Reserving that table gives the same placement.
  std::size_t k = 0;
  for (const auto& [peer, c] : *this) {
    const Counter* o = other.get(peer);
    k += o && c > 0 && *o > 0;
  }
  VersionVector out = k >= 1 ? with_capacity(std::min<std::size_t>(k, 3)) : VersionVector();
  for (const auto& [peer, c] : *this) {
    const Counter* o = other.get(peer);
    if (o && c > 0 && *o > 0) out.map_.emplace(peer, std::min(c, *o));
  }
  return out;
}

VersionVectorDiff VersionVector::diff(const VersionVector& other) const {
  VersionVectorDiff d;
  for (const auto& [peer, c] : *this) {
    const Counter s = c > 0 ? c : 0;
    const Counter o = other.clamped(peer);
    if (o < s) {
      d.removed.emplace(peer, CounterSpan(o, s));
    } else if (s < o) {
      d.added.emplace(peer, CounterSpan(s, o));
    }
  }
  for (const auto& [peer, c] : other) {
    if (c > 0 && get(peer) == nullptr) d.added.emplace(peer, CounterSpan(0, c));
  }
  return d;
}

void VersionVector::clear() {
  // A few entries are erased one by one rather than visiting every bucket;
  // either way every bucket ends empty, as it was before they came.
  constexpr std::size_t kFew = 8;
  erased_ = false;
  const std::size_t n = map_.size();
  if (n == 0) return;
  if (n > kFew || map_.overflow_size() != 0) {
    map_.clear();
    return;
  }
  PeerID peers[kFew];
  std::size_t k = 0;
  for (const auto& e : *this) peers[k++] = e.first;
  for (std::size_t i = 0; i < k; ++i) map_.erase(peers[i]);
}

bool VersionVector::same_peers_in_order(const VersionVector& other) {
  // Filled by inserts alone, a table holds its entries in the buckets their
  // order gives: each is probed from its home to the first free bucket, and
  // a few entries never probe far enough to be moved. An erase breaks that.
  constexpr std::size_t kFew = 16;
  const std::size_t n = map_.size();
  if (erased_ || other.erased_ || n > kFew || n != other.map_.size() ||
      map_.bucket_count() != other.map_.bucket_count() || map_.overflow_size() != 0 ||
      other.map_.overflow_size() != 0) {
    return false;
  }
  if (n == 0) return true;
  // Counters written before a peer differs are overwritten by the copy the
  // caller then makes.
  auto a = map_.begin();
  auto b = other.map_.cbegin();
  for (std::size_t left = n;;) {
    if (a->first != b->first) return false;
    a.value() = b->second;
    if (--left == 0) break;
    ++a;
    ++b;
  }
  return true;
}

bool operator==(const VersionVector& a, const VersionVector& b) {
  bool equal = true;
  if (walk_same_peers(a, b, [&](Counter x, Counter y) { return equal = clamp(x) == clamp(y); })) return equal;
  // Peers of b met from a: when that is all of b, b has no entry left to check.
  std::size_t met = 0;
  for (const auto& [peer, c] : a) {
    const Counter* o = b.get(peer);
    const Counter theirs = o && *o > 0 ? *o : 0;
    if ((c > 0 ? c : 0) != theirs) return false;
    met += o != nullptr;
  }
  if (met == b.len()) return true;
  for (const auto& [peer, c] : b) {
    if ((c > 0 ? c : 0) != a.clamped(peer)) return false;
  }
  return true;
}

std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  bool greater = false, less = false;
  if (walk_same_peers(*this, other, [&](Counter x, Counter y) {
        greater |= clamp(x) > clamp(y);
        less |= clamp(x) < clamp(y);
        return !(greater && less);
      })) {
    return order_of(greater, less);
  }
  greater = less = false;
  std::size_t met = 0;
  for (const auto& [peer, c] : *this) {
    const Counter* o = other.get(peer);
    const Counter mine = c > 0 ? c : 0;
    const Counter theirs = o && *o > 0 ? *o : 0;
    met += o != nullptr;
    if (mine > theirs) greater = true;
    if (mine < theirs) less = true;
    if (greater && less) return std::partial_ordering::unordered;
  }
  if (met != other.len()) {
    for (const auto& [peer, c] : other) {
      if (c > 0 && get(peer) == nullptr) less = true;
    }
  }
  return order_of(greater, less);
}

std::string VersionVector::debug_string() const { return "VersionVector(" + map_debug(map_) + ")"; }

void VersionVector::encode_compact(base::compact::Writer& w) const {
  w.write_len(map_.size());
  for (const auto& [peer, c] : *this) {
    w.write_u64(peer);
    w.write_i32(c);
  }
}

base::Result<VersionVector, base::compact::Error> VersionVector::decode_compact(
    base::compact::Reader& r) {
  BASE_TRY(n, r.read_len());
  VersionVector out;
  out.map_.reserve(std::min(n, kMaxReserve));
  for (std::size_t i = 0; i < n; ++i) {
    BASE_TRY(peer, r.read_u64());
    BASE_TRY(counter, r.read_i32());
    out.map_.insert_or_assign(peer, counter);
  }
  return out;
}

std::vector<std::uint8_t> VersionVector::encode() const { return base::compact::to_bytes(*this); }

base::Result<VersionVector, base::compact::Error> VersionVector::decode(
    std::span<const std::uint8_t> bytes) {
  return base::compact::from_bytes<VersionVector>(bytes);
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) {
  ImVersionVector out;
  out.map_.transact([&](Map::Transient& t) {
    for (const auto& [peer, c] : vv) t.insert(peer, c);
  });
  return out;
}

}  // namespace mavo_internal::version
