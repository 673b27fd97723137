#pragma once
// HashMap: tsl::hopscotch_map with its power-of-two growth policy and one
// fixed content hash, so that iteration order (which some byte formats and
// results follow) is the same on every build.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tsl/hopscotch_map.h>
#include <tsl/hopscotch_set.h>
#include <xxhash.h>

#include "base/block_cache.h"

namespace base {

constexpr std::uint64_t mix64(std::uint64_t x) {
  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline std::uint64_t hash_bytes(const void* data, std::size_t len) {
  return XXH3_64bits(data, len);
}

constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t v) {
  return mix64(seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

// Content hash. Types of our own provide `std::uint64_t hash_value() const`.
template <class T, class = void>
struct Hash {
  std::size_t operator()(const T& v) const {
    return static_cast<std::size_t>(v.hash_value());
  }
};

template <class T>
struct Hash<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  std::size_t operator()(T v) const {
    return static_cast<std::size_t>(mix64(static_cast<std::uint64_t>(v)));
  }
};

template <>
struct Hash<std::string> {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(hash_bytes(s.data(), s.size()));
  }
};

template <>
struct Hash<std::string_view> {
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(hash_bytes(s.data(), s.size()));
  }
};

template <class A, class B>
struct Hash<std::pair<A, B>> {
  std::size_t operator()(const std::pair<A, B>& p) const {
    return static_cast<std::size_t>(
        hash_combine(Hash<A>{}(p.first), Hash<B>{}(p.second)));
  }
};

template <class K, class V, class H = Hash<K>, class Eq = std::equal_to<>>
using HashMap = tsl::hopscotch_map<K, V, H, Eq>;

// The same map, order and all, for maps made and dropped often while small:
// their tables come from blocks the thread freed before (see block_cache.h).
template <class K, class V, class H = Hash<K>, class Eq = std::equal_to<>>
using CachedHashMap = tsl::hopscotch_map<K, V, H, Eq, BlockCacheAllocator<std::pair<K, V>>>;

template <class K, class H = Hash<K>, class Eq = std::equal_to<>>
using HashSet = tsl::hopscotch_set<K, H, Eq>;

}  // namespace base
