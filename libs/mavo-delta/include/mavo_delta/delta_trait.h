#pragma once
// What the delta rope asks of its value and attribute kinds. The rope is
// generic; the list, text and rich-text chunk instances live above it.
#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace mavo_delta::delta_trait {

// An attribute of delta items. The default value is the empty attribute that
// pure deletions get; `compose` folds a later attribute into this one.
template <class A>
concept DeltaAttr = std::default_initializable<A> && std::copyable<A> &&
                    std::equality_comparable<A> && requires(A& a, const A& ca) {
                      a.compose(ca);
                      { ca.is_empty() } -> std::same_as<bool>;
                      { ca.debug() } -> std::convertible_to<std::string>;
                    };

// A run-length value inserted by a `Replace`. Lengths and positions are in the
// value's own units. `try_insert` consumes `other` only when it returns true.
template <class V>
concept DeltaRopeValue = std::copyable<V> && requires(V& v, const V& cv, std::size_t n) {
  { cv.rle_len() } -> std::convertible_to<std::size_t>;
  { v.split(n) } -> std::same_as<V>;
  { cv._slice(n, n) } -> std::same_as<V>;
  { cv.can_merge(cv) } -> std::same_as<bool>;
  v.merge_right(cv);
  v.merge_left(cv);
  { v.try_insert(n, v) } -> std::same_as<bool>;
  { V::empty_value() } -> std::same_as<V>;
  { cv.debug() } -> std::convertible_to<std::string>;
};

// The attribute of ropes whose items carry none: always equal, always empty.
struct EmptyAttr {
  void compose(const EmptyAttr&) {}
  bool is_empty() const { return true; }
  std::string debug() const { return "()"; }
  bool operator==(const EmptyAttr&) const { return true; }
};

// Debug text of an element: its own `debug()` where it has one.
template <class T>
std::string debug_of(const T& t) {
  if constexpr (requires { { t.debug() } -> std::convertible_to<std::string>; }) {
    return t.debug();
  } else if constexpr (std::is_same_v<T, char>) {
    return fmt::format("'{}'", t);
  } else {
    return fmt::format("{}", t);
  }
}

}  // namespace mavo_delta::delta_trait

namespace mavo_delta {
using delta_trait::DeltaAttr;
using delta_trait::DeltaRopeValue;
using delta_trait::EmptyAttr;
}  // namespace mavo_delta
