/*
 * Stores up to N elements in place and offers the slice, split, merge and insert operations that a
 * delta item asks of its value. Merging past N panics, so callers ask can_merge first, whereas
 * try_insert checks for itself and answers false. Elements given to the constructors for ranges
 * and lists pass through push and its capacity check. A trait at the end lets templates accept
 * this type alone.
 */
#pragma once
// A vector with a fixed inline capacity: the value of list delta items. It
// never allocates; going beyond the capacity is a broken invariant.
#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include <boost/container/static_vector.hpp>

#include "base/panic.h"
#include "mavo_delta/delta_trait.h"

namespace mavo_delta::array_vec {

template <class T, std::size_t N>
class ArrayVec {
 public:
  static constexpr std::size_t capacity = N;
  boost::container::static_vector<T, N> vec;

  ArrayVec() = default;
  explicit ArrayVec(std::array<T, 1> one) { vec.push_back(std::move(one[0])); }
  template <class It>
  ArrayVec(It first, It last) {
    for (; first != last; ++first) push(*first);
  }
  ArrayVec(std::initializer_list<T> init) : ArrayVec(init.begin(), init.end()) {}

  static ArrayVec empty_value() { return ArrayVec(); }

  std::size_t rle_len() const { return vec.size(); }
  std::size_t size() const { return vec.size(); }
  bool empty() const { return vec.empty(); }
  const T& operator[](std::size_t i) const { return vec[i]; }
  auto begin() const { return vec.begin(); }
  auto end() const { return vec.end(); }

  void push(T t) {
    if (vec.size() >= N) base::panicf("ArrayVec is full: capacity {}", N);
    vec.push_back(std::move(t));
  }

  // Copies the elements of [from, to); an empty range is allowed, even at the very end.
  ArrayVec _slice(std::size_t from, std::size_t to) const {
    if (from > to || to > vec.size())
      base::panicf("slice index out of range: {}..{} of {}", from, to, vec.size());
    return ArrayVec(vec.begin() + from, vec.begin() + to);
  }

  ArrayVec split(std::size_t pos) {
    // _slice also checks `pos`, so a bad position panics before the erase below can run.
    ArrayVec right = _slice(pos, vec.size());
    vec.erase(vec.begin() + pos, vec.end());
    return right;
  }

  // With N = 8, 5 + 3 elements may merge and 5 + 4 may not.
  bool can_merge(const ArrayVec& right) const { return vec.size() + right.vec.size() <= N; }

  void merge_right(const ArrayVec& right) {
    if (!can_merge(right)) base::panicf("ArrayVec merge beyond capacity {}", N);
    for (const T& t : right.vec) vec.push_back(t);
  }

  void merge_left(const ArrayVec& left) {
    // `left` is const, so its elements are copied first and the copies are then moved into the
    // front.
    boost::container::static_vector<T, N> copies(left.vec.begin(), left.vec.end());
    if (copies.size() + vec.size() > N) base::panicf("ArrayVec merge beyond capacity {}", N);
    vec.insert(vec.begin(), std::make_move_iterator(copies.begin()),
               std::make_move_iterator(copies.end()));
  }

  // Moves `other`'s elements in at `pos`; refuses (leaving `other` as it is)
  // past the end or beyond the capacity.
  bool try_insert(std::size_t pos, ArrayVec& other) {
    if (pos > vec.size() || vec.size() + other.vec.size() > N) return false;
    vec.insert(vec.begin() + pos, std::make_move_iterator(other.vec.begin()),
               std::make_move_iterator(other.vec.end()));
    // Moving from the elements does not remove them; clearing makes `other` truly empty for the
    // caller.
    other.vec.clear();
    return true;
  }

  bool operator==(const ArrayVec& o) const {
    if (vec.size() != o.vec.size()) return false;
    for (std::size_t i = 0; i < vec.size(); ++i)
      if (!(vec[i] == o.vec[i])) return false;
    return true;
  }

  std::string debug() const {
    std::string out = "ArrayVec { vec: [";
    for (std::size_t i = 0; i < vec.size(); ++i) {
      if (i) out += ", ";
      out += delta_trait::debug_of(vec[i]);
    }
    out += "] }";
    return out;
  }
};

// False for other types; the specialization below matches any element type and capacity.
// DeltaRopeBuilder uses it to constrain its insert methods.
template <class V>
struct is_array_vec : std::false_type {};
template <class T, std::size_t N>
struct is_array_vec<ArrayVec<T, N>> : std::true_type {};

}  // namespace mavo_delta::array_vec

namespace mavo_delta {
using array_vec::ArrayVec;
}  // namespace mavo_delta
